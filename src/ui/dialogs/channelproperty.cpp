/*
 * Builds the channel property dialog for either channel kind and moves one channel's settings
 * between the configuration and the dialog's fields. FormShow finds the matching channels with
 * forEachMatch while holding the configuration lock, copies the last match into a TChannelValues,
 * and fills the fields from it. storeOK parses the fields into a TChannelValues. storeChannel then
 * gives assignAndSave two steps: one records a TBackup for each match, writes the values and
 * rebuilds each device's channel slots; the other puts the recorded channels and slots back. The
 * two subclasses only choose the kind, the form name and the caption.
 */
#include "ui/dialogs/channelproperty.h"

#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>
#include <type_traits>
#include <vector>

#include "config/config.h"
#include "config/dialogfields.h"
#include "ui/dialogs/formulaeditor.h"

// The shared instances of the two dialogs; they stay null until CreateDialogForms makes them.
TForm_SensorChannelProperty *Form_SensorChannelProperty = nullptr;
TForm_StatusChannelProperty *Form_StatusChannelProperty = nullptr;

namespace {

// Chooses a device's channel vector from the channel type at compile time, so each template below
// serves both kinds.
template <class Ch>
std::vector<Ch> &channelList(TDevice &d) {
    if constexpr (std::is_same_v<Ch, TSensorChannel>)
        return d.senChs;
    else
        return d.staChs;
}

// Calls f(device, channel) for the first channel named chName in every
// device named devName of every project named prjName (under the lock).
template <class Ch, class F>
int forEachMatch(TConfig &cfg, const QString &prjName, const QString &devName, const QString &chName, F f) {
    int n = 0;
    for (TProject &p : cfg.Projects()) {
        if (p.name != prjName) continue;
        for (TDevice &d : p.devs) {
            if (d.name != devName) continue;
            for (Ch &c : channelList<Ch>(d)) {
                if (c.name != chName) continue;
                f(d, c);
                ++n;
                // Only the first channel of this name in a device is handed on; a second one with
                // the same name in that device is skipped.
                break;
            }
        }
    }
    // The number of channels handed to f, e.g. 2 for one match in each of two devices, or 0 when
    // nothing matches.
    return n;
}

// The settings of a channel that the dialog shows and stores.
struct TChannelValues {
    int chNum = 0;
    QString calFormula, unitStr, note;
    // Holds lmtMin, lmtMax, then the min and max of alarm levels L1 to L3, which is the order
    // LimitEdits uses, so index k matches edit k.
    std::array<double, 8> limits{};
};

// Copies a channel into the values the dialog works on. The formula comes through calFormula(),
// and the note is copied only from a sensor channel, so a status channel gives an empty note.
template <class Ch>
TChannelValues valuesOf(const Ch &c) {
    TChannelValues v;
    v.chNum = c.chNum;
    v.calFormula = c.calFormula();
    v.unitStr = c.unitStr;
    v.limits = {c.lmtMin,      c.lmtMax,      c.alarmL1_Min, c.alarmL1_Max,
                c.alarmL2_Min, c.alarmL2_Max, c.alarmL3_Min, c.alarmL3_Max};
    if constexpr (std::is_same_v<Ch, TSensorChannel>) v.note = c.note;
    return v;
}

// The reverse of valuesOf. The formula goes through SetCalFormula, and a status channel ignores
// the note.
template <class Ch>
void assignTo(Ch &c, const TChannelValues &v) {
    c.chNum = v.chNum;
    c.SetCalFormula(v.calFormula);
    c.unitStr = v.unitStr;
    c.lmtMin = v.limits[0];
    c.lmtMax = v.limits[1];
    c.alarmL1_Min = v.limits[2];
    c.alarmL1_Max = v.limits[3];
    c.alarmL2_Min = v.limits[4];
    c.alarmL2_Max = v.limits[5];
    c.alarmL3_Min = v.limits[6];
    c.alarmL3_Max = v.limits[7];
    if constexpr (std::is_same_v<Ch, TSensorChannel>) c.note = v.note;
}

// One channel as it was before OK, with its device's slots.
template <class Ch>
struct TBackup {
    // dev and channel point into the configuration's vectors, so they are valid only while those
    // vectors are not resized between the assign step and its undo. old, sta and sen are copies
    // taken before the write.
    TDevice *dev;
    Ch *channel;
    Ch old;
    std::array<TStatusChannel, kStatusSlots> sta;
    std::array<TSensorChannel, kSensorSlots> sen;
};

// Finds, assigns and saves; returns what assignAndSave returns.
template <class Ch, class Save>
int storeChannel(const QString &prjName, const QString &devName, const QString &chName, const TChannelValues &v,
                 Save save) {
    // Declared outside both steps, so the undo step sees what the assign step recorded.
    std::vector<TBackup<Ch>> backups;
    return save(
        [&] {
            // Cleared first, so that running the assign step again does not record a channel
            // twice.
            backups.clear();
            forEachMatch<Ch>(*myConfig, prjName, devName, chName, [&](TDevice &d, Ch &c) {
                backups.push_back({&d, &c, c, d.staChs_All4, d.senChs_All32});
            });
            // Every channel is written before any slots are rebuilt, so a device's slots are built
            // from its already written channels.
            for (TBackup<Ch> &b : backups) assignTo(*b.channel, v);
            for (TBackup<Ch> &b : backups) RefreshChannelSlots(*b.dev);
            // False when no channel matched; storeOK reads the resulting 0 as not found.
            return !backups.empty();
        },
        [&] {
            // Walks the records from last to first, restoring each channel and both slot arrays of
            // its device.
            for (auto it = backups.rbegin(); it != backups.rend(); ++it) {
                *it->channel = it->old;
                it->dev->staChs_All4 = it->sta;
                it->dev->senChs_All32 = it->sen;
            }
        });
}

}  // namespace

