// A small XML document layer over pugixml, used for config.xml (and usable
// for any other XML file of the program).
//
// - Attribute order is kept; a new attribute goes to the end of its element.
// - A missing attribute reads as an empty text.
// - Only element children count as children: whitespace and comments between
//   elements are never items of a group.
// - Saving indents one tab per level, every element on its own line, and
//   replaces the file atomically (written beside it, then renamed).
// - Files declared as GB2312, GBK or GB18030 are converted with iconv on load
//   and written back in their own encoding (a character that encoding lacks
//   as an XML character reference); everything else is UTF-8.
// - Operations on a missing node (a null TXmlNode) throw std::runtime_error
//   with a clear message instead of silently doing nothing.
//
// A document has no lock of its own; its owner guards it.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <pugixml.hpp>
#include <stdexcept>

class TXmlDoc;

class TXmlNode {
public:
    TXmlNode() = default;
    explicit TXmlNode(pugi::xml_node n) : fNode(n) {}

    bool IsNull() const { return !fNode || fNode.type() != pugi::node_element; }
    explicit operator bool() const { return !IsNull(); }

    // Attribute text; empty when the attribute is missing.
    QString Attr(const char *name) const;
    // Replaces the value or adds the attribute at the end.
    void SetAttr(const char *name, const QString &value);
    // Removes an attribute; nothing when the element has none of that name.
    void RemoveAttr(const char *name);

    // Element children, in document order.
    int ChildCount() const;
    // Child by 0-based position; throws when out of range.
    TXmlNode Child(int index) const;
    // First child element with that tag, or a null node.
    TXmlNode FindChild(const char *tag) const;
    // First child element with that tag; throws when there is none.
    TXmlNode ChildNamed(const char *tag) const;
    // Creates a new element with that tag as the last child and returns it.
    TXmlNode AppendElement(const char *tag);
    // Removes the child element at that position with everything below it.
    void DeleteChild(int index);

    pugi::xml_node Raw() const { return fNode; }
    bool operator==(const TXmlNode &o) const { return fNode == o.fNode; }

private:
    void need(const char *what) const;
    pugi::xml_node fNode;
};

class TXmlDoc {
public:
    // A new, empty document with version "1.0".
    TXmlDoc();
    ~TXmlDoc();
    TXmlDoc(const TXmlDoc &) = delete;
    TXmlDoc &operator=(const TXmlDoc &) = delete;
    TXmlDoc(TXmlDoc &&) noexcept;
    TXmlDoc &operator=(TXmlDoc &&) noexcept;

    // Replaces the whole content with the file; throws std::runtime_error on a
    // missing, unreadable or malformed file (the document is unchanged then).
    void LoadFromFile(const QString &path);
    // Same from bytes in memory (encoding taken from the declaration).
    void LoadFromBytes(const QByteArray &bytes, const QString &what = QStringLiteral("document"));
    // Writes the whole document, owner-only (the configuration holds the
    // servers' passwords); throws std::runtime_error on failure.
    void SaveToFile(const QString &path) const;
    // The text that SaveToFile writes.
    QByteArray SaveToBytes() const;

    // Top-level element by tag, or a null node.
    TXmlNode TopNode(const char *tag) const;
    // The document element (first top-level element), or a null node.
    TXmlNode DocumentElement() const;
    // Replaces the whole content with a copy of another document (its
    // encoding and byte-order mark included); for undoing a failed edit.
    void CopyFrom(const TXmlDoc &other);

    // The encoding declared by the loaded file ("UTF-8" for new documents).
    QString Encoding() const { return fEncoding; }
    bool IsEmpty() const;

private:
    std::unique_ptr<pugi::xml_document> fDoc;
    QString fEncoding;  // as declared, e.g. "GB2312"; empty means UTF-8
    bool fBom = false;  // the loaded UTF-8 file began with a byte-order mark
};

// Encoding helpers (glibc iconv). Throw std::runtime_error on bytes that do not
// convert.
QByteArray XmlConvertToUtf8(const QByteArray &bytes, const char *fromCode);
QByteArray XmlConvertFromUtf8(const QByteArray &utf8, const char *toCode);
