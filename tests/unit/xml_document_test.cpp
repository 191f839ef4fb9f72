/*
 * Tests XmlDocument and XmlNode from the outside: what parses, how the tree is walked and changed,
 * and which bytes a save writes. A document starts either as lines in memory, handed over with
 * SetXML and parsed by SetActive, or as a file written byte by byte and read with LoadFromFile.
 * Many tests then save and load again, comparing the bytes on disk or the tree that comes back.
 * Refusals are expected as XmlError, and several tests also check what a failure leaves behind in
 * the document or in the folder.
 */
#include "platform/XmlDocument.h"
#include "tests/unit/xml_test_support.h"

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture for each test, so no tree and no file carries over from one test
// to the next. Members are destroyed in reverse order: the document goes first, then the folder.
class XmlDocumentTest : public ::testing::Test {
protected:
    // Activates a document made of text (UTF-8, whatever it declares).
    XmlNode Open(const std::string &text)
    {
        // SetXML takes a list of lines, here a list of one. Parsing happens in SetActive, so that
        // is the call that throws for a text that is refused.
        doc.SetXML({text});
        doc.SetActive(true);
        return doc.DocumentElement();
    }

    std::vector<std::string> ChildNames(const XmlNode &node)
    {
        std::vector<std::string> names;
        // The walk ends when NextSibling hands back a node that tests false. Nodes other than
        // elements are listed too, under names such as "#comment".
        for (XmlNode child = node.ChildNodes().First(); child; child = child.NextSibling())
            names.push_back(child.NodeName());
        return names;
    }

    TempFolder folder;
    XmlDocument doc;
};

// One row for CreateElement: the bytes to use as a name, and whether they must be accepted.
struct NameCase {
    const char *name;
    bool valid;
};

class CreateElementTest : public XmlDocumentTest, public ::testing::WithParamInterface<NameCase> {};

// An accepted name has to come back from NodeName unchanged, byte for byte, so a name that was cut
// short or altered fails as well.
TEST_P(CreateElementTest, AcceptsOnlyXmlNames)
{
    Open("<r/>");
    const NameCase &c = GetParam();
    if (c.valid)
        EXPECT_EQ(doc.CreateElement(c.name).NodeName(), c.name);
    else
        EXPECT_THROW(doc.CreateElement(c.name), XmlError);
}

// The rows probe the edges of the XML name rules. A hyphen is fine inside a name ("_a-b.c") but
// not in front ("-a"), and a digit cannot come first. A character beyond the Basic Multilingual
// Plane counts as a letter, while "a\xff" is refused because it is not UTF-8.
INSTANTIATE_TEST_SUITE_P(Names, CreateElementTest,
                         ::testing::Values(NameCase {"Person", true}, NameCase {"朋友", true}, NameCase {"_a-b.c", true},
                                           NameCase {"镕", true}, NameCase {"𠀀组", true}, NameCase {"a:b", true},
                                           NameCase {"", false}, NameCase {"a ", false}, NameCase {"a/><b", false}, NameCase {"1abc", false},
                                           NameCase {"a b", false}, NameCase {"a/b", false}, NameCase {"<a>", false},
                                           NameCase {"-a", false}, NameCase {"a\xff", false}));

TEST_F(XmlDocumentTest, TextOfEmptyAndSingleTextElements)
{
    // The line break is given as character references because an XML parser turns a literal CR LF
    // into a single LF. Only references bring "\r\n" through to Text.
    const XmlNode root = Open("<r><empty/><one>line 1&#13;&#10;line 2</one></r>");
    EXPECT_EQ(root.ChildNodes().FindNode("empty").Text(), "");
    EXPECT_EQ(root.ChildNodes().FindNode("one").Text(), "line 1\r\nline 2");
}

