// Process probes: /proc parsers on fixture texts, the CPU probe, memory and
// thread counts of the test process itself, and the working-set trimmer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "services/procprobe.h"
#include "services/utils.h"
#include "support/files.h"

namespace {
// Reads a file from the test data "proc/" directory. An empty read is reported as a failure naming
// the file, but the empty bytes are still returned, so the parser under test sees "".
QByteArray fixture(const char *name) {
    const QByteArray bytes = ReadFileBytes(TestDataPath(QStringLiteral("proc/") + name));
    EXPECT_FALSE(bytes.isEmpty()) << name;
    return bytes;
}
}  // namespace

// ---------------------------------------------------------------------------
// Parsers

TEST(ParseProcStat, Fields) {
    auto st = ParseProcStat(fixture("stat_varn"));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->pid, 4711);
    EXPECT_EQ(st->comm, "VARN");
    EXPECT_EQ(st->state, 'S');
    EXPECT_EQ(st->ppid, 1);
    EXPECT_EQ(st->utime, 250u);
    EXPECT_EQ(st->stime, 75u);
    EXPECT_EQ(st->numThreads, 7);
    EXPECT_EQ(st->startTime, 981234u);
}

TEST(ParseProcStat, NameWithBlanksAndParentheses) {
    auto st = ParseProcStat(fixture("stat_odd_comm"));
    ASSERT_TRUE(st);
    // The command name itself holds blanks and both kinds of parenthesis, so the parser cannot end
    // the name at the first ")" in the text.
    EXPECT_EQ(st->comm, "a) b (c)");
    EXPECT_EQ(st->state, 'R');
    EXPECT_EQ(st->ppid, 2);
    // A tick count far beyond 32 bits must come through whole.
    EXPECT_EQ(st->utime, 18446744073709551ull);
    EXPECT_EQ(st->startTime, 77u);
}

TEST(ParseProcStat, BrokenTexts) {
    EXPECT_FALSE(ParseProcStat(fixture("stat_truncated")));
    EXPECT_FALSE(ParseProcStat(""));
    EXPECT_FALSE(ParseProcStat("garbage"));
    // A non-numeric pid before the name makes the whole parse fail.
    EXPECT_FALSE(ParseProcStat("x (VARN) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20"));   // no pid
    // The "abc" stands where the start time is read, and a non-numeric value there fails the parse
    // instead of leaving the field zero.
    EXPECT_FALSE(ParseProcStat("5 (VARN) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 abc 20"));  // bad start
}

TEST(ParseProcStat, OwnProcess) {
    // The live stat file of the running test, so only what is certain about it is checked.
    auto st = ParseProcStat(ReadProcFile("/proc/self/stat"));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->pid, getpid());
    EXPECT_GT(st->startTime, 0u);
    EXPECT_GE(st->numThreads, 1);
}

TEST(ParseProcStatus, Fields) {
    auto s = ParseProcStatus(fixture("status_varn"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "VARN");
    EXPECT_EQ(s->realUid, 1000);
    EXPECT_EQ(s->vmRssKb, 52344);
    EXPECT_EQ(s->tgid, 4711);
    EXPECT_EQ(s->threads, 7);
}

TEST(ParseProcStatus, KernelThreadWithoutMemory) {
    auto s = ParseProcStatus(fixture("status_kthread"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "kworker/0:1-events");
    EXPECT_EQ(s->realUid, 0);
    EXPECT_EQ(s->vmRssKb, -1);
    EXPECT_EQ(s->tgid, 42);
    EXPECT_EQ(s->threads, 1);
    EXPECT_FALSE(ParseProcStatus(""));
    EXPECT_FALSE(ParseProcStatus("nothing here\n"));
}

TEST(ImageNameMatches, Table) {
    struct Case {
        const char *name, *comm, *exe;
        bool expected;
    };
    // A wanted name matches by comm, by the executable's base name or by its full path, with
    // ".exe" dropped and letter case ignored. A longer name or a prefix does not match, and
    // neither does an empty wanted name or an empty comm and path.
    const Case cases[] = {
        {"VARN", "VARN", "/opt/varn/VARN", true},
        {"VARN.exe", "VARN", "", true},                   // a Windows image name
        {"varn.EXE", "", "/opt/varn/VARN", true},         // letter case does not matter
        {"VARN", "sleep", "/opt/varn/VARN", true},        // by the executable's name
        {"/opt/varn/VARN", "x", "/opt/varn/VARN", true},  // by the full path
        {"VARN", "VARN2", "/opt/varn/VARN2", false},
        {"VARN", "VARNISH", "", false},
        {"VARN", "sleep", "/usr/bin/sleep", false},
        {"", "VARN", "/opt/varn/VARN", false},
        {"VARN", "", "", false},
    };
    // Each failing case prints its three inputs.
    for (const auto &c : cases)
        EXPECT_EQ(ImageNameMatches(c.name, c.comm, c.exe), c.expected) << c.name << " / " << c.comm << " / " << c.exe;
}

TEST(ListProcessIds, HoldsSelfAndIsSorted) {
    // Expected to hold the test's own pid and come back in ascending order.
    auto ids = ListProcessIds();
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<int>(getpid())), ids.end());
}

