// The scheduler tick's decisions under a fake clock.
#include <gtest/gtest.h>

#include <QLocale>
#include <map>
#include <stdexcept>

#include "acquisition/dbstore.h"
#include "acquisition/scheduler.h"
#include "services/utils.h"
#include "support/config_fixture.h"

namespace {

// One second as a TDateTime step: TDateTime counts days, so a day is 1.0 (backupDue(11.0, 10.0, 1)
// below is exactly one day) and a second is 1/86400.
constexpr double kSec = 1.0 / 86400.0;

// The scheduler's backup rule (the DATABASE settings' interval since the
// last backup).
bool backupDue(TDateTime now, TDateTime lastBackupDT, int backupInteDay) {
    // Builds a TDataBase from just the two backup settings and asks the real BackupDue, so the
    // rule is checked apart from the scheduler, and the tick's backupDue hook uses the same rule.
    TDataBase db;
    db.lastBackupDT = lastBackupDT;
    db.backupInteDay = backupInteDay;
    return BackupDue(db, now);
}

// Mail server with poll interval inteSec and first-poll delay firstSec, both in seconds and 0 by
// default; lastUpdateDT keeps whatever TEMailServer starts with.
TEMailServer srv(const QString &name, int inteSec = 0, int firstSec = 0) {
    TEMailServer s;
    s.name = name;
    s.inteSec = inteSec;
    s.firstSec = firstSec;
    return s;
}

// A fake world for the tick: a clock, the shared flags and a record of what
// the tick did.
struct World {
    TDateTime clock = dt::Encode(2026, 12, 12, 10, 0, 0);
    bool newData = false;
    int quiet = 0;
    // Stands for the number of mail runs in progress; the watchdog zeroes it through
    // resetMailThreadCount, which is how the watchdog tests see it fire.
    int mailRuns = 0;
    bool animating = false;
    TEMailServers servers;
    TDateTime lastBackup = 0;
    int backupDays = 1;

    int probes = 0, delays = 0, pageRefreshes = 0, treeRepaints = 0, reloads = 0, backups = 0;
    QStringList started;
    bool throwInRefresh = false, throwInReload = false;

    // Wires every hook to this World through lambdas that capture this, so the World must outlive
    // the scheduler, and a test that changes a field such as newData, mailRuns or servers changes
    // what the next Tick sees.
    TScheduler make() {
        TSchedulerHooks h;
        h.now = [this] { return clock; };
        h.newDataFlag = [this] { return newData; };
        h.ticksSinceNewData = [this] { return quiet; };
        h.bumpTicksSinceNewData = [this] { ++quiet; };
        h.clearNewDataFlag = [this] { newData = false; };
        h.mailThreadCount = [this] { return mailRuns; };
        h.resetMailThreadCount = [this] { mailRuns = 0; };
        h.probeDatabase = [this] { ++probes; };
        h.delay = [this](int) { ++delays; };
        h.refreshPage = [this] {
            ++pageRefreshes;
            if (throwInRefresh) throw std::runtime_error("page");
        };
        h.repaintTree = [this] { ++treeRepaints; };
        h.indicatorAnimating = [this] { return animating; };
        h.setIndicator = [this](bool on) { animating = on; };
        h.reloadRealtimeGrid = [this] {
            ++reloads;
            if (throwInReload) throw std::runtime_error("grid");
        };
        // The real sched::TakeDueMailServers runs on servers, so due servers get their
        // lastUpdateDT moved to now right here, as the ordering test checks.
        h.takeDueMailServers = [this](TDateTime now) { return sched::TakeDueMailServers(servers, now); };
        h.startMailRun = [this](const QString &n) { started << n; };
        h.backupDue = [this](TDateTime now) { return backupDue(now, lastBackup, backupDays); };
        h.backupDatabase = [this] {
            ++backups;
            // Recording the time makes the next backup wait a full interval, which keeps the
            // backup test at one backup over three ticks.
            lastBackup = clock;
        };
        return TScheduler(h);
    }
    // One tick, one second later.
    void tick(TScheduler &s) {
        // Tick runs at the current clock and the clock moves afterwards, so tick i of a loop that
        // starts at time T runs at T + (i - 1) s.
        s.Tick();
        clock += kSec;
    }
};

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TimerTicks and MailThreadWatchdog are globals the scheduler keeps between ticks, so each
        // test starts them from zero.
        TimerTicks = 0;
        MailThreadWatchdog = 0;
        w.lastBackup = w.clock;  // no backup unless a test asks for one
    }
    World w;
};

