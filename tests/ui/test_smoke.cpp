// The whole program against the test Dovecot: started in a run folder whose
// mail server is a Dovecot mailbox with data mails, it stores them, shows
// them in the real-time grid and the run log, colours the tree, and ends in
// order on SIGTERM. Once inside this process (to look at the window), once
// as the real program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <csignal>
#include <sqlite3.h>

#include "config/config.h"
#include "services/language.h"
#include "support/db_fixture.h"
#include "support/dovecot_env.h"
#include "support/files.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/form_main.h"
#include "ui/msgbox.h"
#include "ui/pages/realtime/realtimemodel.h"
#include "ui/pages/realtime/realtimepage.h"
#include "ui/program.h"
#include "ui/tree/tree.h"

namespace {

qint64 countRows(const QString &db, const char *table) {
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(db.toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return -1;
    }
    sqlite3_busy_timeout(h, 2000);
    sqlite3_stmt *st = nullptr;
    qint64 n = -1;
    const QByteArray sql = QByteArray("select count(*) from ") + table;
    if (sqlite3_prepare_v2(h, sql.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(h);
    return n;
}

// A data mail of device VARN0001, minutesAgo minutes old. Channel 1 (water
// level, [V]/100) reads 9.00 m: alarm level 2; channel 3 ([CH01]*2+[V]/10)
// reads 1830, clamped to 1000: alarm level 3, so the device shows red.
QByteArray dataMail(int n, int minutesAgo) {
    const QDateTime t = QDateTime::currentDateTime().addSecs(-60 * minutesAgo);
    QByteArray m;
    m += "From: logger@example.com\r\nTo: varn@example.com\r\n";
    m += "Subject: Data report VARN0001 #" + QByteArray::number(n) + "\r\n";
    m += "Date: " + t.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    m += "Message-ID: <smoke" + QByteArray::number(n) + "@varn.test>\r\n";
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
    m += "Data report\r\nDevice ID\tVARN0001\r\nBATV\tCHGV\tSIGV\tTEMP\r\n";
    m += "3612\t4105\t20\t250\r\nTIME\tCH01\tCH02\tCH03\r\n";
    m += t.toString("yyyy-MM-dd HH:mm:ss").toLatin1() + "\t900\t" + QByteArray::number(200 + n) + "\t300\r\nEnd\r\n";
    return m;
}

class SmokeTest : public RunFolderTest {
protected:
    void SetUp() override {
        autoPrepare = false;
        RunFolderTest::SetUp();
    }
    // A run folder with the installed files, the mail server pointing at the
    // Dovecot user's mailbox (first poll one second after start) and three
    // data mails in that mailbox.
    void prepare(const DovecotEnv &env, const QString &folder) {
        const QString src = qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/";
        user = env.users.last();  // a mailbox the other tests leave alone
        QByteArray cfg = ReadFileBytes(src + "config.xml");
        const int a = cfg.indexOf("<EML_XXX");
        const int b = cfg.indexOf("/>", a) + 2;
        ASSERT_GT(a, 0);
        const QByteArray server = QStringLiteral(
                                      "<EML_XXX name=\"Dovecot\" sevAddr=\"%1\" sevPort=\"%2\" SSL=\"False\" "
                                      "autoSSL=\"False\" user=\"%3\" pass=\"%4\" readCount=\"50\" "
                                      "lastDT=\"2018/01/01 00:00:00\" inteSec=\"3600\" firstSec=\"1\" />")
                                      .arg(env.host)
                                      .arg(env.pop3Port)
                                      .arg(user, env.password)
                                      .toUtf8();
        cfg = cfg.left(a) + server + cfg.mid(b);
        cfg.replace("emailSevName=\"LocalPOP3\"", "emailSevName=\"Dovecot\"");
        WriteFileBytes(folder + "/config.xml", cfg);
        WriteFileBytes(folder + "/language.xml", ReadFileBytes(src + "language.xml"));
        QDir(folder).mkdir("img");
        WriteFileBytes(folder + "/img/banner.png", ReadFileBytes(src + "img/banner.png"));
        ASSERT_NO_THROW(MakeTestDatabase(folder));
        QString err;
        ASSERT_TRUE(ClearMailbox(env, user, &err)) << err.toStdString();
        ASSERT_TRUE(FillMailbox(env, user, {dataMail(1, 30), dataMail(2, 20), dataMail(3, 10)}, &err))
            << err.toStdString();
    }
    QString user;
};

TEST_F(SmokeTest, InsideThisProcess) {
    VARN_NEED_DOVECOT(env);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    prepare(env, dir.path());
    if (HasFatalFailure()) return;

    const QString db = dir.filePath("DATA.mdb");
    TForm_Main *form = nullptr;
    int gridRows = 0, deviceLevel = -1;
    QString log;
    bool seen = false;
    QTimer poll;
    poll.setInterval(200);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!form) return;
        gridRows = form->RealtimeModel()->rowCount();
        log = form->realtimePage()->mmo_Log->toPlainText();
        for (QTreeWidgetItemIterator it(form->tv_Projects); *it; ++it) {
            if (tree::Tag(*it) == "DEV_XXX" && (*it)->text(0) == QStringLiteral("1号设备")) {
                auto lock = myConfig->Lock();
                deviceLevel = tree::NodeAlarmLevel(myConfig->Projects(), *it);
            }
        }
        if (!seen && countRows(db, "data_Original") == 3 && gridRows == 3 && deviceLevel == 3 &&
            log.contains(GetLanguageMessage(317))) {
            seen = true;
            std::raise(SIGTERM);  // ends the program as a service manager would
        }
    });
    poll.start();
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&] { std::raise(SIGTERM); });
    giveUp.start(45000);

    TProgramOptions opt;
    opt.appDir = dir.path();
    opt.splashMs = 300;
    opt.onMainCreated = [&](TForm_Main *f) { form = f; };
    const int rc = RunVarn(*qApp, opt);
    form = nullptr;
    poll.stop();
    SetMessageBoxHandler(nullptr);

    EXPECT_TRUE(seen) << "rows " << countRows(db, "data_Original") << ", grid " << gridRows << ", level " << deviceLevel
                      << "\n"
                      << log.toStdString();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(countRows(db, "data_Physical"), 3);
    EXPECT_EQ(countRows(db, "data_RealTime"), 3);
    EXPECT_TRUE(boxes.isEmpty() || boxes == QStringList{GetLanguageMessage(14)}) << boxes.join(" | ").toStdString();
    // The run saved the newest mail date.
    EXPECT_FALSE(ReadFileBytes(dir.filePath("config.xml"))
                     .contains("lastDT=\"2018/01/01 00:00:00\" inteSec=\"3600\" firstSec=\"1\""));
}

