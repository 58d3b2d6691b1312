// Storage of the monitoring data in DATA.mdb: the three tables, the row
// statements (the writer of a mail's rows, TMailRowWriter in mailrows.h,
// runs them), the statistics of the real-time page, the newest-row look-ups,
// the real-time grid, the database probe and the backup.
//
// Tables (see data/schema.sql): data_Original (raw values), data_RealTime
// (raw values with project and device name, trimmed to the newest 100 rows
// in the background whenever the grid reloads) and data_Physical (converted
// values rounded to three decimals). Each holds at most one row per
// (DeviceID, DateTime): the UNIQUE constraint enforces it, the statements
// insert with INSERT OR IGNORE and learn from the change count whether they
// stored the row, so two overlapping mail runs never both store one mail.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <vector>

#include "acquisition/monitordata.h"
#include "config/records.h"
#include "services/connpool.h"
#include "services/database.h"
#include "services/datetime.h"

// ---------------------------------------------------------------------------
// Flags shared with the scheduler tick.

// A row was stored since the last reload of the real-time grid.
extern std::atomic<bool> NewDataFlag;
// Scheduler ticks since the last stored row.
extern std::atomic<int> TicksSinceNewData;
// The newest data time seen (0 before any).
extern std::atomic<TDateTime> LatestDataTime;
// Raises LatestDataTime to t when t is later.
void NoteLatestDataTime(TDateTime t);

// ---------------------------------------------------------------------------
// Tables and columns.

extern const char *const kTableOriginal;  // "data_Original"
extern const char *const kTableRealtime;  // "data_RealTime"
extern const char *const kTablePhysical;  // "data_Physical"
// "BatVol", "ChgVol", "SigValue", "TempValue".
QStringList StatusColumnNames();
// "CH01" ... "CH32".
QStringList ChannelColumnNames();
// A physical value as stored: rounded to three decimals (half away from zero
// as the decimal text shows it), never -0.
double RoundTo3(double v);

// Checks that the connection's database has the three tables with the
// columns the system reads and writes; throws TDbError naming what is
// missing. For the start-up, so that a wrong DATA.mdb is reported at once.
void VerifyDataTables(TDbConnection &conn);

// ---------------------------------------------------------------------------
// Row statements.

// How long a writer waits for a pooled connection before it gives up.
constexpr int kWriterConnWaitMs = 10000;

// One row on one connection: true when the row was written, false when a
// row with that device id and date-time already exists. Throw TDbError. The
// program writes mail rows through TMailRowWriter only; these are its
// statements (and a test's way to lay out rows).
bool StoreOriginalRow(TDbConnection &conn, const TMonitorDataSource &d);
bool StoreRealtimeRow(TDbConnection &conn, const TMonitorDataSource &d, const QString &prjName, const QString &devName);
bool StorePhysicalRow(TDbConnection &conn, const TMonitorDataPhysical &d);

// Makes every transaction committed so far on conn's database durable (WAL
// databases commit with synchronous=NORMAL, see TDbConnection::Open): syncs the write-ahead log to disk
// (frames already copied into the database file were synced by the
// checkpoint that copied them). For WAL databases only; throws TDbError when
// the log cannot be synced.
void SyncWriteAheadLog(TDbConnection &conn);

// ---------------------------------------------------------------------------
// The mails a mail server's previous run saw (table mail_SeenUIDL, see
// data/schema.sql), by unique id, with each mail's date (nullopt: none).

using TSeenMails = QHash<QByteArray, std::optional<TDateTime>>;
extern const char *const kTableSeenUidl;  // "mail_SeenUIDL"
// Creates the table when an older DATA.mdb lacks it. Throws TDbError.
void EnsureSeenMailTable(TDbConnection &conn);
// The set the server's previous run kept; nullopt when it kept none yet.
std::optional<TSeenMails> LoadSeenMails(TDbConnection &conn, const QString &serverName);
// Forgets ids kept for the server without the mark of a set (left by a
// run that ended early before the server's first set was kept), so that
// the table holds the ids of no set but those the next run's batches keep.
void ForgetUnmarkedSeenMails(TDbConnection &conn, const QString &serverName);
// Turns the server's set into `seen` (and marks that it has one), in one
// transaction, when the table holds `kept` for the server now (the set its
// previous run kept and the ids kept since): only the ids that differ are
// written. Throws TDbError.
void UpdateSeenMails(TDbConnection &conn, const QString &serverName, const TSeenMails &kept, const TSeenMails &seen);

// ---------------------------------------------------------------------------
// Statistics of data_Original (each on a connection borrowed from the pool;
// throw TDbError when none is lent or the query fails).

qint64 CountAllData(TDataConnectionPool *pool = myConnPool);
// Rows per day between the oldest and the newest DateTime: 0 for no rows,
// the row count when all rows share one time stamp. Also raises
// LatestDataTime to the newest DateTime.
double GetDailyAverageCount(TDataConnectionPool *pool = myConnPool);
// Rows later than today's midnight (a row at 00:00:00 is not counted).
qint64 CountTodayData(TDataConnectionPool *pool = myConnPool, TDateTime now = dt::Now());
// Rows later than yesterday's midnight and earlier than today's.
qint64 CountYesterdayData(TDataConnectionPool *pool = myConnPool, TDateTime now = dt::Now());

// ---------------------------------------------------------------------------
// Newest row of a device (start-up loads). nullopt when it has none.

