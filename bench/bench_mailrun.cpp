// One mail run over a local Dovecot mailbox of data mails into a database
// that already holds many rows, timed side by side with bare clients of the
// same messages over one connection to the same server: RETR of each, one
// command at a time (what a plain mail client does); TOP and RETR of each,
// one at a time; and the protocol work of the run (STAT, UIDL, LIST, then
// TOP of each and RETR of each) pipelined, 128 commands ahead as the run
// sends them. Then the rows the run stored are stored again by a bare
// batched insert (1000 mails per transaction, the writers' prepared
// statements). Prints the times and the figures with their goals: the run
// from its first to its last row against the pipelined client, and the
// run's rows per second over that time against the bare insert; each also
// over the whole run (connect to QUIT).
//
//   VARN_BENCH_MAILS  number of data mails (default 10000)
//   VARN_BENCH_ROWS   rows preloaded into data_Original and data_Physical
//                     (default 1000000)
// Needs the Dovecot env of tests/servers/dovecot.sh; without it the program
// says so and exits 0.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <cstdio>
#include <sqlite3.h>

#include "acquisition/dbstore.h"
#include "acquisition/mailrun.h"
#include "bench_mail_setup.h"
#include "config/config.h"
#include "services/calculator.h"
#include "services/connpool.h"
#include "services/database.h"
#include "services/heap.h"
#include "services/pop3client.h"
#include "services/runlog.h"
#include "services/utils.h"
#include "support/dovecot_env.h"
#include "support/mail_fixture.h"

