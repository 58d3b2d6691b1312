// The bilingual text store (Chinese "CN" and English) over language.xml.
//
// language.xml:
//   <LANGUAGE>
//     <FORMS>     one element per form (captionCN/captionEN), under it one
//                 element per named component (captionCN/EN, hintCN/EN,
//                 itemsCN/EN with the combo items joined by "|")
//     <MESSAGES>  MSG001, MSG002, ... MSG301 ... with strCN / strEN
//     <KEYWORD>   one element per key (TIMEUNIT_SEC, PROJECT, ...) with
//                 strCN / strEN
//
// Every message and keyword text of the program lives only in that file.
// Code refers to them in these forms, written LITERALLY so that the test
// tests/core/test_texts_complete.cpp can find each one in the sources and
// check that data/language.xml holds it with both texts:
//
//   GetLanguageMessage(301)                       message number as an integer literal
//   GetLanguageKeyword("TIMEUNIT_SEC")            key as a string literal
//   myLanguage->GetLanguageMsgStr(301)            also with a second argument
//   myLanguage->GetLanguageMsgStr(301, "strEN")
//   myLanguage->GetLanguageKeywordStr("MENU_RESTART")
//   myLanguage->GetLanguageKeywordStr("MENU_RESTART", "strCN")
//
// (QStringLiteral("KEY"), QLatin1String("KEY") and u"KEY"_s are
// recognised as well.) A one-line helper that only passes its argument on,
// such as  QString Msg(int n) { return GetLanguageMessage(n); },  is
// followed: Msg(302) is checked too. A number or key built at run time
// cannot be checked (the test lists such calls as notes); call with
// literals.
//
// Threads: every look-up may be made from any thread; the document is
// guarded by one mutex. Changes (setters, completing the form entries, the
// translator dialog) run on the main thread.
//
// A missing or unreadable file, or a file without one of the sections,
// leaves an empty store (or an empty section): messages read "MSG" with
// their three-digit number, keywords and control texts are empty. The
// problem is reported once, and the file is never written in that state.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

class QMenu;
class QWidget;

// Text of message number n in the current language ("MSG" + three digits
// when the store has no such message, or no store exists yet).
QString GetLanguageMessage(int n);
// Text of a keyword in the current language (empty when missing).
QString GetLanguageKeyword(const QString &key);

// The element name of a message: "MSG" + the number with at least three
// digits (MSG002, MSG301, MSG1234).
QString LanguageMessageName(int msgNum);

// Texts of one component as the form walk finds them; a member that is
// not set means the component has no such property.
struct TLanguageTexts {
    bool hasCaption = false;
    QString caption;
    bool hasHint = false;
    QString hint;
    bool hasItems = false;
    QString items;  // joined by "|", no "|" after the last item
};

class TLanguage {
public:
    // Loads languageFileName and builds the ignore list. No form is
    // touched; the program creates the store through CreateLanguageStore
    // (language_form.h), which also completes the form entries.
    explicit TLanguage(const QString &languageFileName);
    virtual ~TLanguage();
    TLanguage(const TLanguage &) = delete;
    TLanguage &operator=(const TLanguage &) = delete;

    // The current language: "CN" selects the Chinese texts, anything else
    // the English ones. Read and written under the store's lock, since the
    // mail threads look texts up while the operator switches languages.
    QString LanStrCNorEN() const;
    void SetLanStrCNorEN(const QString &lanStr);
    // Names of forms and controls that ChangeLanguage never touches
    // (compared without regard to letter case).
    QStringList AgnoreControlList;
    bool ControlNeedAgnore(const QString &ctrlName) const;

    // Messages.
    QString GetLanguageMsgStr(int msgNum) const;
    QString GetLanguageMsgStr(int msgNum, const QString &attName) const;
    void SetLanguageMsgStr(int msgNum, const QString &attValue);
    void SetLanguageMsgStr(int msgNum, const QString &attName, const QString &attValue);
    // Keywords.
    QString GetLanguageKeywordStr(const QString &keyName) const;
    QString GetLanguageKeywordStr(const QString &keyName, const QString &attName) const;
    void SetLanguageKeywordStr(const QString &keyName, const QString &attValue);
    void SetLanguageKeywordStr(const QString &keyName, const QString &attName, const QString &attValue);

