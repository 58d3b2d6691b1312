// The connection pool: lends open connections to DATA.mdb to code that runs
// one statement at a time (mail-reading threads, statistics, start-up loads).
//
// A borrower takes a connection with getConn just before its statement and
// gives it back with returnConn right after it (TPooledConn does both). The
// sweep closes connections idle longer than TimeOut while more than ConnMin
// exist, and takes connections lent longer than TimeOut2 out of the pool,
// replacing them when fewer than ConnMin remain; such a connection is closed
// only when its borrower gives it back, never under the borrower.
//
// A connection SQLite opened read-only (DATA.mdb was not writable then), or
// whose write failed with a read-only or I/O error, is closed when it comes
// back and never lent again: once the file is writable, the next borrower
// gets a fresh connection that can write.
//
// Threads: getConn, returnConn, ConnCount and Sweep may be called from any
// thread; one mutex guards the pool. The sweep timer (StartSweepTimer) lives
// on the thread that starts it, the main thread in the program.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "services/database.h"

class QTimer;

enum class TDBType { Access, SqlServer, Oracle };

struct RConnParameter {
    int ConnMin = 0;      // opened at creation; idle connections are not swept below it
    int ConnMax = 0;      // most connections the pool opens
    int TimeOut = 0;      // seconds a free connection may stay idle
    int TimeOut2 = 0;     // seconds a connection may stay lent
    int RefreshTime = 0;  // seconds between sweeps; 0 or less: no sweep
    QString dbSource;     // the database file
    QString DB, dbUser, dbPass, dbpass2;
};

class TDataConnectionPool : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    // The text of every failure to open a pooled connection.
    static const char *const kConnectFail;  // "Connect database fail."

    // How long the destructor waits for lent connections to come back.
    static constexpr int kCloseWaitMs = 2000;

    // Opens ConnMin connections (free). Throws TDbError(kConnectFail) when one
    // cannot be opened; LastOpenError() then tells why.
    explicit TDataConnectionPool(const RConnParameter &connParam, TDBType dbType = TDBType::Access,
                                 QObject *parent = nullptr);
    // Closes the connections. Waits up to kCloseWaitMs for lent ones; one
    // still lent then is left open, never closed under its borrower. Clear
    // myConnPool before destroying the pool.
    ~TDataConnectionPool() override;

    // Lends the first free connection, or opens a new one while fewer than
    // ConnMax exist. When none can be lent: waits up to waitMs for a
    // connection to come back, then returns nullptr. Throws TDbError
    // (kConnectFail) when it has to open a connection and cannot.
    TDbConnection *getConn(int waitMs = 0);
    // Gives a lent connection back (free since now). nullptr, a connection
    // not lent by this pool, or one returned twice: nothing. A connection the
    // sweep took out of the pool is closed now.
    void returnConn(TDbConnection *conn);

    // Pooled connections, free and lent (not those the sweep took out).
    int ConnCount() const;
    int FreeCount() const;
    const RConnParameter &ConnParameter() const { return fConnParameter; }
    QString LastOpenError() const;

    // One sweep now, or at a given moment of the steady clock. Throws
    // TDbError(kConnectFail) when a replacement cannot be opened.
    void Sweep();
    void Sweep(Clock::time_point now);
    // Starts the sweep timer (every RefreshTime seconds) on the calling
    // thread; with RefreshTime 0 or less nothing is swept. Errors of a timed
    // sweep go to the run log.
    void StartSweepTimer();
    void StopSweepTimer();

private:
    struct Entry {
        std::unique_ptr<TDbConnection> conn;
        bool lent = false;
        Clock::time_point since;
    };
    std::unique_ptr<TDbConnection> OpenOne();

    const RConnParameter fConnParameter;
    const TDBType fDBType;
    mutable std::mutex fMutex;
    std::condition_variable fReturned;
    std::vector<Entry> fConnList;
    // Lent too long: out of the pool, closed when given back.
    std::vector<std::unique_ptr<TDbConnection>> fExpired;
    int fOpening = 0;  // connections being opened outside the lock
    QString fLastOpenError;
    QTimer *fCleanTimer = nullptr;
};

// A connection borrowed for one scope: getConn on creation, returnConn on
// destruction. Throws TDbError when the pool is missing or lends none.
class TPooledConn {
public:
    explicit TPooledConn(TDataConnectionPool *pool, int waitMs = 0);
    ~TPooledConn();
    TPooledConn(const TPooledConn &) = delete;
    TPooledConn &operator=(const TPooledConn &) = delete;
    TDbConnection &operator*() const { return *fConn; }
    TDbConnection *operator->() const { return fConn; }
    TDbConnection *get() const { return fConn; }

private:
    TDataConnectionPool *fPool;
    TDbConnection *fConn = nullptr;
};

// The process-wide pool, created by the main window's start-up sequence.
// Set by the window's thread at start (and cleared at the end), read by the
// runs, the statistics and the checkpoints on their threads.
extern std::atomic<TDataConnectionPool *> myConnPool;