TEST_F(XmlDocumentTest, TextFailsOnAnythingButOneTextNode)
{
    // Four ways of not being a single text node: text beside an element, an element alone, a
    // comment alone, and text split in two by a comment. An element without children is not among
    // them, since its Text is "".
    for (const char *text : {"<r>a<b/></r>", "<r><b/></r>", "<r><!--c--></r>", "<r>a<!--c-->b</r>"}) {
        XmlNode root = Open(text);
        EXPECT_THROW(root.Text(), XmlError) << text;
        EXPECT_THROW(root.SetText("x"), XmlError) << text;
        doc.Release();
    }
}

// Covers both starting points: d has a text node whose content is replaced, while e has no child
// at all and needs one. Markup characters passed to SetText are plain text, so "<&>" reads back as
// it was given.
TEST_F(XmlDocumentTest, SetTextReplacesTheText)
{
    XmlNode root = Open("<r><d>old</d><e/></r>");
    XmlNode d = root.ChildNodes().FindNode("d");
    XmlNode e = root.ChildNodes().FindNode("e");
    d.SetText("new <&> text");
    e.SetText("filled");
    EXPECT_EQ(d.Text(), "new <&> text");
    EXPECT_EQ(e.Text(), "filled");
}

TEST_F(XmlDocumentTest, FindNodeIsExactCaseSensitiveAndOnlyFindsElements)
{
    // libxml2 itself names its text nodes "text" and its comment nodes "comment". Both stand
    // before the elements of the same name here, so a lookup that compared names without checking
    // the node type would find the wrong node first. Abc likewise stands before abc to expose a
    // lookup that ignores case.
    const XmlNode root = Open("<r>text<!--comment--><Abc n='1'/><abc n='2'/><text n='3'/><comment n='4'/></r>");
    EXPECT_EQ(root.ChildNodes().FindNode("abc").Attributes("n"), "2");
    EXPECT_EQ(root.ChildNodes().FindNode("Abc").Attributes("n"), "1");
    EXPECT_FALSE(root.ChildNodes().FindNode("ABC"));
    EXPECT_FALSE(root.ChildNodes().FindNode("ab"));
    EXPECT_EQ(root.ChildNodes().FindNode("text").Attributes("n"), "3");
    EXPECT_EQ(root.ChildNodes().FindNode("comment").Attributes("n"), "4");
}

TEST_F(XmlDocumentTest, ChildrenInDocumentOrderWithoutBlankText)
{
    const XmlNode root = Open("<r>\n  <b/>\n  <a/>\n  <!--c-->\n  <c>x</c>\n</r>");
    // The five runs of blanks around the children are not counted, which leaves b, a, the comment
    // and c. The comment does count as a child.
    EXPECT_EQ(root.ChildNodes().Count(), 4);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string> {"b", "a", "#comment", "c"}));
}

TEST_F(XmlDocumentTest, AttributesAreNullWhenMissing)
{
    XmlNode root = Open("<r a='' b='x'/>");
    // An attribute that is present but empty gives "", a missing one gives nullopt. Callers can
    // tell the two apart, so they must not be merged.
    EXPECT_EQ(root.Attributes("a"), "");
    EXPECT_EQ(root.Attributes("b"), "x");
    EXPECT_EQ(root.Attributes("c"), std::nullopt);
    root.SetAttribute("c", "1 < 2 & \"3\"");
    EXPECT_EQ(root.Attributes("c"), "1 < 2 & \"3\"");
    EXPECT_THROW(root.SetAttribute("no name", "x"), XmlError);
}

