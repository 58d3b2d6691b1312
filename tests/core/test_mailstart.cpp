// Starting a mail run on request: a second start for a server whose run
// still goes is refused and the run log says so.
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "acquisition/mailrun.h"
#include "acquisition/mailstart.h"
#include "config/config.h"
#include "services/connpool.h"
#include "services/runlog.h"
#include "services/utils.h"
#include "support/config_fixture.h"
#include "support/db_fixture.h"
#include "support/mail_fixture.h"
#include "support/scripted_pop3.h"

namespace {

QStringList takeLog() {
    QStringList out;
    for (const QString &l : TRunLog::Instance().TakePending()) out << l.section(QLatin1Char('\t'), 1);
    return out;
}

}  // namespace

TEST(MailStart, SecondStartOfABusyServerIsRefusedWithALogLine) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AppDir = dir.path() + "/";
    ScriptedPop3Options o;
    o.stallOn = "STAT";  // the first run hangs in the middle of its session
    ScriptedPop3Server srv(o);
    const QString cfg = WriteTestConfig(
        dir.path(),
        MailRunConfigXml(QStringLiteral("sevAddr=\"127.0.0.1\" sevPort=\"%1\" SSL=\"False\" autoSSL=\"False\" "
                                        "user=\"user\" pass=\"pass\" readCount=\"10\" lastDT=\"2018/01/01 00:00:00\" "
                                        "inteSec=\"300\" firstSec=\"60\"")
                             .arg(srv.Port()),
                         QStringLiteral("<DEV_XXX name=\"D1\" id=\"100\" inteSec=\"3600\" sendMode=\"\" "
                                        "protocol=\"STR20\" emailSevName=\"S1\" ftpSevName=\"\">"
                                        "<STATUS_CHANNELS caption=\"s\" /><SENSOR_CHANNELS caption=\"c\" />"
                                        "</DEV_XXX>")));
    myConfig = new TConfig(cfg);
    // A run reads no mail without its database.
    TestDbPool pool;
    pool.Open(dir.path(), TestPoolParameters(QString(), 1, 2, 0, 0));
    MailRunOptions opt;
    opt.attachmentDir = dir.filePath("TMP");
    opt.readTimeoutMs = 60000;
    SetMailRunDefaults(opt);
    AllowMailRuns();
    takeLog();

    ASSERT_TRUE(StartMailRunOrLog("S1"));
    for (int i = 0; i < 500 && !srv.Commands().contains("STAT"); ++i) QThread::msleep(10);
    ASSERT_TRUE(MailRunActive("S1")) << takeLog().join("\n").toStdString() << srv.Commands().join(",").toStdString();
    takeLog();
    EXPECT_FALSE(StartMailRunOrLog("S1"));
    const QStringList lines = takeLog();
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "MSG302[S1]MSG322");  // no text store here: the message numbers stand
    // Stopping the runs is no news to the operator.
    EXPECT_TRUE(StopAllMailRuns(5000));
    takeLog();
    EXPECT_FALSE(StartMailRunOrLog("S1"));
    EXPECT_TRUE(takeLog().isEmpty());
    AllowMailRuns();
    SetMailRunDefaults(MailRunOptions());
    delete myConfig;
    myConfig = nullptr;
}
