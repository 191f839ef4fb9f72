#include "platform/XmlDocument.h"

#include "platform/ReplaceFile.h"
#include "util/Gb18030.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const xmlChar *X(const std::string &text)
{
    return reinterpret_cast<const xmlChar *>(text.c_str());
}

std::string FromX(const xmlChar *text)
{
    return text ? std::string(reinterpret_cast<const char *>(text)) : std::string();
}

struct XmlFree {
    void operator()(void *p) const { xmlFree(p); }
};
using XmlString = std::unique_ptr<xmlChar, XmlFree>;

void Silent(void *, const char *, ...) {}

void InitLibxml()
{
    static const bool done = [] {
        xmlInitParser();
        // Windows writes GBK bytes under the "gb2312" label; GB18030 reads
        // those and can write every character back.
        xmlAddEncodingAlias("GB18030", "GB2312");
        xmlSetGenericErrorFunc(nullptr, Silent);
        return true;
    }();
    (void)done;
}

// No network, no external entities or DTD, whitespace between elements dropped.
// Texts of any length: one day of the history can pass libxml2's default
// limit of 10 MB for a text node. This also lifts libxml2's limit on entity
// expansion, which EntityBudget puts back.
constexpr int ParseOptions =
    XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;

// The form every file is written in, whatever the loaded one declared: the
// declaration names "gb2312" and the bytes are GB18030 (see InitLibxml),
// which has a code for every name character; the few private-use characters
// it lacks go into texts and attributes as character references.
constexpr const char *OwnVersion = "1.0";
constexpr const char *OwnEncoding = "gb2312";

using ParsedDoc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;
using ParserContext = std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)>;

// libxml2's own limit of nesting, which XML_PARSE_HUGE lifts along with the
// size limits. Deeper documents are refused: libxml2 copies a subtree with one
// nested call for each level, so copying a deep enough group as it is renamed
// would overflow the stack. The program's own files nest three levels deep.
constexpr int MaxDepth = 256;

// Calls visit(node, level) for root (level 1) and every node below it, in
// document order, without recursion whatever the depth. Stops as soon as
// visit returns false, and says whether it went through the whole tree.
template <typename Visit>
bool EveryNode(const xmlNode *root, Visit visit)
{
    const xmlNode *node = root;
    int level = 1;
    for (;;) {
        if (!visit(node, level))
            return false;
        // Only elements own their children: an entity reference's are shared.
        if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            ++level;
            continue;
        }
        while (node != root && !node->next) {
            node = node->parent;
            --level;
        }
        if (node == root)
            return true;
        node = node->next;
    }
}

bool NestedDeeperThan(const xmlNode *root, int limit)
{
    return !EveryNode(root, [limit](const xmlNode *node, int level) {
        return node->type != XML_ELEMENT_NODE || level <= limit;
    });
}

// libxml2 checks each attribute of an element against every one before it,
// and its tree appends each to the end of a list: one element with 100,000
// attributes (a file of a megabyte) took half a minute to load. The program's
// own elements have one at most; documents with an element of more are refused.
constexpr int MaxAttributes = 256;

bool HasElementWithMoreAttributesThan(const xmlNode *root, int limit)
{
    return !EveryNode(root, [limit](const xmlNode *node, int) {
        if (node->type != XML_ELEMENT_NODE)
            return true;
        int count = 0;
        for (const xmlAttr *attribute = node->properties; attribute && count <= limit; attribute = attribute->next)
            ++count;
        return count <= limit;
    });
}

// Feeds the parser a file or bytes in memory, a chunk at a time, and ends
// the input as soon as the parser holds more attributes for one element than
// a document may have: ctxt->atts keeps five entries for each and grows as the
// element's start tag is read, so the quadratic checks above never run long.
class ParserInput {
public:
    ParserInput(xmlParserCtxt *context, std::function<int(char *, int)> read)
        : m_context(context)
        , m_read(std::move(read))
    {
    }

    static int Read(void *input, char *buffer, int length)
    {
        auto &self = *static_cast<ParserInput *>(input);
        if (self.m_context->maxatts > 10 * (MaxAttributes + 2)) {
            self.m_tooManyAttributes = true;
            return -1;
        }
        return self.m_read(buffer, length);
    }

