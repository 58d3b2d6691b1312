/*
 * Decides what each scheduler tick does and runs one tick through the hooks. The sched functions
 * work only on their arguments and the server records. Tick calls them in a fixed order: count the
 * tick, probe the database, refresh the page, repaint on new data, step the activity watchdog,
 * reload the grid, start the due mail runs, then back up. TimerTicks and MailThreadWatchdog are
 * process-wide atomics shared by Tick and ActivityStep.
 */
#include "acquisition/scheduler.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

std::atomic<std::int64_t> TimerTicks{0};
std::atomic<int> MailThreadWatchdog{0};

namespace sched {

// Tick 0 is never a probe tick; ticks 10, 20, 30 and so on are.
bool ProbeDue(std::int64_t ticks) { return ticks > 0 && ticks % 10 == 0; }

bool RealtimeReloadDue(bool newDataFlag, int ticksSinceNewData, std::int64_t ticks) {
    // Tick 2 reloads once shortly after start, whatever the flag says.
    return (newDataFlag && ticksSinceNewData == 3) || ticks == 2;
}

bool MailServerDue(TDateTime now, TDateTime lastUpdateDT, int inteSec) {
    // Compare in whole milliseconds so that a day fraction's rounding cannot
    // make "exactly inteSec seconds" count as more.
    const double elapsedMs = std::llround((now - lastUpdateDT) * dt::kSecondsPerDay * 1000.0);
    return elapsedMs > static_cast<double>(inteSec) * 1000.0;
}

QStringList TakeDueMailServers(TEMailServers &servers, TDateTime now) {
    QStringList due;
    for (auto &s : servers) {
        if (MailServerDue(now, s.lastUpdateDT, s.inteSec)) {
            // Marking the server here keeps the next tick from picking it again before the
            // interval passes anew.
            s.lastUpdateDT = now;
            due << s.name;
        }
    }
    return due;
}

template <class Servers>
static void applyFirst(Servers &servers, TDateTime now) {
    // The server is set as if polled inteSec seconds ago, shifted by firstSec. Example: inteSec
    // 600 and firstSec 30 give now - 570 s, so the server becomes due just over 30 s later.
    for (auto &s : servers)
        s.lastUpdateDT = now - static_cast<double>(s.inteSec) / dt::kSecondsPerDay +
                         static_cast<double>(s.firstSec) / dt::kSecondsPerDay;
}

void ApplyFirstPollTimes(TEMailServers &servers, TDateTime now) { applyFirst(servers, now); }
void ApplyFirstPollTimes(TFtpServers &servers, TDateTime now) { applyFirst(servers, now); }

QString TakeMailServerByNumber(TEMailServers &servers, int n, TDateTime now) {
    if (n < 1 || n > static_cast<int>(servers.size())) return {};
    auto &s = servers[static_cast<size_t>(n - 1)];
    s.lastUpdateDT = now;
    return s.name;
}

QString FormatNoDataTime(double days, const QString &unitSec, const QString &unitMin, const QString &unitHour,
                         const QString &unitDay) {
    const QLocale loc;
    // A negative span, from a logger clock running ahead, becomes 0 and prints as 0 seconds.
    days = std::max(days, 0.0);
    // 1/1440 day is one minute. Example: 0.0005 day is 43.2 s, which rounds to 43.
    if (days < 1.0 / 1440.0) {
        const double secs = std::nearbyint(days * dt::kSecondsPerDay);
        return QString::number(static_cast<long long>(secs)) + unitSec;
    }
    if (days < 1.0 / 24.0) return loc.toString(days * 1440.0, 'f', 2) + unitMin;
    if (days < 1.0) return loc.toString(days * 24.0, 'f', 2) + unitHour;
    return loc.toString(days, 'f', 2) + unitDay;
}

QStringList RealtimeGridCaptions(const TKeyword &kw, const QString &timeStr, const QString &channelStr) {
    QStringList c{QStringLiteral("ID"), timeStr,       kw.Project,    kw.Device,    kw.Device + "ID",
                  kw.Status_Vol,        kw.Status_Chg, kw.Status_Sig, kw.Status_Tmp};
    for (int k = 1; k <= 32; ++k) c << channelStr + (k < 10 ? "0" + QString::number(k) : QString::number(k));
    return c;
}

WatchdogResult ActivityStep(int mailThreadCount, bool animating, std::atomic<int> &watchdog) {
    WatchdogResult r;
    // With no run counted, the watchdog count is left as it is.
    if (mailThreadCount < 1) {
        r.animate = false;
        return r;
    }
    if (animating) ++watchdog;
    r.animate = true;
    // Only ticks on which the indicator was already animating are counted. On the 61st such tick
    // the count is zeroed and the caller resets the run count.
    if (watchdog.load() > kWatchdogLimit) {
        watchdog = 0;
        r.animate = false;
        r.fired = true;
    }
    return r;
}

}  // namespace sched

bool TScheduler::Tick() {
    if (fRunning) return false;
    fRunning = true;
    // Done clears fRunning on every exit, including an exception from a hook, so a failed tick
    // never locks out later ones.
    struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } done{fRunning};
    auto &h = fHooks;
    auto now = [&] { return h.now ? h.now() : dt::Now(); };

    const std::int64_t ticks = ++TimerTicks;
    if (h.bumpTicksSinceNewData) h.bumpTicksSinceNewData();

    if (sched::ProbeDue(ticks)) {
        if (h.probeDatabase) h.probeDatabase();
        if (h.delay) h.delay(100);
    }

    if (h.refreshPage) h.refreshPage();

    const bool newData = h.newDataFlag && h.newDataFlag();
    if (newData && h.repaintTree) h.repaintTree();

    {
        const int count = h.mailThreadCount ? h.mailThreadCount() : 0;
        const bool animating = h.indicatorAnimating && h.indicatorAnimating();
        const auto r = sched::ActivityStep(count, animating, MailThreadWatchdog);
        if (r.fired && h.resetMailThreadCount) h.resetMailThreadCount();
        // The indicator is touched only when its state changes.
        if (h.setIndicator && r.animate != animating) h.setIndicator(r.animate);
    }

    // Read the flag again: handlers that ran inside the steps above may have
    // stored rows meanwhile.
    const bool newData2 = h.newDataFlag && h.newDataFlag();
    const int quiet = h.ticksSinceNewData ? h.ticksSinceNewData() : 0;
    if (sched::RealtimeReloadDue(newData2, quiet, ticks) && h.reloadRealtimeGrid) {
        // The flag is cleared before the reload, so a flag raised while the grid reloads stays set
        // for a later tick.
        if (h.clearNewDataFlag) h.clearNewDataFlag();
        try {
            h.reloadRealtimeGrid();
        } catch (...) {
            // The grid reload drops its own errors.
        }
    }

    if (h.takeDueMailServers) {
        const QStringList due = h.takeDueMailServers(now());
        for (const auto &name : due)
            if (h.startMailRun) h.startMailRun(name);
    }

    if (h.backupDue && h.backupDue(now()) && h.backupDatabase) h.backupDatabase();
    return true;
}