// ---------------------------------------------------------------------------
// CPU probe

TEST(TCpuUsage, SampleArithmetic) {
    // ProcClockTicks is the tick rate per second, so hz more ticks over one second of the
    // nanosecond clock is one full processor, 100.
    const quint64 hz = static_cast<quint64>(ProcClockTicks());
    TCpuUsage p;
    // The first sample for a pid only stores its tick and time counters and returns 0.
    EXPECT_EQ(p.Sample(10, 500, 1'000'000'000), 0.0);                          // first call primes
    EXPECT_NEAR(p.Sample(10, 500 + hz, 2'000'000'000), 100.0, 1e-9);           // one full processor
    // 3*hz ticks over one more second gives 300, so the figure is not capped at one processor.
    EXPECT_NEAR(p.Sample(10, 500 + hz + 3 * hz, 3'000'000'000), 300.0, 1e-9);  // three processors
    // A quarter second of ticks over half a second gives 0.25 / 0.5 = 50.
    EXPECT_NEAR(p.Sample(10, 500 + 4 * hz + hz / 4, 3'500'000'000), 50.0, 1e-9);
    EXPECT_EQ(p.Sample(10, 500 + 4 * hz + hz / 4, 4'500'000'000), 0.0);  // idle
    // A different pid discards the old baseline and primes again.
    EXPECT_EQ(p.Sample(11, 7, 5'000'000'000), 0.0);                      // another process: restart
    EXPECT_NEAR(p.Sample(11, 7 + hz / 2, 6'000'000'000), 50.0, 1e-9);
    // The tick counter is lower than before, and the result is 0, not negative.
    EXPECT_EQ(p.Sample(11, 3, 7'000'000'000), 0.0);       // counter went back: never negative
    // Equal timestamps give 0 instead of a division by zero.
    EXPECT_EQ(p.Sample(11, 3 + hz, 7'000'000'000), 0.0);  // no time passed: no division by zero
}

namespace {
// Spins for ms milliseconds of wall time. The volatile store keeps the loop from being optimised
// away, so the time is really spent on the processor.
void burn(int ms) {
    QElapsedTimer t;
    t.start();
    volatile double x = 0;
    while (t.elapsed() < ms)
        for (int i = 0; i < 10000; ++i) x = x + i * 0.5;
}
}  // namespace

TEST(TCpuUsage, BusyLoopGivesNonZeroFigure) {
    TCpuUsage self;
    // The first call only primes, so it returns 0.
    EXPECT_EQ(self.GetCpuUsageSelf(), 0.0);
    burn(250);
    const double busy = self.GetCpuUsageSelf();
    EXPECT_GT(busy, 0.0);

    // By the program's own name, as the status panel asks.
    const QString own = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    TCpuUsage named;
    EXPECT_EQ(named.GetCpuUsage(own), 0.0);
    burn(250);
    EXPECT_GT(named.GetCpuUsage(own), 0.0);
}

TEST(TCpuUsage, UnknownProcessIsZero) {
    TCpuUsage p;
    // A name that matches no process gives 0, both on the priming call and after time has passed.
    EXPECT_EQ(p.GetCpuUsage("NoSuchProcess_9f3"), 0.0);
    burn(30);
    EXPECT_EQ(p.GetCpuUsage("NoSuchProcess_9f3"), 0.0);
}

// ---------------------------------------------------------------------------
// Memory and threads

TEST(Memory, OwnResidentSetGrowsWithTouchedMemory) {
    const qint64 before = GetSelfMemory();
    EXPECT_GT(before, 0);
    // A 64 MiB block, of which a growth of at least half is required after the touch, leaving room
    // for how the allocator and kernel account for it.
    std::vector<char> block(64 * 1024 * 1024);
    // A write to one byte in every 4096 makes each page of the block resident.
    for (size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(i);
    const qint64 after = GetSelfMemory();
    EXPECT_GT(after - before, 32 * 1024 * 1024);

    QObject window;
    // A live object gives this process's memory, and a null pointer gives 0.
    EXPECT_GT(GetProcessMemoryByWnd(&window), 0);
    EXPECT_EQ(GetProcessMemoryByWnd(nullptr), 0);
}

TEST(Threads, CountsEveryThreadOfTheProgram) {
    // A first thread started and joined, so helper threads that a runtime
    // starts with the first thread (a sanitizer's) are already counted.
    std::thread([] {}).join();
    const int before = GetSelfThreadCount();
    EXPECT_GE(before, 1);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            // The count goes up before the lock is taken, so the main thread knows each thread is
            // running. Each thread then blocks on the condition variable until release is set.
            ++started;
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return release; });
        });
    while (started < 3) std::this_thread::yield();
    EXPECT_EQ(GetSelfThreadCount(), before + 3);
    {
        // Setting release under the mutex keeps a thread from checking it between its test and its
        // wait and so missing the notify.
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    for (auto &t : threads) t.join();
}

TEST(Threads, CountOfAProcessByItsId) {
    // A child of one thread that waits until its pipe closes, and a child
    // that has ended and been reaped.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child closes its copy of the write end, so its read blocks until the parent closes the
    // last write end, then returns 0 at end of file. _exit keeps the child from running the
    // parent's exit handlers.
    if (child == 0) {
        close(fds[1]);
        char c;
        const ssize_t r = read(fds[0], &c, 1);
        _exit(r < 0 ? 1 : 0);
    }
    close(fds[0]);
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    // This child exits at once, and waitpid reaps it, so its id no longer names a live process.
    if (ended == 0) _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);

    // Two threads of our own wait; the first tells its thread id.
    std::thread([] {}).join();
    const int before = GetSelfThreadCount();
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> started{0}, workerId{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            // The first worker publishes its kernel thread id before counting itself as started,
            // so the id is set when the cases are built.
            if (i == 0) workerId = static_cast<int>(gettid());
            ++started;
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return release; });
        });
    while (started < 2) std::this_thread::yield();

    struct Case {
        const char *what;
        int pid, expected;
    };
    // A worker's thread id must give 0, not the process's count. Ids of 0, -1 and INT_MAX name no
    // process.
    const Case cases[] = {
        {"this process", getpid(), before + 2},
        {"a thread of this process", workerId, 0},
        {"a child of one thread", child, 1},
        {"a reaped child", ended, 0},
        {"no id", 0, 0},
        {"a negative id", -1, 0},
        {"an id beyond any", INT_MAX, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(GetProcessThreadCount(c.pid), c.expected) << c.what;

    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    for (auto &t : threads) t.join();
    // Closing the write end lets the child's read return, and waitpid then reaps it.
    close(fds[1]);
    EXPECT_EQ(waitpid(child, nullptr, 0), child);
}

// ---------------------------------------------------------------------------
// Trimming

TEST(Trimmer, RunsOnItsTimer) {
    QObject owner;
    const int before = TrimCount();
    // The returned timer is expected to be running at the given interval in milliseconds.
    QTimer *timer = InstallSaveMemTrimmer(&owner, 20);
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 20);
    // At 20 ms, 150 ms allows about seven runs, and only two are required, for slack on a slow
    // machine. This relies on Delay letting the timer fire.
    Delay(150);
    EXPECT_GE(TrimCount() - before, 2);
}

TEST(Trimmer, DefaultIntervalIsFiveSeconds) {
    QObject owner;
    QTimer *timer = InstallSaveMemTrimmer(&owner);
    EXPECT_EQ(timer->interval(), 5000);
}

TEST(Trimmer, OnDemandTrimProcessesEvents) {
    bool fired = false;
    // A zero-delay timer is queued. It has run right after TrimWorkingSetNow only if that call
    // processes pending events.
    QTimer::singleShot(0, [&] { fired = true; });
    const int before = TrimCount();
    TrimWorkingSetNow();
    EXPECT_TRUE(fired);
    EXPECT_EQ(TrimCount(), before + 1);
    // The timer's own handler counts as one trim as well.
    SaveMemTimerProc();
    EXPECT_EQ(TrimCount(), before + 2);
}
