// The mail polling run against a scripted POP3 server (window, stop rule,
// faults, overlapping and stopped runs) and against the private Dovecot
// (one whole run end to end), with a real config.xml and DATA.mdb.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <thread>

#include "acquisition/dbstore.h"
#include "acquisition/mailchecks.h"
#include "acquisition/mailrun.h"
#include "config/config.h"
#include "services/calculator.h"
#include "services/connpool.h"
#include "services/database.h"
#include "services/events.h"
#include "services/language.h"
#include "services/runlog.h"
#include "services/utils.h"
#include "support/config_fixture.h"
#include "support/db_fixture.h"
#include "support/dovecot_env.h"
#include "support/files.h"
#include "support/mail_fixture.h"
#include "support/memory.h"
#include "support/pop3_proxy.h"
#include "support/scripted_pop3.h"

namespace {

struct ServerSettings {
    QString addr = "127.0.0.1";
    int port = 110;
    bool ssl = false;
    bool autoSSL = false;
    QString user = "user";
    QString pass = "pass";
    int readCount = 100;
    QString lastDT = "2018/01/01 00:00:00";
    QString idD1 = "A01";  // the id of device D1 as configured
};

QString ConfigXml(const ServerSettings &s) {
    const QString sta = QStringLiteral(
        "<STA_XXX name=\"Bat\" chNum=\"1\" calFormula=\"[V]/1000\" unitStr=\"V\" lmtMin=\"-9999\" lmtMax=\"9999\" "
        "alarmL1_Min=\"100\" alarmL1_Max=\"1000\" alarmL2_Min=\"1000\" alarmL2_Max=\"5000\" alarmL3_Min=\"5000\" "
        "alarmL3_Max=\"9999\" />");
    const QString sen = QStringLiteral(
        "<SEN_XXX name=\"Level\" chNum=\"1\" calFormula=\"[V]/100\" unitStr=\"m\" lmtMin=\"-10\" lmtMax=\"10\" "
        "alarmL1_Min=\"1\" alarmL1_Max=\"2\" alarmL2_Min=\"2\" alarmL2_Max=\"3\" alarmL3_Min=\"3\" alarmL3_Max=\"10\" note=\"\" />"
        "<SEN_XXX name=\"Sum\" chNum=\"2\" calFormula=\"[CH01]+[V]\" unitStr=\"\" lmtMin=\"-99999\" lmtMax=\"99999\" "
        "alarmL1_Min=\"0\" alarmL1_Max=\"0\" alarmL2_Min=\"0\" alarmL2_Max=\"0\" alarmL3_Min=\"0\" alarmL3_Max=\"0\" note=\"\" />");
    auto dev = [&](const QString &name, const QString &id) {
        return QStringLiteral(
                   "<DEV_XXX name=\"%1\" id=\"%2\" inteSec=\"3600\" sendMode=\"mail\" protocol=\"STR20\" "
                   "emailSevName=\"S1\" ftpSevName=\"\"><STATUS_CHANNELS caption=\"s\">%3</STATUS_CHANNELS>"
                   "<SENSOR_CHANNELS caption=\"c\">%4</SENSOR_CHANNELS></DEV_XXX>")
            .arg(name, id, sta, sen);
    };
    return MailRunConfigXml(QStringLiteral("sevAddr=\"%1\" sevPort=\"%2\" SSL=\"%3\" autoSSL=\"%4\" user=\"%5\" "
                                           "pass=\"%6\" readCount=\"%7\" lastDT=\"%8\" inteSec=\"300\" firstSec=\"60\"")
                                .arg(s.addr)
                                .arg(s.port)
                                .arg(s.ssl ? "True" : "False", s.autoSSL ? "True" : "False", s.user, s.pass)
                                .arg(s.readCount)
                                .arg(s.lastDT),
                            dev("D1", s.idD1) + dev("D2", "B02"));
}

QByteArray DataBody(const QByteArray &id, int bat, int ch1, int ch2) {
    return "Device ID\t" + id + "\r\nBATV\tCHGV\tSIG\tTEMP\r\n" + QByteArray::number(bat) +
           "\t13\t14\t25\r\nTIME\tCH01\tCH02\r\n2019-01-29 12:00:00\t" + QByteArray::number(ch1) + "\t" +
           QByteArray::number(ch2) + "\r\n";
}

QByteArray DataMail(const QByteArray &subject, TDateTime date, const QByteArray &body) {
    return "From: logger@example.com\r\nTo: centre@example.com\r\nSubject: " + subject +
           "\r\nDate: " + MailDateHeader(date) +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
}

QByteArray WithAttachments(const QByteArray &subject, TDateTime date, const QByteArray &body,
                           const QList<std::pair<QByteArray, QByteArray>> &files) {
    QByteArray m = "From: logger@example.com\r\nSubject: " + subject + "\r\nDate: " + MailDateHeader(date) +
                   "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n--XX\r\n"
                   "Content-Type: text/plain; charset=us-ascii\r\n\r\n" +
                   body + (body.endsWith("\r\n") ? "" : "\r\n");
    for (const auto &[name, content] : files)
        m += "--XX\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" + name +
             "\"\r\n\r\n" + content + "\r\n";
    return m + "--XX--\r\n";
}

QByteArray PlainMail(const QByteArray &subject, TDateTime date) {
    return "From: someone@example.com\r\nSubject: " + subject + "\r\nDate: " + MailDateHeader(date) +
           "\r\n\r\nhello\r\n";
}

// A data mail whose structure our decoding cannot read: its header block
// begins with a folded line that continues no field. Its header alone
// (TOP) still gives its date and subject.
QByteArray UnreadableMail(const QByteArray &subject, TDateTime date) {
    return " continued\r\n" + DataMail(subject, date, DataBody("A01", 1, 1, 1));
}

// Lines of the run log written since the last call, without their stamps.
QStringList TakeLog() {
    QStringList out;
    for (const QString &l : TRunLog::Instance().TakePending()) out << l.section(QLatin1Char('\t'), 1);
    return out;
}

QByteArray FileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Set in the environment of the process whose run is killed: its folder.
const char *const kKilledRunDir = "VARN_TEST_KILLED_RUN_DIR";

// A local port where nothing listens (a connection to it is refused).
quint16 ClosedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost)) return 1;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

struct MailRun : ::testing::Test {
    QTemporaryDir dir;
    TestDbPool pool;
    QString cfgPath, dbPath;
    MailRunOptions opt;
    const TDateTime t0 = dt::Encode(2026, 12, 10, 8, 0, 0);

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AppDir = dir.path() + QLatin1Char('/');
        FreshDatabase();
        if (!myCalculator) myCalculator = new TCalculator();
        // Generous: a loaded machine must not turn into a failed login.
        opt.connectTimeoutMs = 30000;
        opt.readTimeoutMs = 30000;
        opt.attachmentDir = dir.filePath("TMP");
        AllowMailRuns();
        MailThreadCount = 0;
        TakeLog();
    }
    void TearDown() override {
        StopAllMailRuns(10000);
        AllowMailRuns();
        delete myConfig;
        myConfig = nullptr;
        pool.Close();
    }
    // An empty DATA.mdb in place of the folder's one, with a new pool on it.
    void FreshDatabase() {
        pool.Open(dir.path());
        dbPath = pool.Path();
    }
    // A new pool on the same DATA.mdb (as after a restart).
    void FreshPoolOnSameFile(int connMin = 1) { pool.OpenPool(TestPoolParameters(dbPath, connMin, 4, 60, 300)); }
    // The configuration read again from config.xml (as after a restart).
    void UseConfigFromFile() {
        delete myConfig;
        myConfig = new TConfig(cfgPath);
    }
    void UseConfig(const ServerSettings &s) {
        delete myConfig;
        cfgPath = WriteTestConfig(dir.path(), ConfigXml(s));
        myConfig = new TConfig(cfgPath);
    }
    ServerSettings At(const ScriptedPop3Server &srv) {
        ServerSettings s;
        s.port = srv.Port();
        s.lastDT = dt::ToText(t0);
        return s;
    }
    // The date of the i-th mail of a test: one a minute after t0.
    TDateTime at(int i) const { return t0 + i * 60 * dt::kOneSecond; }
    TDateTime LastDT() {
        TDateTime v = 0;
        auto lock = myConfig->Lock();
        myConfig->WithEMailServer("S1", [&](TEMailServer &s) { v = s.lastDT; });
        return v;
    }
    // lastDT as config.xml holds it now (read back from the file).
    TDateTime LastDTInFile() {
        TConfig c(cfgPath);
        TDateTime v = 0;
        auto lock = c.Lock();
        c.WithEMailServer("S1", [&](TEMailServer &s) { v = s.lastDT; });
        return v;
    }
    qint64 Count(const char *table, const QString &where = QString()) {
        TDbConnection c(dbPath, 5000);
        return c.QueryInt(QStringLiteral("SELECT count(*) FROM %1 %2").arg(table, where));
    }
    // A server without TOP and UIDL holding mails 1 and 2 and, newest, cut
    // (a mail holding the value 300), whose transfer it cuts every time.
    ScriptedPop3Options WithoutTopOrUidlTheNewestCut(const QByteArray &cut) const {
        ScriptedPop3Options o;
        o.messages = {DataMail("A01 data", at(1), DataBody("A01", 1, 100, 1)),
                      DataMail("A01 data", at(2), DataBody("A01", 2, 200, 2)), cut};
        o.noTop = true;
        o.noUidl = true;
        o.cutMailsHolding = {"\t300\t"};
        return o;
    }
    QStringList TopCommands(const ScriptedPop3Server &srv) {
        QStringList out;
        for (const QString &c : srv.Commands())
            if (c.startsWith("TOP ")) out << c;
        return out;
    }
};

}  // namespace

TEST_F(MailRun, ReadCountWindowIsExaminedNewestFirst) {
    for (int total : {250, 40}) {
        SCOPED_TRACE(total);
        ScriptedPop3Options o;
        for (int i = 1; i <= total; ++i)
            o.messages << PlainMail("note " + QByteArray::number(i), t0 + i * dt::kOneSecond * 60);
        ScriptedPop3Server srv(o);
        UseConfig(At(srv));
        const MailRunResult r = ReceiveEMailDatas("S1", opt);
        ASSERT_TRUE(r.connected);
        QStringList expected;
        const int first = total < 100 ? 1 : total - 99;
        for (int n = total; n >= first; --n) expected << QStringLiteral("TOP %1 0").arg(n);
        EXPECT_EQ(TopCommands(srv), expected);
        EXPECT_NEAR(LastDT(), t0 + total * dt::kOneSecond * 60, dt::kOneSecond / 2);
        TakeLog();
    }
}

TEST_F(MailRun, EmptyMailboxLogsTheFrameAndSavesNothing) {
    ScriptedPop3Server srv({});
    UseConfig(At(srv));
    const QByteArray before = FileBytes(cfgPath);
    const MailRunResult r = ReceiveEMailDatas("S1", opt);
    EXPECT_TRUE(r.connected);
    EXPECT_FALSE(r.saved);
    const QStringList log = TakeLog();
    ASSERT_EQ(log.size(), 4) << log.join('\n').toStdString();
    EXPECT_EQ(log[0], "MSG301[S1]");
    EXPECT_EQ(log[1], "MSG305[S1]...");
    EXPECT_EQ(log[2], "MSG302[S1]MSG308");
    EXPECT_TRUE(log[3].startsWith("[S1]MSG317\tMSG318")) << log[3].toStdString();
    EXPECT_TRUE(log[3].contains("\tMSG319")) << log[3].toStdString();
    EXPECT_EQ(FileBytes(cfgPath), before);
    EXPECT_EQ(MailThreadCount.load(), 0);
}

// Old mails do not end the examination: the whole window is read, and the
// passing over is logged once.
TEST_F(MailRun, OldMailsArePassedOverThroughTheWholeWindow) {
    ScriptedPop3Options o;
    o.messages = {DataMail("A01", t0 - 120 * dt::kOneSecond, DataBody("A01", 1, 2, 3)),
                  DataMail("A01", t0 + 60 * dt::kOneSecond, DataBody("A01", 1, 5, 3)),
                  DataMail("A01", t0, DataBody("A01", 1, 2, 3))};
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    const MailRunResult r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(TopCommands(srv), (QStringList{"TOP 3 0", "TOP 2 0", "TOP 1 0"}));
    EXPECT_EQ(srv.Commands().filter("RETR"), QStringList{"RETR 2"});
    EXPECT_EQ(r.stored, 1);
    const QStringList log = TakeLog();
    EXPECT_EQ(log.filter("MSG313").size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains("[S1]MSG313" + dt::ToText(t0) + "MSG314")) << log.join('\n').toStdString();
    EXPECT_EQ(Count("data_Original"), 1);
    EXPECT_EQ(Count("data_Original", "WHERE CH01 = 5"), 1);
    EXPECT_NEAR(LastDTInFile(), t0 + 60 * dt::kOneSecond, dt::kOneSecond / 4);
}

