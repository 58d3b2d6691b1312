// The connection pool over a real DATA.mdb: lending, exhaustion, waiting,
// the sweep's time-outs and its use from several threads.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <thread>

#include "config/connparams.h"
#include "services/connpool.h"
#include "support/db_fixture.h"
#include "support/mail_fixture.h"

using namespace std::chrono_literals;
using Clock = TDataConnectionPool::Clock;

namespace {

struct DbPool : FreshDatabaseTest {
    RConnParameter Params(int connMin, int connMax, int timeOut = 60, int timeOut2 = 60, int refresh = 0) {
        RConnParameter p = TestPoolParameters(path, connMin, connMax, timeOut, timeOut2);
        p.RefreshTime = refresh;
        return p;
    }
};

bool Works(TDbConnection *c) {
    try {
        return c && c->QueryInt("SELECT count(*) FROM data_Original") == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace

TEST_F(DbPool, ParametersComeFromTheDatabaseSettings) {
    TDataBase db;
    db.poor_ConnMin = 2;
    db.poor_ConnMax = 9;
    db.poor_FreeTimeOut = 30;
    db.poor_UsedTimeOut = 40;
    db.poor_RefreshInte = 5;
    db.dbUser = "ignored";
    RConnParameter p = ConnParameterFromDataBase(db, path);
    EXPECT_EQ(p.ConnMin, 2);
    EXPECT_EQ(p.ConnMax, 9);
    EXPECT_EQ(p.TimeOut, 30);
    EXPECT_EQ(p.TimeOut2, 40);
    EXPECT_EQ(p.RefreshTime, 5);
    EXPECT_EQ(p.dbSource, path);
    EXPECT_TRUE(p.dbUser.isEmpty());
}

TEST_F(DbPool, OpensConnMinFreeConnections) {
    TDataConnectionPool pool(Params(2, 5));
    EXPECT_EQ(pool.ConnCount(), 2);
    EXPECT_EQ(pool.FreeCount(), 2);
}

TEST_F(DbPool, LendsUntilConnMaxThenNothing) {
    TDataConnectionPool pool(Params(0, 1));
    EXPECT_EQ(pool.ConnCount(), 0);
    TDbConnection *a = pool.getConn();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(Works(a));
    EXPECT_EQ(pool.ConnCount(), 1);
    EXPECT_EQ(pool.getConn(), nullptr);  // exhausted, no wait
    pool.returnConn(nullptr);            // nothing
    TDbConnection stranger(path);
    pool.returnConn(&stranger);  // not ours: nothing
    EXPECT_EQ(pool.FreeCount(), 0);
    pool.returnConn(a);
    pool.returnConn(a);  // twice: still one free connection
    EXPECT_EQ(pool.FreeCount(), 1);
    EXPECT_EQ(pool.getConn(), a);  // reused, not reopened
    EXPECT_EQ(pool.ConnCount(), 1);
    pool.returnConn(a);
}

TEST_F(DbPool, AnExhaustedPoolWaitsForAReturn) {
    TDataConnectionPool pool(Params(0, 1));
    TDbConnection *a = pool.getConn();
    ASSERT_NE(a, nullptr);
    const auto t0 = Clock::now();
    EXPECT_EQ(pool.getConn(150), nullptr);  // nobody gives back: times out
    EXPECT_GE(Clock::now() - t0, 140ms);
    std::thread giver([&] {
        std::this_thread::sleep_for(50ms);
        pool.returnConn(a);
    });
    TDbConnection *b = pool.getConn(5000);
    giver.join();
    EXPECT_EQ(b, a);
    pool.returnConn(b);
}

TEST_F(DbPool, SweepClosesIdleConnectionsDownToConnMin) {
    TDataConnectionPool pool(Params(1, 3, /*TimeOut*/ 5));
    TDbConnection *c[3];
    for (auto &x : c) x = pool.getConn();
    for (auto *x : c) pool.returnConn(x);
    ASSERT_EQ(pool.ConnCount(), 3);
    pool.Sweep(Clock::now() + 4s);  // not idle long enough
    EXPECT_EQ(pool.ConnCount(), 3);
    pool.Sweep(Clock::now() + 6s);
    EXPECT_EQ(pool.ConnCount(), 1);  // never below ConnMin through idleness
    pool.Sweep(Clock::now() + 600s);
    EXPECT_EQ(pool.ConnCount(), 1);
}

TEST_F(DbPool, SweepNeverClosesALentConnection) {
    TDataConnectionPool pool(Params(1, 2, 60, /*TimeOut2*/ 5));
    TDbConnection *lent = pool.getConn();
    ASSERT_NE(lent, nullptr);
    pool.Sweep(Clock::now() + 4s);
    EXPECT_EQ(pool.FreeCount(), 0);
    pool.Sweep(Clock::now() + 6s);
    // Out of the pool and replaced by a free one, but still open for its
    // borrower, who may be in the middle of a statement.
    EXPECT_EQ(pool.ConnCount(), 1);
    EXPECT_EQ(pool.FreeCount(), 1);
    EXPECT_TRUE(lent->IsOpen());
    EXPECT_TRUE(Works(lent));
    pool.returnConn(lent);  // closed now, not taken back
    EXPECT_EQ(pool.ConnCount(), 1);
    EXPECT_EQ(pool.FreeCount(), 1);
    pool.returnConn(lent);  // a second return does nothing
    TDbConnection *next = pool.getConn();
    EXPECT_NE(next, nullptr);
    EXPECT_TRUE(Works(next));
    pool.returnConn(next);
}

TEST_F(DbPool, SweepTimerOnlyWithAPositiveRefreshTime) {
    {
        TDataConnectionPool pool(Params(0, 2, 0, 0, /*RefreshTime*/ 0));
        pool.StartSweepTimer();
        EXPECT_EQ(pool.findChild<QTimer *>("MyCleanTimer1"), nullptr);
    }
    {
        TDataConnectionPool pool(Params(0, 2, 0, 0, -3));
        pool.StartSweepTimer();
        EXPECT_EQ(pool.findChild<QTimer *>("MyCleanTimer1"), nullptr);
    }
    TDataConnectionPool pool(Params(0, 2, 0, 0, 7));
    pool.StartSweepTimer();
    QTimer *t = pool.findChild<QTimer *>("MyCleanTimer1");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->interval(), 7000);
    EXPECT_TRUE(t->isActive());
}

TEST_F(DbPool, MissingOrForeignDatabaseFailsToConnect) {
    RConnParameter p = Params(1, 2);
    p.dbSource = dir.filePath("nothing/DATA.mdb");
    try {
        TDataConnectionPool pool(p);
        FAIL() << "no error";
    } catch (const TDbError &e) {
        EXPECT_STREQ(e.what(), "Connect database fail.");
    }
    // With no connection at creation the failure comes with the first loan,
    // and the pool tells why.
    QFile::remove(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    TDataConnectionPool pool(Params(0, 2));
    EXPECT_THROW(pool.getConn(), TDbError);
    EXPECT_TRUE(pool.LastOpenError().contains("not an SQLite database")) << pool.LastOpenError().toStdString();
    EXPECT_EQ(pool.ConnCount(), 0);
    EXPECT_THROW(TPooledConn c(&pool), TDbError);
    EXPECT_THROW(TPooledConn c(nullptr), TDbError);
}

TEST_F(DbPool, BorrowersOnManyThreadsWhileSweeping) {
    const int kMax = 3;
    TDataConnectionPool pool(Params(1, kMax, 0, 3600));
    std::atomic<int> lentNow{0}, maxLent{0}, failures{0}, done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                try {
                    TPooledConn c(&pool, 5000);
                    int n = ++lentNow;
                    int m = maxLent.load();
                    while (n > m && !maxLent.compare_exchange_weak(m, n)) {
                    }
                    c->Execute("INSERT INTO data_Original (DateTime, DeviceID) VALUES (?, ?)",
                               {DbDate(dt::Encode(2026, 1, 1) + i / 86400.0), QString("t%1").arg(t)});
                    --lentNow;
                } catch (...) {
                    ++failures;
                }
            }
            ++done;
        });
    }
    // The sweep (idle time-out 0) keeps closing free connections meanwhile.
    while (done.load() < 8) {
        pool.Sweep();
        std::this_thread::sleep_for(1ms);
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(maxLent.load(), kMax);
    EXPECT_LE(pool.ConnCount(), kMax);
    TDbConnection check(path);
    EXPECT_EQ(DbCount(check, "data_Original"), 8 * 150);
}

