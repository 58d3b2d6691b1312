// The single-instance start: older instances of the same program file and
// user end, the caller, younger ones, other users' and other programs of the
// same name survive, and one that ignores the request to quit is killed
// after the time-out.
//
// The helper processes are this test program itself, started through a
// symbolic link so that the system lists them under a made-up image name
// unique to this run (never the real program's name: other instances on
// the machine must not be touched). An environment variable selects what a
// helper does; it acts before main() and never runs the tests.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "services/instanceguard.h"
#include "services/procprobe.h"
#include "services/utils.h"

extern char **environ;

namespace {

// ---------------------------------------------------------------------------
// Helper side

void say(const char *s) {
    ssize_t r = write(1, s, std::strlen(s));
    (void)r;
}

int RunAsHelper() {
    const char *mode = std::getenv("VARN_GUARD_HELPER");
    if (!mode) return 0;
    alarm(30);  // never outlive a broken test
    if (std::strcmp(mode, "ignore") == 0) signal(SIGTERM, SIG_IGN);
    if (std::strcmp(mode, "guard") == 0) {
        say("ready\n");
        char go;
        if (read(0, &go, 1) != 1) _exit(3);
        const char *name = std::getenv("VARN_GUARD_NAME");
        const char *timeout = std::getenv("VARN_GUARD_TIMEOUT");
        const bool r = KillProcessByName(QString::fromLocal8Bit(name ? name : ""), timeout ? std::atoi(timeout) : 0);
        say(r ? "result=1\n" : "result=0\n");
        _exit(0);
    }
    say("ready\n");
    for (;;) pause();
}

const int kHelperMode = RunAsHelper();

// ---------------------------------------------------------------------------
// Test side

struct Helper {
    pid_t pid = -1;
    int out = -1;  // its standard output
    int in = -1;   // its standard input
    bool reaped = false;
    int status = 0;
};

// An environment entry for a helper of another user: the sanitizers'
// options lose the log and suppression files, which lie in this user's
// folders where the other user may neither write nor read (a report then
// goes to standard error).
std::string withoutOwnFiles(const std::string &entry) {
    const size_t eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if (eq == std::string::npos || (name != "ASAN_OPTIONS" && name != "UBSAN_OPTIONS" && name != "LSAN_OPTIONS"))
        return entry;
    std::string kept, field;
    std::istringstream fields(entry.substr(eq + 1));
    while (std::getline(fields, field, ':')) {
        if (field.rfind("log_path=", 0) == 0 || field.rfind("suppressions=", 0) == 0) continue;
        kept += (kept.empty() ? "" : ":") + field;
    }
    return name + "=" + kept;
}

// Starts path as a helper; with a user id other than -1 as that user.
Helper spawnHelper(const QString &path, const char *mode, const QString &guardName = {}, int timeoutMs = 0,
                   uid_t asUser = uid_t(-1)) {
    int outPipe[2], inPipe[2];
    EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(inPipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);

    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "VARN_GUARD_", 11) != 0)
            env.push_back(asUser == uid_t(-1) ? std::string(*e) : withoutOwnFiles(*e));
    env.push_back(std::string("VARN_GUARD_HELPER=") + mode);
    env.push_back("VARN_GUARD_NAME=" + guardName.toStdString());
    env.push_back("VARN_GUARD_TIMEOUT=" + std::to_string(timeoutMs));
    std::vector<char *> envp;
    for (auto &s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string file = path.toStdString();
    char *argv[] = {const_cast<char *>(file.c_str()), nullptr};

    Helper h;
    if (asUser == uid_t(-1)) {
        EXPECT_EQ(posix_spawn(&h.pid, file.c_str(), &fa, nullptr, argv, envp.data()), 0);
    } else {
        // Only calls that are safe after fork in a threaded process.
        h.pid = fork();
        if (h.pid == 0) {
            dup2(inPipe[0], 0);
            dup2(outPipe[1], 1);
            if (setgid(asUser) != 0 || setuid(asUser) != 0) _exit(126);
            execve(file.c_str(), argv, envp.data());
            _exit(127);
        }
        EXPECT_GT(h.pid, 0);
    }
    posix_spawn_file_actions_destroy(&fa);
    close(outPipe[1]);
    close(inPipe[0]);
    h.out = outPipe[0];
    h.in = inPipe[1];
    return h;
}

