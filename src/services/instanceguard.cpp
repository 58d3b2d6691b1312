// Ending older instances: each is asked to quit with SIGTERM (the program
// turns it into an orderly quit) and killed only when it is still there
// after the time-out. Signals go through a pidfd where the system has them,
// so a process id reused meanwhile is never hit.
#include "services/instanceguard.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "services/procprobe.h"
#include "services/utils.h"

GuardExe ProcessExe(int pid) {
    GuardExe e;
    const QByteArray link = QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit();
    struct stat st {};
    if (::stat(link.constData(), &st) != 0) return e;
    e.known = true;
    e.dev = static_cast<quint64>(st.st_dev);
    e.ino = static_cast<quint64>(st.st_ino);
    QString target = QFileInfo(QString::fromLocal8Bit(link)).symLinkTarget();
    if (target.endsWith(QLatin1String(" (deleted)"))) {
        target.chop(10);
        e.deleted = true;
    }
    e.path = target;
    return e;
}

bool SameProgramFile(const GuardExe &other, const GuardExe &self) {
    if (!other.known || !self.known) return false;
    if (other.dev == self.dev && other.ino == self.ino) return true;
    return other.deleted && !self.deleted && !other.path.isEmpty() && other.path == self.path;
}

std::vector<GuardProcess> OlderInstances(const std::vector<GuardProcess> &all, const QString &imageName,
                                         const GuardProcess &self) {
    std::vector<GuardProcess> out;
    for (const GuardProcess &p : all) {
        if (p.pid == self.pid || p.uid != self.uid) continue;
        const bool older = p.startTime < self.startTime || (p.startTime == self.startTime && p.pid < self.pid);
        if (!older || !ImageNameMatches(imageName, p.comm, p.exePath)) continue;
        // Another program of that name, or another installation of this one,
        // is none of ours.
        if (!SameProgramFile(p.exe, self.exe)) continue;
        out.push_back(p);
    }
    std::sort(out.begin(), out.end(), [](const GuardProcess &a, const GuardProcess &b) {
        return a.startTime != b.startTime ? a.startTime < b.startTime : a.pid < b.pid;
    });
    return out;
}

namespace {

std::optional<GuardProcess> readProcess(int pid) {
    auto st = ParseProcStat(ReadProcFile(QStringLiteral("/proc/%1/stat").arg(pid)));
    if (!st || st->state == 'Z' || st->state == 'X') return std::nullopt;
    auto status = ParseProcStatus(ReadProcFile(QStringLiteral("/proc/%1/status").arg(pid)));
    if (!status) return std::nullopt;
    GuardProcess g;
    g.pid = pid;
    g.uid = status->realUid;
    g.startTime = st->startTime;
    g.comm = st->comm;
    g.exe = ProcessExe(pid);
    g.exePath = g.exe.path;
    return g;
}

// Still running: the same process (same start) and not ended.
bool stillRunning(const GuardProcess &p) {
    auto st = ParseProcStat(ReadProcFile(QStringLiteral("/proc/%1/stat").arg(p.pid)));
    return st && st->startTime == p.startTime && st->state != 'Z' && st->state != 'X';
}

struct Target {
    GuardProcess proc;
    int pidfd = -1;
    bool asked = false;  // a signal reached it
    bool ended = false;  // the outcome so far
};

int openPidfd(int pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// 0 when sent; -1 with errno otherwise (ESRCH: it has ended already).
int sendSignal(const Target &t, int sig) {
#ifdef SYS_pidfd_send_signal
    if (t.pidfd >= 0) return static_cast<int>(syscall(SYS_pidfd_send_signal, t.pidfd, sig, nullptr, 0));
#endif
    if (!stillRunning(t.proc)) {
        errno = ESRCH;
        return -1;
    }
    return kill(t.proc.pid, sig);
}

bool hasEnded(const Target &t) {
    if (t.pidfd >= 0) {
        pollfd pfd{t.pidfd, POLLIN, 0};
        if (poll(&pfd, 1, 0) > 0) return true;  // readable once the process has exited
    }
    return !stillRunning(t.proc);
}

// Waits until every target has ended or the time is up.
void waitForEnd(std::vector<Target> &targets, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        bool all = true;
        for (Target &t : targets) {
            if (!t.asked || t.ended) continue;
            t.ended = hasEnded(t);
            if (!t.ended) all = false;
        }
        if (all || clock.elapsed() >= timeoutMs) return;
        usleep(10 * 1000);
    }
}

}  // namespace

bool KillProcessByName(const QString &imageName, int quitTimeoutMs) {
    if (imageName.trimmed().isEmpty()) return false;
    const int selfPid = static_cast<int>(getpid());
    auto selfStat = ParseProcStat(ReadProcFile(QStringLiteral("/proc/self/stat")));
    if (!selfStat) return false;
    GuardProcess self;
    self.pid = selfPid;
    self.uid = static_cast<qint64>(getuid());
    self.startTime = selfStat->startTime;
    self.exe = ProcessExe(selfPid);
    if (!self.exe.known) return false;

    std::vector<GuardProcess> all;
    for (int pid : ListProcessIds()) {
        if (pid == selfPid) continue;
        if (auto p = readProcess(pid)) all.push_back(*p);
    }
    const std::vector<GuardProcess> older = OlderInstances(all, imageName, self);
    if (older.empty()) return false;

    std::vector<Target> targets;
    for (const GuardProcess &p : older) {
        Target t;
        t.proc = p;
        t.pidfd = openPidfd(p.pid);
        // The id may have been reused between the listing and the open.
        if (t.pidfd >= 0 && !stillRunning(p)) {
            close(t.pidfd);
            t.pidfd = -1;
        }
        targets.push_back(t);
    }

    // Ask every one to quit, then give them the time-out together.
    for (Target &t : targets) {
        if (sendSignal(t, SIGTERM) == 0)
            t.asked = true;
        else
            t.ended = (errno == ESRCH);  // gone already counts as ended; no permission does not
    }
    waitForEnd(targets, std::max(0, quitTimeoutMs));

    // Whoever is still there is killed; a delivered kill is a success.
    bool killedAny = false;
    for (Target &t : targets) {
        if (!t.asked || t.ended) continue;
        if (sendSignal(t, SIGKILL) == 0 || errno == ESRCH) {
            t.ended = true;
            killedAny = true;
        }
    }
    // Give the killed ones a moment to go, so that what they held is free.
    if (killedAny) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 2000) {
            bool anyLeft = false;
            for (const Target &t : targets)
                if (t.asked && !hasEnded(t)) anyLeft = true;
            if (!anyLeft) break;
            usleep(10 * 1000);
        }
    }
    bool result = false;
    for (Target &t : targets) {
        result = t.ended;  // the last one tried decides
        if (t.pidfd >= 0) close(t.pidfd);
    }
    return result;
}