TEST_F(MailRun, OnlyOldMailsStoreNothingAndSaveNothing) {
    ScriptedPop3Options o;
    o.messages = {DataMail("A01", t0 - 120 * dt::kOneSecond, DataBody("A01", 1, 2, 3)),
                  DataMail("A01", t0, DataBody("A01", 1, 2, 3))};
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    const QByteArray before = FileBytes(cfgPath);
    ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(TopCommands(srv), (QStringList{"TOP 2 0", "TOP 1 0"}));
    const QStringList log = TakeLog();
    EXPECT_EQ(log.filter("MSG313").size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(Count("data_Original"), 0);
    EXPECT_EQ(FileBytes(cfgPath), before);
}

TEST_F(MailRun, NewerNonDataMailRaisesLastDTAndSaves) {
    ScriptedPop3Options o;
    const TDateTime t1 = t0 + 3600 * dt::kOneSecond;
    o.messages = {PlainMail("hello there", t1)};
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    const MailRunResult r = ReceiveEMailDatas("S1", opt);
    EXPECT_TRUE(r.saved);
    EXPECT_NEAR(LastDTInFile(), t1, dt::kOneSecond / 2);
    EXPECT_TRUE(TakeLog().contains("MSG311[S1]\thello thereMSG312"));
    EXPECT_EQ(srv.Commands().filter("RETR").size(), 0);
}

TEST_F(MailRun, MissingSettingsAndReadCountZeroNeverConnect) {
    ScriptedPop3Server srv({});
    struct Case {
        const char *name;
        ServerSettings s;
        QString line;
    };
    ServerSettings zero = At(srv);
    zero.readCount = 0;
    ServerSettings noPass = At(srv);
    noPass.pass = "";
    for (const Case &c :
         {Case{"readCount 0", zero, "MSG302[S1]MSG304"}, Case{"no password", noPass, "MSG302[S1]MSG303"}}) {
        SCOPED_TRACE(c.name);
        UseConfig(c.s);
        const MailRunResult r = ReceiveEMailDatas("S1", opt);
        EXPECT_FALSE(r.ran);
        EXPECT_EQ(TakeLog(), (QStringList{"MSG301[S1]", c.line}));
    }
    EXPECT_EQ(srv.Connections(), 0);
    ServerSettings badPort = At(srv);
    badPort.port = 65536 + srv.Port();  // must not wrap round to the server's port
    UseConfig(badPort);
    EXPECT_FALSE(ReceiveEMailDatas("S1", opt).connected);
    EXPECT_TRUE(TakeLog().contains("MSG302[S1]MSG306\tInvalid port " + QString::number(badPort.port)));
    EXPECT_EQ(srv.Connections(), 0);
    EXPECT_FALSE(ReceiveEMailDatas("no such server", opt).ran);
    EXPECT_EQ(TakeLog(), QStringList{"MSG301[no such server]"});
}

// With autoSSL a TLS port that cannot be reached at all (nothing listens)
// is tried again in plain on port 110; a TLS port that answers but fails the
// handshake (here a server that speaks no TLS) is not: the password never
// goes out in clear.
TEST_F(MailRun, AutoSslFallsBackOnlyWhenTheTlsPortCannotBeReached) {
    for (bool reachable : {false, true}) {
        SCOPED_TRACE(reachable ? "handshake fails" : "nothing listens");
        ScriptedPop3Server plain({});
        ScriptedPop3Server noTls({});
        ServerSettings s = At(plain);
        s.port = reachable ? noTls.Port() : ClosedPort();
        s.ssl = true;
        s.autoSSL = true;
        UseConfig(s);
        opt.plainPort = plain.Port();  // the plain fallback lands on the scripted server
        const int before = MailThreadCount.load();
        const MailRunResult r = ReceiveEMailDatas("S1", opt);
        EXPECT_EQ(r.connected, !reachable);
        EXPECT_EQ(MailThreadCount.load(), before);
        const QStringList log = TakeLog();
        ASSERT_GE(log.size(), 4) << log.join('\n').toStdString();
        EXPECT_EQ(log[1], "MSG305[S1]...");
        EXPECT_TRUE(log[2].startsWith("MSG302[S1]MSG306\t")) << log[2].toStdString();
        if (reachable) {
            EXPECT_EQ(log[3], "MSG302[S1]MSG028");
            EXPECT_EQ(plain.Connections(), 0);
            EXPECT_TRUE(plain.Commands().filter("USER").isEmpty());
        } else {
            ASSERT_GE(log.size(), 6);
            EXPECT_EQ(log[3], "MSG307[S1]");
            EXPECT_EQ(log[4], "MSG305[S1]...");
            EXPECT_EQ(log[5], "MSG302[S1]MSG308");
            EXPECT_EQ(plain.Connections(), 1);
        }
    }
}

// With autoSSL, a TLS server that answers gets no second, plain-text attempt,
// whether its certificate is refused (signed by a CA nobody trusts) or it
// refuses the login: the scripted server on the plain port sees no
// connection, so no USER and no password. The log says which of the two
// failed.
TEST_F(MailRun, AutoSslNeverFallsBackAfterABadCertificateOrARefusedLogin) {
    VARN_NEED_DOVECOT(env);
    struct Case {
        const char *name;
        bool trustCa;
        QString pass;
        const char *failure;  // in the line of the failed connection
        QString said, notSaid;
    };
    const Case cases[] = {
        {"certificate refused", false, env.password, "TLS", "MSG302[S1]MSG028", "MSG302[S1]MSG054"},
        {"login refused", true, "not the password", "Authentication failed", "MSG302[S1]MSG054", "MSG302[S1]MSG028"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Server plain({});
        ServerSettings s;
        s.addr = env.host;
        s.port = env.pop3sPort;
        s.ssl = true;
        s.autoSSL = true;
        s.user = env.users.value(4);
        s.pass = c.pass;
        UseConfig(s);
        opt.plainPort = plain.Port();
        opt.extraCaCertificates = c.trustCa ? env.CaCertificates() : QList<QSslCertificate>();
        const MailRunResult r = ReceiveEMailDatas("S1", opt);
        EXPECT_FALSE(r.connected);
        EXPECT_EQ(plain.Connections(), 0);
        EXPECT_TRUE(plain.Commands().filter("USER").isEmpty());
        const QStringList log = TakeLog();
        EXPECT_EQ(log.filter(QRegularExpression(QStringLiteral("^MSG302\\[S1\\]MSG306\t.*") + c.failure)).size(), 1)
            << log.join('\n').toStdString();
        EXPECT_TRUE(log.contains(c.said)) << log.join('\n').toStdString();
        EXPECT_FALSE(log.contains(c.notSaid));
        EXPECT_TRUE(log.filter("MSG307").isEmpty());
    }
}

// A mail without a usable date is told and done with. A data mail whose
// body our decoding cannot read is never done with silently: it is told,
// holds lastDT back and is read again, and passed over (told) only once it
// failed at three runs in a row.
// A mail without a date is told and passed over; a data mail whose text
// holds no readings (a person's note, a report only attached) is refused
// once and lastDT passes it in the same run; a data mail our decoding
// cannot read is told and read again, holding lastDT below it, and passed
// over at the third run in a row.
TEST_F(MailRun, MailsWithoutDateOrReadingsAreDoneWithUnreadableOnesReadAgain) {
    ScriptedPop3Options o;
    const TDateTime t1 = t0 + 60 * dt::kOneSecond, t2 = t0 + 120 * dt::kOneSecond, t3 = t0 + 180 * dt::kOneSecond,
                    t4 = t0 + 240 * dt::kOneSecond, t5 = t0 + 300 * dt::kOneSecond;
    o.messages = {DataMail("A01", t1, DataBody("A01", 1000, 150, 7)),
                  "From: x@example.com\r\nSubject: A01 without date\r\n\r\n" + DataBody("A01", 1, 2, 3),
                  DataMail("A01 note", t2, "Hello,\r\nthe logger at the weir is back online.\r\nRegards\r\n"),
                  WithAttachments("A01 report", t3, "Report attached.\r\n", {{"report.txt", DataBody("A01", 5, 5, 5)}}),
                  DataMail("B02", t4, DataBody("B02", 2000, 250, 8)),
                  UnreadableMail("A01", t5)};
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    for (int run = 1; run <= 4; ++run) {
        SCOPED_TRACE(run);
        const MailRunResult r = ReceiveEMailDatas("S1", opt);
        EXPECT_EQ(r.stored, run == 1 ? 2 : 0);
        EXPECT_EQ(Count("data_Original"), 2);
        EXPECT_EQ(Count("data_Original", "WHERE BatVol = 0"), 0);  // no row of zeros
        const QStringList log = TakeLog();
        EXPECT_EQ(log.filter(QRegularExpression("^MSG316\tMSG321$")).size(), run == 1 ? 1 : 0)
            << log.join('\n').toStdString();
        // The texts without readings: refused at the first run, never read again.
        EXPECT_EQ(log.filter(QRegularExpression("^MSG316\tMSG331$")).size(), run == 1 ? 2 : 0);
        EXPECT_EQ(srv.Commands().filter(QRegularExpression("^RETR [34]$")).size(), 2);
        // The unreadable mail: told at every run that reads it; passed over at the third.
        EXPECT_EQ(log.filter(QRegularExpression("^MSG316\tMSG330\t")).size(), run < 3 ? 1 : 0);
        EXPECT_EQ(log.filter(QRegularExpression("^MSG316\tMSG329\t")).size(), run == 3 ? 1 : 0);
        EXPECT_EQ(srv.Commands().filter("RETR 6").size(), std::min(run, 3));
        // Held at the newest mail done with, below the unreadable one.
        EXPECT_NEAR(LastDTInFile(), run < 3 ? t4 : t5, dt::kOneSecond / 2);
        if (run == 1) {
            EXPECT_EQ(
                log.filter(QRegularExpression("^DeviceID=B02\tDataDT=2019/01/29 12:00:00\tBatVol=2000\tChgVol=13\t"
                                              "SigVal=14\tTmpVal=25\tCH01=250\tCH02=8\tCH03=0\t"))
                    .size(),
                1);
        }
    }
    EXPECT_FALSE(QDir(opt.attachmentDir).exists());  // nothing of a refused mail
    // The count of the mail passed over stays while it is in the mailbox.
    TDbConnection db(dbPath, 5000);
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM mail_FailedUIDL"), 1);
}

TEST_F(MailRun, FailedStoreHoldsLastDTBackUntilItIsStored) {
    const TDateTime t1 = t0 + 60 * dt::kOneSecond, t2 = t0 + 120 * dt::kOneSecond, t3 = t0 + 180 * dt::kOneSecond;
    ScriptedPop3Options o;
    o.messages = {DataMail("A01", t1, DataBody("A01", 1, 100, 1)), DataMail("A01", t2, DataBody("A01", 1, 666, 2)),
                  DataMail("A01", t3, DataBody("A01", 1, 300, 3))};
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    {
        TDbConnection c(dbPath, 5000);
        c.Execute(
            "CREATE TRIGGER refuse BEFORE INSERT ON data_Original WHEN NEW.CH01 = 666 "
            "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
    }
    MailRunResult r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r.stored, 2);
    EXPECT_EQ(r.failed, 1);
    EXPECT_NEAR(LastDTInFile(), t2 - dt::kOneSecond, dt::kOneSecond / 4);
    EXPECT_EQ(Count("data_Physical"), 2);  // all three rows or none
    EXPECT_EQ(Count("data_RealTime"), 2);
    const QStringList log = TakeLog();
    EXPECT_EQ(log.filter(QRegularExpression("^MSG316\t.*disk trouble")).size(), 1) << log.join('\n').toStdString();
    {
        TDbConnection c(dbPath, 5000);
        c.Execute("DROP TRIGGER refuse");
    }
    r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r.stored, 1);
    EXPECT_EQ(Count("data_Original"), 3);
    EXPECT_EQ(Count("data_Physical"), 3);
    EXPECT_NEAR(LastDTInFile(), t3, dt::kOneSecond / 4);
    // Mail 1 was done with at the first run and is not newer than lastDT: no TOP.
    EXPECT_EQ(TopCommands(srv).mid(3), (QStringList{"TOP 3 0", "TOP 2 0"}));
}

// A step of the storing that throws (the decoding, the storing, the
// telling): what it threw is in the run log, and nothing is lost: the mails
// it failed hold lastDT below them and are read again at the next run,
// which stores each of them once.
TEST_F(MailRun, AThrowingStoringStepLosesNothing) {
    const TDateTime t3 = t0 + 180 * dt::kOneSecond;
    struct Case {
        const char *name;
        TMailRunStep step;
        qint64 rowsAfterFirst;
        int linesAtLeast;  // run-log lines with the text
    };
    const Case cases[] = {
        {"the decoding throws", TMailRunStep::Decode, 0, 3},
        {"the storing throws", TMailRunStep::Store, 0, 3},
        {"the telling throws", TMailRunStep::Tell, 3, 1},  // stored, but not told done with
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshDatabase();
        ScriptedPop3Options o;
        for (int i = 1; i <= 3; ++i)
            o.messages << DataMail("A01", t0 + i * 60 * dt::kOneSecond, DataBody("A01", i, 100 + i, i));
        ScriptedPop3Server srv(o);
        UseConfig(At(srv));
        MailRunOptions failing = opt;
        failing.beforeStep = [step = c.step](TMailRunStep s) {
            if (s == step) throw std::runtime_error("disk on fire");
        };
        MailRunResult r = ReceiveEMailDatas("S1", failing);
        EXPECT_EQ(r.stored, 0);
        EXPECT_EQ(Count("data_Original"), c.rowsAfterFirst);
        EXPECT_EQ(Count("data_Physical"), c.rowsAfterFirst);
        QStringList log = TakeLog();
        EXPECT_GE(log.filter(QRegularExpression("^MSG316\tdisk on fire$")).size(), c.linesAtLeast)
            << log.join('\n').toStdString();
        EXPECT_NEAR(LastDTInFile(), t0, dt::kOneSecond / 4);  // no mail done with

        r = ReceiveEMailDatas("S1", opt);
        EXPECT_EQ(r.stored, 3 - c.rowsAfterFirst);
        EXPECT_EQ(Count("data_Original"), 3);
        EXPECT_EQ(Count("data_Physical"), 3);
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(Count("data_Original", QStringLiteral("WHERE CH01 = %1").arg(100 + i)), 1);
        EXPECT_NEAR(LastDTInFile(), t3, dt::kOneSecond / 4);
        log = TakeLog();
        EXPECT_TRUE(log.filter("disk on fire").isEmpty());
    }
}

// A mail read again: when its original and physical rows are both stored it
// is neither converted nor stored again (A01); when only the original row is
// there the mail is converted and the missing rows are stored (B02).
TEST_F(MailRun, MailReadAgainIsConvertedOnlyWhenRowsAreMissing) {
    const TDateTime t1 = t0 + 60 * dt::kOneSecond, t2 = t0 + 120 * dt::kOneSecond;
    ScriptedPop3Options o;
    o.messages = {DataMail("A01", t1, DataBody("A01", 1, 250, 4)), DataMail("B02", t2, DataBody("B02", 1, 250, 4))};
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    {
        TDbConnection c(dbPath, 5000);
        for (const char *id : {"A01", "B02"}) {
            TMonitorDataSource old;
            old.datetime = QByteArray(id) == "A01" ? t1 : t2;
            old.devID = id;
            old.chValue[0] = 777;
            ASSERT_TRUE(StoreOriginalRow(c, old));
        }
        TMonitorDataPhysical p;
        p.datetime = t1;
        p.devID = "A01";
        p.chValue[0] = 7.77;
        ASSERT_TRUE(StorePhysicalRow(c, p));
    }
    const MailRunResult r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r.stored, 1);
    EXPECT_EQ(r.failed, 0);
    EXPECT_NEAR(LastDTInFile(), t2, dt::kOneSecond / 4);
    EXPECT_EQ(Count("data_Original"), 2);
    EXPECT_EQ(Count("data_Original", "WHERE CH01 = 777"), 2);  // never overwritten
    EXPECT_EQ(Count("data_RealTime"), 1);
    EXPECT_EQ(Count("data_RealTime", "WHERE DeviceID = 'B02'"), 1);
    EXPECT_EQ(Count("data_Physical"), 2);
    EXPECT_EQ(Count("data_Physical", "WHERE DeviceID = 'A01' AND abs(CH01 - 7.77) < 1e-9"), 1);
    EXPECT_EQ(Count("data_Physical", "WHERE DeviceID = 'B02' AND abs(CH01 - 2.5) < 1e-9"), 1);
    auto lock = myConfig->Lock();
    for (const auto &[id, level] : {std::pair<QString, double>{"A01", 0.0}, {"B02", 2.5}})
        myConfig->ForEachDeviceWithID(id, [&](TProject &, TDevice &d) {
            EXPECT_NEAR(d.senChs_All32[0].realtimeValue, level, 1e-9) << id.toStdString();
        });
}

// Mails are decoded and stored beside the reading of the next ones; the run
// log still tells them in the order they were read, the frame last.
TEST_F(MailRun, LogLinesKeepTheOrderOfTheMails) {
    ScriptedPop3Options o;
    for (int i = 1; i <= 30; ++i)
        o.messages << (i % 3 ? DataMail(i % 2 ? "A01" : "B02", t0 + i * 60 * dt::kOneSecond,
                                        DataBody(i % 2 ? "A01" : "B02", i, i, i))
                             : PlainMail("note " + QByteArray::number(i), t0 + i * 60 * dt::kOneSecond));
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    const MailRunResult r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r.stored, 20);
    QStringList expected;
    for (int i = 30; i >= 1; --i) {
        if (i % 3 == 0) {
            expected << QStringLiteral("MSG311[S1]\tnote %1MSG312").arg(i);
            continue;
        }
        const QString id = i % 2 ? "A01" : "B02";
        expected << "MSG315[S1]\t" + id
                 << QStringLiteral("DeviceID=%1\tDataDT=2019/01/29 12:00:00\tBatVol=%2").arg(id).arg(i);
    }
    const QStringList log = TakeLog();
    QStringList seen;
    for (const QString &l : log)
        if (l.startsWith("MSG311") || l.startsWith("MSG315"))
            seen << l;
        else if (l.startsWith("DeviceID="))
            seen << l.section('\t', 0, 2);
    EXPECT_EQ(seen, expected);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().startsWith("[S1]MSG317\tMSG318")) << log.last().toStdString();
    EXPECT_NEAR(LastDTInFile(), t0 + 30 * 60 * dt::kOneSecond, dt::kOneSecond / 4);
}

// The run commits its batches without an fsync each and makes them durable
// with one sync before lastDT is saved. When that sync cannot be done,
// lastDT stays where it was, so the next run reads the mails again; that run
// finds them stored and moves lastDT on.
TEST_F(MailRun, FailedFinalSyncHoldsLastDTBack) {
    const TDateTime t1 = t0 + 60 * dt::kOneSecond, t2 = t0 + 120 * dt::kOneSecond;
    ScriptedPop3Options o;
    o.messages = {DataMail("A01", t1, DataBody("A01", 1, 100, 1)), DataMail("B02", t2, DataBody("B02", 1, 200, 2))};
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    // After the last mail is stored the database becomes unreachable: the
    // sync at the end of the run finds no connection.
    TDataConnectionPool *installed = myConnPool;
    int updates = 0;
    SetRealtimeShowUpdateHandler([&] {
        if (++updates == 2) myConnPool = nullptr;
    });
    MailRunResult r = ReceiveEMailDatas("S1", opt);
    SetRealtimeShowUpdateHandler(nullptr);
    myConnPool = installed;
    EXPECT_EQ(r.stored, 2);
    EXPECT_NEAR(r.lastDT, t0, dt::kOneSecond / 4);
    EXPECT_NEAR(LastDT(), t0, dt::kOneSecond / 4);
    EXPECT_EQ(Count("data_Original"), 2);
    const QStringList log = TakeLog();
    EXPECT_EQ(log.filter(QRegularExpression("^MSG316\t")).size(), 1) << log.join('\n').toStdString();

    r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r.stored, 0);
    EXPECT_EQ(Count("data_Original"), 2);
    EXPECT_EQ(Count("data_RealTime"), 2);
    EXPECT_NEAR(LastDTInFile(), t2, dt::kOneSecond / 4);
    TakeLog();

    // Every pooled connection of the WAL database commits with
    // synchronous=NORMAL and checkpoints by SQLite's own threshold again.
    std::vector<std::unique_ptr<TPooledConn>> all;
    while (all.size() < 4) all.push_back(std::make_unique<TPooledConn>(myConnPool, 0));
    for (auto &c : all) {
        EXPECT_EQ((*c)->QueryInt("PRAGMA synchronous"), 1);
        EXPECT_EQ((*c)->QueryInt("PRAGMA wal_autocheckpoint"), 1000);
    }
}

TEST(MailRunSync, WriteAheadLogSyncs) {
    QTemporaryDir dir;
    const QString path = MakeTestDatabase(dir.path());
    TDbConnection c(path, 5000);
    c.Execute("PRAGMA synchronous=NORMAL");
    TMonitorDataSource d;
    d.datetime = dt::Encode(2026, 12, 10, 8, 0, 0);
    d.devID = "A01";
    ASSERT_TRUE(StoreOriginalRow(c, d));
    EXPECT_NO_THROW(SyncWriteAheadLog(c));
    TDbConnection closed;
    EXPECT_THROW(SyncWriteAheadLog(closed), TDbError);
}