TEST_F(SchedulerTest, ProbesOnEveryTenthTickAndReloadsOnTickTwo) {
    auto s = w.make();
    std::vector<int> probeTicks, reloadTicks;
    for (int i = 1; i <= 30; ++i) {
        const int p = w.probes, r = w.reloads;
        w.tick(s);
        if (w.probes != p) probeTicks.push_back(i);
        if (w.reloads != r) reloadTicks.push_back(i);
    }
    // With TimerTicks starting at 0, each Tick raises it by one and probes when it reaches a
    // multiple of ten; the grid reload comes only on the second tick.
    EXPECT_EQ(probeTicks, (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(reloadTicks, (std::vector<int>{2}));
    EXPECT_EQ(w.delays, 3);  // the probe's pause
    EXPECT_EQ(TimerTicks.load(), 30);
}

TEST_F(SchedulerTest, StoredRowsReloadTheGridOnceThreeQuietTicksLater) {
    // Starting at 10 puts these ticks past the second-tick reload, so any reload here comes from
    // the new data.
    TimerTicks = 10;
    auto s = w.make();
    // A run stores rows during three ticks; each row zeroes the quiet count.
    for (int i = 0; i < 3; ++i) {
        w.newData = true;
        // The data tick still bumps quiet, leaving it at 1 after the third data tick.
        w.quiet = 0;
        w.tick(s);
    }
    EXPECT_EQ(w.reloads, 0);
    EXPECT_EQ(w.treeRepaints, 3);  // every tick with new data repaints the tree
    w.tick(s);                     // quiet 2
    EXPECT_EQ(w.reloads, 0);
    w.tick(s);  // quiet 3: reload
    EXPECT_EQ(w.reloads, 1);
    // The reload clears newData, so quiet rising past 3 over the next ten ticks brings no second
    // reload.
    EXPECT_FALSE(w.newData);
    for (int i = 0; i < 10; ++i) w.tick(s);
    EXPECT_EQ(w.reloads, 1);
}

TEST_F(SchedulerTest, GridReloadErrorsAreDroppedAndTheTickGoesOn) {
    w.throwInReload = true;
    w.servers.push_back(srv("S1", 60));
    w.servers[0].lastUpdateDT = w.clock - 61 * kSec;
    // The tick about to run is the second one, which reloads the grid; the reload throws, yet S1,
    // 61 s since its poll against an interval of 60 s, is still started.
    TimerTicks = 1;
    auto s = w.make();
    EXPECT_NO_THROW(s.Tick());
    EXPECT_EQ(w.reloads, 1);
    EXPECT_EQ(w.started, QStringList{"S1"});
}

TEST_F(SchedulerTest, AnErrorInAStepEndsTheTickEarly) {
    w.throwInRefresh = true;
    w.servers.push_back(srv("S1", 60));
    auto s = w.make();
    // A throw from refreshPage leaves Tick before the mail step, but the running mark is cleared,
    // so the next Tick runs and returns true.
    EXPECT_THROW(s.Tick(), std::runtime_error);
    EXPECT_TRUE(w.started.isEmpty());
    EXPECT_FALSE(s.Running());  // the next tick can run
    w.throwInRefresh = false;
    EXPECT_TRUE(s.Tick());
    EXPECT_EQ(w.started, QStringList{"S1"});
}

TEST_F(SchedulerTest, MailServerIsDueOnlyAfterMoreThanItsInterval) {
    struct Case {
        double agoSec;
        int inteSec;
        bool due;
    } cases[] = {{60.5, 60, true}, {60.0, 60, false}, {59.0, 60, false}, {0.5, 0, true},
                 {0.0, 0, false},  {-10, 5, false},   {3601, 3600, true}};
    // Due only when more seconds than inteSec have passed: 60.5 s against 60 is due, exactly 60 is
    // not; with inteSec 0 any positive gap is due but 0 s is not; a last poll 10 s in the future
    // is not due.
    for (const auto &c : cases) {
        const TDateTime now = w.clock;
        EXPECT_EQ(sched::MailServerDue(now, now - c.agoSec * kSec, c.inteSec), c.due)
            << c.agoSec << "s ago, inteSec " << c.inteSec;
    }
}

TEST_F(SchedulerTest, DueServersAreStartedInOrderAndMarkedBeforeTheRun) {
    const TDateTime now = w.clock;
    w.servers = {srv("A", 60), srv("B", 60), srv("C", 300)};
    // A: 61 s since its poll against 60, due; B: 30 s, not due; C: 301 s against 300, due.
    w.servers[0].lastUpdateDT = now - 61 * kSec;
    w.servers[1].lastUpdateDT = now - 30 * kSec;
    w.servers[2].lastUpdateDT = now - 301 * kSec;
    auto s = w.make();
    s.Tick();
    EXPECT_EQ(w.started, (QStringList{"A", "C"}));
    EXPECT_DOUBLE_EQ(w.servers[0].lastUpdateDT, now);
    EXPECT_DOUBLE_EQ(w.servers[2].lastUpdateDT, now);
    EXPECT_DOUBLE_EQ(w.servers[1].lastUpdateDT, now - 30 * kSec);
    // The next polls wait a full interval again.
    w.started.clear();
    // These 59 ticks run from now to now + 58 s: B reaches 61 s since its poll at now + 31 s,
    // while A and C, just marked, need more than 60 s and 300 s.
    for (int i = 0; i < 59; ++i) w.tick(s);
    EXPECT_EQ(w.started, QStringList{"B"});  // B became due 31 s later
}

TEST_F(SchedulerTest, FirstPollComesFirstSecAfterStart) {
    const TDateTime start = w.clock;
    w.servers = {srv("A", 300, 60), srv("B", 30, 90)};
    // ApplyFirstPollTimes backdates lastUpdateDT by inteSec - firstSec: A by 300 - 60 = 240 s, B
    // by 30 - 90 = -60 s, which puts B 60 s after start.
    sched::ApplyFirstPollTimes(w.servers, start);
    EXPECT_NEAR((start - w.servers[0].lastUpdateDT) / kSec, 240.0, 1e-3);
    EXPECT_GT(w.servers[1].lastUpdateDT, start);  // firstSec > inteSec: in the future

    auto s = w.make();
    std::map<QString, int> firstTick;
    // A is due once more than 300 s have passed since start - 240 s, that is i - 1 > 60, first at
    // tick 62; B needs i - 1 - 60 > 30, first at tick 92.
    for (int i = 1; i <= 100; ++i) {
        w.started.clear();
        w.tick(s);  // tick i runs at start + (i - 1) s
        for (const auto &n : w.started)
            if (!firstTick.count(n)) firstTick[n] = i;
    }
    // The first tick more than firstSec seconds after start.
    EXPECT_EQ(firstTick["A"], 62);
    EXPECT_EQ(firstTick["B"], 92);

    TFtpServers ftps(1);
    ftps[0].name = "F";
    ftps[0].inteSec = 100;
    ftps[0].firstSec = 10;
    sched::ApplyFirstPollTimes(ftps, start);
    EXPECT_NEAR((start - ftps[0].lastUpdateDT) / kSec, 90.0, 1e-3);
    TEMailServers none;
    EXPECT_NO_THROW(sched::ApplyFirstPollTimes(none, start));
}

TEST_F(SchedulerTest, HotkeyNumberPicksTheNthServer) {
    w.servers = {srv("A"), srv("B"), srv("C")};
    // The number counts from 1; a hit returns the name and sets that server's lastUpdateDT to the
    // given time, while 0 or a number past the end returns an empty string.
    EXPECT_EQ(sched::TakeMailServerByNumber(w.servers, 1, 5.0), "A");
    EXPECT_DOUBLE_EQ(w.servers[0].lastUpdateDT, 5.0);
    EXPECT_EQ(sched::TakeMailServerByNumber(w.servers, 3, 6.0), "C");
    EXPECT_EQ(sched::TakeMailServerByNumber(w.servers, 4, 7.0), "");
    EXPECT_EQ(sched::TakeMailServerByNumber(w.servers, 0, 7.0), "");
}

TEST_F(SchedulerTest, BackupDueAfterItsInterval) {
    // Exactly one day after the last backup is not yet due, one second more is; ten days against a
    // seven-day interval is due.
    EXPECT_FALSE(backupDue(11.0, 10.0, 1));
    EXPECT_TRUE(backupDue(11.0 + kSec, 10.0, 1));
    EXPECT_TRUE(backupDue(20.0, 10.0, 7));
    // 0 or less: no automatic backup (not one on every tick).
    EXPECT_FALSE(backupDue(10.0 + kSec, 10.0, 0));
    EXPECT_FALSE(backupDue(100.0, 10.0, -1));

    w.backupDays = 1;
    // One day and one second ago: the first tick backs up and sets lastBackup to the clock, so the
    // next two ticks are not due.
    w.lastBackup = w.clock - 1.0 - kSec;
    auto s = w.make();
    for (int i = 0; i < 3; ++i) w.tick(s);
    EXPECT_EQ(w.backups, 1);  // the backup moves lastBackupDT: once
}

TEST_F(SchedulerTest, WatchdogStopsAStuckIndicator) {
    w.mailRuns = 1;  // stuck: no run will ever lower it
    auto s = w.make();
    int stoppedAt = 0;
    for (int i = 1; i <= 80 && !stoppedAt; ++i) {
        w.tick(s);
        if (w.mailRuns == 0) stoppedAt = i;
    }
    EXPECT_EQ(stoppedAt, 62);  // starts on tick 1, counts 61 more
    EXPECT_FALSE(w.animating);
    EXPECT_EQ(MailThreadWatchdog.load(), 0);
    w.tick(s);
    EXPECT_FALSE(w.animating);
}

TEST_F(SchedulerTest, WatchdogCountsAcrossRuns) {
    auto s = w.make();
    // Two short runs of 25 ticks each count 24 each; the third run, still
    // going, is cut short on its 14th tick (48 + 13 = 61).
    for (int run = 0; run < 2; ++run) {
        w.mailRuns = 1;
        for (int i = 0; i < 25; ++i) w.tick(s);
        w.mailRuns = 0;
        // This tick sees no run and stops the indicator but keeps MailThreadWatchdog, which is how
        // the count carries 24 + 24 = 48 into the third run.
        w.tick(s);
        EXPECT_FALSE(w.animating);
    }
    EXPECT_EQ(MailThreadWatchdog.load(), 48);
    w.mailRuns = 1;
    int firedAt = 0;
    for (int i = 1; i <= 25 && !firedAt; ++i) {
        w.tick(s);
        if (w.mailRuns == 0) firedAt = i;
    }
    EXPECT_EQ(firedAt, 14);
    EXPECT_FALSE(w.animating);
    EXPECT_EQ(MailThreadWatchdog.load(), 0);
}

TEST_F(SchedulerTest, NestedTickDoesNothing) {
    auto s = w.make();
    int nested = -1;
    // Hooks() hands out the hooks by reference, so this replacement is used by the next Tick; the
    // inner Tick returns false and adds no timer tick, leaving TimerTicks at 1.
    s.Hooks().refreshPage = [&] { nested = s.Tick() ? 1 : 0; };
    EXPECT_TRUE(s.Tick());
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(TimerTicks.load(), 1);
}

TEST(SchedulerFormat, NoDataTime) {
    const QLocale loc;
    auto f = [](double secs) { return sched::FormatNoDataTime(secs / 86400.0, "s", "m", "h", "d"); };
    // Below a minute the time shows in whole seconds without a fraction; 90 s becomes 1.50
    // minutes, and longer spans go to hours and days, each with two decimals in the default
    // locale.
    EXPECT_EQ(f(30), "30s");
    EXPECT_EQ(f(30.4), "30s");
    EXPECT_EQ(f(59.4), "59s");
    EXPECT_EQ(f(90), loc.toString(1.5, 'f', 2) + "m");
    EXPECT_EQ(f(2 * 3600), loc.toString(2.0, 'f', 2) + "h");
    EXPECT_EQ(f(3 * 86400), loc.toString(3.0, 'f', 2) + "d");
    EXPECT_EQ(f(999 * 86400.0), loc.toString(999.0, 'f', 2) + "d");
    // Newest data dated ahead of now: nothing is missing.
    EXPECT_EQ(f(-0.4), "0s");
    EXPECT_EQ(f(-26653), "0s");
}

}  // namespace

TEST(SchedulerGrid, CaptionsOfTheCurrentLanguage) {
    // 41 captions: nine fixed ones, then 32 channels named by the given prefix and a two-digit
    // number, 01 to 32.
    const QStringList c = sched::RealtimeGridCaptions(TestCaptions(), "Time", "Ch");
    ASSERT_EQ(c.size(), 41);
    EXPECT_EQ(c.mid(0, 9), (QStringList{"ID", "Time", "Project", "Device", "DeviceID", "Battery", "Charge", "Signal",
                                        "Temperature"}));
    EXPECT_EQ(c.at(9), "Ch01");
    EXPECT_EQ(c.at(18), "Ch10");
    EXPECT_EQ(c.last(), "Ch32");
}
