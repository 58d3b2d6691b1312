// The text store over live forms: completing the entries at start,
// applying a language, the ignore list and the translator popup.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "services/events.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/language/language_form.h"

namespace {

// Reads VARN_SOURCE_DIR on each call; when it is unset the result is empty, so the data paths
// below lose their root and the copies in SetUp and the tests fail their asserts.
QString SourceDir() { return qEnvironmentVariable("VARN_SOURCE_DIR"); }

// Gives an empty array when the file cannot be opened, so a missing file and an empty file compare
// equal in the byte checks.
QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A small form with one of each kind of component.
struct TestForm : QWidget {
    QLabel *lbl_A;
    QPushButton *btn_B;
    QComboBox *cbb_C;
    QTimer *tmr_D;
    QTabWidget *tabs;
    QWidget *tab_Page;
    QGroupBox *grp_E;
    QAction *act_F;
    QTreeWidget *tv_Projects;
    QComboBox *cbb_PrjName;
    QPlainTextEdit *mmo_Log;
    // Counts the tree's own customContextMenuRequested signals, which shows whether a right click
    // reached the tree rather than the translator popup.
    int treeMenus = 0;

    // Builds one child of each kind with a Chinese text and an object name, in the order the first
    // test expects the store to list them; the nameless label and the one named qt_internal are
    // not in that list.
    explicit TestForm(const QString &name) {
        setObjectName(name);
        setWindowTitle("测试窗体");
        lbl_A = new QLabel("标签", this);
        lbl_A->setObjectName("lbl_A");
        lbl_A->setToolTip("提示A");
        btn_B = new QPushButton("按钮", this);
        btn_B->setObjectName("btn_B");
        cbb_C = new QComboBox(this);
        cbb_C->setObjectName("cbb_C");
        cbb_C->addItems({"甲", "乙"});
        tmr_D = new QTimer(this);
        tmr_D->setObjectName("tmr_D");
        new QLabel("unnamed", this);
        (new QLabel("internal", this))->setObjectName("qt_internal");
        tabs = new QTabWidget(this);
        tabs->setObjectName("PageControl1");
        // Made without a parent; addTab reparents it into the tab widget, so grp_E ends up nested
        // two levels below the form.
        tab_Page = new QWidget;
        tab_Page->setObjectName("tab_Page");
        tabs->addTab(tab_Page, "页面");
        grp_E = new QGroupBox("分组", tab_Page);
        grp_E->setObjectName("grp_E");
        act_F = new QAction("动作", this);
        act_F->setObjectName("act_F");
        tv_Projects = new QTreeWidget(this);
        tv_Projects->setObjectName("tv_Projects");
        // The tree is left out of translation; ChangeLanguageAppliesTextsAndKeepsIgnoredControls
        // expects this hint to survive a language change.
        tv_Projects->setToolTip("own tree hint");
        // With this policy a right click emits customContextMenuRequested instead of a plain
        // context menu event, which treeMenus counts.
        tv_Projects->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(tv_Projects, &QWidget::customContextMenuRequested, this, [this] { ++treeMenus; });
        cbb_PrjName = new QComboBox(this);
        cbb_PrjName->setObjectName("cbb_PrjName");
        cbb_PrjName->addItems({"P1", "P2"});
        mmo_Log = new QPlainTextEdit(this);
        mmo_Log->setObjectName("mmo_Log");
    }
};

// Gives each test its own language.xml, copied from forms_empty.xml into the fixture's folder, so
// saves never touch the source tree.
struct Fixture : RunFolderTest {
    QString path;
    void SetUp() override {
        autoPrepare = false;  // a text store of its own, no run folder files
        RunFolderTest::SetUp();
        if (HasFatalFailure()) return;
        // The translator dialog is a global made once and reused by later tests; the first test
        // expects its entries in the saved file too.
        if (!Form_LanguageNodeSetting) Form_LanguageNodeSetting = new TForm_LanguageNodeSetting();
        path = dir.path() + "/language.xml";
        ASSERT_TRUE(QFile::copy(SourceDir() + "/tests/data/language/forms_empty.xml", path));
        // Sets owner read and write on the copy so the store can save into it even when the source
        // file is read-only.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
    void TearDown() override {
        // TranslatorSavesOncePerEnabledText installs a handler whose lambda captures a local
        // counter by reference; clearing it keeps later tests from calling into a dead frame.
        SetRealtimeShowUpdateHandler(nullptr);
        RunFolderTest::TearDown();
    }
};

// Right-clicks a widget (as the window system delivers it).
void RightClick(QWidget *w) {
    // Uses a mouse-reason event at local point (2, 2) with its global position; sendEvent delivers
    // it synchronously to w.
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(w, &ev);
}

// Right-clicks w; when the translator dialog shows, runs act on it. Returns
// whether the dialog showed. The dialog is closed in any case.
bool RightClickAndAnswer(QWidget *w, const std::function<void(TForm_LanguageNodeSetting *)> &act) {
    // If the right click opens the dialog with its own event loop, sendEvent does not return until
    // the dialog closes; the timer, started before the click, fires inside that loop.
    bool shown = false;
    auto *timer = new QTimer;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(timer, &QTimer::timeout, [&] {
        // Polls every 10 ms. Once the global dialog is visible it runs act, then rejects the
        // dialog if act left it open. After 3000 ms without a dialog the timer stops itself.
        TForm_LanguageNodeSetting *d = Form_LanguageNodeSetting;
        if (d && d->isVisible()) {
            timer->stop();
            shown = true;
            act(d);
            if (d->isVisible()) d->reject();
        } else if (clock.elapsed() > 3000) {
            timer->stop();
        }
    });
    timer->start(10);
    RightClick(w);
    // Once the click returns, events are pumped for at most 200 ms while the timer is still
    // active. When no dialog appears, the function returns false after about 200 ms.
    QElapsedTimer wait;
    wait.start();
    while (timer->isActive() && wait.elapsed() < 200) QApplication::processEvents();
    // The lambda captures shown, clock and act by reference, so the timer is deleted before they
    // go out of scope.
    delete timer;
    return shown;
}

}  // namespace

using LanguageForms_ = Fixture;

TEST_F(LanguageForms_, MissingEntriesAreAddedOnceAndSavedOnce) {
    auto form = std::make_unique<TestForm>("Form_Test");
    // The form exists before the store is made, so the store's start-up walk sees it. With false
    // no popup menu is made, as NoPopupWhenRightKeyWasOffAtCreation checks.
    std::unique_ptr<TLanguage> store(CreateLanguageStore(path, false));
    EXPECT_EQ(store->SaveCount(), 1);

    TLanguage file(path);  // what is on disk now
    ASSERT_TRUE(file.Loaded());
    EXPECT_EQ(file.GetFormAttribute("Form_Test", "captionCN"), "测试窗体");
    // A missing English text is filled with the form's built-in text, so both languages start out
    // as the Chinese title.
    EXPECT_EQ(file.GetFormAttribute("Form_Test", "captionEN"), "测试窗体");
    // Entries follow the order the children were created; the nameless label and the qt_internal
    // one get none.
    EXPECT_EQ(file.ControlEntryNames("Form_Test"),
              QStringList({"lbl_A", "btn_B", "cbb_C", "tmr_D", "PageControl1", "tab_Page", "grp_E", "act_F",
                           "tv_Projects", "cbb_PrjName", "mmo_Log"}));
    struct Want {
        const char *control, *att, *value;
    } wants[] = {
        {"lbl_A", "captionCN", "标签"},    {"lbl_A", "captionEN", "标签"}, {"lbl_A", "hintEN", "提示A"},
        {"btn_B", "captionEN", "按钮"},    {"cbb_C", "itemsCN", "甲|乙"},  {"cbb_C", "itemsEN", "甲|乙"},
        {"tab_Page", "captionCN", "页面"}, {"grp_E", "captionEN", "分组"}, {"act_F", "captionCN", "动作"},
    };
    for (const auto &w : wants)
        EXPECT_EQ(file.GetControlAttribute("Form_Test", w.control, w.att).toStdString(), w.value)
            << w.control << "." << w.att;
    const QByteArray bytes = ReadAll(path);
    // A timer gets an empty element at the third indentation level, because it carries no caption,
    // hint or items.
    EXPECT_TRUE(bytes.contains("\n\t\t\t<tmr_D />\n")) << "a timer has an element without texts";
    EXPECT_FALSE(bytes.contains("<cbb_C captionCN")) << "a combo has no caption";
    EXPECT_TRUE(bytes.contains("<Form_LanguageNodeSetting captionCN=\"双语显示设置\""));

    // A second start finds everything and writes nothing.
    std::unique_ptr<TLanguage> second(CreateLanguageStore(path, false));
    // Reopening the completed file finds nothing missing, so no save happens and the bytes stay
    // identical.
    EXPECT_EQ(second->SaveCount(), 0);
    EXPECT_EQ(ReadAll(path), bytes);
}

// earlier_build.xml lacks texts that data/language.xml ships. Both loop passes must save exactly
// once: with the new form, and with only the shipped texts to add.
TEST_F(LanguageForms_, AnEarlierFileIsCompletedFromTheShippedTextsAndSavedOnce) {
    TLanguage shipped(SourceDir() + "/data/language.xml");
    // With a form the file lacks too, and with nothing but the shipped texts
    // to add.
    for (bool withForm : {true, false}) {
        SCOPED_TRACE(withForm ? "with a new form" : "shipped texts only");
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::copy(SourceDir() + "/tests/data/language/earlier_build.xml", path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        // Without the form the pointer is null, so the store's form walk has only the dialog and
        // nothing of Form_Test.
        std::unique_ptr<TestForm> form(withForm ? new TestForm("Form_Test") : nullptr);
        std::unique_ptr<TLanguage> store(CreateLanguageStore(path, false));
        EXPECT_EQ(store->SaveCount(), 1);
        store->SetLanStrCNorEN("EN");
        // The one-argument lookup uses the language set just before, so message 53 must match the
        // shipped strEN.
        EXPECT_EQ(store->GetLanguageMsgStr(53), shipped.GetLanguageMsgStr(53, "strEN"));

        TLanguage file(path);  // what is on disk now
        for (int n : {22, 23, 31, 47, 53}) {
            EXPECT_EQ(file.GetLanguageMsgStr(n, "strCN"), shipped.GetLanguageMsgStr(n, "strCN")) << n;
            EXPECT_EQ(file.GetLanguageMsgStr(n, "strEN"), shipped.GetLanguageMsgStr(n, "strEN")) << n;
        }
        EXPECT_EQ(file.HasFormEntry("Form_Test"), withForm);  // the form walk's part

        // A second start finds everything and writes nothing.
        const QByteArray bytes = ReadAll(path);
        std::unique_ptr<TLanguage> second(CreateLanguageStore(path, false));
        EXPECT_EQ(second->SaveCount(), 0);
        EXPECT_EQ(ReadAll(path), bytes);
    }
}

TEST_F(LanguageForms_, ChangeLanguageAppliesTextsAndKeepsIgnoredControls) {
    auto form = std::make_unique<TestForm>("Form_Test");
    auto mainForm = std::make_unique<QWidget>();
    mainForm->setObjectName("Form_Main");
    std::unique_ptr<TLanguage> store(CreateLanguageStore(path, false));
    TLanguage &l = *store;
    l.AppNameText = [] { return QString("VARN"); };
    l.VersionText = [] { return QString("1.0.0.7"); };
    l.BuildTimeText = [] { return QString("2026/12/12 09:08:07"); };

    l.SetControlAttribute("Form_Test", "lbl_A", "captionEN", "Label A");
    l.SetControlAttribute("Form_Test", "lbl_A", "hintEN", "Hint A");
    l.SetControlAttribute("Form_Test", "cbb_C", "itemsEN", "a|b|");
    l.SetControlAttribute("Form_Test", "tab_Page", "captionEN", "Page");
    l.SetControlAttribute("Form_Test", "act_F", "captionEN", "Action");
    // Both ignored controls get English texts here, yet the checks below expect neither to be
    // applied.
    l.SetControlAttribute("Form_Test", "tv_Projects", "hintEN", "must not show");
    l.SetControlAttribute("Form_Test", "cbb_PrjName", "itemsEN", "must|not|show");
    // Returns false because the form entry already exists; the file is not changed.
    EXPECT_FALSE(l.AddFormEntryIfMissing("Form_Test", "unused"));  // exists: no change
    form->cbb_C->setCurrentIndex(1);

    // "en" and "xx" must behave like "EN", while LanStrCNorEN keeps the string exactly as passed.
    for (const char *lan : {"EN", "en", "xx"}) {
        SCOPED_TRACE(lan);
        l.ChangeLanguage(lan);
        EXPECT_EQ(l.LanStrCNorEN(), lan);
        EXPECT_EQ(form->windowTitle(), "测试窗体");  // captionEN was completed from the built-in text
        EXPECT_EQ(form->lbl_A->text(), "Label A");
        EXPECT_EQ(form->lbl_A->toolTip(), "Hint A");
        ASSERT_EQ(form->cbb_C->count(), 3);
        EXPECT_EQ(form->cbb_C->itemText(0), "a");
        EXPECT_EQ(form->cbb_C->itemText(1), "b");
        EXPECT_EQ(form->cbb_C->itemText(2), "");
        // The selected index survives the replacement of the items.
        EXPECT_EQ(form->cbb_C->currentIndex(), 1);
        EXPECT_EQ(form->tabs->tabText(0), "Page");
        EXPECT_EQ(form->act_F->text(), "Action");
        // No English caption was set, so the completed one, equal to the Chinese text, is shown.
        EXPECT_EQ(form->btn_B->text(), "按钮");
        EXPECT_EQ(form->tv_Projects->toolTip(), "own tree hint");
        EXPECT_EQ(form->cbb_PrjName->count(), 2);
        // The title is built as app name, three spaces, "Version:" plus the version, two spaces,
        // and "Last compiled at:" plus the build time.
        EXPECT_EQ(mainForm->windowTitle(), "VARN   Version:1.0.0.7  Last compiled at:2026/12/12 09:08:07");
    }
    l.ChangeLanguage("CN");
    EXPECT_EQ(form->lbl_A->text(), "标签");
    EXPECT_EQ(form->cbb_C->count(), 2);
    EXPECT_EQ(form->cbb_C->currentIndex(), 1);
    EXPECT_EQ(mainForm->windowTitle(), "VARN   版本：1.0.0.7  最后编译于：2026/12/12 09:08:07");

    // An empty items text gives one empty item; a missing caption an empty text.
    l.SetControlAttribute("Form_Test", "cbb_C", "itemsEN", "");
    l.ChangeLanguage("EN");
    EXPECT_EQ(form->cbb_C->count(), 1);
    // Index 1 does not exist in a one-item list, so no item is selected.
    EXPECT_EQ(form->cbb_C->currentIndex(), -1);
}

// Works on a copy of the shipped file. A save count of 0 means every entry of the translator
// dialog is already in data/language.xml.
TEST_F(LanguageForms_, TheShippedFileCoversTheTranslatorDialog) {
    const QString shipped = dir.path() + "/shipped.xml";
    ASSERT_TRUE(QFile::copy(SourceDir() + "/data/language.xml", shipped));
    QFile::setPermissions(shipped, QFile::ReadOwner | QFile::WriteOwner);
    std::unique_ptr<TLanguage> store(CreateLanguageStore(shipped, false));
    ASSERT_TRUE(store->Loaded()) << store->LoadError().toStdString();
    EXPECT_EQ(store->SaveCount(), 0) << "entries of Form_LanguageNodeSetting are missing from data/language.xml";
    store->ChangeLanguage("EN");
    EXPECT_EQ(Form_LanguageNodeSetting->windowTitle(), "Bilingual texts");
    EXPECT_EQ(Form_LanguageNodeSetting->btn_OK->text(), "OK");
    EXPECT_EQ(Form_LanguageNodeSetting->grpbox_langEN->title(), "English");
    store->ChangeLanguage("CN");
    EXPECT_EQ(Form_LanguageNodeSetting->windowTitle(), "双语显示设置");
    EXPECT_EQ(Form_LanguageNodeSetting->Label3->text(), "备选选项：");
}

// The popup menu is decided when the store is created; switching RightKeyNow on afterwards opens
// no dialog and causes no save.
TEST_F(LanguageForms_, NoPopupWhenRightKeyWasOffAtCreation) {
    auto form = std::make_unique<TestForm>("Form_Test");
    std::unique_ptr<TLanguage> store(CreateLanguageStore(path, false));
    EXPECT_EQ(store->fPopupMenu_Lang, nullptr);
    store->RightKeyNow = [] { return true; };  // switched on while running
    store->ChangeLanguage("CN");
    const int saves = store->SaveCount();
    EXPECT_FALSE(RightClickAndAnswer(form->lbl_A, [](TForm_LanguageNodeSetting *d) { d->btn_OK->click(); }));
    EXPECT_EQ(store->SaveCount(), saves);
}

TEST_F(LanguageForms_, TranslatorSavesOncePerEnabledText) {
    auto form = std::make_unique<TestForm>("Form_Test");
    std::unique_ptr<TLanguage> store(CreateLanguageStore(path, true));
    // The dialog works through the global myLanguage, so it is pointed at this store and restored
    // at the end.
    TLanguage *saved = myLanguage;
    myLanguage = store.get();
    ASSERT_NE(store->fPopupMenu_Lang, nullptr);
    store->RightKeyNow = [] { return true; };
    // After OK the store applies the configured language again, which is why the label shows
    // English although CN was applied just before.
    store->ConfiguredLanguage = [] { return QString("EN"); };
    int refreshes = 0;
    SetRealtimeShowUpdateHandler([&] { ++refreshes; });
    store->ChangeLanguage("CN");

    // A label: caption and hint.
    int before = store->SaveCount();
    bool shown = RightClickAndAnswer(form->lbl_A, [](TForm_LanguageNodeSetting *d) {
        EXPECT_TRUE(d->edt_captionCN->isEnabled());
        EXPECT_TRUE(d->edt_hintEN->isEnabled());
        EXPECT_FALSE(d->mmo_itemsCN->isEnabled());
        EXPECT_EQ(d->edt_captionCN->text(), "标签");
        EXPECT_EQ(d->edt_hintCN->text(), "提示A");
        d->edt_captionEN->setText("Label A");
        d->edt_hintEN->setText("Hint A");
        d->btn_OK->click();
    });
    ASSERT_TRUE(shown);
    // The label has caption and hint enabled, in two languages each, which gives four saves.
    EXPECT_EQ(store->SaveCount() - before, 4);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(form->lbl_A->text(), "Label A");  // the configured language is applied again
    TLanguage file(path);
    EXPECT_EQ(file.GetControlAttribute("Form_Test", "lbl_A", "captionEN"), "Label A");
    EXPECT_EQ(file.GetControlAttribute("Form_Test", "lbl_A", "hintEN"), "Hint A");
    EXPECT_EQ(file.GetControlAttribute("Form_Test", "lbl_A", "captionCN"), "标签");

    // A combo: hint and items, no caption.
    before = store->SaveCount();
    shown = RightClickAndAnswer(form->cbb_C, [](TForm_LanguageNodeSetting *d) {
        EXPECT_FALSE(d->edt_captionCN->isEnabled());
        EXPECT_TRUE(d->mmo_itemsEN->isEnabled());
        EXPECT_EQ(d->mmo_itemsCN->toPlainText(), "甲|乙");
        d->mmo_itemsEN->setPlainText("one|two");
        d->btn_OK->click();
    });
    ASSERT_TRUE(shown);
    // For the combo the enabled texts are hint and items in two languages, again four saves.
    EXPECT_EQ(store->SaveCount() - before, 4);
    EXPECT_EQ(form->cbb_C->itemText(1), "two");

    // Cancel changes nothing.
    before = store->SaveCount();
    const QByteArray bytes = ReadAll(path);
    shown = RightClickAndAnswer(form->btn_B, [](TForm_LanguageNodeSetting *d) {
        d->edt_captionEN->setText("changed");
        d->btn_Cancel->click();
    });
    ASSERT_TRUE(shown);
    EXPECT_EQ(store->SaveCount(), before);
    EXPECT_EQ(ReadAll(path), bytes);
    EXPECT_EQ(refreshes, 2);

    // A text view: the right click lands on its viewport; only the hint applies.
    shown = RightClickAndAnswer(form->mmo_Log->viewport(), [](TForm_LanguageNodeSetting *d) {
        EXPECT_FALSE(d->edt_captionCN->isEnabled());
        EXPECT_TRUE(d->edt_hintCN->isEnabled());
        d->btn_Cancel->click();
    });
    EXPECT_TRUE(shown);

    // Ignored controls keep their own menus.
    EXPECT_FALSE(RightClickAndAnswer(form->tv_Projects->viewport(), [](TForm_LanguageNodeSetting *) {}));
    EXPECT_EQ(form->treeMenus, 1);
    myLanguage = saved;
}

// With no file, the store is not loaded, forms keep their built texts, and message 1 falls back to
// "MSG001". No file is created, even with a form present.
TEST_F(LanguageForms_, MissingFileLeavesFormsAsBuilt) {
    auto form = std::make_unique<TestForm>("Form_Test");
    const QString missing = dir.path() + "/nothing.xml";
    std::unique_ptr<TLanguage> store(CreateLanguageStore(missing, true));
    EXPECT_FALSE(store->Loaded());
    store->ChangeLanguage("EN");
    EXPECT_EQ(form->lbl_A->text(), "标签");
    EXPECT_EQ(store->GetLanguageMsgStr(1), "MSG001");
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_EQ(store->SaveCount(), 0);
}
