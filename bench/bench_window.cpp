// The window's figures, each from the program's own code (RunVarn, as main()
// runs it) in a child process of this program on an X display (DISPLAY, or
// a private Xvfb with GLX):
//   - the start with 1,000,000 rows in data_RealTime against an empty file:
//     the window thread's longest stretch outside its event loop from the
//     main window's creation until three seconds after the start-up sequence;
//   - the window thread's longest stretch outside its event loop in each of
//     three 10,000-mail runs back to back in one program, from the private
//     Dovecot, on the real-time page (a 10 ms timer on the window thread,
//     its largest lateness), from each run's start until five seconds after
//     it: the later runs meet the run log and the statistics the earlier
//     ones left, as an operator's window does;
//   - idle memory (RSS, PSS, anonymous, from /proc/<pid>/smaps_rollup) with
//     the map never shown, after the map was shown, and after the first and
//     the tenth of ten mail runs; and the idle memory of the program file
//     itself (build/run/VARN under another name) with the map never shown;
//   - anonymous memory (RssAnon) along 300 small runs of 5 new mails each
//     on the real-time page, as months of polls bring them: after the 300th
//     against after the 30th;
//   - the window at rest: the program's CPU time (share of one core) on the
//     overview and on the real-time page before the map was ever shown, on
//     the map page, and on both again after the map was shown and left.
//
//   VARN_BENCH_MAILS            new mails of each mail run (default 10000)
//   VARN_BENCH_RUNS             mail runs back to back (3)
//   VARN_BENCH_REALTIME_ROWS    rows in data_RealTime at the start (1000000)
//   VARN_BENCH_SMALL_RUNS       small runs (300); VARN_BENCH_SMALL_RUN_MAILS
//                               their new mails each (5);
//                               VARN_BENCH_SMALL_RUN_GAP_MS the pause after
//                               each (500)
//   VARN_BENCH_REST_SECONDS     each span the CPU time at rest is taken
//                               over (10)
//   VARN_BENCH_HOST_WRAPPER     a program the scenarios run under, with its
//                               arguments (e.g. "heaptrack -o /tmp/ht")
// The mail figures need the Dovecot env of tests/servers/dovecot.sh; without
// it they are skipped.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <unistd.h>

#include "acquisition/mailrun.h"
#include "acquisition/mailstart.h"
#include "bench_mail_setup.h"
#include "services/heap.h"
#include "services/procprobe.h"
#include "support/private_xserver.h"
#include "ui/form_main.h"
#include "ui/pages/map/mappage.h"
#include "ui/program.h"
#if __has_include("ui/pages/map/glshare.h")
#include "ui/pages/map/glshare.h"
#define VARN_HAVE_GLSHARE 1
#endif

namespace {

using Results = std::map<std::string, double>;

// ---------------------------------------------------------------------------
// Child side: the program with a probe on its window thread.

struct TMemory {
    double rss = 0, pss = 0, anon = 0;  // MB
};

TMemory MemoryOf(qint64 pid) {
    TMemory m;
    QFile f(pid ? QStringLiteral("/proc/%1/smaps_rollup").arg(pid) : QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly)) return m;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2) continue;
        const double mb = parts[1].toDouble() / 1024.0;
        if (parts[0] == "Rss:") m.rss = mb;
        if (parts[0] == "Pss:") m.pss = mb;
        if (parts[0] == "Anonymous:") m.anon = mb;
    }
    return m;
}

// The process's anonymous memory (RssAnon of /proc/self/status), in MB.
double AnonymousMB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("RssAnon:")) return line.mid(8).simplified().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// CPU time the process has used so far, in seconds.
double CpuSeconds() {
    const auto stat = ParseProcStat(ReadProcFile(QStringLiteral("/proc/self/stat")));
    return stat ? double(stat->utime + stat->stime) / double(ProcClockTicks()) : 0;
}

// The mail runs of the run scenario, back to back in one program.
constexpr int kMailRuns = 3;

// The key of a figure of mail run r (from 1) of the run scenario.
std::string MailRunKey(int r, const char *what) { return "mailrun" + std::to_string(r) + "_" + what; }

// The small-runs scenario: runs, and the runs between two points of its curve.
constexpr int kSmallRuns = 300;
constexpr int kSmallRunsStep = 10;

void Report(const char *key, double value) {
    std::printf("RESULT %s %.3f\n", key, value);
    std::fflush(stdout);
}

