// The main window's calls into the configuration, database, conversion,
// mail-run, text-store and process-probe code, gathered in one place.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

#include "services/datetime.h"
#include "view/statusfigures.h"

class QObject;
class QPlainTextEdit;

namespace corecalls {

// Process figures of this program.
void CreateCpuProbe();
double CpuUsagePercent();
double WorkingSetBytes();
int ThreadCount();
void TrimWorkingSetNow();
void InstallWorkingSetTrimmer();

// The database: the main window's own connection, the pool, backup.
// At start the file is waited for this long while another program holds it
// locked (a backup tool, a second reader); a later attempt waits only
// briefly, so the window stays responsive while it retries.
constexpr int kStartBusyTimeoutMs = 3000;
constexpr int kRetryBusyTimeoutMs = 200;
void CompactDatabase();
void OpenMainConnection();
// Whether DATA.mdb can be opened and read now, waiting at most busyTimeoutMs
// for a lock; throws TDbError with the reason when not.
void CheckDatabaseOpens(int busyTimeoutMs);
// The main window's connection is open and the pool exists.
bool DatabaseOpen();
void ProbeMainConnection();
void CreateConnectionPool();
int PoolConnCount();
int PoolConnMax();
bool BackupDue(TDateTime now);
// Closes the main window's connection and frees the pool.
void CloseDatabase();
void BackupDatabase();
bool StopBackup(int timeoutMs);

// Flags shared with the row writers.
bool NewDataFlag();
void SetNewDataFlag(bool on);
int TicksSinceNewData();
void SetTicksSinceNewData(int n);
void BumpTicksSinceNewData();
TDateTime LatestDataTime();
void SetLatestDataTime(TDateTime t);
bool RealtimeTableBusy();
void SetRealtimeTableBusy(bool on);

// Statistics for the status panel; runs its queries on the calling thread
// on pooled connections.
status::TStatistics QueryStatistics();

// The real-time grid on the main window's connection: the rows of a
// statement (column 0 the ID), and deleting rows by ID in one transaction.
// Reading also starts the trim of data_RealTime to the rows shown, on a
// worker thread.
struct GridRows {
    QStringList captions;
    std::vector<std::vector<QVariant>> rows;
};
GridRows QueryRealtimeGrid(const QStringList &captions);
int DeleteRealtimeRows(const std::vector<qint64> &ids);
// Stops the trim after its current step; true when none runs afterwards.
bool StopRealtimeTrim(int timeoutMs);

// Start-up loads of the conversion.
void CreateCalculator();
void RefreshRealtimeFromPhysical();
void RefreshDeviceLastDataTime();
void LoadFirstValues();

// Mail runs. A second run of a server whose run still goes is refused
// with a run-log line; returns whether a run started.
bool StartMailRun(const QString &serverName);
int MailThreadCount();
void ResetMailThreadCount();
bool StopAllMailRuns(int timeoutMs);

// The text store.
void CreateLanguage(const QString &fileName, const QString &language);
void ChangeLanguage(const QString &language);
QString KeywordText(const QString &key, const QString &attribute);
void AttachRunLog(QPlainTextEdit *view);

}  // namespace corecalls
