// The property dialogs of the root settings, the company, the database, the
// projects and the devices: a show fills the fields and saves nothing, OK
// stores every field or, on one bad field, nothing at all.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "config/config.h"
#include "config/confignotifier.h"
#include "support/files.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/dialogs/form_company.h"
#include "ui/dialogs/form_project.h"
#include "ui/dialogs/form_sysproperty.h"
#include "ui/styles.h"

namespace {

class DialogProps : public RunFolderTest {
protected:
    // The raw bytes of config.xml; comparing them before and after proves that nothing was
    // written, down to formatting.
    QByteArray configBytes() const { return ReadFileBytes(path("config.xml")); }
    // Shows a dialog as the caller does (without its own event loop).
    template <typename T>
    void open(T &d) {
        // show rather than exec, so the test drives the buttons directly. The one-millisecond wait
        // lets the show-time fill from the config run.
        d.show();
        QTest::qWait(1);
    }
    TProject project(const QString &name) {
        TProject out;
        // The copy is taken inside the config's access callback. When the project is not found the
        // callback never runs, and a default TProject is returned.
        myConfig->WithProject(name, [&](TProject &p) { out = p; });
        return out;
    }
    TDevice device(const QString &prj, const QString &dev) {
        TDevice out;
        myConfig->WithDevice(prj, dev, [&](TProject &, TDevice &d) { out = d; });
        return out;
    }
    // Whether the dialog's focus is in the named field (a refused OK puts
    // it there).
    static bool focusedIn(QWidget &d, const char *field) {
        QWidget *f = d.findChild<QWidget *>(QString::fromLatin1(field));
        QWidget *focus = d.focusWidget();
        // Also accepts focus inside the field, as with a combo box whose focus sits in its child
        // line edit.
        return f && focus && (focus == f || f->isAncestorOf(focus));
    }
    // The sample project and device found in the run folder's config.
    const QString kPrj = QStringLiteral("示例工程");
    const QString kDev = QStringLiteral("1号设备");
};

// ---------------------------------------------------------------------------
// System settings

TEST_F(DialogProps, SystemShowFillsEveryFieldAndSavesNothing) {
    const QByteArray before = configBytes();
    TForm_SysProperty d;
    open(d);
    EXPECT_EQ(d.edt_caption->text(), "VARN");
    EXPECT_EQ(d.edt_appName->text(), myConfig->AppName());
    // Four start pages and 39 skins are offered; the default config selects page 0 and
    // "Windows10".
    EXPECT_EQ(d.cbb_defaultPage->count(), 4);
    EXPECT_EQ(d.cbb_defaultPage->currentIndex(), 0);
    EXPECT_EQ(d.cbb_Skins->count(), 39);
    EXPECT_EQ(d.cbb_Skins->currentText(), "Windows10");
    EXPECT_EQ(d.cbb_Language->currentIndex(), 0);
    EXPECT_TRUE(d.chk_ShowHint->isChecked());
    EXPECT_FALSE(d.chk_SaveMem->isChecked());
    EXPECT_FALSE(d.chk_rightKey->isChecked());
    EXPECT_EQ(d.edt_defLong->text(), "116.404");
    EXPECT_EQ(d.edt_defLat->text(), "39.915");
    EXPECT_EQ(d.cbb_defZoom->currentText(), "12");
    EXPECT_FALSE(d.edt_Web->text().isEmpty());
    d.btn_Cancel->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(configBytes(), before);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

TEST_F(DialogProps, SystemOffersThePagesHandedInAndReportsItsPicks) {
    TForm_SysProperty d;
    // The captions must be handed in before the show, which lists them in cbb_defaultPage and
    // selects the stored default page, 2, which is "Three".
    d.setStartPageCaptions({"One", "Two", "Three", "Four"});
    myConfig->SetDefaultPage(2);
    open(d);
    QStringList offered;
    for (int i = 0; i < d.cbb_defaultPage->count(); ++i) offered << d.cbb_defaultPage->itemText(i);
    EXPECT_EQ(offered, (QStringList{"One", "Two", "Three", "Four"}));
    EXPECT_EQ(d.cbb_defaultPage->currentText(), "Three");

    // A language or skin the operator picks is reported once it is saved.
    QSignalSpy language(&ConfigNotifier(), &TConfigNotifier::languageChanged);
    QSignalSpy skin(&ConfigNotifier(), &TConfigNotifier::skinChanged);
    QSignalSpy saved(&ConfigNotifier(), &TConfigNotifier::itemSaved);
    // This handler runs during the activated emission. It shows the language is already stored
    // when languageChanged fires, and it hands in new captions that the page list must pick up at
    // once.
    QObject::connect(&ConfigNotifier(), &TConfigNotifier::languageChanged, &d, [&] {
        EXPECT_EQ(myConfig->Language(), "EN");
        d.setStartPageCaptions({"A", "B", "C", "D"});
    });
    d.cbb_Language->setCurrentIndex(1);
    // activated is emitted by hand to stand for an operator's pick; setCurrentIndex alone does not
    // apply a change, as the test at 556 shows.
    emit d.cbb_Language->activated(1);
    EXPECT_EQ(language.size(), 1);
    EXPECT_EQ(d.cbb_defaultPage->itemText(0), "A");  // the list follows the new captions
    emit d.cbb_Skins->activated(d.cbb_Skins->findText("Windows10"));
    EXPECT_EQ(skin.size(), 1);
    d.btn_OK->click();
    ASSERT_EQ(saved.size(), 1);
    // One OK gives exactly one itemSaved, carrying these two values.
    EXPECT_EQ(saved[0], (QVariantList{"VARN", ""}));
}

TEST_F(DialogProps, SystemZoomKeepsItsValueThroughALanguagePick) {
    // The text store puts the combos' entries in the new language: the zoom
    // field keeps the value it shows, and OK stores that value.
    loadLanguage("CN");
    TForm_SysProperty d;
    open(d);
    ASSERT_EQ(d.cbb_defZoom->currentText(), "12");
    d.cbb_Language->setCurrentIndex(1);
    emit d.cbb_Language->activated(1);
    ASSERT_EQ(myConfig->Language(), "EN");
    EXPECT_EQ(d.cbb_defZoom->currentText(), "12");
    // The language switch rebuilds the combos' entries, but the page selection stays at index 0
    // and the zoom text stays "12".
    EXPECT_EQ(d.cbb_defaultPage->currentIndex(), 0);
    d.btn_OK->click();
    // Reloading from the file proves OK wrote the kept zoom value, not a translated or reset one.
    loadConfig();
    EXPECT_EQ(myConfig->DefZoom(), 12);
}

TEST_F(DialogProps, SystemOkStoresAllFieldsWithNegativePosition) {
    TForm_SysProperty d;
    open(d);
    d.edt_caption->setText("Station");
    d.cbb_defaultPage->setCurrentIndex(2);
    d.chk_SaveMem->setChecked(true);
    // Negative coordinates set directly pass OK and are stored as given.
    d.edt_defLong->setText("-73.985");
    d.edt_defLat->setText("-40.5");
    d.cbb_defZoom->setCurrentText("25");
    d.btn_OK->click();
    EXPECT_TRUE(d.clickOK);
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    loadConfig();  // what the file says
    EXPECT_EQ(myConfig->Caption(), "Station");
    EXPECT_EQ(myConfig->DefaultPage(), 2);
    EXPECT_TRUE(myConfig->SaveMem());
    EXPECT_DOUBLE_EQ(myConfig->DefLong(), -73.985);
    EXPECT_DOUBLE_EQ(myConfig->DefLat(), -40.5);
    EXPECT_EQ(myConfig->DefZoom(), 25);
    // Skin and language were not touched in the dialog, so OK stores them unchanged.
    EXPECT_EQ(myConfig->SkinName(), "Windows10");
    EXPECT_EQ(myConfig->Language(), "CN");
}

TEST_F(DialogProps, SystemOkWithABadFieldChangesNothingAndNamesIt) {
    struct Case {
        const char *longText, *latText, *zoomText, *field;
    };
    // Each case has exactly one bad field, naming the widget that must get focus. An empty or
    // non-numeric zoom, a word or empty text for a coordinate, and "1e999", which overflows a
    // double, are all refused.
    const Case cases[] = {
        {"116.4", "39.9", "", "cbb_defZoom"},   {"116.4", "39.9", "1x", "cbb_defZoom"},
        {"east", "39.9", "12", "edt_defLong"},  {"116.4", "", "12", "edt_defLat"},
        {"1e999", "39.9", "12", "edt_defLong"},
    };
    for (const Case &c : cases) {
        boxes.clear();
        const QByteArray before = configBytes();
        TForm_SysProperty d;
        open(d);
        // These good changes alongside the bad field check that the refusal stores none of them:
        // all or nothing.
        d.edt_caption->setText("Changed");
        d.cbb_defaultPage->setCurrentIndex(3);
        d.chk_rightKey->setChecked(true);
        d.edt_defLong->setText(c.longText);
        d.edt_defLat->setText(c.latText);
        d.cbb_defZoom->setCurrentText(c.zoomText);
        d.btn_OK->click();
        EXPECT_TRUE(d.isVisible()) << c.field;
        EXPECT_EQ(configBytes(), before) << c.field;
        EXPECT_EQ(myConfig->Caption(), "VARN") << c.field;
        EXPECT_EQ(myConfig->DefaultPage(), 0) << c.field;
        EXPECT_FALSE(myConfig->RightKey()) << c.field;
        // A refused OK leaves both config flags false.
        EXPECT_FALSE(myConfig->noWriteXml);
        EXPECT_FALSE(myConfig->noreadFromXml);
        // Exactly one box is shown, and it names the bad value.
        ASSERT_EQ(boxes.size(), 1) << c.field;
        EXPECT_TRUE(boxes[0].contains("is not a valid")) << boxes[0].toStdString();
        EXPECT_TRUE(focusedIn(d, c.field)) << c.field;
        d.btn_Cancel->click();
    }
}

TEST_F(DialogProps, SystemRefusalNamesTheFieldByItsCaption) {
    TForm_SysProperty d;
    open(d);
    d.cbb_defZoom->setCurrentText("");
    d.btn_OK->click();
    ASSERT_EQ(boxes.size(), 1);
    // The box shows the label's caption, Chinese by default, then the quoted text and the kind of
    // value expected.
    EXPECT_EQ(boxes[0], "缩放: '' is not a valid integer value");
}

TEST_F(DialogProps, SystemUnknownSkinShowsEmptyComboAndOkStoresEmptyName) {
    editConfig("skin=\"Windows10\"", "skin=\"NoSuchSkin\"");
    loadConfig();
    TForm_SysProperty d;
    open(d);
    // A stored skin that is not in the list leaves the combo with no selection and empty text.
    EXPECT_EQ(d.cbb_Skins->currentIndex(), -1);
    EXPECT_EQ(d.cbb_Skins->currentText(), "");
    // Typed text matching no page is stored as page -1, and the empty skin text is stored as an
    // empty name.
    d.cbb_defaultPage->setEditText("nothing like a page");
    d.btn_OK->click();
    loadConfig();
    EXPECT_EQ(myConfig->SkinName(), "");
    EXPECT_EQ(myConfig->DefaultPage(), -1);
}

TEST_F(DialogProps, SystemSkinAndLanguageApplyOnlyWhenPickedByTheOperator) {
    const QByteArray before = configBytes();
    TForm_SysProperty d;
    open(d);
    // Filling on show and setting the combos in code switch nothing.
    d.cbb_Skins->setCurrentIndex(d.cbb_Skins->findText("Carbon"));
    d.cbb_Language->setCurrentIndex(1);
    EXPECT_EQ(configBytes(), before);
    EXPECT_EQ(myConfig->SkinName(), "Windows10");

    // The operator's pick saves at once, also when the dialog is cancelled.
    const int carbon = d.cbb_Skins->findText("Carbon");
    // An emitted activated stands for the operator's pick. It applies the skin and saves it at
    // once, so the later Cancel does not undo it.
    emit d.cbb_Skins->activated(carbon);
    EXPECT_EQ(CurrentSkin(), "Carbon");
    d.cbb_Language->setCurrentIndex(1);
    emit d.cbb_Language->activated(1);
    d.btn_Cancel->click();
    loadConfig();
    EXPECT_EQ(myConfig->SkinName(), "Carbon");
    EXPECT_EQ(myConfig->Language(), "EN");
    // The skin is application-wide, so it is put back here so later tests start from the default.
    ApplySkin("Windows10");
}

TEST_F(DialogProps, SystemUnknownTypedSkinIsStoredAndReported) {
    TForm_SysProperty d;
    open(d);
    d.cbb_Skins->setEditText("Nope");
    // Called directly with a typed name: the box reports the unknown style, yet the name is still
    // stored.
    d.cbb_SkinsChange();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0], "Style 'Nope' not found");
    loadConfig();
    EXPECT_EQ(myConfig->SkinName(), "Nope");
}