void ReportMemory(const char *what, const TMemory &m) {
    Report((std::string(what) + "_rss").c_str(), m.rss);
    Report((std::string(what) + "_pss").c_str(), m.pss);
    Report((std::string(what) + "_anon").c_str(), m.anon);
}

// A 10 ms timer on the window thread: the largest lateness of its ticks is
// the longest stretch the thread spent outside its event loop.
class TLoopProbe : public QObject {
public:
    TLoopProbe() {
        fTimer.setTimerType(Qt::PreciseTimer);
        fTimer.setInterval(fIntervalMs);
        connect(&fTimer, &QTimer::timeout, this, [this] { tick(); });
        fClock.start();
        fLast = 0;
        fTimer.start();
    }
    // Starts a new measure from now.
    void Restart() {
        fLast = fClock.nsecsElapsed();
        fMaxMs = 0;
        fOver100 = 0;
    }
    double MaxStretchMs() const { return std::max(0.0, fMaxMs - fIntervalMs); }
    // Ticks seldom, where only the steps are driven and the probe's own
    // work would be part of what is measured.
    void TickSeldom() {
        fIntervalMs = 250;
        fTimer.setInterval(fIntervalMs);
    }
    int StretchesOver100Ms() const { return fOver100; }
    // Called on every tick with the time since the probe began.
    std::function<void(double ms)> onTick;

private:
    int fIntervalMs = 10;
    void tick() {
        const qint64 now = fClock.nsecsElapsed();
        const double gap = (now - fLast) / 1e6;
        fLast = now;
        fMaxMs = std::max(fMaxMs, gap);
        if (gap - fIntervalMs > 100) ++fOver100;
        if (onTick) onTick(now / 1e6);
    }
    QTimer fTimer;
    QElapsedTimer fClock;
    qint64 fLast = 0;
    double fMaxMs = 0;
    int fOver100 = 0;
};

// The rows in data_Original of the run folder's database; -1 when it
// cannot be read.
qint64 StoredRows(const QString &dir) {
    try {
        TDbConnection c(dir + QStringLiteral("/DATA.mdb"));
        return c.QueryInt(QStringLiteral("select count(*) from data_Original"));
    } catch (...) {
        return -1;
    }
}

// Steps of a scenario, each run on the window thread once its condition
// holds; the program closes after the last.
struct TStep {
    std::function<bool()> ready;
    std::function<void()> run;
};

