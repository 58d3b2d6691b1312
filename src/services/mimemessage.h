// One mail decoded with GMime: date, subject, raw header lines, body text
// and attachments. Texts come out as Unicode with CR LF line ends whatever
// the transfer encoding (base64, quoted-printable) and character set
// (UTF-8, GB2312/GBK, ...). The header fields are read with GMime's header
// decoders alone, and a mail of one plain text part that needs no transfer
// decoding has its body read directly: GMime's message objects are built
// only for the other mails.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "services/datetime.h"

namespace mail {

struct MimeAttachment {
    QString fileName;  // as the mail names it (decoded), may be empty
    QByteArray data;   // decoded content
};

class MimeMessage {
public:
    // Decodes a whole message or only its header (as TOP n 0 gives it).
    // False with an error text when the bytes are no message at all.
    bool Parse(const QByteArray &raw, QString *error = nullptr);
    // Decodes the header alone (date, subject, header lines), as Parse
    // would, without building the message: for TOP answers.
    void ParseHeader(const QByteArray &raw);

    // The Date header in local time; nullopt when missing or unreadable.
    std::optional<TDateTime> Date() const { return fDate; }
    // The decoded subject (RFC 2047 encoded words resolved).
    QString Subject() const { return fSubject; }
    // The header lines in order, each unfolded into one "Name: value" line.
    QStringList RawHeaderLines() const { return fHeaderLines; }
    // The body (every line ending in CR LF): a single-part mail's text; of a multipart mail the last
    // text/plain part, or the last other text part when there is no plain one.
    QString BodyText() const { return fBody; }
    // The mail has a text part (or is a text mail): false for a mail whose
    // every part is an attachment or another non-text part.
    bool HasTextPart() const { return fHasText; }
    QList<MimeAttachment> Attachments() const { return fAttachments; }

    // A file name reduced to a safe base name inside a folder: no path
    // parts, no control characters, not "." or ".."; empty gives "attachment".
    static QString SanitiseFileName(const QString &name);

private:
    void ReadHeader(const QByteArray &raw);

    std::optional<TDateTime> fDate;
    QString fSubject;
    QStringList fHeaderLines;
    QString fBody;
    bool fHasText = false;
    QList<MimeAttachment> fAttachments;
};

// Saves the first maxCount attachments (all when maxCount < 0) into dir
// (created when missing), each under its sanitised base name, and never
// replaces a file: a name that is taken gets "_1", "_2", ... before its
// extension. Returns the paths written; stops at the first failure with
// false and an error text.
bool SaveAttachmentFiles(const QString &dir, const QList<MimeAttachment> &attachments, int maxCount,
                         QStringList *written, QString *error);

// Calls g_mime_init once for the process (safe from any thread).
void EnsureGMimeInit();

// A mail whose header lines end in CR CR LF (sent by a server that adds its
// own CR to lines that end in CR LF already) as its CR LF twin: every CR CR
// LF of it becomes CR LF. The header's empty line and every line from the
// first doubled one on must end so; lines a delivery agent put in front with
// CR LF ends (a first Return-Path) may stand before them. Any other mail
// stays as it is.
QByteArray SingleCrLineEnds(const QByteArray &raw);

// Lines of a text to CR LF ends (CR LF and bare LF become CR LF).
QString ToCrLf(const QString &text);

}  // namespace mail
