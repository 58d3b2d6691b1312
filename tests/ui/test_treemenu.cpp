// The tree's popup menu: which items each node offers, and new, rename,
// delete, properties, reading a mail server, export and import as the
// operator runs them, with every box answered by the test.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <deque>
#include <stdexcept>
#include <unistd.h>

#include "config/config.h"
#include "services/language.h"
#include "services/utils.h"
#include "support/files.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/msgbox.h"
#include "ui/tree/tree.h"
#include "ui/tree/treemenu.h"

// Lets gtest print QString values in failure messages as quoted text.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The project name and first device name in the run folder's configuration. They are used to find
// nodes and to build expected paths.
const QString kPrj = QString::fromUtf8("示例工程");
const QString kDev1 = QString::fromUtf8("1号设备");

// One answer of an input or confirmation box.
struct TAnswer {
    bool ok;
    QString text;
};

// SetUp works in order. The configuration must have been read, and English is loaded so that
// msg(n) texts match. The menu gets its two items before TTreeMenu adds the rest, and both timers
// run so tests can see which ones a command pauses.
class TreeMenuTest : public RunFolderTest {
protected:
    void SetUp() override {
        withDatabase = false;
        RunFolderTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(myConfig->LastReadFailed());
        loadLanguage("EN");

        menu = new QMenu;
        menu->addAction("expand")->setObjectName("menu_ExpandAll");
        menu->addAction("collapse")->setObjectName("menu_CollapseAll");
        // Long intervals keep both timers active without letting them fire during a test.
        timer1.setInterval(100000);
        timer1.start();
        statusTimer.setInterval(100000);
        statusTimer.start();

        // Each hook records itself in calls, so tests can check which refreshes a command triggers
        // and in what order. leftTreeInit rebuilds the real tree from the configuration under its
        // lock, or throws when failTreeBuild is set.
        TTreeMenuHooks h;
        h.leftTreeInit = [this] {
            calls << "tree";
            if (failTreeBuild) throw std::runtime_error("tree build failed");
            auto lock = myConfig->Lock();
            tree::BuildTree(&tv, myConfig->Node_Root().Raw());
        };
        h.refreshStatistics = [this] { calls << "statistics"; };
        h.rebuildOverview = [this] { calls << "overview"; };
        h.refreshOverviewCaptions = [this] { calls << "captions"; };
        h.resetMap = [this] { calls << "map"; };
        h.refreshProjectLists = [this] { calls << "lists"; };
        h.refreshConfigViews = [this] { calls << "views"; };
        h.refreshRealtimeFromPhysical = [this] { calls << "realtime"; };
        h.receiveDatas = [this](const QString &n) { calls << "receive " + n; };
        // Logs the tag and item path, notes which of the two timers are active, then rebuilds the
        // tree. The command must therefore find its item again by names.
        h.showProperty = [this](const QString &tag, const treecmd::TItemPath &p) {
            calls << QStringList{"property", tag, p.prjName, p.devName, p.name}.join('|');
            timersDuringBox << (timer1.isActive() ? "on" : "off") + QString(statusTimer.isActive() ? "/on" : "/off");
            // A dialog that saves rebuilds the tree: the selection is lost.
            auto lock = myConfig->Lock();
            tree::BuildTree(&tv, myConfig->Node_Root().Raw());
        };
        h.showConsistencyCheck = [this] { calls << "check"; };
        // Both boxes take answers from the front of the queue. An empty queue answers cancel, so a
        // box a test did not expect acts as a refusal. Each box logs its caption, hint and default
        // in asked, and the scheduler timer's state in timersDuringBox.
        h.inputBox = [this](const QString &c, const QString &hint, const QString &def, QString &out) {
            asked << QStringList{c, hint, def}.join('|');
            timersDuringBox << (timer1.isActive() ? "on" : "off");
            const TAnswer a = answers.empty() ? TAnswer{false, "unexpected"} : answers.front();
            if (!answers.empty()) answers.pop_front();
            out = a.text == "=default" ? def : a.text;
            return a.ok;
        };
        h.confirmationBox = [this](const QString &c, const QString &hint) {
            asked << QStringList{c, hint}.join('|');
            timersDuringBox << (timer1.isActive() ? "on" : "off");
            const bool ok = answers.empty() ? false : answers.front().ok;
            if (!answers.empty()) answers.pop_front();
            return ok;
        };
        // Both file dialogs record the request and return chosenFile. The import and export tests
        // treat an empty chosenFile as a cancelled dialog.
        h.saveFileDialog = [this](const TFileDialogRequest &rq) {
            fileRequests.push_back(rq);
            return chosenFile;
        };
        h.openFileDialog = h.saveFileDialog;
        // A fixed clock makes the stamped export names and backup file names predictable.
        h.now = [] { return dt::Encode(2019, 1, 29, 15, 30, 0); };
        // delay only logs, so a wait costs no time and shows up in calls with its length.
        h.delay = [this](int ms) { calls << QStringLiteral("delay %1").arg(ms); };
        // The hooks are moved into TTreeMenu. The tree is then built once here, and commands
        // rebuild it later through leftTreeInit.
        cmds = new TTreeMenu(menu, &tv, &timer1, &statusTimer, std::move(h), nullptr);
        {
            auto lock = myConfig->Lock();
            tree::BuildTree(&tv, myConfig->Node_Root().Raw());
        }
    }
    void TearDown() override {
        delete menu;
        menu = nullptr;
        RunFolderTest::TearDown();
    }

