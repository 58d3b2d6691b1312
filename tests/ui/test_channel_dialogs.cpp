// The status and sensor channel dialogs: show fills without saving, OK
// stores every field at once (or nothing), the slots follow at once, the
// unit mirror, the key filter and the formula hand-over.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "acquisition/conversion.h"
#include "config/config.h"
#include "core/test_config_util.h"
#include "services/language.h"
#include "support/config_fixture.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/dialogs/channelproperty.h"
#include "ui/dialogs/formulaeditor.h"
#include "ui/dialogs/logicalchecking.h"
#include "ui/language/language_form.h"

using namespace cfgtest;

namespace {

// The sensor element has fixed formula, unit and alarm bands; only name, number, lmtMin and note
// vary. The two-argument arg fills %3 and %4 in one call.
QString Sen(const QString &name, int num, const QString &lmtMin, const QString &note = "n") {
    return QStringLiteral(
               "<SEN_XXX name=\"%1\" chNum=\"%2\" calFormula=\"[V]*2\" unitStr=\"mm\" lmtMin=\"%3\" lmtMax=\"500\" "
               "alarmL1_Min=\"10\" alarmL1_Max=\"20\" alarmL2_Min=\"20\" alarmL2_Max=\"30\" alarmL3_Min=\"30\" "
               "alarmL3_Max=\"40\" note=\"%4\" />")
        .arg(name)
        .arg(num)
        .arg(lmtMin, note);
}

// A status channel whose lmtMax is 30 and whose alarmL1_Min is -5, so negative limits get
// exercised.
QString Sta(const QString &name, int num) {
    return QStringLiteral(
               "<STA_XXX name=\"%1\" chNum=\"%2\" calFormula=\"[V]/100\" unitStr=\"V\" lmtMin=\"0\" lmtMax=\"30\" "
               "alarmL1_Min=\"-5\" alarmL1_Max=\"1\" alarmL2_Min=\"1\" alarmL2_Max=\"2\" alarmL3_Min=\"2\" "
               "alarmL3_Max=\"3\" />")
        .arg(name)
        .arg(num);
}

// Every stored and run-time field of a channel, for comparing states.
template <class Ch>
QString Describe(const Ch &c) {
    // Doubles are written with 17 significant digits, so two states only match when the values are
    // exactly equal.
    QStringList l{c.name, QString::number(c.chNum), c.calFormula(), c.unitStr};
    for (double v : {c.lmtMin, c.lmtMax, c.alarmL1_Min, c.alarmL1_Max, c.alarmL2_Min, c.alarmL2_Max, c.alarmL3_Min,
                     c.alarmL3_Max, c.realtimeValue})
        l << QString::number(v, 'g', 17);
    l << QString::number(c.firstValue) << QString::number(c.alarmLev);
    // Only sensor channels have a note; if constexpr keeps the status instantiation from naming
    // it.
    if constexpr (std::is_same_v<Ch, TSensorChannel>) l << c.note;
    return l.join('|');
}

class ChannelDialogs : public RunFolderTest {
protected:
    void SetUp() override {
        // Set before the base SetUp, which reads it when laying out the folder.
        withDatabase = false;
        RunFolderTest::SetUp();
        if (HasFatalFailure()) return;
        // Project P, device D (ID1) holds sensors s1 on channel 1 (lmtMin -9999.9) and s2 on 2,
        // plus status channels vol on 1 and tmp on 4; a second project Q has only a device with
        // ID2.
        const QString prj = Project(
            "P", Device("D", "ID1", Sen("s1", 1, "-9999.9") + Sen("s2", 2, "0"), Sta("vol", 1) + Sta("tmp", 4)));
        fFile = WriteTestConfig(dir.path(), MiniConfig(Mail("M1"), prj + Project("Q", Device("D", "ID2"))));
        loadConfig();
        // fCfg is an alias only; the fixture frees myConfig.
        fCfg = myConfig;
        ASSERT_FALSE(fCfg->LastReadFailed()) << fCfg->LastError().toStdString();
        fSensor = std::make_unique<TForm_SensorChannelProperty>();
        fStatus = std::make_unique<TForm_StatusChannelProperty>();
    }
    void TearDown() override {
        // The dialogs go before the base TearDown frees the config they may still point into.
        fSensor.reset();
        fStatus.reset();
        RunFolderTest::TearDown();
    }
    void open(TChannelPropertyDialog &d, const QString &prj, const QString &dev, const QString &ch) {
        d.prjName = prj;
        d.devName = dev;
        d.chName = ch;
        d.show();
        // Processing events lets the dialog fill its fields on show before the test reads them.
        QApplication::processEvents();
    }
    TDevice &device(const QString &prj = "P", const QString &dev = "D") { return *FindDevice(*fCfg, prj, dev); }
    TSensorChannel &sensor(const QString &name) {
        for (TSensorChannel &c : device().senChs)
            if (c.name == name) return c;
        // Google Test catches the exception and fails the test.
        throw std::runtime_error("no such channel");
    }
    QStringList limitTexts(const TChannelPropertyDialog &d) const {
        QStringList l;
        for (QLineEdit *e : d.LimitEdits()) l << e->text();
        return l;
    }
    QStringList unitTexts(const TChannelPropertyDialog &d) const {
        QStringList l;
        for (QLabel *u : d.UnitLabels()) l << u->text();
        return l;
    }