// Reads the helper's output until a line starting with prefix; "" on EOF.
std::string readLine(const Helper &h, const char *prefix) {
    std::string line;
    char c;
    while (read(h.out, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.rfind(prefix, 0) == 0) return line;
        line.clear();
    }
    return {};
}

// Waits for the helper to end; false when it is still running after ms.
bool waitEnd(Helper &h, int ms) {
    if (h.reaped) return true;
    QElapsedTimer t;
    t.start();
    for (;;) {
        pid_t r = waitpid(h.pid, &h.status, WNOHANG);
        if (r == h.pid) {
            h.reaped = true;
            return true;
        }
        if (t.elapsed() >= ms) return false;
        usleep(5000);
    }
}

quint64 startOf(pid_t pid) {
    auto st = ParseProcStat(ReadProcFile(QStringLiteral("/proc/%1/stat").arg(pid)));
    return st ? st->startTime : 0;
}

// Sleeps until the system's start-time clock has moved on, so that the
// next process starts strictly later than the ones before.
void nextStartTick() { usleep(static_cast<useconds_t>(2 * 1000000 / ProcClockTicks()) + 5000); }

class InstanceGuard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        self = QFile::symLinkTarget("/proc/self/exe");
        ASSERT_FALSE(self.isEmpty());
        image = QStringLiteral("VARNg%1").arg(getpid());  // short: the kernel keeps 15 characters
        ASSERT_TRUE(QFile::link(self, dir.filePath(image)));
    }
    void TearDown() override {
        for (Helper *h : helpers) {
            if (!h->reaped) {
                kill(h->pid, SIGKILL);
                waitEnd(*h, 5000);
            }
            if (h->out >= 0) close(h->out);
            if (h->in >= 0) close(h->in);
            delete h;
        }
    }
    // A helper started through a link to this program file under linkName.
    Helper &start(const QString &linkName, const char *mode, const QString &guardName = {}, int timeoutMs = 0) {
        const QString path = dir.filePath(linkName);
        if (!QFile::exists(path)) {
            EXPECT_TRUE(QFile::link(self, path));
        }
        return started(spawnHelper(path, mode, guardName, timeoutMs), mode);
    }
    // A helper started from a copy of this program (another file) named
    // name in the folder sub.
    Helper &startCopy(const QString &sub, const QString &name, const char *mode, const QString &guardName = {},
                      int timeoutMs = 0) {
        QDir(dir.path()).mkpath(sub);
        const QString path = dir.filePath(sub + "/" + name);
        if (!QFile::exists(path)) {
            EXPECT_TRUE(QFile::copy(self, path));
            EXPECT_TRUE(QFile::setPermissions(path, QFile::permissions(self)));
        }
        return started(spawnHelper(path, mode, guardName, timeoutMs), mode);
    }
    // A helper of another user, started from this program file. The other
    // user may not reach the file where the build put it (a checkout in a
    // private folder), so it starts through a hard link in the test's own
    // folder: the same file, reachable. Where no hard link can be made
    // (another file system), through a symbolic link as the others.
    Helper &startAsUser(uid_t uid, const QString &linkName, const char *mode) {
        QDir(dir.path()).mkpath("user");
        const QString path = dir.filePath("user/" + linkName);
        if (!QFile::exists(path) && ::link(self.toLocal8Bit().constData(), path.toLocal8Bit().constData()) != 0) {
            EXPECT_TRUE(QFile::link(self, path));
        }
        // The other user walks down to the link.
        for (const QString &d : {dir.path(), dir.filePath("user")}) chmod(d.toLocal8Bit().constData(), 0755);
        return started(spawnHelper(path, mode, {}, 0, uid), mode);
    }
    Helper &started(const Helper &spawned, const char *mode) {
        helpers.push_back(new Helper(spawned));
        Helper &h = *helpers.back();
        EXPECT_EQ(readLine(h, "ready"), "ready") << "helper " << mode << " did not start";
        return h;
    }

    QTemporaryDir dir;
    QString self, image;
    std::vector<Helper *> helpers;
};

}  // namespace

