/*
 * Reads process figures from the Linux /proc files and turns them into CPU, memory and thread
 * numbers, and gives freed heap memory back to the system. The parsers take raw file text, so
 * ReadProcFile feeds them and ListProcessIds with processGoesByName picks which process to read.
 * TCpuUsage keeps the previous CPU-tick count, time and pid, so its percentages depend on the gap
 * between successive calls on the same object. Trimming runs either directly or from a main-thread
 * timer, and every trim adds to a shared counter.
 */
#include "services/procprobe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>
#include <malloc.h>
#include <unistd.h>

// Null until the main window creates the probe; callers must not use it before then.
TCpuUsage *myCpuUsage = nullptr;

// ---------------------------------------------------------------------------
// /proc readers

namespace {

// Parses a whole field as a number: "12" gives true, while "12x", " 12" or an empty field give
// false, because the parse must end exactly at the field's end.
template <typename T>
bool toNumber(const QByteArray &field, T &out) {
    const char *b = field.constData();
    const char *e = b + field.size();
    auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e;
}

}  // namespace

std::optional<ProcStat> ParseProcStat(const QByteArray &text) {
    // "pid (comm) state ppid ..." — comm may hold blanks and parentheses, so
    // it ends at the last ')'.
    const qsizetype open = text.indexOf('(');
    // Taking the last ')' keeps a comm such as "a) b" whole.
    const qsizetype close = text.lastIndexOf(')');
    // open <= 0 also rejects text with nothing before '(', where the pid should be.
    if (open <= 0 || close < open) return std::nullopt;
    ProcStat st;
    if (!toNumber(text.left(open).trimmed(), st.pid)) return std::nullopt;
    st.comm = QString::fromUtf8(text.mid(open + 1, close - open - 1));
    // simplified() joins repeated blanks, so the split gives one entry per field; f.size() >= 20
    // guarantees f[19], which is field 22.
    const QList<QByteArray> f = text.mid(close + 1).simplified().split(' ');
    // f[0] is field 3 (state); field k is f[k - 3].
    if (f.size() < 20 || f[0].size() != 1) return std::nullopt;
    st.state = f[0][0];
    if (!toNumber(f[1], st.ppid)) return std::nullopt;
    // Field 14 is f[11] and field 15 is f[12]; their sum is the process's total CPU time in ticks.
    if (!toNumber(f[14 - 3], st.utime) || !toNumber(f[15 - 3], st.stime)) return std::nullopt;
    if (!toNumber(f[20 - 3], st.numThreads)) return std::nullopt;
    if (!toNumber(f[22 - 3], st.startTime)) return std::nullopt;
    return st;
}

std::optional<ProcStatus> ParseProcStatus(const QByteArray &text) {
    ProcStatus s;
    bool any = false;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, or one that starts with a colon, carries no key and is skipped.
        if (colon <= 0) continue;
        const QByteArray key = line.left(colon);
        const QByteArray value = line.mid(colon + 1).simplified();
        if (key == "Name") {
            // The kernel escapes '\\' and '\n' in the name; keep it as shown.
            s.name = QString::fromUtf8(line.mid(colon + 1).trimmed());
            any = true;
        } else if (key == "Uid") {
            qint64 uid;
            // The Uid line lists several ids; only the first, the real uid, is kept.
            if (toNumber(value.split(' ').value(0), uid)) s.realUid = uid, any = true;
        } else if (key == "VmRSS") {
            qint64 kb;
            // The value reads like "1234 kB", so only the number before the blank is used.
            if (toNumber(value.split(' ').value(0), kb)) s.vmRssKb = kb, any = true;
        } else if (key == "Tgid") {
            int id;
            if (toNumber(value, id)) s.tgid = id, any = true;
        } else if (key == "Threads") {
            int n;
            if (toNumber(value, n)) s.threads = n, any = true;
        }
    }
    // Text with none of the five keys, such as an empty read, gives no result at all instead of an
    // all-missing record.
    if (!any) return std::nullopt;
    return s;
}

QByteArray ReadProcFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

