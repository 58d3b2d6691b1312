// The once-a-second scheduler tick: what is due on a tick (database probe,
// real-time grid reload, mail runs, backup) and the activity watchdog. The
// decisions are plain functions over the records; TScheduler runs one tick
// through hooks that the main window fills, so the whole tick can be driven
// under a fake clock without a window.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>

#include "config/records.h"
#include "services/datetime.h"

// Scheduler ticks since start; the start-up code treats 0 as "not started
// yet".
extern std::atomic<std::int64_t> TimerTicks;
// Ticks on which the activity indicator was already animating while a mail
// run was counted; reset only when it fires.
extern std::atomic<int> MailThreadWatchdog;

namespace sched {

// A watchdog count above this stops the indicator and zeroes the run count.
constexpr int kWatchdogLimit = 60;

// The database probe runs on every tenth tick.
bool ProbeDue(std::int64_t ticks);
// The real-time grid reloads three quiet ticks after new data, and on tick 2.
bool RealtimeReloadDue(bool newDataFlag, int ticksSinceNewData, std::int64_t ticks);
// A mail server is due once more than inteSec seconds have passed since its
// last poll (strictly more).
bool MailServerDue(TDateTime now, TDateTime lastUpdateDT, int inteSec);

// Walks the servers in order; each due server gets lastUpdateDT := now and
// its name is returned, in order. The caller holds the configuration lock.
QStringList TakeDueMailServers(TEMailServers &servers, TDateTime now);

// Sets each server's last poll time so that its first automatic poll comes
// firstSec seconds after now.
void ApplyFirstPollTimes(TEMailServers &servers, TDateTime now);
void ApplyFirstPollTimes(TFtpServers &servers, TDateTime now);

// The hotkey Ctrl+n (n from 1): the n-th server, when there is one, gets
// lastUpdateDT := now and its name is returned; otherwise an empty text.
QString TakeMailServerByNumber(TEMailServers &servers, int n, TDateTime now);

// The time without new data as shown on the real-time page: seconds below a
// minute (rounded), then minutes, hours, days with two decimals, each followed
// by its unit text. Newest data dated after now (a logger whose clock runs
// ahead) counts as none missing: 0 seconds.
QString FormatNoDataTime(double days, const QString &unitSec, const QString &unitMin, const QString &unitHour,
                         const QString &unitDay);

// The captions of the real-time grid's columns (ID, DateTime, ProjectName,
// DeviceName, DeviceID, the four status values, CH01..CH32) in the current
// language (kw: the tree and column captions; timeStr, channelStr: the
// keywords TIMESTR and CHANNELSTR).
QStringList RealtimeGridCaptions(const TKeyword &kw, const QString &timeStr, const QString &channelStr);

// One step of the activity indicator and its watchdog. Returns whether the
// indicator animates after the step; may zero mailThreadCount.
struct WatchdogResult {
    bool animate = false;
    bool fired = false;
};
WatchdogResult ActivityStep(int mailThreadCount, bool animating, std::atomic<int> &watchdog);

}  // namespace sched

// What one tick needs from the rest of the program. Every hook may be empty.
struct TSchedulerHooks {
    std::function<TDateTime()> now;
    // Shared flags of the row writers and of the mail runs.
    std::function<bool()> newDataFlag;
    std::function<int()> ticksSinceNewData;
    std::function<void()> bumpTicksSinceNewData;
    std::function<void()> clearNewDataFlag;  // the grid reload takes the new data
    std::function<int()> mailThreadCount;
    std::function<void()> resetMailThreadCount;
    // Steps.
    std::function<void()> probeDatabase;  // every tenth tick
    std::function<void(int)> delay;       // pumps the event loop
    std::function<void()> refreshPage;    // no-data time / overview
    std::function<void()> repaintTree;    // when new data arrived
    std::function<bool()> indicatorAnimating;
    std::function<void(bool)> setIndicator;  // start / stop the animation
    std::function<void()> reloadRealtimeGrid;
    // Under the configuration lock: which servers are due (and mark them).
    std::function<QStringList(TDateTime)> takeDueMailServers;
    std::function<void(const QString &)> startMailRun;
    // Backup: the last backup time and interval, and the backup itself.
    std::function<bool(TDateTime)> backupDue;
    std::function<void()> backupDatabase;
};

// Runs ticks. A tick entered again while one runs (the tick pumps the event
// loop) returns at once.
class TScheduler {
public:
    explicit TScheduler(TSchedulerHooks hooks) : fHooks(std::move(hooks)) {}
    // One tick. Errors of a step end the tick early and go to the caller;
    // the grid reload's own errors are dropped. Returns false when the call
    // was a nested one and did nothing.
    bool Tick();
    bool Running() const { return fRunning; }
    TSchedulerHooks &Hooks() { return fHooks; }

private:
    TSchedulerHooks fHooks;
    bool fRunning = false;
};
