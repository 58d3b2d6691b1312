/*
 * Keeps a list of pooled connections, each marked free or lent with the time of its last change,
 * and a second list of connections the sweep took away while lent. One mutex guards both lists,
 * and a condition variable wakes waiting borrowers whenever a connection comes back, is dropped or
 * is added. getConn lends a free connection or opens a new one under the ConnMax cap, returnConn
 * frees or closes it, Sweep trims idle entries and expires ones lent too long, and TPooledConn
 * pairs getConn with returnConn for one scope. Opening and closing run outside the lock, and
 * fOpening counts opens in progress so that the cap still holds meanwhile.
 */
#include "services/connpool.h"

#include <QTimer>
#include <algorithm>

#include "services/runlog.h"

std::atomic<TDataConnectionPool *> myConnPool{nullptr};

const char *const TDataConnectionPool::kConnectFail = "Connect database fail.";

TDataConnectionPool::TDataConnectionPool(const RConnParameter &connParam, TDBType dbType, QObject *parent)
    : QObject(parent), fConnParameter(connParam), fDBType(dbType) {
    setObjectName(QStringLiteral("TDataConnectionPool"));
    // Every entry starts free; if one OpenOne throws, the constructor fails and the connections
    // already in fConnList are destroyed with it.
    for (int i = 0; i < fConnParameter.ConnMin; ++i) {
        Entry e;
        e.conn = OpenOne();  // throws kConnectFail
        e.since = Clock::now();
        fConnList.push_back(std::move(e));
    }
}

TDataConnectionPool::~TDataConnectionPool() {
    StopSweepTimer();
    std::unique_lock<std::mutex> lock(fMutex);
    // Borrowers still at work get a moment to give their connections back.
    auto anyLent = [this] {
        return !fExpired.empty() ||
               std::any_of(fConnList.begin(), fConnList.end(), [](const Entry &e) { return e.lent; });
    };
    // returnConn's notify_all wakes this wait, which ends when nothing pooled is lent and fExpired
    // is empty, or after kCloseWaitMs.
    fReturned.wait_for(lock, std::chrono::milliseconds(kCloseWaitMs), [&] { return !anyLent(); });
    // A connection still lent is left open rather than closed under its
    // borrower; the process is ending.
    for (Entry &e : fConnList)
        if (e.lent) (void)e.conn.release();
    for (auto &c : fExpired) (void)c.release();
    fConnList.clear();
    fExpired.clear();
}

// OpenOne takes fMutex itself, so it must be called without the lock held. Any failure, including
// the database-type check, stores its own text for LastOpenError and is rethrown as the fixed
// kConnectFail text.
std::unique_ptr<TDbConnection> TDataConnectionPool::OpenOne() {
    try {
        if (fDBType != TDBType::Access) throw TDbError(QStringLiteral("Only SQLite database files are supported"));
        return std::make_unique<TDbConnection>(fConnParameter.dbSource);
    } catch (const std::exception &e) {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fLastOpenError = QString::fromUtf8(e.what());
        }
        throw TDbError(QString::fromLatin1(kConnectFail));
    }
}

QString TDataConnectionPool::LastOpenError() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fLastOpenError;
}

TDbConnection *TDataConnectionPool::getConn(int waitMs) {
    std::unique_lock<std::mutex> lock(fMutex);
    // A negative waitMs counts as 0: the deadline is now, so after one pass that finds nothing to
    // lend and the cap reached, the call returns nullptr.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, waitMs));
    for (;;) {
        for (auto it = fConnList.begin(); it != fConnList.end();) {
            if (it->lent) {
                ++it;
                continue;
            }
            // A free connection that cannot write is dropped, not lent. While the lock is released
            // other threads may change the list, so the scan starts again from the beginning.
            if (it->conn->CannotWrite()) {
                std::unique_ptr<TDbConnection> spoilt = std::move(it->conn);
                it = fConnList.erase(it);
                lock.unlock();
                spoilt.reset();  // closed outside the lock
                lock.lock();
                it = fConnList.begin();
                continue;
            }
            it->lent = true;
            it->since = Clock::now();
            return it->conn.get();
        }
        // Opens in progress count against the cap. Example: ConnMax 3, two pooled and one opening
        // gives 3, so this caller waits instead of opening.
        if (int(fConnList.size()) + fOpening < fConnParameter.ConnMax) {
            ++fOpening;
            lock.unlock();
            std::unique_ptr<TDbConnection> c;
            try {
                c = OpenOne();
            } catch (...) {
                lock.lock();
                --fOpening;
                // Waiters that saw the cap reached because of this open get the chance to try
                // again.
                fReturned.notify_all();
                throw;
            }
            lock.lock();
            --fOpening;
            // The new connection is handed straight to this caller, already marked lent.
            Entry e;
            e.conn = std::move(c);
            e.lent = true;
            e.since = Clock::now();
            TDbConnection *raw = e.conn.get();
            fConnList.push_back(std::move(e));
            return raw;
        }
        if (Clock::now() >= deadline) return nullptr;
        // A wake-up without a returned connection only leads to another scan.
        fReturned.wait_until(lock, deadline);
    }
}