// ---------------------------------------------------------------------------
// Company and database

TEST_F(DialogProps, CompanyShowAndOk) {
    const QByteArray before = configBytes();
    TForm_CompanyProperty d;
    open(d);
    EXPECT_EQ(d.edt_name->text(), "示例公司");
    EXPECT_EQ(d.edt_tel->text(), "010-00000000");
    EXPECT_EQ(d.edt_email->text(), "info@example.com");
    EXPECT_EQ(configBytes(), before);
    // Leading and trailing spaces, an ampersand, angle brackets and a non-ASCII letter must
    // survive the round trip through the XML file unchanged.
    d.edt_name->setText("  ACME & Söhne <1> ");
    d.btn_OK->click();
    EXPECT_TRUE(d.clickOK);
    loadConfig();
    EXPECT_EQ(myConfig->Company().name, "  ACME & Söhne <1> ");
    EXPECT_EQ(myConfig->Company().tel, "010-00000000");
}

TEST_F(DialogProps, DatabaseShowsAccessAndStoresAccess) {
    editConfig("dbType=\"Access\"", "dbType=\"SqlServer\"");
    loadConfig();
    // The backup timestamp is kept to check that OK leaves it as it was.
    const TDateTime lastBackup = myConfig->DataBase().lastBackupDT;
    TForm_DataBaseProperty d;
    open(d);
    // The file says SqlServer, but the dialog shows Access.
    EXPECT_EQ(d.cbb_dbType->currentText(), "Access");
    EXPECT_EQ(d.edt_poor_ConnMin->text(), "2");
    EXPECT_EQ(d.edt_poor_ConnMax->text(), "10");
    EXPECT_EQ(d.edt_backupInteDay->text(), "7");
    EXPECT_FALSE(d.edt_dbPass2->isEnabled());
    // Picking Oracle does not stick: OK stores "Access" whatever the combo shows.
    d.cbb_dbType->setCurrentIndex(2);  // Oracle
    d.edt_poor_ConnMax->setText("20");
    // Zero days is accepted, unlike the zero pool values refused in the next test.
    d.edt_backupInteDay->setText("0");  // no automatic backup
    d.btn_OK->click();
    EXPECT_FALSE(d.isVisible());
    loadConfig();
    const TDataBase db = myConfig->DataBase();
    EXPECT_EQ(db.dbType, "Access");
    EXPECT_EQ(db.poor_ConnMax, 20);
    EXPECT_EQ(db.backupInteDay, 0);
    EXPECT_EQ(db.lastBackupDT, lastBackup);
}