TEST_F(MailRun, RefusedRetrievalHoldsLastDTBack) {
    const TDateTime t1 = t0 + 60 * dt::kOneSecond, t2 = t0 + 120 * dt::kOneSecond;
    struct Case {
        const char *name;
        QSet<int> errTop, errRetr;
        TDateTime expectLastDT;
        int stored;
    };
    // A refused TOP is asked again by RETR; a mail of which neither comes
    // holds lastDT at the start (its date is not known).
    for (const Case &c : {Case{"RETR refused", {}, {1}, t1 - dt::kOneSecond, 1}, Case{"TOP refused", {1}, {}, t2, 2},
                          Case{"TOP and RETR refused", {1}, {1}, t0, 1}}) {
        SCOPED_TRACE(c.name);
        FreshDatabase();
        ScriptedPop3Options o;
        o.messages = {DataMail("A01", t1, DataBody("A01", 1, 100, 1)), DataMail("A01", t2, DataBody("A01", 1, 200, 2))};
        o.errOnTop = c.errTop;
        o.errOnRetr = c.errRetr;
        ScriptedPop3Server srv(o);
        UseConfig(At(srv));
        const MailRunResult r = ReceiveEMailDatas("S1", opt);
        EXPECT_EQ(r.stored, c.stored);
        EXPECT_NEAR(LastDTInFile(), c.expectLastDT, dt::kOneSecond / 4);
        TakeLog();
    }
}

// A line lost in the middle of a run: the run connects again and asks the
// mail whose command was on it again first, alone. Lost once, it is read in
// the same run and nothing is counted; lost again on the new connection, it
// counts as a failed check (its header's date unknown, it holds lastDT where
// it stands) and the run goes on with the next mails on a new connection,
// however many of them cut the line. Only a server that lets it in no more
// ends the reading, and then nothing is counted.
TEST_F(MailRun, DroppedLineAsksTheMailAgainAloneAndTheRunGoesOn) {
    auto justBelow = [&](int i) { return at(i) - dt::kOneSecond; };  // mail i is read again
    struct Case {
        const char *name = "";
        QSet<QByteArray> dropOn = {};
        bool once = false;  // each line drops only the first time
        bool pipelining = false;
        bool noTop = false;      // each mail read whole in place of its header
        int loginsAccepted = 0;  // the server refuses logins after so many (0: never)
        QStringList retrs = {};  // empty: not checked
        QList<int> unstored = {};
        int reconnects = 1;
        int charged = 0;        // mails the loss counted against
        bool topAgain = false;  // the header of mail 3 is asked again after a loss
        bool interrupted = false;
        TDateTime lastDT = 0;  // afterwards
        int topsAtLeast = 4;
        bool listingLost = false;  // told as a line lost while the mailbox was listed
    };
    const Case cases[] = {
        // Nothing is read, nothing counted; the run log says why.
        {.name = "loss while the mailbox is listed",
         .dropOn = {"LIST"},
         .unstored = {1, 2, 3, 4},
         .reconnects = 0,
         .interrupted = false,
         .lastDT = t0,
         .topsAtLeast = 0,
         .listingLost = true},
        {.name = "one loss",
         .dropOn = {"RETR 3"},
         .once = true,
         .retrs = {"RETR 4", "RETR 3", "RETR 3", "RETR 2", "RETR 1"},
         .lastDT = at(4)},
        {.name = "one loss, sent ahead", .dropOn = {"RETR 3"}, .once = true, .pipelining = true, .lastDT = at(4)},
        {.name = "a mail that loses the line every time",
         .dropOn = {"RETR 3"},
         .retrs = {"RETR 4", "RETR 3", "RETR 3", "RETR 2", "RETR 1"},
         .unstored = {3},
         .reconnects = 2,
         .charged = 1,
         .lastDT = justBelow(3)},
        {.name = "a mail that loses the line every time, sent ahead",
         .dropOn = {"RETR 3"},
         .pipelining = true,
         .unstored = {3},
         .reconnects = 2,
         .charged = 1,
         .lastDT = justBelow(3)},
        {.name = "two mails that lose the line every time",
         .dropOn = {"RETR 3", "RETR 2"},
         .retrs = {"RETR 4", "RETR 3", "RETR 3", "RETR 2", "RETR 2", "RETR 1"},
         .unstored = {3, 2},
         .reconnects = 4,
         .charged = 2,
         .lastDT = justBelow(2)},
        {.name = "two mails that lose the line every time, sent ahead",
         .dropOn = {"RETR 3", "RETR 2"},
         .pipelining = true,
         .unstored = {3, 2},
         .reconnects = 4,
         .charged = 2,
         .lastDT = justBelow(2)},
        {.name = "loss while the headers are read",
         .dropOn = {"TOP 3 0"},
         .once = true,
         .retrs = {"RETR 4", "RETR 3", "RETR 2", "RETR 1"},
         .topAgain = true,
         .lastDT = at(4)},
        {.name = "loss while the headers are read, sent ahead",
         .dropOn = {"TOP 3 0"},
         .once = true,
         .pipelining = true,
         .topAgain = true,
         .lastDT = at(4)},
        // Its date never came: lastDT stays where it was.
        {.name = "a header that loses the line every time",
         .dropOn = {"TOP 3 0"},
         .retrs = {"RETR 4", "RETR 2", "RETR 1"},
         .unstored = {3},
         .reconnects = 2,
         .charged = 1,
         .topAgain = true,
         .lastDT = t0},
        {.name = "a header that loses the line every time, sent ahead",
         .dropOn = {"TOP 3 0"},
         .pipelining = true,
         .unstored = {3},
         .reconnects = 2,
         .charged = 1,
         .topAgain = true,
         .lastDT = t0},
        // Without TOP: the mails read whole are stored, those cut are not.
        {.name = "without TOP, two mails that lose the line every time, sent ahead",
         .dropOn = {"RETR 3", "RETR 2"},
         .pipelining = true,
         .noTop = true,
         .unstored = {3, 2},
         .reconnects = 4,
         .charged = 2,
         .lastDT = t0,
         .topsAtLeast = 0},
        {.name = "without TOP, one loss",
         .dropOn = {"RETR 3"},
         .once = true,
         .noTop = true,
         .retrs = {"RETR 4", "RETR 3", "RETR 3", "RETR 2", "RETR 1"},
         .lastDT = at(4),
         .topsAtLeast = 0},
        // The reading ends; the mails it did not read hold lastDT below them,
        // and nothing is counted against the one whose command was on the line.
        {.name = "no new login",
         .dropOn = {"RETR 3"},
         .loginsAccepted = 1,
         .retrs = {"RETR 4", "RETR 3"},
         .unstored = {3, 2, 1},
         .interrupted = true,
         .lastDT = justBelow(1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshDatabase();
        ScriptedPop3Options o;
        for (int i = 1; i <= 4; ++i) o.messages << DataMail("A01", at(i), DataBody("A01", 1, 100 + i, 1));
        o.dropOnLines = c.dropOn;
        o.dropOnce = c.once;
        o.pipelining = c.pipelining;
        o.noTop = c.noTop;
        o.loginsAccepted = c.loginsAccepted;
        ScriptedPop3Server srv(o);
        UseConfig(At(srv));
        const MailRunResult r = ReceiveEMailDatas("S1", opt);
        EXPECT_EQ(r.interrupted, c.interrupted);
        EXPECT_EQ(r.stored, 4 - c.unstored.size());
        EXPECT_EQ(r.examined == 0, c.listingLost);
        EXPECT_EQ(srv.Connections(), 1 + c.reconnects);
        // The window's headers in window order, one asked again after a loss;
        // a run that ended may not have asked the last ones.
        const QStringList inOrder = {"TOP 4 0", "TOP 3 0", "TOP 2 0", "TOP 1 0"};
        QStringList tops = TopCommands(srv);
        if (c.topAgain) {
            EXPECT_TRUE(tops.removeOne("TOP 3 0"));
        }
        EXPECT_EQ(tops, inOrder.mid(0, tops.size()));
        EXPECT_GE(tops.size(), c.topsAtLeast);
        if (!c.retrs.isEmpty()) {
            EXPECT_EQ(srv.Commands().filter("RETR"), c.retrs) << srv.Commands().join(" / ").toStdString();
        }
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(Count("data_Original", QStringLiteral("WHERE CH01 = %1").arg(100 + i)),
                      c.unstored.contains(i) ? 0 : 1)
                << i;
        const QStringList log = TakeLog();
        EXPECT_EQ(log.filter("MSG302[S1]MSG027").size(), c.reconnects) << log.join('\n').toStdString();
        // Each loss names the mail; the loss on a mail asked alone counts.
        EXPECT_EQ(log.filter(QRegularExpression("^MSG316\tMSG334")).size(), c.reconnects - c.charged);
        EXPECT_EQ(log.filter(QRegularExpression("^MSG316\tMSG335")).size(), c.charged);
        EXPECT_EQ(log.filter(QRegularExpression("^MSG302\\[S1\\]MSG337\t")).size(), c.listingLost ? 1 : 0);
        EXPECT_TRUE(log.last().startsWith("[S1]MSG317"));
        TDbConnection db(dbPath, 5000);
        EXPECT_EQ(db.QueryInt("SELECT count(*) FROM mail_FailedUIDL"), c.charged);
        // Nothing unread may fall below lastDT.
        EXPECT_NEAR(LastDT(), c.lastDT, dt::kOneSecond / 4) << srv.Commands().join(" / ").toStdString();
        EXPECT_EQ(MailThreadCount.load(), 0);
    }
}

namespace {

// Polls a server with mails 1 to 10 behind a line that drops by itself
// (line: the scripted server or the proxy that plays it) for so many polls,
// then once more after the line healed: no poll passes a mail over, each
// ends by itself, and the healthy poll leaves every mail stored, lastDT at
// the newest and no failed read counted. storedAtFirst: the first poll
// stores them all.
void ExpectNoMailPassedOverBehindAFlakyLine(MailRun &t, ScriptedServer &line, int everyCommand, qint64 everyByte,
                                            int badPolls, bool storedAtFirst) {
    line.SetFlakyLine(everyCommand, everyByte);
    for (int run = 1; run <= badPolls + 1; ++run) {
        SCOPED_TRACE(run);
        if (run > badPolls) line.SetFlakyLine(0, 0);  // the line heals
        const MailRunResult r = ReceiveEMailDatas("S1", t.opt);
        const QStringList log = TakeLog();
        EXPECT_EQ(log.filter(QRegularExpression("^MSG316\tMSG0?(026|329)(\t|$)")).size(), 0)
            << log.join('\n').toStdString();
        if (run == 1 && storedAtFirst) {
            EXPECT_EQ(r.stored, 10) << log.join('\n').toStdString();
        }
        // No run outlasts its line: each new connection brings it forward.
        EXPECT_LE(line.Connections(), run * 40);
    }
    EXPECT_GE(line.FlakyDrops(), 2);
    EXPECT_EQ(t.Count("data_Original"), 10);
    EXPECT_NEAR(t.LastDTInFile(), t.at(10), dt::kOneSecond / 4);
    TDbConnection db(t.dbPath, 5000);
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM mail_FailedUIDL"), 0);
}

}  // namespace

// A line that drops by itself at a steady rhythm, whatever is asked (after
// so many commands or bytes, counted over all connections, as a provider or a
// firewall that ends sessions), costs no mail anything: none is passed over,
// however many polls the line stays bad, and every mail is stored within the
// first poll, or at the first healthy poll when the line cannot carry a mail
// at all. (Some polls of a bad line end while the mailbox is listed.)
TEST_F(MailRun, LineThatDropsByItselfPassesNoMailOver) {
    struct Case {
        const char *name;
        int everyCommand;
        qint64 everyByte;
        bool noTop = false, noUidl = false, pipelining = false;
        bool storedWhileBad = true;  // every mail is stored at the first poll
    };
    const Case cases[] = {
        {"every 7th command", 7, 0},
        {"every 7th command, sent ahead", 7, 0, false, false, true},
        {"every 8th command, without UIDL", 8, 0, false, true},
        {"every 9th command, without TOP or UIDL", 9, 0, true, true},
        {"every 9th command, without TOP or UIDL, sent ahead", 9, 0, true, true, true},
        {"every 2000th byte", 0, 2000},
        {"every 2000th byte, without UIDL", 0, 2000, false, true},
        {"every 2000th byte, without TOP, sent ahead", 0, 2000, true, false, true},
        {"every 1500th byte, without TOP or UIDL", 0, 1500, true, true},
        // Fewer bytes than a login, the listing and one mail take: no mail
        // gets through while the line is bad.
        {"every 500th byte", 0, 500, false, false, false, false},
        {"every 500th byte, without TOP or UIDL", 0, 500, true, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshDatabase();
        ScriptedPop3Options o;
        for (int i = 1; i <= 10; ++i) o.messages << DataMail("A01 data", at(i), DataBody("A01", i, 100 + i, i));
        o.noTop = c.noTop;
        o.noUidl = c.noUidl;
        o.pipelining = c.pipelining;
        ScriptedPop3Server srv(o);
        UseConfig(At(srv));
        ExpectNoMailPassedOverBehindAFlakyLine(*this, srv, c.everyCommand, c.everyByte, 6, c.storedWhileBad);
    }
}

// The same line in front of the private Dovecot, through the proxy (which
// also makes it a server without TOP or UIDL).
TEST_F(MailRun, LineThatDropsByItselfOverDovecotPassesNoMailOver) {
    VARN_NEED_DOVECOT(env);
    const QString user = env.users.value(11);
    QList<QByteArray> mails;
    for (int i = 1; i <= 10; ++i) mails << DataMail("A01 data", at(i), DataBody("A01", i, 100 + i, i));
    struct Case {
        const char *name;
        int everyCommand;
        qint64 everyByte;
        bool noTop, noUidl;
    };
    const Case cases[] = {
        {"every 7th command", 7, 0, false, false},
        {"every 9th command, without TOP or UIDL", 9, 0, true, true},
        {"every 2000th byte, without UIDL", 0, 2000, false, true},
        {"every 1500th byte, without TOP", 0, 1500, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ClearMailbox(env, user));
        ASSERT_TRUE(FillMailbox(env, user, mails));
        FreshDatabase();
        Pop3ProxyOptions po;
        po.upstreamHost = env.host;
        po.upstreamPort = env.pop3Port;
        po.noTop = c.noTop;
        po.noUidl = c.noUidl;
        Pop3Proxy proxy(po);
        ServerSettings s;
        s.addr = env.host;
        s.port = proxy.Port();
        s.user = user;
        s.pass = env.password;
        s.lastDT = dt::ToText(t0);
        UseConfig(s);
        ExpectNoMailPassedOverBehindAFlakyLine(*this, proxy, c.everyCommand, c.everyByte, 3, true);
    }
}

TEST_F(MailRun, OneRunPerServerAndRunsStopOnRequest) {
    ScriptedPop3Options o;
    for (int i = 1; i <= 400; ++i) o.messages << PlainMail("note", t0 + i * dt::kOneSecond);
    // A server slow enough that the run is still reading when it is stopped.
    o.answerDelayMs = 1;
    ScriptedPop3Server srv(o);
    ServerSettings s = At(srv);
    s.readCount = 400;
    UseConfig(s);
    SetMailRunDefaults(opt);
    ASSERT_TRUE(StartMailRun("S1"));
    EXPECT_FALSE(StartMailRun("S1"));  // still going
    EXPECT_TRUE(MailRunActive("S1"));
    EXPECT_FALSE(ReceiveEMailDatas("S1", opt).ran);
    // Let it get going, then stop it between two messages.
    for (int i = 0; i < 200 && TopCommands(srv).size() < 5; ++i) QThread::msleep(10);
    EXPECT_TRUE(StopAllMailRuns(5000));
    EXPECT_FALSE(MailRunActive("S1"));
    EXPECT_LT(TopCommands(srv).size(), 400);
    EXPECT_FALSE(StartMailRun("S1"));  // refused while stopping
    AllowMailRuns();
    EXPECT_EQ(MailThreadCount.load(), 0);
    // The stopped run did not move lastDT past the unread mails.
    EXPECT_NEAR(LastDT(), t0, dt::kOneSecond / 4);
    SetMailRunDefaults(MailRunOptions());
}

TEST_F(MailRun, StopEndsARunWaitingOnAStalledServer) {
    ScriptedPop3Options o;
    o.messages = {PlainMail("note", t0 + 60 * dt::kOneSecond)};
    o.stallOn = "STAT";
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    opt.readTimeoutMs = 60000;
    SetMailRunDefaults(opt);
    ASSERT_TRUE(StartMailRun("S1"));
    for (int i = 0; i < 300 && !srv.Commands().contains("STAT"); ++i) QThread::msleep(10);
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(StopAllMailRuns(5000));
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(MailThreadCount.load(), 0);
    EXPECT_TRUE(TakeLog().last().startsWith("[S1]MSG317"));
    AllowMailRuns();
    SetMailRunDefaults(MailRunOptions());
}

TEST_F(MailRun, ConfigurationReReadDuringARunIsHarmless) {
    ScriptedPop3Options o;
    o.messages = {PlainMail("note", t0 + 60 * dt::kOneSecond)};
    o.stallOn = "STAT";
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    opt.readTimeoutMs = 500;
    std::thread t([&] { ReceiveEMailDatas("S1", opt); });
    for (int i = 0; i < 500 && !srv.Commands().contains("STAT"); ++i) QThread::msleep(10);  // the run stalls there
    {
        auto lock = myConfig->Lock();
        ASSERT_TRUE(myConfig->ReadConfigFileToVars());  // rebuilds the server array
    }
    t.join();
    EXPECT_NEAR(LastDT(), t0, dt::kOneSecond / 4);
    EXPECT_EQ(MailThreadCount.load(), 0);
}

// --- End to end over Dovecot ---------------------------------------------------

TEST_F(MailRun, WholeRunOverDovecot) {
    VARN_NEED_DOVECOT(env);
    const QString user = env.users.value(1);
    ASSERT_TRUE(ClearMailbox(env, user));
    const TDateTime t1 = t0 + 60 * dt::kOneSecond;
    const TDateTime t2 = t0 + 120 * dt::kOneSecond;
    const TDateTime t3 = t0 + 180 * dt::kOneSecond;
    const TDateTime t4 = t0 + 240 * dt::kOneSecond;
    const TDateTime t5 = t0 + 300 * dt::kOneSecond;
    const TDateTime tCst = dt::Encode(2026, 12, 10, 8, 6, 0);
    const QByteArray b64Body = DataBody("B02", 3000, 380, 9).toBase64();
    QList<QByteArray> mails = {
        // 1: older than lastDT: never read
        DataMail("A01", t0 - 3600 * dt::kOneSecond, DataBody("A01", 1, 1, 1)),
        // 2: configured device, alarm level 2 on CH01 (250/100 = 2.5)
        DataMail("A01 report", t1, DataBody("A01", 1500, 250, 7)),
        // 3: the same mail again (duplicate)
        DataMail("A01 report", t1, DataBody("A01", 1500, 250, 7)),
        // 4: subject of a device nobody configured: not a data mail
        DataMail("Z99", t2, DataBody("Z99", 1, 2, 3)),
        // 5: encoded subject, with an attachment
        "From: logger@example.com\r\nSubject: =?UTF-8?B?" + QStringLiteral("设备 A01").toUtf8().toBase64() +
            "?=\r\nDate: " + MailDateHeader(t3) +
            "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n--XX\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n\r\n" +
            DataBody("A01", 1500, 250, 7) +
            "--XX\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; filename=\"../log.csv\"\r\n\r\na;b\r\n--XX--\r\n",
        // 6: a non-data mail
        PlainMail("newsletter", t4),
        // 7: CST date: decoded date before 2018/12/01, rebuilt from the CST line
        "From: logger@example.com\r\nSubject: B02\r\nDate: Mon, 01 Jan 2001 00:00:00 +0000\r\n"
        "X-Sent: Thu, 10 Dec 2026 08:06:00 +0800 (CST)\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
            b64Body + "\r\n",
        // 8: a body that names no device id
        DataMail("A01", t5, "Device ID\t\r\ngarbage\r\n"),
        // 9: configured subject, body of an unknown device id, with an attachment: refused, nothing saved
        "From: logger@example.com\r\nSubject: A01 relay\r\nDate: " + MailDateHeader(t5 + 60 * dt::kOneSecond) +
            "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n--XX\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n\r\n" +
            DataBody("Z77", 10, 20, 30) +
            "--XX\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; filename=\"other.csv\"\r\n\r\nc;d\r\n--XX--\r\n",
    };
    ASSERT_TRUE(FillMailbox(env, user, mails));
    ServerSettings s;
    s.addr = env.host;
    s.port = env.pop3sPort;
    s.ssl = true;
    s.user = user;
    s.pass = env.password;
    s.lastDT = dt::ToText(t0 - 60 * dt::kOneSecond);
    UseConfig(s);
    opt.extraCaCertificates = env.CaCertificates();
    opt.attachmentDir.clear();  // the default: TMP beside the program
    const QString tmpDir = dir.filePath("TMP");

    const MailRunResult r = ReceiveEMailDatas("S1", opt);
    ASSERT_TRUE(r.connected);
    EXPECT_EQ(r.messageCount, 9);
    EXPECT_EQ(r.examined, 9);
    EXPECT_EQ(r.stored, 3);
    EXPECT_EQ(MailThreadCount.load(), 0);

    // Rows.
    EXPECT_EQ(Count("data_Original"), 3);
    EXPECT_EQ(Count("data_RealTime"), 3);
    EXPECT_EQ(Count("data_Physical"), 3);
    EXPECT_EQ(Count("data_Original", "WHERE DeviceID = 'A01' AND DateTime = '" + dt::ToDbText(t1) +
                                         "' AND BatVol = 1500 AND CH01 = 250"),
              1);
    EXPECT_EQ(
        Count("data_Original", "WHERE DeviceID = 'B02' AND DateTime = '" + dt::ToDbText(tCst) + "' AND CH01 = 380"), 1);
    EXPECT_EQ(Count("data_Original", "WHERE DeviceID = 'Z77'"), 0);  // a device nobody configured
    EXPECT_EQ(Count("data_RealTime", "WHERE DeviceID = 'A01' AND ProjectName = 'P1' AND DeviceName = 'D1'"), 2);
    EXPECT_EQ(
        Count(
            "data_Physical",
            "WHERE DeviceID = 'A01' AND abs(BatVol - 1.5) < 1e-9 AND abs(CH01 - 2.5) < 1e-9 AND abs(CH02 - 257) < 1e-9"),
        2);

    // Channel values and alarm levels of the configured devices.
    {
        auto lock = myConfig->Lock();
        int found = 0;
        myConfig->ForEachDeviceWithID("A01", [&](TProject &, TDevice &d) {
            ++found;
            EXPECT_NEAR(d.senChs_All32[0].realtimeValue, 2.5, 1e-9);
            EXPECT_EQ(d.senChs_All32[0].alarmLev, 2);
            EXPECT_NEAR(d.staChs_All4[0].realtimeValue, 1.5, 1e-9);
            EXPECT_EQ(d.staChs_All4[0].alarmLev, 0);  // 1.5 V lies in no band
        });
        EXPECT_EQ(found, 1);
        myConfig->ForEachDeviceWithID("B02", [&](TProject &, TDevice &d) {
            EXPECT_NEAR(d.senChs_All32[0].realtimeValue, 3.8, 1e-9);
            EXPECT_EQ(d.senChs_All32[0].alarmLev, 3);
            EXPECT_NEAR(d.lastDateDT, tCst, dt::kOneSecond / 4);
        });
    }

    // lastDT read back from config.xml: the newest date examined (the CST mail).
    EXPECT_NEAR(LastDTInFile(), tCst, dt::kOneSecond / 4);

    // The attachment of the stored mail, under its safe name inside TMP;
    // none of the refused one.
    EXPECT_EQ(QDir(tmpDir).entryList(QDir::Files), QStringList{"log.csv"});
    EXPECT_EQ(FileBytes(QDir(tmpDir).filePath("log.csv")), "a;b");  // the line break belongs to the boundary

    // The run log.
    const QStringList log = TakeLog();
    EXPECT_EQ(log.first(), "MSG301[S1]");
    EXPECT_TRUE(log.contains("MSG311[S1]\tZ99MSG312")) << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains("MSG311[S1]\tnewsletterMSG312"));
    EXPECT_TRUE(log.contains(QStringLiteral("MSG315[S1]\t设备 A01")));
    EXPECT_TRUE(log.contains("MSG315[S1]\tB02"));
    EXPECT_EQ(log.filter(QRegularExpression("^MSG316\tMSG022$")).size(), 1);
    EXPECT_EQ(log.filter(QRegularExpression("^MSG316\tMSG024$")).size(), 1);
    EXPECT_TRUE(log.contains("[S1]MSG313" + dt::ToText(t0 - 60 * dt::kOneSecond) + "MSG314"));
    EXPECT_TRUE(log.last().startsWith("[S1]MSG317\tMSG318"));

    // A second run stores nothing and leaves config.xml as it is.
    const QByteArray cfgBefore = FileBytes(cfgPath);
    const QDateTime mtime = QFileInfo(cfgPath).lastModified();
    const MailRunResult r2 = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r2.stored, 0);
    EXPECT_EQ(r2.examined, 0);  // every mail was done with and is not newer than lastDT
    EXPECT_FALSE(r2.saved);
    EXPECT_EQ(FileBytes(cfgPath), cfgBefore);
    EXPECT_EQ(QFileInfo(cfgPath).lastModified(), mtime);
    EXPECT_EQ(Count("data_Original"), 3);
}

// A run killed (SIGKILL) in the middle of its mails loses nothing and
// doubles nothing: every mail it committed has all its rows, none has some,
// lastDT stays, and the next run stores each mail the killed one did not.
TEST_F(MailRun, KilledRunLosesAndDoublesNothing) {
    VARN_NEED_DOVECOT(env);
    const QString user = env.users.value(7);
    ASSERT_TRUE(ClearMailbox(env, user));
    const int kFirst = 200, kAll = 3000;
    auto mailsFrom = [&](int first, int end) {
        QList<QByteArray> mails;
        for (int i = first; i < end; ++i) {
            const QByteArray id = i % 2 ? "B02" : "A01";
            mails << DataMail(id, t0 + (i + 1) * dt::kOneSecond, DataBody(id, i, i % 500, i % 7));
        }
        return mails;
    };
    ASSERT_TRUE(FillMailbox(env, user, mailsFrom(0, kFirst)));
    ServerSettings s;
    s.addr = env.host;
    s.port = env.pop3Port;
    s.user = user;
    s.pass = env.password;
    s.readCount = kAll;
    s.lastDT = dt::ToText(t0);
    UseConfig(s);
    // A whole first run: the server's seen ids are kept, lastDT moves on.
    MailRunResult r = ReceiveEMailDatas("S1", opt);
    ASSERT_EQ(r.stored, kFirst);
    TakeLog();
    ASSERT_TRUE(FillMailbox(env, user, mailsFrom(kFirst, kAll)));
    const TDateTime lastDTBefore = LastDTInFile();
    ASSERT_NEAR(lastDTBefore, t0 + kFirst * dt::kOneSecond, dt::kOneSecond / 4);

    // The next run goes in a process of its own, killed once it stored a
    // part of the new mails.
    QProcess child;
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert(kKilledRunDir, dir.path());
    child.setProcessEnvironment(pe);
    // Its output goes to a file: a pipe nobody reads could stall it.
    const QString childLog = dir.filePath("child.log");
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setStandardOutputFile(childLog);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=MailRunKilled.RunInAProcessOfItsOwn"});
    ASSERT_TRUE(child.waitForStarted(10000));
    QElapsedTimer waited;
    waited.start();
    while (child.state() == QProcess::Running && waited.elapsed() < 60000 && Count("data_Original") < kFirst + 500)
        QThread::msleep(1);
    ASSERT_EQ(child.state(), QProcess::Running) << "the run ended before it was killed\n"
                                                << FileBytes(childLog).right(4000).toStdString();
    ASSERT_EQ(::kill(pid_t(child.processId()), SIGKILL), 0);
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    const qint64 left = Count("data_Original");
    ASSERT_GT(left, kFirst);
    ASSERT_LT(left, kAll) << "killed after the last mail";
    EXPECT_NEAR(LastDTInFile(), lastDTBefore, dt::kOneSecond / 4);
    // Each mail stored has all three rows.
    EXPECT_EQ(Count("data_RealTime"), left);
    EXPECT_EQ(Count("data_Physical"), left);
    EXPECT_EQ(Count("data_Original",
                    "JOIN data_Physical USING (DeviceID, DateTime) "
                    "JOIN data_RealTime USING (DeviceID, DateTime)"),
              left);

    // The next run, after a restart, stores the rest: each mail once.
    UseConfigFromFile();
    FreshPoolOnSameFile();
    r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.stored, kAll - left);
    for (const char *table : {"data_Original", "data_RealTime", "data_Physical"})
        EXPECT_EQ(Count(table), kAll) << table;
    EXPECT_EQ(Count("data_Original",
                    "JOIN data_Physical USING (DeviceID, DateTime) "
                    "JOIN data_RealTime USING (DeviceID, DateTime)"),
              kAll);
    EXPECT_EQ(Count("data_Original", "WHERE BatVol = 2999 AND CH01 = 499"), 1);
    EXPECT_NEAR(LastDTInFile(), t0 + kAll * dt::kOneSecond, dt::kOneSecond / 4);
    EXPECT_EQ(Count("mail_SeenUIDL", "WHERE ServerName = 'S1' AND UIDL <> ''"), kAll);
}

