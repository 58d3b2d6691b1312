/*
 * Builds a fresh SQLite file named DATA.mdb from the schema script and manages one connection pool
 * over it per TestDbPool. Open closes any pool the object holds, recreates the file and then
 * builds a pool through OpenPool. In Global mode the pool is also put into the process-wide
 * myConnPool, and Close clears that pointer before deleting the pool only while it still points at
 * this one.
 */
#include "support/db_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>
#include <stdexcept>

#include "services/connpool.h"

QString TestSchemaPath() {
    const QByteArray src = qgetenv("VARN_SOURCE_DIR");
    // VARN_SOURCE_DIR takes precedence over the compile-time location of this source.
    if (!src.isEmpty()) return QDir(QString::fromLocal8Bit(src)).filePath(QStringLiteral("data/schema.sql"));
    // tests/support/db_fixture.cpp -> ../../data/schema.sql
    QDir here = QFileInfo(QStringLiteral(__FILE__)).absoluteDir();
    return here.absoluteFilePath(QStringLiteral("../../data/schema.sql"));
}

QString MakeTestDatabase(const QString &dir) {
    QFile schema(TestSchemaPath());
    if (!schema.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + schema.fileName().toStdString());
    const QByteArray sql = schema.readAll();
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(QStringLiteral("DATA.mdb"));
    // Leftover -wal and -shm files of an earlier database are removed along with the file itself.
    for (const char *suffix : {"", "-wal", "-shm"}) QFile::remove(path + QLatin1String(suffix));
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // A failed open may still return a handle, so it is closed before throwing.
        sqlite3_close(db);
        throw std::runtime_error("cannot create " + path.toStdString());
    }
    char *err = nullptr;
    // sqlite3_exec runs every statement of the schema script in turn.
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        // SQLite may report a failure without a message.
        std::string why = err ? err : "?";
        sqlite3_free(err);
        sqlite3_close(db);
        throw std::runtime_error("schema failed: " + why);
    }
    sqlite3_close(db);
    return path;
}

RConnParameter TestPoolParameters(const QString &dbPath, int connMin, int connMax, int timeOut, int timeOut2) {
    RConnParameter p;
    p.ConnMin = connMin;
    p.ConnMax = connMax;
    p.TimeOut = timeOut;
    p.TimeOut2 = timeOut2;
    p.dbSource = dbPath;
    return p;
}

// The empty dbSource is replaced by the new file's path in the other Open.
TDataConnectionPool *TestDbPool::Open(const QString &dir) { return Open(dir, TestPoolParameters(QString())); }

TDataConnectionPool *TestDbPool::Open(const QString &dir, RConnParameter params) {
    // The old pool goes first, so no connection of it remains while its file is replaced.
    Close();
    params.dbSource = MakeTestDatabase(dir);
    return OpenPool(params);
}

TDataConnectionPool *TestDbPool::OpenPool(const RConnParameter &params) {
    Close();
    fPath = params.dbSource;
    fPool = new TDataConnectionPool(params);
    if (fInstall == Install::Global) myConnPool = fPool;
    return fPool;
}

void TestDbPool::Close() {
    if (!fPool) return;
    // Only this object's own pool is unset, never a pool installed by someone else.
    if (myConnPool == fPool) myConnPool = nullptr;
    delete fPool;
    fPool = nullptr;
}
