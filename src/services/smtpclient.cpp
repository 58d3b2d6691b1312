/*
 * Sends one plain-text mail over SMTP through a LineConnection and builds the message text itself.
 * SmtpSendMail checks the account, opens the connection and then runs the dialogue in fixed order:
 * greeting, EHLO, optional STARTTLS with a second EHLO, optional AUTH LOGIN, MAIL FROM, RCPT TO
 * and DATA. Session couples the connection with the last error and a refused flag. That flag
 * decides whether a failed dialogue can still be ended with QUIT, and the error text returned is
 * always the one that stopped the send.
 */
#include "services/smtpclient.h"

#include <QDateTime>
#include <QLocale>
#include <QUuid>
#include <algorithm>

#include "services/pop3client.h"

namespace mail {

namespace {

// Text of printable ASCII is sent as it is; any control or non-ASCII character turns the whole
// subject into RFC 2047 encoded words.
QByteArray EncodedWord(const QString &text) {
    bool ascii = true;
    for (QChar c : text)
        if (c.unicode() >= 0x80 || c.unicode() < 0x20) ascii = false;
    if (ascii) return text.toLatin1();
    // Encoded words of at most 45 bytes of UTF-8 each, not splitting a character.
    QByteArray out;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty()) return;
        if (!out.isEmpty()) out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString one(text.at(i));
        // A surrogate pair is kept together, so a character is never split across two words.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size()) one += text.at(++i);
        const QByteArray b = one.toUtf8();
        // 45 bytes of UTF-8 give 60 base64 characters, so each encoded word stays short; words
        // after the first go on folded lines that start with a blank.
        if (chunk.size() + b.size() > 45) flush();
        chunk += b;
    }
    flush();
    return out;
}

// An address or credential with CR or LF could add its own command line to the dialogue, so such
// values are refused.
bool Clean(const QString &s) { return !s.contains(QLatin1Char('\r')) && !s.contains(QLatin1Char('\n')); }

struct Session {
    LineConnection conn;
    QString error;
    // The last failure was the server's refusal (or ours): the dialogue is
    // still in step, so it may be ended with QUIT.
    bool refused = false;

    // Reads one reply, possibly spread over several lines: "250-A" continues, while "250 B" or a
    // bare "250" ends it. The text joins the parts after the code with '\n'.
    bool Reply(int &code, QString &text) {
        text.clear();
        QByteArray line;
        for (;;) {
            if (!conn.ReadLine(line, &error)) return false;
            if (line.size() < 3) {
                error = QStringLiteral("Unreadable SMTP reply: %1").arg(QString::fromUtf8(line));
                return false;
            }
            bool ok = false;
            code = line.left(3).toInt(&ok);
            if (!ok) {
                error = QStringLiteral("Unreadable SMTP reply: %1").arg(QString::fromUtf8(line));
                return false;
            }
            if (!text.isEmpty()) text += QLatin1Char('\n');
            text += QString::fromUtf8(line.mid(4));
            // A 3-character line has no separator at index 3; any character there other than '-'
            // marks the last line.
            if (line.size() == 3 || line.at(3) != '-') return true;
        }
    }

    // Sends a command (shown under its own name in errors) and expects a
    // reply of the given class.
    bool Step(const QByteArray &cmd, const QString &shown, int expectFirstDigit, QString *replyText = nullptr) {
        // A null command sends nothing and only reads a reply; the greeting is read this way.
        if (!cmd.isNull() && !conn.Send(cmd + "\r\n", &error)) return false;
        int code = 0;
        QString text;
        if (!Reply(code, text)) return false;
        if (replyText) *replyText = text;
        // Only the class is checked: a 354 reply passes when 3 is expected, and a 250 passes when
        // 2 is expected.
        if (code / 100 != expectFirstDigit) {
            error = QStringLiteral("SMTP server refused %1: %2 %3").arg(shown).arg(code).arg(text);
            refused = true;
            return false;
        }
        return true;
    }

    // Ends the dialogue. Best effort: a QUIT that fails (refused, or the
    // line gone) changes nothing, and the error stays the one that ended
    // the send. Its answer is awaited at most 10 s.
    void Quit() {
        // The error is saved and restored, so a failed QUIT never replaces the reason the send
        // failed.
        const QString keep = error;
        const int wait = conn.ReadTimeout();
        // The wait is lowered to 10 s when the configured timeout is longer, and restored
        // afterwards.
        conn.SetReadTimeout(std::min(wait, 10000));
        Step("QUIT", QStringLiteral("QUIT"), 2);
        conn.SetReadTimeout(wait);
        error = keep;
    }
};

}  // namespace

