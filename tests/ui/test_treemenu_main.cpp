// The tree menu in the running main window: its boxes are the input and
// confirmation forms, an import reaches every view, and reading a server
// whose run still goes is refused in the run log.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "acquisition/mailrun.h"
#include "config/config.h"
#include "services/language.h"
#include "services/runlog.h"
#include "support/files.h"
#include "support/scripted_pop3.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/dialogs/channelproperty.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/form_input.h"
#include "ui/dialogs/form_pop3.h"
#include "ui/dialogs/form_project.h"
#include "ui/dialogs/form_sysproperty.h"
#include "ui/dialogs/logicalchecking.h"
#include "ui/form_main.h"
#include "ui/pages/home/homepage.h"
#include "ui/pages/map/mappage.h"
#include "ui/pages/search/searchpage.h"
#include "ui/tree/tree.h"
#include "ui/tree/treemenu.h"

namespace {

// Runs act once the dialog shows (it is modal: the caller waits in exec).
void whenShown(QDialog *dialog, std::function<void()> act) {
    // The timer polls every 10 ms because the trigger that opens the dialog blocks inside the
    // dialog's exec loop. That nested loop keeps delivering timeouts, so act runs while the modal
    // dialog is up. The timer has no parent and removes itself with deleteLater once it acts.
    auto *t = new QTimer;
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, [t, dialog, act] {
        // Ticks before the dialog appears do nothing. Stopping the timer before act means act runs
        // once, even if act itself spins the event loop or closes the dialog.
        if (!dialog->isVisible()) return;
        t->stop();
        t->deleteLater();
        act();
    });
    t->start();
}

// Walks every item depth-first and returns the first whose tree::Tag equals tag and, when a
// caption is given, whose column-0 text also matches; a null caption accepts any text. Returns
// nullptr when nothing matches, so callers guard with ASSERT_NE where the node must exist.
QTreeWidgetItem *findNode(QTreeWidget *tv, const QString &tag, const QString &caption = QString()) {
    for (QTreeWidgetItemIterator it(tv); *it; ++it)
        if (tree::Tag(*it) == tag && (caption.isNull() || (*it)->text(0) == caption)) return *it;
    return nullptr;
}

class TreeMenuInWindow : public RunFolderTest {
protected:
    // Waits up to 10 s for start-up to finish, then creates the shared dialog forms the tree menu
    // opens. Clearing boxes last means each test only sees the messages raised by its own actions.
    TForm_Main *startedWindow() {
        TForm_Main *f = makeMainWindow(true);
        EXPECT_TRUE(QTest::qWaitFor([f] { return f->StartupDone(); }, 10000));
        CreateDialogForms();
        boxes.clear();  // the start-up's own notes
        return f;
    }
    // The dialog forms are destroyed before the base teardown, which releases the run folder the
    // window worked on.
    void TearDown() override {
        DestroyDialogForms();
        RunFolderTest::TearDown();
    }
};

}  // namespace