    bool TooManyAttributes() const { return m_tooManyAttributes; }

private:
    xmlParserCtxt *m_context;
    std::function<int(char *, int)> m_read;
    bool m_tooManyAttributes = false;
};

bool DeclaresNamespaces(const xmlNode *root)
{
    return !EveryNode(root, [](const xmlNode *node, int) {
        return node->type != XML_ELEMENT_NODE || !node->nsDef;
    });
}

// The parser expands entity references in attribute values whatever the
// options say: a few nested declarations ("billion laughs") would expand to
// gigabytes. Every entity looked up counts its replacement text here; past
// the budget the parse stops and the document is refused. The program's own
// files use no entities.
struct EntityBudget {
    static constexpr std::size_t MaxBytes = 100'000;

    explicit EntityBudget(getEntitySAXFunc libxmlLookUp)
        : lookUp(libxmlLookUp)
    {
    }

    getEntitySAXFunc lookUp;
    std::size_t left = MaxBytes;
    bool spent = false;
    // Why the document was refused before its end, if it was.
    std::string refused;
};

xmlEntity *LookUpCountedEntity(void *context, const xmlChar *name)
{
    auto *parser = static_cast<xmlParserCtxt *>(context);
    auto &budget = *static_cast<EntityBudget *>(parser->_private);
    if (!parser->wellFormed && !parser->recovery) {
        // The document is refused whatever follows (an entity not declared,
        // say); going on would only raise one more error for each reference
        // left in a chain of entities: a file of a few kilobytes took the
        // parser 100,000 of them.
        if (budget.refused.empty())
            budget.refused = parser->lastError.message ? parser->lastError.message : "ill-formed document";
        xmlStopParser(parser);
        return nullptr;
    }
    xmlEntity *entity = budget.lookUp(context, name);
    const auto cost = entity ? static_cast<std::size_t>(std::max(entity->length, 1)) : 1;
    if (budget.spent || cost > budget.left) {
        budget.spent = true;
        xmlStopParser(parser);
        return nullptr;
    }
    budget.left -= cost;
    return entity;
}

// libxml2 takes bytes its decoder cannot read for the end of the input, and
// tells only through its global error: after the root's end tag such a file
// would load without all that follows, and be written back without it.
bool InputConversionFailed()
{
    const xmlError *last = xmlGetLastError();
    return last
        && ((last->domain == XML_FROM_I18N && last->code == XML_I18N_CONV_FAILED)
            || (last->domain == XML_FROM_IO && last->code == XML_IO_ENCODER));
}

// The document read from source, in encoding when that is given (otherwise
// as it declares), when it has a root element; none, with error set, when it
// is no well-formed document (or holds bytes its encoding cannot read),
// expands its entities too far, nests too deeply or has an element with too
// many attributes.
ParsedDoc ReadDocumentFrom(std::function<int(char *, int)> source, const char *encoding, std::string &error)
{
    // Every tree starts here: libxml2 is set up when the first one is read,
    // not when the program starts.
    InitLibxml();
    ParsedDoc none(nullptr, xmlFreeDoc);
    const ParserContext context(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!context) {
        error = "out of memory";
        return none;
    }
    EntityBudget budget {context->sax->getEntity};
    context->_private = &budget;
    context->sax->getEntity = LookUpCountedEntity;
    ParserInput input(context.get(), std::move(source));
    xmlResetLastError();
    ParsedDoc doc(xmlCtxtReadIO(context.get(), ParserInput::Read, nullptr, &input, nullptr, encoding, ParseOptions),
                  xmlFreeDoc);
    const std::string tooManyAttributes = "an element with more than " + std::to_string(MaxAttributes) + " attributes";
    if (input.TooManyAttributes()) {
        error = tooManyAttributes;
        return none;
    }
    if (doc && InputConversionFailed()) {
        error = "bytes the declared encoding cannot read";
        return none;
    }
    if (budget.spent) {
        error = "entities expand beyond " + std::to_string(EntityBudget::MaxBytes) + " bytes";
        return none;
    }
    if (!doc && !budget.refused.empty()) {
        error = budget.refused;
        return none;
    }
    if (!doc) {
        const xmlError *last = xmlCtxtGetLastError(context.get());
        error = last && last->message ? last->message : "ill-formed document";
        return none;
    }
    const xmlNode *root = xmlDocGetRootElement(doc.get());
    if (!root) {
        error = "document without root element";
        return none;
    }
    if (NestedDeeperThan(root, MaxDepth)) {
        error = "elements nested deeper than " + std::to_string(MaxDepth) + " levels";
        return none;
    }
    if (HasElementWithMoreAttributesThan(root, MaxAttributes)) {
        error = tooManyAttributes;
        return none;
    }
    return doc;
}