std::optional<TMonitorDataSource> SelectNewestOriginal(TDbConnection &conn, const QString &devID);
std::optional<TMonitorDataPhysical> SelectNewestPhysical(TDbConnection &conn, const QString &devID);
std::optional<TDateTime> SelectNewestOriginalTime(TDbConnection &conn, const QString &devID);

// Reads a whole row of data_Original / data_Physical from a statement whose
// current row has the table's columns.
TMonitorDataSource ReadOriginalRow(const TDbStatement &st);
TMonitorDataPhysical ReadPhysicalRow(const TDbStatement &st);

// ---------------------------------------------------------------------------
// The real-time grid (main window's own connection).

constexpr int kRealtimeGridRows = 100;
// The grid's columns in order: ID, DateTime, ProjectName, DeviceName,
// DeviceID, BatVol, ChgVol, SigValue, TempValue, CH01 ... CH32. The captions
// are the user interface's business.
QStringList RealtimeGridColumns();
// Reads the newest keepRows rows of data_RealTime, newest first (by time,
// then ID). A plain read: it never waits for the trim or for writers, and
// costs the same whatever the table holds. Throws TDbError.
TDbRows LoadRealtimeGrid(TDbConnection &conn, int keepRows = kRealtimeGridRows);
// Deletes every row of data_RealTime older (by time, then ID) than its newest
// keepRows rows, at most stepRows rows per statement, each statement a
// transaction of its own with a pause after it, so a writer never waits for
// more than one step. A set cancel flag stops it between steps. Returns the
// deleted rows. Throws TDbError.
constexpr int kRealtimeTrimStepRows = 2000;
qint64 TrimRealtimeTable(TDbConnection &conn, int keepRows = kRealtimeGridRows, int stepRows = kRealtimeTrimStepRows,
                         const std::atomic<bool> *cancel = nullptr);
// The trim of every grid reload runs on a worker thread of its own, with
// its own connection, off the window's thread: a request starts it, or,
// while it runs, makes it trim once more when done. False when no thread
// could be started.
bool RequestRealtimeTrim(const QString &dbPath, int keepRows = kRealtimeGridRows);
bool RealtimeTrimRunning();
// Rows the worker deleted since the process started, and the error of its
// last trim (empty when it succeeded).
qint64 RealtimeRowsTrimmed();
QString LastRealtimeTrimError();
// Waits at most timeoutMs for the worker to end; true when none runs.
bool WaitForRealtimeTrim(int timeoutMs);
// Asks the worker to stop after its current step and waits at most
// timeoutMs; true when none runs afterwards.
bool StopRealtimeTrim(int timeoutMs);
// Deletes the rows with these IDs (the grid's delete button), in one
// transaction; returns the deleted rows.
int DeleteRealtimeRows(TDbConnection &conn, const std::vector<qint64> &ids);

// ---------------------------------------------------------------------------
// Probe of the main window's connection (every tenth scheduler tick).
// Opens a closed connection (a failure there throws); runs a query; when it
// fails, logs message 11, reopens dbPath (logging 12 + TAB + the error when
// that fails) and logs 13. Returns whether the connection works afterwards.
bool ConnCheckAndConnect(TDbConnection &conn, const QString &dbPath);

// ---------------------------------------------------------------------------
// Backup.

// dir of dbPath + "DATA" + now as "YYYYMMDDHHMMSS" + ".mdb".
QString BackupFileName(const QString &dbPath, TDateTime now);
// A consistent copy of a live database (SQLite's online backup), written
// beside the destination and renamed over it. The whole copy reads one
// snapshot in one read transaction, so writers committing meanwhile neither
// wait for it nor make it start over. A set cancel flag ends it early
// (nothing is left behind). False with the reason in error.
bool CopyDatabase(const QString &srcPath, const QString &destPath, QString *error = nullptr,
                  const std::atomic<bool> *cancel = nullptr);
// Copies dbPath to its backup file for now; a failure is written to the run
// log. Returns whether the copy succeeded.
bool BackupDatabaseFile(const QString &dbPath, TDateTime now, QString *backupPath = nullptr);
// The scheduler's backup: the copy, then lastBackupDT := now in myConfig and
// config.xml saved (also after a failed copy, so a failing copy is retried
// one interval later, not on every tick).
bool BackupDatabase(const QString &dbPath, TDateTime now = dt::Now());
// Whether the backup is due: backupInteDay > 0 and more than that many days
// since lastBackupDT. An interval of 0 or less means no automatic backup.
bool BackupDue(const TDataBase &db, TDateTime now);

// The scheduler's backup runs on a worker thread of its own; the tick only
// starts it and takes its outcome, and never waits for it.
// Takes the outcome of a copy that ended since the last call (lastBackupDT
// := the copy's start time and config.xml saved, as BackupDatabase does),
// then tells whether a new copy is due: none is running and the interval of
// myConfig's DATABASE settings has passed.
bool CollectBackupAndCheckDue(TDateTime now);
// Starts the copy of dbPath for now on its worker; false when one runs.
bool StartBackgroundBackup(const QString &dbPath, TDateTime now);
bool BackgroundBackupRunning();
// Asks a running copy to stop and waits for it at most timeoutMs; true when
// none runs afterwards.
bool StopBackgroundBackup(int timeoutMs);
// Waits at most timeoutMs for a running copy to end by itself.
bool WaitForBackgroundBackup(int timeoutMs);
