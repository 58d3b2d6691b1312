// One mail run over a local Dovecot mailbox of data mails into a database
// that already holds many rows, timed side by side with two bare fetches of
// the same messages over one connection to the same server: TOP and RETR of
// each, one command at a time, and RETR alone of each (what a plain mail
// client does). Prints the three times and the run's ratio to each.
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

#include "acquisition/mailrun.h"
#include "config/config.h"
#include "services/calculator.h"
#include "services/connpool.h"
#include "services/database.h"
#include "services/pop3client.h"
#include "services/runlog.h"
#include "services/utils.h"
#include "support/dovecot_env.h"
#include "support/mail_fixture.h"

namespace {

int EnvInt(const char *name, int def) {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : def;
}

QByteArray DataMail(const QByteArray &id, TDateTime date, int i) {
    QByteArray body = "Device ID\t" + id + "\r\nBATV\tCHGV\tSIG\tTEMP\r\n12000\t13000\t" + QByteArray::number(i % 31) +
                      "\t250\r\nTIME";
    for (int k = 1; k <= 32; ++k) body += (k < 10 ? "\tCH0" : "\tCH") + QByteArray::number(k);
    body += "\r\n2026-12-10 08:00:00";
    for (int k = 1; k <= 32; ++k) body += "\t" + QByteArray::number((i * 7 + k * 13) % 5000);
    body += "\r\n";
    return "From: logger@example.com\r\nTo: centre@example.com\r\nSubject: data " + id +
           "\r\nDate: " + MailDateHeader(date) +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
}

QString ConfigXml(const DovecotEnv &env, const QString &user, int readCount, TDateTime lastDT) {
    QString devs;
    for (const char *id : {"A01", "B02"}) {
        QString sen;
        for (int k = 1; k <= 32; ++k)
            sen +=
                QStringLiteral(
                    "<SEN_XXX name=\"C%1\" chNum=\"%1\" calFormula=\"[V]/100+[CH01]/1000\" unitStr=\"m\" lmtMin=\"-1000\" "
                    "lmtMax=\"1000\" alarmL1_Min=\"10\" alarmL1_Max=\"20\" alarmL2_Min=\"20\" alarmL2_Max=\"30\" "
                    "alarmL3_Min=\"30\" alarmL3_Max=\"1000\" note=\"\" />")
                    .arg(k);
        devs += QStringLiteral(
                    "<DEV_XXX name=\"D%1\" id=\"%1\" inteSec=\"3600\" sendMode=\"mail\" protocol=\"STR20\" "
                    "emailSevName=\"S1\" ftpSevName=\"\"><STATUS_CHANNELS caption=\"s\">"
                    "<STA_XXX name=\"Bat\" chNum=\"1\" calFormula=\"[V]/1000\" unitStr=\"V\" lmtMin=\"-9999\" "
                    "lmtMax=\"9999\" alarmL1_Min=\"0\" alarmL1_Max=\"11\" alarmL2_Min=\"0\" alarmL2_Max=\"0\" "
                    "alarmL3_Min=\"0\" alarmL3_Max=\"0\" /></STATUS_CHANNELS><SENSOR_CHANNELS caption=\"c\">%2"
                    "</SENSOR_CHANNELS></DEV_XXX>")
                    .arg(QString::fromLatin1(id), sen);
    }
    return MailRunConfigXml(QStringLiteral("sevAddr=\"%1\" sevPort=\"%2\" SSL=\"False\" autoSSL=\"False\" user=\"%3\" "
                                           "pass=\"%4\" readCount=\"%5\" lastDT=\"%6\" inteSec=\"300\" firstSec=\"60\"")
                                .arg(env.host)
                                .arg(env.pop3Port)
                                .arg(user, env.password)
                                .arg(readCount)
                                .arg(dt::ToText(lastDT)),
                            devs);
}

struct Setup {
    std::optional<DovecotEnv> env;
    QString user;
    int mails = 0;
    int rows = 0;
    QTemporaryDir dir;
    QString dbPath, cfgPath;
    TDateTime t0 = dt::Encode(2026, 12, 10, 0, 0, 0);
    double runSeconds = 0, topRetrSeconds = 0, retrSeconds = 0;
    int stored = 0;
    QString error;
};
Setup *gSetup = nullptr;

bool Prepare(Setup &s) {
    s.user = s.env->users.last();
    QList<QByteArray> msgs;
    msgs.reserve(s.mails);
    for (int i = 0; i < s.mails; ++i) msgs << DataMail(i % 2 ? "B02" : "A01", s.t0 + (i + 1) * dt::kOneSecond * 30, i);
    if (!ClearMailbox(*s.env, s.user, &s.error) || !FillMailbox(*s.env, s.user, msgs, &s.error)) return false;

    // The database with its tables, preloaded.
    AppDir = s.dir.path() + QLatin1Char('/');
    s.dbPath = s.dir.filePath("DATA.mdb");
    QFile schema(QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("../data/schema.sql")));
    if (!schema.open(QIODevice::ReadOnly)) {
        s.error = "no data/schema.sql";
        return false;
    }
    {
        sqlite3 *db = nullptr;
        const bool ok = sqlite3_open_v2(s.dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                        nullptr) == SQLITE_OK &&
                        sqlite3_exec(db, schema.readAll().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        if (!ok) {
            s.error = "cannot create the database";
            return false;
        }
    }
    try {
        TDbConnection c(s.dbPath, 10000);
        const QString gen =
            QStringLiteral("WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < %1) ");
        QString cols, vals;
        for (int k = 1; k <= 32; ++k) {
            cols += QStringLiteral(", CH%1").arg(k, 2, 10, QChar('0'));
            vals += QStringLiteral(", (x * %1) % 5000").arg(k);
        }
        const QString when = QStringLiteral("strftime('%Y-%m-%d %H:%M:%S', '2020-01-01', '+' || x || ' minutes')");
        c.Exec(QStringLiteral("BEGIN"));
        c.Execute(
            gen.arg(s.rows) +
            QStringLiteral("INSERT INTO data_Original (DateTime, DeviceID, BatVol, ChgVol, SigValue, TempValue%1) "
                           "SELECT %2, 'PRE' || (x % 50), 12000, 13000, x % 31, 250%3 FROM seq")
                .arg(cols, when, vals));
        c.Execute(
            gen.arg(s.rows) +
            QStringLiteral("INSERT INTO data_Physical (DateTime, DeviceID, BatVol, ChgVol, SigValue, TempValue%1) "
                           "SELECT %2, 'PRE' || (x % 50), 12.0, 13.0, x % 31, 25.0%3 FROM seq")
                .arg(cols, when, vals));
        c.Exec(QStringLiteral("COMMIT"));
    } catch (const std::exception &e) {
        s.error = QString::fromUtf8(e.what());
        return false;
    }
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
    benchmark::RegisterBenchmark("BM_MailRun", BM_MailRun)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (s.runSeconds > 0 && s.topRetrSeconds > 0 && s.retrSeconds > 0) {
        std::printf("bench_mailrun: mail run %.3f s (%d stored), bare TOP+RETR %.3f s, bare RETR only %.3f s\n",
                    s.runSeconds, s.stored, s.topRetrSeconds, s.retrSeconds);
        std::printf("bench_mailrun: ratio run / bare TOP+RETR %.2f, ratio run / bare RETR only %.2f\n",
                    s.runSeconds / s.topRetrSeconds, s.runSeconds / s.retrSeconds);
    }
    return 0;
}