// The document in bytes. forcedEncoding overrides the declaration.
ParsedDoc ReadDocument(std::string_view bytes, const char *forcedEncoding, std::string &error)
{
    auto readBytes = [bytes](char *buffer, int length) mutable {
        const std::size_t count = std::min(bytes.size(), static_cast<std::size_t>(length));
        std::memcpy(buffer, bytes.data(), count);
        bytes.remove_prefix(count);
        return static_cast<int>(count);
    };
    return ReadDocumentFrom(readBytes, forcedEncoding, error);
}

// The document in an open file, read straight from it: libxml2 reads a large
// file about twice as fast this way as from a whole copy in memory.
ParsedDoc ReadDocument(int fd, std::string &error)
{
    auto readFile = [fd](char *buffer, int length) {
        ssize_t count;
        do
            count = read(fd, buffer, static_cast<std::size_t>(length));
        while (count < 0 && errno == EINTR);
        return static_cast<int>(count);
    };
    return ReadDocumentFrom(readFile, nullptr, error);
}

// The element's name with its namespace prefix, as the file spells it.
std::string QualifiedName(const xmlNode *node)
{
    if (node->ns && node->ns->prefix)
        return FromX(node->ns->prefix) + ":" + FromX(node->name);
    return FromX(node->name);
}

std::string SystemError(const std::string &what, const std::string &fileName)
{
    return what + " " + fileName + ": " + std::strerror(errno);
}