TEST_F(DialogProps, DatabaseRefusesBadPoolSettingsAndChangesNothing) {
    struct Case {
        const char *min, *max, *freeT, *usedT, *refresh, *backup, *field;
    };
    // Rules traced from the cases: the maximum must be positive and not below the minimum (5 and 4
    // puts focus on the maximum). The timeouts and refresh interval must be above zero, and empty
    // fields are refused. 99999999999 does not fit an int and is refused as well.
    const Case cases[] = {
        {"2", "0", "60", "300", "60", "7", "edt_poor_ConnMax"},
        {"5", "4", "60", "300", "60", "7", "edt_poor_ConnMax"},
        {"2", "10", "0", "300", "60", "7", "edt_poor_FreeTimeOut"},
        {"2", "10", "60", "0", "60", "7", "edt_poor_UsedTimeOut"},
        {"2", "10", "60", "300", "0", "7", "edt_poor_RefreshInte"},
        {"", "10", "60", "300", "60", "7", "edt_poor_ConnMin"},
        {"2", "10", "60", "300", "60", "", "edt_backupInteDay"},
        {"2", "99999999999", "60", "300", "60", "7", "edt_poor_ConnMax"},
    };
    for (const Case &c : cases) {
        boxes.clear();
        const QByteArray before = configBytes();
        TForm_DataBaseProperty d;
        open(d);
        d.edt_dbName->setText("changed");
        d.edt_poor_ConnMin->setText(c.min);
        d.edt_poor_ConnMax->setText(c.max);
        d.edt_poor_FreeTimeOut->setText(c.freeT);
        d.edt_poor_UsedTimeOut->setText(c.usedT);
        d.edt_poor_RefreshInte->setText(c.refresh);
        d.edt_backupInteDay->setText(c.backup);
        d.btn_OK->click();
        EXPECT_TRUE(d.isVisible()) << c.field;
        EXPECT_EQ(configBytes(), before) << c.field;
        // "DATA" is the stored database name; the "changed" name must not leak through a refused
        // OK.
        EXPECT_EQ(myConfig->DataBase().name, "DATA") << c.field;
        ASSERT_EQ(boxes.size(), 1) << c.field;
        EXPECT_TRUE(focusedIn(d, c.field)) << c.field << " " << boxes[0].toStdString();
        d.btn_Cancel->click();
    }
}