QByteArray BuildMailText(const QString &from, const QString &to, const QString &subject, const QString &body) {
    QByteArray m;
    m += "From: <" + from.toUtf8() + ">\r\n";
    m += "To: <" + to.toUtf8() + ">\r\n";
    m += "Subject: " + EncodedWord(subject) + "\r\n";
    m += "Date: " +
         QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1();
    // The offset in minutes becomes ±HHMM; for example, 480 gives "+0800" and -330 gives "-0530".
    const int off = QDateTime::currentDateTime().offsetFromUtc() / 60;
    m += QStringLiteral("%1%2%3\r\n")
             .arg(off < 0 ? QLatin1Char('-') : QLatin1Char('+'))
             .arg(std::abs(off) / 60, 2, 10, QLatin1Char('0'))
             .arg(std::abs(off) % 60, 2, 10, QLatin1Char('0'))
             .toLatin1();
    // The Message-ID's domain is whatever follows the last '@' in the sender address.
    const QString domain =
        from.contains(QLatin1Char('@')) ? from.section(QLatin1Char('@'), -1) : QStringLiteral("localhost");
    m += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@" + domain.toUtf8() +
         ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    QString text = body;
    // Line ends are first reduced to LF and then all made CR LF, so mixed input never gives CR CR
    // LF.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    const QByteArray b64 = text.toUtf8().toBase64();
    // Base64 is cut into lines of 76 characters, each ended by CR LF.
    for (qsizetype i = 0; i < b64.size(); i += 76) m += b64.mid(i, 76) + "\r\n";
    return m;
}

bool SmtpSendMail(const SmtpSettings &s, const QString &subject, const QString &body, QString *error) {
    auto fail = [&](const QString &e) {
        if (error) *error = e;
        return false;
    };
    if (s.host.isEmpty() || s.from.isEmpty() || s.to.isEmpty()) return fail(QStringLiteral("No mail account"));
    // A '>' would close the angle brackets around the address inside MAIL FROM or RCPT TO.
    if (!Clean(s.from) || !Clean(s.to) || !Clean(s.user) || !Clean(s.pass) || s.from.contains(QLatin1Char('>')) ||
        s.to.contains(QLatin1Char('>')))
        return fail(QStringLiteral("Invalid mail account"));

    Session ses;
    ses.conn.SetConnectTimeout(s.timeoutMs);
    ses.conn.SetReadTimeout(s.timeoutMs);
    ses.conn.AddCaCertificates(s.extraCaCertificates);
    if (!ses.conn.Open(s.host, s.port, s.implicitTls, &ses.error)) return fail(ses.error);

    auto run = [&]() -> bool {
        if (!ses.Step(QByteArray(), QStringLiteral("greeting"), 2)) return false;
        QString caps;
        if (!ses.Step("EHLO localhost", QStringLiteral("EHLO"), 2, &caps)) return false;
        QStringList capLines;
        // Each capability line is uppercased and trimmed, so "starttls " matches.
        for (const QString &l : caps.toUpper().split(QLatin1Char('\n'))) capLines << l.trimmed();
        if (!ses.conn.IsEncrypted() && capLines.contains(QStringLiteral("STARTTLS"))) {
            if (!ses.Step("STARTTLS", QStringLiteral("STARTTLS"), 2)) return false;
            if (!ses.conn.StartTls(&ses.error)) return false;
            // After STARTTLS the server forgets what came before, so EHLO is sent again over TLS.
            if (!ses.Step("EHLO localhost", QStringLiteral("EHLO"), 2)) return false;
        }
        if (s.requireTls && !ses.conn.IsEncrypted()) {
            ses.error =
                QStringLiteral("The SMTP server %1 does not offer STARTTLS; nothing is sent in clear text").arg(s.host);
            // The dialogue is still in step, so marking it refused lets QUIT be sent.
            ses.refused = true;
            return false;
        }
        if (!s.user.isEmpty()) {
            // The server answers AUTH LOGIN and the user name with 334 (class 3) and the accepted
            // password with 235 (class 2).
            if (!ses.Step("AUTH LOGIN", QStringLiteral("AUTH LOGIN"), 3)) return false;
            if (!ses.Step(s.user.toUtf8().toBase64(), QStringLiteral("AUTH LOGIN user"), 3)) return false;
            if (!ses.Step(s.pass.toUtf8().toBase64(), QStringLiteral("AUTH LOGIN password"), 2)) return false;
        }
        if (!ses.Step("MAIL FROM:<" + s.from.toUtf8() + ">", QStringLiteral("MAIL FROM"), 2)) return false;
        if (!ses.Step("RCPT TO:<" + s.to.toUtf8() + ">", QStringLiteral("RCPT TO"), 2)) return false;
        if (!ses.Step("DATA", QStringLiteral("DATA"), 3)) return false;
        QByteArray data = BuildMailText(s.from, s.to, subject, body);
        // Dot-stuffing: a line starting with '.' gets a second one.
        QByteArray stuffed;
        stuffed.reserve(data.size() + 16);
        bool lineStart = true;
        for (char c : data) {
            // lineStart is true at the very start and after each LF, so the first line is stuffed
            // too.
            if (lineStart && c == '.') stuffed += '.';
            stuffed += c;
            lineStart = (c == '\n');
        }
        // The mail text ends with CR LF, so this dot plus the CR LF that Step appends forms the
        // ".\r\n" terminator line.
        stuffed += ".";
        if (!ses.Step(stuffed, QStringLiteral("DATA"), 2)) return false;
        ses.Quit();  // the mail is accepted already
        return true;
    };
    const bool ok = run();
    // After a refusal the server still listens: it is told goodbye.
    if (!ok && ses.refused && ses.conn.IsOpen()) ses.Quit();
    ses.conn.Close();
    if (!ok) return fail(ses.error);
    return true;
}

}  // namespace mail