namespace {

using benchmail::ConfigXml;
using benchmail::EnvInt;

struct Setup {
    std::optional<DovecotEnv> env;
    QString user;
    int mails = 0;
    int rows = 0;
    QTemporaryDir dir;
    QString dbPath, cfgPath;
    TDateTime t0 = dt::Encode(2026, 12, 10, 0, 0, 0);
    double runSeconds = 0, topRetrSeconds = 0, retrSeconds = 0, pipelinedSeconds = 0, bareInsertSeconds = 0;
    double rowsSeconds = 0;   // the run's first to last row
    double storeSeconds = 0;  // the run's storing thread in the database
    qint64 bareInsertRows = 0;
    int stored = 0;
    QString error;
};
Setup *gSetup = nullptr;

bool Prepare(Setup &s) {
    s.user = s.env->users.last();
    const QList<QByteArray> msgs = benchmail::DataMails(0, s.mails, s.t0);
    if (!ClearMailbox(*s.env, s.user, &s.error) || !FillMailbox(*s.env, s.user, msgs, &s.error)) return false;

    // The database with its tables, preloaded.
    AppDir = s.dir.path() + QLatin1Char('/');
    s.dbPath = s.dir.filePath("DATA.mdb");
    s.error = benchmail::CreateDatabase(s.dbPath, s.rows);
    if (!s.error.isEmpty()) return false;
    s.cfgPath = s.dir.filePath("config.xml");
    QFile cfg(s.cfgPath);
    if (!cfg.open(QIODevice::WriteOnly) || cfg.write(ConfigXml(*s.env, s.user, s.mails, s.t0).toUtf8()) < 0) {
        s.error = "cannot write config.xml";
        return false;
    }
    cfg.close();
    myConfig = new TConfig(s.cfgPath);
    RConnParameter p;
    p.ConnMin = 1;
    p.ConnMax = 4;
    p.TimeOut = 60;
    p.TimeOut2 = 300;
    p.dbSource = s.dbPath;
    myConnPool = new TDataConnectionPool(p);
    if (!myCalculator) myCalculator = new TCalculator();

    // Let Dovecot index the mailbox once before anything is timed.
    mail::Pop3Client c;
    int n = 0;
    if (!c.Connect(s.env->host, s.env->pop3Port, false, s.user, s.env->password) || !c.Stat(n) || n != s.mails) {
        s.error = "warm-up failed: " + c.LastError();
        return false;
    }
    c.Quit();
    return true;
}

// Fetches every message over one connection, one command at a time: TOP
// then RETR of each (withTop), or RETR alone. Returns the seconds taken.
double BareFetch(benchmark::State &state, bool withTop) {
    Setup &s = *gSetup;
    QElapsedTimer t;
    t.start();
    mail::Pop3Client c;
    int n = 0;
    if (!c.Connect(s.env->host, s.env->pop3Port, false, s.user, s.env->password) || !c.Stat(n)) {
        state.SkipWithError(c.LastError().toStdString().c_str());
        return 0;
    }
    QByteArray m;
    qint64 bytes = 0;
    for (int i = n; i >= 1; --i) {
        if ((withTop && !c.Top(i, 0, m)) || !c.Retr(i, m)) {
            state.SkipWithError(c.LastError().toStdString().c_str());
            return 0;
        }
        bytes += m.size();
    }
    c.Quit();
    benchmark::DoNotOptimize(bytes);
    return t.nsecsElapsed() / 1e9;
}

// The run's protocol work, pipelined: STAT, UIDL and LIST, then TOP of
// every message and RETR of every message, newest first, with up to kWindow
// commands on the way.
double BarePipelined(benchmark::State &state) {
    Setup &s = *gSetup;
    constexpr int kWindow = 128;
    QElapsedTimer t;
    t.start();
    mail::Pop3Client c;
    int n = 0;
    QHash<int, QByteArray> uids;
    QHash<int, qint64> sizes;
    if (!c.Connect(s.env->host, s.env->pop3Port, false, s.user, s.env->password) || !c.Stat(n) || !c.Uidl(uids) ||
        !c.List(sizes)) {
        state.SkipWithError(c.LastError().toStdString().c_str());
        return 0;
    }
    QByteArray m;
    qint64 bytes = 0;
    for (const char *cmd : {"TOP %1 0", "RETR %1"}) {
        int next = n, left = n;
        while (left > 0) {
            while (next >= 1 && c.Posted() < kWindow)
                if (!c.Post(QString::fromLatin1(cmd).arg(next--).toLatin1())) {
                    state.SkipWithError(c.LastError().toStdString().c_str());
                    return 0;
                }
            if (!c.CollectMultiLine(m)) {
                state.SkipWithError(c.LastError().toStdString().c_str());
                return 0;
            }
            bytes += m.size();
            --left;
        }
    }
    c.Quit();
    benchmark::DoNotOptimize(bytes);
    return t.nsecsElapsed() / 1e9;
}

void BM_BarePipelinedTopRetr(benchmark::State &state) {
    for (auto _ : state) {
        gSetup->pipelinedSeconds = BarePipelined(state);
        state.SetIterationTime(gSetup->pipelinedSeconds);
    }
    state.counters["mails"] = gSetup->mails;
}

// The rows the run stored, stored again under other device ids by a bare
// batched insert: 1000 mails (their three rows) per transaction. Done three
// times, under other ids each time; the median is the reference (a single
// insert swings by half on a busy machine).
void BM_BareBatchedInsertOfTheRunsRows(benchmark::State &state) {
    Setup &s = *gSetup;
    std::vector<TMonitorDataSource> raws;
    std::vector<TMonitorDataPhysical> phys;
    try {
        TDbConnection c(s.dbPath);
        TDbStatement o(c, QStringLiteral("SELECT * FROM data_Original WHERE DeviceID IN ('A01','B02') ORDER BY ID"));
        while (o.Next()) raws.push_back(ReadOriginalRow(o));
        TDbStatement p(c, QStringLiteral("SELECT * FROM data_Physical WHERE DeviceID IN ('A01','B02') ORDER BY ID"));
        while (p.Next()) phys.push_back(ReadPhysicalRow(p));
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
    }
    if (raws.empty() || raws.size() != phys.size()) {
        state.SkipWithError("the run's rows are missing");
        return;
    }
    constexpr int kTimes = 3;
    for (auto _ : state) {
        std::vector<double> seconds;
        for (int time = 1; time <= kTimes; ++time) {
            const QString prefix = QStringLiteral("X%1").arg(time);
            std::vector<TMonitorDataSource> r = raws;
            std::vector<TMonitorDataPhysical> p = phys;
            for (auto &x : r) x.devID = prefix + x.devID;
            for (auto &x : p) x.devID = prefix + x.devID;
            QElapsedTimer t;
            t.start();
            try {
                TDbConnection c(s.dbPath);
                for (size_t i = 0; i < r.size(); i += 1000) {
                    TDbTransaction tx(c);
                    for (size_t k = i; k < std::min(r.size(), i + 1000); ++k) {
                        StoreOriginalRow(c, r[k]);
                        StoreRealtimeRow(c, r[k], QStringLiteral("P1"), QStringLiteral("D") + r[k].devID);
                        StorePhysicalRow(c, p[k]);
                    }
                    tx.Commit();
                }
            } catch (const std::exception &e) {
                state.SkipWithError(e.what());
                return;
            }
            seconds.push_back(t.nsecsElapsed() / 1e9);
        }
        std::sort(seconds.begin(), seconds.end());
        s.bareInsertSeconds = seconds[kTimes / 2];
        s.bareInsertRows = qint64(raws.size()) * 3;
        state.SetIterationTime(s.bareInsertSeconds);
    }
    state.counters["mails"] = double(raws.size());
}

void BM_BareTopRetr(benchmark::State &state) {
    for (auto _ : state) {
        gSetup->topRetrSeconds = BareFetch(state, true);
        state.SetIterationTime(gSetup->topRetrSeconds);
    }
    state.counters["mails"] = gSetup->mails;
}

void BM_BareRetrOnly(benchmark::State &state) {
    for (auto _ : state) {
        gSetup->retrSeconds = BareFetch(state, false);
        state.SetIterationTime(gSetup->retrSeconds);
    }
    state.counters["mails"] = gSetup->mails;
}

void BM_MailRun(benchmark::State &state) {
    Setup &s = *gSetup;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const MailRunResult r = ReceiveEMailDatas(QStringLiteral("S1"), MailRunOptions());
        s.runSeconds = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s.runSeconds);
        s.stored = r.stored;
        s.rowsSeconds = r.firstRowsMs >= 0 ? (r.lastRowsMs - r.firstRowsMs) / 1000.0 : 0;
        s.storeSeconds = r.storeMs / 1000.0;
        TRunLog::Instance().TakePending();
        if (r.stored != s.mails) {
            state.SkipWithError(
                QStringLiteral("stored %1 of %2 mails").arg(r.stored).arg(s.mails).toStdString().c_str());
            return;
        }
    }
    state.counters["mails"] = s.mails;
    state.counters["preloaded_rows"] = s.rows;
}

}  // namespace

