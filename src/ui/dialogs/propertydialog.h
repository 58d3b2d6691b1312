// TDialogForm is the frame of every dialog of the program: a fixed-size
// window over the main window with OK and Cancel, clickOK for the caller,
// and hints as the configuration wants them. The controls carry Chinese
// captions; the text store re-captions them by object name.
//
// TPropertyDialog is the frame of the dialogs that edit one item. Its OK
// checks every field before it changes anything, so a bad field changes
// nothing; it then writes the record, found again by name, in one locked
// step with the save (a failed save puts the record back), and reports the
// save to whoever shows the configuration (TConfigNotifier).
// Subclasses build their controls with the helpers below, then call
// finishLayout().
#pragma once

#include <QHash>
#include <QPointer>
#include <climits>
#include <functional>

#include "config/dialogfields.h"
#include "ui/dialogs/formsupport.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class TDialogForm : public TFormBase {
    Q_OBJECT
public:
    // formName is the form's object name (the text store's key, e.g.
    // "Form_POP3Property"); captionCN its built-in caption. A form without
    // OK (withOK false) has only btn_Cancel.
    TDialogForm(const QString &formName, const QString &captionCN, QWidget *parent = nullptr, bool withOK = true);

    // True once OK was pressed; false after Cancel, Esc or the close box.
    bool clickOK = false;

    QPushButton *btn_OK = nullptr;
    QPushButton *btn_Cancel = nullptr;

    // Handlers: btn_OKClick by default sets clickOK and closes.
    virtual void btn_OKClick();
    virtual void btn_CancelClick();

    // Numeric key filter of the coordinate and limit fields: whether the
    // typed character key may enter the edit (see dlg::NumericKeyAccepted).
    static bool edt_numKeyPress(QLineEdit *edit, QChar key);
    // Installs that filter on an edit.
    static void InstallNumericKeyFilter(QLineEdit *edit);
    // Lets only the digits 0 to 9 into an edit (typed or pasted); it may
    // still be left empty.
    static void MakeDigitsOnly(QLineEdit *edit);

    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

    // ---- Building the controls in code ----
    // The body above the button row: a two-column grid of label and field
    // (a third column for units and notes).
    QGridLayout *grid() const { return fGrid; }
    QVBoxLayout *body() const { return fBody; }
    // Creates a named label with its built-in caption (not yet placed).
    QLabel *newLabel(const QString &name, const QString &captionCN);
    QLineEdit *newEdit(const QString &name);
    QComboBox *newCombo(const QString &name, bool editable, const QStringList &items = {});
    QCheckBox *newCheck(const QString &name, const QString &captionCN);
    // Adds a grid row: label (may be null), field, optional third widget.
    // The label names the field in the messages of a refused OK.
    void addRow(QLabel *label, QWidget *field, QWidget *extra = nullptr);
    // A row of a new label (given back in label) and a new edit beside it.
    QLineEdit *addEditRow(QLabel *&label, const QString &labelName, const QString &captionCN, const QString &editName,
                          QWidget *extra = nullptr);
    // Names a field in messages without placing anything.
    void setFieldLabel(QWidget *field, QLabel *label);
    // Puts the button row under the body and fixes the size.
    void finishLayout();
    // Adds a button to the button row, left of OK and Cancel.
    QHBoxLayout *buttonRow() const { return fButtons; }

    // ---- Reporting ----
    // Shown caption of a field's label (empty when it has none).
    QString labelOf(const QWidget *field) const;
    // Shows the converter's error and puts the focus into the failing field.
    void refuse(const dlg::TFieldConverter &c);
    void showError(const QString &text);

private:
    QVBoxLayout *fBody = nullptr;
    QGridLayout *fGrid = nullptr;
    QHBoxLayout *fButtons = nullptr;
    int fRows = 0;
    bool fLaidOut = false;
    QHash<const QWidget *, QPointer<QLabel>> fLabels;
};

class TPropertyDialog : public TDialogForm {
    Q_OBJECT
public:
    using TDialogForm::TDialogForm;

    // Which item the dialog edits: the project, the device within it, the
    // channel within the device, the mail or FTP server. Set by the caller
    // before it shows the dialog.
    QString prjName, devName, chName, sevName;

    // OK: sets clickOK, then runs storeOK(); closes when that returns true.
    void btn_OKClick() override;

protected:
    // Converts, checks and stores; returns whether the dialog may close.
    // The default closes at once.
    virtual bool storeOK() { return true; }

    // Conversion shortcuts: the field's object name and label go with it.
    int toInt(dlg::TFieldConverter &c, const QLineEdit *edit, int min = INT_MIN, int max = INT_MAX) const;
    int toInt(dlg::TFieldConverter &c, const QComboBox *combo, int min = INT_MIN, int max = INT_MAX) const;
    double toFloat(dlg::TFieldConverter &c, const QLineEdit *edit) const;

    // Runs assign under the configuration's lock; assign returns whether
    // the record was found. When it was, the file is saved (re-read as
    // given); a failed save runs undo (under the same lock) and is shown.
    // Returns 1 when saved, 0 when the record was not found, -1 when the
    // save failed.
    int assignAndSave(const std::function<bool()> &assign, const std::function<void()> &undo, bool reRead = false);

    // Tells whoever shows the configuration that the item was saved
    // (TConfigNotifier::itemSaved).
    static void reportSaved(const QString &tag, const QString &name = {});
};