int Host(const QString &mode, const QString &dir, int argc, char **argv) {
    SetUpProcessHeap();  // as main() does
#ifdef VARN_HAVE_GLSHARE
    DeferBrowserGlContext();  // as main() does
#endif
    QApplication app(argc, argv);
    TProgramOptions options;
    options.appDir = dir;
    options.splashMs = 500;
    std::vector<TStep> steps;
    QElapsedTimer since;
    auto waitMs = [&since](qint64 ms) { return [&since, ms] { return since.elapsed() >= ms; }; };
    TForm_Main *form = nullptr;
    TLoopProbe *probe = nullptr;
    double restCpu = 0;  // CPU seconds at the start of a span at rest
    QElapsedTimer created;
    // A run is asked for until it starts (a run of the server still ending
    // refuses a new one), then followed until the mail threads are done.
    bool runAsked = false, runSeen = false;
    QElapsedTimer runClock, askClock;
    auto startRun = [&] {
        runAsked = false;
        runSeen = false;
        askClock.start();
    };
    auto runEnded = [&] {
        if (!runAsked) {
            runAsked = StartMailRunOrLog(QStringLiteral("S1"));
            if (!runAsked && askClock.elapsed() > 60000) {
                Report("error_run_not_started", 1);
                return true;
            }
            askClock.start();
            return false;
        }
        if (!runSeen) {
            runSeen = MailThreadCount > 0;
            // Ended before a tick saw it running.
            return !runSeen && askClock.elapsed() > 5000;
        }
        return MailThreadCount == 0;
    };
    const std::optional<DovecotEnv> env = LoadDovecotEnv();
    const QString user = qEnvironmentVariable("VARN_BENCH_USER");
    int mailsSent = 0;
    // New mails for the next run, after those sent so far (counted here:
    // listing a folder of thousands of mails at every run would be growing
    // work of the benchmark's own inside the program it measures).
    auto sendMails = [&](int count) {
        FillMailbox(*env, user, benchmail::DataMails(mailsSent, count, dt::Encode(2026, 12, 10, 0, 0, 0)), nullptr,
                    mailsSent);
        mailsSent += count;
    };
    // Once the start-up is done, the real-time page, whose grid, run log and
    // status panel every run feeds.
    auto onRealtimePage = [&] {
        return TStep{[&] { return form->StartupDone(); },
                     [&] {
                         form->PageControl1->setCurrentIndex(2);
                         since.start();
                     }};
    };

    if (mode == "start") {
        steps.push_back({[&] { return form->StartupDone(); },
                         [&] {
                             Report("startup_ms", created.elapsed());
                             since.start();
                         }});
        steps.push_back({waitMs(3000), [&] { Report("start_stretch_ms", probe->MaxStretchMs()); }});
    } else if (mode == "run") {
        // Mail runs back to back, each storing new mails, on the real-time
        // page, whose grid, run log and status panel every run feeds.
        const int runs = benchmail::EnvInt("VARN_BENCH_RUNS", kMailRuns);
        const int perRun = benchmail::EnvInt("VARN_BENCH_MAILS", 10000);
        steps.push_back(onRealtimePage());
        steps.push_back({waitMs(2000), [&] {
                             Report("window_width", form->width());
                             Report("window_height", form->height());
                         }});
        for (int r = 1; r <= runs && env; ++r) {
            steps.push_back({[] { return true; },
                             [&, perRun] {
                                 sendMails(perRun);
                                 // Laying the mails out is the benchmark's work, not the
                                 // program's: the measure starts after it.
                                 probe->Restart();
                                 runClock.start();
                                 startRun();
                             }});
            steps.push_back({runEnded, [&, r] {
                                 Report(MailRunKey(r, "seconds").c_str(), runClock.elapsed() / 1000.0);
                                 since.start();
                             }});
            // The grid reloads three ticks after the last stored row.
            steps.push_back({waitMs(5000), [&, r] {
                                 Report(MailRunKey(r, "stretch_ms").c_str(), probe->MaxStretchMs());
                                 Report(MailRunKey(r, "stretches_over_100ms").c_str(), probe->StretchesOver100Ms());
                                 // Counted after the measure, which it would lengthen.
                                 Report(MailRunKey(r, "rows").c_str(), double(StoredRows(dir)));
                             }});
        }
    } else if (mode == "memory") {
        steps.push_back({[&] { return form->StartupDone(); }, [&] { since.start(); }});
        steps.push_back({waitMs(8000), [&] {
                             ReportMemory("idle", MemoryOf(0));
                             form->PageControl1->setCurrentIndex(1);  // the map page
                             since.start();
                         }});
        steps.push_back({[&] { return form->mapPage()->MapLoaded || since.elapsed() > 60000; },
                         [&] {
                             Report("map_loaded", form->mapPage()->MapLoaded ? 1 : 0);
                             since.start();
                         }});
        steps.push_back({waitMs(5000), [&] {
                             ReportMemory("map", MemoryOf(0));
                             form->PageControl1->setCurrentIndex(0);
                         }});
        for (int r = 1; r <= 10 && env; ++r) {
            steps.push_back({[] { return true; },
                             [&] {
                                 sendMails(100);  // 100 new mails for each run
                                 startRun();
                             }});
            steps.push_back({runEnded, [&] { since.start(); }});
            steps.push_back({waitMs(4000), [&, r] {
                                 if (r == 1) ReportMemory("run1", MemoryOf(0));
                                 if (r == 10) ReportMemory("run10", MemoryOf(0));
                             }});
        }
    } else if (mode == "rest") {
        // The window at rest on a page: its CPU time over a span, after the
        // page has settled.
        const int spanMs = 1000 * benchmail::EnvInt("VARN_BENCH_REST_SECONDS", 10);
        auto atRest = [&](int page, const char *key, std::function<bool()> ready) {
            steps.push_back({std::move(ready), [&, page] {
                                 form->PageControl1->setCurrentIndex(page);
                                 since.start();
                             }});
            steps.push_back({waitMs(3000), [&] {
                                 restCpu = CpuSeconds();
                                 since.start();
                             }});
            steps.push_back({waitMs(spanMs), [&, key] {
                                 Report(key, 100.0 * (CpuSeconds() - restCpu) / (since.elapsed() / 1000.0));
                                 since.start();
                             }});
        };
        steps.push_back({[&] { return form->StartupDone(); }, [&] { since.start(); }});
        atRest(0, "rest_overview_before", waitMs(5000));
        atRest(2, "rest_realtime_before", [] { return true; });
        // The map, once its markers are on it.
        steps.push_back({[] { return true; },
                         [&] {
                             form->PageControl1->setCurrentIndex(1);
                             since.start();
                         }});
        atRest(1, "rest_map", [&] { return form->mapPage()->MapLoaded || since.elapsed() > 60000; });
        steps.push_back({[] { return true; }, [&] { Report("rest_map_loaded", form->mapPage()->MapLoaded ? 1 : 0); }});
        atRest(0, "rest_overview_after", [] { return true; });
        atRest(2, "rest_realtime_after", [] { return true; });
        steps.push_back({[] { return true; }, [&] { Report("rest_threads_after", GetSelfThreadCount()); }});
    } else if (mode == "smallruns") {
        // Many small runs, as months of polls bring them: a few new mails
        // each, on the real-time page, whose run log, grid and statistics
        // every run feeds.
        const int runs = benchmail::EnvInt("VARN_BENCH_SMALL_RUNS", kSmallRuns);
        const int perRun = benchmail::EnvInt("VARN_BENCH_SMALL_RUN_MAILS", 5);
        const int gapMs = benchmail::EnvInt("VARN_BENCH_SMALL_RUN_GAP_MS", 500);
        steps.push_back(onRealtimePage());
        steps.push_back({waitMs(3000), [] {}});
        for (int r = 1; r <= runs && env; ++r) {
            steps.push_back({[] { return true; },
                             [&, perRun] {
                                 sendMails(perRun);
                                 startRun();
                             }});
            steps.push_back({runEnded, [&] { since.start(); }});
            // At the points of the curve the program settles first (the
            // grid reloads three ticks after the last stored row).
            const bool point = r % kSmallRunsStep == 0 || r == runs;
            steps.push_back({waitMs(point ? 4000 : gapMs), [&, r, point] {
                                 if (!point) return;
                                 const QByteArray key = "smallrun_anon_" + QByteArray::number(r);
                                 Report(key.constData(), AnonymousMB());
                             }});
        }
    }
    const qint64 hangMs = mode == "smallruns" ? 3600000
                          : mode == "run"     ? 600000LL * benchmail::EnvInt("VARN_BENCH_RUNS", kMailRuns)
                                              : 600000;
    size_t next = 0;
    options.onMainCreated = [&](TForm_Main *f) {
        form = f;
        created.start();
        probe = new TLoopProbe;
        if (mode == "rest") probe->TickSeldom();
        probe->Restart();
        probe->onTick = [&](double) {
            // A scenario that hangs ends after ten minutes (ten for each
            // mail run of the run scenario, an hour for the small runs),
            // reporting so.
            if (next < steps.size() && created.elapsed() > hangMs) {
                Report("error_timeout_at_step", double(next));
                next = steps.size();
            }
            while (next < steps.size() && steps[next].ready()) steps[next++].run();
            if (next == steps.size()) {
                ++next;
                QTimer::singleShot(0, form, [&] { form->close(); });
            }
        };
    };
    const int rc = RunVarn(app, options);
    delete probe;
    return rc;
}

