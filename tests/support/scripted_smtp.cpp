/*
 * Plays an SMTP server for one client at a time: after the 220 greeting, each line's first word,
 * cut at a space or colon ("MAIL FROM:<a>" gives MAIL), picks the answer. The script can stall,
 * drop or refuse at a chosen word; AUTH asks for two base64 lines, and DATA collects the message,
 * undoing dot-stuffing, and keeps the last one for LastData under its own mutex.
 */
#include "support/scripted_smtp.h"

ScriptedSmtpServer::ScriptedSmtpServer(ScriptedSmtpOptions options) : fOpt(std::move(options)) { Start(); }
ScriptedSmtpServer::~ScriptedSmtpServer() { Stop(); }

QByteArray ScriptedSmtpServer::LastData() const {
    std::lock_guard<std::mutex> lock(fDataMutex);
    return fData;
}

void ScriptedSmtpServer::Serve() {
    if (!Send("220 scripted ESMTP\r\n")) return;
    QByteArray line;
    while (ReadLine(line)) {
        Record(QString::fromUtf8(line));
        const QByteArray word = line.split(' ').value(0).split(':').value(0).toUpper();
        if (!fOpt.stallOn.isEmpty() && word == fOpt.stallOn) {
            while (ReadLine(line)) {
            }
            return;
        }
        if (!fOpt.dropOn.isEmpty() && word == fOpt.dropOn) {
            CloseClient();
            return;
        }
        if (!fOpt.refuseOn.isEmpty() && word == fOpt.refuseOn) {
            Send("550 5.7.1 refused by script\r\n");
            continue;
        }
        if (word == "EHLO" || word == "HELO") {
            // STARTTLS is offered only when a reply to it is scripted; that reply is sent as given
            // and the talk goes on in plain text.
            Send("250-scripted\r\n" + QByteArray(fOpt.startTlsReply.isEmpty() ? "" : "250-STARTTLS\r\n") +
                 "250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n");
        } else if (word == "STARTTLS" && !fOpt.startTlsReply.isEmpty()) {
            Send(fOpt.startTlsReply + "\r\n");
        } else if (word == "AUTH") {
            Send("334 VXNlcm5hbWU6\r\n");
            QByteArray u, p;
            if (!ReadLine(u)) return;
            Record(QString::fromUtf8(u));
            Send("334 UGFzc3dvcmQ6\r\n");
            if (!ReadLine(p)) return;
            // The username line is recorded as sent, still base64; the password line only as ***.
            Record(QStringLiteral("***"));
            if (QByteArray::fromBase64(u) == fOpt.user && QByteArray::fromBase64(p) == fOpt.pass)
                Send("235 2.7.0 Authentication successful\r\n");
            else
                Send("535 5.7.8 Authentication failed\r\n");
        } else if (word == "MAIL" || word == "RCPT" || word == "RSET" || word == "NOOP") {
            Send("250 OK\r\n");
        } else if (word == "DATA") {
            Send("354 go ahead\r\n");
            QByteArray data, l;
            while (ReadLine(l)) {
                // Lines come without CR LF, so each is rebuilt with CR LF; a lone dot ends the
                // message, and if the client closes first, what came so far is kept.
                if (l == ".") break;
                if (l.startsWith('.')) l.remove(0, 1);
                data += l + "\r\n";
            }
            {
                std::lock_guard<std::mutex> lock(fDataMutex);
                fData = data;
            }
            Send("250 2.0.0 queued\r\n");
        } else if (word == "QUIT") {
            Send("221 bye\r\n");
            return;
        } else {
            Send("502 unknown\r\n");
        }
    }
}