    int count(const QString &tag, const QString &caption) {
        int n = 0;
        for (QTreeWidgetItemIterator it(&tv); *it; ++it) n += tree::Tag(*it) == tag && (*it)->text(0) == caption;
        return n;
    }
    // A null caption matches any caption. This differs from an empty caption, which matches only
    // nodes with an empty caption.
    QTreeWidgetItem *find(const QString &tag, const QString &caption = QString(), int nth = 0) {
        for (QTreeWidgetItemIterator it(&tv); *it; ++it)
            if (tree::Tag(*it) == tag && (caption.isNull() || (*it)->text(0) == caption) && nth-- == 0) return *it;
        return nullptr;
    }
    void select(QTreeWidgetItem *n) {
        ASSERT_NE(n, nullptr);
        tv.setCurrentItem(n);
    }
    QString msg(int n) const { return GetLanguageMessage(n); }
    // The selected node as "TAG caption < parent caption < ...".
    QString selection() const {
        QStringList out;
        QTreeWidgetItem *n = tv.currentItem();
        if (!n) return "none";
        out << tree::Tag(n) + " " + n->text(0);
        for (n = n->parent(); n; n = n->parent()) out << n->text(0);
        return out.join(" < ");
    }
    // Reads config.xml as bytes, so tests can prove that a refused or cancelled command saved
    // nothing.
    QByteArray configBytes() const { return ReadFileBytes(AppDir + "config.xml"); }

    QTreeWidget tv;
    QMenu *menu = nullptr;
    QTimer timer1, statusTimer;
    TTreeMenu *cmds = nullptr;
    bool failTreeBuild = false;
    std::deque<TAnswer> answers;
    QStringList asked, calls, timersDuringBox;
    std::vector<TFileDialogRequest> fileRequests;
    QString chosenFile;

    // Opens the menu and presses its item of that name.
    void press(const char *item) { ASSERT_TRUE(TriggerAction(menu, item)) << item; }
};

}  // namespace

// The items TTreeMenu adds follow the fixture's two items. Separators appear as "-", and "N5" is
// the object name as it stands.
TEST_F(TreeMenuTest, MenuItemsInOrder) {
    QStringList names;
    for (QAction *a : menu->actions()) names << (a->isSeparator() ? "-" : a->objectName());
    EXPECT_EQ(names, (QStringList{"menu_ExpandAll", "menu_CollapseAll", "-", "menu_New", "menu_Rename", "menu_Del", "-",
                                  "menu_ReceiveDatas", "-", "menu_ExportXml", "menu_ImportXml", "-", "N5", "-",
                                  "menu_Property"}));
}