// A file opened for reading, closed when it goes.
class ReadableFile {
public:
    // Throws when the file cannot be opened or is no regular file.
    explicit ReadableFile(const std::string &fileName)
        : m_fd(open(fileName.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (m_fd < 0)
            throw XmlError(SystemError("cannot open", fileName));
        struct stat st {};
        const bool stated = fstat(m_fd, &st) == 0;
        if (!stated || !S_ISREG(st.st_mode)) {
            if (stated)
                errno = EISDIR;
            const std::string failure = SystemError("cannot read", fileName);
            close(m_fd);
            throw XmlError(failure);
        }
    }
    ~ReadableFile() { close(m_fd); }
    ReadableFile(const ReadableFile &) = delete;
    ReadableFile &operator=(const ReadableFile &) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Writes document through write(context, ...) as it is serialised.
bool Serialise(xmlDoc *document, const char *encoding, xmlOutputWriteCallback write, void *context)
{
    xmlSaveCtxt *save = xmlSaveToIO(write, nullptr, context, encoding, XML_SAVE_FORMAT);
    if (!save)
        return false;
    const bool written = xmlSaveDoc(save, document) >= 0;
    const bool flushed = xmlSaveClose(save) >= 0;
    return written && flushed;
}

int AppendChunk(void *context, const char *data, int size)
{
    static_cast<std::string *>(context)->append(data, static_cast<std::size_t>(size));
    return size;
}

struct FileWriter {
    int fd;
    bool failed = false;
};

// libxml2's own writer takes a short write for success: every byte is
// written here, and a failure is remembered.
int WriteChunk(void *context, const char *data, int size)
{
    auto *writer = static_cast<FileWriter *>(context);
    if (writer->failed || !WriteAll(writer->fd, std::string_view(data, static_cast<std::size_t>(size)))) {
        writer->failed = true;
        return -1;
    }
    return size;
}

// Writes document into fd as it is serialised: a third of the time of a copy
// in memory written afterwards.
bool WriteDocument(int fd, xmlDoc *document, const char *encoding)
{
    FileWriter writer {fd};
    return Serialise(document, encoding, WriteChunk, &writer) && !writer.failed;
}

// Why the document written into fd does not load again; empty when it does.
// libxml2 writes a few values unescaped (a "<" in a namespace name or in an
// attribute default of the DTD), so a file that loads is never replaced by
// one that does not.
std::string LoadError(int fd)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        return std::strerror(errno);
    std::string error;
    ReadDocument(fd, error);
    return error.empty() ? error : "the document cannot be written well-formed: " + error;
}

// Why doc, written in the program's own form, would not load again; empty
// when it would. libxml2 writes a few values as they are, unescaped: a "<" in
// a namespace name or in an attribute default of the DTD. Only a
// document with namespaces or a DTD can hold those, so only such a document
// is tried: one of the program's own form costs nothing.
std::string WriteBackError(xmlDoc *doc)
{
    if (!doc->intSubset && !DeclaresNamespaces(xmlDocGetRootElement(doc)))
        return {};
    std::string bytes;
    if (!Serialise(doc, OwnEncoding, AppendChunk, &bytes))
        return "the document cannot be written";
    std::string error;
    ReadDocument(bytes, nullptr, error);
    return error;
}

// A section GB18030 cannot carry: libxml2 writes a character it has no code
// for as a character reference even inside CDATA, where it then loads again
// as the reference's own letters.
bool IsUnwritableCdata(const xmlNode *node)
{
    if (node->type != XML_CDATA_SECTION_NODE || !node->content)
        return false;
    const std::string text = FromX(node->content);
    return Gb18030ToUtf8(Utf8ToGb18030(text)) != text;
}

// Such sections become plain text, joined with the text beside them, where
// the reference stands for the character: the tree loads again as it is.
void TurnUnwritableCdataIntoText(xmlDoc *doc)
{
    std::vector<xmlNode *> sections;
    EveryNode(xmlDocGetRootElement(doc), [&sections](const xmlNode *node, int) {
        if (IsUnwritableCdata(node))
            sections.push_back(const_cast<xmlNode *>(node));
        return true;
    });
    for (xmlNode *section : sections) {
        xmlNode *text = xmlNewDocText(doc, section->content);
        xmlReplaceNode(section, text);
        xmlFreeNode(section);
        if (text->prev && text->prev->type == XML_TEXT_NODE)
            text = xmlTextMerge(text->prev, text);
        if (text->next && text->next->type == XML_TEXT_NODE)
            xmlTextMerge(text, text->next);
    }
}

bool IsTextLike(const xmlNode *node)
{
    return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

// An element holding nothing or one text node.
bool IsTextElement(const xmlNode *node)
{
    return node->children == nullptr || (node->children == node->last && IsTextLike(node->children));
}

// A name the parser reads back as exactly this name, so that a tree holding it
// loads again. Asked of the parser itself: xmlValidateName follows older
// rules that refuse names beyond the Basic Multilingual Plane.
bool IsValidName(const std::string &name)
{
    std::string error;
    const ParsedDoc doc = ReadDocument("<" + name + "/>", "UTF-8", error);
    return doc && QualifiedName(xmlDocGetRootElement(doc.get())) == name;
}

bool IsAncestorOrSelf(const xmlNode *candidate, const xmlNode *node)
{
    for (; node; node = node->parent) {
        if (node == candidate)
            return true;
    }
    return false;
}

// Links node as the last child of parent. Done by hand because xmlAddChild
// merges adjacent text nodes and frees the one added, which a handle may name.
void LinkLast(xmlNode *parent, xmlNode *node)
{
    node->parent = parent;
    node->next = nullptr;
    node->prev = parent->last;
    if (parent->last)
        parent->last->next = node;
    else
        parent->children = node;
    parent->last = node;
}

void AppendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 character at text[pos]; advances pos. Invalid or
// incomplete sequences give U+FFFD and advance one byte.
char32_t NextUtf8(std::string_view text, std::size_t &pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    int length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + static_cast<std::size_t>(length) > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + static_cast<std::size_t>(i));
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        c = (c << 6) | (next & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += static_cast<std::size_t>(length);
    return c;
}

bool IsXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

std::string XmlSafeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = NextUtf8(text, pos);
        if (IsXmlChar(c))
            AppendUtf8(out, c);
    }
    return out;
}