TEST_F(XmlDocumentTest, DeepCloneCopiesAttributesAndDescendants)
{
    XmlNode root = Open("<r><g k='v'><Person name='a'/><Person name='b'><x>t</x></Person></g></r>");
    const XmlNode group = root.ChildNodes().FindNode("g");
    XmlNode deep = group.CloneNode(true);
    const XmlNode shallow = group.CloneNode(false);

    EXPECT_EQ(deep.Attributes("k"), "v");
    EXPECT_EQ(ChildNames(deep), (std::vector<std::string> {"Person", "Person"}));
    // The path goes from the first Person to the second, then to its child x, which holds "t".
    // This shows the copy reaches below the direct children.
    EXPECT_EQ(deep.ChildNodes().First().NextSibling().ChildNodes().First().Text(), "t");
    EXPECT_EQ(shallow.Attributes("k"), "v");
    EXPECT_EQ(shallow.ChildNodes().Count(), 0);

    // A change in the copy must not reach the original, so the two may not share attribute
    // storage. The root still having one child shows that neither clone was attached to the tree.
    deep.ChildNodes().First().SetAttribute("name", "changed");
    EXPECT_EQ(group.ChildNodes().First().Attributes("name"), "a");
    EXPECT_EQ(root.ChildNodes().Count(), 1);
}

TEST_F(XmlDocumentTest, AddMovesAndRemoveTakesOut)
{
    XmlNode root = Open("<r><a/><b/><c/></r>");
    // Adding a node that already has a parent moves it to the end rather than copying it: a, b, c
    // becomes b, c, a.
    root.ChildNodes().Add(root.ChildNodes().First());
    EXPECT_EQ(ChildNames(root), (std::vector<std::string> {"b", "c", "a"}));
    root.ChildNodes().Remove(root.ChildNodes().FindNode("c"));
    EXPECT_EQ(ChildNames(root), (std::vector<std::string> {"b", "a"}));

    XmlNode a = root.ChildNodes().FindNode("a");
    // The root cannot go below its own descendant, as that would close the tree into a loop.
    // Remove in turn refuses b, which is a child of the root and not of a.
    EXPECT_THROW(a.ChildNodes().Add(root), XmlError);
    EXPECT_THROW(a.ChildNodes().Remove(root.ChildNodes().First()), XmlError);
}

// libxml2's own xmlAddChild merges a text node into a text node before it and frees the added one.
// Handles to both nodes must stay usable here, so the count has to be 2 and each must still read
// "one".
TEST_F(XmlDocumentTest, AddedTextNodesStayApart)
{
    XmlNode root = Open("<r>one</r>");
    const XmlNode text = root.ChildNodes().First();
    const XmlNode copy = text.CloneNode(true);
    root.ChildNodes().Add(copy);
    EXPECT_EQ(root.ChildNodes().Count(), 2);
    EXPECT_EQ(text.Text(), "one");
    EXPECT_EQ(copy.Text(), "one");
}

TEST_F(XmlDocumentTest, LoadFailsOnMissingEmptyAndIllFormedFiles)
{
    WriteBytes(folder.file("empty.xml"), "");
    WriteBytes(folder.file("bad.xml"), "<r><a></r>");
    WriteBytes(folder.file("two.xml"), "<r/><r/>");
    // After the root's end tag, bytes GB18030 cannot read hide the rest.
    WriteBytes(folder.file("undecodable.xml"),
               "<?xml version=\"1.0\" encoding=\"gb2312\"?><r>\xC7\xB0</r>\xFF\xFF<r><kept/></r>");
    // The name missing.xml is never written, so it stands for a file that does not exist. Every
    // failed load must also leave the document inactive.
    for (const char *name : {"missing.xml", "empty.xml", "bad.xml", "two.xml", "undecodable.xml"}) {
        EXPECT_THROW(doc.LoadFromFile(folder.file(name)), XmlError) << name;
        EXPECT_FALSE(doc.Active()) << name;
    }
    // A folder can sometimes be opened like a file although it cannot be read as one, so it is
    // tried separately.
    EXPECT_THROW(doc.LoadFromFile(folder.path().string()), XmlError);
}

// levels elements, each inside the one before, the innermost holding text.
std::string Nested(int levels)
{
    // Nested(2) gives "<a><a>x</a></a>": the innermost element is level 2, and the text does not
    // count as a level.
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    text += "x";
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    return text;
}

