/*
 * Sits between a client and a plain POP3 server, one connection at a time: for each accepted
 * client Serve opens its own connection upstream, passes the greeting on, then forwards each
 * command line and relays the server's whole answer before reading the next. Upstream gathers
 * answers line by line and reads on to the lone dot only for commands whose answer has several
 * lines. Along the way the proxy can refuse TOP and UIDL itself, leave them out of the CAPA list,
 * and pass only half of a chosen RETR answer before closing. Command lines are recorded with the
 * password hidden.
 */
#include "support/pop3_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The line to the real server: blocking reads with a time-out.
class Upstream {
public:
    // Connects at once; on any failure fFd stays -1 and Open() reports it, so Serve gives up
    // before greeting the client. TCP_NODELAY lets each short command go out without waiting.
    Upstream(const QString &host, quint16 port) {
        fFd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fFd < 0) return;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, host.toLatin1().constData(), &a.sin_addr);
        if (::connect(fFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(fFd);
            fFd = -1;
            return;
        }
        int one = 1;
        ::setsockopt(fFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Upstream() {
        if (fFd >= 0) ::close(fFd);
    }
    Upstream(const Upstream &) = delete;
    Upstream &operator=(const Upstream &) = delete;
    bool Open() const { return fFd >= 0; }

    // Loops because send may take only part of the buffer; MSG_NOSIGNAL makes a closed peer a
    // failed return instead of a SIGPIPE.
    bool Send(const QByteArray &data) {
        qsizetype off = 0;
        while (off < data.size()) {
            const ssize_t n = ::send(fFd, data.constData() + off, size_t(data.size() - off), MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += n;
        }
        return true;
    }
    // One line with its CR LF.
    bool Line(QByteArray &line) {
        // Bytes after the newline stay in fBuf for the next call, so a reply that arrives with the
        // next one behind it is split correctly. Each wait gives up after 10 s of silence, as it
        // does on a closed or failing socket.
        for (;;) {
            const qsizetype lf = fBuf.indexOf('\n');
            if (lf >= 0) {
                line = fBuf.left(lf + 1);
                fBuf.remove(0, lf + 1);
                return true;
            }
            pollfd p{fFd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return false;
            char tmp[65536];
            const ssize_t n = ::recv(fFd, tmp, sizeof tmp, 0);
            if (n <= 0) return false;
            fBuf.append(tmp, n);
        }
    }
    // A status line and, after "+OK", the lines up to the lone dot, as sent.
    bool Answer(QByteArray &answer, bool multiLine) {
        QByteArray line;
        if (!Line(line)) return false;
        answer = line;
        if (!multiLine || !line.startsWith("+OK")) return true;
        for (;;) {
            if (!Line(line)) return false;
            answer += line;
            if (line == ".\r\n") return true;
        }
    }

private:
    int fFd = -1;
    QByteArray fBuf;
};

}  // namespace

Pop3Proxy::Pop3Proxy(Pop3ProxyOptions options) : fOpt(std::move(options)) { Start(); }
Pop3Proxy::~Pop3Proxy() { Stop(); }

void Pop3Proxy::Serve() {
    Upstream up(fOpt.upstreamHost, fOpt.upstreamPort);
    QByteArray answer;
    if (!up.Open() || !up.Answer(answer, false) || !Send(answer)) return;
    QByteArray line;
    while (ReadLine(line)) {
        Record(line.startsWith("PASS ") ? QStringLiteral("PASS ***") : QString::fromUtf8(line));
        if (FlakyLineDropsCommand()) return;
        const QList<QByteArray> f = line.split(' ');
        const QByteArray cmd = f.value(0).toUpper();
        // Refused here without asking the server, so the server never sees these commands.
        if ((cmd == "TOP" && fOpt.noTop) || (cmd == "UIDL" && fOpt.noUidl)) {
            if (!Send("-ERR unknown command\r\n")) return;
            continue;
        }
        // LIST and UIDL answer with a list only when they have no argument; "LIST 3" is answered
        // in one line, so reading on to a dot would wait for one that never comes.
        const bool multiLine =
            cmd == "RETR" || cmd == "TOP" || cmd == "CAPA" || ((cmd == "LIST" || cmd == "UIDL") && f.size() == 1);
        if (!up.Send(line + "\r\n") || !up.Answer(answer, multiLine)) return;
        if (cmd == "CAPA" && answer.startsWith("+OK")) {
            QByteArray kept;
            // Splitting on LF keeps each line's CR, so kept lines go out with CR LF again; the
            // status line and the final dot match neither name and stay.
            for (const QByteArray &l : answer.split('\n')) {
                if (l.isEmpty()) continue;
                const QByteArray name = l.trimmed().split(' ').value(0).toUpper();
                if ((name == "TOP" && fOpt.noTop) || (name == "UIDL" && fOpt.noUidl)) continue;
                kept += l + '\n';
            }
            answer = kept;
        }
        // Half of, say, a 1000-byte answer (status line and dot included) is 500 bytes.
        if (cmd == "RETR" && answer.startsWith("+OK") && fOpt.cutRetr.contains(f.value(1).toInt())) {
            Send(answer.left(answer.size() / 2));
            return;  // the line is cut: the client's connection closes
        }
        if (!Send(answer)) return;
        if (cmd == "QUIT") return;
    }
}
