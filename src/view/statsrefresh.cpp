/*
 * Runs the statistics query on one worker thread and coalesces requests: Request starts a worker
 * when none runs, and otherwise only marks one more round as pending, which the worker picks up
 * before it quits. fRunning, fPending and fStopped change only under fMutex, and fIdle is
 * signalled when the worker quits. Each result whose query did not throw reaches the show callback
 * through a queued call on this object's thread.
 */
#include "view/statsrefresh.h"

#include <QMetaObject>
#include <chrono>

TStatisticsRefresher::TStatisticsRefresher(std::function<status::TStatistics()> query,
                                           std::function<void(const status::TStatistics &)> show, QObject *parent)
    : QObject(parent), fQuery(std::move(query)), fShow(std::move(show)) {}

// Stop comes first so the worker quits after its current round; the join below still blocks if the
// 30-second wait timed out.
TStatisticsRefresher::~TStatisticsRefresher() {
    Stop();
    WaitIdle(30000);
    std::lock_guard<std::mutex> lock(fMutex);
    if (fWorker.joinable()) fWorker.join();
}

void TStatisticsRefresher::Request() {
    std::lock_guard<std::mutex> lock(fMutex);
    if (fStopped) return;
    if (fRunning) {
        fPending = true;
        return;
    }
    fRunning = true;
    fPending = false;
    if (fWorker.joinable()) fWorker.join();  // the last round has ended
    fWorker = std::thread([this] { work(); });
}

void TStatisticsRefresher::work() {
    for (;;) {
        status::TStatistics st;
        bool ok = true;
        try {
            if (fQuery) st = fQuery();
        } catch (...) {
            ok = false;  // nothing to show this round
        }
        // Counted even when the query threw.
        ++fRounds;
        if (ok)
            QMetaObject::invokeMethod(
                this,
                [this, st] {
                    if (fShow) fShow(st);
                },
                Qt::QueuedConnection);
        // The pending check takes the lock Request takes, so a request is either seen here or
        // finds fRunning cleared and starts a new worker.
        std::lock_guard<std::mutex> lock(fMutex);
        if (!fPending || fStopped) {
            fRunning = false;
            fPending = false;
            fIdle.notify_all();
            return;
        }
        fPending = false;
    }
}

bool TStatisticsRefresher::WaitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(fMutex);
    return fIdle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !fRunning; });
}

void TStatisticsRefresher::Stop() {
    std::lock_guard<std::mutex> lock(fMutex);
    fStopped = true;
    fPending = false;
}