// The single-instance rule as a table over real processes: the caller ends
// only older processes of its user, its image name and its own program
// file; a stubborn one is killed after the time-out.
TEST_F(InstanceGuard, EndsOnlyOlderProcessesOfTheSameProgramFile) {
    struct Row {
        const char *what;
        Helper *h;
        int endsBy;  // 0: survives, else the signal that ends it
    };
    std::vector<Row> rows;
    const QString otherImage = QStringLiteral("VARNh%1").arg(getpid());
    rows.push_back({"the same file under another name", &start(otherImage, "sleep"), 0});
    rows.push_back({"the same name, another file (another installation)", &startCopy("other", image, "sleep"), 0});
    if (getuid() == 0) rows.push_back({"the same file, another user", &startAsUser(65534, image, "sleep"), 0});
    rows.push_back({"the same file, older", &start(image, "sleep"), SIGTERM});
    rows.push_back({"the same file, older, deaf to SIGTERM", &start(image, "ignore"), SIGKILL});
    nextStartTick();
    // The caller names the image the Windows way and in other letter case.
    Helper &caller = start(image, "guard", image.toLower() + ".EXE", 300);
    nextStartTick();
    rows.push_back({"the same file, younger", &start(image, "sleep"), 0});
    ASSERT_LT(startOf(rows[rows.size() - 2].h->pid), startOf(caller.pid));
    ASSERT_LT(startOf(caller.pid), startOf(rows.back().h->pid));

    ASSERT_EQ(write(caller.in, "g", 1), 1);
    EXPECT_EQ(readLine(caller, "result="), "result=1");
    ASSERT_TRUE(waitEnd(caller, 10000));
    EXPECT_TRUE(WIFEXITED(caller.status) && WEXITSTATUS(caller.status) == 0) << "the caller itself must survive";

    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.endsBy == 0) {
            EXPECT_FALSE(waitEnd(*r.h, 0)) << "must survive";
            continue;
        }
        ASSERT_TRUE(waitEnd(*r.h, 2000));
        ASSERT_TRUE(WIFSIGNALED(r.h->status));
        EXPECT_EQ(WTERMSIG(r.h->status), r.endsBy);
    }
}

// An update puts a new program file in place of the running one: the new
// program ends the old instance, whose file is deleted since; an instance
// of another installation under the same name stays.
TEST_F(InstanceGuard, ProgramFileReplacedInPlaceStillCounts) {
    Helper &old = startCopy("installed", image, "sleep");
    Helper &elsewhere = startCopy("elsewhere", image, "sleep");
    const QString file = dir.filePath("installed/" + image);
    const QString fresh = file + ".new";
    ASSERT_TRUE(QFile::copy(self, fresh));
    ASSERT_TRUE(QFile::setPermissions(fresh, QFile::permissions(self)));
    ASSERT_EQ(::rename(fresh.toLocal8Bit().constData(), file.toLocal8Bit().constData()), 0);
    nextStartTick();
    Helper &caller = startCopy("installed", image, "guard", image, 300);
    ASSERT_EQ(write(caller.in, "g", 1), 1);
    EXPECT_EQ(readLine(caller, "result="), "result=1");
    ASSERT_TRUE(waitEnd(old, 2000));
    EXPECT_TRUE(WIFSIGNALED(old.status) && WTERMSIG(old.status) == SIGTERM);
    EXPECT_FALSE(waitEnd(elsewhere, 0));
}