TEST_F(TreeMenuInWindow, NewAndDeleteAskWithTheForms) {
    TForm_Main *f = startedWindow();
    ASSERT_NE(f->treeMenu(), nullptr);
    EXPECT_EQ(f->treeMenu()->pMenu_Projects, f->pMenu_Projects);
    EXPECT_EQ(f->pMenu_Projects->findChild<QAction *>("menu_New"), f->treeMenu()->menu_New);

    // The selected node decides what New creates; the mail-servers group makes it a new mail
    // server.
    f->tv_Projects->setCurrentItem(findNode(f->tv_Projects, "EMAIL_SERVERS"));
    QString title, info, def;
    // Starts true so that the later EXPECT_FALSE passes only if the lambda really ran and saw the
    // timer stopped.
    bool timerOn = true;
    whenShown(Form_Input, [&] {
        title = Form_Input->windowTitle();
        info = Form_Input->lbl_Info->text();
        def = Form_Input->edt_inputStr->text();
        // Sampled while the input dialog is open. The timer is expected to be paused here and
        // running again once trigger returns.
        timerOn = f->Timer1->isActive();
        Form_Input->edt_inputStr->setText("Second");
        Form_Input->btn_OK->click();
    });
    // trigger returns only after the modal dialog has closed, so every value captured by the
    // lambda is set when the checks below run.
    f->treeMenu()->menu_New->trigger();
    EXPECT_EQ(title, GetLanguageMessage(101));
    EXPECT_EQ(info, GetLanguageMessage(102));
    EXPECT_EQ(def, GetLanguageMessage(103));
    EXPECT_FALSE(timerOn);
    EXPECT_TRUE(f->Timer1->isActive());
    EXPECT_TRUE(myConfig->EMailServerIsExists("Second"));
    ASSERT_NE(f->tv_Projects->currentItem(), nullptr);
    EXPECT_EQ(f->tv_Projects->currentItem()->text(0), "Second");

    // Cancel in the confirmation keeps the server; OK deletes it.
    whenShown(Form_Confirmation, [&] {
        title = Form_Confirmation->windowTitle();
        info = Form_Confirmation->lbl_Info->text();
        // Cancel must leave the configuration untouched, which the check after the trigger
        // confirms.
        Form_Confirmation->btn_Cancel->click();
    });
    f->treeMenu()->menu_Del->trigger();
    EXPECT_EQ(title, GetLanguageMessage(107));
    EXPECT_EQ(info, GetLanguageMessage(108));
    EXPECT_TRUE(myConfig->EMailServerIsExists("Second"));
    // A second Delete, answered with OK, removes the server and moves the selection back to its
    // group node.
    whenShown(Form_Confirmation, [] { Form_Confirmation->btn_OK->click(); });
    f->treeMenu()->menu_Del->trigger();
    EXPECT_FALSE(myConfig->EMailServerIsExists("Second"));
    EXPECT_EQ(tree::Tag(f->tv_Projects->currentItem()), "EMAIL_SERVERS");
    // No message box is expected anywhere in the flow; on failure, the texts of any boxes are
    // printed.
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    f->close();
    delete f;
}

TEST_F(TreeMenuInWindow, ImportRebuildsTheTree) {
    TForm_Main *f = startedWindow();
    // The import file is the current configuration with one FTP server renamed and one project
    // appended. This lets the checks below tell old content from imported content.
    QByteArray next = ReadFileBytes(path("config.xml"));
    next.replace("name=\"LocalFTP\"", "name=\"ImportedFTP\"");
    // One project more than before: the overview's controls no longer fit.
    const int prjEnd = next.indexOf("</PROJECTS>");
    // indexOf gives -1 when the closing tag is missing, so requiring a positive index also rejects
    // a missing tag.
    ASSERT_GT(prjEnd, 0);
    next.insert(prjEnd,
                "<PRJ_XXX name=\"ImportedProject\" long=\"116\" lat=\"39\" note=\"\"><DEVICES caption=\"d\" />"
                "</PRJ_XXX>");
    ASSERT_TRUE(WriteFileBytes(path("chosen.xml"), next));
    // The hook replaces the file dialog, so nothing native blocks the test, and the import always
    // reads the prepared file.
    f->treeMenu()->Hooks().openFileDialog = [this](const TFileDialogRequest &) { return path("chosen.xml"); };
    f->tv_Projects->setCurrentItem(f->tv_Projects->topLevelItem(0));
    // Marking the map as loaded lets the later check prove the import reset it.
    f->mapPage()->MapLoaded = true;
    // The import asks for confirmation before it overwrites the configuration; the confirmation is
    // answered with OK.
    whenShown(Form_Confirmation, [] { Form_Confirmation->btn_OK->click(); });
    // The overview and the search page's lists show the imported
    // configuration already when the message says it is done.
    bool overviewMatched = false;
    QStringList listedProjects;
    // onBox is called when a message box is raised, so the overview and the search list are
    // sampled at the moment the completion message appears, not afterwards.
    onBox = [&] {
        overviewMatched = f->homePage()->MatchesConfiguration();
        for (int i = 0; i < f->searchPage()->cbb_PrjName->count(); ++i)
            listedProjects << f->searchPage()->cbb_PrjName->itemText(i);
    };
    f->treeMenu()->menu_ImportXml->trigger();
    // Reset so later boxes no longer touch this window.
    onBox = nullptr;
    EXPECT_TRUE(overviewMatched);
    EXPECT_FALSE(f->mapPage()->MapLoaded);
    EXPECT_TRUE(listedProjects.contains("ImportedProject")) << listedProjects.join(',').toStdString();
    // Exactly one box, the completion message; only its start is compared.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(GetLanguageMessage(174))) << boxes[0].toStdString();
    // The live configuration file now holds the imported bytes unchanged.
    EXPECT_EQ(ReadFileBytes(path("config.xml")), next);
    // The renamed FTP server is found and the old name is gone, which shows the tree was rebuilt
    // from the imported file.
    EXPECT_NE(findNode(f->tv_Projects, "FTP_XXX", "ImportedFTP"), nullptr);
    EXPECT_EQ(findNode(f->tv_Projects, "FTP_XXX", "LocalFTP"), nullptr);
    EXPECT_TRUE(f->Timer1->isActive());
    f->close();
    delete f;
}

