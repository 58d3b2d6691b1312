// Termination signals (SIGTERM, SIGINT, SIGHUP) turned into an orderly quit
// on the main thread: the handler only writes to a pipe, and a socket
// notifier in the event loop calls the quit routine.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

class TSignalQuit : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; onSignal runs on the main thread with the
    // signal number. One instance per process.
    explicit TSignalQuit(std::function<void(int)> onSignal, QObject *parent = nullptr);
    ~TSignalQuit() override;
    bool Installed() const { return fNotifier != nullptr; }

private:
    void readSignal();
    std::function<void(int)> fOnSignal;
    QSocketNotifier *fNotifier = nullptr;
};