TEST_F(InstanceGuard, PromptQuitDoesNotWaitTheWholeTimeOut) {
    Helper &older = start(image, "sleep");
    nextStartTick();
    Helper &caller = start(image, "guard", image, 20000);
    QElapsedTimer t;
    t.start();
    ASSERT_EQ(write(caller.in, "g", 1), 1);
    EXPECT_EQ(readLine(caller, "result="), "result=1");
    EXPECT_LT(t.elapsed(), 10000);
    ASSERT_TRUE(waitEnd(older, 2000));
    EXPECT_TRUE(WIFSIGNALED(older.status) && WTERMSIG(older.status) == SIGTERM);
}

TEST_F(InstanceGuard, NothingToEndIsFalse) {
    EXPECT_FALSE(KillProcessByName(QStringLiteral("NoSuchImage%1").arg(getpid()), 100));
    EXPECT_FALSE(KillProcessByName(QString(), 100));
    // Only younger ones of the name: none is touched, nothing tried.
    Helper &younger = start(image, "sleep");
    EXPECT_FALSE(KillProcessByName(image, 100));
    EXPECT_FALSE(waitEnd(younger, 0));
}

TEST(OlderInstances, SelectsSameUserSameNameStartedBefore) {
    // The program file by device and inode; ino 0: the executable could not
    // be looked at.
    auto p = [](int pid, qint64 uid, quint64 start, const char *comm, const char *exe, quint64 ino,
                bool deleted = false) {
        GuardProcess g;
        g.pid = pid;
        g.uid = uid;
        g.startTime = start;
        g.comm = comm;
        g.exePath = exe;
        g.exe.known = ino != 0;
        g.exe.dev = 8;
        g.exe.ino = ino;
        g.exe.path = exe;
        g.exe.deleted = deleted;
        return g;
    };
    const GuardProcess self = p(500, 1000, 1000, "VARN", "/opt/VARN", 77);
    const std::vector<GuardProcess> all = {
        p(300, 1000, 900, "VARN", "/opt/VARN", 77),           // older: yes
        p(200, 1000, 800, "varn", "/opt/VARN", 77),           // older, other case: yes, and first
        p(301, 0, 850, "VARN", "/opt/VARN", 77),              // another user: no
        p(302, 1000, 950, "bash", "/bin/bash", 12),           // another program: no
        p(600, 1000, 1100, "VARN", "/opt/VARN", 77),          // younger: no
        p(499, 1000, 1000, "VARN", "/opt/VARN", 77),          // same tick, lower id: counts as older
        p(501, 1000, 1000, "VARN", "/opt/VARN", 77),          // same tick, higher id: younger
        p(500, 1000, 1000, "VARN", "/opt/VARN", 77),          // self: never
        p(303, 1000, 700, "sleep", "/opt/VARN", 77),          // by its executable's name: yes
        p(304, 1000, 700, "VARN", "/home/a/VARN", 91),        // another installation: no
        p(305, 1000, 700, "VARN", "/usr/bin/VARN", 92),       // another program of that name: no
        p(306, 1000, 700, "VARN", "/opt/VARN", 0),            // its file unknown: no
        p(307, 1000, 600, "VARN", "/opt/VARN", 66, true),     // the file replaced since (update): yes
        p(308, 1000, 600, "VARN", "/home/a/VARN", 65, true),  // deleted, another path: no
    };
    std::vector<int> pids;
    for (const GuardProcess &g : OlderInstances(all, "VARN.exe", self)) pids.push_back(g.pid);
    EXPECT_EQ(pids, (std::vector<int>{307, 303, 200, 300, 499}));
    EXPECT_TRUE(OlderInstances(all, "Other", self).empty());
    // A caller whose own file is unknown ends nobody.
    GuardProcess blind = self;
    blind.exe.known = false;
    EXPECT_TRUE(OlderInstances(all, "VARN", blind).empty());
}