TEST_F(TreeMenuInWindow, ReadingAServerWhoseRunStillGoesIsRefusedInTheRunLog) {
    ScriptedPop3Options o;
    // Stalling on STAT keeps the first receive run in progress, so the second request meets a run
    // that is still going.
    o.stallOn = "STAT";
    ScriptedPop3Server srv(o);
    // The server's port is pointed at the scripted server, and its credentials are replaced,
    // before the window starts and reads the configuration.
    editConfig("sevPort=\"110\" SSL=\"False\" autoSSL=\"False\" user=\"varn\" pass=\"varn\"",
               "sevPort=\"" + QByteArray::number(srv.Port()) +
                   "\" SSL=\"False\" autoSSL=\"False\" user=\"user\" pass=\"pass\"");
    loadConfig();
    TForm_Main *f = startedWindow();
    f->tv_Projects->setCurrentItem(findNode(f->tv_Projects, "EML_XXX", "LocalPOP3"));
    f->treeMenu()->menu_ReceiveDatas->trigger();
    // Once STAT has arrived, the first run is known to be blocked mid-session.
    ASSERT_TRUE(QTest::qWaitFor([&] { return srv.Commands().contains("STAT"); }, 10000));
    // Discards the log lines from the first run, so only the outcome of the second request is
    // read.
    TRunLog::Instance().TakePending();
    f->treeMenu()->menu_ReceiveDatas->trigger();
    QStringList lines;
    // section('\t', 1) drops the first tab-separated field of each line and keeps the rest of the
    // text.
    for (const QString &l : TRunLog::Instance().TakePending()) lines << l.section('\t', 1);
    // Exactly one line: the refusal naming the server, with no second run started.
    EXPECT_EQ(lines, QStringList{GetLanguageMessage(302) + "[LocalPOP3]" + GetLanguageMessage(322)});
    f->close();
    delete f;
}

