// The main window's own connection to DATA.mdb: it works again after the
// file was read-only for a while, and an attempt to open it that waits for
// another program's lock runs on a worker, one at a time, handing the
// connection over to the main thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QObject>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

#include "acquisition/dbstore.h"
#include "query/windowdb.h"
#include "services/database.h"
#include "support/db_fixture.h"
#include "support/mail_fixture.h"

namespace {

// Processes this thread's events until done holds; false after timeoutMs.
bool WaitFor(const std::function<bool()> &done, int timeoutMs = 30000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Another program's connection holding the file locked, readers included
// (a rollback journal and an exclusive transaction), until released.
class HeldLock {
public:
    explicit HeldLock(const QString &path) : fConn(path, 2000) {
        fConn.Exec("PRAGMA journal_mode=DELETE");
        fConn.Exec("BEGIN EXCLUSIVE");
        fConn.QueryInt("SELECT count(*) FROM data_RealTime");
    }
    ~HeldLock() { Release(); }
    void Release() {
        if (fConn.IsOpen()) fConn.Exec("COMMIT");
        fConn.Close();
    }

private:
    TDbConnection fConn;
};

class WindowDatabase : public FreshDatabaseTest {
protected:
    void addRealtimeRows(int n) {
        TDbConnection conn(path, 2000);
        for (int i = 0; i < n; ++i) {
            TMonitorDataSource d{};
            d.datetime = dt::Encode(2026, 12, 1) + i / 1440.0;
            d.devID = "VARN0001";
            ASSERT_TRUE(StoreRealtimeRow(conn, d, "P", "D"));
        }
    }
    qint64 realtimeRows() {
        TDbConnection conn(path, 2000);
        return conn.QueryInt("SELECT count(*) FROM data_RealTime");
    }
    // The IDs of the rows the window's grid shows.
    static std::vector<qint64> shownIds(TWindowDatabase &w) {
        std::vector<qint64> ids;
        for (const QVariantList &row : w.ReadRealtimeGrid({}).rows) ids.push_back(row[0].toLongLong());
        return ids;
    }
    void TearDown() override { EXPECT_TRUE(WaitForRealtimeTrim(10000)); }
};

}  // namespace

// DATA.mdb and its folder read-only for a while: the window's connection,
// opened meanwhile, is read-only. Deleting the real-time rows fails then,
// and works once the file is writable again, on the same window database.
TEST_F(WindowDatabase, RealtimeDeleteWorksAgainAfterAReadOnlySpell) {
    addRealtimeRows(3);
    // A connection of the mail run's kind stays open throughout, as in the
    // program, so that SQLite's -wal and -shm files stay too.
    TDbConnection other(path, 2000);
    TWindowDatabase w(path);
    std::vector<qint64> ids;
    {
        TUnwritableFiles unwritable({path, path + "-wal", path + "-shm", dir.path()});
        ASSERT_TRUE(unwritable.Holds()) << "DATA.mdb could not be made unwritable for this process";
        ids = shownIds(w);  // reading works
        ASSERT_EQ(ids.size(), 3u);
        try {
            w.DeleteRealtimeRows(ids);
            ADD_FAILURE() << "the delete went through";
        } catch (const TDbError &e) {
            EXPECT_EQ(e.Code(), 8) << e.what();  // SQLITE_READONLY
        }
        // A second click meanwhile fails the same way.
        EXPECT_THROW(w.DeleteRealtimeRows(ids), TDbError);
    }
    EXPECT_EQ(realtimeRows(), 3);
    EXPECT_EQ(w.DeleteRealtimeRows(ids), 3);
    EXPECT_EQ(realtimeRows(), 0);
}

// An attempt that waits for another program's lock runs on a worker: the
// call returns at once, and the lock released only after it returned lets
// the attempt succeed. The connection is then handed over to this thread,
// where the grid reads and deletes on it.
TEST_F(WindowDatabase, OpenInBackgroundWaitsForTheLockOnAWorker) {
    addRealtimeRows(2);
    TWindowDatabase w(path);
    QObject context;
    std::optional<QString> outcome;
    auto done = [&](const QString &error) { outcome = error; };
    {
        HeldLock lock(path);
        // Far longer than the test takes: only the release ends the wait.
        ASSERT_TRUE(w.OpenInBackground(20000, &context, done));
        EXPECT_TRUE(w.OpeningInBackground());
        EXPECT_FALSE(w.OpenInBackground(20000, &context, done)) << "a second attempt while one runs";
        lock.Release();
    }
    ASSERT_TRUE(WaitFor([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->isEmpty()) << outcome->toStdString();
    EXPECT_FALSE(w.OpeningInBackground());
    const std::vector<qint64> ids = shownIds(w);
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(w.DeleteRealtimeRows(ids), 2);
    EXPECT_EQ(realtimeRows(), 0);
}

// An attempt whose wait ends before the lock does reports why; the next
// attempt may start then. The outcome comes only through the event loop.
TEST_F(WindowDatabase, OpenInBackgroundReportsALockThatOutlastsItsWait) {
    TWindowDatabase w(path);
    QObject context;
    std::optional<QString> outcome;
    auto done = [&](const QString &error) { outcome = error; };
    HeldLock lock(path);
    ASSERT_TRUE(w.OpenInBackground(50, &context, done));
    QThread::msleep(300);
    EXPECT_FALSE(outcome.has_value());
    EXPECT_TRUE(w.OpeningInBackground());
    ASSERT_TRUE(WaitFor([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->contains("locked")) << outcome->toStdString();
    EXPECT_FALSE(w.OpeningInBackground());
    outcome.reset();
    EXPECT_TRUE(w.OpenInBackground(50, &context, done));
    ASSERT_TRUE(WaitFor([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->isEmpty());
}

// The asker gone before the outcome came: nothing is called. The window
// database gone: it waited for its attempt, and nothing is called either.
TEST_F(WindowDatabase, OpenInBackgroundCallsNobodyWhoHasGone) {
    int calls = 0;
    auto done = [&](const QString &) { ++calls; };
    {
        TWindowDatabase w(path);
        auto context = std::make_unique<QObject>();
        ASSERT_TRUE(w.OpenInBackground(1000, context.get(), done));
        context.reset();
        ASSERT_TRUE(WaitFor([&] { return !w.OpeningInBackground(); }));
    }
    {
        QObject context;
        auto w = std::make_unique<TWindowDatabase>(path);
        ASSERT_TRUE(w->OpenInBackground(1000, &context, done));
        w.reset();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(calls, 0);
}