TEST_F(DialogProps, DigitsOnlyFieldsTakeNoOtherCharacters) {
    TForm_DataBaseProperty d;
    open(d);
    d.edt_poor_ConnMin->clear();
    // Only digits pass the key filter: the minus, letter, dot and space are dropped.
    QTest::keyClicks(d.edt_poor_ConnMin, "1-a.2 3");
    EXPECT_EQ(d.edt_poor_ConnMin->text(), "123");
}

// ---------------------------------------------------------------------------
// Project

TEST_F(DialogProps, ProjectShowFillsAndOkStores) {
    const QByteArray before = configBytes();
    TForm_ProjectProperty d;
    d.prjName = kPrj;
    open(d);
    EXPECT_EQ(d.edt_name->text(), kPrj);
    // The project name is shown but cannot be edited.
    EXPECT_FALSE(d.edt_name->isEnabled());
    EXPECT_EQ(d.edt_Long->text(), "116.404");
    EXPECT_EQ(d.edt_Lat->text(), "39.915");
    EXPECT_EQ(d.edt_note->text(), "示例配置");
    EXPECT_EQ(configBytes(), before);
    d.edt_Long->setText("-0.1276");
    d.edt_Lat->setText("51.5072");
    d.edt_note->setText("London");
    d.btn_OK->click();
    EXPECT_FALSE(d.isVisible());
    loadConfig();
    const TProject p = project(kPrj);
    EXPECT_DOUBLE_EQ(p.longitude, -0.1276);
    EXPECT_DOUBLE_EQ(p.lat, 51.5072);
    EXPECT_EQ(p.note, "London");
}