TEST_F(DbPool, DestroyingThePoolWaitsForBorrowers) {
    auto *pool = new TDataConnectionPool(Params(1, 2));
    TDbConnection *c = pool->getConn();
    ASSERT_NE(c, nullptr);
    std::atomic<bool> deleting{false}, deleted{false}, deletedWhileLent{true}, stillOpen{false};
    std::thread borrower([&] {
        while (!deleting.load()) std::this_thread::yield();
        // The pool is being destroyed meanwhile: a destructor that did not
        // wait would return within this time, however slow the machine.
        std::this_thread::sleep_for(100ms);
        stillOpen = Works(c);
        deletedWhileLent = deleted.load();
        pool->returnConn(c);
    });
    deleting = true;
    delete pool;  // waits for the return
    deleted = true;
    borrower.join();
    EXPECT_FALSE(deletedWhileLent.load()) << "the pool was gone while its connection was lent";
    EXPECT_TRUE(stillOpen.load());
}

// A connection that cannot write is never lent again: one SQLite opened
// read-only (the file was not writable then), and one whose write failed as
// read-only (here through SQLite's query_only switch). The next borrower
// gets a fresh connection that writes.
TEST_F(DbPool, ConnectionsThatCannotWriteAreNotLentAgain) {
    const QString insert = "INSERT INTO data_Original (DateTime, DeviceID) VALUES ('2026-12-10 08:00:00', 'A01')";
    {
        TDataConnectionPool pool(Params(0, 2));
        TDbConnection *c = nullptr;
        {
            TUnwritableFiles unwritable({path, path + "-wal", path + "-shm"});
            ASSERT_TRUE(unwritable.Holds()) << "the database could not be made unwritable for this process";
            c = pool.getConn();
            ASSERT_NE(c, nullptr);
            EXPECT_TRUE(c->OpenedReadOnly());
            EXPECT_TRUE(Works(c));  // reading still works
            EXPECT_THROW(c->Execute(insert), TDbError);
            pool.returnConn(c);
            EXPECT_EQ(pool.ConnCount(), 0);
        }
        TDbConnection *fresh = pool.getConn();
        ASSERT_NE(fresh, nullptr);
        EXPECT_FALSE(fresh->OpenedReadOnly());
        EXPECT_EQ(fresh->Execute(insert), 1);
        pool.returnConn(fresh);
        EXPECT_EQ(pool.ConnCount(), 1);
    }
    {
        TDataConnectionPool pool(Params(1, 2));
        TDbConnection *c = pool.getConn();
        ASSERT_NE(c, nullptr);
        c->Exec("PRAGMA query_only=1");
        try {
            c->Execute(insert);
            ADD_FAILURE() << "the write went through";
        } catch (const TDbError &e) {
            EXPECT_EQ(e.Code(), 8) << e.what();  // SQLITE_READONLY
        }
        EXPECT_TRUE(c->WriteFailed());
        pool.returnConn(c);
        EXPECT_EQ(pool.ConnCount(), 0);
        TDbConnection *fresh = pool.getConn();
        ASSERT_NE(fresh, nullptr);
        EXPECT_NE(fresh->QueryInt("PRAGMA query_only"), 1);
        pool.returnConn(fresh);
    }
}