// For each tag the first node with it is selected, and aboutToShow is emitted so the menu updates
// which items are enabled. Enabled items are listed in menu order. Groups offer New, items offer
// Rename, Del and Property, only mail servers receive, and only the root exports and imports.
TEST_F(TreeMenuTest, EnablingByTheSelectedNode) {
    struct Case {
        const char *tag;
        QString caption;
        QStringList enabled;
    };
    const QStringList openClose{"menu_ExpandAll", "menu_CollapseAll"};
    const QStringList item{"menu_Rename", "menu_Del", "N5", "menu_Property"};
    const Case cases[] = {
        {"VARN", {}, openClose + QStringList{"menu_ExportXml", "menu_ImportXml", "N5", "menu_Property"}},
        {"COMPANY", {}, {"N5", "menu_Property"}},
        {"DATABASE", {}, {"N5", "menu_Property"}},
        {"DATASERVERS", {}, openClose + QStringList{"N5"}},
        {"EMAIL_SERVERS", {}, openClose + QStringList{"menu_New", "N5"}},
        {"FTP_SERVERS", {}, openClose + QStringList{"menu_New", "N5"}},
        {"PROJECTS", {}, openClose + QStringList{"menu_New", "N5"}},
        {"DEVICES", {}, openClose + QStringList{"menu_New", "N5"}},
        {"STATUS_CHANNELS", {}, openClose + QStringList{"menu_New", "N5"}},
        {"SENSOR_CHANNELS", {}, openClose + QStringList{"menu_New", "N5"}},
        {"EML_XXX", {}, {"menu_Rename", "menu_Del", "menu_ReceiveDatas", "N5", "menu_Property"}},
        {"FTP_XXX", {}, item},
        {"PRJ_XXX", {}, openClose + item},
        {"DEV_XXX", {}, openClose + item},
        {"STA_XXX", {}, item},
        {"SEN_XXX", {}, item},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        select(find(c.tag));
        emit menu->aboutToShow();
        QStringList enabled;
        for (QAction *a : menu->actions())
            if (!a->isSeparator() && a->isEnabled()) enabled << a->objectName();
        EXPECT_EQ(enabled, c.enabled);
    }
    // A group left empty offers no expanding.
    ASSERT_TRUE(myConfig->AddOneEmptyProject("Empty"));
    ASSERT_TRUE(myConfig->AddOneEmptyDevice("Empty", "Bare"));
    // The lock is held until the end of the test while the tree reads the configuration and the
    // menu is updated.
    auto lock = myConfig->Lock();
    tree::BuildTree(&tv, myConfig->Node_Root().Raw());
    select(find("SENSOR_CHANNELS", QString(), 2));
    emit menu->aboutToShow();
    EXPECT_FALSE(cmds->menu_ExpandAll->isEnabled());
    EXPECT_TRUE(cmds->menu_New->isEnabled());
}