TEST_F(DialogProps, ProjectBadLatitudeLeavesTheLongitudeUnchangedToo) {
    const QByteArray before = configBytes();
    TForm_ProjectProperty d;
    d.prjName = kPrj;
    open(d);
    d.edt_Long->setText("10");
    d.edt_Lat->setText("north");
    d.btn_OK->click();
    EXPECT_TRUE(d.isVisible());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0], "纬度: 'north' is not a valid floating point value");
    // The valid longitude was not applied in memory either, even though only the latitude was bad.
    EXPECT_DOUBLE_EQ(project(kPrj).longitude, 116.404);
    // Even a later save by anyone else writes no half edit.
    ASSERT_TRUE(myConfig->WriteConfigFileFromVars(false));
    EXPECT_EQ(configBytes(), before);
}

TEST_F(DialogProps, ProjectNotFoundOnOkStoresNothingAndCloses) {
    const QByteArray before = configBytes();
    TForm_ProjectProperty d;
    d.prjName = "gone";
    open(d);
    d.edt_Long->setText("1");
    d.edt_Lat->setText("2");
    d.btn_OK->click();
    // An unknown project closes the dialog on OK without writing; the device dialog at 839 stays
    // open instead.
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(configBytes(), before);
}

TEST_F(DialogProps, ProjectFromClipboard) {
    struct Case {
        const char *clip;
        const char *lng, *lat, *box;
    };
    // A pair split by "|" or a space fills both fields. Three parts and an empty clipboard give
    // one box, and a non-number gives another. A refused paste leaves both fields as they were.
    const Case cases[] = {
        {"116.460917|39.9", "116.460917", "39.9", nullptr},
        {"-73.5 40.25", "-73.5", "40.25", nullptr},
        {"1|2|", "keep", "keep", "在剪切板内未发现有效果坐标数据"},
        {"", "keep", "keep", "在剪切板内未发现有效果坐标数据"},
        {"east|39.9", "keep", "keep", "剪切板内坐标非法"},
    };
    for (const Case &c : cases) {
        boxes.clear();
        TForm_ProjectProperty d;
        d.prjName = kPrj;
        open(d);
        d.edt_Long->setText("keep");
        d.edt_Lat->setText("keep");
        QApplication::clipboard()->setText(QString::fromUtf8(c.clip));
        d.btn_FromClipBoard->click();
        EXPECT_EQ(d.edt_Long->text(), c.lng) << c.clip;
        EXPECT_EQ(d.edt_Lat->text(), c.lat) << c.clip;
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1) << c.clip;
            EXPECT_EQ(boxes[0], QString::fromUtf8(c.box));
        } else {
            EXPECT_TRUE(boxes.isEmpty()) << c.clip;
        }
        // Only OK stores.
        EXPECT_DOUBLE_EQ(project(kPrj).longitude, 116.404);
    }
}