    // The attribute of the current language: strCN or strEN.
    QString CurrentStrAttribute() const;
    bool IsChinese() const;

    // ---- Form entries, by element names only (no widgets involved) ----
    bool HasFormEntry(const QString &formName) const;
    QString GetFormAttribute(const QString &formName, const QString &attName) const;
    bool HasControlEntry(const QString &formName, const QString &controlName) const;
    // Attribute of a control's element; empty when the form, the control
    // or the attribute is missing.
    QString GetControlAttribute(const QString &formName, const QString &controlName, const QString &attName) const;
    // Sets the attribute of an existing control element in memory; false
    // when the element does not exist.
    bool SetControlAttribute(const QString &formName, const QString &controlName, const QString &attName,
                             const QString &attValue);
    // Completing entries (in memory): adds the form's element with its
    // caption in both languages when missing; returns true when it added.
    bool AddFormEntryIfMissing(const QString &formName, const QString &caption);
    // Adds a control's element under an existing form element when missing,
    // with the texts in both languages; returns true when it added.
    bool AddControlEntryIfMissing(const QString &formName, const QString &controlName, const TLanguageTexts &texts);
    // Names of the control elements of a form, in file order.
    QStringList ControlEntryNames(const QString &formName) const;

    // ---- File ----
    QString FileName() const { return fXML_FileName; }
    // True when the file was read and holds all three sections.
    bool Loaded() const;
    // What went wrong while loading (empty when nothing did).
    QString LoadError() const;
    // Saves the whole document atomically in the encoding the file was
    // read with. Refused (false) when the file could not be read at start,
    // so an unreadable file is never overwritten. On failure the reason
    // is in *error when given, and is reported once per failure.
    bool Save(QString *error = nullptr);
    // Number of successful saves since creation (tests, diagnostics).
    int SaveCount() const;
    // The encoding named by the file's declaration ("UTF-8" when none).
    QString FileEncoding() const;

    // ---- Widget side (defined in language_form.cpp, widget library) ----
    // Makes lanStr current and applies the texts to every form.
    void ChangeLanguage(const QString &lanStr);
    // Attribute of a control of a live form (empty when the form or the
    // control does not exist or has no element).
    QString GetLanguageAttributesStr(const QString &formName, const QString &controlName, const QString &attName);
    // Sets that attribute and saves the file; nothing for ignored names.
    void SetLanguageAttributesStr(const QString &formName, const QString &controlName, const QString &attName,
                                  const QString &attValue);
    // The translator: edits the texts of the right-clicked control.
    void LangPopupMenuPopup(QWidget *control);
    // Adds missing form and component entries for every form of the
    // program and saves when anything was added. Returns the number of
    // elements added.
    int CompleteFormEntries();
    // The translator trigger; exists only when RightKey was on at creation.
    QMenu *fPopupMenu_Lang = nullptr;

    // Settings the store reads from the configuration while it runs; the
    // main window points them at myConfig. Defaults: RightKey as at
    // creation, hints shown, no program name, language "CN".
    std::function<bool()> RightKeyNow;
    std::function<bool()> ShowHintNow;
    std::function<QString()> ConfiguredLanguage;
    // Main window caption parts: program name, version text and the
    // program file's last-write time ("YYYY/MM/DD HH:MM:SS").
    std::function<QString()> AppNameText;
    std::function<QString()> VersionText;
    std::function<QString()> BuildTimeText;
    // Frees the widget parts (the popup); set by the widget side.
    std::function<void()> ReleaseWidgetParts;

private:
    struct Doc;
    std::unique_ptr<Doc> d;
    QString fXML_FileName;
    QString fLanStr = QStringLiteral("CN");
    mutable std::recursive_mutex fMutex;

    QString lookUp(const char *section, const QString &name, const QString &attName, bool messageFallback) const;
    void setIn(const char *section, const QString &name, const QString &attName, const QString &attValue);
};

// The process-wide text store; created by the main window when it is first
// shown, kept until exit.
extern TLanguage *myLanguage;