// toClose is declared before the lock_guard, so it is destroyed after the guard releases the
// mutex. A pointer found in neither list is ignored.
void TDataConnectionPool::returnConn(TDbConnection *conn) {
    if (!conn) return;
    // Declared before the lock: a connection to close is closed after the
    // lock is released.
    std::unique_ptr<TDbConnection> toClose;
    std::lock_guard<std::mutex> lock(fMutex);
    for (auto it = fConnList.begin(); it != fConnList.end(); ++it) {
        if (it->conn.get() != conn) continue;
        // A connection already free (returned twice) is left as it is.
        if (!it->lent) return;
        if (conn->CannotWrite()) {
            toClose = std::move(it->conn);
            fConnList.erase(it);
        } else {
            it->lent = false;
            it->since = Clock::now();
        }
        fReturned.notify_all();
        return;
    }
    // A connection the sweep expired while lent is closed now that its borrower is done with it.
    auto it = std::find_if(fExpired.begin(), fExpired.end(),
                           [conn](const std::unique_ptr<TDbConnection> &c) { return c.get() == conn; });
    if (it == fExpired.end()) return;
    toClose = std::move(*it);
    fExpired.erase(it);
    fReturned.notify_all();
}

int TDataConnectionPool::ConnCount() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return int(fConnList.size());
}

int TDataConnectionPool::FreeCount() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return int(std::count_if(fConnList.begin(), fConnList.end(), [](const Entry &e) { return !e.lent; }));
}

void TDataConnectionPool::Sweep() { Sweep(Clock::now()); }

// The walk goes from the end so that erasing an entry does not shift entries not yet visited.
// Because the size is checked on each removal, idle trimming stops at ConnMin. Example: ConnMin 2
// and four free entries all idle too long leaves two.
void TDataConnectionPool::Sweep(Clock::time_point now) {
    std::vector<std::unique_ptr<TDbConnection>> idle;  // closed outside the lock
    int toOpen = 0;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        const auto freeLimit = std::chrono::seconds(fConnParameter.TimeOut);
        const auto lentLimit = std::chrono::seconds(fConnParameter.TimeOut2);
        bool lentRemoved = false;
        for (int i = int(fConnList.size()) - 1; i >= 0; --i) {
            Entry &e = fConnList[size_t(i)];
            const auto age = now - e.since;
            if (!e.lent) {
                if (int(fConnList.size()) > fConnParameter.ConnMin && age > freeLimit) {
                    idle.push_back(std::move(e.conn));
                    fConnList.erase(fConnList.begin() + i);
                }
            } else if (age > lentLimit) {
                // Its borrower may still be running a statement on it: out of
                // the pool now, closed when it comes back.
                fExpired.push_back(std::move(e.conn));
                fConnList.erase(fConnList.begin() + i);
                lentRemoved = true;
            }
        }
        if (lentRemoved) {
            // Opens already in progress are subtracted. Example: ConnMin 3, one left and none
            // opening gives 2 to open. fOpening is raised before the unlock so that getConn counts
            // them against ConnMax.
            toOpen = std::max(0, fConnParameter.ConnMin - int(fConnList.size()) - fOpening);
            fOpening += toOpen;
        }
        if (lentRemoved) fReturned.notify_all();
    }
    // The idle connections are closed here, after the lock is released.
    idle.clear();
    bool failed = false;
    // Each failed open still lowers fOpening and does not stop the later attempts. The single
    // TDbError is thrown only after all of them.
    for (int k = 0; k < toOpen; ++k) {
        std::unique_ptr<TDbConnection> c;
        try {
            c = OpenOne();
        } catch (...) {
            failed = true;
        }
        std::lock_guard<std::mutex> lock(fMutex);
        --fOpening;
        if (c) {
            Entry e;
            e.conn = std::move(c);
            e.since = Clock::now();
            fConnList.push_back(std::move(e));
            fReturned.notify_one();
        }
    }
    if (failed) throw TDbError(QString::fromLatin1(kConnectFail));
}

// The timer is a child of the pool and runs on the calling thread. Stopping first means a second
// call leaves only one timer. Exceptions are caught inside the lambda so that none leaves the Qt
// slot.
void TDataConnectionPool::StartSweepTimer() {
    StopSweepTimer();
    if (fConnParameter.RefreshTime <= 0) return;
    fCleanTimer = new QTimer(this);
    fCleanTimer->setObjectName(QStringLiteral("MyCleanTimer1"));
    fCleanTimer->setInterval(std::chrono::seconds(fConnParameter.RefreshTime));
    connect(fCleanTimer, &QTimer::timeout, this, [this]() {
        try {
            Sweep();
        } catch (const std::exception &e) {
            WriteRunLog(QString::fromUtf8(e.what()) + QLatin1Char('\t') + LastOpenError());
        }
    });
    fCleanTimer->start();
}

void TDataConnectionPool::StopSweepTimer() {
    if (!fCleanTimer) return;
    fCleanTimer->stop();
    delete fCleanTimer;
    fCleanTimer = nullptr;
}

// When the constructor throws, no destructor runs, so no returnConn follows a failed borrow.
TPooledConn::TPooledConn(TDataConnectionPool *pool, int waitMs) : fPool(pool) {
    if (!pool) throw TDbError(QStringLiteral("No database connection pool"));
    fConn = pool->getConn(waitMs);
    if (!fConn) throw TDbError(QStringLiteral("No free database connection in the pool"));
}

TPooledConn::~TPooledConn() {
    if (fPool) fPool->returnConn(fConn);
}