// ---------------------------------------------------------------------------

TChannelPropertyDialog::TChannelPropertyDialog(TKind kind, const QString &formName, const QString &captionCN,
                                               QWidget *parent)
    : TPropertyDialog(formName, captionCN, parent), fKind(kind) {
    // The choices run from "1" to MaxChannelNumber(), e.g. "1" to "32" when the maximum is 32.
    QStringList numbers;
    for (int n = 1; n <= MaxChannelNumber(); ++n) numbers << QString::number(n);

    edt_name = addEditRow(Label1, QStringLiteral("Label1"), QStringLiteral("通道名称"), QStringLiteral("edt_name"));
    // The name is display only: FormShow and storeOK use chName, not this edit, to find the
    // channel.
    edt_name->setEnabled(false);

    Label2 = newLabel(QStringLiteral("Label2"), QStringLiteral("通道号码"));
    // Editable, so a number can also be typed in; storeOK checks it against 1 to
    // MaxChannelNumber().
    cbb_chNum = newCombo(QStringLiteral("cbb_chNum"), true, numbers);
    cbb_chNum->setCurrentIndex(0);
    addRow(Label2, cbb_chNum);

    Label3 = newLabel(QStringLiteral("Label3"), QStringLiteral("计算公式"));
    edt_calFormula = newEdit(QStringLiteral("edt_calFormula"));
    btn_FormulaEditor = new QPushButton(QStringLiteral("公式编辑器"), this);
    btn_FormulaEditor->setObjectName(QStringLiteral("btn_FormulaEditor"));
    // Never becomes the default button, so Return keeps going to the dialog's default button.
    btn_FormulaEditor->setAutoDefault(false);
    addRow(Label3, edt_calFormula, btn_FormulaEditor);

    edt_Unit = addEditRow(Label4, QStringLiteral("Label4"), QStringLiteral("单位"), QStringLiteral("edt_Unit"));

    struct Row {
        QLabel *&label;
        const char *name, *caption;
        QLineEdit *&minEdit;
        const char *minName;
        QLabel *&minUnit;
        QLineEdit *&maxEdit;
        const char *maxName;
        QLabel *&maxUnit;
    };
    Row rows[] = {
        {Label5, "Label5", "过滤限制", edt_lmtMin, "edt_lmtMin", lbl_unit1, edt_lmtMax, "edt_lmtMax", lbl_unit2},
        {Label6, "Label6", "预警级别L1", edt_alarmL1_Min, "edt_alarmL1_Min", lbl_unit3, edt_alarmL1_Max,
         "edt_alarmL1_Max", lbl_unit4},
        {Label7, "Label7", "预警级别L2", edt_alarmL2_Min, "edt_alarmL2_Min", lbl_unit5, edt_alarmL2_Max,
         "edt_alarmL2_Max", lbl_unit6},
        {Label8, "Label8", "预警级别L3", edt_alarmL3_Min, "edt_alarmL3_Min", lbl_unit7, edt_alarmL3_Max,
         "edt_alarmL3_Max", lbl_unit8},
    };
    // Unit labels are numbered in pairs per row: row one gets lbl_unit1 and lbl_unit2, and row
    // four gets lbl_unit7 and lbl_unit8. This matches the order of UnitLabels().
    int unit = 1;
    for (Row &r : rows) {
        r.label = newLabel(QLatin1String(r.name), QString::fromUtf8(r.caption));
        QWidget *row = limitRow(r.minEdit, r.minName, r.minUnit, r.maxEdit, r.maxName, r.maxUnit, unit);
        unit += 2;
        addRow(r.label, row);
        // Both edits of a row take the row's label as their field label, which labelOf later
        // returns for messages about that field.
        setFieldLabel(r.minEdit, r.label);
        setFieldLabel(r.maxEdit, r.label);
    }

    // Only the sensor dialog gets a note row. In the status dialog Label9 and edt_note stay null,
    // and FormShow and storeOK test for that.
    if (fKind == TKind::Sensor) {
        edt_note = addEditRow(Label9, QStringLiteral("Label9"), QStringLiteral("备注说明"), QStringLiteral("edt_note"));
    }

    // The eight limit edits accept numeric keys only. Typing in the unit edit updates all eight
    // unit labels as it goes.
    for (QLineEdit *e : LimitEdits()) InstallNumericKeyFilter(e);
    connect(edt_Unit, &QLineEdit::textChanged, this, &TChannelPropertyDialog::edt_UnitChange);
    connect(btn_FormulaEditor, &QPushButton::clicked, this, &TChannelPropertyDialog::btn_FormulaEditorClick);
    finishLayout();
}

