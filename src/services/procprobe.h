// Process probes read from /proc: the program's CPU use, memory and thread
// count for the status panel, and working-set trimming (returning freed heap
// memory to the system), on demand or every five seconds.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

class QObject;
class QTimer;

// ---------------------------------------------------------------------------
// /proc readers. The parsers take the file's text so they work on any text.

// The fields of /proc/<pid>/stat the program uses.
struct ProcStat {
    int pid = 0;
    QString comm;      // the name between the parentheses (may hold blanks and ')')
    char state = '?';  // R, S, D, Z, X, ...
    int ppid = 0;
    quint64 utime = 0;  // clock ticks in user mode
    quint64 stime = 0;  // clock ticks in kernel mode
    int numThreads = 0;
    quint64 startTime = 0;  // clock ticks after boot (field 22)
};
std::optional<ProcStat> ParseProcStat(const QByteArray &text);

// The fields of /proc/<pid>/status the program uses; -1 where missing.
struct ProcStatus {
    QString name;
    qint64 realUid = -1;
    qint64 vmRssKb = -1;  // resident set ("working set") in kB
    int tgid = -1;        // the process the task belongs to (its own id for a process)
    int threads = -1;
};
std::optional<ProcStatus> ParseProcStatus(const QByteArray &text);

// Reads a /proc file (their sizes read as 0, so it reads to the end).
// Empty when it cannot be read.
QByteArray ReadProcFile(const QString &path);
// Ids of the processes now listed in /proc, ascending.
std::vector<int> ListProcessIds();
// Full path of a process's executable; empty when it cannot be read.
QString ProcessExePath(int pid);
// Whether a process goes by an image name: its name (comm), its
// executable's file name or full path equals the name without regard to
// letter case; a ".exe" at the end of either side is ignored.
bool ImageNameMatches(const QString &name, const QString &comm, const QString &exePath);
// Clock ticks per second of the times in /proc/<pid>/stat.
long ProcClockTicks();

// ---------------------------------------------------------------------------
// CPU probe

// CPU use of one process between two calls, as a percentage of one
// processor (several busy processors give more than 100).
class TCpuUsage {
public:
    TCpuUsage() = default;

    // The process named by its image name (without extension; compared
    // without regard to letter case): this program when the name is its
    // own, otherwise the oldest process of that name. 0 on the first call,
    // when no such process exists, and when the process has changed since
    // the previous call; never negative.
    double GetCpuUsage(const QString &processName);
    // The same for this process.
    double GetCpuUsageSelf();

    // The measurement itself, for a process's CPU time in clock ticks at a
    // monotonic time in nanoseconds: percentage since the previous sample,
    // 0 on the first. A pid different from the previous sample restarts.
    double Sample(int pid, quint64 cpuTicks, qint64 nowNs);

private:
    bool m_bFirstTime = true;
    int m_pid = -1;
    quint64 m_lnOldValue = 0;
    qint64 m_OldTimeNs = 0;
};

// The program's one probe; the main window creates it at start.
extern TCpuUsage *myCpuUsage;

// ---------------------------------------------------------------------------
// Memory and threads

// Resident set of the program itself in bytes; 0 when it cannot be read.
qint64 GetSelfMemory();
// Resident set of the process that owns the window: the program's own, as
// every window it shows is its own; 0 for no window.
qint64 GetProcessMemoryByWnd(const QObject *window);

// Threads of the process with that id; 0 when it cannot be read, and for
// an id that is no process's (another thread of a process, say).
int GetProcessThreadCount(int pid);
// Threads of the program itself, the mail-reading and log threads included.
int GetSelfThreadCount();

// ---------------------------------------------------------------------------
// Working-set trimming

// Gives freed heap memory back to the system.
void TrimWorkingSet();
// The same, then processes pending events (main thread; the status panel's
// memory label calls it on a double click).
void TrimWorkingSetNow();
// The trimmer's timer callback: trims unless a trim is already running.
void SaveMemTimerProc();
// Installs the trimmer: a timer on the calling (main) thread that calls
// SaveMemTimerProc every intervalMs. Installed only when the configuration's
// SaveMem is on; without a parent it runs until the process ends.
QTimer *InstallSaveMemTrimmer(QObject *parent = nullptr, int intervalMs = 5000);
// How many trims have run (for tests).
int TrimCount();
