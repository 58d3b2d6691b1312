/*
 * Builds the one-line input form and the confirmation form on the shared dialog base. Questions
 * are asked through the confirmation form, or through a standard message box when that form does
 * not exist.
 */
#include "ui/dialogs/form_input.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

// The shared instances; they stay null until CreateDialogForms makes them.
TForm_Input *Form_Input = nullptr;
TForm_Confirmation *Form_Confirmation = nullptr;

TForm_Input::TForm_Input(QWidget *parent) : TDialogForm(QStringLiteral("Form_Input"), QStringLiteral("输入"), parent) {
    lbl_Info = newLabel(QStringLiteral("lbl_Info"), QStringLiteral("请输入："));
    lbl_Info->setWordWrap(true);
    edt_inputStr = newEdit(QStringLiteral("edt_inputStr"));
    edt_inputStr->setMinimumWidth(380);
    grid()->addWidget(lbl_Info, 0, 0);
    grid()->addWidget(edt_inputStr, 1, 0);
    // The prompt label doubles as the edit's field label.
    setFieldLabel(edt_inputStr, lbl_Info);
    finishLayout();
}

void TForm_Input::FormShow() {
    // Clears clickOK so an OK from an earlier showing does not carry over, and puts the cursor in
    // the edit.
    clickOK = false;
    edt_inputStr->setFocus(Qt::OtherFocusReason);
}

TForm_Confirmation::TForm_Confirmation(QWidget *parent)
    : TDialogForm(QStringLiteral("Form_Confirmation"), QStringLiteral("确认"), parent) {
    lbl_Info = newLabel(QStringLiteral("lbl_Info"), QStringLiteral("确定吗？"));
    lbl_Info->setWordWrap(true);
    lbl_Info->setMinimumWidth(380);
    grid()->addWidget(lbl_Info, 0, 0);
    finishLayout();
}

void TForm_Confirmation::FormShow() { clickOK = false; }

bool AskConfirmation(QWidget *parent, const QString &caption, const QString &question) {
    if (!Form_Confirmation)
        return QMessageBox::question(parent, caption, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    Form_Confirmation->setWindowTitle(caption);
    Form_Confirmation->lbl_Info->setText(question);
    // Modal; the answer is clickOK, which FormShow resets to false at each showing.
    Form_Confirmation->exec();
    return Form_Confirmation->clickOK;
}
