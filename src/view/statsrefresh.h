// Refreshes of the data statistics, coalesced: at most one runs and at most
// one waits, whoever asks and from whatever thread. The queries run on a
// worker thread; the result is shown on the receiver's (main) thread.
#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "view/statusfigures.h"

class TStatisticsRefresher : public QObject {
    Q_OBJECT
public:
    TStatisticsRefresher(std::function<status::TStatistics()> query,
                         std::function<void(const status::TStatistics &)> show, QObject *parent = nullptr);
    ~TStatisticsRefresher() override;

    // Asks for one refresh; returns at once. Callable from any thread.
    void Request();
    // Waits until no refresh runs or waits; false on time-out.
    bool WaitIdle(int timeoutMs);
    // Refuses further requests (closing).
    void Stop();
    // How many query rounds ran so far.
    int Rounds() const { return fRounds; }

private:
    void work();
    std::function<status::TStatistics()> fQuery;
    std::function<void(const status::TStatistics &)> fShow;
    std::mutex fMutex;
    std::condition_variable fIdle;
    bool fRunning = false, fPending = false, fStopped = false;
    std::thread fWorker;
    std::atomic<int> fRounds{0};
};
