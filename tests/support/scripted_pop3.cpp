/*
 * Plays a POP3 server from a script: Serve answers one command line at a time from the mailbox in
 * fOpt, and the options decide where it refuses, closes, stalls, trickles or streams an endless
 * line. fOptMutex is held for the whole of a connection, so SetMessages and SetOptions wait until
 * it ends and take effect from the next one. Mails for TOP and RETR go out through SendMultiLine,
 * which dot-stuffs them and can cut them halfway. fDropped and fLogins last over all connections.
 */
#include "support/scripted_pop3.h"

#include <QCryptographicHash>
#include <algorithm>
#include <chrono>
#include <thread>

ScriptedPop3Server::ScriptedPop3Server(ScriptedPop3Options options) : fOpt(std::move(options)) { Start(); }
ScriptedPop3Server::~ScriptedPop3Server() { Stop(); }

// Turns CR LF into LF first so both kinds of line come out alike, then adds the line ends back;
// the empty piece after a final newline is skipped, so "a\r\n.b\r\n" goes out as
// "a\r\n..b\r\n.\r\n". When dropping, half of the stuffed bytes go out without the closing dot.
bool ScriptedPop3Server::SendMultiLine(const QByteArray &content, bool dropHalfway) {
    QByteArray out;
    for (const QByteArray &front : fOpt.frontLines) out += front + "\r\n";
    QByteArray text = content;
    text.replace("\r\n", "\n");
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i == lines.size() - 1 && lines[i].isEmpty()) break;
        if (lines[i].startsWith('.')) out += '.';
        out += lines[i] + (fOpt.doubleCr ? "\r\r\n" : "\r\n");
    }
    if (dropHalfway) {
        Send(out.left(out.size() / 2));
        CloseClient();
        return false;
    }
    out += ".\r\n";
    return Send(out);
}

// n counts from 1. Given ids are used by position while there are enough; past them the id is
// "uid-" and the first 20 hex digits of the whole message's SHA-1, so equal messages get equal
// ids.
QByteArray ScriptedPop3Server::Uid(int n) const {
    if (n - 1 < fOpt.uids.size()) return fOpt.uids[n - 1];
    return "uid-" + QCryptographicHash::hash(fOpt.messages[n - 1], QCryptographicHash::Sha1).toHex().left(20);
}

void ScriptedPop3Server::SetMessages(const QList<QByteArray> &messages, const QList<QByteArray> &uids) {
    std::lock_guard<std::mutex> lock(fOptMutex);
    fOpt.messages = messages;
    fOpt.uids = uids;
}

void ScriptedPop3Server::SetOptions(const ScriptedPop3Options &options) {
    std::lock_guard<std::mutex> lock(fOptMutex);
    fOpt = options;
}