// ---------------------------------------------------------------------------
// Parent side.

QString gDisplay;
std::optional<DovecotEnv> gEnv;
Results gResults;
QString gRunDir;  // build/run

QString RunDir() {
    const QString bin = qEnvironmentVariable("VARN_BINARY_DIR");
    return (bin.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/..") : bin) +
           QStringLiteral("/run/");
}

// A run folder: the files of build/run, a configuration for user (or a
// mail server nobody polls) and a database with realtimeRows rows.
QString MakeRunFolder(QTemporaryDir &dir, const QString &user, int readCount, int realtimeRows) {
    const QString run = RunDir();
    for (const char *f : {"language.xml", "map.html"})
        if (!QFile::copy(run + QLatin1String(f), dir.filePath(QLatin1String(f))))
            return QStringLiteral("cannot copy ") + run + QLatin1String(f);
    QDir(dir.path()).mkdir(QStringLiteral("img"));
    QFile::copy(run + QStringLiteral("img/banner.png"), dir.filePath(QStringLiteral("img/banner.png")));
    QFile::link(QDir(run + QStringLiteral("map")).absolutePath(), dir.filePath(QStringLiteral("map")));
    DovecotEnv none;
    none.host = QStringLiteral("127.0.0.1");
    none.pop3Port = 1;
    none.password = QStringLiteral("x");
    const QString cfg = benchmail::ConfigXml(gEnv && !user.isEmpty() ? *gEnv : none, user, readCount,
                                             dt::Encode(2026, 12, 10, 0, 0, 0), 3600);
    QFile f(dir.filePath(QStringLiteral("config.xml")));
    if (!f.open(QIODevice::WriteOnly) || f.write(cfg.toUtf8()) < 0) return QStringLiteral("cannot write config.xml");
    f.close();
    return benchmail::CreateDatabase(dir.filePath(QStringLiteral("DATA.mdb")), 0, realtimeRows);
}

QProcessEnvironment ChildEnv(const QString &user) {
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert(QStringLiteral("DISPLAY"), gDisplay);
    pe.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    pe.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    pe.insert(QStringLiteral("VARN_BENCH_USER"), user);
    return pe;
}

// Runs a scenario in a child process; its RESULT lines go into gResults
// with the prefix. Returns an error text, empty on success.
QString RunHost(const QString &mode, const QString &dir, const QString &user, const std::string &prefix,
                double *seconds = nullptr, int timeoutMs = 900000) {
    QProcess p;
    p.setProcessEnvironment(ChildEnv(user));
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardErrorFile(dir + QStringLiteral("/host-stderr.log"));
    QElapsedTimer t;
    t.start();
    QStringList args{QStringLiteral("--host"), mode, dir};
    QString program = QCoreApplication::applicationFilePath();
    const QStringList wrapper = qEnvironmentVariable("VARN_BENCH_HOST_WRAPPER").split(' ', Qt::SkipEmptyParts);
    if (!wrapper.isEmpty()) {
        args.prepend(program);
        args = wrapper.mid(1) + args;
        program = wrapper.first();
    }
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return QStringLiteral("the %1 scenario did not end").arg(mode);
    }
    if (seconds) *seconds = t.nsecsElapsed() / 1e9;
    bool any = false;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 3 && parts[0] == "RESULT") {
            gResults[prefix + parts[1].toStdString()] = parts[2].toDouble();
            any = true;
        }
    }
    if (!any) return QStringLiteral("the %1 scenario reported nothing (exit %2)").arg(mode).arg(p.exitCode());
    return {};
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The start on an empty file and on one with many rows in data_RealTime,
// alternated, five times each (each on a fresh copy of its file); the
// medians count.
void BM_StartEmptyAgainstFull(benchmark::State &state) {
    const int rows = benchmail::EnvInt("VARN_BENCH_REALTIME_ROWS", 1000000);
    const int rounds = benchmail::EnvInt("VARN_BENCH_START_ROUNDS", 5);
    for (auto _ : state) {
        QTemporaryDir empty, full, master;
        QString err = MakeRunFolder(empty, {}, 0, 0);
        if (err.isEmpty()) err = MakeRunFolder(full, {}, 0, 0);
        const QString masterDb = master.filePath(QStringLiteral("DATA.mdb"));
        if (err.isEmpty()) err = benchmail::CreateDatabase(masterDb, 0, rows);
        std::map<std::string, std::vector<double>> seen;
        for (int r = 0; r < rounds && err.isEmpty(); ++r) {
            for (const bool withRows : {false, true}) {
                QTemporaryDir &dir = withRows ? full : empty;
                const QString db = dir.filePath(QStringLiteral("DATA.mdb"));
                for (const char *x : {"", "-wal", "-shm"}) QFile::remove(db + QLatin1String(x));
                if (withRows && !QFile::copy(masterDb, db)) err = QStringLiteral("cannot copy the database");
                if (!withRows) err = benchmail::CreateDatabase(db, 0, 0);
                const std::string prefix = withRows ? "full_" : "empty_";
                if (err.isEmpty()) err = RunHost(QStringLiteral("start"), dir.path(), {}, prefix);
                for (const char *k : {"start_stretch_ms", "startup_ms"})
                    seen[prefix + k].push_back(gResults[prefix + k]);
                if (!err.isEmpty()) break;
            }
        }
        if (!err.isEmpty()) {
            state.SkipWithError(err.toStdString().c_str());
            return;
        }
        for (auto &[k, v] : seen) gResults[k] = Median(v);
        state.SetIterationTime(gResults["full_start_stretch_ms"] / 1000.0);
    }
    state.counters["realtime_rows"] = rows;
}

