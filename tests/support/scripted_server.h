// A small TCP server on 127.0.0.1 for tests that need a server misbehaving
// on purpose. It runs on a thread of its own over plain sockets and serves
// one connection at a time; subclasses script the conversation.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <thread>

class ScriptedServer {
public:
    ScriptedServer();
    virtual ~ScriptedServer();
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    quint16 Port() const { return fPort; }
    // A line that drops by itself, whatever is asked: after every so many
    // command lines (the last is never answered) or every so many bytes sent
    // (the line closes after that byte), counted over all connections. 0:
    // never. May be changed between runs.
    void SetFlakyLine(int everyCommand, qint64 everyByte);
    // Lines the flaky line cut so far.
    int FlakyDrops() const { return fFlakyDrops.load(); }
    // Every command line received so far, in order (all connections).
    QStringList Commands() const;
    int Connections() const { return fConnections.load(); }

protected:
    // Starts listening and the serving thread; subclasses call it last in
    // their constructor. Stop() must be called by the subclass destructor.
    void Start();
    void Stop();

    // Serves one accepted connection; returns when it is over.
    virtual void Serve() = 0;

    // Helpers for Serve().
    bool ReadLine(QByteArray &line);  // without CR LF; false when closed or stopping
    // Sends, unless the flaky line drops first (then it sends what comes
    // before the drop, closes and returns false).
    bool Send(const QByteArray &data);
    // Called with every command line received: true when the flaky line
    // drops here (the connection is closed then; the command goes unanswered).
    bool FlakyLineDropsCommand();
    void Record(const QString &cmd);
    void CloseClient();
    bool Stopping() const { return fStop.load(); }
    // A further command line is already waiting (the client sent ahead).
    bool LineWaiting() const { return fBuf.contains('\n'); }

private:
    void Loop();
    int fListenFd = -1;
    int fClientFd = -1;
    quint16 fPort = 0;
    QByteArray fBuf;
    std::thread fThread;
    std::atomic<bool> fStop{false};
    std::atomic<int> fConnections{0};
    std::atomic<int> fEveryCommand{0};
    std::atomic<qint64> fEveryByte{0};
    std::atomic<int> fFlakyDrops{0};
    qint64 fCommandsSeen = 0;  // by the serving thread, over all connections
    qint64 fBytesSent = 0;
    mutable std::mutex fMutex;
    QStringList fCommands;
};