    QString fFile;
    TConfig *fCfg = nullptr;
    std::unique_ptr<TForm_SensorChannelProperty> fSensor;
    std::unique_ptr<TForm_StatusChannelProperty> fStatus;
};

}  // namespace

TEST_F(ChannelDialogs, FormsCarryTheirNamesEntriesAndFilters) {
    EXPECT_EQ(fSensor->objectName(), "Form_SensorChannelProperty");
    EXPECT_EQ(fSensor->windowTitle(), "传感器属性");
    EXPECT_EQ(fStatus->objectName(), "Form_StatusChannelProperty");
    EXPECT_EQ(fStatus->windowTitle(), "监测设备状态通道属性");
    // A sensor can sit on any of 32 channels and a status channel on one of 4; the sensor's number
    // stays editable.
    EXPECT_EQ(fSensor->cbb_chNum->count(), 32);
    EXPECT_EQ(fSensor->cbb_chNum->itemText(31), "32");
    EXPECT_EQ(fStatus->cbb_chNum->count(), 4);
    EXPECT_EQ(fSensor->cbb_chNum->currentText(), "1");
    EXPECT_TRUE(fSensor->cbb_chNum->isEditable());
    EXPECT_FALSE(fSensor->edt_name->isEnabled());
    ASSERT_NE(fSensor->edt_note, nullptr);
    EXPECT_EQ(fStatus->edt_note, nullptr);
    EXPECT_EQ(fStatus->findChild<QWidget *>("edt_note"), nullptr);
    for (const char *name : {"edt_lmtMin", "edt_lmtMax", "edt_alarmL1_Min", "edt_alarmL1_Max", "edt_alarmL2_Min",
                             "edt_alarmL2_Max", "edt_alarmL3_Min", "edt_alarmL3_Max", "lbl_unit1", "lbl_unit8",
                             "btn_FormulaEditor", "edt_calFormula", "edt_Unit", "btn_OK", "btn_Cancel"}) {
        EXPECT_NE(fSensor->findChild<QWidget *>(name), nullptr) << name;
        EXPECT_NE(fStatus->findChild<QWidget *>(name), nullptr) << name;
    }
    // Before any channel is opened, the unit labels show their default text.
    EXPECT_EQ(unitTexts(*fSensor), QStringList(8, "kPa"));

    // The key filter of the limit edits: one leading minus, digits, a dot.
    for (QLineEdit *e : fStatus->LimitEdits()) {
        e->clear();
        // Traced through the filter: '-' is kept as the leading sign, 'a' is dropped, '1', '2',
        // '.', '5' are kept, the second '.' and the trailing '-' are dropped, leaving "-12.5".
        QTest::keyClicks(e, "-1a2.5.-");
        EXPECT_EQ(e->text(), "-12.5") << e->objectName().toStdString();
    }
    fStatus->edt_calFormula->clear();
    QTest::keyClicks(fStatus->edt_calFormula, "-[V]");
    EXPECT_EQ(fStatus->edt_calFormula->text(), "-[V]");  // the formula is not filtered
}