int main(int argc, char **argv) {
    SetUpProcessHeap();  // the program's heap, as its main() sets it up
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Setup s;
    s.env = LoadDovecotEnv();
    if (!s.env) {
        std::printf(
            "bench_mailrun: no Dovecot env (VARN_DOVECOT_*); run tests/servers/dovecot.sh start DIR and export DIR/env. Skipped.\n");
        return 0;
    }
    s.mails = EnvInt("VARN_BENCH_MAILS", 10000);
    s.rows = EnvInt("VARN_BENCH_ROWS", 1000000);
    QElapsedTimer prep;
    prep.start();
    if (!Prepare(s)) {
        std::fprintf(stderr, "bench_mailrun: setup failed: %s\n", s.error.toUtf8().constData());
        return 1;
    }
    std::printf("bench_mailrun: %d mails, %d preloaded rows, setup %.1f s\n", s.mails, s.rows, prep.elapsed() / 1000.0);
    gSetup = &s;
    benchmark::RegisterBenchmark("BM_BareTopRetr", BM_BareTopRetr)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_BareRetrOnly", BM_BareRetrOnly)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_BarePipelinedTopRetr", BM_BarePipelinedTopRetr)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_MailRun", BM_MailRun)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_BareBatchedInsertOfTheRunsRows", BM_BareBatchedInsertOfTheRunsRows)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The run is timed twice: whole (from its start to the end of QUIT) and
    // from its first to its last row (the first and the last batch that
    // committed new rows): the goals are set on the latter, the whole run is
    // printed beside it.
    if (s.runSeconds > 0 && s.topRetrSeconds > 0 && s.retrSeconds > 0 && s.pipelinedSeconds > 0) {
        std::printf(
            "bench_mailrun: mail run %.3f s whole, %.3f s first to last row (%d stored), bare RETR one at a time "
            "%.3f s, bare TOP+RETR one at a time %.3f s, bare pipelined TOP+RETR %.3f s\n",
            s.runSeconds, s.rowsSeconds, s.stored, s.retrSeconds, s.topRetrSeconds, s.pipelinedSeconds);
        std::printf("FIGURE mail run, whole / bare one-at-a-time RETR client: %.2f (reference)\n",
                    s.runSeconds / s.retrSeconds);
        std::printf("FIGURE mail run, first to last row / bare pipelined TOP+RETR client: %.2f (goal <= 2.0)\n",
                    s.rowsSeconds / s.pipelinedSeconds);
        std::printf(
            "FIGURE mail run, whole / bare pipelined TOP+RETR client: %.2f (the goal's figure over the whole "
            "run)\n",
            s.runSeconds / s.pipelinedSeconds);
    }
    if (s.runSeconds > 0 && s.rowsSeconds > 0 && s.bareInsertSeconds > 0 && s.stored > 0) {
        const double bareRate = s.bareInsertRows / s.bareInsertSeconds;
        const double rowsRate = s.stored * 3.0 / s.rowsSeconds;
        const double runRate = s.stored * 3.0 / s.runSeconds;
        std::printf(
            "bench_mailrun: rows stored per second: run %.0f first to last row, %.0f over the whole run; bare "
            "batched insert (1000 per transaction, median of three) %.0f\n",
            rowsRate, runRate, bareRate);
        std::printf(
            "FIGURE rows stored per second, mail run first to last row / bare batched insert: %.2f (goal >= "
            "0.5)\n",
            rowsRate / bareRate);
        std::printf(
            "FIGURE rows stored per second, mail run whole / bare batched insert: %.2f (the goal's figure "
            "over the whole run)\n",
            runRate / bareRate);
        if (s.storeSeconds > 0)
            std::printf(
                "FIGURE rows stored per second, the run's storing thread while it writes / bare batched insert: "
                "%.2f (%.3f s in the database; beside the goal: how near the store itself comes to the bare "
                "insert)\n",
                s.stored * 3.0 / s.storeSeconds / bareRate, s.storeSeconds);
    }
    return 0;
}