// Mail runs back to back in one program, each of new mails (the newest
// readCount on the server, as many as one run brings); the longest stretch
// of all runs is the iteration's time.
void BM_WindowDuringMailRuns(benchmark::State &state) {
    const int mails = benchmail::EnvInt("VARN_BENCH_MAILS", 10000);
    const int runs = benchmail::EnvInt("VARN_BENCH_RUNS", kMailRuns);
    for (auto _ : state) {
        if (!gEnv) {
            state.SkipWithError("no Dovecot env");
            return;
        }
        const QString user = gEnv->users.value(gEnv->users.size() - 2);
        QString err;
        if (!ClearMailbox(*gEnv, user, &err)) {
            state.SkipWithError(err.toStdString().c_str());
            return;
        }
        QTemporaryDir dir;
        err = MakeRunFolder(dir, user, mails, 0);
        if (err.isEmpty()) err = RunHost(QStringLiteral("run"), dir.path(), user, "", nullptr, 900000 * runs);
        double longest = 0;
        for (int r = 1; r <= runs && err.isEmpty(); ++r) {
            if (!gResults.count(MailRunKey(r, "stretch_ms")))
                err = QStringLiteral("mail run %1 reported nothing").arg(r);
            else
                longest = std::max(longest, gResults[MailRunKey(r, "stretch_ms")]);
        }
        if (!err.isEmpty()) {
            state.SkipWithError(err.toStdString().c_str());
            return;
        }
        state.SetIterationTime(longest / 1000.0);
    }
    state.counters["mails"] = mails;
    state.counters["runs"] = runs;
}