// base is the first message number of each kind. Messages base+1 and base+2 are the new-item box's
// caption and hint, base+3 is the default name and base+4 the refusal for a name already taken.
// The default is accepted twice: first it is added, then it is refused.
TEST_F(TreeMenuTest, NewWithTheDefaultNameForEveryKind) {
    struct Case {
        const char *group;
        QString groupParent;
        int base;
        const char *itemTag;
        QStringList refresh;
    };
    const Case cases[] = {
        {"EMAIL_SERVERS", {}, 100, "EML_XXX", {"statistics", "overview"}},
        {"FTP_SERVERS", {}, 110, "FTP_XXX", {"statistics", "overview"}},
        {"PROJECTS", {}, 120, "PRJ_XXX", {"statistics", "lists", "map", "overview"}},
        {"DEVICES", kPrj, 130, "DEV_XXX", {"statistics", "lists", "overview"}},
        {"STATUS_CHANNELS", kDev1, 140, "STA_XXX", {"statistics", "overview"}},
        {"SENSOR_CHANNELS", kDev1, 150, "SEN_XXX", {"statistics", "overview"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.group);
        // The group node; found again after each rebuild of the tree.
        auto group = [&] {
            QTreeWidgetItem *n = nullptr;
            for (int i = 0; (n = find(c.group, QString(), i)); ++i)
                if (c.groupParent.isEmpty() || n->parent()->text(0) == c.groupParent) break;
            return n;
        };
        select(group());
        QStringList path;
        // Captions from the group up to the root, so the new item is expected directly beneath
        // that group.
        for (QTreeWidgetItem *n = group(); n; n = n->parent()) path << n->text(0);
        asked.clear();
        calls.clear();
        timersDuringBox.clear();
        answers = {{true, "=default"}};
        press("menu_New");
        const QString name = msg(c.base + 3);
        EXPECT_EQ(asked, QStringList{msg(c.base + 1) + "|" + msg(c.base + 2) + "|" + name});
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
        EXPECT_EQ(calls, QStringList{"tree"} + c.refresh);
        // For PROJECTS, for example, this expects "PRJ_XXX", the default name, then the projects
        // group caption and "VARN", joined by " < ".
        EXPECT_EQ(selection(), QString(c.itemTag) + " " + name + " < " + path.join(" < "));
        // The scheduler was off while the box was open and runs again.
        EXPECT_EQ(timersDuringBox, QStringList{"off"});
        EXPECT_TRUE(timer1.isActive());

        // The same name again is refused and nothing is added.
        select(group());
        const QByteArray before = configBytes();
        calls.clear();
        answers = {{true, "=default"}};
        press("menu_New");
        // The refusal shows its text followed by the name in brackets. No hook runs, and
        // config.xml keeps the same bytes.
        EXPECT_EQ(boxes, QStringList{msg(c.base + 4) + " [" + name + "]"});
        EXPECT_TRUE(calls.isEmpty());
        EXPECT_EQ(configBytes(), before);
        EXPECT_TRUE(timer1.isActive());
        boxes.clear();
    }
}

TEST_F(TreeMenuTest, NewTakesTheNameAsTyped) {
    // An empty project name is added once, then refused.
    select(find("PROJECTS"));
    answers = {{true, ""}};
    press("menu_New");
    EXPECT_TRUE(myConfig->ProjectIsExists(""));
    // The empty caption leaves two spaces between "PRJ_XXX" and " < " in the expected path.
    EXPECT_EQ(selection(), "PRJ_XXX  < " + find("PROJECTS")->text(0) + " < VARN");
    select(find("PROJECTS"));
    answers = {{true, ""}};
    press("menu_New");
    EXPECT_EQ(boxes, QStringList{msg(124) + " []"});
    boxes.clear();

    // Blanks are kept: " S " is a name of its own beside "S".
    select(find("SENSOR_CHANNELS"));
    answers = {{true, " S "}};
    press("menu_New");
    EXPECT_TRUE(myConfig->SensorChannelIsExists(kPrj, kDev1, " S "));
    EXPECT_FALSE(myConfig->SensorChannelIsExists(kPrj, kDev1, "S"));
    EXPECT_TRUE(boxes.isEmpty());

    // A device without a name is named "Unknown" by the re-read, so the
    // typed name finds no node and the root stays selected.
    for (const QString &blank : {QString(""), QString("  ")}) {
        SCOPED_TRACE(blank.size());
        select(find("DEVICES"));
        answers = {{true, blank}};
        press("menu_New");
        // The typed name matches no node, so the selection falls back to the root.
        EXPECT_EQ(selection(), "VARN VARN");
        EXPECT_TRUE(myConfig->DeviceIsExists(kPrj, "Unknown"));
    }

    // Cancel changes nothing.
    const QByteArray before = configBytes();
    select(find("EMAIL_SERVERS"));
    calls.clear();
    answers = {{false, "typed"}};
    press("menu_New");
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(myConfig->EMailServerIsExists("typed"));
    EXPECT_EQ(configBytes(), before);
    EXPECT_TRUE(timer1.isActive());
}

TEST_F(TreeMenuTest, SchedulerRunsAgainAfterAFailedCommandAndStaysOffWhenItWasOff) {
    // The error is shown and the scheduler runs on.
    failTreeBuild = true;
    select(find("EMAIL_SERVERS"));
    answers = {{true, "M9"}};
    press("menu_New");
    // The thrown message is shown in a box. The server was saved before the rebuild failed, and
    // the scheduler timer is running again.
    EXPECT_EQ(boxes, QStringList{"tree build failed"});
    EXPECT_EQ(timersDuringBox, QStringList{"off"});
    EXPECT_TRUE(timer1.isActive());
    EXPECT_TRUE(myConfig->EMailServerIsExists("M9"));
    {
        // The failed hook left the tree stale, so the test rebuilds it itself before selecting M9.
        auto lock = myConfig->Lock();
        tree::BuildTree(&tv, myConfig->Node_Root().Raw());
    }

    boxes.clear();
    select(find("EML_XXX", "M9"));
    answers = {{true, ""}};
    // Delete asks only for confirmation, so the answer's text is not used.
    press("menu_Del");
    EXPECT_EQ(boxes, QStringList{"tree build failed"});
    EXPECT_TRUE(timer1.isActive());
    EXPECT_FALSE(myConfig->EMailServerIsExists("M9"));

    // A command run while the scheduler is off (inside a tick) leaves it off.
    failTreeBuild = false;
    // Stopping timer1 makes the command run as if it were inside a tick.
    timer1.stop();
    select(find("EMAIL_SERVERS"));
    answers = {{true, "M11"}};
    press("menu_New");
    EXPECT_FALSE(timer1.isActive());
}

TEST_F(TreeMenuTest, Rename) {
    // To its own name: refused, nothing saved.
    select(find("DEV_XXX", kDev1));
    const QByteArray before = configBytes();
    answers = {{true, "=default"}};
    press("menu_Rename");
    // The rename box shows its caption and hint, with the current name as its default.
    EXPECT_EQ(asked, QStringList{msg(135) + "|" + msg(136) + "|" + kDev1});
    EXPECT_EQ(boxes, QStringList{msg(134) + " [" + kDev1 + "]"});
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(configBytes(), before);
    boxes.clear();

    // To a name another device of the project has: refused.
    answers = {{true, QString::fromUtf8("2号设备")}};
    press("menu_Rename");
    EXPECT_EQ(boxes.size(), 1);
    boxes.clear();

    // To a new name: renamed and selected again; the scheduler ran on.
    timersDuringBox.clear();
    answers = {{true, "Dev A"}};
    press("menu_Rename");
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_TRUE(myConfig->DeviceIsExists(kPrj, "Dev A"));
    EXPECT_FALSE(myConfig->DeviceIsExists(kPrj, kDev1));
    EXPECT_EQ(selection().section(" < ", 0, 2), "DEV_XXX Dev A < " + find("DEVICES")->text(0) + " < " + kPrj);
    // A device rename refreshes the project lists and the overview captions, but not the
    // statistics.
    EXPECT_EQ(calls, (QStringList{"tree", "lists", "captions"}));
    // Unlike New and Delete, Rename leaves the scheduler running while its box is open.
    EXPECT_EQ(timersDuringBox, QStringList{"on"});

    struct Case {
        const char *tag;
        QString caption;
        QStringList refresh;
    };
    const Case cases[] = {
        {"EML_XXX", "LocalPOP3", {"captions"}},          {"FTP_XXX", "LocalFTP", {"captions"}},
        {"PRJ_XXX", kPrj, {"lists", "map", "captions"}}, {"STA_XXX", QString::fromUtf8("温度"), {}},
        {"SEN_XXX", QString::fromUtf8("水位"), {}},
    };
    // Each rename appends "-2", and the renamed node must be current after the rebuild. Channel
    // renames refresh nothing beyond the tree.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        select(find(c.tag, c.caption));
        calls.clear();
        answers = {{true, c.caption + "-2"}};
        press("menu_Rename");
        EXPECT_EQ(calls, QStringList{"tree"} + c.refresh);
        EXPECT_EQ(tree::Tag(tv.currentItem()), c.tag);
        EXPECT_EQ(tv.currentItem()->text(0), c.caption + "-2");
    }
}

