#include "acquisition/mailrows.h"

#include <QSet>
#include <exception>
#include <mutex>

#include <sqlite3.h>

#include "acquisition/conversion.h"
#include "acquisition/datarows.h"
#include "acquisition/dbstore.h"
#include "config/config.h"
#include "services/connpool.h"
#include "services/utils.h"

namespace {

// A failure that belongs to the one mail being written (a trigger or a
// constraint refused it, a value does not fit); any other failure is the
// database's and ends the whole batch.
bool MailOwnFailure(int code) {
    return code == SQLITE_CONSTRAINT || code == SQLITE_MISMATCH || code == SQLITE_TOOBIG || code == SQLITE_RANGE;
}

const QString &SeenIdSql() {
    static const QString sql =
        QStringLiteral("INSERT OR REPLACE INTO mail_SeenUIDL (ServerName, UIDL, MailDate) VALUES (?, ?, ?)");
    return sql;
}

const QString &PhysicalThereSql() {
    static const QString sql = QStringLiteral("SELECT count(*) FROM data_Physical WHERE DeviceID = ? AND DateTime = ?");
    return sql;
}

// SQLite's own threshold of the automatic checkpoint, in pages of log.
constexpr int kSqliteCheckpointPages = 1000;

// While it lives, the connection's commits note the log's size and leave
// the checkpoints (SQLite's own threshold again afterwards).
class LogPagesNoted {
public:
    LogPagesNoted(TDbConnection &conn, int *pages) : fDb(conn.Handle()) {
        if (fDb) sqlite3_wal_hook(fDb, &Note, pages);
    }
    ~LogPagesNoted() {
        if (fDb) sqlite3_wal_autocheckpoint(fDb, kSqliteCheckpointPages);
    }
    LogPagesNoted(const LogPagesNoted &) = delete;
    LogPagesNoted &operator=(const LogPagesNoted &) = delete;

private:
    static int Note(void *pages, sqlite3 *, const char *, int n) {
        *static_cast<int *>(pages) = n;
        return SQLITE_OK;
    }
    sqlite3 *fDb;
};

}  // namespace

// The state of one batch over its attempts: a conversion is done once and
// kept when the batch is stored again without a failed mail.
struct TMailRowWriter::Work {
    explicit Work(size_t n) : results(n), excluded(n, false), physical(n), names(n) {}
    std::vector<TMailStored> results;
    std::vector<bool> excluded;  // failed on its own: left out of the next attempt
    std::vector<std::optional<TMonitorDataPhysical>> physical;
    std::vector<std::pair<QString, QString>> names;
};

TMailRowWriter::TMailRowWriter(TConfig *cfg, QString serverName) : fCfg(cfg), fServer(std::move(serverName)) {}

std::vector<TMailStored> TMailRowWriter::Store(TDbConnection &conn, const std::vector<TMailToStore> &mails) {
    Work w(mails.size());
    {
        std::optional<LogPagesNoted> noted;
        if (fLeaveCheckpoints) noted.emplace(conn, &fLogPages);
        // Each attempt that fails on one mail leaves that mail out, so this ends.
        while (!StoreOnce(conn, mails, w)) {
        }
    }
    AfterCommit(mails, w.results);
    return w.results;
}

std::vector<TMailStored> TMailRowWriter::Store(TDataConnectionPool *pool, const std::vector<TMailToStore> &mails) {
    try {
        TPooledConn conn(pool, kWriterConnWaitMs);
        return Store(*conn, mails);
    } catch (...) {
        TMailStored failed;
        failed.error = ExceptionText(std::current_exception());
        return std::vector<TMailStored>(mails.size(), failed);
    }
}

TMailStored TMailRowWriter::Store(TDbConnection &conn, const TMonitorDataSource &rows) {
    return Store(conn, std::vector<TMailToStore>{TMailToStore{rows, {}, {}}}).front();
}

TMailStored TMailRowWriter::Store(TDataConnectionPool *pool, const TMonitorDataSource &rows) {
    return Store(pool, std::vector<TMailToStore>{TMailToStore{rows, {}, {}}}).front();
}

