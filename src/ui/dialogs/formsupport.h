// Support of the forms that are not property dialogs (the formula editor,
// the consistency check): the hint switch and the placing of the window.
#pragma once

#include <QObject>
#include <QSize>

class QWidget;

// Switches the hints (tool tips) of one form on or off as a whole: while
// off, every tool-tip event of the form's controls is swallowed.
class TFormHintSwitch : public QObject {
public:
    explicit TFormHintSwitch(QWidget *form);

    // Applies the setting to the form and all its present controls.
    void Apply(bool show);
    bool Showing() const { return fShow; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *fForm;
    bool fShow = true;
};

// The configured hint setting (on when no configuration exists).
bool ConfiguredShowHint();

// Centres a window of that size over the program's main window (the shown
// QMainWindow), over the screen when none is shown.
void CentreOverMainWindow(QWidget *form, QSize size);
