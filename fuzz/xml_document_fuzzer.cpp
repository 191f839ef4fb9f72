// The XML document service: any bytes loaded as a file, then saved and
// loaded again, then changed as the friend and history commands change it,
// saved and loaded again. Whatever loaded can be saved, and what is saved
// loads again as the same tree. The same bytes also go in as the lines of a
// document built from text.

#include "fuzz/FuzzSupport.h"
#include "platform/XmlDocument.h"

namespace {

const ScratchFolder scratch;

bool IsBlank(const XmlNode &node)
{
    return node.NodeName() == "#text" && node.Text().find_first_not_of(" \t\r\n") == std::string::npos;
}

// The tree as the program's API reads it, depth first. Blank text beside
// other nodes is left out: reading drops whitespace between elements.
void Describe(const XmlNode &node, std::string &out)
{
    out += node.NodeName();
    if (node.NodeName() == "#text" || node.NodeName() == "#cdata-section") {
        out += "'" + node.Text() + "'";
        return;
    }
    if (!node.IsElement())
        return;
    if (const auto name = node.Attributes("name"))
        out += " name=" + *name;
    try {
        out += " text=" + node.Text();
    } catch (const XmlError &) {
        out += " mixed";
    }
    out += "(";
    const bool several = node.ChildNodes().Count() > 1;
    for (XmlNode child = node.ChildNodes().First(); child; child = child.NextSibling()) {
        if (several && IsBlank(child))
            continue;
        Describe(child, out);
        out += ",";
    }
    out += ")";
}

std::string Describe(XmlDocument &document)
{
    std::string out;
    Describe(document.DocumentElement(), out);
    return out;
}

// Saves the open tree to fileName; when that succeeds, the file loads again
// into the same tree. False when the tree was refused: then the folder is
// as it was.
bool SaveAndReload(XmlDocument &document, const std::string &fileName)
{
    const std::string before = Describe(document);
    const std::vector<std::string> names = scratch.Names();
    const std::string old = ReadBytes(fileName);
    try {
        document.SaveToFile(fileName);
    } catch (const XmlError &) {
        Require(scratch.Names() == names && ReadBytes(fileName) == old, "a refused tree replaces nothing");
        return false;
    }
    XmlDocument again;
    again.LoadFromFile(fileName);
    Require(Describe(again) == before, "what was written loads again as the same tree");
    return true;
}

// The changes the friend and history commands make: a deep copy of a
// group appended, an attribute and a text set, a new element.
void Change(XmlDocument &document, std::string_view bytes)
{
    XmlNode root = document.DocumentElement();
    const std::string value(bytes.substr(0, 64));
    if (XmlNode first = root.ChildNodes().First()) {
        if (first.IsElement())
            root.ChildNodes().Add(first.CloneNode(true));
    }
    root.SetAttribute("name", value);
    try {
        XmlNode added = document.CreateElement(value.empty() ? "D2004-5-17" : value);
        added.SetText(value);
        root.ChildNodes().Add(added);
    } catch (const XmlError &) {
        // Not an element name: refused, as the group commands expect.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes = AsText(data, size);
    scratch.Empty();
    const std::string input = scratch.File("in.xml");
    WriteBytes(input, bytes);

    XmlDocument document;
    try {
        document.LoadFromFile(input);
    } catch (const XmlError &) {
        Require(!document.Active(), "a failed load leaves no tree");
    }
    std::filesystem::remove(input);
    if (document.Active()) {
        Require(SaveAndReload(document, scratch.File("saved.xml")), "a document that loaded can be saved");
        document.LoadFromFile(scratch.File("saved.xml"));
        Change(document, bytes);
        Require(SaveAndReload(document, scratch.File("saved.xml")), "the commands' changes can be saved");
    }

    std::vector<std::string> lines;
    for (const std::string_view line : SplitAt(bytes, "\n"))
        lines.emplace_back(line);
    document.SetXML(std::move(lines));
    try {
        document.SetActive(true);
    } catch (const XmlError &) {
        return 0;
    }
    scratch.Empty();
    Require(SaveAndReload(document, scratch.File("lines.xml")), "a document built from lines can be saved");
    return 0;
}