std::vector<int> ListProcessIds() {
    std::vector<int> ids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &e : entries) {
        bool ok = false;
        int pid = e.toInt(&ok);
        // Names such as "self" fail toInt and are skipped.
        if (ok && pid > 0) ids.push_back(pid);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

QString ProcessExePath(int pid) {
    QString target = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    // An executable replaced since the start (a rebuild) is marked deleted.
    if (target.endsWith(QLatin1String(" (deleted)"))) target.chop(10);
    return target;
}

namespace {
QString withoutExe(QString s) {
    if (s.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) s.chop(4);
    return s;
}
}  // namespace

bool ImageNameMatches(const QString &name, const QString &comm, const QString &exePath) {
    const QString want = withoutExe(name.trimmed());
    if (want.isEmpty()) return false;
    auto same = [&](const QString &candidate) {
        return !candidate.isEmpty() && withoutExe(candidate).compare(want, Qt::CaseInsensitive) == 0;
    };
    // Because the full path is compared too, a name given as a whole path also matches; "Foo.EXE"
    // matches a comm of "foo".
    return same(comm) || same(QFileInfo(exePath).fileName()) || same(exePath);
}

namespace {
// Whether a process goes by an image name (ImageNameMatches); its
// executable is looked at only when the name alone does not tell.
bool processGoesByName(int pid, const QString &comm, const QString &name) {
    // Reading the exe link is skipped when comm already matches, which saves a file-system call
    // for each process in a scan.
    if (ImageNameMatches(name, comm, QString())) return true;
    return ImageNameMatches(name, comm, ProcessExePath(pid));
}
}  // namespace

long ProcClockTicks() {
    // sysconf is called once; if it fails, the usual 100 ticks per second is assumed.
    static const long ticks = [] {
        long t = sysconf(_SC_CLK_TCK);
        return t > 0 ? t : 100;
    }();
    return ticks;
}

// ---------------------------------------------------------------------------
// CPU probe

namespace {

// A monotonic clock does not jump when the wall clock is set, so the interval between samples
// stays true.
qint64 monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

double TCpuUsage::Sample(int pid, quint64 cpuTicks, qint64 nowNs) {
    // The first sample, or another process than before (a restarted
    // program, a reused id): only note the values.
    if (m_bFirstTime || pid != m_pid || nowNs <= m_OldTimeNs || cpuTicks < m_lnOldValue) {
        m_bFirstTime = false;
        m_pid = pid;
        m_lnOldValue = cpuTicks;
        m_OldTimeNs = nowNs;
        return 0.0;
    }
    // For example, 50 ticks at 100 per second over 1 s of wall time is 0.5 s / 1 s, which gives 50
    // %.
    const double cpuSeconds = static_cast<double>(cpuTicks - m_lnOldValue) / static_cast<double>(ProcClockTicks());
    const double wallSeconds = static_cast<double>(nowNs - m_OldTimeNs) / 1e9;
    m_lnOldValue = cpuTicks;
    m_OldTimeNs = nowNs;
    const double pct = cpuSeconds / wallSeconds * 100.0;
    return pct > 0 ? pct : 0.0;
}

double TCpuUsage::GetCpuUsageSelf() {
    auto st = ParseProcStat(ReadProcFile(QStringLiteral("/proc/self/stat")));
    if (!st) return 0.0;
    return Sample(st->pid, st->utime + st->stime, monotonicNs());
}

double TCpuUsage::GetCpuUsage(const QString &processName) {
    const QString name = processName.trimmed();
    auto self = ParseProcStat(ReadProcFile(QStringLiteral("/proc/self/stat")));
    // This program is recognised without scanning /proc.
    if (self && processGoesByName(self->pid, self->comm, name))
        return Sample(self->pid, self->utime + self->stime, monotonicNs());
    // Another process: the oldest of that name.
    std::optional<ProcStat> best;
    for (int pid : ListProcessIds()) {
        auto st = ParseProcStat(ReadProcFile(QStringLiteral("/proc/%1/stat").arg(pid)));
        // Zombie and dead entries are skipped, since they no longer use CPU.
        if (!st || st->state == 'Z' || st->state == 'X' || !processGoesByName(pid, st->comm, name)) continue;
        // The strict < on the ascending pid list means that, on equal start times, the lower pid
        // wins.
        if (!best || st->startTime < best->startTime) best = st;
    }
    if (!best) {
        // No such process: the value counts as 0, like a process that used none.
        Sample(-1, 0, monotonicNs());
        return 0.0;
    }
    return Sample(best->pid, best->utime + best->stime, monotonicNs());
}

// ---------------------------------------------------------------------------
// Memory and threads

qint64 GetSelfMemory() {
    auto s = ParseProcStatus(ReadProcFile(QStringLiteral("/proc/self/status")));
    // VmRSS is given in kB, so it is scaled to bytes; a missing value (-1) or 0 gives 0.
    return s && s->vmRssKb > 0 ? s->vmRssKb * 1024 : 0;
}

qint64 GetProcessMemoryByWnd(const QObject *window) { return window ? GetSelfMemory() : 0; }

int GetProcessThreadCount(int pid) {
    if (pid <= 0) return 0;
    // /proc also answers for the id of any thread, with the figures of the
    // thread's process; only a process's own id counts.
    auto s = ParseProcStatus(ReadProcFile(QStringLiteral("/proc/%1/status").arg(pid)));
    return s && s->tgid == pid && s->threads > 0 ? s->threads : 0;
}

int GetSelfThreadCount() {
    auto s = ParseProcStatus(ReadProcFile(QStringLiteral("/proc/self/status")));
    return s && s->threads > 0 ? s->threads : 0;
}

// ---------------------------------------------------------------------------
// Working-set trimming

namespace {
bool g_trimRunning = false;  // main thread only: guards re-entry
std::atomic<int> g_trimCount{0};
}  // namespace

void TrimWorkingSet() {
    // With a pad of 0, glibc releases as much free heap memory as it can.
    malloc_trim(0);
    // Relaxed ordering is enough, because the counter only counts and orders no other data.
    g_trimCount.fetch_add(1, std::memory_order_relaxed);
}

void TrimWorkingSetNow() {
    TrimWorkingSet();
    // Without a QCoreApplication there is no event loop to run, so only the trim is done.
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void SaveMemTimerProc() {
    if (g_trimRunning) return;
    g_trimRunning = true;
    // The destructor clears the flag on every way out of the function.
    struct Clear {
        ~Clear() { g_trimRunning = false; }
    } clear;
    TrimWorkingSet();
}

QTimer *InstallSaveMemTrimmer(QObject *parent, int intervalMs) {
    auto *timer = new QTimer(parent);
    timer->setObjectName(QStringLiteral("SaveMemTrimmer"));
    // An interval of zero or less falls back to the five-second default.
    timer->setInterval(intervalMs > 0 ? intervalMs : 5000);
    // The timer is the lambda's context, so the connection ends when the timer is deleted.
    QObject::connect(timer, &QTimer::timeout, timer, [] { SaveMemTimerProc(); });
    timer->start();
    return timer;
}

int TrimCount() { return g_trimCount.load(std::memory_order_relaxed); }