// ---- XmlNode ----

xmlNode *XmlNode::Checked() const
{
    if (!m_node || !m_document || !m_document->Active())
        throw XmlError("no node");
    return m_node;
}

bool XmlNode::IsElement() const
{
    return Checked()->type == XML_ELEMENT_NODE;
}

std::string XmlNode::NodeName() const
{
    const xmlNode *node = Checked();
    switch (node->type) {
    case XML_ELEMENT_NODE:
        return QualifiedName(node);
    case XML_TEXT_NODE:
        return "#text";
    case XML_CDATA_SECTION_NODE:
        return "#cdata-section";
    case XML_COMMENT_NODE:
        return "#comment";
    default:
        return FromX(node->name);
    }
}

XmlNodeList XmlNode::ChildNodes() const
{
    return XmlNodeList(m_document, Checked());
}

XmlNode XmlNode::NextSibling() const
{
    return XmlNode(m_document, Checked()->next);
}

XmlNode XmlNode::CloneNode(bool deep) const
{
    xmlNode *copy = xmlDocCopyNode(Checked(), m_document->CheckedDoc(), deep ? 1 : 2);
    if (!copy)
        throw XmlError("cannot copy node " + NodeName());
    m_document->KeepLoose(copy);
    return XmlNode(m_document, copy);
}

std::optional<std::string> XmlNode::Attributes(const std::string &name) const
{
    if (!IsElement())
        throw XmlError(NodeName() + " has no attributes");
    const XmlString value(xmlGetProp(m_node, X(name)));
    if (!value)
        return std::nullopt;
    return FromX(value.get());
}

void XmlNode::SetAttribute(const std::string &name, const std::string &value)
{
    if (!IsElement())
        throw XmlError(NodeName() + " has no attributes");
    if (!IsValidName(name))
        throw XmlError("invalid attribute name " + name);
    if (!xmlSetProp(m_node, X(name), X(XmlSafeText(value))))
        throw XmlError("cannot set attribute " + name);
}

std::string XmlNode::Text() const
{
    const xmlNode *node = Checked();
    if (IsTextLike(node))
        return FromX(node->content);
    if (node->type != XML_ELEMENT_NODE || !IsTextElement(node))
        throw XmlError(NodeName() + " holds more than one text");
    return node->children ? FromX(node->children->content) : std::string();
}

void XmlNode::SetText(const std::string &value)
{
    xmlNode *node = Checked();
    if (node->type != XML_ELEMENT_NODE || !IsTextElement(node))
        throw XmlError(NodeName() + " holds more than one text");
    if (xmlNode *old = node->children) {
        xmlUnlinkNode(old);
        m_document->KeepLoose(old);
    }
    const std::string safe = XmlSafeText(value);
    if (safe.empty())
        return;
    xmlNode *text = xmlNewDocTextLen(m_document->CheckedDoc(), X(safe), static_cast<int>(safe.size()));
    if (!text)
        throw XmlError("cannot set the text of " + NodeName());
    LinkLast(node, text);
}

// ---- XmlNodeList ----

xmlNode *XmlNodeList::Parent() const
{
    m_document->CheckedDoc();
    return m_parent;
}

int XmlNodeList::Count() const
{
    int count = 0;
    for (const xmlNode *child = Parent()->children; child; child = child->next)
        ++count;
    return count;
}

XmlNode XmlNodeList::First() const
{
    return XmlNode(m_document, Parent()->children);
}

void XmlNodeList::Add(const XmlNode &node)
{
    xmlNode *child = node.Checked();
    if (child->doc != m_document->CheckedDoc() || IsAncestorOrSelf(child, Parent()))
        throw XmlError("cannot add " + node.NodeName() + " here");
    if (child->type == XML_ATTRIBUTE_NODE || child->type == XML_DOCUMENT_NODE || child->type == XML_DTD_NODE)
        throw XmlError("cannot add " + node.NodeName() + " as a child");
    xmlUnlinkNode(child);
    LinkLast(m_parent, child);
}

