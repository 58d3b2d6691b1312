#include "query/windowdb.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <stdexcept>
#include <thread>

#include "acquisition/dbstore.h"
#include "config/config.h"
#include "config/connparams.h"
#include "services/connpool.h"

// An attempt of OpenInBackground. Every field is used on the main thread
// only: the worker sees nothing of it but hands its outcome over by a queued
// call.
struct TWindowDatabase::TBackgroundOpen {
    TWindowDatabase *owner = nullptr;  // cleared when the owner goes
    bool running = false;              // started, outcome not handed over yet
    std::thread worker;
    ~TBackgroundOpen() {
        // Joined by the owner; one left running (the owner never went) ends
        // on its own.
        if (worker.joinable()) worker.detach();
    }
};

TWindowDatabase::TWindowDatabase(QString path)
    : fPath(std::move(path)),
      fConn(std::make_unique<TDbConnection>()),
      fBackground(std::make_shared<TBackgroundOpen>()) {
    fBackground->owner = this;
}

TWindowDatabase::~TWindowDatabase() {
    fBackground->owner = nullptr;
    if (fBackground->worker.joinable()) fBackground->worker.join();
}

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
    fConn->Open(fPath, busyTimeoutMs);
    fConn->SetBusyTimeout(TDbConnection::kDefaultBusyTimeoutMs);
}

bool TWindowDatabase::OpenInBackground(int busyTimeoutMs, QObject *context,
                                       std::function<void(const QString &error)> done) {
    TBackgroundOpen &b = *fBackground;
    if (b.running) return false;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) throw std::logic_error("No application object to hand the connection to");
    // The last attempt has handed its outcome over: its thread has ended or
    // is about to.
    if (b.worker.joinable()) b.worker.join();
    b.running = true;
    try {
        b.worker = std::thread([state = fBackground, path = fPath, busyTimeoutMs, app, ctx = QPointer<QObject>(context),
                                done = std::move(done)] {
            // Opened here, used on the main thread from the hand-over on;
            // the queued call orders the two.
            auto opened = std::make_shared<std::unique_ptr<TDbConnection>>();
            QString error;
            try {
                auto c = std::make_unique<TDbConnection>(path, busyTimeoutMs);
                c->SetBusyTimeout(TDbConnection::kDefaultBusyTimeoutMs);
                *opened = std::move(c);
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            } catch (...) {
                error = QStringLiteral("Cannot open the database ") + path;
            }
            QMetaObject::invokeMethod(
                app,
                [state, opened, error, ctx, done] {
                    state->running = false;
                    if (!state->owner) return;
                    if (*opened) state->owner->fConn = std::move(*opened);
                    if (ctx && done) done(error);
                },
                Qt::QueuedConnection);
        });
    } catch (...) {
        b.running = false;
        throw;
    }
    return true;
}

bool TWindowDatabase::OpeningInBackground() const { return fBackground->running; }

void TWindowDatabase::OpenPool() {
    if (myConnPool) return;
    if (!myConfig) throw std::runtime_error("No configuration");
    const RConnParameter p = ConnParameterFromDataBase(myConfig->DataBase(), fPath);
    auto *pool = new TDataConnectionPool(p, TDBType::Access, QCoreApplication::instance());
    pool->StartSweepTimer();
    myConnPool = pool;
}

bool TWindowDatabase::IsOpen() const { return fConn->IsOpen() && myConnPool; }

bool TWindowDatabase::Probe() { return ConnCheckAndConnect(*fConn, fPath); }

TDbConnection &TWindowDatabase::connection() {
    fConn->OpenUsable(fPath);
    return *fConn;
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
