/*
 * Wraps pugixml so that config.xml can be read and written as UTF-8 or in a GB encoding, and
 * raises every failure as std::runtime_error through fail(). Loading reads the declared encoding
 * and converts GB text to UTF-8 with iconv. It then parses into a fresh pugi document and only
 * after that replaces the current one, remembering the encoding and any UTF-8 byte-order mark.
 * Saving serializes to UTF-8 in memory, converts back to the remembered encoding if there is one,
 * and writes the file atomically and owner-only.
 */
#include "config/xmldoc.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <string>

#include "services/utils.h"

namespace {

[[noreturn]] void fail(const QString &msg) { throw std::runtime_error(msg.toStdString()); }

// The returned pointer points into buf, so buf must outlive its use; SetAttr keeps its buf in
// scope across set_value.
const pugi::char_t *u8(const QString &s, std::string &buf) {
    buf = s.toStdString();
    return buf.c_str();
}

QString fromU8(const char *s) { return QString::fromUtf8(s); }

// The name is trimmed and upper-cased first, so " gbk " counts.
bool isGbName(const QString &enc) {
    const QString e = enc.trimmed().toUpper();
    return e == QLatin1String("GB2312") || e == QLatin1String("GBK") || e == QLatin1String("GB18030") ||
           e == QLatin1String("CP936") || e == QLatin1String("EUC-CN");
}

// One conversion of a whole text with iconv: the input still to convert and
// an output buffer that grows as needed.
struct TIconv {
    iconv_t cd;
    const QByteArray &in;
    QByteArray out;
    char *inp;
    size_t inLeft;
    char *outp;
    size_t outLeft;

    // The output starts at four bytes per input byte plus 16 and grows through room(). in is a
    // reference, so the input must outlive the converter. If iconv_open fails, the constructor
    // throws, the destructor never runs, and iconv_close is not called on the invalid handle.
    TIconv(const QByteArray &input, const char *to, const char *from)
        : cd(iconv_open(to, from)), in(input), out(input.size() * 4 + 16, Qt::Uninitialized) {
        if (cd == reinterpret_cast<iconv_t>(-1))
            fail(
                QStringLiteral("Cannot convert from %1 to %2").arg(QString::fromLatin1(from), QString::fromLatin1(to)));
        inp = const_cast<char *>(in.constData());
        inLeft = static_cast<size_t>(in.size());
        outp = out.data();
        outLeft = static_cast<size_t>(out.size());
    }
    ~TIconv() { iconv_close(cd); }
    TIconv(const TIconv &) = delete;
    TIconv &operator=(const TIconv &) = delete;

    // Converts what it can; false where it stopped at input it cannot take
    // (errno tells why).
    bool step() { return iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1); }
    // At least need bytes of room in the output.
    void room(size_t need) {
        // data() can move on resize, so outp is rebuilt from the used count. Example: 100 bytes
        // with 90 used and need 74 grow to 274, leaving 184 free.
        if (outLeft >= need) return;
        const qsizetype used = outp - out.data();
        out.resize(out.size() * 2 + static_cast<qsizetype>(need));
        outp = out.data() + used;
        outLeft = static_cast<size_t>(out.size() - used);
    }
    qsizetype position() const { return inp - in.constData(); }
    QByteArray take() {
        out.resize(outp - out.data());
        return std::move(out);
    }
};

QByteArray iconvConvert(const QByteArray &in, const char *to, const char *from) {
    TIconv c(in, to, from);
    // E2BIG only means the output is full. Any other stop, such as an illegal or cut-off sequence,
    // throws with the byte offset.
    while (c.inLeft > 0) {
        if (c.step()) continue;
        if (errno == E2BIG) {
            c.room(c.outLeft + 64);  // grows in any case
            continue;
        }
        fail(QStringLiteral("Text does not convert from %1 to %2 at byte %3")
                 .arg(QString::fromLatin1(from), QString::fromLatin1(to))
                 .arg(c.position()));
    }
    // Non-reversible conversions (iconv's r > 0) would silently change
    // characters; glibc reports them only for //TRANSLIT, which we never ask.
    return c.take();
}