TEST_F(ChannelDialogs, ShowFillsWithoutSaving) {
    // The config file's bytes are taken before opening, to prove that showing never writes.
    const QByteArray before = FileBytes(fFile);
    open(*fSensor, "P", "D", "s1");
    EXPECT_EQ(fSensor->edt_name->text(), "s1");
    EXPECT_EQ(fSensor->cbb_chNum->currentText(), "1");
    EXPECT_EQ(fSensor->edt_calFormula->text(), "[V]*2");
    EXPECT_EQ(fSensor->edt_Unit->text(), "mm");
    EXPECT_EQ(limitTexts(*fSensor), (QStringList{"-9999.9", "500", "10", "20", "20", "30", "30", "40"}));
    EXPECT_EQ(unitTexts(*fSensor), QStringList(8, "mm"));
    EXPECT_EQ(fSensor->edt_note->text(), "n");
    EXPECT_FALSE(fSensor->clickOK);
    fSensor->reject();

    open(*fStatus, "P", "D", "tmp");
    EXPECT_EQ(fStatus->cbb_chNum->currentText(), "4");
    EXPECT_EQ(fStatus->edt_calFormula->text(), "[V]/100");
    EXPECT_EQ(limitTexts(*fStatus), (QStringList{"0", "30", "-5", "1", "1", "2", "2", "3"}));
    EXPECT_EQ(unitTexts(*fStatus), QStringList(8, "V"));
    fStatus->reject();

    // A channel that does not exist: only the name changes.
    open(*fSensor, "P", "D", "nope");
    // The other fields keep what s1 put there; s1 and s2 share the formula "[V]*2".
    EXPECT_EQ(fSensor->edt_name->text(), "nope");
    EXPECT_EQ(fSensor->edt_calFormula->text(), "[V]*2");
    fSensor->reject();
    // A sensor name is not looked for among the status channels.
    open(*fStatus, "P", "D", "s2");
    // "[V]/100" is left from tmp, shown just before.
    EXPECT_EQ(fStatus->edt_calFormula->text(), "[V]/100");
    fStatus->reject();

    EXPECT_EQ(FileBytes(fFile), before);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(ChannelDialogs, UnitMirrorFollowsTyping) {
    open(*fSensor, "P", "D", "s2");
    fSensor->edt_Unit->clear();
    QTest::keyClicks(fSensor->edt_Unit, "kN");
    EXPECT_EQ(unitTexts(*fSensor), QStringList(8, "kN"));
    fSensor->reject();
}

TEST_F(ChannelDialogs, OkStoresEveryFieldSavesAndUpdatesTheSlotsKeepingRunTimeValues) {
    {
        // Run-time values are planted on slot 0 (channel 1), on slot 4 (channel 5) and on s1
        // itself, under the config lock, before s1 is moved to channel 5.
        auto lock = fCfg->Lock();
        TDevice &d = device();
        d.senChs_All32[0].realtimeValue = 77;
        d.senChs_All32[0].alarmLev = 2;
        d.senChs_All32[0].firstValue = 1234;
        d.senChs_All32[4].realtimeValue = 55;
        sensor("s1").realtimeValue = 77;
    }
    open(*fSensor, "P", "D", "s1");
    fSensor->cbb_chNum->setEditText("5");
    fSensor->edt_calFormula->setText("[V]*3+[CH02]");
    fSensor->edt_Unit->setText("kPa");
    // Same order as LimitEdits: lmtMin, lmtMax, then the minimum and maximum of alarm levels 1 to
    // 3.
    const QStringList limits{"-20", "20", "-10", "-5", "5", "10", "10", "15"};
    for (int k = 0; k < 8; ++k) fSensor->LimitEdits()[k]->setText(limits[k]);
    fSensor->edt_note->setText("moved");
    fSensor->btn_OK->click();

    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    EXPECT_TRUE(fSensor->clickOK);
    EXPECT_FALSE(fSensor->isVisible());
    EXPECT_EQ(fSensor->result(), QDialog::Accepted);

    {
        auto lock = fCfg->Lock();
        TDevice &d = device();
        const TSensorChannel &c = sensor("s1");
        EXPECT_EQ(c.chNum, 5);
        EXPECT_EQ(c.realtimeValue, 77);  // run-time fields untouched
        // The slot of the new number takes the settings at once and keeps its
        // own run-time values; the old slot is back at its defaults.
        const TSensorChannel &slot = d.senChs_All32[4];
        EXPECT_EQ(slot.name, "s1");
        EXPECT_EQ(slot.calFormula(), "[V]*3+[CH02]");
        EXPECT_EQ(slot.lmtMin, -20);
        EXPECT_EQ(slot.alarmL1_Min, -10);
        EXPECT_EQ(slot.alarmL3_Max, 15);
        EXPECT_EQ(slot.realtimeValue, 55);
        EXPECT_EQ(d.senChs_All32[0].name, "CH01");
        EXPECT_EQ(d.senChs_All32[0].realtimeValue, 77);
        EXPECT_EQ(d.senChs_All32[0].alarmLev, 2);
        EXPECT_EQ(d.senChs_All32[0].firstValue, 1234);
    }

    // The file holds the new values.
    TConfig reread(fFile);
    auto lock = reread.Lock();
    TDevice *d = FindDevice(reread, "P", "D");
    ASSERT_NE(d, nullptr);
    const TSensorChannel &c = d->senChs[0];
    EXPECT_EQ(c.name, "s1");
    EXPECT_EQ(c.chNum, 5);
    EXPECT_EQ(c.calFormula(), "[V]*3+[CH02]");
    EXPECT_EQ(c.unitStr, "kPa");
    EXPECT_EQ((std::vector<double>{c.lmtMin, c.lmtMax, c.alarmL1_Min, c.alarmL1_Max, c.alarmL2_Min, c.alarmL2_Max,
                                   c.alarmL3_Min, c.alarmL3_Max}),
              (std::vector<double>{-20, 20, -10, -5, 5, 10, 10, 15}));
    EXPECT_EQ(c.note, "moved");
    EXPECT_EQ(Describe(d->senChs[1]), Describe(sensor("s2")));  // the other channel as it was
}

TEST_F(ChannelDialogs, TheNextMailConvertsWithTheFormulasJustStored) {
    TMonitorDataSource mail;
    mail.devID = "ID1";
    // chValue[0] feeds s1 on channel 1, chValue[1] feeds s2 on channel 2, and batVol feeds the
    // status channel vol.
    mail.datetime = dt::Encode(2026, 12, 12, 10, 0, 0);
    mail.batVol = 12000;
    mail.chValue[0] = 10;
    mail.chValue[1] = 4;
    TMonitorDataPhysical ph;
    CalcPhysicalData(*fCfg, mail, ph);
    EXPECT_DOUBLE_EQ(ph.chValue[0], 20);  // "[V]*2"
    EXPECT_DOUBLE_EQ(ph.batVol, 30);      // "[V]/100", held to 30

    open(*fSensor, "P", "D", "s1");
    fSensor->edt_calFormula->setText("[V]*3+[CH02]");
    fSensor->btn_OK->click();
    open(*fStatus, "P", "D", "vol");
    fStatus->edt_calFormula->setText("[V]/1000");
    fStatus->btn_OK->click();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();

    mail.datetime += dt::kOneSecond;
    CalcPhysicalData(*fCfg, mail, ph);
    // 10 * 3 + 4 = 34: [CH02] contributes channel 2's raw 4 here, not its converted 8.
    EXPECT_DOUBLE_EQ(ph.chValue[0], 34);
    // "[V]/1000" gives 12000 / 1000 = 12, below lmtMax 30, so no longer held.
    EXPECT_DOUBLE_EQ(ph.batVol, 12);
}

TEST_F(ChannelDialogs, OkOfAStatusChannelWithANegativeLimitKeepsIt) {
    // The -5 from Sta must get through the key filter and the save unchanged.
    open(*fStatus, "P", "D", "vol");
    EXPECT_EQ(fStatus->edt_alarmL1_Min->text(), "-5");
    fStatus->edt_calFormula->setText("[V]/1000");
    fStatus->btn_OK->click();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    TConfig reread(fFile);
    auto lock = reread.Lock();
    const TStatusChannel &c = FindDevice(reread, "P", "D")->staChs[0];
    EXPECT_EQ(c.alarmL1_Min, -5);
    EXPECT_EQ(c.calFormula(), "[V]/1000");
    // The stored record, the slot in the file and the slot in memory all take the new formula.
    EXPECT_EQ(FindDevice(reread, "P", "D")->staChs_All4[0].calFormula(), "[V]/1000");
    EXPECT_EQ(device().staChs_All4[0].calFormula(), "[V]/1000");
}

TEST_F(ChannelDialogs, RefusedOkChangesNothing) {
    struct Case {
        bool sensor;
        const char *field;
        QString text;
        QString reasonPart;
    };
    // Each case leaves exactly one field invalid; status channels allow numbers 1 to 4 only,
    // sensors 1 to 32.
    const Case cases[] = {
        {true, "cbb_chNum", "33", "outside the allowed range 1 to 32"},
        {true, "cbb_chNum", "0", "outside the allowed range 1 to 32"},
        {true, "cbb_chNum", "-1", "outside the allowed range 1 to 32"},
        {true, "cbb_chNum", "40", "outside the allowed range 1 to 32"},
        {false, "cbb_chNum", "5", "outside the allowed range 1 to 4"},
        {false, "cbb_chNum", "7", "outside the allowed range 1 to 4"},
        {true, "cbb_chNum", "", "'' is not a valid integer value"},
        {true, "cbb_chNum", "2x", "'2x' is not a valid integer value"},
        {true, "edt_lmtMin", "", "'' is not a valid floating point value"},
        {true, "edt_alarmL3_Max", "1.2.3", "'1.2.3' is not a valid floating point value"},
        {false, "edt_alarmL2_Min", "--1", "'--1' is not a valid floating point value"},
        {false, "edt_lmtMax", "", "'' is not a valid floating point value"},
    };
    for (const Case &c : cases) {
        // Both dialogs are driven through their common base class.
        TChannelPropertyDialog &d = c.sensor ? static_cast<TChannelPropertyDialog &>(*fSensor) : *fStatus;
        const QString chName = c.sensor ? "s1" : "vol";
        const QByteArray before = FileBytes(fFile);
        QString memBefore;
        {
            auto lock = fCfg->Lock();
            // s1 and vol both use channel 1, so slot 0 is the one an accepted OK would overwrite.
            memBefore = c.sensor ? Describe(sensor("s1")) + Describe(device().senChs_All32[0])
                                 : Describe(device().staChs[0]) + Describe(device().staChs_All4[0]);
        }
        open(d, "P", "D", chName);
        // Fields before the failing one are changed too: none of them may
        // reach the record.
        d.edt_calFormula->setText("[V]*9");
        d.edt_Unit->setText("changed");
        QWidget *w = d.findChild<QWidget *>(c.field);
        ASSERT_NE(w, nullptr) << c.field;
        // Text is set directly, which bypasses the key filter, so inputs like "--1" or "1.2.3"
        // reach validation on OK.
        if (auto *combo = qobject_cast<QComboBox *>(w))
            combo->setEditText(c.text);
        else
            qobject_cast<QLineEdit *>(w)->setText(c.text);
        // Cleared per case, so exactly one box is counted for each refusal.
        boxes.clear();
        d.btn_OK->click();

        ASSERT_EQ(boxes.size(), 1) << c.field << " " << c.text.toStdString();
        EXPECT_TRUE(boxes[0].contains(c.reasonPart)) << boxes[0].toStdString();
        EXPECT_TRUE(d.isVisible()) << c.field;
        EXPECT_EQ(FileBytes(fFile), before) << c.field;
        {
            auto lock = fCfg->Lock();
            const QString memAfter = c.sensor ? Describe(sensor("s1")) + Describe(device().senChs_All32[0])
                                              : Describe(device().staChs[0]) + Describe(device().staChs_All4[0]);
            EXPECT_EQ(memAfter, memBefore) << c.field << " " << c.text.toStdString();
        }
        // Closes the dialog before the next case reopens it.
        d.reject();
    }
}

TEST_F(ChannelDialogs, OkForAChannelThatIsGoneDoesNothing) {
    open(*fSensor, "P", "D", "s1");
    // The name changes after show, so OK finds no matching channel: the dialog stays open and the
    // file keeps its bytes.
    fSensor->chName = "gone";  // e.g. renamed meanwhile
    const QByteArray before = FileBytes(fFile);
    fSensor->btn_OK->click();
    EXPECT_TRUE(fSensor->isVisible());
    EXPECT_EQ(FileBytes(fFile), before);
    fSensor->btn_Cancel->click();
    EXPECT_FALSE(fSensor->clickOK);
    EXPECT_FALSE(fSensor->isVisible());
}

TEST_F(ChannelDialogs, CancelStoresNothing) {
    const QByteArray before = FileBytes(fFile);
    open(*fSensor, "P", "D", "s2");
    fSensor->edt_calFormula->setText("[V]*100");
    fSensor->btn_Cancel->click();
    EXPECT_FALSE(fSensor->clickOK);
    EXPECT_FALSE(fSensor->isVisible());
    EXPECT_EQ(FileBytes(fFile), before);
    auto lock = fCfg->Lock();
    EXPECT_EQ(sensor("s2").calFormula(), "[V]*2");
}

TEST_F(ChannelDialogs, EveryMatchUnderProjectsAndDevicesOfTheNamesIsStored) {
    // Two projects named P each contain devices named D: "c" appears in ID1, ID3, and twice in
    // ID2, where "x" comes before it.
    const QString a = Project("P", Device("D", "ID1", Sen("c", 1, "0")) + Device("D", "ID3", Sen("c", 2, "0")));
    const QString b = Project("P", Device("D", "ID2", Sen("x", 1, "0") + Sen("c", 3, "0") + Sen("c", 4, "0")));
    const QString file = WriteTestConfig(dir.path(), MiniConfig(Mail("M1"), a + b));
    loadConfig();
    open(*fSensor, "P", "D", "c");
    fSensor->cbb_chNum->setEditText("9");
    fSensor->edt_calFormula->setText("[V]-1");
    fSensor->btn_OK->click();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    QStringList seen;
    {
        TConfig reread(file);
        auto lock = reread.Lock();
        for (const TProject &p : reread.Projects())
            for (const TDevice &d : p.devs)
                for (const TSensorChannel &c : d.senChs)
                    seen << QString("%1:%2:%3").arg(c.name).arg(c.chNum).arg(c.calFormula());
    }
    // The first channel of the name in each device; the second "c" of the
    // last device stays as it was.
    EXPECT_EQ(seen, (QStringList{"c:9:[V]-1", "c:9:[V]-1", "x:1:[V]*2", "c:9:[V]-1", "c:4:[V]*2"}));
}

TEST_F(ChannelDialogs, FormulaEditorButtonHandsTheFormulaOverByTheClipboardOnly) {
    // The global editor is swapped for a test instance and restored at the end, before the
    // unique_ptr frees it.
    TForm_FormulaEditor *before = Form_FormulaEditor;
    auto editor = std::make_unique<TForm_FormulaEditor>();
    Form_FormulaEditor = editor.get();
    editor->mmo_FormulaStr->setPlainText("previous formula");

    open(*fSensor, "P", "D", "s1");
    QString clipboardWhileOpen, memoWhileOpen;
    // The zero timer fires only once an event loop runs, which here is while the editor opened by
    // the click below is up; the checks after the click rely on it having run.
    QTimer::singleShot(0, editor.get(), [&] {
        clipboardWhileOpen = QGuiApplication::clipboard()->text();
        memoWhileOpen = editor->mmo_FormulaStr->toPlainText();
        editor->btn_Paste->click();
        editor->mmo_FormulaStr->setPlainText(editor->mmo_FormulaStr->toPlainText() + "+1");
        editor->close();
    });
    fSensor->btn_FormulaEditor->click();

    EXPECT_EQ(clipboardWhileOpen, "[V]*2");
    EXPECT_EQ(memoWhileOpen, "previous formula");         // not loaded on show
    EXPECT_EQ(fSensor->edt_calFormula->text(), "[V]*2");  // nothing read back
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "[V]*2+1");
    // The operator pastes it into the field.
    fSensor->edt_calFormula->selectAll();
    fSensor->edt_calFormula->paste();
    EXPECT_EQ(fSensor->edt_calFormula->text(), "[V]*2+1");
    fSensor->reject();

    Form_FormulaEditor = before;
}

