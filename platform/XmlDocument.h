#pragma once

#include "platform/ReplaceFile.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A small DOM over libxml2 for the friend and history files. Every operation
// loads a file, works on the tree, saves and releases it; nothing is held in
// between. All texts are UTF-8. Files are read in whatever encoding they
// declare and always written in the program's own form: declaration "gb2312",
// GB18030 bytes.

struct _xmlNode;
struct _xmlDoc;

// Every failure of the document (load, save, invalid name, misuse of a node).
class XmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class XmlDocument;
class XmlNodeList;

// A handle to a node of an active document; it is only valid while the
// document stays active. A default-constructed handle is "none".
class XmlNode {
public:
    XmlNode() = default;

    explicit operator bool() const { return m_node != nullptr; }

    bool IsElement() const;
    // The element's name; "#text", "#comment", "#cdata-section" for other nodes.
    std::string NodeName() const;
    XmlNodeList ChildNodes() const;
    // The next child of the same parent; none after the last.
    XmlNode NextSibling() const;
    // A copy with all attributes, and with all descendants when deep; not yet
    // in the tree.
    XmlNode CloneNode(bool deep) const;

    // The attribute's text; nothing when the attribute is missing.
    std::optional<std::string> Attributes(const std::string &name) const;
    // Characters XML 1.0 cannot carry are left out of the value.
    void SetAttribute(const std::string &name, const std::string &value);

    // The single text content; empty without children. Throws when the
    // element holds anything else than one text node.
    std::string Text() const;
    void SetText(const std::string &value);

private:
    friend class XmlDocument;
    friend class XmlNodeList;
    XmlNode(XmlDocument *document, _xmlNode *node) : m_document(document), m_node(node) {}

    _xmlNode *Checked() const;

    XmlDocument *m_document = nullptr;
    _xmlNode *m_node = nullptr;
};

// The children of one node, in document order, all node kinds.
class XmlNodeList {
public:
    int Count() const;
    XmlNode First() const;
    // Appends node at the end; a node already in the tree moves here.
    void Add(const XmlNode &node);
    // Takes node out of the tree; the handle stays usable until release.
    void Remove(const XmlNode &node);
    // The first child element whose name equals name exactly (case-sensitive).
    XmlNode FindNode(const std::string &name) const;

private:
    friend class XmlNode;
    XmlNodeList(XmlDocument *document, _xmlNode *parent) : m_document(document), m_parent(parent) {}
    _xmlNode *Parent() const;

    XmlDocument *m_document;
    _xmlNode *m_parent;
};

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument &) = delete;
    XmlDocument &operator=(const XmlDocument &) = delete;

    // Releases any open tree, reads and parses the file (relative names from
    // the current folder); forgets lines set with SetXML. Besides ill-formed
    // files, refuses entities that expand beyond 100 kB, elements nested
    // deeper than 256 levels, and what would not load again once written.
    void LoadFromFile(const std::string &fileName);
    // Releases any open tree and keeps the document text, one line each, to be
    // parsed when the document is activated.
    void SetXML(std::vector<std::string> lines);
    // On: parses the lines of SetXML. Off: discards the tree, writes nothing.
    void SetActive(bool active);
    bool Active() const { return m_doc != nullptr; }
    // Shorthand for SetActive(false).
    void Release() { SetActive(false); }

    // Writes the whole tree in the program's own form (version "1.0",
    // encoding "gb2312", the document's standalone value). The file is
    // replaced at once: on failure the old file stays as it was. What is
    // written always loads again; a tree that cannot be written so fails.
    // beforeReplace: as for ReplaceFile.
    void SaveToFile(const std::string &fileName, const BeforeReplace &beforeReplace = {}) const;

    XmlNode DocumentElement();
    // A new element, not yet in the tree; throws when name is no XML name.
    // Characters beyond the Basic Multilingual Plane are name characters too.
    XmlNode CreateElement(const std::string &name);

private:
    friend class XmlNode;
    friend class XmlNodeList;

    using ParsedDocument = std::unique_ptr<_xmlDoc, void (*)(_xmlDoc *)>;

    _xmlDoc *CheckedDoc() const;
    void Parse(std::string_view bytes, const char *forcedEncoding);
    // Takes doc as the open tree; throws error when there is none.
    void Adopt(ParsedDocument doc, const std::string &error);
    // Nodes outside the tree (created, cloned, removed) are freed on release
    // unless they went back in.
    void KeepLoose(_xmlNode *node);

    struct DocFree {
        void operator()(_xmlDoc *doc) const;
    };
    std::unique_ptr<_xmlDoc, DocFree> m_doc;
    std::vector<std::string> m_lines;
    std::vector<_xmlNode *> m_loose;
};

// text as XML 1.0 can carry it: invalid UTF-8 becomes U+FFFD, characters
// outside XML's Char production are left out.
std::string XmlSafeText(std::string_view text);
