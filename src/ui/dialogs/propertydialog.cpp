/*
 * Implements the shared dialog frame and the item-editing frame. TDialogForm lays a grid of labels
 * and fields over a right-aligned button row; subclasses fill the grid, and finishLayout places
 * the buttons, at the latest on the first show. Each field's label is remembered, so a refused
 * conversion can name the field and put the focus in it. TPropertyDialog runs storeOK inside an
 * exception guard, and assignAndSave does the record change and the file save under one
 * configuration lock.
 */
#include "ui/dialogs/propertydialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <exception>

#include "config/config.h"
#include "config/confignotifier.h"
#include "ui/msgbox.h"

namespace {

// The numeric key filter as an event filter of one edit.
class TNumericKeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    // Returns true to drop the key. Only plain typed characters and backspace reach the numeric
    // check; keys without text and control characters such as Enter, Tab and Esc pass on, so the
    // edit and the dialog still handle them.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto *edit = qobject_cast<QLineEdit *>(watched);
        auto *key = static_cast<QKeyEvent *>(event);
        if (!edit || key->text().isEmpty()) return false;
        // Shortcuts (copy, paste, select all) are no typed characters.
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
        const QChar ch = key->text().at(0);
        if (ch.unicode() < 32 && ch != QLatin1Char('\b')) return false;
        // Inverted: an accepted character is let through, and a refused one is consumed.
        return !TDialogForm::edt_numKeyPress(edit, ch);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// TDialogForm

TDialogForm::TDialogForm(const QString &formName, const QString &captionCN, QWidget *parent, bool withOK)
    : TFormBase(parent) {
    setObjectName(formName);
    setWindowTitle(captionCN);
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto *outer = new QVBoxLayout(this);
    fBody = new QVBoxLayout;
    fGrid = new QGridLayout;
    fGrid->setHorizontalSpacing(8);
    fGrid->setVerticalSpacing(6);
    fBody->addLayout(fGrid);
    outer->addLayout(fBody);
    fButtons = new QHBoxLayout;
    fButtons->addStretch(1);
    outer->addLayout(fButtons);

    if (withOK) {
        btn_OK = new QPushButton(QStringLiteral("确定"), this);
        btn_OK->setObjectName(QStringLiteral("btn_OK"));
        btn_OK->setDefault(true);
        btn_OK->setAutoDefault(true);
        // The lambda calls the virtual method, so a subclass override such as TPropertyDialog's
        // runs.
        connect(btn_OK, &QPushButton::clicked, this, [this] { btn_OKClick(); });
    }
    btn_Cancel = new QPushButton(QStringLiteral("取消"), this);
    btn_Cancel->setObjectName(QStringLiteral("btn_Cancel"));
    // Not auto-default, so Enter pressed while Cancel has the focus still triggers OK.
    btn_Cancel->setAutoDefault(false);
    connect(btn_Cancel, &QPushButton::clicked, this, [this] { btn_CancelClick(); });
}

void TDialogForm::btn_OKClick() {
    clickOK = true;
    accept();
}

void TDialogForm::btn_CancelClick() { reject(); }

// Esc and the close box also end here, so every way out without OK leaves clickOK false.
void TDialogForm::reject() {
    clickOK = false;
    QDialog::reject();
}

bool TDialogForm::edt_numKeyPress(QLineEdit *edit, QChar key) {
    if (!edit) return false;
    const bool sel = edit->hasSelectedText();
    // Example: text "12.5" with "2." selected gives start 1 and length 2, the span the typed
    // character would replace.
    const int start = sel ? edit->selectionStart() : edit->cursorPosition();
    const int length = sel ? static_cast<int>(edit->selectedText().size()) : 0;
    return dlg::NumericKeyAccepted(key, edit->text(), start, length);
}

void TDialogForm::InstallNumericKeyFilter(QLineEdit *edit) { edit->installEventFilter(new TNumericKeyFilter(edit)); }

void TDialogForm::MakeDigitsOnly(QLineEdit *edit) {
    // The pattern also matches empty text, so an empty edit passes the validator.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
}

QLabel *TDialogForm::newLabel(const QString &name, const QString &captionCN) {
    auto *l = new QLabel(captionCN, this);
    l->setObjectName(name);
    return l;
}

QLineEdit *TDialogForm::newEdit(const QString &name) {
    auto *e = new QLineEdit(this);
    e->setObjectName(name);
    e->setMinimumWidth(220);
    return e;
}

QComboBox *TDialogForm::newCombo(const QString &name, bool editable, const QStringList &items) {
    auto *c = new QComboBox(this);
    c->setObjectName(name);
    c->setEditable(editable);
    if (editable) c->setInsertPolicy(QComboBox::NoInsert);
    c->addItems(items);
    c->setMinimumWidth(220);
    return c;
}

QCheckBox *TDialogForm::newCheck(const QString &name, const QString &captionCN) {
    auto *c = new QCheckBox(captionCN, this);
    c->setObjectName(name);
    return c;
}

void TDialogForm::addRow(QLabel *label, QWidget *field, QWidget *extra) {
    if (label) {
        fGrid->addWidget(label, fRows, 0, Qt::AlignRight | Qt::AlignVCenter);
        setFieldLabel(field, label);
    }
    if (field) fGrid->addWidget(field, fRows, 1);
    if (extra) fGrid->addWidget(extra, fRows, 2);
    ++fRows;
}

QLineEdit *TDialogForm::addEditRow(QLabel *&label, const QString &labelName, const QString &captionCN,
                                   const QString &editName, QWidget *extra) {
    label = newLabel(labelName, captionCN);
    QLineEdit *edit = newEdit(editName);
    addRow(label, edit, extra);
    return edit;
}

void TDialogForm::setFieldLabel(QWidget *field, QLabel *label) {
    if (!field || !label) return;
    fLabels.insert(field, label);
    label->setBuddy(field);
}

void TDialogForm::finishLayout() {
    // Runs once, so a subclass call followed by showEvent does not add the buttons twice.
    if (fLaidOut) return;
    fLaidOut = true;
    if (btn_OK) fButtons->addWidget(btn_OK);
    fButtons->addWidget(btn_Cancel);
    // The window takes exactly its layout's size and cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

QString TDialogForm::labelOf(const QWidget *field) const {
    const auto it = fLabels.constFind(field);
    if (it == fLabels.constEnd() || !it.value()) return QString();
    return it.value()->text();
}

void TDialogForm::refuse(const dlg::TFieldConverter &c) {
    showError(c.Error());
    // The failed field is found by object name, the name toInt and toFloat pass to the converter;
    // when no widget matches, only the message is shown.
    if (auto *w = findChild<QWidget *>(c.FailedKey())) {
        w->setFocus(Qt::OtherFocusReason);
        if (auto *e = qobject_cast<QLineEdit *>(w)) e->selectAll();
    }
}

void TDialogForm::showError(const QString &text) { ShowMessageBox(this, text, TMsgKind::Warning); }

void TDialogForm::showEvent(QShowEvent *event) {
    // Covers subclasses that did not call finishLayout; activating the layout sizes the window
    // before it appears.
    if (!fLaidOut) {
        finishLayout();
        layout()->activate();
    }
    TFormBase::showEvent(event);
}

// ---------------------------------------------------------------------------
// TPropertyDialog

void TPropertyDialog::btn_OKClick() {
    // clickOK is true from here on, also when storeOK keeps the dialog open; a later Cancel resets
    // it.
    clickOK = true;
    bool close = false;
    try {
        close = storeOK();
    } catch (const std::exception &e) {
        // An exception keeps the dialog open, and nothing is accepted.
        showError(QString::fromUtf8(e.what()));
        return;
    }
    if (close) accept();
}

int TPropertyDialog::toInt(dlg::TFieldConverter &c, const QLineEdit *edit, int min, int max) const {
    return c.Int(edit->objectName(), labelOf(edit), edit->text(), min, max);
}

int TPropertyDialog::toInt(dlg::TFieldConverter &c, const QComboBox *combo, int min, int max) const {
    return c.Int(combo->objectName(), labelOf(combo), combo->currentText(), min, max);
}

double TPropertyDialog::toFloat(dlg::TFieldConverter &c, const QLineEdit *edit) const {
    return c.Float(edit->objectName(), labelOf(edit), edit->text());
}

int TPropertyDialog::assignAndSave(const std::function<bool()> &assign, const std::function<void()> &undo,
                                   bool reRead) {
    // Without a configuration the result is 0, as for a missing record, and nothing is shown.
    if (!myConfig) return 0;
    QString error;
    {
        // The lock lasts to the end of the block, covering assign, the save and any undo as one
        // step, and it is released before the message box appears.
        auto lock = myConfig->Lock();
        if (!assign()) return 0;
        if (myConfig->WriteConfigFileFromVars(reRead)) return 1;
        error = myConfig->LastError();
        if (undo) undo();
    }
    // An empty error still gives a message: "config.xml: the file was not saved".
    showError(QStringLiteral("config.xml: ") + (error.isEmpty() ? QStringLiteral("the file was not saved") : error));
    return -1;
}

void TPropertyDialog::reportSaved(const QString &tag, const QString &name) {
    emit ConfigNotifier().itemSaved(tag, name);
}