TEST_F(TreeMenuInWindow, PropertyOpensTheDialogOfTheNode) {
    TForm_Main *f = startedWindow();
    const QString prj = QString::fromUtf8("示例工程");
    const QString dev = QString::fromUtf8("2号设备");
    // The device node is found by its caption under the tag DEV_XXX.
    f->tv_Projects->setCurrentItem(findNode(f->tv_Projects, "DEV_XXX", dev));
    QString seenPrj, seenDev;
    // The dialog is cancelled after the project and device it was opened for have been read.
    whenShown(Form_DeviceProperty, [&] {
        seenPrj = Form_DeviceProperty->prjName;
        seenDev = Form_DeviceProperty->devName;
        Form_DeviceProperty->btn_Cancel->click();
    });
    f->treeMenu()->menu_Property->trigger();
    EXPECT_EQ(seenPrj, prj);
    EXPECT_EQ(seenDev, dev);
    ASSERT_NE(f->tv_Projects->currentItem(), nullptr);
    // Cancelling the property dialog leaves the same device selected.
    EXPECT_EQ(f->tv_Projects->currentItem()->text(0), dev);

    f->tv_Projects->setCurrentItem(findNode(f->tv_Projects, "EML_XXX", "LocalPOP3"));
    QString seenServer;
    whenShown(Form_POP3Property, [&] {
        seenServer = Form_POP3Property->sevName;
        Form_POP3Property->btn_Cancel->click();
    });
    f->treeMenu()->menu_Property->trigger();
    EXPECT_EQ(seenServer, "LocalPOP3");

    // A channel: its project, device and name; the tag tells status from sensor.
    f->tv_Projects->setCurrentItem(findNode(f->tv_Projects, "STA_XXX", QString::fromUtf8("温度")));
    QStringList seenChannel;
    whenShown(Form_StatusChannelProperty, [&] {
        seenChannel << Form_StatusChannelProperty->prjName << Form_StatusChannelProperty->devName
                    << Form_StatusChannelProperty->chName;
        Form_StatusChannelProperty->btn_Cancel->click();
    });
    f->treeMenu()->menu_Property->trigger();
    EXPECT_EQ(seenChannel, (QStringList{prj, QString::fromUtf8("1号设备"), QString::fromUtf8("温度")}));
    EXPECT_EQ(tree::Tag(f->tv_Projects->currentItem()), "STA_XXX");
    f->tv_Projects->setCurrentItem(findNode(f->tv_Projects, "SEN_XXX", QString::fromUtf8("位移Y")));
    seenChannel.clear();
    whenShown(Form_SensorChannelProperty, [&] {
        seenChannel << Form_SensorChannelProperty->prjName << Form_SensorChannelProperty->devName
                    << Form_SensorChannelProperty->chName;
        Form_SensorChannelProperty->btn_Cancel->click();
    });
    f->treeMenu()->menu_Property->trigger();
    EXPECT_EQ(seenChannel, (QStringList{prj, dev, QString::fromUtf8("位移Y")}));

    // The consistency check is offered on every node.
    bool checkShown = false;
    whenShown(Form_LogicalChecking, [&] {
        checkShown = true;
        Form_LogicalChecking->reject();
    });
    // Triggered while a sensor channel is still selected.
    f->treeMenu()->N5->trigger();
    EXPECT_TRUE(checkShown);

    // The system settings stay open beside the window, which works on.
    f->tv_Projects->setCurrentItem(f->tv_Projects->topLevelItem(0));
    f->treeMenu()->menu_Property->trigger();
    EXPECT_TRUE(Form_SysProperty->isVisible());
    EXPECT_FALSE(Form_SysProperty->isModal());
    // Unlike the input dialog, the open settings do not pause the window's timers.
    EXPECT_TRUE(f->Timer1->isActive());
    EXPECT_TRUE(f->tmr_UpdateCpuAndMem->isActive());
    Form_SysProperty->close();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    f->close();
    delete f;
}

TEST_F(TreeMenuInWindow, ASavedMailServerIsSelectedWithItsGroupOpen) {
    TForm_Main *f = startedWindow();
    QTreeWidgetItem *group = findNode(f->tv_Projects, "EMAIL_SERVERS");
    ASSERT_NE(group, nullptr);
    // Collapsing the group first makes the expanded check below prove that the call opens it.
    group->setExpanded(false);
    // Moving the selection away makes the check below prove that the call selects the server.
    f->tv_Projects->setCurrentItem(f->tv_Projects->topLevelItem(0));
    whenShown(Form_POP3Property, [] { Form_POP3Property->btn_OK->click(); });
    f->ShowMailServerProperty("LocalPOP3");  // as a double-click on the overview does
    QTreeWidgetItem *item = f->tv_Projects->currentItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(tree::Tag(item), "EML_XXX");
    EXPECT_EQ(item->text(0), "LocalPOP3");
    ASSERT_NE(item->parent(), nullptr);
    EXPECT_TRUE(item->parent()->isExpanded());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    f->close();
    delete f;
}

