#include "ui/dialogs/formsupport.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QScreen>
#include <QShowEvent>
#include <exception>

#include "config/config.h"
#include "services/utils.h"
#include "ui/msgbox.h"

// Swallows the tool-tip events of a form and all its controls while hints
// are off.
class TFormHintSwitch : public QObject {
public:
    explicit TFormHintSwitch(QWidget *form) : QObject(form), fForm(form) {}

    // Applies the setting to the form and the controls it has now.
    void Apply(bool show) {
        fShow = show;
        fForm->removeEventFilter(this);
        fForm->installEventFilter(this);
        for (QWidget *w : fForm->findChildren<QWidget *>()) {
            w->removeEventFilter(this);
            w->installEventFilter(this);
        }
    }
    bool Showing() const { return fShow; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::ToolTip && !fShow) return true;
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *fForm;
    bool fShow = true;
};

namespace {

// The centre of the program's main window (the shown QMainWindow), else of
// the screen.
QPoint centreOfMainWindow(const QWidget *form) {
    QRect area;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != form && w->isVisible() && qobject_cast<QMainWindow *>(w)) area = w->frameGeometry();
    if (!area.isValid())
        if (QScreen *s = QGuiApplication::primaryScreen()) area = s->availableGeometry();
    return area.isValid() ? area.center() : QPoint();
}

}  // namespace

TFormBase::TFormBase(QWidget *parent) : QDialog(parent), fHints(new TFormHintSwitch(this)) {}

bool TFormBase::HintsShown() const { return fHints->Showing(); }

void TFormBase::showEvent(QShowEvent *event) {
    if (!event->spontaneous()) {
        const QSize size = this->size().expandedTo(sizeHint());
        if (const QPoint centre = centreOfMainWindow(this); !centre.isNull())
            move(centre - QPoint(size.width() / 2, size.height() / 2));
        fHints->Apply(!myConfig || myConfig->ShowHint());
        try {
            FormShow();
        } catch (...) {
            ShowMessageBox(this, ExceptionText(std::current_exception()), TMsgKind::Warning);
        }
    }
    QDialog::showEvent(event);
}