TEST_F(XmlDocumentTest, ElementsNestedDeeperThan256LevelsDoNotLoad)
{
    // 200,000 levels overflowed the stack when such a tree was copied.
    const std::string file = folder.file("deep.xml");
    // 256 is the last depth accepted and 257 the first refused, which pins the limit exactly.
    // 200,000 shows that far greater depths end in an XmlError too.
    for (const int levels : {256, 257, 200'000}) {
        WriteBytes(file, Nested(levels));
        if (levels <= 256) {
            EXPECT_NO_THROW(doc.LoadFromFile(file)) << levels;
            // Cloning the deepest tree that loads ties the limit to its purpose: whatever gets in
            // must also be possible to copy.
            EXPECT_NO_THROW(doc.DocumentElement().CloneNode(true)) << levels;
        } else {
            EXPECT_THROW(doc.LoadFromFile(file), XmlError) << levels;
        }
        // The same limit has to hold for lines in memory, whose parse starts from SetActive
        // instead of LoadFromFile.
        doc.SetXML({Nested(levels)});
        if (levels <= 256)
            EXPECT_NO_THROW(doc.SetActive(true)) << levels;
        else
            EXPECT_THROW(doc.SetActive(true), XmlError) << levels;
    }
}

// An element with count attributes, inside a root.
std::string WithAttributes(int count)
{
    // WithAttributes(2) gives <r><p a0="1" a1="1"/></r>. The numbered names keep the attributes
    // distinct, since a repeated name would be ill-formed for another reason.
    std::string text = "<r><p";
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"1\"";
    return text + "/></r>";
}

TEST_F(XmlDocumentTest, ElementsWithMoreThan256AttributesDoNotLoad)
{
    // 200,000 attributes took libxml2 minutes: it checks each against all
    // those before it.
    const std::string file = folder.file("attributes.xml");
    for (const int count : {256, 257, 200'000}) {
        WriteBytes(file, WithAttributes(count));
        doc.SetXML({WithAttributes(count)});
        if (count <= 256) {
            EXPECT_NO_THROW(doc.LoadFromFile(file)) << count;
            EXPECT_NO_THROW(doc.SetActive(true)) << count;
            continue;
        }
        // The error is caught by hand, not with EXPECT_THROW, because its message matters: a
        // refusal for some other reason must not pass as the attribute limit.
        try {
            doc.LoadFromFile(file);
            ADD_FAILURE() << count << " loaded";
        } catch (const XmlError &error) {
            EXPECT_NE(std::string(error.what()).find("more than 256 attributes"), std::string::npos) << error.what();
        }
        EXPECT_THROW(doc.SetActive(true), XmlError) << count;
    }
}

// Ten levels of entities, each referring ten times to the one below: the
// top one, in an attribute value, expands to 3 GB; without the bottom one,
// to a billion references to an entity not declared.
std::string BillionLaughs(bool declareBottom = true)
{
    // Returns the document type declaration alone; the caller appends a root that refers to one of
    // the levels. Level 1 is l1, made of ten "&l0;", and so on up to l9.
    std::string text = declareBottom ? "<!DOCTYPE r [<!ENTITY l0 \"lol\">" : "<!DOCTYPE r [";
    for (int level = 1; level < 10; ++level) {
        text += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            text += "&l" + std::to_string(level - 1) + ";";
        text += "\">";
    }
    return text + "]>";
}

TEST_F(XmlDocumentTest, EntitiesExpandingBeyond100KilobytesDoNotLoad)
{
    const std::string file = folder.file("laughs.xml");
    WriteBytes(file, BillionLaughs() + "<r name=\"&l9;\"/>");
    EXPECT_THROW(doc.LoadFromFile(file), XmlError);
    // l3 stands for 10 x 10 x 10 copies of "lol", that is 3,000 characters. This stays under the
    // limit, so entities in moderate use must still load and expand fully.
    WriteBytes(file, BillionLaughs() + "<r name=\"&l3;\"/>");
    doc.LoadFromFile(file);
    EXPECT_EQ(doc.DocumentElement().Attributes("name")->size(), 3'000u);
}

// The first reference to the entity not declared makes the document
// ill-formed: the load ends there, rather than going through the chain's
// other references until the budget is spent.
TEST_F(XmlDocumentTest, AnEntityNotDeclaredInAChainEndsTheLoadAtOnce)
{
    const std::string file = folder.file("undeclared.xml");
    WriteBytes(file, BillionLaughs(false) + "<r name=\"&l9;\"/>");
    try {
        doc.LoadFromFile(file);
        ADD_FAILURE() << "loaded";
    } catch (const XmlError &error) {
        // Running into the expansion limit would raise an XmlError as well. Looking for the name
        // l0 in the message tells the early end from the late one.
        EXPECT_NE(std::string(error.what()).find("'l0' not defined"), std::string::npos) << error.what();
    }
}

// libxml2 would write these values as they are, "<" unescaped.
class UnwritableDocumentTest : public XmlDocumentTest, public ::testing::WithParamInterface<std::string> {};

// Both ways in are tried, from a file and from lines, so the check cannot sit in only one of them.
TEST_P(UnwritableDocumentTest, DoesNotLoadAsItWouldNotLoadOnceWritten)
{
    const std::string file = folder.file("unwritable.xml");
    WriteBytes(file, GetParam());
    EXPECT_THROW(doc.LoadFromFile(file), XmlError);
    doc.SetXML({GetParam()});
    EXPECT_THROW(doc.SetActive(true), XmlError);
}

// In each row "&lt;" stands for a "<" in a place other than an ordinary attribute: a prefixed
// namespace, the default namespace, an attribute default declared for the root, and one declared
// for the nested p.
INSTANTIATE_TEST_SUITE_P(Values, UnwritableDocumentTest,
                         ::testing::Values("<r xmlns:a=\"urn:&lt;\"/>", "<r xmlns=\"a&lt;b\"/>",
                                           "<!DOCTYPE r [<!ATTLIST r a CDATA \"&lt;\">]><r/>",
                                           "<!DOCTYPE r [<!ATTLIST p a CDATA \"x&lt;y\">]><r><p/></r>"));

// The counterpart of the refusals above: namespaces, attribute defaults and entities as such are
// allowed. The document is saved and loaded again before the checks, so they hold for the written
// form.
TEST_F(XmlDocumentTest, NamespacesAndDeclarationsThatCanBeWrittenLoad)
{
    Open("<!DOCTYPE r [<!ATTLIST r a CDATA \"1\"><!ENTITY e \"实体\">]><r xmlns:a=\"urn:x\"><a:b>&e;</a:b></r>");
    const std::string file = folder.file("out.xml");
    doc.SaveToFile(file);
    doc.LoadFromFile(file);
    // No tag in the source gives the root an attribute a; its value "1" comes from the default in
    // the ATTLIST.
    EXPECT_EQ(doc.DocumentElement().Attributes("a"), "1");
    EXPECT_EQ(doc.DocumentElement().ChildNodes().First().NodeName(), "a:b");
}

TEST_F(XmlDocumentTest, GbkFileLoadsAndEveryCharacterRoundTrips)
{
    const std::string text = "<?xml version=\"1.0\" encoding=\"gb2312\" standalone=\"yes\"?>\n"
                             "<Friend><大家><Person name=\"朱镕基\"/></大家><黑名单/><堃组><Person name=\"𠀀\"/></堃组></Friend>";
    // 𠀀 has no GBK code: only GB18030's four-byte form carries it.
    const std::string file = folder.file("gbk.xml");
    // The bytes are GB18030 although the declaration says gb2312. 镕 and 堃 are not in GB2312
    // proper, so the reader has to take that name as the wider encoding or these names would be
    // lost.
    WriteBytes(file, Iconv("GB18030", "UTF-8", text));
    doc.LoadFromFile(file);
    XmlNode root = doc.DocumentElement();
    EXPECT_EQ(ChildNames(root), (std::vector<std::string> {"大家", "黑名单", "堃组"}));
    EXPECT_EQ(root.ChildNodes().First().ChildNodes().First().Attributes("name"), "朱镕基");

    doc.SaveToFile(file);
    const std::string saved = ReadBytes(file);
    EXPECT_TRUE(saved.starts_with("<?xml version=\"1.0\" encoding=\"gb2312\" standalone=\"yes\"?>")) << saved;
    // Searching for GBK bytes works because GB18030 keeps GBK's two-byte codes for these
    // characters.
    EXPECT_NE(saved.find(Gbk("<堃组>")), std::string::npos);
    EXPECT_NE(saved.find(Gbk("朱镕基")), std::string::npos);
    doc.LoadFromFile(file);
    EXPECT_EQ(doc.DocumentElement().ChildNodes().FindNode("堃组").ChildNodes().First().Attributes("name"), "𠀀");
}

// A declaration put before the root, and the one expected in the saved file. The first brings its
// own line break where it has one; the second has none, as the test adds it.
struct DeclarationCase {
    const char *label;
    std::string declaration; // of the lines
    std::string written;     // of the saved file
};

// GoogleTest prints parameters through this operator, so a failure shows the short label.
std::ostream &operator<<(std::ostream &os, const DeclarationCase &c)
{
    return os << c.label;
}

class SavedDeclarationTest : public XmlDocumentTest, public ::testing::WithParamInterface<DeclarationCase> {};

TEST_P(SavedDeclarationTest, LinesAreSavedInTheProgramsOwnForm)
{
    // The text handed over is UTF-8 in every row, even where the declaration names another
    // encoding. The declared encoding must not be used to decode lines.
    Open(GetParam().declaration + "<大家 name=\"镕\"/>");
    const std::string file = folder.file("out.xml");
    doc.SaveToFile(file);
    EXPECT_EQ(ReadBytes(file), GetParam().written + "\n" + Gbk("<大家 name=\"镕\"/>") + "\n");
}

// Version and encoding are always written as 1.0 and gb2312, while standalone is kept if it was
// given and not added otherwise. With "utf_7_version_1_1", for example, only standalone="no"
// survives. The labels become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Declarations, SavedDeclarationTest,
    ::testing::Values(
        DeclarationCase {"own", "<?xml version=\"1.0\" encoding=\"gb2312\" standalone=\"yes\"?>\n",
                         "<?xml version=\"1.0\" encoding=\"gb2312\" standalone=\"yes\"?>"},
        DeclarationCase {"latin_1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n",
                         "<?xml version=\"1.0\" encoding=\"gb2312\"?>"},
        DeclarationCase {"utf_7_version_1_1", "<?xml version=\"1.1\" encoding=\"UTF-7\" standalone=\"no\"?>\n",
                         "<?xml version=\"1.0\" encoding=\"gb2312\" standalone=\"no\"?>"},
        DeclarationCase {"none", "", "<?xml version=\"1.0\" encoding=\"gb2312\"?>"}),
    [](const auto &row) { return std::string(row.param.label); });

// Every kind of node, as far as the API reads it, depth first.
std::string Describe(const XmlNode &node)
{
    // An element m with text, an empty x and more text comes out as m(#text'混合',x(),#text'内容',).
    // Two trees can then be compared as strings, and a failure shows where they differ.
    std::string out = node.NodeName();
    // Text is asked for only where the node is itself text. Comments and processing instructions
    // contribute their name alone, so a change in their content goes unnoticed here.
    if (node.NodeName() == "#text" || node.NodeName() == "#cdata-section")
        return out + "'" + node.Text() + "'";
    if (!node.IsElement())
        return out;
    // Only these three attribute names are looked up. A test that relies on Describe must use
    // them, or extend the list. An empty value still shows as "name=", a missing attribute as
    // nothing.
    for (const char *name : {"name", "a", "b"}) {
        if (const auto value = node.Attributes(name))
            out += std::string(" ") + name + "=" + *value;
    }
    out += "(";
    for (XmlNode child = node.ChildNodes().First(); child; child = child.NextSibling())
        out += Describe(child) + ",";
    return out + ")";
}

TEST_F(XmlDocumentTest, AUtf16FileWithEveryKindOfNodeKeepsItsTreeInTheOwnForm)
{
    // 𠀀 beyond the Basic Multilingual Plane; U+E78D a private-use character
    // GB18030 has no code for (written as a reference, which a CDATA section
    // cannot hold: such a section is read as text).
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
                             "<!DOCTYPE r [<!ENTITY e \"实体\">]>\n"
                             "<r a=\"1 &lt; 2 &amp; &quot;𠀀&quot;\" b=\"\xEE\x9E\x8D&#9;\">"
                             "<!--注释--><?pi 处理?><t>文字 &amp; 镕 𠀀 \xEE\x9E\x8D&#13;</t>"
                             "<c><![CDATA[<未解析> ]]></c><k>前<![CDATA[<\xEE\x9E\x8D>]]>后</k>"
                             "<m>混合<x/>内容</m><e>&e;</e><𠀀 name=\"x\"/></r>";
    const std::string file = folder.file("utf16.xml");
    // iconv writes no byte order mark when the target is named UTF-16LE, so the mark is put in
    // front by hand.
    WriteBytes(file, "\xFF\xFE" + Iconv("UTF-16LE", "UTF-8", text));
    doc.LoadFromFile(file);
    const std::string before = Describe(doc.DocumentElement());
    // Everything in this section has a GB18030 code, so it stays a CDATA section.
    EXPECT_NE(before.find("#cdata-section'<未解析> '"), std::string::npos) << before;
    // The section in k holds U+E78D, so it is read as text and joins 前 and 后 around it in one text
    // node. This is already so after the first load, which is why the tree can be the same before
    // and after saving.
    EXPECT_NE(before.find("k(#text'前<\xEE\x9E\x8D>后',)"), std::string::npos) << before;

    doc.SaveToFile(file);
    EXPECT_TRUE(ReadBytes(file).starts_with("<?xml version=\"1.0\" encoding=\"gb2312\"?>\n")) << ReadBytes(file);
    doc.LoadFromFile(file);
    EXPECT_EQ(Describe(doc.DocumentElement()), before);
}

TEST_F(XmlDocumentTest, ATreeThatCannotBeWrittenWellFormedReplacesNothing)
{
    const std::string file = folder.file("keep.xml");
    WriteBytes(file, "<r/><!--after-->");
    doc.LoadFromFile(file);
    // The root moved into the comment would be written as no element at all.
    XmlNode root = doc.DocumentElement();
    // The root's next sibling is the comment after it, at the top level of the document.
    root.NextSibling().ChildNodes().Add(root);
    EXPECT_THROW(doc.SaveToFile(file), XmlError);
    EXPECT_EQ(ReadBytes(file), "<r/><!--after-->");
    // The one entry is keep.xml itself, so the refused save left no second file in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST_F(XmlDocumentTest, SetXmlReplacesTheTreeAndLoadingAFileForgetsTheLines)
{
    // A new document has no lines, so there is nothing to activate.
    EXPECT_THROW(doc.SetActive(true), XmlError);
    Open("<first/>");
    // Open is called again without a Release between: new lines replace the active tree.
    EXPECT_EQ(Open("<second/>").NodeName(), "second");
    const std::string file = folder.file("f.xml");
    WriteBytes(file, "<fromFile/>");
    // These lines are set but never activated. The load drops them, so after Release the last
    // SetActive finds nothing to parse and must not bring fromLines back.
    doc.SetXML({"<fromLines/>"});
    doc.LoadFromFile(file);
    doc.Release();
    EXPECT_THROW(doc.SetActive(true), XmlError);
}

TEST_F(XmlDocumentTest, CharactersXmlCannotCarryAreLeftOut)
{
    XmlNode root = Open("<r><t/></r>");
    // The literals are split because a hex escape takes in every hex digit after it: "\x01b" would
    // be one character. Of the bytes, \x01 is dropped and \xff comes back as U+FFFD. The tab
    // survives, which in an attribute needs a character reference, as a parser turns a literal tab
    // into a blank.
    root.SetAttribute("name", "a\x01" "b\xff" "c\td");
    root.ChildNodes().First().SetText("x\x1f" "y");
    const std::string file = folder.file("out.xml");
    doc.SaveToFile(file);
    doc.LoadFromFile(file);
    EXPECT_EQ(doc.DocumentElement().Attributes("name"), "ab\xEF\xBF\xBD" "c\td");
    EXPECT_EQ(doc.DocumentElement().ChildNodes().First().Text(), "xy");
}

TEST_F(XmlDocumentTest, ExternalEntitiesAreNeverRead)
{
    WriteBytes(folder.file("secret.txt"), "SECRET");
    const std::string file = folder.file("entity.xml");
    WriteBytes(file, "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM \"" + folder.file("secret.txt")
                         + "\">]>\n<r><a>&x;</a></r>");
    // Two outcomes are accepted: the document loads without the file's content, or it is refused.
    // Only the content turning up in the saved file is a failure.
    try {
        doc.LoadFromFile(file);
        doc.SaveToFile(folder.file("out.xml"));
        EXPECT_EQ(ReadBytes(folder.file("out.xml")).find("SECRET"), std::string::npos);
    } catch (const XmlError &) {
        SUCCEED() << "refusing the document is fine too";
    }
}

TEST_F(XmlDocumentTest, FailedSaveLeavesTheOldFileAndNoTemporary)
{
    const std::string file = folder.file("keep.xml");
    WriteBytes(file, "<old/>");
    // Each of the 200 elements takes at least 32 bytes, so the document is over 6,000 bytes and
    // cannot fit the limit of 1,024 set below.
    std::string big = "<r>";
    for (int i = 0; i < 200; ++i)
        big += "<Person name=\"member number " + std::to_string(i) + "\"/>";
    Open(big + "</r>");
    {
        // The limit applies to the whole process, so it is kept in a block of its own and lifted
        // before the checks that follow.
        const FileSizeLimit limit(1024);
        EXPECT_THROW(doc.SaveToFile(file), XmlError);
    }
    EXPECT_EQ(ReadBytes(file), "<old/>");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    // A save does not create missing folders; it fails.
    EXPECT_THROW(doc.SaveToFile(folder.file("missing/out.xml")), XmlError);
}

TEST_F(XmlDocumentTest, SaveKeepsThePermissionsOfTheReplacedFile)
{
    const std::string file = folder.file("perm.xml");
    WriteBytes(file, "<old/>");
    // Reading and writing for the owner alone is narrower than what a new file usually gets. A
    // save that puts a new file in place of the old one must therefore carry the permissions over.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    Open("<new/>");
    doc.SaveToFile(file);
    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(ReadBytes(file), "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<new/>\n");
}

// Collects nodes that the tree does not own at the end: loose, which was never added, the clone
// below it, and removed with its child b. back leaves the tree and returns, so it must be freed
// once with the tree and not a second time as a loose node.
TEST_F(XmlDocumentTest, NodesOutsideTheTreeAreFreedOnRelease)
{
    XmlNode root = Open("<r><a><b/></a></r>");
    XmlNode loose = doc.CreateElement("loose");
    loose.ChildNodes().Add(root.ChildNodes().First().CloneNode(true));
    XmlNode removed = root.ChildNodes().First();
    root.ChildNodes().Remove(removed);
    XmlNode back = doc.CreateElement("back");
    root.ChildNodes().Add(back);
    root.ChildNodes().Remove(back);
    root.ChildNodes().Add(back);
    doc.Release();
    EXPECT_FALSE(doc.Active());
    // A node handle may outlive the tree it came from; using it after Release throws instead of
    // reading freed memory.
    EXPECT_THROW(root.NodeName(), XmlError);
}

} // namespace
