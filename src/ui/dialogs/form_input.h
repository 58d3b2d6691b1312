// The input box (one line of text) and the confirmation box of the tree
// commands.
#pragma once

#include "ui/dialogs/propertydialog.h"

class QLabel;
class QLineEdit;

class TForm_Input : public TDialogForm {
    Q_OBJECT
public:
    explicit TForm_Input(QWidget *parent = nullptr);

    QLabel *lbl_Info = nullptr;
    QLineEdit *edt_inputStr = nullptr;

    // Resets clickOK.
    void FormShow() override;
};

class TForm_Confirmation : public TDialogForm {
    Q_OBJECT
public:
    explicit TForm_Confirmation(QWidget *parent = nullptr);

    QLabel *lbl_Info = nullptr;

    // Resets clickOK (the hint display follows ShowHint as on every form).
    void FormShow() override;
};

extern TForm_Input *Form_Input;
extern TForm_Confirmation *Form_Confirmation;

// Asks the operator to confirm: with Form_Confirmation (caption and question),
// or a message box while it does not exist. True to go on.
bool AskConfirmation(QWidget *parent, const QString &caption, const QString &question);
