#include "query/windowdb.h"

#include <QCoreApplication>
#include <stdexcept>

#include "acquisition/dbstore.h"
#include "config/config.h"
#include "config/connparams.h"
#include "services/connpool.h"

void TWindowDatabase::Compact() {
    {
        TDbConnection conn(fPath, kStartBusyTimeoutMs);
        VerifyDataTables(conn);
        if (!CompactionWorthwhile(conn)) return;
    }
    if (!CompactAccessDb(fPath, {}, kStartBusyTimeoutMs))
        throw std::runtime_error(("Cannot compact " + fPath).toStdString());
}

void TWindowDatabase::Open(int busyTimeoutMs) {
    // Opening (which reads the file) waits for a lock this long; the
    // connection then keeps the usual wait.
    fConn.Open(fPath, busyTimeoutMs);
    fConn.SetBusyTimeout(TDbConnection::kDefaultBusyTimeoutMs);
}

void TWindowDatabase::OpenPool() {
    if (myConnPool) return;
    if (!myConfig) throw std::runtime_error("No configuration");
    const RConnParameter p = ConnParameterFromDataBase(myConfig->DataBase(), fPath);
    myConnPool = new TDataConnectionPool(p, TDBType::Access, QCoreApplication::instance());
    myConnPool->StartSweepTimer();
}

bool TWindowDatabase::IsOpen() const { return fConn.IsOpen() && myConnPool; }

bool TWindowDatabase::Probe() { return ConnCheckAndConnect(fConn, fPath); }

TDbConnection &TWindowDatabase::connection() {
    if (!fConn.IsOpen()) fConn.Open(fPath);
    return fConn;
}

TDbRows TWindowDatabase::ReadRealtimeGrid(const QStringList &captions) {
    TDbRows r = LoadRealtimeGrid(connection(), kRealtimeGridRows);
    RequestRealtimeTrim(fPath, kRealtimeGridRows);
    if (captions.size() == r.columns.size()) r.columns = captions;
    return r;
}

int TWindowDatabase::DeleteRealtimeRows(const std::vector<qint64> &ids) {
    return ::DeleteRealtimeRows(connection(), ids);
}
