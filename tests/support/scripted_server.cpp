/*
 * Binds a listening socket on a free loopback port in the constructor; Start runs Loop on its own
 * thread, which accepts one client at a time, hands it to the subclass's Serve and closes it
 * afterwards. Serve talks through ReadLine and Send on the shared fClientFd and fBuf; waits are 50
 * ms polls that check fStop, so Stop can end the thread. The flaky line counts commands and bytes
 * across all connections.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

ScriptedServer::ScriptedServer() {
    fListenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fListenFd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(fListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname reads it back for Port().
    a.sin_port = 0;
    if (::bind(fListenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fListenFd, 8) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof a;
    ::getsockname(fListenFd, reinterpret_cast<sockaddr *>(&a), &len);
    fPort = ntohs(a.sin_port);
}

ScriptedServer::~ScriptedServer() {
    // By now the subclass part is gone, so subclasses must already have stopped the thread; here
    // it is only joined if still joinable.
    Stop();
    if (fListenFd >= 0) ::close(fListenFd);
}

void ScriptedServer::Start() {
    fThread = std::thread([this] { Loop(); });
}

void ScriptedServer::Stop() {
    fStop = true;
    if (fThread.joinable()) fThread.join();
}

QStringList ScriptedServer::Commands() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fCommands;
}

void ScriptedServer::Record(const QString &cmd) {
    std::lock_guard<std::mutex> lock(fMutex);
    fCommands << cmd;
}

void ScriptedServer::Loop() {
    while (!fStop) {
        pollfd p{fListenFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        fClientFd = ::accept(fListenFd, nullptr, nullptr);
        if (fClientFd < 0) continue;
        int one = 1;
        ::setsockopt(fClientFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++fConnections;
        // Cleared so bytes left from the last client are not read as this one's commands.
        fBuf.clear();
        Serve();
        CloseClient();
    }
}

void ScriptedServer::CloseClient() {
    if (fClientFd >= 0) ::close(fClientFd);
    fClientFd = -1;
}

bool ScriptedServer::ReadLine(QByteArray &line) {
    if (fClientFd < 0) return false;  // closed: what it had sent ahead goes with it
    for (;;) {
        const qsizetype lf = fBuf.indexOf('\n');
        if (lf >= 0) {
            line = fBuf.left(lf);
            if (line.endsWith('\r')) line.chop(1);
            fBuf.remove(0, lf + 1);
            return true;
        }
        if (fClientFd < 0) return false;
        pollfd p{fClientFd, POLLIN, 0};
        const int r = ::poll(&p, 1, 50);
        // Checked after every wait, so Stop makes ReadLine return within about 50 ms even while
        // the client is silent.
        if (fStop) return false;
        if (r <= 0) continue;
        char tmp[65536];
        const ssize_t n = ::recv(fClientFd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        fBuf.append(tmp, n);
    }
}

void ScriptedServer::SetFlakyLine(int everyCommand, qint64 everyByte) {
    fEveryCommand = everyCommand;
    fEveryByte = everyByte;
}

bool ScriptedServer::FlakyLineDropsCommand() {
    const int every = fEveryCommand.load();
    // With every 3, commands 3, 6, 9 and so on are dropped, counting on from earlier connections.
    if (every <= 0 || ++fCommandsSeen % every != 0) return false;
    ++fFlakyDrops;
    CloseClient();
    return true;
}

bool ScriptedServer::Send(const QByteArray &data) {
    if (fClientFd < 0) return false;
    // The bytes up to the flaky line's next drop go out, then the line closes.
    qsizetype end = data.size();
    bool drop = false;
    if (const qint64 every = fEveryByte.load(); every > 0) {
        // left is how many bytes remain before the next multiple of every: with every 100 and 250
        // sent, left is 50, so an 80-byte send puts out 50 and closes.
        const qint64 left = every - fBytesSent % every;
        if (left <= end) {
            end = qsizetype(left);
            drop = true;
        }
    }
    qsizetype off = 0;
    while (off < end && fClientFd >= 0) {
        const ssize_t n = ::send(fClientFd, data.constData() + off, size_t(end - off), MSG_NOSIGNAL);
        if (n <= 0) break;
        off += n;
        fBytesSent += n;
    }
    if (drop) {
        ++fFlakyDrops;
        CloseClient();
        return false;
    }
    return off == data.size();
}
