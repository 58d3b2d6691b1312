// The consistency check's window: showing empties the report, each press
// builds a fresh one from the configuration, nothing is written.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>

#include "config/config.h"
#include "config/consistency.h"
#include "support/config_fixture.h"
#include "support/files.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/dialogs/logicalchecking.h"

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class LogicalChecking : public RunFolderTest {
protected:
    void SetUp() override {
        RunFolderTest::SetUp();
        if (HasFatalFailure()) return;
        // One more mail server, with a port of 0: a warning.
        editConfig("</EMAIL_SERVERS>",
                   "<EML_XXX name=\"M\" sevAddr=\"h\" sevPort=\"0\" SSL=\"False\" autoSSL=\"False\" user=\"u\" "
                   "pass=\"p\" readCount=\"5\" lastDT=\"2018/01/01 00:00:00\" inteSec=\"300\" firstSec=\"60\" />"
                   "</EMAIL_SERVERS>");
        if (HasFatalFailure()) return;
        loadConfig();
        fCfg = myConfig;
        ASSERT_FALSE(fCfg->LastReadFailed()) << fCfg->LastError().toStdString();
        fCfg->SetKeyword(TestCaptions());
        fFile = path("config.xml");
        fForm = std::make_unique<TForm_LogicalChecking>();
    }
    void TearDown() override {
        fForm.reset();
        RunFolderTest::TearDown();
    }

    QString fFile;
    TConfig *fCfg = nullptr;
    std::unique_ptr<TForm_LogicalChecking> fForm;
};

}  // namespace

TEST_F(LogicalChecking, ShowEmptiesAndEachPressRebuildsTheReport) {
    fForm->redt_checkResult->setPlainText("report of last time");
    fForm->show();
    EXPECT_EQ(fForm->redt_checkResult->toPlainText(), "");
    EXPECT_TRUE(fForm->btn_startCheck->isDefault());

    const QByteArray before = ReadFileBytes(fFile);
    fForm->btn_startCheck->click();
    const QString first = fForm->redt_checkResult->toPlainText();
    EXPECT_EQ(first, CheckConsistency(*fCfg).Text());
    // The added server's port of 0 is warned, numbered after the summary.
    EXPECT_TRUE(first.contains(QRegularExpression("\nMSG380\\d+\tMail server2/2-\\[M\\]MSG354\n?")))
        << first.toStdString();

    fForm->btn_startCheck->click();
    EXPECT_EQ(fForm->redt_checkResult->toPlainText(), first);  // replaced, not appended

    // An edit of the configuration shows in the next report.
    fCfg->WithEMailServer("M", [](TEMailServer &s) { s.sevPort = 110; });
    fForm->btn_startCheck->click();
    EXPECT_NE(fForm->redt_checkResult->toPlainText(), first);

    EXPECT_EQ(ReadFileBytes(fFile), before);  // the check writes nothing

    fForm->hide();
    fForm->show();
    EXPECT_EQ(fForm->redt_checkResult->toPlainText(), "");
}