TEST_F(SmokeTest, TheProgramItself) {
    VARN_NEED_DOVECOT(env);
    const QString program = qEnvironmentVariable("VARN_BINARY_DIR") + "/run/VARN";
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    prepare(env, dir.path());
    if (HasFatalFailure()) return;
    // The program works beside its own file: a copy in the run folder.
    const QString copy = CopyProgramUniquely(dir.path(), "smoke");
    ASSERT_FALSE(copy.isEmpty());

    // An 800 x 600 screen: the notice of a small screen waits for nobody, the
    // unattended start polls all the same.
    QProcess p;
    RunOnScreen(p, dir.path(), 800, 600);
    if (HasFatalFailure()) return;
    p.start(copy, {});
    ASSERT_TRUE(p.waitForStarted(5000));
    const QString db = dir.filePath("DATA.mdb");
    const bool stored = QTest::qWaitFor([&] { return countRows(db, "data_Physical") == 3; }, 40000);
    EXPECT_TRUE(stored) << countRows(db, "data_Original");
    p.terminate();  // SIGTERM
    const bool ended = p.waitForFinished(20000);
    if (!ended) p.kill();
    ASSERT_TRUE(ended) << "no orderly end on SIGTERM";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAll().toStdString();
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(countRows(db, "data_Original"), 3);
}

}  // namespace

namespace {

// On a small screen a notice box shows once the start-up sequence has run;
// SIGTERM still ends the program in order.
TEST(SmokeSignal, SigtermEndsTheProgramWhileABoxWaits) {
    const QString program = qEnvironmentVariable("VARN_BINARY_DIR") + "/run/VARN";
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString src = qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/";
    QByteArray cfg = ReadFileBytes(src + "config.xml");
    WriteFileBytes(dir.filePath("config.xml"), cfg);
    WriteFileBytes(dir.filePath("language.xml"), ReadFileBytes(src + "language.xml"));
    QDir(dir.path()).mkdir("img");
    WriteFileBytes(dir.filePath("img/banner.png"), ReadFileBytes(src + "img/banner.png"));
    ASSERT_NO_THROW(MakeTestDatabase(dir.path()));
    const QString copy = CopyProgramUniquely(dir.path(), "sigterm");
    ASSERT_FALSE(copy.isEmpty());
    QProcess p;
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert("QT_QPA_PLATFORM", "offscreen");  // 800 pixels wide: message 14 waits
    p.setProcessEnvironment(pe);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(copy, {});
    ASSERT_TRUE(p.waitForStarted(5000));
    // Past the splash: the start-up sequence has opened the database (its
    // journal file appears), and the notice of the small screen follows it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(dir.filePath("DATA.mdb-wal")); }, 30000))
        << p.readAll().toStdString();
    ASSERT_EQ(p.state(), QProcess::Running);
    p.terminate();
    const bool ended = p.waitForFinished(15000);
    if (!ended) p.kill();
    ASSERT_TRUE(ended) << "no orderly end on SIGTERM";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

}  // namespace