TEST_F(MailRun, RunsOnTheirOwnThreadsOverTlsForSeveralServers) {
    VARN_NEED_DOVECOT(env);
    // Two servers on two mailboxes, each run on a thread of its own at once.
    const QStringList users = {env.users.value(2), env.users.value(3)};
    for (int u = 0; u < 2; ++u) {
        ASSERT_TRUE(ClearMailbox(env, users[u]));
        QList<QByteArray> mails;
        for (int i = 1; i <= 20; ++i)
            mails << DataMail(u ? "B02" : "A01", t0 + i * 60 * dt::kOneSecond,
                              DataBody(u ? "B02" : "A01", 1000 + i, 100 + i, i));
        ASSERT_TRUE(FillMailbox(env, users[u], mails));
    }
    ServerSettings s;
    s.addr = env.host;
    s.port = env.pop3sPort;
    s.ssl = true;
    s.user = users[0];
    s.pass = env.password;
    s.lastDT = dt::ToText(t0);
    QString xml = ConfigXml(s);
    // A second server entry on the other mailbox.
    const QString first = xml.section("<EML_XXX", 1, 1).section("/>", 0, 0);
    QString second = first;
    second.replace("name=\"S1\"", "name=\"S2\"").replace("user=\"" + users[0] + "\"", "user=\"" + users[1] + "\"");
    xml.replace("</EMAIL_SERVERS>", "<EML_XXX" + second + "/></EMAIL_SERVERS>");
    delete myConfig;
    cfgPath = WriteTestConfig(dir.path(), xml);
    myConfig = new TConfig(cfgPath);
    opt.extraCaCertificates = env.CaCertificates();
    SetMailRunDefaults(opt);
    ASSERT_TRUE(StartMailRun("S1"));
    ASSERT_TRUE(StartMailRun("S2"));
    for (int i = 0; i < 3000 && (MailRunActive("S1") || MailRunActive("S2")); ++i) QThread::msleep(10);
    EXPECT_FALSE(MailRunActive("S1") || MailRunActive("S2"));
    SetMailRunDefaults(MailRunOptions());
    EXPECT_EQ(Count("data_Original"), 40);
    EXPECT_EQ(Count("data_Physical"), 40);
    EXPECT_EQ(MailThreadCount.load(), 0);
    TConfig back(cfgPath);
    auto lock = back.Lock();
    for (const char *name : {"S1", "S2"})
        back.WithEMailServer(name, [&](TEMailServer &sv) {
            EXPECT_NEAR(sv.lastDT, t0 + 20 * 60 * dt::kOneSecond, dt::kOneSecond / 4) << name;
        });
}

// --- Late, future, too large and trickled mails; a database that cannot be reached ---

namespace {
qint64 SeenRows(const QString &dbPath, const QString &server) {
    TDbConnection c(dbPath, 5000);
    return c.QueryInt("SELECT count(*) FROM mail_SeenUIDL WHERE ServerName = ? AND UIDL <> ''", {server});
}
}  // namespace

// Several loggers on one mailbox: a mail that arrives after a run, dated
// before what that run moved lastDT to (30 s earlier, or the same second),
// is still stored; every mail once, after one and after two more runs. The
// first run goes by the date alone, so a mail older than the lastDT the
// operator set stays unread for good.
TEST_F(MailRun, LateArrivalsAreStoredOnce) {
    const TDateTime t1 = t0 + 600 * dt::kOneSecond;
    const QByteArray old = DataMail("A01", t0 - 60 * dt::kOneSecond, DataBody("A01", 1, 1, 1));
    const QByteArray a1 = DataMail("A01", t1, DataBody("A01", 1, 10, 1));
    const QByteArray late = DataMail("A01", t1 - 30 * dt::kOneSecond, DataBody("A01", 1, 20, 1));
    const QByteArray same = DataMail("B02", t1, DataBody("B02", 1, 30, 1));
    ScriptedPop3Options o;
    o.messages = {old, a1};
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    {
        // An older DATA.mdb has no table of seen ids: the run makes it.
        TDbConnection c(dbPath, 5000);
        c.Exec("DROP TABLE mail_SeenUIDL");
    }
    MailRunResult r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r.stored, 1);
    EXPECT_NEAR(LastDTInFile(), t1, dt::kOneSecond / 4);
    EXPECT_EQ(SeenRows(dbPath, "S1"), 2);

    srv.SetMessages({old, a1, late, same});
    r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r.stored, 2);
    EXPECT_EQ(Count("data_Original"), 3);
    EXPECT_EQ(Count("data_Original", "WHERE CH01 = 1"), 0);  // the old mail stays unread
    EXPECT_EQ(Count("data_Physical"), 3);
    EXPECT_NEAR(LastDTInFile(), t1, dt::kOneSecond / 4);
    // The mails done with at the first run cost no TOP now.
    EXPECT_EQ(TopCommands(srv).mid(2), (QStringList{"TOP 4 0", "TOP 3 0"}));

    const int retrs = srv.Commands().filter("RETR").size();
    const int tops = TopCommands(srv).size();
    r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r.stored, 0);
    EXPECT_EQ(srv.Commands().filter("RETR").size(), retrs);
    EXPECT_EQ(TopCommands(srv).size(), tops);
    EXPECT_EQ(Count("data_Original"), 3);
    TakeLog();
}