TEST_F(TreeMenuInWindow, SystemSettingsOfferThePagesAndFollowALanguagePick) {
    TForm_Main *f = startedWindow();
    // A custom tab caption shows that the settings take their list of pages from the tab widget's
    // current captions.
    f->PageControl1->setTabText(2, "Live");
    f->tv_Projects->setCurrentItem(f->tv_Projects->topLevelItem(0));
    ASSERT_TRUE(TriggerAction(f->pMenu_Projects, "menu_Property"));
    ASSERT_TRUE(Form_SysProperty->isVisible());
    EXPECT_EQ(Form_SysProperty->cbb_defaultPage->itemText(2), "Live");

    // English, picked by the operator: the tree and the list of pages follow.
    Form_SysProperty->cbb_Language->setCurrentIndex(1);
    emit Form_SysProperty->cbb_Language->activated(1);
    EXPECT_EQ(myConfig->Language(), "EN");
    ASSERT_NE(findNode(f->tv_Projects, "EMAIL_SERVERS"), nullptr);
    EXPECT_EQ(findNode(f->tv_Projects, "EMAIL_SERVERS")->text(0),
              myLanguage->GetLanguageKeywordStr("EMAILSEV", "strEN"));
    QStringList tabs, offered;
    for (int i = 0; i < f->PageControl1->count(); ++i) tabs << f->PageControl1->tabText(i);
    for (int i = 0; i < Form_SysProperty->cbb_defaultPage->count(); ++i)
        offered << Form_SysProperty->cbb_defaultPage->itemText(i);
    EXPECT_EQ(tabs.value(0), "Overview");
    // The pages offered must equal the tab captions one for one and in order.
    EXPECT_EQ(offered, tabs);
    // The banner, the status bar and the overview's captions follow at once.
    EXPECT_EQ(f->lbl_contactUs->text(), "Contact us");
    // The label must fit its English text and end 20 px from the right edge of the top panel.
    EXPECT_GE(f->lbl_contactUs->width(), f->lbl_contactUs->sizeHint().width());
    EXPECT_EQ(f->lbl_contactUs->x() + f->lbl_contactUs->width(), f->panel_Top->width() - 20);
    EXPECT_TRUE(f->StatusBarPanels[2]->text().startsWith("Varnstead")) << f->StatusBarPanels[2]->text().toStdString();
    THomePage *home = f->homePage();
    ASSERT_FALSE(home->myPrjsControl.empty());
    ASSERT_FALSE(home->myPrjsControl[0].lbl_DevsName.empty());
    const QString device = myLanguage->GetLanguageKeywordStr("DEVICE", "strEN");
    // Polled for up to 5 s, since the overview's captions may be updated after the pick returns.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return home->myPrjsControl[0].lbl_DevsName[0]->text().startsWith(device + "\t"); }, 5000))
        << home->myPrjsControl[0].lbl_DevsName[0]->text().toStdString();
    Form_SysProperty->close();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    f->close();
    delete f;
}

TEST_F(TreeMenuInWindow, NewProjectReachesTheOverviewAndTheSearchLists) {
    TForm_Main *f = startedWindow();
    // The projects group makes New create a project rather than a server.
    f->tv_Projects->setCurrentItem(findNode(f->tv_Projects, "PROJECTS"));
    // After the new project, the map is expected to be marked unloaded, so its markers are
    // rebuilt.
    f->mapPage()->MapLoaded = true;  // as if its markers were on the map
    whenShown(Form_Input, [] {
        Form_Input->edt_inputStr->setText("Fresh");
        Form_Input->btn_OK->click();
    });
    f->treeMenu()->menu_New->trigger();
    EXPECT_TRUE(myConfig->ProjectIsExists("Fresh"));
    EXPECT_TRUE(f->homePage()->MatchesConfiguration());
    EXPECT_GE(f->searchPage()->cbb_PrjName->findText("Fresh"), 0);
    EXPECT_FALSE(f->mapPage()->MapLoaded);  // the markers are built again
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    f->close();
    delete f;
}

TEST_F(TreeMenuInWindow, MenuCaptionsFollowTheLanguage) {
    TForm_Main *f = startedWindow();
    ASSERT_NE(myLanguage, nullptr);
    // Switching to English and then back to Chinese shows the captions follow each change, not
    // only the first one.
    myLanguage->ChangeLanguage("EN");
    EXPECT_EQ(f->treeMenu()->menu_New->text(), "New");
    EXPECT_EQ(f->treeMenu()->menu_ExportXml->text(), "Export configuration file");
    EXPECT_EQ(f->treeMenu()->N5->text(), "Consistency check");
    myLanguage->ChangeLanguage("CN");
    EXPECT_EQ(f->treeMenu()->menu_Property->text(), QString::fromUtf8("属性"));
    f->close();
    delete f;
}