// The saved text of a document in a legacy Chinese encoding. A character
// that encoding lacks (an emoji, a euro sign in GB2312) is written as an XML
// character reference, which reads back as the same character, so such a
// text never makes the whole file unsavable.
QByteArray utf8ToLegacyXml(const QByteArray &in, const char *to) {
    TIconv c(in, to, "UTF-8");
    while (c.inLeft > 0) {
        if (c.step()) continue;
        if (errno == E2BIG) {
            c.room(c.outLeft + 64);  // grows in any case
            continue;
        }
        // One UTF-8 sequence the target cannot hold (or a broken one).
        const auto *b = reinterpret_cast<const unsigned char *>(c.inp);
        // Decodes the code point from the lead byte's range so it can be written as a decimal
        // reference. Example: the euro sign E2 82 AC gives (2<<12)|(2<<6)|0x2C = 0x20AC, written
        // "&#8364;". A lead byte below 0xC0, or a lead byte that is the last input byte, throws.
        size_t len = 1;
        char32_t cp = b[0];
        if (b[0] >= 0xF0 && c.inLeft >= 4) {
            len = 4;
            cp = ((b[0] & 0x07u) << 18) | ((b[1] & 0x3Fu) << 12) | ((b[2] & 0x3Fu) << 6) | (b[3] & 0x3Fu);
        } else if (b[0] >= 0xE0 && c.inLeft >= 3) {
            len = 3;
            cp = ((b[0] & 0x0Fu) << 12) | ((b[1] & 0x3Fu) << 6) | (b[2] & 0x3Fu);
        } else if (b[0] >= 0xC0 && c.inLeft >= 2) {
            len = 2;
            cp = ((b[0] & 0x1Fu) << 6) | (b[1] & 0x3Fu);
        } else {
            fail(QStringLiteral("Text is not valid UTF-8 at byte %1").arg(c.position()));
        }
        const std::string ref = "&#" + std::to_string(static_cast<unsigned long>(cp)) + ";";
        // Room is made before copying so the reference always fits. Both cursors are then moved by
        // hand past the replaced sequence, because iconv did not consume it.
        c.room(ref.size());
        std::copy(ref.begin(), ref.end(), c.outp);
        c.outp += ref.size();
        c.outLeft -= ref.size();
        c.inp += len;
        c.inLeft -= len;
        iconv(c.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    }
    return c.take();
}

// Collects pugixml's output in memory so that it can be re-encoded before anything is written.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void *data, size_t size) override { out.append(static_cast<const char *>(data), size); }
};

}  // namespace

QByteArray XmlConvertToUtf8(const QByteArray &bytes, const char *fromCode) {
    return iconvConvert(bytes, "UTF-8", fromCode);
}

// Unlike a save, this plain conversion throws on any character the target lacks instead of writing
// a reference.
QByteArray XmlConvertFromUtf8(const QByteArray &utf8, const char *toCode) {
    return iconvConvert(utf8, toCode, "UTF-8");
}

// ---------------------------------------------------------------------------
// TXmlNode

void TXmlNode::need(const char *what) const {
    if (IsNull()) fail(QStringLiteral("XML element missing (%1)").arg(QString::fromLatin1(what)));
}

QString TXmlNode::Attr(const char *name) const {
    if (IsNull()) fail(QStringLiteral("XML element missing (reading attribute %1)").arg(QString::fromLatin1(name)));
    pugi::xml_attribute a = fNode.attribute(name);
    return a ? fromU8(a.value()) : QString();
}

void TXmlNode::SetAttr(const char *name, const QString &value) {
    if (IsNull()) fail(QStringLiteral("XML element missing (writing attribute %1)").arg(QString::fromLatin1(name)));
    std::string buf;
    // An existing attribute is updated in place, so editing an attribute keeps the order of
    // attributes.
    pugi::xml_attribute a = fNode.attribute(name);
    if (!a) a = fNode.append_attribute(name);
    if (!a || !a.set_value(u8(value, buf)))
        fail(QStringLiteral("Cannot set XML attribute %1").arg(QString::fromLatin1(name)));
}

void TXmlNode::RemoveAttr(const char *name) {
    if (IsNull()) fail(QStringLiteral("XML element missing (removing attribute %1)").arg(QString::fromLatin1(name)));
    fNode.remove_attribute(name);
}

int TXmlNode::ChildCount() const {
    need("child count");
    int n = 0;
    for (pugi::xml_node c = fNode.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) ++n;
    return n;
}

TXmlNode TXmlNode::Child(int index) const {
    need("child by position");
    int n = 0;
    for (pugi::xml_node c = fNode.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (n == index) return TXmlNode(c);
        ++n;
    }
    fail(QStringLiteral("XML child %1 of <%2> does not exist").arg(index).arg(fromU8(fNode.name())));
}

TXmlNode TXmlNode::FindChild(const char *tag) const {
    need("child by name");
    return TXmlNode(fNode.child(tag));
}

TXmlNode TXmlNode::ChildNamed(const char *tag) const {
    if (IsNull()) fail(QStringLiteral("XML element missing (looking for <%1>)").arg(QString::fromLatin1(tag)));
    pugi::xml_node c = fNode.child(tag);
    if (!c)
        fail(QStringLiteral("XML element <%1> missing in <%2>").arg(QString::fromLatin1(tag), fromU8(fNode.name())));
    return TXmlNode(c);
}

TXmlNode TXmlNode::AppendElement(const char *tag) {
    need("append");
    pugi::xml_node c = fNode.append_child(tag);
    if (!c) fail(QStringLiteral("Cannot add XML element <%1>").arg(QString::fromLatin1(tag)));
    return TXmlNode(c);
}

void TXmlNode::DeleteChild(int index) {
    // Child throws on a bad index before anything is removed, so a failed delete leaves the tree
    // unchanged.
    TXmlNode c = Child(index);
    fNode.remove_child(c.fNode);
}

// ---------------------------------------------------------------------------
// TXmlDoc