// Without UIDL the date alone decides: a late mail is passed over, and no
// ids are kept for the server.
TEST_F(MailRun, ServerWithoutUidlGoesByTheDateAlone) {
    const TDateTime t1 = t0 + 600 * dt::kOneSecond;
    const QByteArray a1 = DataMail("A01", t1, DataBody("A01", 1, 10, 1));
    const QByteArray late = DataMail("B02", t1 - 30 * dt::kOneSecond, DataBody("B02", 1, 20, 1));
    const QByteArray newer = DataMail("B02", t1 + 30 * dt::kOneSecond, DataBody("B02", 1, 40, 1));
    ScriptedPop3Options o;
    o.messages = {a1};
    o.noUidl = true;
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    EXPECT_EQ(ReceiveEMailDatas("S1", opt).stored, 1);
    srv.SetMessages({a1, late, newer});
    const MailRunResult r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r.stored, 1);
    EXPECT_EQ(Count("data_Original", "WHERE CH01 = 40"), 1);
    EXPECT_EQ(Count("data_Original", "WHERE CH01 = 20"), 0);
    EXPECT_EQ(TopCommands(srv).mid(1), (QStringList{"TOP 3 0", "TOP 2 0", "TOP 1 0"}));
    EXPECT_EQ(SeenRows(dbPath, "S1"), 0);
    TakeLog();
}

// A mail dated far ahead (a wrong clock) is stored, but lastDT rises no
// further than a day past the run's start; later mails are still read.
TEST_F(MailRun, FutureDatedMailDoesNotBlockTheServer) {
    for (bool uidl : {true, false}) {
        SCOPED_TRACE(uidl ? "UIDL" : "no UIDL");
        FreshDatabase();
        const TDateTime future = dt::Encode(2099, 1, 1, 0, 0, 0);
        const QByteArray f = DataMail("A01", future, DataBody("A01", 1, 99, 1));
        ScriptedPop3Options o;
        o.messages = {f};
        o.noUidl = !uidl;
        ScriptedPop3Server srv(o);
        UseConfig(At(srv));
        const TDateTime before = dt::Now();
        EXPECT_EQ(ReceiveEMailDatas("S1", opt).stored, 1);
        EXPECT_LE(LastDTInFile(), dt::Now() + 1.0);
        EXPECT_GE(LastDTInFile(), before + 1.0 - dt::kOneSecond);
        // A mail dated two days ahead is newer than lastDT: read on either server.
        const QByteArray n = DataMail("B02", dt::DateOf(dt::Now()) + 3.0, DataBody("B02", 1, 7, 1));
        srv.SetMessages({f, n});
        EXPECT_EQ(ReceiveEMailDatas("S1", opt).stored, 1);
        EXPECT_EQ(Count("data_Original"), 2);
        TakeLog();
    }
}

// A mail whose bytes pass the cap is logged once and done with: it holds
// lastDT back no more and is never fetched again. What LIST says decides
// nothing: a small mail listed as 40 MB is stored.
TEST_F(MailRun, MailOverTheSizeCapIsHandledOnce) {
    const TDateTime t1 = t0 + 60 * dt::kOneSecond, t2 = t0 + 120 * dt::kOneSecond;
    const QByteArray big = DataMail("A01", t2, DataBody("A01", 1, 5, 1) + QByteArray(200 * 1024, 'x') + "\r\n");
    ScriptedPop3Options o;
    o.messages = {DataMail("A01", t1, DataBody("A01", 1, 3, 1)), big};
    o.listSizes = {{1, 40LL * 1024 * 1024}, {2, 600}};  // LIST lies both ways
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    opt.maxMessageBytes = 64 * 1024;
    MailRunResult r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r.stored, 1);
    EXPECT_EQ(Count("data_Original", "WHERE CH01 = 3"), 1);
    EXPECT_EQ(srv.Commands().filter("RETR"), (QStringList{"RETR 2", "RETR 1"}));
    EXPECT_NEAR(LastDTInFile(), t2, dt::kOneSecond / 4);
    QStringList log = TakeLog();
    EXPECT_EQ(log.filter(QRegularExpression("^MSG316\tMSG324$")).size(), 1) << log.join('\n').toStdString();
    r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(srv.Commands().filter("RETR").size(), 2);
    log = TakeLog();
    EXPECT_TRUE(log.filter("MSG324").isEmpty());
}

// The same mails give the same rows and log whether the server lets the run
// send its commands ahead or not.
TEST_F(MailRun, PipelinedAndUnpipelinedServersGiveTheSameRows) {
    QList<QByteArray> mails;
    for (int i = 1; i <= 40; ++i)
        mails << (i % 4 ? DataMail(i % 2 ? "A01" : "B02", t0 + i * 60 * dt::kOneSecond,
                                   DataBody(i % 2 ? "A01" : "B02", i, i, i))
                        : PlainMail("note " + QByteArray::number(i), t0 + i * 60 * dt::kOneSecond));
    QStringList logs[2];
    TDbRows rows[2];
    for (int pipelined = 0; pipelined < 2; ++pipelined) {
        SCOPED_TRACE(pipelined);
        FreshDatabase();
        ScriptedPop3Options o;
        o.messages = mails;
        o.pipelining = pipelined;
        o.answerDelayMs = 2;
        ScriptedPop3Server srv(o);
        UseConfig(At(srv));
        EXPECT_EQ(ReceiveEMailDatas("S1", opt).stored, 30);
        EXPECT_EQ(srv.SawPipelining(), bool(pipelined));
        for (const QString &l : TakeLog())
            if (!l.contains("MSG317")) logs[pipelined] << l;
        TDbConnection c(dbPath, 5000);
        rows[pipelined] = DbQueryAll(c, "SELECT DateTime, DeviceID, BatVol, CH01, CH02 FROM data_Original ORDER BY ID");
    }
    EXPECT_EQ(logs[0], logs[1]);
    ASSERT_EQ(rows[0].rows.size(), 30u);
    EXPECT_EQ(rows[0].rows, rows[1].rows);
}

// The data mails are read while the later headers are still asked: the
// first RETR goes out before the last TOP, and each mail's rows are stored
// under its own date.
TEST_F(MailRun, DataMailsAreReadWhileTheLaterHeadersAreAsked) {
    ScriptedPop3Options o;
    for (int i = 1; i <= 300; ++i)
        o.messages << (i % 5 ? DataMail("A01", t0 + i * 60 * dt::kOneSecond, DataBody("A01", i, i, i))
                             : PlainMail("note " + QByteArray::number(i), t0 + i * 60 * dt::kOneSecond));
    o.pipelining = true;
    o.answerDelayMs = 1;  // the headers take a while
    ScriptedPop3Server srv(o);
    ServerSettings set = At(srv);
    set.readCount = 300;
    UseConfig(set);
    EXPECT_EQ(ReceiveEMailDatas("S1", opt).stored, 240);
    const QStringList commands = srv.Commands();
    qsizetype firstRetr = -1, lastTop = -1;
    for (qsizetype k = 0; k < commands.size(); ++k) {
        if (firstRetr < 0 && commands[k].startsWith("RETR")) firstRetr = k;
        if (commands[k].startsWith("TOP")) lastTop = k;
    }
    ASSERT_GE(firstRetr, 0);
    EXPECT_LT(firstRetr, lastTop);
    EXPECT_EQ(commands.filter("TOP").size(), 300);
    EXPECT_EQ(commands.filter("RETR").size(), 240);
    // Each row under its own mail's date: CH01 was written as the minute.
    for (int i = 1; i <= 300; ++i)
        EXPECT_EQ(Count("data_Original", QStringLiteral("WHERE CH01 = %1 AND DateTime = '%2'")
                                             .arg(i)
                                             .arg(dt::ToDbText(t0 + i * 60 * dt::kOneSecond))),
                  i % 5 ? 1 : 0)
            << i;
    TakeLog();
}

// A server that trickles a byte now and then never trips the read time-out;
// the run's overall deadline ends it, and says so.
TEST_F(MailRun, TricklingServerIsEndedByTheDeadline) {
    ScriptedPop3Options o;
    o.messages = {DataMail("A01", t0 + 60 * dt::kOneSecond, DataBody("A01", 1, 5, 1))};
    o.trickleOn = 1;
    o.trickleMs = 100;
    ScriptedPop3Server srv(o);
    ServerSettings s = At(srv);
    s.readCount = 1;
    UseConfig(s);
    opt.connectTimeoutMs = 1000;
    opt.readTimeoutMs = 1000;  // the deadline: 1 s + 1 s x 2
    QElapsedTimer t;
    t.start();
    const MailRunResult r = ReceiveEMailDatas("S1", opt);
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_GE(t.elapsed(), 2500);
    EXPECT_TRUE(r.interrupted);
    EXPECT_EQ(r.stored, 0);
    EXPECT_NEAR(LastDT(), t0, dt::kOneSecond / 4);
    const QStringList log = TakeLog();
    EXPECT_EQ(log.filter(QRegularExpression("^MSG302\\[S1\\]MSG325\t3\\.0")).size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(log.last().startsWith("[S1]MSG317"));
}

// A stop request is heard within a second also while the TLS handshake
// stalls (a server that accepts and never answers).
TEST_F(MailRun, StopIsHeardDuringAStalledTlsHandshake) {
    ScriptedPop3Options o;
    o.silent = true;
    ScriptedPop3Server srv(o);
    ServerSettings s = At(srv);
    s.ssl = true;
    UseConfig(s);
    opt.connectTimeoutMs = 60000;
    SetMailRunDefaults(opt);
    ASSERT_TRUE(StartMailRun("S1"));
    for (int i = 0; i < 500 && srv.Connections() < 1; ++i) QThread::msleep(10);
    ASSERT_EQ(srv.Connections(), 1);  // the server never answers: the run is inside the handshake
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(StopAllMailRuns(5000));
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(MailThreadCount.load(), 0);
    AllowMailRuns();
    SetMailRunDefaults(MailRunOptions());
    TakeLog();
}

// Without a usable database no mail is fetched: one line names the cause.
TEST_F(MailRun, UnreachableDatabaseStopsTheRunBeforeReading) {
    struct Case {
        const char *name;
        QByteArray content;  // empty with missing: no file at all
        bool missing;
        const char *cause;
    };
    for (const Case &c : {Case{"missing", {}, true, "not found"}, Case{"empty", {}, false, "empty"},
                          Case{"not SQLite", QByteArray(4096, 'j'), false, "not an SQLite database"}}) {
        SCOPED_TRACE(c.name);
        pool.Close();
        QFile::remove(dbPath);
        if (!c.missing) {
            QFile f(dbPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        pool.OpenPool(TestPoolParameters(dbPath, 0, 2, 0, 0));
        ScriptedPop3Options o;
        o.messages = {DataMail("A01", t0 + 60 * dt::kOneSecond, DataBody("A01", 1, 5, 1))};
        ScriptedPop3Server srv(o);
        UseConfig(At(srv));
        const MailRunResult r = ReceiveEMailDatas("S1", opt);
        EXPECT_FALSE(r.ran);
        EXPECT_EQ(srv.Connections(), 0);
        const QStringList log = TakeLog();
        ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString();
        EXPECT_TRUE(log[1].startsWith("MSG302[S1]MSG323\t")) << log[1].toStdString();
        EXPECT_TRUE(log[1].contains(c.cause)) << log[1].toStdString();
        EXPECT_NEAR(LastDT(), t0, dt::kOneSecond / 4);
    }
}

// A mail whose subject holds a NUL byte before the device id is a data mail.
TEST_F(MailRun, SubjectWithANulByteStillNamesItsDevice) {
    ScriptedPop3Options o;
    o.messages = {DataMail(QByteArray("report\0 A01", 11), t0 + 60 * dt::kOneSecond, DataBody("A01", 1, 5, 1))};
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    EXPECT_EQ(ReceiveEMailDatas("S1", opt).stored, 1);
    EXPECT_EQ(Count("data_Original", "WHERE DeviceID = 'A01'"), 1);
    TakeLog();
}

// --- Hostile servers and mails ---------------------------------------------------

namespace {

// The run log in English while it lives (message texts of data/language.xml).
struct EnglishTexts {
    QTemporaryDir dir;
    EnglishTexts() {
        const QString copy = dir.filePath("language.xml");
        QFile::copy(qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/language.xml", copy);
        myLanguage = new TLanguage(copy);
        myLanguage->SetLanStrCNorEN("EN");
    }
    ~EnglishTexts() {
        delete myLanguage;
        myLanguage = nullptr;
    }
    EnglishTexts(const EnglishTexts &) = delete;
    EnglishTexts &operator=(const EnglishTexts &) = delete;
};

}  // namespace

// What a body holds, through a whole run: stored with the values the mail
// holds, or refused with a line that names the mail (and what is wrong);
// never a row of zeros or under a device nobody configured.
TEST_F(MailRun, BodiesAreStoredAsTheyStandOrRefused) {
    EnglishTexts english;
    const QByteArray header = "BATV\tCHGV\tSIG\tTEMP\r\n";
    const QByteArray chHeader = "TIME\tCH01\tCH02\r\n";
    struct Case {
        const char *name;
        QByteArray subject;
        QByteArray body;
        int bat, temp, ch2;     // stored values (when line is empty)
        const char *line;       // refused: the start of its run-log line after "A mail could not be processed\t"
        const char *told = "";  // stored: a line the run log holds once besides
        const char *configured = "A01";  // the id of device D1 as configured
    };
    QByteArray crOnly = DataBody("A01", 1000, 150, 7);
    crOnly.replace("\r\n", "\r");
    const QByteArray longId(100003, 'Q');
    const Case cases[] = {
        {"lone CR line ends", "A01", crOnly, 1000, 25, 7, ""},
        {"blanks after the status values", "A01",
         "Device ID\tA01\r\n" + header + "14018\t15018\t58\t318   \r\n" + chHeader +
             "2019-01-29 12:00:00\t100 \t200  \r\n",
         14018, 318, 200, ""},
        // Any character but the digits 0-9 separates the channel values.
        {"a word among the channel values", "A01",
         "Device ID\tA01\r\n" + header + "1\t2\t3\t4\r\n" + chHeader + "2019-01-29 12:00:00\t100\tabc\t300\r\n", 1, 4,
         300, ""},
        {"units after the channel values", "A01",
         "Device ID\tA01\r\n" + header + "1\t2\t3\t4\r\n" + chHeader + "2026-12-02 00:00:00\t10mm\t20mm\t30mm\r\n", 1,
         4, 20, ""},
        {"a decimal point counts as two values", "A01",
         "Device ID\tA01\r\n" + header + "1\t2\t3\t4\r\n" + chHeader + "2019-01-29 12:00:00\t7.25\r\n", 1, 4, 25, ""},
        // A value too large for 32 bits: its channel 0, the rest of the reading stored.
        {"a channel value too large for 32 bits", "A01",
         "Device ID\tA01\r\n" + header + "1\t2\t3\t4\r\n" + chHeader + "2019-01-29 12:00:00\t4294967296\t7\r\n", 1, 4,
         7, "",
         "Message 1: the value 4294967296 of CH01 on line 5 is too large for a 32-bit number; CH01 is stored as 0"},
        {"blanks and tabs after the body's id", "A01",
         "Device ID\tA01  \t \r\n" + header + "5\t2\t3\t6\r\n" + chHeader + "2019-01-29 12:00:00\t1\t2\r\n", 5, 6, 2,
         ""},
        // The device dialog keeps an id as typed: one may end in a blank.
        {"a configured id ending in a blank", "A01 data",
         "Device ID\tA01\r\n" + header + "5\t2\t3\t6\r\n" + chHeader + "2019-01-29 12:00:00\t1\t2\r\n", 5, 6, 2, "", "",
         "A01 "},
        {"a configured id ending in a blank, the body's too", "A01 data",
         "Device ID\tA01 \r\n" + header + "5\t2\t3\t6\r\n" + chHeader + "2019-01-29 12:00:00\t1\t3\r\n", 5, 6, 3, "",
         "", "A01 "},
        // A text that holds no readings is the mail's own content.
        {"a person's note", "A01", "Hello,\r\nthe logger at the weir is back online.\r\nRegards\r\n", 0, 0, 0,
         "Message 1: its text holds no readings (no \"Device ID\" line); it is not stored"},
        {"the report only attached", "A01", "Report attached.\r\n", 0, 0, 0,
         "Message 1: its text holds no readings (no \"Device ID\" line); it is not stored"},
        {"a channel header broken across lines", "A01",
         "Device ID\tA01\r\n" + header + "1\t2\t3\t4\r\nTIME\tCH01\r\nCH02\r\n2019-01-29 12:00:00\t1\t2\r\n", 0, 0, 0,
         "Message 1: the channel header of its text is broken across lines, so it holds no readings; it is not "
         "stored"},
        {"a temperature that is no number", "A01",
         "Device ID\tA01\r\n" + header + "1\t2\t3\t4x\r\n" + chHeader + "2019-01-29 12:00:00\t100\t300\r\n", 0, 0, 0,
         "Message 1: TempValue on line 3 is not a number (4x); the mail is not stored"},
        {"no device id", "A01", "Device ID\t\r\n" + header + "1\t2\t3\t4\r\n", 0, 0, 0,
         "Message 1 names no device id in its body; it is not stored"},
        {"another configured device", "A01 data", DataBody("B02", 1, 2, 3), 0, 0, 0,
         "Message 1: its subject names the device A01, its body the device id B02, which is not that configured "
         "device; the mail is not stored"},
        {"a device nobody configured", "A01", DataBody("Z99", 1, 2, 3), 0, 0, 0,
         "Message 1: its subject names the device A01, its body the device id Z99,"},
        {"markup as the id", "A01", DataBody("<img src=x onerror=alert(1)>", 1, 2, 3), 0, 0, 0,
         "Message 1: its subject names the device A01, its body the device id <img src=x onerror=alert(1)>,"},
        {"a formula as the id", "A01", DataBody("=cmd|' /C calc'!A0", 1, 2, 3), 0, 0, 0,
         "Message 1: its subject names the device A01, its body the device id =cmd|' /C calc'!A0,"},
        {"control characters in the id", "A01", DataBody("A01\x1b[2J\x07", 1, 2, 3), 0, 0, 0,
         "Message 1: its subject names the device A01, its body the device id A01\\x1b[2J\\x07,"},
        {"a very long id", "A01", DataBody(longId, 1, 2, 3), 0, 0, 0,
         "Message 1: its subject names the device A01, its body the device id QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ"
         "QQQQQQQQQQQQQQQQQQQQQQ...,"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshDatabase();
        ScriptedPop3Options o;
        o.messages = {WithAttachments(c.subject, t0 + 60 * dt::kOneSecond, c.body, {{"data.csv", "1;2"}})};
        ScriptedPop3Server srv(o);
        ServerSettings settings = At(srv);
        settings.idD1 = c.configured;
        UseConfig(settings);
        QDir(opt.attachmentDir).removeRecursively();
        const MailRunResult r = ReceiveEMailDatas("S1", opt);
        const QStringList log = TakeLog();
        const QString refused = QString::fromUtf8(c.line);
        if (refused.isEmpty()) {
            EXPECT_EQ(r.stored, 1) << log.join('\n').toStdString();
            // Under the device's id as configured, converted with its formulas.
            EXPECT_EQ(Count("data_Original", QStringLiteral("WHERE DeviceID = '%1' AND BatVol = %2 AND TempValue = %3 "
                                                            "AND CH02 = %4")
                                                 .arg(c.configured)
                                                 .arg(c.bat)
                                                 .arg(c.temp)
                                                 .arg(c.ch2)),
                      1);
            EXPECT_EQ(Count("data_Physical", QStringLiteral("WHERE DeviceID = '%1' AND abs(BatVol - %2) < 1e-9")
                                                 .arg(c.configured)
                                                 .arg(c.bat / 1000.0)),
                      1);
            EXPECT_EQ(Count("data_RealTime", QStringLiteral("WHERE DeviceName = 'D1'")), 1);
            if (*c.told) {
                EXPECT_EQ(log.filter(QString::fromUtf8(c.told)).size(), 1) << log.join('\n').toStdString();
            }
            EXPECT_TRUE(log.filter("A mail could not be processed").isEmpty()) << log.join('\n').toStdString();
            EXPECT_EQ(QDir(opt.attachmentDir).entryList(QDir::Files), QStringList{"data.csv"});
        } else {
            EXPECT_EQ(r.stored, 0);
            EXPECT_EQ(Count("data_Original") + Count("data_RealTime") + Count("data_Physical"), 0);
            const QString prefix = "A mail could not be processed\t" + refused;
            EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const QString &l) { return l.startsWith(prefix); }), 1)
                << log.join('\n').left(3000).toStdString();
            for (const QString &l : log) EXPECT_LT(l.size(), 1000);  // a hostile id is cut short in the log
            EXPECT_FALSE(QDir(opt.attachmentDir).exists());          // no file of a refused mail
            // Refused for good: the next run does not fetch it again.
            const int retrs = srv.Commands().filter("RETR").size();
            ReceiveEMailDatas("S1", opt);
            EXPECT_EQ(srv.Commands().filter("RETR").size(), retrs);
            TakeLog();
        }
    }
}

// A server or proxy whose RETR answers come out of step: no mail is stored
// under another mail's date; each is told and read again at the next run,
// which stores them rightly once the answers are in step.
TEST_F(MailRun, AnswersOutOfStepStoreNothing) {
    QList<QByteArray> mails;
    for (int i = 1; i <= 20; ++i)
        mails << DataMail(i % 2 ? "A01" : "B02", t0 + i * 60 * dt::kOneSecond,
                          DataBody(i % 2 ? "A01" : "B02", i, i, i));
    ScriptedPop3Options o;
    o.messages = mails;
    o.pipelining = true;
    o.swapRetrPairs = true;
    auto srv = std::make_unique<ScriptedPop3Server>(o);
    UseConfig(At(*srv));
    MailRunResult r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r.stored, 0);
    EXPECT_EQ(r.failed, 20);
    EXPECT_EQ(Count("data_Original"), 0);
    const QStringList log = TakeLog();
    EXPECT_EQ(log.filter(QRegularExpression("^MSG316\tMSG025\t")).size(), 20) << log.join('\n').toStdString();
    EXPECT_NEAR(LastDTInFile(), t0, dt::kOneSecond / 4);

    o.swapRetrPairs = false;
    srv = std::make_unique<ScriptedPop3Server>(o);
    UseConfig(At(*srv));
    r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r.stored, 20);
    // Each row under its own mail's date: CH01 was written as the minute.
    for (int i = 1; i <= 20; ++i)
        EXPECT_EQ(Count("data_Original", QStringLiteral("WHERE CH01 = %1 AND DateTime = '%2'")
                                             .arg(i)
                                             .arg(dt::ToDbText(t0 + i * 60 * dt::kOneSecond))),
                  1)
            << i;
    TakeLog();
}