// ---------------------------------------------------------------------------
// Device

TEST_F(DialogProps, DeviceShowFillsAndOkStoresTheEditableFields) {
    // A second FTP server is added before the snapshot, so the FTP combo lists two entries. The
    // device names none of them, so the combo's text is empty.
    ASSERT_TRUE(myConfig->AddOneEmptyFtpServer("OtherFTP"));
    const QByteArray before = configBytes();
    TForm_DeviceProperty d;
    d.prjName = kPrj;
    d.devName = kDev;
    open(d);
    EXPECT_EQ(d.edt_name->text(), kDev);
    EXPECT_EQ(d.edt_id->text(), "VARN0001");
    EXPECT_EQ(d.edt_InteSec->text(), "3600");
    EXPECT_EQ(d.cbb_sendMode->currentText(), "邮件");
    EXPECT_EQ(d.cbb_protocol->currentText(), "STR20");
    EXPECT_EQ(d.cbb_emailSevName->currentText(), "LocalPOP3");
    EXPECT_EQ(d.cbb_ftpSevName->count(), 2);
    EXPECT_EQ(d.cbb_ftpSevName->currentText(), "");
    EXPECT_FALSE(d.cbb_emailSevName->isEnabled());
    EXPECT_EQ(configBytes(), before);
    // The id is stored as typed, spaces included, and an FTP name typed outside the list is stored
    // too.
    d.edt_id->setText(" VARN0009 ");
    d.edt_InteSec->setText("600");
    d.cbb_ftpSevName->setEditText("TypedFTP");
    d.btn_OK->click();
    EXPECT_FALSE(d.isVisible());
    loadConfig();
    const TDevice dv = device(kPrj, kDev);
    EXPECT_EQ(dv.id, " VARN0009 ");
    EXPECT_EQ(dv.inteSec, 600);
    EXPECT_EQ(dv.FTP_SevName, "TypedFTP");
    EXPECT_EQ(dv.EMAIL_SevName, "LocalPOP3");
    EXPECT_EQ(dv.sendMode, "邮件");
    // The device's four status channels survive OK untouched.
    EXPECT_EQ(dv.staChs.size(), 4u);
}

