// The status-channel and sensor-channel dialogs: one class, since the two
// kinds differ only in the range of the channel number and the sensor's
// note. OK writes the channel of that name in every matching project and
// device, and rebuilds their channel slots at once: the conversion and the
// alarm colours read the slots, and they should follow the edit without
// waiting for the next read of the file.
#pragma once

#include <array>

#include "ui/dialogs/propertydialog.h"

class QLabel;
class QLineEdit;
class QComboBox;
class QPushButton;

class TChannelPropertyDialog : public TPropertyDialog {
    Q_OBJECT
public:
    enum class TKind { Status, Sensor };
    TChannelPropertyDialog(TKind kind, const QString &formName, const QString &captionCN, QWidget *parent = nullptr);

    TKind Kind() const { return fKind; }
    // Highest channel number of the dialog's kind (4 or 32).
    int MaxChannelNumber() const;

    QLabel *Label1 = nullptr;
    QLineEdit *edt_name = nullptr;
    QLabel *Label2 = nullptr;
    QComboBox *cbb_chNum = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *edt_calFormula = nullptr;
    QPushButton *btn_FormulaEditor = nullptr;
    QLabel *Label4 = nullptr;
    QLineEdit *edt_Unit = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *edt_lmtMin = nullptr;
    QLineEdit *edt_lmtMax = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *edt_alarmL1_Min = nullptr;
    QLineEdit *edt_alarmL1_Max = nullptr;
    QLabel *Label7 = nullptr;
    QLineEdit *edt_alarmL2_Min = nullptr;
    QLineEdit *edt_alarmL2_Max = nullptr;
    QLabel *Label8 = nullptr;
    QLineEdit *edt_alarmL3_Min = nullptr;
    QLineEdit *edt_alarmL3_Max = nullptr;
    // The unit shown behind each limit edit, in the order of the edits.
    QLabel *lbl_unit1 = nullptr, *lbl_unit2 = nullptr, *lbl_unit3 = nullptr, *lbl_unit4 = nullptr;
    QLabel *lbl_unit5 = nullptr, *lbl_unit6 = nullptr, *lbl_unit7 = nullptr, *lbl_unit8 = nullptr;
    // Sensor dialog only (null in the status dialog).
    QLabel *Label9 = nullptr;
    QLineEdit *edt_note = nullptr;

    // The eight limit edits in record order: lmtMin, lmtMax, alarmL1_Min ...
    std::array<QLineEdit *, 8> LimitEdits() const;
    std::array<QLabel *, 8> UnitLabels() const;

    void FormShow() override;
    // Shows the unit behind every limit edit.
    void edt_UnitChange(const QString &text);
    // Puts the formula on the clipboard and opens the formula editor;
    // nothing is read back (the operator pastes the edited formula).
    void btn_FormulaEditorClick();

protected:
    bool storeOK() override;

private:
    QWidget *limitRow(QLineEdit *&minEdit, const char *minName, QLabel *&minUnit, QLineEdit *&maxEdit,
                      const char *maxName, QLabel *&maxUnit, int firstUnit);

    TKind fKind;
};

class TForm_SensorChannelProperty : public TChannelPropertyDialog {
    Q_OBJECT
public:
    explicit TForm_SensorChannelProperty(QWidget *parent = nullptr);
};

class TForm_StatusChannelProperty : public TChannelPropertyDialog {
    Q_OBJECT
public:
    explicit TForm_StatusChannelProperty(QWidget *parent = nullptr);
};

extern TForm_SensorChannelProperty *Form_SensorChannelProperty;
extern TForm_StatusChannelProperty *Form_StatusChannelProperty;