// A mail whose retrieval fails at every run (the line drops in the middle of
// it or as soon as it is asked, also when it is asked again alone, or the
// server refuses it) no longer stops the others: they are stored at the first
// run, also when two mails cut the line every time; a failing mail is tried
// at three runs, the count kept in DATA.mdb over a restart, then passed over
// with one line, and lastDT moves past it; it is not asked again. So on a
// server without TOP, where the mail is read whole to judge it (lastDT then
// stays at the start meanwhile: its date is not known), and on a server
// without unique ids, where the count is kept under what the server gives
// for the mail. Known only by its place (without TOP and UIDL), it is asked
// at every run, but holds lastDT back no more and is told once.
TEST_F(MailRun, RetrievalThatKeepsFailingIsPassedOver) {
    struct Case {
        const char *name;
        bool drop, noTop, noUidl;
        QList<int> failing = {10};
        bool pipelining = false;
        bool midReply = true;  // the line drops in the middle of the answer, else before its first byte
    };
    const Case cases[] = {
        {"the line drops in the middle", true, false, false},
        {"the line drops as soon as it is asked", true, false, false, {10}, false, false},
        {"without TOP or UIDL, the line drops as soon as it is asked", true, true, true, {10}, false, false},
        {"the server refuses it", false, false, false},
        {"without TOP, the line drops in the middle", true, true, false},
        {"without TOP, the server refuses it", false, true, false},
        {"without UIDL, the server refuses it", false, false, true},
        {"without UIDL, the line drops in the middle", true, false, true},
        {"without TOP or UIDL, the line drops in the middle", true, true, true},
        {"two mails cut every time", true, false, false, {15, 10}},
        {"two mails cut every time, sent ahead", true, false, false, {15, 10}, true},
        {"two mails cut every time, without UIDL", true, false, true, {15, 10}},
        {"two mails cut every time, without UIDL, sent ahead", true, false, true, {15, 10}, true},
        {"two mails cut every time, without TOP or UIDL", true, true, true, {15, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshDatabase();
        ScriptedPop3Options o;
        for (int i = 1; i <= 20; ++i) o.messages << DataMail("A01", at(i), DataBody("A01", i, i, i));
        for (int n : c.failing) {
            if (c.drop)
                o.dropOnLines << "RETR " + QByteArray::number(n);
            else
                o.errOnRetr << n;
        }
        o.dropMidReply = c.drop && c.midReply;
        o.noTop = c.noTop;
        o.noUidl = c.noUidl;
        o.pipelining = c.pipelining;
        ScriptedPop3Server srv(o);
        UseConfig(At(srv));
        const int good = 20 - int(c.failing.size());
        const int asks = c.drop ? 2 : 1;  // a mail that lost the line is asked again alone
        const bool byPlace = c.noTop && c.noUidl;
        for (int run = 1; run <= 4; ++run) {
            SCOPED_TRACE(run);
            if (run == 3) {
                // A restart: a new pool and configuration object.
                FreshPoolOnSameFile();
                UseConfigFromFile();
            }
            const MailRunResult r = ReceiveEMailDatas("S1", opt);
            EXPECT_EQ(r.stored, run == 1 ? good : 0);
            EXPECT_EQ(r.interrupted, false);
            // Passed over, it is not asked again; known only by its place, it
            // is asked at every run (another mail may be there).
            const bool asked = byPlace || run <= 3;
            for (int n : c.failing)
                EXPECT_EQ(srv.Commands().filter(QRegularExpression(QStringLiteral("^RETR %1$").arg(n))).size(),
                          asks * (byPlace ? run : std::min(run, 3)))
                    << n;
            const QStringList log = TakeLog();
            EXPECT_EQ(log.filter(QRegularExpression("^MSG316\tMSG026(\t|$)")).size(), run == 3 ? c.failing.size() : 0)
                << log.join('\n').toStdString();
            // Two new connections for each mail that cut the line: one to ask
            // it alone, one for the mails after it.
            EXPECT_EQ(log.filter("MSG302[S1]MSG027").size(), c.drop && asked ? 2 * c.failing.size() : 0);
            const int oldest = *std::min_element(c.failing.cbegin(), c.failing.cend());
            const TDateTime heldAt = c.noTop ? t0 : at(oldest) - dt::kOneSecond;
            EXPECT_NEAR(LastDTInFile(), run < 3 ? heldAt : at(20), dt::kOneSecond / 4);
        }
        EXPECT_EQ(Count("data_Original"), good);
        for (int n : c.failing) EXPECT_EQ(Count("data_Original", QStringLiteral("WHERE CH01 = %1").arg(n)), 0);
        // A mail passed over keeps its count while it stays in the mailbox.
        TDbConnection db(dbPath, 5000);
        EXPECT_EQ(db.QueryInt("SELECT count(*) FROM mail_FailedUIDL"), c.failing.size());
    }
}

// A mail passed over is not asked again, also while another failing mail
// holds lastDT below it; and it is told from every other mail by its unique
// id, or, on a server without unique ids, by its size, date and subject
// together: a new mail that shares all but one of them with it is read.
// Runs 1 to 3: mail 2 is refused and passed over at the third; from run 3
// mail 3 (older) is refused too and holds lastDT below mail 2; at run 4 a
// mail like mail 2 arrives.
TEST_F(MailRun, PassedOverMailIsNotAskedAgainWhileLastDTIsHeldBack) {
    const QByteArray passed = DataMail("A01 data", at(10), DataBody("A01", 5, 500, 5));
    struct Case {
        const char *name;
        bool noUidl;
        QByteArray arrives;  // at run 4
        int ch1;             // its first channel
    };
    const Case cases[] = {
        {"with UIDL, the same text", false, passed, 500},
        {"without UIDL, another size", true, DataMail("A01 data", at(10), DataBody("A01", 5, 5000, 5)), 5000},
        {"without UIDL, another subject", true, DataMail("A01 datb", at(10), DataBody("A01", 5, 501, 5)), 501},
        {"without UIDL, another date", true, DataMail("A01 data", at(11), DataBody("A01", 5, 502, 5)), 502},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.noUidl) {
            const bool sameSize = c.arrives.size() == passed.size();
            EXPECT_EQ(sameSize, c.ch1 != 5000);  // only its size tells the second apart
        }
        FreshDatabase();
        QList<QByteArray> mails = {DataMail("A01 data", at(8), DataBody("A01", 1, 1, 1)), passed};
        const QList<QByteArray> uids = {"u1", "u2", "u3", "u4"};
        ScriptedPop3Options o;
        o.messages = mails;
        o.uids = uids;
        o.noUidl = c.noUidl;
        o.errOnRetr = {2, 3};
        ScriptedPop3Server srv(o);
        UseConfig(At(srv));
        for (int run = 1; run <= 4; ++run) {
            SCOPED_TRACE(run);
            if (run == 3) mails << DataMail("A01 data", at(9), DataBody("A01", 3, 300, 3));
            if (run == 4) mails << c.arrives;
            srv.SetMessages(mails, uids);
            const MailRunResult r = ReceiveEMailDatas("S1", opt);
            EXPECT_EQ(r.stored, run == 1 || run == 4 ? 1 : 0);
            const QStringList log = TakeLog();
            EXPECT_EQ(log.filter(QRegularExpression("^MSG316\tMSG026(\t|$)")).size(), run == 3 ? 1 : 0)
                << log.join('\n').toStdString();
            EXPECT_EQ(srv.Commands().filter(QRegularExpression("^RETR 2$")).size(), std::min(run, 3));
            EXPECT_NEAR(LastDTInFile(), run < 3 ? at(8) : at(9) - dt::kOneSecond, dt::kOneSecond / 4);
        }
        // By its unique id it is not even looked at any more.
        if (!c.noUidl) {
            EXPECT_EQ(srv.Commands().filter(QRegularExpression("^TOP 2 0$")).size(), 3);
        }
        EXPECT_EQ(Count("data_Original", QStringLiteral("WHERE CH01 = %1").arg(c.ch1)), 1);
    }
}

// On a server without TOP and UIDL a mail whose transfer is cut every time
// is known only by its place: once it failed at three runs it is told once
// and holds lastDT back no more, but it is asked at every run, so that a new
// mail of the same size that takes its number, once older mails left the
// mailbox, is read and stored.
TEST_F(MailRun, MailKnownOnlyByItsPlaceIsAskedAgain) {
    const QByteArray cut = DataMail("A01 data", at(3), DataBody("A01", 3, 300, 3));
    const QByteArray next = DataMail("A01 data", at(4), DataBody("A01", 4, 400, 4));
    ASSERT_EQ(next.size(), cut.size());
    ScriptedPop3Options o = WithoutTopOrUidlTheNewestCut(cut);
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    for (int run = 1; run <= 5; ++run) {
        SCOPED_TRACE(run);
        // Another client removed the oldest mail; a new one took the number
        // of the cut mail, which moved down by one.
        if (run == 5) srv.SetMessages({o.messages[1], cut, next});
        const MailRunResult r = ReceiveEMailDatas("S1", opt);
        EXPECT_EQ(r.stored, run == 1 ? 2 : run == 5 ? 1 : 0);
        EXPECT_FALSE(r.interrupted);
        const QStringList log = TakeLog();
        EXPECT_EQ(log.filter(QRegularExpression("^MSG316\tMSG026(\t|$)")).size(), run == 3 ? 1 : 0)
            << log.join('\n').toStdString();
        // Asked twice a run: the second time alone after the line was lost.
        EXPECT_EQ(srv.Commands().filter(QRegularExpression("^RETR 3$")).size(), run < 5 ? 2 * run : 2 * 4 + 1);
        EXPECT_NEAR(LastDTInFile(), run < 3 ? t0 : at(2), dt::kOneSecond / 4);
    }
    EXPECT_EQ(Count("data_Original", "WHERE CH01 = 400"), 1);
    EXPECT_EQ(Count("data_Original", "WHERE CH01 = 300"), 0);
}

// On a server without TOP and UIDL a mail known only by its place has a
// count of its own: a mail cut every time is passed over at the third run;
// it leaves the mailbox, a new mail of the same size takes its number, and
// a newer one follows. The new mail, cut at one run, holds lastDT back and is
// stored at the next; cut at three runs in a row, it is told once, at its
// third, like any other.
TEST_F(MailRun, NewMailAtAPassedOverPlaceHasACountOfItsOwn) {
    const QByteArray cut = DataMail("A01 data", at(3), DataBody("A01", 3, 300, 3));
    const QByteArray fresh = DataMail("A01 data", at(4), DataBody("A01", 4, 400, 4));
    ASSERT_EQ(fresh.size(), cut.size());
    struct Case {
        const char *name;
        int cutRuns;  // runs from the fourth on at which the new mail is cut
    };
    for (const Case &c : {Case{"cut at one run", 1}, Case{"cut at three runs in a row", 3}}) {
        SCOPED_TRACE(c.name);
        FreshDatabase();
        ScriptedPop3Options o = WithoutTopOrUidlTheNewestCut(cut);
        ScriptedPop3Server srv(o);
        UseConfig(At(srv));
        for (int run = 1; run <= 3 + c.cutRuns + 1; ++run) {
            SCOPED_TRACE(run);
            if (run == 4) {
                // Another client removed the cut mail; a new one of the same
                // size took its number, and a newer one followed.
                o.messages = {o.messages[0], o.messages[1], fresh,
                              DataMail("A01 data", at(5), DataBody("A01", 5, 500, 5))};
                o.cutMailsHolding = {"\t400\t"};
            }
            if (run == 4 + c.cutRuns) o.cutMailsHolding.clear();
            srv.SetOptions(o);
            const MailRunResult r = ReceiveEMailDatas("S1", opt);
            const QStringList log = TakeLog();
            const bool told = run == 3 || (c.cutRuns == 3 && run == 6);
            EXPECT_EQ(log.filter(QRegularExpression("^MSG316\\tMSG026(\\t|$)")).size(), told ? 1 : 0)
                << log.join('\n').toStdString();
            // Its date unknown, the new mail holds lastDT where it stands
            // until it failed at three runs; then it holds it back no more.
            const TDateTime expect = run < 3 ? t0 : run < 6 || c.cutRuns < 3 ? at(2) : at(5);
            if (run < 4 + c.cutRuns) {
                EXPECT_NEAR(LastDTInFile(), expect, dt::kOneSecond / 4);
            }
            if (run == 4 + c.cutRuns) {
                EXPECT_EQ(r.stored, 1);
            }
        }
        EXPECT_EQ(Count("data_Original", "WHERE CH01 = 400"), 1);
        EXPECT_EQ(Count("data_Original", "WHERE CH01 = 500"), 1);
        EXPECT_NEAR(LastDTInFile(), at(5), dt::kOneSecond / 4);
        // Once its whole text came, what was counted under its place is gone.
        TDbConnection db(dbPath, 5000);
        EXPECT_EQ(db.QueryInt("SELECT count(*) FROM mail_FailedUIDL"), 0);
    }
}

// A mail that failed is stored once it can be read, whatever lastDT says by
// then: on a server without TOP and UIDL a mail cut at three runs holds
// lastDT back no more, also from the fourth run on, while newer mails move it
// past; when it comes whole at last it is stored, and what was counted under
// its place is dropped, even in a run that ends before it has read the mails
// below it (the line trickles at the oldest until the run's time runs out).
TEST_F(MailRun, FailedMailIsStoredOnceItCanBeReadWhateverLastDTSays) {
    ScriptedPop3Options o;
    o.messages = {DataMail("A01 data", at(1), DataBody("A01", 1, 100, 1)),
                  DataMail("A01 data", at(2), DataBody("A01", 2, 200, 2)),
                  DataMail("A01 data", at(3), DataBody("A01", 3, 300, 3))};
    o.noTop = true;
    o.noUidl = true;
    o.cutMailsHolding = {"\t200\t"};
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    for (int run = 1; run <= 5; ++run) {
        SCOPED_TRACE(run);
        MailRunOptions runOpt = opt;
        if (run == 4) o.messages << DataMail("A01 data", at(4), DataBody("A01", 4, 400, 4));
        if (run == 5) {
            o.cutMailsHolding.clear();
            o.trickleOn = 1;
            runOpt.runDeadlineMs = 3000;
        }
        srv.SetOptions(o);
        const MailRunResult r = ReceiveEMailDatas("S1", runOpt);
        const QStringList log = TakeLog();
        EXPECT_EQ(r.stored, run == 1 ? 2 : run >= 4 ? 1 : 0) << log.join('\n').toStdString();
        EXPECT_EQ(r.interrupted, run == 5) << log.join(QLatin1Char(10)).toStdString();
        const TDateTime expect = run < 3 ? t0 : run == 3 ? at(3) : at(4);
        EXPECT_NEAR(LastDTInFile(), expect, dt::kOneSecond / 4);
        TDbConnection db(dbPath, 5000);
        EXPECT_EQ(db.QueryInt("SELECT count(*) FROM mail_FailedUIDL"), run < 5 ? 1 : 0);
    }
    EXPECT_EQ(Count("data_Original", "WHERE CH01 = 200"), 1);
    EXPECT_EQ(Count("data_Original"), 4);
}

// DATA.mdb read-only for a while (a backup tool, a permission change): the
// runs meanwhile fetch nothing and lose nothing (seen ids and lastDT hold);
// once the file is writable again, the next run of the same program, on the
// same pool, stores the backlog. The pool opens its connection while the
// file is read-only, so SQLite opens it read-only; it is not lent again.
TEST_F(MailRun, ReadOnlyDatabaseForAWhileLosesNothing) {
    ScriptedPop3Options o;
    for (int i = 1; i <= 5; ++i) o.messages << DataMail("A01", t0 + i * 60 * dt::kOneSecond, DataBody("A01", i, i, i));
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    FreshPoolOnSameFile(0);
    {
        TUnwritableFiles unwritable({dbPath, dbPath + "-wal", dbPath + "-shm"});
        ASSERT_TRUE(unwritable.Holds()) << "DATA.mdb could not be made unwritable for this process";
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            const MailRunResult r = ReceiveEMailDatas("S1", opt);
            EXPECT_FALSE(r.ran);
            EXPECT_EQ(r.stored, 0);
            EXPECT_TRUE(r.databaseError.contains("readonly")) << r.databaseError.toStdString();
            const QStringList log = TakeLog();
            EXPECT_EQ(log.filter(QRegularExpression("^MSG302\\[S1\\]MSG323\t.*read-only")).size(), 1)
                << log.join('\n').toStdString();
            EXPECT_NEAR(LastDTInFile(), t0, dt::kOneSecond / 4);
            EXPECT_EQ(myConnPool.load()->ConnCount(), 0);  // the read-only connection went
        }
    }
    EXPECT_EQ(srv.Connections(), 0);
    EXPECT_EQ(Count("data_Original"), 0);
    // Writable again: no restart needed.
    const MailRunResult r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r.stored, 5);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(Count("data_Original"), 5);
    EXPECT_EQ(Count("data_Physical"), 5);
    EXPECT_NEAR(LastDTInFile(), t0 + 300 * dt::kOneSecond, dt::kOneSecond / 4);
    EXPECT_EQ(SeenRows(dbPath, "S1"), 5);
    TakeLog();
}

