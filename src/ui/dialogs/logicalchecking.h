// TForm_LogicalChecking: runs the consistency check of the configuration and
// shows its report (errors and warnings, numbered) as plain text.
#pragma once

#include "ui/dialogs/formsupport.h"

class QFrame;
class QLabel;
class QPushButton;
class QTextEdit;

class TForm_LogicalChecking : public TFormBase {
    Q_OBJECT
public:
    explicit TForm_LogicalChecking(QWidget *parent = nullptr);
    ~TForm_LogicalChecking() override;

    QFrame *Panel1 = nullptr;
    QLabel *Label1 = nullptr;
    QPushButton *btn_startCheck = nullptr;
    QFrame *Panel2 = nullptr;
    QFrame *Panel3 = nullptr;
    QFrame *Panel4 = nullptr;
    QTextEdit *redt_checkResult = nullptr;

    void FormShow() override;
    // Builds a fresh report from a snapshot of the configuration.
    void btn_startCheckClick();
};

extern TForm_LogicalChecking *Form_LogicalChecking;
