// The widget side of the text store: completing and applying the form
// texts, the translator popup and its dialog TForm_LanguageNodeSetting.
//
// A form is a top-level widget of ours with an object name (Qt's own
// windows, popups and names starting with "qt_" are not forms). Its
// components are its named descendants that are not windows themselves
// (menus excepted), in child order. Texts map onto widgets as follows:
//   caption  QLabel / QAbstractButton text, QGroupBox title, QMenu title,
//            QAction text, the tab text of a QTabWidget page; the form's
//            own caption is its window title
//   hint     the tool tip of any widget or action
//   items    the list of a QComboBox, joined by "|"
#pragma once

#include <QDialog>

#include "services/language.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// Creates the text store as the program does when the main window is
// first shown: the translator popup when rightKey is on, the file loaded,
// the entries it lacks taken from the shipped texts, those of every form
// still without them added, and the file saved once when anything was
// added.
TLanguage *CreateLanguageStore(const QString &languageFileName, bool rightKey);

// The forms the text store works on, ordered by name.
QList<QWidget *> LanguageForms();
// The components of a form, in child order.
QList<QObject *> LanguageComponents(QWidget *form);
// The texts component o has now (which of caption, hint, items apply).
TLanguageTexts LanguageTextsOf(QObject *o);

// The translator dialog: edits one control's texts in both languages.
class TForm_LanguageNodeSetting : public QDialog {
    Q_OBJECT
public:
    explicit TForm_LanguageNodeSetting(QWidget *parent = nullptr);

    bool clickOK = false;

    QGroupBox *grpbox_langCN = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *edt_captionCN = nullptr;
    QLineEdit *edt_hintCN = nullptr;
    QPlainTextEdit *mmo_itemsCN = nullptr;
    QGroupBox *grpbox_langEN = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *edt_captionEN = nullptr;
    QLineEdit *edt_hintEN = nullptr;
    QPlainTextEdit *mmo_itemsEN = nullptr;
    QPushButton *btn_OK = nullptr;
    QPushButton *btn_Cancel = nullptr;

    void btn_OKClick();
    void btn_CancelClick();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool fShowHint = true;
};

// The one instance, created at start-up (or by the first translator popup).
extern TForm_LanguageNodeSetting *Form_LanguageNodeSetting;