// A mail with 300 attachments, two of them of one name, and a file of that
// name already in the folder: 64 saved, nothing replaced, the rest told
// once. The folder's bound takes the oldest files first and is told once.
TEST_F(MailRun, AttachmentsAreBoundedAndNeverReplaced) {
    QList<std::pair<QByteArray, QByteArray>> files;
    files << std::pair<QByteArray, QByteArray>{"config.xml", "first"}
          << std::pair<QByteArray, QByteArray>{"config.xml", "second"};
    for (int i = 3; i <= 300; ++i)
        files << std::pair<QByteArray, QByteArray>{"f" + QByteArray::number(i) + ".txt", "x"};
    ScriptedPop3Options o;
    o.messages = {WithAttachments("A01", t0 + 60 * dt::kOneSecond, DataBody("A01", 1, 2, 3), files),
                  WithAttachments("B02", t0 + 120 * dt::kOneSecond, DataBody("B02", 1, 2, 3),
                                  {{"late1.txt", "y"}, {"late2.txt", "y"}})};
    ScriptedPop3Server srv(o);
    UseConfig(At(srv));
    ASSERT_TRUE(QDir().mkpath(opt.attachmentDir));
    const QString old = QDir(opt.attachmentDir).filePath("config.xml");
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("operator's own");
    }
    QFile(old).setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime);
    opt.attachmentDirMaxFiles = 66;  // the old file + 64 + 2 would be 67
    const MailRunResult r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r.stored, 2);
    const QDir tmp(opt.attachmentDir);
    const QStringList left = tmp.entryList(QDir::Files);
    EXPECT_EQ(left.size(), 66);
    // The oldest file went for the bound; the two of one name are both there.
    EXPECT_FALSE(left.contains("f66.txt"));  // never saved: past the first 64
    EXPECT_TRUE(left.contains("f64.txt"));
    EXPECT_TRUE(left.contains("late1.txt"));
    EXPECT_TRUE(left.contains("late2.txt"));
    EXPECT_EQ(FileBytes(tmp.filePath("config_1.xml")) + FileBytes(tmp.filePath("config_2.xml")), "firstsecond");
    EXPECT_FALSE(left.contains("config.xml"));  // the oldest: taken by the bound, not overwritten
    const QStringList log = TakeLog();
    EXPECT_EQ(log.filter(QRegularExpression("^MSG029$")).size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter(QRegularExpression("^MSG030$")).size(), 1);
}

namespace {

// The stored raw rows, one text a row, in order of date and device.
QStringList StoredRows(const QString &dbPath) {
    TDbConnection c(dbPath, 5000);
    TDbStatement st(c,
                    "SELECT DeviceID, DateTime, BatVol, ChgVol, SigValue, TempValue, CH01, CH02, CH03 "
                    "FROM data_Original ORDER BY DateTime, DeviceID");
    QStringList out;
    while (st.Next()) {
        QStringList f;
        for (int k = 0; k < 9; ++k) f << st.AsText(k);
        out << f.join('|');
    }
    return out;
}

// A body's lines sent as quoted-printable: TABs as =09, soft line breaks.
QByteArray QuotedPrintable(const QByteArray &body) {
    QByteArray out;
    for (const QByteArray &line : body.split('\n')) {
        if (line.isEmpty()) continue;
        QByteArray l = line;
        l.chop(l.endsWith('\r') ? 1 : 0);
        l.replace("\t", "=09");
        // A soft line break in the middle of the line.
        out += l.left(8) + "=\r\n" + l.mid(8) + "\r\n";
    }
    return out;
}

// Base64 in lines of 76 characters.
QByteArray Base64Lines(const QByteArray &bytes) {
    const QByteArray b = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b.size(); i += 76) out += b.mid(i, 76) + "\r\n";
    return out;
}

}  // namespace