TEST_F(ChannelDialogs, FailedSavePutsChannelAndSlotsBack) {
    // A file that can no longer be read: the store refuses to overwrite it.
    WriteBytes(fFile, "<VARN broken");
    ASSERT_FALSE(fCfg->ReadConfigFileToVars());
    QString memBefore;
    {
        auto lock = fCfg->Lock();
        // Slot 6 is where channel 7 would land; slot 0 is s1's current one.
        memBefore = Describe(sensor("s1")) + Describe(device().senChs_All32[0]) + Describe(device().senChs_All32[6]);
    }
    open(*fSensor, "P", "D", "s1");
    fSensor->cbb_chNum->setEditText("7");
    fSensor->edt_calFormula->setText("[V]*5");
    fSensor->btn_OK->click();
    // One box reports the failed save, and the dialog stays open for another try.
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_TRUE(fSensor->isVisible());
    EXPECT_EQ(FileBytes(fFile), QByteArray("<VARN broken"));
    auto lock = fCfg->Lock();
    EXPECT_EQ(Describe(sensor("s1")) + Describe(device().senChs_All32[0]) + Describe(device().senChs_All32[6]),
              memBefore);
}

TEST_F(ChannelDialogs, TheShippedTextsCoverTheseFormsInBothLanguages) {
    TForm_FormulaEditor editor;
    TForm_LogicalChecking checking;
    // A SaveCount above zero is reported as entries missing for these forms.
    myLanguage = CreateLanguageStore(path("language.xml"), false);  // freed by the fixture
    ASSERT_TRUE(myLanguage->Loaded()) << myLanguage->LoadError().toStdString();
    EXPECT_EQ(myLanguage->SaveCount(), 0) << "entries of these forms are missing from data/language.xml";

    // Forms that already exist are retranslated by the language change; the channel-number lists
    // keep their counts.
    myLanguage->ChangeLanguage("EN");
    EXPECT_EQ(fSensor->windowTitle(), "Sensor channel");
    EXPECT_EQ(fStatus->windowTitle(), "Status channel");
    EXPECT_EQ(fSensor->Label5->text(), "Limits");
    EXPECT_EQ(fStatus->btn_FormulaEditor->text(), "Formula editor");
    EXPECT_EQ(editor.windowTitle(), "Formula editor");
    EXPECT_EQ(editor.btn_Test->text(), "Test");
    EXPECT_EQ(checking.btn_startCheck->text(), "Start check");
    EXPECT_EQ(fStatus->cbb_chNum->count(), 4);
    EXPECT_EQ(fSensor->cbb_chNum->count(), 32);
    // The unit behind the limits is the channel's, whatever the texts say.
    open(*fSensor, "P", "D", "s1");
    EXPECT_EQ(unitTexts(*fSensor), QStringList(8, "mm"));
    fSensor->reject();
    // Switching back shows that the label returns to its Chinese text while the units stay the
    // channel's.
    myLanguage->ChangeLanguage("CN");
    open(*fSensor, "P", "D", "s1");
    EXPECT_EQ(unitTexts(*fSensor), QStringList(8, "mm"));
    EXPECT_EQ(fSensor->Label5->text(), "过滤限制");
    fSensor->reject();
}
