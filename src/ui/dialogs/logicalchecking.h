// TForm_LogicalChecking: runs the consistency check of the configuration and
// shows its report (errors and warnings, numbered) as plain text.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class QTextEdit;
class TFormHintSwitch;

class TForm_LogicalChecking : public QDialog {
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

    void FormShow();
    // Builds a fresh report from a snapshot of the configuration.
    void btn_startCheckClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    TFormHintSwitch *fHints = nullptr;
};

extern TForm_LogicalChecking *Form_LogicalChecking;