// A server that does not offer TOP: each mail is judged from its whole text
// (RETR), with the same rules, and read once; the rows are those a server
// with TOP gives. Whether the server has TOP is decided once a run: from its
// capabilities, or at the first refusal.
TEST_F(MailRun, ServerWithoutTopIsJudgedFromWholeMails) {
    QList<QByteArray> mails;
    mails << DataMail("A01", t0 - 600 * dt::kOneSecond, DataBody("A01", 9, 9, 9));  // older than lastDT
    // Few enough that the run log keeps all their lines.
    for (int i = 1; i <= 15; ++i) {
        const bool a = i % 2;
        mails << DataMail(a ? "A01 data" : "B02", t0 + i * 60 * dt::kOneSecond,
                          DataBody(a ? "A01" : "B02", 1000 + i, i, 2 * i));
        if (i % 5 == 0) mails << PlainMail("note " + QByteArray::number(i), t0 + (i * 60 + 30) * dt::kOneSecond);
    }
    const TDateTime newest = t0 + (15 * 60 + 30) * dt::kOneSecond;
    // The rows of a server with TOP.
    QStringList expected;
    {
        ScriptedPop3Options o;
        o.messages = mails;
        ScriptedPop3Server srv(o);
        UseConfig(At(srv));
        ASSERT_EQ(ReceiveEMailDatas("S1", opt).stored, 15);
        expected = StoredRows(dbPath);
        ASSERT_EQ(expected.size(), 15);
        TakeLog();
    }
    struct Case {
        const char *name;
        bool topInCapa, noCapa, pipelining;
        int maxTops;  // TOP commands sent before the run knows
    };
    const Case cases[] = {
        {"its capabilities name no TOP", false, false, false, 0},
        {"it names TOP and refuses it", true, false, false, 1},
        {"no capabilities, TOP refused", false, true, false, 1},
        {"pipelining, TOP refused", true, false, true, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshDatabase();
        ScriptedPop3Options o;
        o.messages = mails;
        o.noTop = true;
        o.topInCapa = c.topInCapa;
        o.noCapa = c.noCapa;
        o.pipelining = c.pipelining;
        ScriptedPop3Server srv(o);
        UseConfig(At(srv));
        const MailRunResult r = ReceiveEMailDatas("S1", opt);
        EXPECT_EQ(r.stored, 15);
        EXPECT_EQ(r.failed, 0);
        EXPECT_EQ(StoredRows(dbPath), expected);
        EXPECT_EQ(Count("data_Physical"), 15);
        EXPECT_NEAR(LastDTInFile(), newest, dt::kOneSecond / 4);
        const int tops = TopCommands(srv).size();
        EXPECT_LE(tops, c.maxTops);
        if (c.maxTops > 0) {
            EXPECT_GE(tops, 1);
        }
        // Every mail of the window read once.
        EXPECT_EQ(srv.Commands().filter(QRegularExpression("^RETR ")).size(), mails.size());
        const QStringList log = TakeLog();
        EXPECT_EQ(log.filter(QRegularExpression("^MSG302\\[S1\\]MSG326")).size(), 1) << log.join('\n').toStdString();
        EXPECT_TRUE(log.filter("MSG316").isEmpty()) << log.filter("MSG316").join('\n').toStdString();
        // The next run finds nothing new and reads nothing.
        const int retrs = srv.Commands().filter(QRegularExpression("^RETR ")).size();
        EXPECT_EQ(ReceiveEMailDatas("S1", opt).stored, 0);
        EXPECT_EQ(srv.Commands().filter(QRegularExpression("^RETR ")).size(), retrs);
        TakeLog();
    }
}

// A server whose mailbox files hold CR LF lines and that adds its own CR
// sends every line of a mail ending in CR CR LF: each mail is read as its
// CR LF twin, whatever its transfer encoding, also from a server without TOP
// and when a delivery agent put lines ending in CR LF in front of it.
TEST_F(MailRun, DoubledCarriageReturnsAreReadAsTheirCrLfTwins) {
    auto header = [&](const QByteArray &subject, int i, const QByteArray &mime) {
        return "From: logger@example.com\r\nSubject: " + subject +
               "\r\nDate: " + MailDateHeader(t0 + i * 60 * dt::kOneSecond) + "\r\n" + mime + "\r\n";
    };
    const QByteArray textPlain = "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n";
    const QList<QByteArray> mails = {
        header("A01", 1, textPlain + "Content-Transfer-Encoding: base64\r\n") +
            Base64Lines(DataBody("A01", 101, 11, 1)),
        header("A01", 2, textPlain + "Content-Transfer-Encoding: quoted-printable\r\n") +
            QuotedPrintable(DataBody("A01", 102, 12, 2)),
        header("A01", 3, textPlain + "Content-Transfer-Encoding: 8bit\r\n") + QStringLiteral("测站报告\r\n").toUtf8() +
            DataBody("A01", 103, 13, 3),
        header("A01", 4, "") + DataBody("A01", 104, 14, 4),  // no MIME headers
        WithAttachments("A01", t0 + 5 * 60 * dt::kOneSecond, DataBody("A01", 105, 15, 5), {{"log.csv", "a;b"}}),
    };
    // A delivery agent may put lines of its own in front, ending in CR LF.
    const QList<QList<QByteArray>> fronts = {{},
                                             {"Return-Path: <logger@example.com>"},
                                             {"Return-Path: <logger@example.com>", "Delivered-To: varn@example.com"}};
    for (const bool noTop : {false, true})
        for (const QList<QByteArray> &front : fronts) {
            SCOPED_TRACE(noTop ? "without TOP" : "with TOP");
            SCOPED_TRACE(front.size());
            FreshDatabase();
            QDir(opt.attachmentDir).removeRecursively();
            ScriptedPop3Options o;
            o.messages = mails;
            o.doubleCr = true;
            o.frontLines = front;
            o.noTop = noTop;
            ScriptedPop3Server srv(o);
            UseConfig(At(srv));
            const MailRunResult r = ReceiveEMailDatas("S1", opt);
            const QStringList log = TakeLog();
            EXPECT_EQ(r.stored, 5) << log.join('\n').toStdString();
            EXPECT_EQ(r.failed, 0);
            for (int i = 1; i <= 5; ++i)
                EXPECT_EQ(
                    Count("data_Original", QStringLiteral("WHERE DeviceID = 'A01' AND BatVol = %1 AND CH01 = %2 AND "
                                                          "CH02 = %3 AND TempValue = 25 AND DateTime = '%4'")
                                               .arg(100 + i)
                                               .arg(10 + i)
                                               .arg(i)
                                               .arg(dt::ToDbText(t0 + i * 60 * dt::kOneSecond))),
                    1)
                    << i;
            EXPECT_EQ(FileBytes(QDir(opt.attachmentDir).filePath("log.csv")), "a;b");
            EXPECT_NEAR(LastDTInFile(), t0 + 5 * 60 * dt::kOneSecond, dt::kOneSecond / 4);
        }
}

// The cap on lastDT is lowered by the reading (a mail of which neither
// header nor text comes) and by the telling (a data mail that cannot be
// read) at the same time; neither lowering is lost, so lastDT stays below
// every mail that was not read. The newest 200 mails fail at the telling,
// each lowering the cap a little more, while the reading, slowed by the
// server, goes on to the oldest 100, which fail at the reading.
TEST_F(MailRun, BothThreadsLowerTheCapOnLastDTAtOnce) {
    ScriptedPop3Options o;
    o.noTop = true;
    o.pipelining = true;
    o.answerDelayMs = 3;
    for (int i = 1; i <= 300; ++i) {
        if (i <= 100) {
            o.messages << DataMail("A01", t0 + i * 60 * dt::kOneSecond, DataBody("A01", i, i, i));
            o.errOnRetr << i;
        } else {
            o.messages << UnreadableMail("A01", t0 + i * 60 * dt::kOneSecond);
        }
    }
    ScriptedPop3Server srv(o);
    ServerSettings s = At(srv);
    s.readCount = 300;
    UseConfig(s);
    const MailRunResult r = ReceiveEMailDatas("S1", opt);
    EXPECT_EQ(r.stored, 0);
    EXPECT_EQ(r.failed, 300);
    EXPECT_NEAR(LastDTInFile(), t0, dt::kOneSecond / 4);
    TakeLog();
}

// A header larger than any data mail's is told and done with; the headers
// held while they are parsed stay bounded however large each is.
TEST_F(MailRun, HeadersAreBounded) {
    QByteArray huge;
    for (int k = 0; huge.size() < 2 * 1024 * 1024; ++k)
        huge += "X-Pad-" + QByteArray::number(k) + ": " + QByteArray(1000, 'p') + "\r\n";
    const QByteArray oversized = "From: x@example.com\r\nSubject: A01\r\n" + huge +
                                 "Date: " + MailDateHeader(t0 + 120 * dt::kOneSecond) + "\r\n\r\n" +
                                 DataBody("A01", 2, 2, 2);
    {
        ScriptedPop3Options o;
        o.messages = {DataMail("A01", t0 + 60 * dt::kOneSecond, DataBody("A01", 1, 1, 1)), oversized,
                      DataMail("A01", t0 + 180 * dt::kOneSecond, DataBody("A01", 3, 3, 3))};
        ScriptedPop3Server srv(o);
        UseConfig(At(srv));
        const MailRunResult r = ReceiveEMailDatas("S1", opt);
        EXPECT_EQ(r.stored, 2);
        const QStringList log = TakeLog();
        EXPECT_EQ(log.filter(QRegularExpression("^MSG316\tMSG327$")).size(), 1) << log.join('\n').toStdString();
        EXPECT_EQ(srv.Commands().filter("RETR 2").size(), 0);
        EXPECT_NEAR(LastDTInFile(), t0 + 180 * dt::kOneSecond, dt::kOneSecond / 4);
        // Done with: not asked again.
        const int tops = TopCommands(srv).size();
        EXPECT_EQ(ReceiveEMailDatas("S1", opt).stored, 0);
        EXPECT_EQ(TopCommands(srv).size(), tops);
        TakeLog();
    }
    // 100 headers of 1000 KB each, all on their way at once; the parser as
    // fast as it goes, and lagging far behind the line.
    QByteArray pad;
    for (int k = 0; pad.size() < 1000 * 1024; ++k)
        pad += "X-Pad-" + QByteArray::number(k) + ": " + QByteArray(1000, 'p') + "\r\n";
    for (const int parseDelayMs : {0, 25}) {
        SCOPED_TRACE(parseDelayMs);
        FreshDatabase();
        ScriptedPop3Options o;
        o.pipelining = true;
        for (int i = 1; i <= 100; ++i)
            o.messages << "From: x@example.com\r\nSubject: A01\r\n" + pad +
                              "Date: " + MailDateHeader(t0 + i * 60 * dt::kOneSecond) + "\r\n\r\n" +
                              DataBody("A01", i, i, i);
        ScriptedPop3Server srv(o);
        UseConfig(At(srv));
        MailRunOptions lagging = opt;
        if (parseDelayMs > 0)
            lagging.beforeStep = [parseDelayMs](TMailRunStep step) {
                if (step == TMailRunStep::ParseHeaders)
                    std::this_thread::sleep_for(std::chrono::milliseconds(parseDelayMs));
            };
        const qint64 before = AllocatedBytes();
        std::atomic<bool> done{false};
        std::atomic<qint64> peak{before};
        std::thread sampler([&] {
            while (!done.load()) {
                peak = std::max(peak.load(), AllocatedBytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const MailRunResult r = ReceiveEMailDatas("S1", lagging);
        done = true;
        sampler.join();
        EXPECT_EQ(r.stored, 100);
        // Without the bounds half of the 100 headers (100 MB) were held at
        // once, and all of them while the parsing lagged.
        EXPECT_LT(peak.load() - before, 32LL * 1024 * 1024) << (peak.load() - before) / 1024 / 1024 << " MB";
        // Each bound, as the run counted what it held: the headers collected
        // and not yet judged (4 MB, and the one the run needs next), the
        // headers handed to the parser at once (1 MB, and the header that
        // passed it), what the connection read ahead of the answer being
        // collected (512 KB, and the rest of a line).
        const qint64 header = o.messages.front().indexOf("\r\n\r\n") + 4;
        EXPECT_LE(r.headBytesHeldPeak, 4 * 1024 * 1024 + header);
        EXPECT_LE(r.headStretchPeak, 1024 * 1024 + header);
        EXPECT_LE(r.readAheadPeak, 512 * 1024 + 2 * 1024);
        TakeLog();
    }
}

// The mail shapes of the last mends through a real server: Dovecot itself,
// and Dovecot behind a proxy that refuses TOP, UIDL or both and cuts the
// transfer of two data mails every time. A configured id ending in a blank,
// a person's note and a report only attached between data mails, a channel
// value too large for 32 bits, a mail sent with CR CR LF after a first
// Return-Path line ending in CR LF.
TEST_F(MailRun, MendedShapesOverDovecotWithAndWithoutTopOrUidl) {
    VARN_NEED_DOVECOT(env);
    EnglishTexts english;
    const QString user = env.users.value(10);
    QByteArray doubled = DataMail("A01 data", at(5), DataBody("A01", 5, 50, 5));
    doubled.replace("\r\n", "\r\r\n");
    const QList<QByteArray> mails = {
        DataMail("A01 data", at(1), DataBody("A01", 1, 10, 1)),  // cut by the proxy
        DataMail("A01 note", at(2), "Hello,\r\nthe logger at the weir is back online.\r\nRegards\r\n"),
        WithAttachments("A01 report", at(3), "Report attached.\r\n", {{"report.txt", DataBody("A01", 3, 3, 3)}}),
        DataMail("A01 data", at(4),
                 "Device ID\tA01\r\nBATV\tCHGV\tSIG\tTEMP\r\n4\t13\t14\t25\r\nTIME\tCH01\tCH02\r\n2019-01-29 "
                 "12:00:00\t4294967296\t40\r\n"),
        "Return-Path: <logger@example.com>\r\n" + doubled,
        DataMail("A01 data", at(6), DataBody("A01", 6, 60, 6)),  // cut by the proxy
        DataMail("A01 data", at(7), DataBody("A01", 7, 70, 7)),
    };
    struct Case {
        const char *name;
        bool proxy, noTop, noUidl;
    };
    const Case cases[] = {
        {"Dovecot", false, false, false},          {"through the proxy", true, false, false},
        {"without TOP", true, true, false},        {"without UIDL", true, false, true},
        {"without TOP or UIDL", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ClearMailbox(env, user));
        ASSERT_TRUE(FillMailbox(env, user, mails, nullptr, -1, true));
        FreshDatabase();
        QDir(opt.attachmentDir).removeRecursively();
        Pop3ProxyOptions po;
        po.upstreamHost = env.host;
        po.upstreamPort = env.pop3Port;
        po.noTop = c.noTop;
        po.noUidl = c.noUidl;
        po.cutRetr = {6, 1};
        Pop3Proxy proxy(po);
        ServerSettings s;
        s.addr = env.host;
        s.port = c.proxy ? proxy.Port() : env.pop3Port;
        s.user = user;
        s.pass = env.password;
        s.lastDT = dt::ToText(t0);
        s.idD1 = "A01 ";  // as typed into the device dialog
        UseConfig(s);
        for (int run = 1; run <= 4; ++run) {
            SCOPED_TRACE(run);
            const MailRunResult r = ReceiveEMailDatas("S1", opt);
            const QStringList log = TakeLog();
            EXPECT_TRUE(r.connected);
            EXPECT_FALSE(r.interrupted);
            if (run == 1) {
                EXPECT_EQ(r.stored, c.proxy ? 3 : 5) << log.join('\n').toStdString();
                EXPECT_EQ(log.filter("its text holds no readings").size(), 2) << log.join('\n').toStdString();
                EXPECT_EQ(log.filter("Message 4: the value 4294967296 of CH01 on line 5 is too large").size(), 1);
            } else {
                EXPECT_EQ(r.stored, 0);
            }
            // The cut mails: read again at the next two runs, then passed over.
            if (c.proxy) {
                EXPECT_EQ(log.filter("could not be retrieved at 3 checks in a row").size(), run == 3 ? 2 : 0)
                    << log.join('\n').toStdString();
                // Each asked twice a run: the second time alone.
                for (const char *retr : {"^RETR 6$", "^RETR 1$"})
                    EXPECT_EQ(proxy.Commands().filter(QRegularExpression(retr)).size(),
                              2 * (c.noTop && c.noUidl ? run : std::min(run, 3)))
                        << retr;
            }
            const TDateTime held = c.noTop ? t0 : at(1) - dt::kOneSecond;
            EXPECT_NEAR(LastDTInFile(), c.proxy && run < 3 ? held : at(7), dt::kOneSecond / 4);
        }
        EXPECT_EQ(Count("data_Original"), c.proxy ? 3 : 5);
        EXPECT_EQ(Count("data_Original", "WHERE DeviceID = 'A01 '"), c.proxy ? 3 : 5);
        EXPECT_EQ(Count("data_Physical", "WHERE DeviceID = 'A01 '"), c.proxy ? 3 : 5);
        EXPECT_EQ(Count("data_Original", "WHERE BatVol = 4 AND CH01 = 0 AND CH02 = 40"), 1);
        EXPECT_EQ(Count("data_Original", "WHERE BatVol = 5 AND CH01 = 50"), 1);
        EXPECT_EQ(Count("data_Original", "WHERE BatVol = 6"), c.proxy ? 0 : 1);
        EXPECT_EQ(Count("data_Original", "WHERE BatVol = 1"), c.proxy ? 0 : 1);
        EXPECT_FALSE(QDir(opt.attachmentDir).exists());  // nothing of the refused report
    }
}

// Data mails as mail programs compose them (s-nail, Mutt, mpack, Python's
// email library) are stored with their values, whatever the server: Dovecot,
// a server without TOP, a server that sends CR CR LF. The one mail whose
// report is an attachment only is refused with a line saying so.
TEST_F(MailRun, MailsMadeByMailProgramsAreStored) {
    EnglishTexts english;
    struct Fixture {
        const char *file;
        int bat;  // BatVol, CH01 = bat - 990; 0: refused
        int attachments;
    };
    const Fixture fixtures[] = {
        {"snail_plain.eml", 1001, 0},
        {"snail_8bit_attachment.eml", 1002, 1},
        {"snail_base64.eml", 1003, 0},
        {"snail_qp.eml", 1004, 0},
        {"mutt_plain.eml", 1005, 0},
        {"mutt_8bit_attachment.eml", 1006, 1},
        {"mpack_attachment_only.eml", 0, 0},
        {"mpack_description.eml", 1008, 1},
        {"python_base64.eml", 1009, 0},
        {"python_qp_gbk.eml", 1010, 0},
        {"python_alternative_html.eml", 1011, 0},
        {"python_8bit_attachment.eml", 1012, 1},
    };
    QList<QByteArray> mails;
    int attachments = 0;
    for (const Fixture &f : fixtures) {
        mails << ReadFileBytes(TestDataPath(QStringLiteral("mails/mailers/") + f.file));
        ASSERT_FALSE(mails.back().isEmpty()) << f.file;
        attachments += f.attachments;
    }
    enum Server { Plain, DoubledCr, WithoutTop, Dovecot };
    for (const Server server : {Plain, DoubledCr, WithoutTop, Dovecot}) {
        SCOPED_TRACE(int(server));
        FreshDatabase();
        QDir(opt.attachmentDir).removeRecursively();
        std::unique_ptr<ScriptedPop3Server> srv;
        if (server == Dovecot) {
            const std::optional<DovecotEnv> found = LoadDovecotEnv();
            if (!found) {
                if (DovecotRequired()) ADD_FAILURE() << "VARN_REQUIRE_DOVECOT=1 but the Dovecot env is missing";
                continue;
            }
            const DovecotEnv &env = *found;
            const QString user = env.users.value(9);
            ASSERT_TRUE(ClearMailbox(env, user));
            ASSERT_TRUE(FillMailbox(env, user, mails));
            ServerSettings s;
            s.addr = env.host;
            s.port = env.pop3Port;
            s.user = user;
            s.pass = env.password;
            s.lastDT = dt::ToText(t0);
            UseConfig(s);
        } else {
            ScriptedPop3Options o;
            o.messages = mails;
            o.doubleCr = server == DoubledCr;
            o.noTop = server == WithoutTop;
            srv = std::make_unique<ScriptedPop3Server>(o);
            UseConfig(At(*srv));
        }
        const MailRunResult r = ReceiveEMailDatas("S1", opt);
        const QStringList log = TakeLog();
        EXPECT_EQ(r.stored, 11) << log.join('\n').toStdString();
        EXPECT_EQ(r.failed, 0);
        for (const Fixture &f : fixtures) {
            if (f.bat == 0) continue;
            EXPECT_EQ(Count("data_Original", QStringLiteral("WHERE DeviceID = 'A01' AND BatVol = %1 AND CH01 = %2 AND "
                                                            "CH02 = %3 AND CH03 = 30 AND TempValue = 25")
                                                 .arg(f.bat)
                                                 .arg(f.bat - 990)
                                                 .arg(f.bat - 980)),
                      1)
                << f.file;
        }
        EXPECT_EQ(Count("data_Original", "WHERE BatVol = 1007"), 0);
        EXPECT_EQ(
            log.filter(QRegularExpression("^A mail could not be processed\tMessage \\d+ has no text part")).size(), 1)
            << log.join('\n').toStdString();
        EXPECT_EQ(QDir(opt.attachmentDir).entryList(QDir::Files).size(), attachments);
    }
}

// The attachment folder's bound over one run's additions: the folder is
// listed at the first, then what the run adds is counted; the oldest files
// go first, by files and by bytes.
TEST(AttachmentFolderBound, TheOldestGoAsTheRunAdds) {
    QTemporaryDir tmp;
    const QDir d(tmp.path());
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    auto write = [&](const QString &name, qint64 bytes, int minutesAfterBase) {
        QFile f(d.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'x'));
        f.flush();
        EXPECT_TRUE(f.setFileTime(base.addSecs(60 * minutesAfterBase), QFileDevice::FileModificationTime));
        f.close();
        return d.filePath(name);
    };
    for (int i = 1; i <= 5; ++i) write(QStringLiteral("old%1").arg(i), 10, i);
    TAttachmentFolderBound bound(tmp.path(), 1000, 6);
    EXPECT_EQ(bound.Added({write("new1", 10, 100)}), 0);  // 6 files: within
    EXPECT_EQ(bound.Added({write("new2", 10, 101)}), 1);  // 7: the oldest goes
    EXPECT_FALSE(d.exists("old1"));
    EXPECT_EQ(bound.Added({write("new3", 10, 102), write("new4", 10, 103)}), 2);
    EXPECT_EQ(d.entryList(QDir::Files), (QStringList{"new1", "new2", "new3", "new4", "old4", "old5"}));
    // Past the bytes: as many of the oldest as it takes.
    EXPECT_EQ(bound.Added({write("big", 960, 104)}), 2);
    EXPECT_EQ(d.entryList(QDir::Files), (QStringList{"big", "new1", "new2", "new3", "new4"}));
    // The next run lists the folder again: a file put there meanwhile counts.
    write("operator's", 10, 0);
    TAttachmentFolderBound next(tmp.path(), 1000, 6);
    EXPECT_EQ(next.Added({write("new5", 10, 105)}), 2);  // 1020 bytes: the two oldest go
    EXPECT_EQ(d.entryList(QDir::Files), (QStringList{"big", "new2", "new3", "new4", "new5"}));
    EXPECT_EQ(TrimAttachmentFolder(tmp.path(), 100, 1), 4);
    EXPECT_EQ(d.entryList(QDir::Files), QStringList{"new5"});
}

// The run that MailRun.KilledRunLosesAndDoublesNothing starts in a process of
// its own and kills; started any other way it has nothing to do.
TEST(MailRunKilled, RunInAProcessOfItsOwn) {
    const QString dir = qEnvironmentVariable(kKilledRunDir);
    if (dir.isEmpty()) GTEST_SKIP() << "only the process MailRun.KilledRunLosesAndDoublesNothing kills";
    AppDir = dir + QLatin1Char('/');
    if (!myCalculator) myCalculator = new TCalculator();
    myConfig = new TConfig(dir + "/config.xml");
    RConnParameter p;
    p.ConnMin = 1;
    p.ConnMax = 4;
    p.TimeOut = 60;
    p.TimeOut2 = 300;
    p.dbSource = dir + "/DATA.mdb";
    myConnPool = new TDataConnectionPool(p);
    MailRunOptions o;
    o.connectTimeoutMs = 30000;
    o.readTimeoutMs = 30000;
    o.attachmentDir = dir + "/TMP";
    ReceiveEMailDatas("S1", o);
}
