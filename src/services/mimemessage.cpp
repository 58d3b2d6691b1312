#include "services/mimemessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cctype>
#include <cstring>
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")
#include <mutex>
#include <optional>
#include <utility>

namespace mail {

void EnsureGMimeInit() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

QString ToCrLf(const QString &text) {
    QString s = text;
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return s;
}

QByteArray SingleCrLineEnds(const QByteArray &raw) {
    // Judged by the header block: from its first line that ends in CR CR LF
    // on, every line up to and including the empty line that ends the block
    // (or up to the end of a header without one) must end so. The lines
    // before it may end in CR LF: a delivery agent puts its own lines (a
    // Return-Path, a Delivered-To) in front of the mail with its own line
    // ends. A mail whose header's empty line ends in CR LF is left as it is.
    qsizetype pos = 0;
    bool doubled = false;
    while (pos < raw.size()) {
        const qsizetype lf = raw.indexOf('\n', pos);
        if (lf < 0) break;
        const qsizetype len = lf - pos;  // the line without its LF
        const bool endsDoubled = len >= 2 && raw.at(lf - 1) == '\r' && raw.at(lf - 2) == '\r';
        const bool empty = len == 0 || (len == 1 && raw.at(pos) == '\r') || (len == 2 && endsDoubled);
        if (empty) {
            if (!doubled || !endsDoubled) return raw;
            break;  // the header's empty line, ending in CR CR LF
        }
        if (endsDoubled)
            doubled = true;
        else if (doubled)
            return raw;  // a CR LF line after the doubled ones
        pos = lf + 1;
    }
    if (!doubled) return raw;
    QByteArray out = raw;
    out.replace("\r\r\n", "\r\n");
    return out;
}

namespace {

QString Convert(const QByteArray &bytes, const char *from) {
    gsize written = 0;
    GError *err = nullptr;
    gchar *out = g_convert(bytes.constData(), bytes.size(), "UTF-8", from, nullptr, &written, &err);
    if (!out) {
        if (err) g_error_free(err);
        return QString();
    }
    QString s = QString::fromUtf8(out, qsizetype(written));
    g_free(out);
    return s;
}

bool IsValidUtf8(const QByteArray &bytes) { return g_utf8_validate(bytes.constData(), bytes.size(), nullptr); }

bool IsAscii(const QByteArray &bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Bytes of a text in a named character set to Unicode. Chinese sets go
// through GB18030 (a superset of GB2312 and GBK); an unknown or missing set
// is guessed: UTF-8 when valid, else GB18030, else Latin-1.
QString DecodeText(const QByteArray &bytes, QByteArray charset) {
    if (bytes.isEmpty()) return QString();
    if (IsAscii(bytes)) return QString::fromLatin1(bytes);
    charset = charset.trimmed().toLower();
    if (charset == "utf-8" || charset == "utf8") {
        if (IsValidUtf8(bytes)) return QString::fromUtf8(bytes);
    } else if (charset == "gb2312" || charset == "gbk" || charset == "gb18030" || charset == "x-gbk" ||
               charset == "cp936" || charset == "euc-cn" || charset == "hz-gb-2312") {
        const QString s = Convert(bytes, "GB18030");
        if (!s.isNull()) return s;
    } else if (!charset.isEmpty() && charset != "us-ascii") {
        const QString s = Convert(bytes, charset.constData());
        if (!s.isNull()) return s;
    }
    if (IsValidUtf8(bytes)) return QString::fromUtf8(bytes);
    const QString gb = Convert(bytes, "GB18030");
    if (!gb.isNull()) return gb;
    return QString::fromLatin1(bytes);
}

// A body text as the mail gives it: Unicode, every line ending in CR LF,
// the last one too (the line break before a boundary belongs to the
// boundary).
QString BodyTextOf(const QByteArray &bytes, const QByteArray &charset) {
    QString text = ToCrLf(DecodeText(bytes, charset));
    if (!text.isEmpty() && !text.endsWith(QLatin1String("\r\n"))) text += QLatin1String("\r\n");
    return text;
}

QByteArray DecodedContent(GMimePart *part) {
    GMimeDataWrapper *w = g_mime_part_get_content(part);
    if (!w) return QByteArray();
    GMimeStream *mem = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(w, mem);
    GByteArray *ba = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    QByteArray out(reinterpret_cast<const char *>(ba->data), qsizetype(ba->len));
    g_object_unref(mem);
    return out;
}

QByteArray ObjectBytes(GMimeObject *obj) {
    GMimeStream *mem = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(obj, nullptr, mem);
    GByteArray *ba = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    QByteArray out(reinterpret_cast<const char *>(ba->data), qsizetype(ba->len));
    g_object_unref(mem);
    return out;
}

struct Walk {
    QString lastPlain, lastOther;
    bool havePlain = false, haveOther = false;
    QList<MimeAttachment> attachments;

    void Leaf(GMimeObject *obj) {
        if (GMIME_IS_MESSAGE_PART(obj)) {
            GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
            MimeAttachment a;
            const char *fn = g_mime_object_get_content_disposition_parameter(obj, "filename");
            a.fileName = fn ? QString::fromUtf8(fn) : QStringLiteral("message.eml");
            if (inner) a.data = ObjectBytes(GMIME_OBJECT(inner));
            attachments << a;
            return;
        }
        if (!GMIME_IS_PART(obj)) return;
        GMimePart *part = GMIME_PART(obj);
        GMimeContentType *ct = g_mime_object_get_content_type(obj);
        const bool isText = !ct || g_mime_content_type_is_type(ct, "text", "*");
        const char *fn = g_mime_part_get_filename(part);
        if (g_mime_part_is_attachment(part) || fn || !isText) {
            MimeAttachment a;
            if (fn) a.fileName = QString::fromUtf8(fn);
            a.data = DecodedContent(part);
            attachments << a;
            return;
        }
        const char *cs = g_mime_object_get_content_type_parameter(obj, "charset");
        const QString text = BodyTextOf(DecodedContent(part), cs ? QByteArray(cs) : QByteArray());
        if (!ct || g_mime_content_type_is_type(ct, "text", "plain")) {
            lastPlain = text;
            havePlain = true;
        } else {
            lastOther = text;
            haveOther = true;
        }
    }

    void Any(GMimeObject *obj, int depth) {
        if (depth > 32) return;  // a pathological nesting is cut off
        if (GMIME_IS_MULTIPART(obj)) {
            GMimeMultipart *mp = GMIME_MULTIPART(obj);
            const int n = g_mime_multipart_get_count(mp);
            for (int i = 0; i < n; ++i) Any(g_mime_multipart_get_part(mp, i), depth + 1);
            return;
        }
        Leaf(obj);
    }
};

// Calls f with each line of the header block (up to the first empty line),
// without its line end, until f returns false. The lines are views into raw.
template <class F>
void forEachHeaderLine(const QByteArray &raw, F f) {
    qsizetype pos = 0;
    while (pos < raw.size()) {
        qsizetype lf = raw.indexOf('\n', pos);
        if (lf < 0) lf = raw.size();
        QByteArrayView line(raw.constData() + pos, lf - pos);
        pos = lf + 1;
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty() || !f(line)) return;
    }
}

bool folded(QByteArrayView line) { return line.at(0) == ' ' || line.at(0) == '\t'; }

QStringList HeaderLines(const QByteArray &raw) {
    QStringList lines;
    QByteArray current;
    auto flush = [&] {
        if (!current.isEmpty()) lines << DecodeText(current, QByteArray()).trimmed();
        current.clear();
    };
    forEachHeaderLine(raw, [&](QByteArrayView line) {
        if (folded(line) && !current.isEmpty()) {
            current += ' ';
            current += line.trimmed();
        } else {
            flush();
            current = line.toByteArray();
        }
        return true;
    });
    flush();
    return lines;
}

// The last header field of that name in the header block (the message
// parser keeps the last one too), unfolded, as bytes without the blanks
// around it (nullopt when there is none).
std::optional<QByteArray> RawHeaderField(const QByteArray &raw, const QByteArray &name) {
    std::optional<QByteArray> value;
    bool inField = false;
    forEachHeaderLine(raw, [&](QByteArrayView line) {
        if (folded(line)) {
            if (inField) *value += line;
            return true;
        }
        const qsizetype colon = line.indexOf(':');
        inField = colon > 0 && line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0;
        if (inField) value = line.sliced(colon + 1).toByteArray();
        return true;
    });
    if (value) {
        // Blanks around the value go, as the message parser drops them.
        auto blank = [](char c) { return c == ' ' || c == '\t'; };
        qsizetype i = 0;
        while (i < value->size() && blank(value->at(i))) ++i;
        value->remove(0, i);
        while (!value->isEmpty() && blank(value->back())) value->chop(1);
    }
    return value;
}

// Where a mail's header block ends: the offset just past its empty line,
// or -1 when some line before it is no header field the message parser
// would take as one (or there is no empty line).
qsizetype HeaderBlockEnd(const QByteArray &raw) {
    qsizetype pos = 0;
    bool first = true;
    while (pos < raw.size()) {
        qsizetype lf = raw.indexOf('\n', pos);
        if (lf < 0) return -1;
        qsizetype end = lf;
        if (end > pos && raw.at(end - 1) == '\r') --end;
        if (end == pos) return first ? -1 : lf + 1;
        const char c0 = raw.at(pos);
        if (c0 == ' ' || c0 == '\t') {
            if (first) return -1;
        } else {
            // A field name: printable characters up to the colon.
            qsizetype i = pos;
            while (i < end && raw.at(i) > ' ' && raw.at(i) < 127 && raw.at(i) != ':') ++i;
            if (i == pos || i >= end || raw.at(i) != ':') return -1;
        }
        first = false;
        pos = lf + 1;
    }
    return -1;
}

// A token of a MIME parameter value, or the same in quotes.
std::optional<QByteArray> TokenValue(QByteArray v) {
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
    if (v.isEmpty()) return std::nullopt;
    for (char c : v)
        if (c == '\0' || !(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`{|}~", c)))
            return std::nullopt;
    return v;
}

// A mail of one plain text part whose body needs no transfer decoding: no
// Content-Type or "text/plain" with at most a charset, 7bit, 8bit or binary,
// no Content-Disposition. The message parser would give its body as the
// bytes after the header block; reading them here spares the parser's
// objects. Gives the charset it names (empty: none) and where the body
// starts; nullopt for any other mail.
std::optional<std::pair<QByteArray, qsizetype>> PlainTextMail(const QByteArray &raw) {
    const qsizetype bodyStart = HeaderBlockEnd(raw);
    if (bodyStart < 0) return std::nullopt;
    // Every line of the header block has a field name (HeaderBlockEnd).
    int types = 0, encodings = 0;
    bool other = false;
    forEachHeaderLine(raw, [&](QByteArrayView line) {
        if (folded(line)) return true;
        const QByteArrayView name = line.first(line.indexOf(':'));
        if (name.compare("content-type", Qt::CaseInsensitive) == 0) ++types;
        if (name.compare("content-transfer-encoding", Qt::CaseInsensitive) == 0) ++encodings;
        if (name.compare("content-disposition", Qt::CaseInsensitive) == 0) other = true;
        return !other;
    });
    if (other || types > 1 || encodings > 1) return std::nullopt;
    if (encodings == 1) {
        const QByteArray cte = RawHeaderField(raw, "Content-Transfer-Encoding").value_or(QByteArray()).toLower();
        if (cte != "7bit" && cte != "8bit" && cte != "binary") return std::nullopt;
    }
    QByteArray charset;
    if (types == 1) {
        const QList<QByteArray> parts = RawHeaderField(raw, "Content-Type").value_or(QByteArray()).split(';');
        if (parts.size() > 2 || parts.front().trimmed().toLower() != "text/plain") return std::nullopt;
        if (parts.size() == 2) {
            const QByteArray param = parts[1].trimmed();
            const qsizetype eq = param.indexOf('=');
            if (eq < 0 || param.left(eq).trimmed().toLower() != "charset") return std::nullopt;
            const std::optional<QByteArray> value = TokenValue(param.mid(eq + 1).trimmed());
            if (!value) return std::nullopt;
            charset = *value;
        }
    }
    return std::make_pair(charset, bodyStart);
}

// The parser options every mail is read with, for callers that have
// started GMime (EnsureGMimeInit): made once and only read after, by the
// parsers and header decoders of every thread, as GMime's own default
// options are.
GMimeParserOptions *ParserOptions() {
    static GMimeParserOptions *const opts = [] {
        GMimeParserOptions *o = g_mime_parser_options_new();
        g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_address_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        static const char *fallback[] = {"UTF-8", "GB18030", "ISO-8859-1", nullptr};
        g_mime_parser_options_set_fallback_charsets(o, fallback);
        return o;
    }();
    return opts;
}

// The Subject header decoded (RFC 2047 encoded words resolved). The decoder
// reads a C string and would end it at a NUL byte, hiding what follows (a
// device id): such a subject is decoded piece by piece, each NUL kept as the
// control character it is.
QString HeaderSubject(const QByteArray &raw) {
    const std::optional<QByteArray> value = RawHeaderField(raw, "Subject");
    if (!value) return QString();
    QStringList pieces;
    for (const QByteArray &piece : value->split('\0')) {
        char *decoded = g_mime_utils_header_decode_text(ParserOptions(), piece.constData());
        pieces << (decoded ? QString::fromUtf8(decoded) : QString::fromLatin1(piece));
        g_free(decoded);
    }
    return pieces.join(QChar(0));
}

// The Date header in local time; nullopt when missing or unreadable.
std::optional<TDateTime> HeaderDate(const QByteArray &raw) {
    const std::optional<QByteArray> value = RawHeaderField(raw, "Date");
    if (!value) return std::nullopt;
    char *text = g_mime_utils_header_decode_text(ParserOptions(), value->constData());
    GDateTime *d = text ? g_mime_utils_header_decode_date(text) : nullptr;
    g_free(text);
    if (!d) return std::nullopt;
    const QDateTime q = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(d)).toLocalTime();
    g_date_time_unref(d);
    if (!q.isValid()) return std::nullopt;
    return dt::FromQDateTime(q);
}

}  // namespace

// The date and subject come from the header block itself, decoded with
// GMime's header functions; only the body needs the message parser, whose
// objects cost far more (and take the GObject type system's locks, so that
// parsers on several threads mostly wait for each other).
void MimeMessage::ReadHeader(const QByteArray &raw) {
    fHeaderLines = HeaderLines(raw);
    fDate = HeaderDate(raw);
    fSubject = HeaderSubject(raw);
}

void MimeMessage::ParseHeader(const QByteArray &rawAsSent) {
    EnsureGMimeInit();
    *this = MimeMessage();
    ReadHeader(SingleCrLineEnds(rawAsSent));
}

bool MimeMessage::Parse(const QByteArray &rawAsSent, QString *error) {
    EnsureGMimeInit();
    *this = MimeMessage();
    const QByteArray raw = SingleCrLineEnds(rawAsSent);
    if (const auto plain = PlainTextMail(raw)) {
        ReadHeader(raw);
        fBody = BodyTextOf(raw.mid(plain->second), plain->first);
        fHasText = true;
        return true;
    }
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    g_object_unref(stream);
    GMimeMessage *msg = g_mime_parser_construct_message(parser, ParserOptions());
    g_object_unref(parser);
    if (!msg) {
        if (error) *error = QStringLiteral("Not a mail message");
        return false;
    }
    ReadHeader(raw);

    if (GMimeObject *body = g_mime_message_get_mime_part(msg)) {
        Walk w;
        w.Any(body, 0);
        fBody = w.havePlain ? w.lastPlain : w.lastOther;
        fHasText = w.havePlain || w.haveOther;
        fAttachments = w.attachments;
    }
    g_object_unref(msg);
    return true;
}

QString MimeMessage::SanitiseFileName(const QString &name) {
    QString base = name;
    const qsizetype cut = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0) base = base.mid(cut + 1);
    QString out;
    out.reserve(base.size());
    for (QChar c : base) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || c == QLatin1Char(':') || c == QLatin1Char('*') || c == QLatin1Char('?') ||
            c == QLatin1Char('"') || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('|'))
            out += QLatin1Char('_');
        else
            out += c;
    }
    out = out.trimmed();
    while (out.endsWith(QLatin1Char('.'))) out.chop(1);  // also removes "." and ".."
    // Keep the name within the file system's 255 bytes.
    while (out.toUtf8().size() > 200) out.chop(1);
    if (out.isEmpty()) out = QStringLiteral("attachment");
    return out;
}

namespace {

// name, then name_1, name_2, ... with the numbers before the extension.
QString NumberedName(const QString &name, int k) {
    if (k == 0) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return name + QStringLiteral("_%1").arg(k);
    return name.left(dot) + QStringLiteral("_%1").arg(k) + name.mid(dot);
}

}  // namespace

bool SaveAttachmentFiles(const QString &dir, const QList<MimeAttachment> &attachments, int maxCount,
                         QStringList *written, QString *error) {
    const qsizetype count = maxCount < 0 ? attachments.size() : std::min<qsizetype>(maxCount, attachments.size());
    if (count <= 0) return true;
    if (!QDir().mkpath(dir)) {
        if (error) *error = QStringLiteral("Cannot create folder %1").arg(dir);
        return false;
    }
    const QDir d(dir);
    QHash<QString, int> nextNumber;  // of the names used in this call
    for (qsizetype i = 0; i < count; ++i) {
        const MimeAttachment &a = attachments[i];
        const QString safe = MimeMessage::SanitiseFileName(a.fileName);
        // A new file only: an existing one (an earlier attachment of the
        // same name, or any other file) is never replaced.
        for (int k = nextNumber.value(safe);; ++k) {
            const QString path = d.filePath(NumberedName(safe, k));
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) continue;
                if (error) *error = QStringLiteral("Cannot save attachment %1: %2").arg(path, f.errorString());
                return false;
            }
            if (f.write(a.data) != a.data.size() || !f.flush()) {
                const QString why = f.errorString();
                f.close();
                QFile::remove(path);
                if (error) *error = QStringLiteral("Cannot save attachment %1: %2").arg(path, why);
                return false;
            }
            f.close();
            if (written) *written << path;
            nextNumber.insert(safe, k + 1);
            break;
        }
    }
    return true;
}

}  // namespace mail
