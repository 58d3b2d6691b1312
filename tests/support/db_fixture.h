// Test helper: a fresh DATA.mdb made from data/schema.sql.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

// The project's schema file (from VARN_SOURCE_DIR, else beside this source).
QString TestSchemaPath();
// Makes dir/DATA.mdb from the schema, replacing a file of that name, and
// returns its path. Throws std::runtime_error when it cannot.
QString MakeTestDatabase(const QString &dir);

// A test over a fresh DATA.mdb (path) in a temporary folder of its own (dir).
struct FreshDatabaseTest : ::testing::Test {
    QTemporaryDir dir;
    QString path;
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = MakeTestDatabase(dir.path());
    }
};

struct RConnParameter;
class TDataConnectionPool;

// Pool parameters for a test over dbPath: connMin to connMax connections,
// idle and lent time-outs in seconds, no sweep.
RConnParameter TestPoolParameters(const QString &dbPath, int connMin = 1, int connMax = 4, int timeOut = 60,
                                  int timeOut2 = 300);

// A test's database with its connection pool. Open makes a fresh DATA.mdb
// and a pool over it; OpenPool a pool over what the parameters name as it
// is. Installed (the default), the pool is also the process-wide myConnPool.
// Close, a new Open and the destructor free the pool, clearing myConnPool
// first when it is this pool.
class TestDbPool {
public:
    enum class Install { Global, Local };
    explicit TestDbPool(Install install = Install::Global) : fInstall(install) {}
    ~TestDbPool() { Close(); }
    TestDbPool(const TestDbPool &) = delete;
    TestDbPool &operator=(const TestDbPool &) = delete;

    // A fresh dir/DATA.mdb (replacing one) and a pool over it with the
    // given parameters (their dbSource is set to the new file; by default
    // TestPoolParameters). Throws std::runtime_error or TDbError when it
    // cannot.
    TDataConnectionPool *Open(const QString &dir);
    TDataConnectionPool *Open(const QString &dir, RConnParameter params);
    // A pool with these parameters over p.dbSource as it stands.
    TDataConnectionPool *OpenPool(const RConnParameter &params);
    void Close();

    TDataConnectionPool *get() const { return fPool; }
    TDataConnectionPool *operator->() const { return fPool; }
    const QString &Path() const { return fPath; }

private:
    Install fInstall;
    TDataConnectionPool *fPool = nullptr;
    QString fPath;
};