TEST_F(TreeMenuTest, DeleteSelectsTheGroupThatHeldTheItem) {
    struct Case {
        const char *tag;
        QString caption;
        QString group;  // the selection afterwards
        QStringList refresh;
    };
    // Group captions are read once, before any deletion. Each rebuilt tree shows the same
    // captions.
    const QString devices = find("DEVICES")->text(0);
    const QString sensors = find("SENSOR_CHANNELS")->text(0);
    const QString status = find("STATUS_CHANNELS")->text(0);
    const Case cases[] = {
        {"SEN_XXX", QString::fromUtf8("水位"), "SENSOR_CHANNELS " + sensors + " < " + kDev1, {"statistics"}},
        {"STA_XXX",
         QString::fromUtf8("温度"),
         "STATUS_CHANNELS " + status + " < " + kDev1,
         {"statistics", "delay 500", "overview"}},
        {"DEV_XXX", kDev1, "DEVICES " + devices + " < " + kPrj, {"statistics", "delay 500", "overview"}},
        {"EML_XXX",
         "LocalPOP3",
         "EMAIL_SERVERS " + find("EMAIL_SERVERS")->text(0),
         {"statistics", "delay 500", "overview"}},
        {"FTP_XXX", "LocalFTP", "FTP_SERVERS " + find("FTP_SERVERS")->text(0), {"statistics", "delay 500", "overview"}},
        {"PRJ_XXX", kPrj, "PROJECTS " + find("PROJECTS")->text(0), {"statistics", "map", "delay 500", "overview"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        select(find(c.tag, c.caption));
        // Cancel first: nothing changes.
        const QByteArray before = configBytes();
        calls.clear();
        asked.clear();
        timersDuringBox.clear();
        answers = {{false, {}}};
        press("menu_Del");
        EXPECT_TRUE(calls.isEmpty());
        EXPECT_EQ(configBytes(), before);
        // The confirmation box uses messages base+7 and base+8 of the kind's message block.
        const int base = treecmd::MessageBase(treecmd::KindOfItemTag(c.tag));
        EXPECT_EQ(asked, QStringList{msg(base + 7) + "|" + msg(base + 8)});

        const int had = count(c.tag, c.caption);
        answers = {{true, {}}};
        press("menu_Del");
        EXPECT_EQ(calls, QStringList{"tree"} + c.refresh);
        EXPECT_TRUE(selection().startsWith(c.group)) << selection().toStdString();
        EXPECT_EQ(count(c.tag, c.caption), had - 1);
        // One entry comes from the cancelled press and one from the confirmed press, so the
        // scheduler is paused at every confirmation.
        EXPECT_EQ(timersDuringBox, (QStringList{"off", "off"}));
        EXPECT_TRUE(timer1.isActive());
    }
}

// For a channel, the path holds project, device and channel name, and a sensor's property is
// followed by a realtime refresh. For a device, devName stays empty and the device goes in name. A
// mail server has only a name.
TEST_F(TreeMenuTest, PropertyOpensTheDialogAndFindsTheItemAgain) {
    select(find("SEN_XXX", QString::fromUtf8("渗压")));
    press("menu_Property");
    EXPECT_EQ(calls,
              (QStringList{"property|SEN_XXX|" + kPrj + "|" + kDev1 + "|" + QString::fromUtf8("渗压"), "realtime"}));
    EXPECT_EQ(tv.currentItem(), find("SEN_XXX", QString::fromUtf8("渗压")));

    calls.clear();
    select(find("DEV_XXX", QString::fromUtf8("2号设备")));
    press("menu_Property");
    EXPECT_EQ(calls, (QStringList{"property|DEV_XXX|" + kPrj + "||" + QString::fromUtf8("2号设备"), "captions"}));
    EXPECT_EQ(tv.currentItem(), find("DEV_XXX", QString::fromUtf8("2号设备")));

    calls.clear();
    select(find("EML_XXX"));
    press("menu_Property");
    EXPECT_EQ(calls, (QStringList{"property|EML_XXX|||LocalPOP3", "captions"}));

    // The system settings: both timers pause while it opens and run on.
    calls.clear();
    timersDuringBox.clear();
    select(find("VARN"));
    press("menu_Property");
    // The root's settings trigger no further refresh. Both timers are off while the dialog is
    // open, as "off/off" shows.
    EXPECT_EQ(calls, QStringList{"property|VARN|||"});
    EXPECT_EQ(timersDuringBox, QStringList{"off/off"});
    EXPECT_TRUE(timer1.isActive());
    EXPECT_TRUE(statusTimer.isActive());

    calls.clear();
    select(find("COMPANY"));
    press("menu_Property");
    EXPECT_EQ(calls, QStringList{"property|COMPANY|||"});
}

// Receiving on the mail server logs its caption, but the press on the FTP server adds nothing to
// calls. "N5" runs the check.
TEST_F(TreeMenuTest, ReceiveDatasAndTheCheck) {
    select(find("EML_XXX"));
    press("menu_ReceiveDatas");
    select(find("FTP_XXX"));
    press("menu_ReceiveDatas");
    press("N5");
    EXPECT_EQ(calls, (QStringList{"receive LocalPOP3", "check"}));
}

TEST_F(TreeMenuTest, ExportProposesAStampedNameOnTheDesktop) {
    // A home of the test's own with a desktop folder.
    const QByteArray home = qgetenv("HOME");
    QDir().mkpath(dir.filePath("home/Desktop"));
    qputenv("HOME", dir.filePath("home").toUtf8());
    struct RestoreHome {
        QByteArray h;
        ~RestoreHome() { qputenv("HOME", h); }
    } restoreHome{home};
    ASSERT_EQ(QDir(GetShellFolderPath("Desktop")), QDir(dir.filePath("home/Desktop")));
    select(find("VARN"));
    chosenFile = dir.filePath("exported.xml");
    press("menu_ExportXml");
    ASSERT_EQ(fileRequests.size(), 1u);
    const TFileDialogRequest &rq = fileRequests[0];
    // The proposed name is "config_" followed by the fixed clock's stamp, and the folder ends with
    // a slash.
    EXPECT_EQ(rq.fileName, "config_20190129153000");
    EXPECT_EQ(QDir::cleanPath(rq.folder), QDir::cleanPath(dir.filePath("home/Desktop")));
    EXPECT_TRUE(rq.folder.endsWith('/'));
    EXPECT_EQ(rq.title, cmds->menu_ExportXml->text());
    EXPECT_EQ(rq.filter, "Parameter profile (*.xml)");
    EXPECT_EQ(rq.defaultSuffix, "xml");
    EXPECT_EQ(boxes, QStringList{msg(171)});
    const QByteArray saved = ReadFileBytes(chosenFile);
    // The file written must equal the in-memory document saved to bytes under the lock.
    EXPECT_EQ(saved, [] {
        auto lock = myConfig->Lock();
        return myConfig->XML_Doc().SaveToBytes();
    }());

    // A save that fails is reported as such.
    boxes.clear();
    // The folder does not exist, so the save fails and no file appears.
    chosenFile = dir.filePath("no/folder/exported.xml");
    press("menu_ExportXml");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(msg(178))) << boxes[0].toStdString();
    EXPECT_FALSE(QFile::exists(chosenFile));

    // Cancel saves nothing and says nothing.
    boxes.clear();
    chosenFile.clear();
    press("menu_ExportXml");
    EXPECT_TRUE(boxes.isEmpty());

    // Without a desktop folder the dialog starts at home.
    ASSERT_TRUE(QDir(dir.filePath("home")).rmdir("Desktop"));
    press("menu_ExportXml");
    // This is the fourth request after the three earlier presses. With the desktop gone, it must
    // start at the home folder.
    ASSERT_EQ(fileRequests.size(), 4u);
    EXPECT_EQ(QDir::cleanPath(fileRequests[3].folder), QDir::cleanPath(dir.filePath("home")));
}

// The chosen file is the current configuration with the project renamed. The import asks once,
// backs up the old config.xml under a stamped name, writes the new one and reports the backup
// path.
TEST_F(TreeMenuTest, ImportOfAGoodFile) {
    QByteArray next = configBytes();
    next.replace(kPrj.toUtf8(), "Imported");
    QDir().mkpath(dir.filePath("desk"));
    chosenFile = dir.filePath("desk/chosen.xml");
    ASSERT_TRUE(WriteFileBytes(chosenFile, next));
    const QByteArray before = configBytes();
    select(find("VARN"));
    answers = {{true, {}}};
    press("menu_ImportXml");

    ASSERT_EQ(fileRequests.size(), 1u);
    EXPECT_EQ(fileRequests[0].title, cmds->menu_ImportXml->text());
    EXPECT_EQ(QDir::cleanPath(fileRequests[0].folder),
              QFileInfo(GetShellFolderPath("Desktop")).isDir() ? GetShellFolderPath("Desktop") : QDir::homePath());
    EXPECT_EQ(asked, QStringList{msg(172) + "|" + msg(173)});
    const QString backup = AppDir + "config_20190129153000.xml";
    EXPECT_EQ(ReadFileBytes(backup), before);
    EXPECT_EQ(configBytes(), next);
    EXPECT_EQ(boxes, QStringList{msg(174) + backup + "\n" + msg(175)});
    // The tree and every view that shows configuration are rebuilt.
    EXPECT_EQ(calls, (QStringList{"tree", "views"}));
    EXPECT_NE(find("PRJ_XXX", "Imported"), nullptr);
    EXPECT_TRUE(timer1.isActive());
    auto lock = myConfig->Lock();
    // After the import, every mail server's last update time equals the fixed clock.
    for (const TEMailServer &s : myConfig->EMailServers())
        EXPECT_EQ(s.lastUpdateDT, dt::Encode(2019, 1, 29, 15, 30, 0));
}

TEST_F(TreeMenuTest, ImportRefusesAFileTheReaderRefuses) {
    const QByteArray before = configBytes();
    chosenFile = dir.filePath("broken.xml");
    QByteArray broken = before;
    // Renaming the DATABASE element makes the reader refuse the file. The refusal comes before any
    // question, with no backup and no rebuild.
    broken.replace("<DATABASE ", "<DATABASE_OLD ");
    ASSERT_TRUE(WriteFileBytes(chosenFile, broken));
    select(find("VARN"));
    answers = {{true, {}}};
    press("menu_ImportXml");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(msg(176))) << boxes[0].toStdString();
    EXPECT_TRUE(asked.isEmpty());  // refused before anything is asked
    EXPECT_EQ(configBytes(), before);
    EXPECT_TRUE(QDir(dir.path()).entryList({"config_*"}).isEmpty());
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(myConfig->ProjectIsExists(kPrj));

    // Cancel at the question changes nothing either.
    boxes.clear();
    chosenFile = dir.filePath("language.xml");
    ASSERT_TRUE(WriteFileBytes(dir.filePath("good.xml"), before));
    chosenFile = dir.filePath("good.xml");
    // Cancelling at the question shows no box and writes no backup.
    answers = {{false, {}}};
    press("menu_ImportXml");
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_TRUE(QDir(dir.path()).entryList({"config_*"}).isEmpty());
}