// Builds a row of min edit, unit, "~", max edit, unit, and hands the new widgets back through the
// reference parameters. The unit labels are named from firstUnit and firstUnit + 1.
QWidget *TChannelPropertyDialog::limitRow(QLineEdit *&minEdit, const char *minName, QLabel *&minUnit,
                                          QLineEdit *&maxEdit, const char *maxName, QLabel *&maxUnit, int firstUnit) {
    auto *row = new QWidget(this);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto edit = [&](const char *name) {
        auto *e = new QLineEdit(row);
        e->setObjectName(QLatin1String(name));
        e->setFixedWidth(110);
        return e;
    };
    auto unitLabel = [&](int n) {
        auto *l = new QLabel(row);
        l->setObjectName(QStringLiteral("lbl_unit%1").arg(n));
        l->setTextFormat(Qt::PlainText);  // the unit text as the operator typed it
        // Initial unit text, shown until FormShow or the unit edit replaces it.
        l->setText(QStringLiteral("kPa"));
        l->setMinimumWidth(40);
        return l;
    };
    minEdit = edit(minName);
    minUnit = unitLabel(firstUnit);
    maxEdit = edit(maxName);
    maxUnit = unitLabel(firstUnit + 1);
    h->addWidget(minEdit);
    h->addWidget(minUnit);
    h->addWidget(new QLabel(QStringLiteral("~"), row));
    h->addWidget(maxEdit);
    h->addWidget(maxUnit);
    h->addStretch(1);
    return row;
}

// Sensor dialogs allow channel numbers up to kSensorSlots, and status dialogs up to kStatusSlots.
int TChannelPropertyDialog::MaxChannelNumber() const { return fKind == TKind::Sensor ? kSensorSlots : kStatusSlots; }

// Uses the same order as TChannelValues::limits and UnitLabels(), so index k refers to the same
// limit in all three.
std::array<QLineEdit *, 8> TChannelPropertyDialog::LimitEdits() const {
    return {edt_lmtMin,      edt_lmtMax,      edt_alarmL1_Min, edt_alarmL1_Max,
            edt_alarmL2_Min, edt_alarmL2_Max, edt_alarmL3_Min, edt_alarmL3_Max};
}

std::array<QLabel *, 8> TChannelPropertyDialog::UnitLabels() const {
    return {lbl_unit1, lbl_unit2, lbl_unit3, lbl_unit4, lbl_unit5, lbl_unit6, lbl_unit7, lbl_unit8};
}

// Connected to textChanged of edt_Unit, and also called by FormShow, because setting the same text
// does not emit the signal.
void TChannelPropertyDialog::edt_UnitChange(const QString &text) {
    for (QLabel *l : UnitLabels()) l->setText(text);
}