void BM_IdleMemory(benchmark::State &state) {
    for (auto _ : state) {
        QString user, err;
        if (gEnv) {
            user = gEnv->users.value(gEnv->users.size() - 3);
            ClearMailbox(*gEnv, user, &err);
        }
        QTemporaryDir dir;
        err = MakeRunFolder(dir, user, 100, 0);
        double seconds = 0;
        if (err.isEmpty()) err = RunHost(QStringLiteral("memory"), dir.path(), user, "", &seconds);
        if (!err.isEmpty()) {
            state.SkipWithError(err.toStdString().c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
}

// Anonymous memory along many small runs (a few new mails each) into one
// program: after every tenth run.
void BM_SmallRunsMemory(benchmark::State &state) {
    for (auto _ : state) {
        if (!gEnv) {
            state.SkipWithError("no Dovecot env");
            return;
        }
        const QString user = gEnv->users.value(gEnv->users.size() - 4);
        QString err;
        if (!ClearMailbox(*gEnv, user, &err)) {
            state.SkipWithError(err.toStdString().c_str());
            return;
        }
        QTemporaryDir dir;
        err = MakeRunFolder(dir, user, 100, 0);
        double seconds = 0;
        if (err.isEmpty()) err = RunHost(QStringLiteral("smallruns"), dir.path(), user, "", &seconds, 3900000);
        if (!err.isEmpty()) {
            state.SkipWithError(err.toStdString().c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["runs"] = benchmail::EnvInt("VARN_BENCH_SMALL_RUNS", kSmallRuns);
}

// The program file itself, idle with the map never shown.
void BM_ProgramFileIdleMemory(benchmark::State &state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        QString err = MakeRunFolder(dir, {}, 0, 0);
        const QString copy = dir.filePath(QStringLiteral("VARN_bench_%1").arg(::getpid()));
        if (err.isEmpty() && !QFile::copy(RunDir() + QStringLiteral("VARN"), copy))
            err = QStringLiteral("no build/run/VARN");
        if (!err.isEmpty()) {
            state.SkipWithError(err.toStdString().c_str());
            return;
        }
        QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);
        QProcess p;
        p.setProcessEnvironment(ChildEnv({}));
        p.setWorkingDirectory(dir.path());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(copy, {});
        if (!p.waitForStarted(5000)) {
            state.SkipWithError("the program did not start");
            return;
        }
        // The splash (3 s) and the start-up, then idle.
        p.waitForFinished(12000);
        const TMemory m = MemoryOf(p.processId());
        p.terminate();
        if (!p.waitForFinished(20000)) p.kill();
        if (m.rss <= 0) {
            state.SkipWithError("the program ended early");
            return;
        }
        gResults["file_idle_rss"] = m.rss;
        gResults["file_idle_pss"] = m.pss;
        gResults["file_idle_anon"] = m.anon;
        state.SetIterationTime(12.0);
    }
}

// The window at rest on the overview and the real-time page, before and
// after the map was shown, and on the map page.
void BM_WindowAtRest(benchmark::State &state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        QString err = MakeRunFolder(dir, {}, 0, 0);
        double seconds = 0;
        if (err.isEmpty()) err = RunHost(QStringLiteral("rest"), dir.path(), {}, "", &seconds);
        if (!err.isEmpty()) {
            state.SkipWithError(err.toStdString().c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
}

double R(const char *key) {
    auto it = gResults.find(key);
    return it == gResults.end() ? -1 : it->second;
}

void PrintFigures() {
    if (R("empty_start_stretch_ms") > 0 && R("full_start_stretch_ms") >= 0)
        std::printf(
            "FIGURE start with %d rows in data_RealTime / empty file, window thread's longest stretch: %.2f "
            "(medians %.0f ms / %.0f ms; start-up sequence done after %.0f ms / %.0f ms) (goal <= 1.5)\n",
            benchmail::EnvInt("VARN_BENCH_REALTIME_ROWS", 1000000),
            R("full_start_stretch_ms") / R("empty_start_stretch_ms"), R("full_start_stretch_ms"),
            R("empty_start_stretch_ms"), R("full_startup_ms"), R("empty_startup_ms"));
    // The longest stretch in each mail run, the one an operator feels.
    const int mailRuns = benchmail::EnvInt("VARN_BENCH_RUNS", kMailRuns);
    std::string stretches, over, seconds, rows;
    for (int r = 1; r <= mailRuns && R(MailRunKey(r, "stretch_ms").c_str()) >= 0; ++r) {
        const char *sep = r > 1 ? ", " : "";
        char part[96];
        std::snprintf(part, sizeof part, "%srun %d: %.0f ms", sep, r, R(MailRunKey(r, "stretch_ms").c_str()));
        stretches += part;
        std::snprintf(part, sizeof part, "%s%.0f", sep, R(MailRunKey(r, "stretches_over_100ms").c_str()));
        over += part;
        std::snprintf(part, sizeof part, "%s%.1f s", sep, R(MailRunKey(r, "seconds").c_str()));
        seconds += part;
        std::snprintf(part, sizeof part, "%s%.0f", sep, R(MailRunKey(r, "rows").c_str()));
        rows += part;
    }
    if (!stretches.empty())
        std::printf(
            "FIGURE window thread's longest stretch outside its event loop in %d back-to-back %d-mail runs on the "
            "real-time page (window %.0fx%.0f), %s (stretches over 100 ms: %s; runs %s; rows stored after each: %s) "
            "(goal <= 100 ms in every run)\n",
            mailRuns, benchmail::EnvInt("VARN_BENCH_MAILS", 10000), R("window_width"), R("window_height"),
            stretches.c_str(), over.c_str(), seconds.c_str(), rows.c_str());
    if (R("file_idle_rss") > 0)
        std::printf(
            "FIGURE idle memory of the program, map never shown: RSS %.1f MB, PSS %.1f MB, anonymous %.1f MB "
            "(goal RSS <= 100 MB)\n",
            R("file_idle_rss"), R("file_idle_pss"), R("file_idle_anon"));
    if (R("idle_rss") > 0)
        std::printf(
            "FIGURE idle memory, program code in the benchmark's host, map never shown: RSS %.1f MB, PSS %.1f "
            "MB, anonymous %.1f MB (goal RSS <= 100 MB)\n",
            R("idle_rss"), R("idle_pss"), R("idle_anon"));
    if (R("map_rss") > 0)
        std::printf(
            "FIGURE memory after the map was shown (map %s): RSS %.1f MB, PSS %.1f MB, anonymous %.1f MB "
            "(the map works when shown)\n",
            R("map_loaded") > 0 ? "loaded" : "NOT loaded", R("map_rss"), R("map_pss"), R("map_anon"));
    if (R("run1_rss") > 0 && R("run10_rss") > 0)
        std::printf(
            "FIGURE memory after 10 mail runs against after the first: RSS %.1f / %.1f MB (%+.1f %%), PSS %.1f / "
            "%.1f MB, anonymous %.1f / %.1f MB (%+.1f %%) (goal: growth <= 5 %%)\n",
            R("run10_rss"), R("run1_rss"), (R("run10_rss") / R("run1_rss") - 1) * 100, R("run10_pss"), R("run1_pss"),
            R("run10_anon"), R("run1_anon"), (R("run10_anon") / R("run1_anon") - 1) * 100);
    if (R("rest_overview_after") >= 0 && R("rest_realtime_after") >= 0) {
        const double most = std::max({R("rest_overview_before"), R("rest_realtime_before"), R("rest_overview_after"),
                                      R("rest_realtime_after"), R("rest_map")});
        std::printf(
            "FIGURE window at rest, CPU of one core over %d s: overview %.2f %% / real-time page %.2f %% before the "
            "map was shown; after it was shown and left: overview %.2f %% / real-time page %.2f %% (map page "
            "%.2f %%, map %s; %.0f threads) (goal <= 2 %% on every page)%s\n",
            benchmail::EnvInt("VARN_BENCH_REST_SECONDS", 10), R("rest_overview_before"), R("rest_realtime_before"),
            R("rest_overview_after"), R("rest_realtime_after"), R("rest_map"),
            R("rest_map_loaded") > 0 ? "loaded" : "NOT loaded", R("rest_threads_after"),
            most <= 2.0 ? "" : "  ** over the goal **");
    }
    // Anonymous memory after the last of the small runs against after the
    // 30th (or the first point of the curve when there are fewer runs), and
    // the curve between them at every hundredth run.
    const int runs = benchmail::EnvInt("VARN_BENCH_SMALL_RUNS", kSmallRuns);
    auto anonAt = [](int r) { return R(("smallrun_anon_" + std::to_string(r)).c_str()); };
    const int early = std::max(kSmallRunsStep, std::min(30, runs) / kSmallRunsStep * kSmallRunsStep);
    if (anonAt(early) > 0 && anonAt(runs) > 0) {
        std::string curve;
        char point[64];
        for (int r = 100; r < runs; r += 100) {
            std::snprintf(point, sizeof point, ", %d: %.1f", r, anonAt(r));
            if (anonAt(r) > 0) curve += point;
        }
        std::printf(
            "FIGURE anonymous memory after %d small runs (%d new mails each) against after %d: %.1f / %.1f MB "
            "(%+.2f MB; MB after runs %d: %.1f%s, %d: %.1f) (goal: growth <= 2 MB)\n",
            runs, benchmail::EnvInt("VARN_BENCH_SMALL_RUN_MAILS", 5), early, anonAt(runs), anonAt(early),
            anonAt(runs) - anonAt(early), early, anonAt(early), curve.c_str(), runs, anonAt(runs));
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && QByteArray(argv[1]) == "--host")
        return Host(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    gEnv = LoadDovecotEnv();
    std::optional<TPrivateXServer> x;
    gDisplay = qEnvironmentVariable("VARN_BENCH_DISPLAY");
    if (gDisplay.isEmpty()) {
        x.emplace();
        gDisplay = x->display;
    }
    if (gDisplay.isEmpty()) {
        std::fprintf(stderr, "bench_window: no X display (Xvfb did not start)\n");
        return 1;
    }
    std::printf("bench_window: on X display %s%s\n", qPrintable(gDisplay),
                gEnv ? "" : "; no Dovecot env (VARN_DOVECOT_*): the mail figures are skipped");
    for (auto [name, fn] : std::initializer_list<std::pair<const char *, void (*)(benchmark::State &)>>{
             {"BM_StartEmptyAgainstFull", BM_StartEmptyAgainstFull},
             {"BM_WindowDuringMailRuns", BM_WindowDuringMailRuns},
             {"BM_IdleMemory", BM_IdleMemory},
             {"BM_SmallRunsMemory", BM_SmallRunsMemory},
             {"BM_ProgramFileIdleMemory", BM_ProgramFileIdleMemory},
             {"BM_WindowAtRest", BM_WindowAtRest}})
        benchmark::RegisterBenchmark(name, fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintFigures();
    return 0;
}