TEST_F(TreeMenuTest, ImportIntoAReadOnlyFolder) {
    const QByteArray before = configBytes();
    QByteArray next = before;
    next.replace(kPrj.toUtf8(), "Imported");
    QTemporaryDir elsewhere;
    chosenFile = elsewhere.filePath("chosen.xml");
    ASSERT_TRUE(WriteFileBytes(chosenFile, next));
    const auto readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    const auto enterable = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    // The chosen file stays readable while the app folder and config.xml lose their write bits, so
    // only the writing steps can fail.
    QFile::setPermissions(elsewhere.path(), enterable);
    QFile::setPermissions(chosenFile, readable);
    QFile::setPermissions(dir.path(), enterable);
    QFile::setPermissions(AppDir + "config.xml", readable);
    select(find("VARN"));
    answers = {{true, {}}};
    // The permission bits bind only an ordinary user: root drops to one.
    const bool root = geteuid() == 0;
    if (root) {
        // Switches the effective user id away from root for the press only, and back right after
        // it.
        ASSERT_EQ(seteuid(65534), 0);
    }
    press("menu_ImportXml");
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    // Write permission is restored before the assertions, so the folder can still be cleaned up if
    // one of them stops the test.
    QFile::setPermissions(dir.path(), enterable | QFile::WriteOwner);
    QFile::setPermissions(AppDir + "config.xml", readable | QFile::WriteOwner);
    ASSERT_EQ(boxes.size(), 1);
    // The failure box starts with msg(177). config.xml is unchanged, no backup exists, no hook ran
    // and the scheduler runs again.
    EXPECT_TRUE(boxes[0].startsWith(msg(177))) << boxes[0].toStdString();
    EXPECT_EQ(configBytes(), before);
    EXPECT_TRUE(QDir(dir.path()).entryList({"config_*"}).isEmpty());
    EXPECT_TRUE(myConfig->ProjectIsExists(kPrj));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(timer1.isActive());
}