void XmlNodeList::Remove(const XmlNode &node)
{
    xmlNode *child = node.Checked();
    if (child->parent != Parent())
        throw XmlError(node.NodeName() + " is not a child here");
    xmlUnlinkNode(child);
    m_document->KeepLoose(child);
}

XmlNode XmlNodeList::FindNode(const std::string &name) const
{
    for (xmlNode *child = Parent()->children; child; child = child->next) {
        const XmlNode candidate(m_document, child);
        if (child->type == XML_ELEMENT_NODE && candidate.NodeName() == name)
            return candidate;
    }
    return {};
}

// ---- XmlDocument ----

void XmlDocument::DocFree::operator()(xmlDoc *doc) const
{
    xmlFreeDoc(doc);
}

XmlDocument::XmlDocument() = default;

XmlDocument::~XmlDocument()
{
    Release();
}

xmlDoc *XmlDocument::CheckedDoc() const
{
    if (!m_doc)
        throw XmlError("the document is not active");
    return m_doc.get();
}

void XmlDocument::KeepLoose(xmlNode *node)
{
    if (std::find(m_loose.begin(), m_loose.end(), node) == m_loose.end())
        m_loose.push_back(node);
}

void XmlDocument::LoadFromFile(const std::string &fileName)
{
    Release();
    m_lines.clear();
    const ReadableFile file(fileName);
    std::string error;
    Adopt(ReadDocument(file.fd(), error), error);
}

void XmlDocument::SetXML(std::vector<std::string> lines)
{
    Release();
    m_lines = std::move(lines);
}

void XmlDocument::SetActive(bool active)
{
    if (active == Active())
        return;
    if (!active) {
        // Only the tops of loose subtrees are freed; their insides go with them.
        std::vector<xmlNode *> tops;
        for (xmlNode *node : m_loose) {
            if (!node->parent)
                tops.push_back(node);
        }
        for (xmlNode *node : tops)
            xmlFreeNode(node);
        m_loose.clear();
        m_doc.reset();
        return;
    }
    if (m_lines.empty())
        throw XmlError("no document text");
    std::string text;
    for (const std::string &line : m_lines)
        text += line + "\n";
    // The lines are UTF-8 whatever their declaration says.
    Parse(text, "UTF-8");
}

void XmlDocument::Parse(std::string_view bytes, const char *forcedEncoding)
{
    std::string error;
    Adopt(ReadDocument(bytes, forcedEncoding, error), error);
}

// Every document is written in the program's own form, whatever it declared;
// one that would not load again so is refused like an ill-formed one, so that
// saving it as it was loaded never fails.
void XmlDocument::Adopt(ParsedDocument doc, const std::string &error)
{
    if (!doc)
        throw XmlError(error);
    xmlFree(const_cast<xmlChar *>(doc->version));
    doc->version = xmlStrdup(reinterpret_cast<const xmlChar *>(OwnVersion));
    TurnUnwritableCdataIntoText(doc.get());
    if (const std::string unwritable = WriteBackError(doc.get()); !unwritable.empty())
        throw XmlError("the document would not load again once written: " + unwritable);
    m_doc.reset(doc.release());
}

void XmlDocument::SaveToFile(const std::string &fileName, const BeforeReplace &beforeReplace) const
{
    xmlDoc *doc = CheckedDoc();
    const std::string failure = ReplaceFile(
        fileName, [doc](int fd) { return WriteDocument(fd, doc, OwnEncoding); }, LoadError, beforeReplace);
    if (!failure.empty())
        throw XmlError(failure);
}

XmlNode XmlDocument::DocumentElement()
{
    return XmlNode(this, xmlDocGetRootElement(CheckedDoc()));
}

XmlNode XmlDocument::CreateElement(const std::string &name)
{
    xmlDoc *doc = CheckedDoc();
    if (!IsValidName(name))
        throw XmlError("invalid element name " + name);
    xmlNode *element = xmlNewDocNode(doc, nullptr, X(name), nullptr);
    if (!element)
        throw XmlError("cannot create element " + name);
    KeepLoose(element);
    return XmlNode(this, element);
}
