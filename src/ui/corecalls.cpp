#include "ui/corecalls.h"

#include <atomic>
#include <stdexcept>

#include "acquisition/runlog.h"
#include "services/language.h"

namespace corecalls {

namespace {
std::atomic<bool> g_newData{false};
std::atomic<int> g_ticksSinceNewData{0};
std::atomic<double> g_latestDataTime{0};
std::atomic<bool> g_realtimeBusy{false};
std::atomic<int> g_mailThreads{0};
}  // namespace

void CreateCpuProbe() {}
double CpuUsagePercent() { return 0; }
double WorkingSetBytes() { return 0; }
int ThreadCount() { return 0; }
void TrimWorkingSetNow() {}
void InstallWorkingSetTrimmer() {}

void CompactDatabase() {}
void OpenMainConnection() {}
void ProbeMainConnection() {}
void CreateConnectionPool() {}
int PoolConnCount() { return 0; }
int PoolConnMax() { return 0; }
bool BackupDue(TDateTime) { return false; }
void BackupDatabase() {}

bool NewDataFlag() { return g_newData; }
void SetNewDataFlag(bool on) { g_newData = on; }
int TicksSinceNewData() { return g_ticksSinceNewData; }
void SetTicksSinceNewData(int n) { g_ticksSinceNewData = n; }
void BumpTicksSinceNewData() { ++g_ticksSinceNewData; }
TDateTime LatestDataTime() { return g_latestDataTime; }
void SetLatestDataTime(TDateTime t) { g_latestDataTime = t; }
bool RealtimeTableBusy() { return g_realtimeBusy; }
void SetRealtimeTableBusy(bool on) { g_realtimeBusy = on; }

status::TStatistics QueryStatistics() { throw std::runtime_error("no statistics"); }

GridRows QueryRealtimeGrid(const QString &) { return {}; }
int DeleteRealtimeRows(const std::vector<qint64> &) { return 0; }

void CreateCalculator() {}
void RefreshRealtimeFromPhysical() {}
void RefreshDeviceLastDataTime() {}
void LoadFirstValues() {}

void StartMailRun(const QString &) {}
int MailThreadCount() { return g_mailThreads; }
void ResetMailThreadCount() { g_mailThreads = 0; }
bool StopAllMailRuns(int) { return true; }

void CreateLanguage(const QString &, const QString &) {}
void ChangeLanguage(const QString &) {}
QString KeywordText(const QString &key, const QString &) { return GetLanguageKeyword(key); }
QString KeywordText(const QString &key) { return GetLanguageKeyword(key); }
void AttachRunLog(QPlainTextEdit *) {}

}  // namespace corecalls
