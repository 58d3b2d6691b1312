// TForm_FormulaEditor: writes and tries out a channel's conversion formula.
//
// Pickers and buttons insert functions, operators and brackets at the
// memo's caret; the formula travels to and from the channel dialogs through
// the clipboard as plain text (the editor puts its formula there whenever it
// closes); a test puts a value in place of one variable and evaluates the
// result with the editor's own calculator. Nothing is stored in the
// configuration.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "services/calculator.h"
#include "ui/dialogs/formsupport.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TForm_FormulaEditor : public TFormBase {
    Q_OBJECT
public:
    explicit TForm_FormulaEditor(QWidget *parent = nullptr);
    ~TForm_FormulaEditor() override;

    // The editor's own calculator, kept for the life of the form.
    std::unique_ptr<TCalculator> myCal;

    QLabel *Label1 = nullptr;  // title
    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label2 = nullptr;
    QPushButton *btn_Paste = nullptr;
    QPushButton *btn_Copy = nullptr;
    QPushButton *btn_Clear = nullptr;
    QPlainTextEdit *mmo_FormulaStr = nullptr;
    QPushButton *btn_Add = nullptr;
    QPushButton *btn_Sub = nullptr;
    QPushButton *btn_Mul = nullptr;
    QPushButton *btn_Div = nullptr;
    QPushButton *btn_ParL = nullptr;
    QPushButton *btn_ParR = nullptr;
    QComboBox *cbb_OtherOperat = nullptr;
    QComboBox *cbb_AglToRad = nullptr;
    QComboBox *cbb_trigFun = nullptr;
    QComboBox *cbb_regard = nullptr;
    QComboBox *cbb_Logic = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *edt_VarStr = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *edt_VarValue = nullptr;
    QPushButton *btn_Test = nullptr;
    QPlainTextEdit *mmo_Result = nullptr;

    // The entries of the pickers, in order, as the operator sees them.
    static QStringList OtherOperatEntries();
    static QStringList AglToRadEntries();
    static QStringList TrigFunEntries();
    static QStringList RegardEntries();
    static QStringList LogicEntries();
    // The text a picker entry puts into the formula: the entry itself, or
    // the form the calculator reads where the entry names something it does
    // not know ("Power(,)", " Comma ", " BracketL ", " BracketR ").
    static QString InsertedText(const QString &entry);

    // Handlers (also called by tests).
    void FormShow() override;
    void btn_TestClick();
    void btn_PasteClick();
    void btn_CopyClick();
    void btn_ClearClick();
    void btn_AddClick();
    void btn_SubClick();
    void btn_MulClick();
    void btn_DivClick();
    void btn_ParLClick();
    void btn_ParRClick();
    void cbb_OtherOperatChange(int index);
    void cbb_AglToRadChange(int index);
    void cbb_trigFunChange(int index);
    void cbb_regardChange(int index);
    void cbb_LogicChange(int index);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void buildLayout();
    // Puts text in place of the memo's selection (at the caret when there is
    // none); with caretBeforeClose the caret ends before a closing ")" that
    // ends the text.
    void insertAtCaret(const QString &text, bool caretBeforeClose);
    void pickerChange(QComboBox *picker, int index, bool caretBeforeClose);
    void fillPicker(QComboBox *picker, const QStringList &entries, const QString &captionKey);
};

// The one instance, created with the other dialog forms at start-up.
extern TForm_FormulaEditor *Form_FormulaEditor;