TEST_F(DialogProps, DeviceKeepsAMailServerItsComboCannotShow) {
    // The device's mail server is renamed to one the server list does not have. The long match
    // pins the edit to this device's line.
    editConfig(
        "emailSevName=\"LocalPOP3\" ftpSevName=\"\">\n\t\t\t\t\t<STATUS_CHANNELS caption=\"状态通道\">\n\t\t\t\t\t\t<STA_XXX name=\"电池电压\" chNum=\"1\" calFormula=\"[V]/1000\"",
        "emailSevName=\"RenamedAway\" ftpSevName=\"\">\n\t\t\t\t\t<STATUS_CHANNELS caption=\"状态通道\">\n\t\t\t\t\t\t<STA_XXX name=\"电池电压\" chNum=\"1\" calFormula=\"[V]/1000\"");
    loadConfig();
    ASSERT_EQ(device(kPrj, kDev).EMAIL_SevName, "RenamedAway");
    TForm_DeviceProperty d;
    d.prjName = kPrj;
    d.devName = kDev;
    open(d);
    EXPECT_EQ(d.cbb_emailSevName->currentText(), "");
    // The combo shows no text, yet OK keeps the stored name. This differs from the skin at 542,
    // where an empty combo stores an empty name.
    d.btn_OK->click();
    loadConfig();
    EXPECT_EQ(device(kPrj, kDev).EMAIL_SevName, "RenamedAway");
}

TEST_F(DialogProps, DeviceEmptyIntervalRefusedAndNotFoundStaysOpen) {
    const QByteArray before = configBytes();
    {
        TForm_DeviceProperty d;
        d.prjName = kPrj;
        d.devName = kDev;
        open(d);
        d.edt_id->setText("NEWID");
        d.edt_InteSec->clear();
        d.btn_OK->click();
        EXPECT_TRUE(d.isVisible());
        ASSERT_EQ(boxes.size(), 1);
        // The box ends with the empty text quoted, whatever caption comes first.
        EXPECT_TRUE(boxes[0].endsWith("'' is not a valid integer value"));
        EXPECT_EQ(device(kPrj, kDev).id, "VARN0001");
    }
    {
        TForm_DeviceProperty d;
        d.prjName = kPrj;
        d.devName = "no such device";
        open(d);
        d.edt_InteSec->setText("5");
        d.btn_OK->click();
        // An unknown device keeps the dialog open on OK, and the snapshot check at 841 shows
        // neither block wrote to the file.
        EXPECT_TRUE(d.isVisible());
    }
    EXPECT_EQ(configBytes(), before);
}

}  // namespace
