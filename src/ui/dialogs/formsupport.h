// TFormBase: what every dialog form of the program does when it is shown.
// It is placed over the main window, its hints (tool tips) follow the
// configuration, and FormShow fills it. A show that is the window system's
// own (restoring a minimised form) does none of this, so that what the
// operator has typed stays.
#pragma once

#include <QDialog>

class TFormHintSwitch;

class TFormBase : public QDialog {
    Q_OBJECT
public:
    explicit TFormBase(QWidget *parent = nullptr);

    // Fills the form before it appears. An error is shown in a box and the
    // form shows all the same.
    virtual void FormShow() {}
    // Whether the controls' hints show (ShowHint as it was at the last show).
    bool HintsShown() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    TFormHintSwitch *fHints;
};
