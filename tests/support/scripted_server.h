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
    bool Send(const QByteArray &data);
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
    mutable std::mutex fMutex;
    QStringList fCommands;
};