void TChannelPropertyDialog::FormShow() {
    edt_name->setText(chName);
    // Without a configuration only the name is set, and the other fields keep what they last
    // showed.
    if (!myConfig) return;
    // Copied under the lock, shown after it; when several channels match,
    // the last one is shown.
    std::optional<TChannelValues> shown;
    {
        auto lock = myConfig->Lock();
        if (fKind == TKind::Sensor)
            forEachMatch<TSensorChannel>(*myConfig, prjName, devName, chName,
                                         [&](TDevice &, TSensorChannel &c) { shown = valuesOf(c); });
        else
            forEachMatch<TStatusChannel>(*myConfig, prjName, devName, chName,
                                         [&](TDevice &, TStatusChannel &c) { shown = valuesOf(c); });
    }
    // The unit labels follow the unit also when the shown unit did not
    // change (a change of language puts their built-in caption back).
    if (!shown) {
        // Nothing matched, so every field except the name keeps what it showed before.
        edt_UnitChange(edt_Unit->text());
        return;
    }
    // The number is selected when it is one of the list entries, and it is set as edit text in any
    // case. A stored number outside the list, e.g. 0, is therefore still shown.
    const QString num = dlg::FormatInt(shown->chNum);
    const int i = cbb_chNum->findText(num);
    if (i >= 0) cbb_chNum->setCurrentIndex(i);
    cbb_chNum->setEditText(num);
    edt_calFormula->setText(shown->calFormula);
    edt_Unit->setText(shown->unitStr);
    edt_UnitChange(shown->unitStr);
    const auto edits = LimitEdits();
    // Each limit is formatted with dlg::FormatFloat; limits[k] goes to edit k.
    for (size_t k = 0; k < edits.size(); ++k) edits[k]->setText(dlg::FormatFloat(shown->limits[k]));
    if (edt_note) edt_note->setText(shown->note);
}

bool TChannelPropertyDialog::storeOK() {
    // Every field is converted through this converter, and c.Ok() is checked only once all of them
    // have been read.
    dlg::TFieldConverter c;
    TChannelValues v;
    // Must lie in 1 to MaxChannelNumber(); e.g. 33 typed in a dialog whose maximum is 32 makes
    // c.Ok() false.
    v.chNum = toInt(c, cbb_chNum, 1, MaxChannelNumber());
    v.calFormula = edt_calFormula->text();
    v.unitStr = edt_Unit->text();
    const auto edits = LimitEdits();
    for (size_t k = 0; k < edits.size(); ++k) v.limits[k] = toFloat(c, edits[k]);
    if (edt_note) v.note = edt_note->text();
    if (!c.Ok()) {
        refuse(c);
        return false;
    }
    // The fields are checked even without a configuration, but nothing is stored and the dialog
    // stays open.
    if (!myConfig) return false;

    // Wraps assignAndSave so that storeChannel can call it with its own assign and undo lambdas.
    auto save = [this](const std::function<bool()> &assign, const std::function<void()> &undo) {
        return assignAndSave(assign, undo);
    };
    const int result = fKind == TKind::Sensor ? storeChannel<TSensorChannel>(prjName, devName, chName, v, save)
                                              : storeChannel<TStatusChannel>(prjName, devName, chName, v, save);
    // Not found (0): nothing happens and the dialog stays open; a failed
    // save (-1) was shown and put everything back.
    if (result != 1) return false;
    // Reports the save with a tag for the channel kind together with the channel name.
    reportSaved(fKind == TKind::Status ? QStringLiteral("STA_XXX") : QStringLiteral("SEN_XXX"), chName);
    return true;
}

void TChannelPropertyDialog::btn_FormulaEditorClick() {
    QGuiApplication::clipboard()->setText(edt_calFormula->text());
    // Created here on first use if CreateDialogForms has not made it yet, then shown modally.
    if (!Form_FormulaEditor) Form_FormulaEditor = new TForm_FormulaEditor;
    Form_FormulaEditor->exec();
}

// ---------------------------------------------------------------------------

TForm_SensorChannelProperty::TForm_SensorChannelProperty(QWidget *parent)
    : TChannelPropertyDialog(TKind::Sensor, QStringLiteral("Form_SensorChannelProperty"), QStringLiteral("传感器属性"),
                             parent) {}

TForm_StatusChannelProperty::TForm_StatusChannelProperty(QWidget *parent)
    : TChannelPropertyDialog(TKind::Status, QStringLiteral("Form_StatusChannelProperty"),
                             QStringLiteral("监测设备状态通道属性"), parent) {}
