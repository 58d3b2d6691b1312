// The text store: every caption, hint, combo list, message and keyword of
// the user interface in Chinese ("CN") and English, kept in language.xml so
// that texts can be corrected and translated without a new build.
//
// language.xml holds three sections under LANGUAGE: FORMS (an element per
// form, under it one per named control, with captionCN/EN, hintCN/EN and
// itemsCN/EN, items joined by "|"), MESSAGES (MSG001 ... with strCN/strEN)
// and KEYWORD (an element per key with strCN/strEN).
//
// Write message numbers and keys as literals where the code asks for them
// (GetLanguageMessage(301), GetLanguageKeyword("TIMEUNIT_SEC"), the
// TLanguage look-ups, or a one-line helper that passes its argument on):
// tests/core/test_texts_complete.cpp finds every such call in the sources
// and checks that data/language.xml has both texts for it. A number or key
// computed at run time escapes that check.
//
// Look-ups may come from any thread (the mail runs log messages); one mutex
// guards the document. Everything that changes the store runs on the main
// thread.
//
// An unreadable file, or one that lacks a section, leaves that part empty:
// a message then reads "MSG" and its number, a keyword or control text is
// empty. That is reported once, and such a file is never overwritten.
//
// The program carries the language.xml it was built with. A build never
// overwrites the run folder's file (the operator may have edited it), so a
// file laid out by an earlier build lacks the texts added since; at start
// the store takes every entry the file lacks from the carried copy, in both
// languages, and saves the file with them (AddMissingShippedEntries).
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

// The language.xml this build ships, as carried inside the program (empty
// only if the build lost it).
QByteArray ShippedLanguageFile();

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

    // The current language; any value but "CN" means English. Under the
    // lock: the mail runs look texts up while the operator switches.
    QString LanStrCNorEN() const;
    void SetLanStrCNorEN(const QString &lanStr);
    // Forms and controls whose texts the program sets itself (the tree,
    // the project and device boxes, the main window, ...), so a language
    // change leaves them alone; any letter case.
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
    // Completing from the shipped texts (in memory; the caller saves):
    // every form, control, message and keyword element the shipped file
    // has and this file lacks is copied with all its attributes (both
    // languages), placed after the element that precedes it in the shipped
    // file. An element this file has keeps its texts, however edited (also
    // empty or missing ones). Nothing is added when the file was not read,
    // nor into a section the file lacks; an element with a text the file's
    // encoding cannot hold is left out, so that the file can still be
    // saved. Returns the number of elements added.
    int AddMissingShippedEntries();
    // The same from the given shipped file's bytes.
    int AddMissingEntriesFrom(const QByteArray &shippedXml);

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
    // Saves so far (for tests: a save that did not happen shows here).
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
    // The right-click menu that opens the translator; made only when the
    // configuration's RightKey is on at creation.
    QMenu *fPopupMenu_Lang = nullptr;

    // Settings the store reads from the configuration while it runs; the
    // main window points them at myConfig. Defaults: RightKey as at
    // creation, hints shown, no program name, language "CN".
    std::function<bool()> RightKeyNow;
    std::function<bool()> ShowHintNow;
    std::function<QString()> ConfiguredLanguage;
    // What the main window's caption is made of (ChangeLanguage sets it):
    // the program's name, its version and build time.
    std::function<QString()> AppNameText;
    std::function<QString()> VersionText;
    std::function<QString()> BuildTimeText;
    // Frees the widget parts (the popup); set by the widget side.
    std::function<void()> ReleaseWidgetParts;
    // Called once the popup has put the texts on every form again (after
    // an edit of a text, or as it opens first): the main window puts back
    // what its pages show beside those texts (figures, titles, layout).
    std::function<void()> TextsReapplied;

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