// One attempt: the original rows, the conversions, the real-time and
// physical rows, the seen ids, the commit. False when one mail failed on
// its own (it is marked and left out; the batch goes again).
bool TMailRowWriter::StoreOnce(TDbConnection &conn, const std::vector<TMailToStore> &mails, Work &w) {
    const size_t n = mails.size();
    auto written = [&](size_t i) { return !w.excluded[i] && mails[i].rows; };
    size_t current = n;  // the mail whose statements run
    QString error;
    try {
        TDbTransaction tx(conn, true);
        for (size_t i = 0; i < n; ++i) {
            if (w.excluded[i]) continue;
            w.results[i] = TMailStored();
            if (!mails[i].rows) continue;
            current = i;
            const TMonitorDataSource &raw = *mails[i].rows;
            TMailStored &r = w.results[i];
            r.original = StoreOriginalRow(conn, raw);
            if (!r.original) r.alreadyStored = conn.QueryInt(PhysicalThereSql(), {raw.devID, DbDate(raw.datetime)}) > 0;
        }
        current = n;
        Convert(mails, w);
        for (size_t i = 0; i < n; ++i) {
            if (!written(i) || w.results[i].alreadyStored) continue;
            current = i;
            const TMonitorDataSource &raw = *mails[i].rows;
            const bool realtime = StoreRealtimeRow(conn, raw, w.names[i].first, w.names[i].second);
            const bool physical = StorePhysicalRow(conn, *w.physical[i]);
            w.results[i].stored = w.results[i].original || realtime || physical;
        }
        current = n;
        if (!fServer.isEmpty()) {
            for (size_t i = 0; i < n; ++i) {
                if (w.excluded[i] || mails[i].uid.isEmpty()) continue;
                conn.Execute(SeenIdSql(), {fServer, QString::fromLatin1(mails[i].uid),
                                           mails[i].date ? TDbValue(DbDate(*mails[i].date)) : TDbValue()});
            }
        }
        tx.Commit();
        return true;
    } catch (const TDbError &e) {
        if (current < n && MailOwnFailure(e.Code())) {
            w.excluded[current] = true;
            w.results[current] = TMailStored();
            w.results[current].error = e.Message();
            return false;
        }
        error = e.Message();
    } catch (...) {
        error = ExceptionText(std::current_exception());
    }
    // The database failed: nothing of the batch is stored.
    if (error.isEmpty()) error = QStringLiteral("Unknown error");
    for (size_t i = 0; i < n; ++i) {
        if (w.excluded[i]) continue;
        w.results[i] = TMailStored();
        w.results[i].error = error;
    }
    return true;
}

// The conversions and names of the batch, under the configuration's lock
// taken once for a few mails at a time (so the readers of the
// configuration, the run's decoding among them, never wait long); no
// statement runs meanwhile.
void TMailRowWriter::Convert(const std::vector<TMailToStore> &mails, Work &w) {
    constexpr int kMailsPerLock = 8;
    std::unique_lock<std::recursive_mutex> lock;
    int underLock = 0;
    for (size_t i = 0; i < mails.size(); ++i) {
        if (w.excluded[i] || !mails[i].rows || w.results[i].alreadyStored) continue;
        const TMonitorDataSource &raw = *mails[i].rows;
        if (fCfg && !lock.owns_lock()) {
            lock = fCfg->Lock();
            underLock = 0;
        }
        if (fCfg) {
            auto it = fNames.constFind(raw.devID);
            if (it == fNames.cend())
                it = fNames.insert(raw.devID,
                                   {fCfg->GetPrjNameFromDevID(raw.devID), fCfg->GetDevNameFromDevID(raw.devID)});
            w.names[i] = it.value();
        }
        if (!w.physical[i]) {
            TMonitorDataPhysical p;
            if (fCfg)
                CalcPhysicalData(*fCfg, raw, p);
            else
                CopyRawToPhysical(raw, p);
            w.physical[i] = std::move(p);
        }
        if (lock.owns_lock() && ++underLock == kMailsPerLock) lock.unlock();
    }
}

// The effects of the committed rows outside the database.
void TMailRowWriter::AfterCommit(const std::vector<TMailToStore> &mails, const std::vector<TMailStored> &results) {
    QHash<QString, TDateTime> newest;  // by device id, of the original rows written
    bool any = false;
    for (size_t i = 0; i < mails.size(); ++i) {
        const TMailStored &r = results[i];
        if (r.Failed() || !mails[i].rows) continue;
        any = any || r.stored;
        if (!r.original) continue;
        const TMonitorDataSource &raw = *mails[i].rows;
        NoteLatestDataTime(raw.datetime);
        auto it = newest.find(raw.devID);
        if (it == newest.end())
            newest.insert(raw.devID, raw.datetime);
        else if (it.value() < raw.datetime)
            it.value() = raw.datetime;
    }
    if (any) {
        NewDataFlag.store(true);
        TicksSinceNewData.store(0);
    }
    if (newest.isEmpty() || !fCfg) return;
    // The first device with the id moves on to the new data time.
    auto lock = fCfg->Lock();
    QSet<QString> done;
    for (TProject &prj : fCfg->Projects())
        for (TDevice &dev : prj.devs) {
            auto it = newest.constFind(dev.id);
            if (it == newest.cend() || done.contains(dev.id)) continue;
            done.insert(dev.id);
            if (dev.lastDateDT < it.value()) dev.lastDateDT = it.value();
        }
}