void ScriptedPop3Server::Serve() {
    std::unique_lock<std::mutex> optLock(fOptMutex);  // the mailbox stays put during a connection
    if (fOpt.silent) {
        QByteArray ignored;
        while (!Stopping() && ReadLine(ignored)) {
        }
        return;
    }
    if (!Send(fOpt.greeting + "\r\n")) return;
    // An empty dropOn matches nothing. Every drop is remembered in fDropped whether or not
    // dropOnce is set, so turning dropOnce on later skips lines dropped before.
    auto drops = [this](const QByteArray &l) {
        if (!((!fOpt.dropOn.isEmpty() && l == fOpt.dropOn) || fOpt.dropOnLines.contains(l))) return false;
        if (fOpt.dropOnce && fDropped.contains(l)) return false;
        fDropped.insert(l);
        return true;
    };
    QByteArray line;
    while (ReadLine(line)) {
        const QString shown = line.startsWith("PASS ") ? QStringLiteral("PASS ***") : QString::fromUtf8(line);
        Record(shown);
        if (FlakyLineDropsCommand()) return;
        if (fOpt.answerDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fOpt.answerDelayMs));
        if (LineWaiting()) fSawPipelining = true;
        if (!fOpt.stallOn.isEmpty() && line == fOpt.stallOn) {
            while (ReadLine(line)) {
            }
            return;
        }
        // Without dropMidReply a matching line closes before any answer; with it only TOP and RETR
        // check drops, inside SendMultiLine, and other commands never drop.
        if (!fOpt.dropMidReply && drops(line)) return;
        const QList<QByteArray> f = line.split(' ');
        const QByteArray cmd = f.value(0).toUpper();
        const int n = f.value(1).toInt();
        const bool inRange = n >= 1 && n <= fOpt.messages.size();
        if (cmd == "USER") {
            Send(f.value(1) == fOpt.user ? "+OK\r\n" : "-ERR no such user\r\n");
        } else if (cmd == "PASS") {
            // Wrong passwords do not count; fLogins counts across connections, so with
            // loginsAccepted 1 the second good PASS, even on a new connection, is refused.
            if (line.mid(5) != fOpt.pass)
                Send("-ERR [AUTH] Authentication failed.\r\n");
            else if (fOpt.loginsAccepted > 0 && ++fLogins > fOpt.loginsAccepted)
                Send("-ERR [IN-USE] Mailbox is locked by another client.\r\n");
            else
                Send("+OK logged in\r\n");
        } else if (cmd == "STAT") {
            if (fOpt.errOnStat) {
                Send("-ERR mailbox locked\r\n");
            } else {
                qint64 total = 0;
                for (const QByteArray &m : fOpt.messages) total += m.size();
                Send("+OK " + QByteArray::number(fOpt.messages.size()) + " " + QByteArray::number(total) + "\r\n");
            }
        } else if (cmd == "TOP") {
            if (fOpt.noTop) {
                Send("-ERR unknown command\r\n");
                continue;
            }
            if (!inRange || fOpt.errOnTop.contains(n)) {
                Send("-ERR no such message\r\n");
                continue;
            }
            const QByteArray &m = fOpt.messages[n - 1];
            // The head is the header lines and the blank line after them; a mail with no blank
            // line is sent whole. TOP's line count is not used.
            qsizetype end = m.indexOf("\r\n\r\n");
            const QByteArray head = end < 0 ? m : m.left(end + 4);
            Send("+OK\r\n");
            if (!SendMultiLine(head, fOpt.dropMidReply && drops(line))) return;
        } else if (cmd == "RETR") {
            if (!inRange || fOpt.errOnRetr.contains(n)) {
                Send("-ERR message is gone\r\n");
                continue;
            }
            // Sends one byte every trickleMs until the client stops taking it or the server stops;
            // this connection never gets past the command.
            if (n == fOpt.trickleOn) {
                Send("+OK\r\n");
                while (!Stopping() && Send("x")) std::this_thread::sleep_for(std::chrono::milliseconds(fOpt.trickleMs));
                return;
            }
            if (n == fOpt.longLineOn) {
                // Streamed in pieces: the server itself holds no more than one.
                Send("+OK\r\n");
                const QByteArray piece(64 * 1024, 'x');
                // The last piece is cut to what is left: 100000 bytes go as 65536 then 34464.
                for (qint64 sent = 0; sent < fOpt.longLineBytes; sent += piece.size())
                    if (Stopping() || !Send(piece.left(int(std::min<qint64>(piece.size(), fOpt.longLineBytes - sent)))))
                        return;
                Send("\r\n.\r\n");
                continue;
            }
            int sent = n;
            // Odd n takes the next message, capped at the last, even n the one before: with 5
            // messages RETR 1 sends 2, RETR 2 sends 1, RETR 5 sends 5.
            if (fOpt.swapRetrPairs) sent = n % 2 ? std::min<int>(n + 1, int(fOpt.messages.size())) : n - 1;
            const QByteArray &m = fOpt.messages[sent - 1];
            const bool cut = std::any_of(fOpt.cutMailsHolding.cbegin(), fOpt.cutMailsHolding.cend(),
                                         [&](const QByteArray &text) { return m.contains(text); });
            Send("+OK " + QByteArray::number(m.size()) + " octets\r\n");
            if (!SendMultiLine(m, cut || (fOpt.dropMidReply && drops(line)))) return;
        } else if (cmd == "CAPA") {
            if (fOpt.noCapa) {
                Send("-ERR unknown command\r\n");
                continue;
            }
            QByteArray caps = fOpt.noTop && !fOpt.topInCapa ? "+OK\r\nUSER\r\n" : "+OK\r\nTOP\r\nUSER\r\n";
            if (!fOpt.noUidl) caps += "UIDL\r\n";
            if (fOpt.pipelining) caps += "PIPELINING\r\n";
            Send(caps + ".\r\n");
        } else if (cmd == "UIDL" || cmd == "LIST") {
            if (cmd == "UIDL" && fOpt.noUidl) {
                Send("-ERR unknown command\r\n");
                continue;
            }
            QByteArray out = "+OK\r\n";
            for (int i = 1; i <= fOpt.messages.size(); ++i) {
                qint64 size = fOpt.messages[i - 1].size();
                // LIST reports longLineBytes for the long-line message, and a listSizes entry
                // overrides both; UIDL ignores the size.
                if (i == fOpt.longLineOn) size = fOpt.longLineBytes;
                size = fOpt.listSizes.value(i, size);
                out += QByteArray::number(i) + " " + (cmd == "UIDL" ? Uid(i) : QByteArray::number(size)) + "\r\n";
            }
            Send(out + ".\r\n");
        } else if (cmd == "NOOP") {
            Send("+OK\r\n");
        } else if (cmd == "QUIT") {
            Send("+OK bye\r\n");
            return;
        } else {
            Send("-ERR unknown command\r\n");
        }
    }
}
