#include "ui/corecalls.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "acquisition/conversion.h"
#include "acquisition/dbstore.h"
#include "acquisition/mailrun.h"
#include "acquisition/mailstart.h"
#include "acquisition/scheduler.h"
#include "buildinfo.h"
#include "config/config.h"
#include "config/connparams.h"
#include "services/calculator.h"
#include "services/connpool.h"
#include "services/database.h"
#include "services/language.h"
#include "services/procprobe.h"
#include "services/runlog.h"
#include "services/utils.h"
#include "ui/language/language_form.h"
#include "ui/pages/realtime/runlog_view.h"

namespace corecalls {

namespace {
std::atomic<bool> g_realtimeBusy{false};
// The main window's own connection (main thread only).
std::unique_ptr<TDbConnection> g_mainConn;

QString dbPath() { return AppDir + "DATA.mdb"; }
}  // namespace

// ---- Process figures -------------------------------------------------------

void CreateCpuProbe() {
    if (!myCpuUsage) myCpuUsage = new TCpuUsage;
}
double CpuUsagePercent() { return myCpuUsage ? myCpuUsage->GetCpuUsageSelf() : 0.0; }
double WorkingSetBytes() { return static_cast<double>(GetSelfMemory()); }
int ThreadCount() { return GetSelfThreadCount(); }
void TrimWorkingSetNow() { ::TrimWorkingSetNow(); }
void InstallWorkingSetTrimmer() { InstallSaveMemTrimmer(qApp, 5000); }

// ---- Database ---------------------------------------------------------------

void CompactDatabase() {
    // A file that cannot serve (missing, empty, not SQLite, tables missing)
    // is named with its own fault, not as a failed compaction.
    {
        TDbConnection conn(dbPath(), kStartBusyTimeoutMs);
        VerifyDataTables(conn);
        if (!CompactionWorthwhile(conn)) return;  // a compact file costs nothing
    }
    if (!CompactAccessDb(dbPath(), {}, kStartBusyTimeoutMs))
        throw std::runtime_error(("Cannot compact " + dbPath()).toStdString());
}

void OpenMainConnection() {
    // A file locked by another program is waited for a few seconds, not
    // given up at the first lock; the connection then keeps the usual wait.
    CheckDatabaseOpens(kStartBusyTimeoutMs);
    if (!g_mainConn) g_mainConn = std::make_unique<TDbConnection>();
    g_mainConn->Open(dbPath());
}

bool DatabaseOpen() { return g_mainConn && g_mainConn->IsOpen() && myConnPool; }

void CheckDatabaseOpens(int busyTimeoutMs) {
    TDbConnection probe(dbPath(), busyTimeoutMs);
    probe.QueryInt(QStringLiteral("SELECT count(*) FROM sqlite_master"));
}

static TDbConnection &mainConn() {
    if (!g_mainConn) g_mainConn = std::make_unique<TDbConnection>();
    if (!g_mainConn->IsOpen()) g_mainConn->Open(dbPath());
    return *g_mainConn;
}

void ProbeMainConnection() {
    if (!g_mainConn) g_mainConn = std::make_unique<TDbConnection>();
    ConnCheckAndConnect(*g_mainConn, dbPath());
}

void CreateConnectionPool() {
    if (myConnPool) return;
    if (!myConfig) throw std::runtime_error("No configuration");
    const RConnParameter p = ConnParameterFromDataBase(myConfig->DataBase(), dbPath());
    myConnPool = new TDataConnectionPool(p, TDBType::Access, qApp);
    myConnPool->StartSweepTimer();
}

void CloseDatabase() {
    ::StopRealtimeTrim(5000);
    g_mainConn.reset();
    TDataConnectionPool *pool = myConnPool;
    myConnPool = nullptr;
    delete pool;
}

int PoolConnCount() { return myConnPool ? myConnPool->ConnCount() : 0; }
int PoolConnMax() { return myConnPool ? myConnPool->ConnParameter().ConnMax : 0; }

// The backup copies on a worker thread; the tick takes its outcome and
// starts the next one, never waiting for it.
bool BackupDue(TDateTime now) { return CollectBackupAndCheckDue(now); }
void BackupDatabase() { StartBackgroundBackup(dbPath(), dt::Now()); }
bool StopBackup(int timeoutMs) { return StopBackgroundBackup(timeoutMs); }

// ---- Flags ------------------------------------------------------------------

bool NewDataFlag() { return ::NewDataFlag.load(); }
void SetNewDataFlag(bool on) { ::NewDataFlag = on; }
int TicksSinceNewData() { return ::TicksSinceNewData.load(); }
void SetTicksSinceNewData(int n) { ::TicksSinceNewData = n; }
void BumpTicksSinceNewData() { ++::TicksSinceNewData; }
TDateTime LatestDataTime() { return ::LatestDataTime.load(); }
void SetLatestDataTime(TDateTime t) { ::LatestDataTime = t; }
bool RealtimeTableBusy() { return g_realtimeBusy; }
void SetRealtimeTableBusy(bool on) { g_realtimeBusy = on; }

// ---- Statistics ---------------------------------------------------------------

status::TStatistics QueryStatistics() {
    status::TStatistics st;
    try {
        st.dailyAverage = GetDailyAverageCount(myConnPool);
        st.yesterday = static_cast<int>(CountYesterdayData(myConnPool));
        st.today = static_cast<int>(CountTodayData(myConnPool));
        st.total = static_cast<int>(CountAllData(myConnPool));
    } catch (...) {
        // The figures up to the failing query are shown.
    }
    return st;
}

// ---- Real-time grid -------------------------------------------------------------

GridRows QueryRealtimeGrid(const QStringList &captions) {
    TDbRows r = LoadRealtimeGrid(mainConn(), kRealtimeGridRows);
    // The table is trimmed to the rows shown off the window's thread.
    RequestRealtimeTrim(dbPath(), kRealtimeGridRows);
    GridRows g;
    g.captions = captions.size() == r.columns.size() ? captions : r.columns;
    g.rows.reserve(r.rows.size());
    for (auto &row : r.rows) g.rows.emplace_back(row.begin(), row.end());
    return g;
}

int DeleteRealtimeRows(const std::vector<qint64> &ids) { return ::DeleteRealtimeRows(mainConn(), ids); }
bool StopRealtimeTrim(int timeoutMs) { return ::StopRealtimeTrim(timeoutMs); }

// ---- Conversion -------------------------------------------------------------

void CreateCalculator() {
    if (!myCalculator) myCalculator = new TCalculator;
}
void RefreshRealtimeFromPhysical() { ::RefreshRealtimeFromPhysical(); }
void RefreshDeviceLastDataTime() { ::RefreshDeviceLastDataTime(); }
void LoadFirstValues() { ::LoadFirstValues(); }

// ---- Mail runs ----------------------------------------------------------------

bool StartMailRun(const QString &serverName) { return StartMailRunOrLog(serverName); }
int MailThreadCount() { return ::MailThreadCount.load(); }
void ResetMailThreadCount() { ::MailThreadCount = 0; }
bool StopAllMailRuns(int timeoutMs) {
    if (::StopAllMailRuns(timeoutMs)) return true;
    // A run that did not end in time still borrows from the pool: the pool
    // outlives it (it is left to the end of the process, not freed with the
    // application). The configuration is never freed.
    if (myConnPool) myConnPool->setParent(nullptr);
    return false;
}

// ---- Text store -----------------------------------------------------------------

void CreateLanguage(const QString &fileName, const QString &language) {
    if (!myLanguage) {
        const bool rightKey = myConfig && myConfig->RightKey();
        myLanguage = CreateLanguageStore(fileName, rightKey);
        myLanguage->ShowHintNow = [] { return !myConfig || myConfig->ShowHint(); };
        myLanguage->ConfiguredLanguage = [] { return myConfig ? myConfig->Language() : QStringLiteral("CN"); };
        myLanguage->AppNameText = [] { return myConfig ? myConfig->AppName() : QString(); };
        myLanguage->VersionText = [] { return GetFileVersionText(QCoreApplication::applicationFilePath()); };
        myLanguage->BuildTimeText = [] {
            return dt::ToText(GetFileDateTime(QCoreApplication::applicationFilePath(), 1));
        };
    }
    myLanguage->SetLanStrCNorEN(language);
}

void ChangeLanguage(const QString &language) {
    if (myLanguage) myLanguage->ChangeLanguage(language);
}

QString KeywordText(const QString &key, const QString &attribute) {
    return myLanguage ? myLanguage->GetLanguageKeywordStr(key, attribute) : QString();
}

void AttachRunLog(QPlainTextEdit *view) { AttachRunLogView(view); }

}  // namespace corecalls