TXmlDoc::TXmlDoc() : fDoc(std::make_unique<pugi::xml_document>()) {
    // Only the version is set and fEncoding stays empty, so a new document is saved as UTF-8.
    pugi::xml_node decl = fDoc->append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
}

TXmlDoc::~TXmlDoc() = default;
TXmlDoc::TXmlDoc(TXmlDoc &&) noexcept = default;
TXmlDoc &TXmlDoc::operator=(TXmlDoc &&) noexcept = default;

void TXmlDoc::LoadFromFile(const QString &path) {
    QFile f(path);
    if (!f.exists()) fail(QStringLiteral("File does not exist: %1").arg(path));
    if (!f.open(QIODevice::ReadOnly)) fail(QStringLiteral("Cannot open %1: %2").arg(path, f.errorString()));
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) fail(QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()));
    LoadFromBytes(bytes, path);
}

void TXmlDoc::LoadFromBytes(const QByteArray &bytes, const QString &what) {
    // Only GB names are converted. Any other declared name is cleared, so pugixml detects the
    // encoding itself and a later save writes UTF-8.
    QString enc = XmlDeclaredEncoding(bytes);
    QByteArray text = bytes;
    pugi::xml_encoding pe = pugi::encoding_auto;
    if (isGbName(enc)) {
        // GB18030 decodes GB2312 and GBK as well.
        text = XmlConvertToUtf8(bytes, "GB18030");
        pe = pugi::encoding_utf8;
    } else {
        enc.clear();
    }
    // The new document replaces fDoc only at the end, so a parse failure leaves the current one
    // untouched. parse_declaration keeps the declaration with its encoding attribute in the tree,
    // so a save writes it back to match the bytes; parse_comments keeps comments across a reload.
    auto doc = std::make_unique<pugi::xml_document>();
    pugi::xml_parse_result r =
        doc->load_buffer(text.constData(), static_cast<size_t>(text.size()),
                         pugi::parse_default | pugi::parse_declaration | pugi::parse_comments, pe);
    if (!r) {
        // Where an editor shows the fault (the column in characters), and
        // whether the file ends on that line, as a file cut off does.
        const qsizetype at = std::clamp<qsizetype>(static_cast<qsizetype>(r.offset), 0, text.size());
        const QByteArray before = text.left(at);
        const qsizetype lineStart = before.lastIndexOf('\n') + 1;
        const qsizetype line = before.count('\n') + 1;
        QString where =
            QStringLiteral("line %1, column %2").arg(line).arg(QString::fromUtf8(before.mid(lineStart)).size() + 1);
        if (line == text.count('\n') + 1) where += QStringLiteral(" (the file ends on that line)");
        fail(QStringLiteral("Cannot parse %1: %2 at %3").arg(what, QString::fromLatin1(r.description()), where));
    }
    // Text that holds only a declaration or comments parses, but it is refused here, so a loaded
    // document always has a root element.
    if (!doc->document_element()) fail(QStringLiteral("Cannot parse %1: no root element").arg(what));
    fDoc = std::move(doc);
    fEncoding = enc;
    fBom = enc.isEmpty() && bytes.startsWith("\xEF\xBB\xBF");
}

void TXmlDoc::CopyFrom(const TXmlDoc &other) {
    if (&other == this) return;
    auto doc = std::make_unique<pugi::xml_document>();
    // reset copies the whole tree, so the two documents share no nodes afterwards.
    doc->reset(*other.fDoc);
    fDoc = std::move(doc);
    fEncoding = other.fEncoding;
    fBom = other.fBom;
}

QByteArray TXmlDoc::SaveToBytes() const {
    StringWriter w;
    // The byte-order mark is written only when the loaded file had one. pugixml writes UTF-8 here,
    // and any legacy encoding is applied afterwards.
    fDoc->save(w, PUGIXML_TEXT("\t"), pugi::format_indent | (fBom ? pugi::format_write_bom : 0u), pugi::encoding_utf8);
    QByteArray utf8 = QByteArray::fromStdString(w.out);
    if (fEncoding.isEmpty()) return utf8;
    // The remembered name is upper-cased for iconv, so "gbk" becomes "GBK". A character the
    // encoding lacks becomes a reference instead of a failure.
    return utf8ToLegacyXml(utf8, fEncoding.toUpper().toLatin1().constData());
}

void TXmlDoc::SaveToFile(const QString &path) const {
    if (path.isEmpty()) fail(QStringLiteral("No file name to save the XML document to"));
    QByteArray bytes = SaveToBytes();
    QString err;
    if (!SaveFileAtomically(path, bytes, &err, TFileAccess::OwnerOnly))
        fail(QStringLiteral("Cannot save %1: %2").arg(path, err));
}

TXmlNode TXmlDoc::TopNode(const char *tag) const { return TXmlNode(fDoc->child(tag)); }

TXmlNode TXmlDoc::DocumentElement() const { return TXmlNode(fDoc->document_element()); }

bool TXmlDoc::IsEmpty() const { return !fDoc->document_element(); }
