// The bilingual text store: the document of language.xml, its look-ups and
// its saving. The parts that walk the forms live in language_form.cpp.
#include "services/language.h"

#include <QFile>
#include <cerrno>
#include <iconv.h>
#include <optional>
#include <pugixml.hpp>

#include "services/utils.h"

// Stays null until the store is created; GetLanguageMessage and GetLanguageKeyword read it once
// into a local and fall back to the message name or an empty text when it is null.
TLanguage *myLanguage = nullptr;

namespace {

// Element names in language.xml: the root, then the three sections that every look-up and
// AddMissingEntriesFrom go through.
constexpr const char *kRoot = "LANGUAGE";
constexpr const char *kForms = "FORMS";
constexpr const char *kMessages = "MESSAGES";
constexpr const char *kKeywords = "KEYWORD";

// pugixml is used with char strings, so each element name, attribute name and value crosses as
// UTF-8, from QString through U8 and back through Q.
std::string U8(const QString &s) { return s.toStdString(); }
QString Q(const char *s) { return QString::fromUtf8(s); }

// Tells the operator (a message box in the program, standard error
// without one). Never called with the store's lock held: a message box
// runs an event loop, and the mail threads must not wait for it.
void ReportProblem(const QString &text) { ShowMessage(text); }

// Converts between encodings with iconv; nullopt when the text does not
// convert (an unknown encoding or a character the target lacks).
std::optional<QByteArray> Recode(const QByteArray &in, const char *from, const char *to) {
    // iconv_open takes the target first and the source second. An open failure gives an iconv_t of
    // -1, not null.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    QByteArray out;
    // Room for four output bytes per input byte plus 16, so 10 input bytes start with 56. When
    // that is not enough, the E2BIG branch below doubles the buffer and goes on.
    out.resize(in.size() * 4 + 16);
    char *inPtr = const_cast<char *>(in.constData());
    size_t inLeft = static_cast<size_t>(in.size());
    char *outPtr = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    bool ok = true;
    while (inLeft > 0) {
        size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) {
                // resize may move the data, so the write position is kept as an offset and rebuilt
                // on the new buffer.
                qsizetype used = outPtr - out.data();
                out.resize(out.size() * 2);
                outPtr = out.data() + used;
                outLeft = static_cast<size_t>(out.size() - used);
                continue;
            }
            // Any other error (a sequence invalid in the source, a character the target lacks, an
            // incomplete sequence at the end) stops the loop and returns nullopt.
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    // Trims the buffer to the bytes actually written.
    out.resize(outPtr - out.data());
    return out;
}

// Encodings pugixml reads itself; every other declared one goes through
// iconv both ways.
bool NativeEncoding(const QString &enc) {
    // The comparison ignores case. An empty name means the file declares no encoding, which XML
    // reads as UTF-8. The prefix tests accept forms such as UTF-16LE and UTF-32BE.
    QString e = enc.toUpper();
    return e.isEmpty() || e == QLatin1String("UTF-8") || e == QLatin1String("UTF8") ||
           e.startsWith(QLatin1String("UTF-16")) || e.startsWith(QLatin1String("UTF-32")) ||
           e == QLatin1String("ISO-8859-1") || e == QLatin1String("LATIN1");
}

// The iconv name used to read and to write a declared encoding. The
// Chinese ones are read as GB18030 (which contains them all) and written
// as GBK, the code page they are written in on their home systems.
QByteArray IconvName(const QString &enc, bool forWriting) {
    QString e = enc.toUpper();
    if (e == QLatin1String("GB2312") || e == QLatin1String("GBK") || e == QLatin1String("CP936") ||
        e == QLatin1String("X-GBK") || e == QLatin1String("EUC-CN") || e == QLatin1String("GB_2312-80"))
        return forWriting ? QByteArray("GBK") : QByteArray("GB18030");
    // Any other name goes to iconv upper-cased, for example "shift_jis" becomes "SHIFT_JIS".
    return e.toLatin1();
}

// Collects what pugixml serialises in memory, so Save can recode it and hand the whole file to
// SaveFileAtomically in one piece.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void *data, size_t size) override { out.append(static_cast<const char *>(data), size); }
};

}  // namespace

QByteArray ShippedLanguageFile() {
    QFile f(QStringLiteral(":/varn/shipped/language.xml"));
    // Empty when the resource cannot be opened. AddMissingEntriesFrom then fails to parse it and
    // adds nothing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString LanguageMessageName(int msgNum) {
    // Negative numbers skip the padding, which would put the fill zeros before the minus sign, so
    // -5 gives "MSG-5". Otherwise 2 gives "MSG002" and 1234 keeps its four digits: "MSG1234".
    if (msgNum < 0) return QStringLiteral("MSG") + QString::number(msgNum);
    return QStringLiteral("MSG") + QStringLiteral("%1").arg(msgNum, 3, 10, QLatin1Char('0'));
}

QString GetLanguageMessage(int n) {
    TLanguage *l = myLanguage;
    return l ? l->GetLanguageMsgStr(n) : LanguageMessageName(n);
}

QString GetLanguageKeyword(const QString &key) {
    TLanguage *l = myLanguage;
    return l ? l->GetLanguageKeywordStr(key) : QString();
}

// The parsed language.xml and its load state, guarded by TLanguage::fMutex. A readable but
// incomplete document may still be completed and saved; an unreadable one is reset to empty and
// never written.
struct TLanguage::Doc {
    pugi::xml_document doc;
    bool readable = false;  // parsed, with the LANGUAGE root: may be saved
    bool complete = false;  // ... and all three sections present
    QString loadError;
    QString encoding;  // as declared; empty: UTF-8
    // The encoding pugixml saves with. When iconv recoded the file on load, this stays UTF-8, and
    // Save recodes the output back to the declared encoding.
    pugi::xml_encoding pugiEncoding = pugi::encoding_utf8;
    int saves = 0;

    pugi::xml_node root() const { return doc.child(kRoot); }
    pugi::xml_node section(const char *name) const { return root().child(name); }
    pugi::xml_node form(const QString &formName) const {
        // An empty name yields a null node. pugixml null nodes chain, so a missing section, form
        // or control also ends in a null node, and its attribute values read as "".
        if (formName.isEmpty()) return {};
        return section(kForms).child(U8(formName).c_str());
    }
    pugi::xml_node control(const QString &formName, const QString &controlName) const {
        if (controlName.isEmpty()) return {};
        return form(formName).child(U8(controlName).c_str());
    }

    // Whether every attribute of e can be written in the file's encoding.
    bool canHold(pugi::xml_node e) const {
        const QString enc = encoding.toUpper();
        const bool latin1 = enc == QLatin1String("ISO-8859-1") || enc == QLatin1String("LATIN1");
        // Latin-1 is also read natively but cannot hold everything, so it gets its own test. Only
        // e's own attributes are tested here; its children are tested when addMissing recurses
        // into them.
        if (NativeEncoding(encoding) && !latin1) return true;  // a Unicode encoding
        const QByteArray target = IconvName(encoding, true);
        for (pugi::xml_attribute a : e.attributes()) {
            const QString v = Q(a.value());
            if (latin1) {
                // Latin-1 holds exactly the code points up to 0xFF, so one code unit above that,
                // such as a Chinese character, rejects the whole element.
                for (QChar c : v)
                    if (c.unicode() > 0xff) return false;
            } else if (!Recode(v.toUtf8(), "UTF-8", target.constData())) {
                return false;
            }
        }
        return true;
    }

    // Copies into `to` every element child of `from` that `to` lacks (the
    // first of a name counts), each after the element that precedes it in
    // `from`; below that, `depth` more levels the same way. Returns the
    // number of elements added.
    int addMissing(pugi::xml_node to, pugi::xml_node from, int depth) {
        int added = 0;
        // anchor is the last element of `to` that matches one in `from`, found or added. Example:
        // `from` holds A, B, C and `to` holds C, A. A is found and becomes the anchor, B is
        // inserted after A, and C is found. An element refused by canHold leaves the anchor
        // unchanged and is not descended into.
        pugi::xml_node anchor;
        for (pugi::xml_node e : from.children()) {
            if (e.type() != pugi::node_element) continue;
            pugi::xml_node have = to.child(e.name());
            if (!have) {
                if (!canHold(e)) continue;
                // Used when nothing precedes the missing element yet, so that it leads the section
                // rather than following elements of `to` that `from` does not have.
                pugi::xml_node first = to.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
                if (anchor)
                    have = to.insert_child_after(e.name(), anchor);
                else if (first)
                    have = to.insert_child_before(e.name(), first);
                else
                    have = to.append_child(e.name());
                // Only attributes are copied. Child elements come in only through the recursion
                // below, so at depth 0 a copied element has no children.
                for (pugi::xml_attribute a : e.attributes()) have.append_copy(a);
                ++added;
            }
            anchor = have;
            // Recursion also enters elements `to` already had, so an existing form still gets the
            // controls it lacks.
            if (depth > 0) added += addMissing(have, e, depth - 1);
        }
        return added;
    }
};

TLanguage::TLanguage(const QString &languageFileName) : d(std::make_unique<Doc>()), fXML_FileName(languageFileName) {
    AgnoreControlList = {QStringLiteral("cbb_PrjName"),     QStringLiteral("cbb_DevName"),
                         QStringLiteral("cbb_AxisY"),       QStringLiteral("cbb_Skins"),
                         QStringLiteral("tv_Projects"),     QStringLiteral("panel_Left"),
                         QStringLiteral("Form_Main"),       QStringLiteral("lbl_reCal"),
                         QStringLiteral("DBGrid_Original"), QStringLiteral("DBGrid_Physical")};
    // Placeholders until the main window rebinds these to the configuration; until then the
    // language reads "CN".
    RightKeyNow = [] { return false; };
    ShowHintNow = [] { return true; };
    ConfiguredLanguage = [] { return QStringLiteral("CN"); };
    AppNameText = [] { return QString(); };
    VersionText = [] { return QString(); };
    BuildTimeText = [] { return QString(); };

    QFile f(languageFileName);
    QString problem;
    if (!f.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("cannot open %1: %2").arg(languageFileName, f.errorString());
    } else {
        QByteArray bytes = f.readAll();
        f.close();
        QString declared = XmlDeclaredEncoding(bytes);
        pugi::xml_parse_result res;
        // parse_declaration keeps the XML declaration in the tree, so a save writes back the
        // declared encoding. parse_comments keeps the file's comments across a save.
        const unsigned opts = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments;
        if (!NativeEncoding(declared)) {
            // Files in an encoding pugixml cannot read are turned into UTF-8 first and parsed as
            // UTF-8. On failure `res` stays default-constructed and the problem.isEmpty() test
            // below keeps this message.
            auto utf8 = Recode(bytes, IconvName(declared, false).constData(), "UTF-8");
            if (!utf8) {
                problem =
                    QStringLiteral("%1 declares the encoding %2, which cannot be read").arg(languageFileName, declared);
            } else {
                res =
                    d->doc.load_buffer(utf8->constData(), static_cast<size_t>(utf8->size()), opts, pugi::encoding_utf8);
                d->encoding = declared;
                d->pugiEncoding = pugi::encoding_utf8;
            }
        } else {
            // pugixml detects the encoding itself and reports it in res.encoding, which Save
            // reuses so the file keeps its encoding.
            res = d->doc.load_buffer(bytes.constData(), static_cast<size_t>(bytes.size()), opts, pugi::encoding_auto);
            d->encoding = declared;
            d->pugiEncoding = res.encoding;
        }
        if (problem.isEmpty() && !res) {
            problem = QStringLiteral("%1 is not well-formed XML (%2 at byte %3)")
                          .arg(languageFileName, Q(res.description()))
                          .arg(static_cast<qlonglong>(res.offset));
        }
        if (problem.isEmpty() && !d->doc.child(kRoot))
            problem = QStringLiteral("%1 has no LANGUAGE element").arg(languageFileName);
        // A document with the root counts as readable even when sections are missing. Look-ups in
        // a missing section come back empty, and completion skips it.
        if (problem.isEmpty()) {
            d->readable = true;
            QStringList missing;
            for (const char *s : {kForms, kMessages, kKeywords})
                if (!d->section(s)) missing << Q(s);
            if (missing.isEmpty())
                d->complete = true;
            else
                problem = QStringLiteral("%1 lacks the section(s) %2")
                              .arg(languageFileName, missing.join(QStringLiteral(", ")));
        } else {
            // Drops any partly parsed tree so that look-ups find nothing and Save refuses.
            d->doc.reset();
        }
    }
    // The constructor holds no lock, so the report may open a message box here.
    if (!problem.isEmpty()) {
        d->loadError = problem;
        ReportProblem(QStringLiteral("语言文件读取失败，缺少的文字将显示为消息编号或空白。\n"
                                     "The language file could not be read completely; missing texts show as message "
                                     "numbers or stay empty.\n%1")
                          .arg(problem));
    }
}

TLanguage::~TLanguage() {
    // The widget side may never have set this, so it is tested first.
    if (ReleaseWidgetParts) ReleaseWidgetParts();
}

QString TLanguage::LanStrCNorEN() const {
    // The mutex matters because mail threads read the language while the main thread switches it.
    std::lock_guard lock(fMutex);
    return fLanStr;
}

void TLanguage::SetLanStrCNorEN(const QString &lanStr) {
    std::lock_guard lock(fMutex);
    fLanStr = lanStr;
}

// Case-sensitive: "cn" counts as English.
bool TLanguage::IsChinese() const { return LanStrCNorEN() == QLatin1String("CN"); }

QString TLanguage::CurrentStrAttribute() const {
    return IsChinese() ? QStringLiteral("strCN") : QStringLiteral("strEN");
}

bool TLanguage::ControlNeedAgnore(const QString &ctrlName) const {
    return AgnoreControlList.contains(ctrlName, Qt::CaseInsensitive);
}

// With messageFallback, an empty text (missing element, missing attribute or empty value) returns
// the name itself. For example, MSG301 without strEN reads "MSG301" in English. Keywords pass
// false and get "".
QString TLanguage::lookUp(const char *section, const QString &name, const QString &attName,
                          bool messageFallback) const {
    std::lock_guard lock(fMutex);
    QString text;
    if (!name.isEmpty()) {
        pugi::xml_node n = d->section(section).child(U8(name).c_str());
        if (n) text = Q(n.attribute(U8(attName).c_str()).value());
    }
    if (text.isEmpty() && messageFallback) return name;
    return text;
}

// Changes only the document in memory; Save writes it. An element missing from the section is not
// created, and the call does nothing. A missing attribute is appended.
void TLanguage::setIn(const char *section, const QString &name, const QString &attName, const QString &attValue) {
    std::lock_guard lock(fMutex);
    if (name.isEmpty() || attName.isEmpty()) return;
    pugi::xml_node n = d->section(section).child(U8(name).c_str());
    if (!n) return;
    pugi::xml_attribute a = n.attribute(U8(attName).c_str());
    if (!a) a = n.append_attribute(U8(attName).c_str());
    a.set_value(U8(attValue).c_str());
}

// CurrentStrAttribute takes and releases the lock before lookUp takes it again, so a language
// switch between the two may apply.
QString TLanguage::GetLanguageMsgStr(int msgNum) const { return GetLanguageMsgStr(msgNum, CurrentStrAttribute()); }

QString TLanguage::GetLanguageMsgStr(int msgNum, const QString &attName) const {
    return lookUp(kMessages, LanguageMessageName(msgNum), attName, true);
}

void TLanguage::SetLanguageMsgStr(int msgNum, const QString &attValue) {
    setIn(kMessages, LanguageMessageName(msgNum), CurrentStrAttribute(), attValue);
}

void TLanguage::SetLanguageMsgStr(int msgNum, const QString &attName, const QString &attValue) {
    setIn(kMessages, LanguageMessageName(msgNum), attName, attValue);
}

QString TLanguage::GetLanguageKeywordStr(const QString &keyName) const {
    return GetLanguageKeywordStr(keyName, CurrentStrAttribute());
}

QString TLanguage::GetLanguageKeywordStr(const QString &keyName, const QString &attName) const {
    return lookUp(kKeywords, keyName, attName, false);
}

void TLanguage::SetLanguageKeywordStr(const QString &keyName, const QString &attValue) {
    setIn(kKeywords, keyName, CurrentStrAttribute(), attValue);
}

void TLanguage::SetLanguageKeywordStr(const QString &keyName, const QString &attName, const QString &attValue) {
    setIn(kKeywords, keyName, attName, attValue);
}

bool TLanguage::HasFormEntry(const QString &formName) const {
    std::lock_guard lock(fMutex);
    return static_cast<bool>(d->form(formName));
}

QString TLanguage::GetFormAttribute(const QString &formName, const QString &attName) const {
    std::lock_guard lock(fMutex);
    return Q(d->form(formName).attribute(U8(attName).c_str()).value());
}

bool TLanguage::HasControlEntry(const QString &formName, const QString &controlName) const {
    std::lock_guard lock(fMutex);
    return static_cast<bool>(d->control(formName, controlName));
}

QString TLanguage::GetControlAttribute(const QString &formName, const QString &controlName,
                                       const QString &attName) const {
    std::lock_guard lock(fMutex);
    return Q(d->control(formName, controlName).attribute(U8(attName).c_str()).value());
}

bool TLanguage::SetControlAttribute(const QString &formName, const QString &controlName, const QString &attName,
                                    const QString &attValue) {
    std::lock_guard lock(fMutex);
    pugi::xml_node n = d->control(formName, controlName);
    // The element must exist and the attribute needs a name; otherwise nothing changes and false
    // is returned.
    if (!n || attName.isEmpty()) return false;
    pugi::xml_attribute a = n.attribute(U8(attName).c_str());
    if (!a) a = n.append_attribute(U8(attName).c_str());
    a.set_value(U8(attValue).c_str());
    return true;
}

bool TLanguage::AddFormEntryIfMissing(const QString &formName, const QString &caption) {
    std::lock_guard lock(fMutex);
    pugi::xml_node forms = d->section(kForms);
    // False also when the file has no FORMS section; nothing is created outside an existing
    // section.
    if (!forms || formName.isEmpty() || d->form(formName)) return false;
    // Appended after the last form. Both captions start as the same text.
    pugi::xml_node n = forms.append_child(U8(formName).c_str());
    n.append_attribute("captionCN").set_value(U8(caption).c_str());
    n.append_attribute("captionEN").set_value(U8(caption).c_str());
    return true;
}

bool TLanguage::AddControlEntryIfMissing(const QString &formName, const QString &controlName,
                                         const TLanguageTexts &texts) {
    std::lock_guard lock(fMutex);
    pugi::xml_node form = d->form(formName);
    // The form element must already exist. Only the properties flagged in texts get attributes,
    // each written identically in both languages.
    if (!form || controlName.isEmpty() || form.child(U8(controlName).c_str())) return false;
    pugi::xml_node n = form.append_child(U8(controlName).c_str());
    auto both = [&n](const char *cn, const char *en, const QString &v) {
        std::string s = U8(v);
        n.append_attribute(cn).set_value(s.c_str());
        n.append_attribute(en).set_value(s.c_str());
    };
    if (texts.hasCaption) both("captionCN", "captionEN", texts.caption);
    if (texts.hasHint) both("hintCN", "hintEN", texts.hint);
    if (texts.hasItems) both("itemsCN", "itemsEN", texts.items);
    return true;
}

QStringList TLanguage::ControlEntryNames(const QString &formName) const {
    std::lock_guard lock(fMutex);
    QStringList names;
    // A missing form yields a null node with no children, and so an empty list.
    for (pugi::xml_node c : d->form(formName).children())
        if (c.type() == pugi::node_element) names << Q(c.name());
    return names;
}

int TLanguage::AddMissingShippedEntries() { return AddMissingEntriesFrom(ShippedLanguageFile()); }

int TLanguage::AddMissingEntriesFrom(const QByteArray &shippedXml) {
    pugi::xml_document shipped;
    // Parsed before taking the lock, since the shipped document is local. The bytes are read as
    // UTF-8, and a failed parse (including empty bytes) adds nothing.
    if (!shipped.load_buffer(shippedXml.constData(), static_cast<size_t>(shippedXml.size()), pugi::parse_default,
                             pugi::encoding_utf8))
        return 0;
    const pugi::xml_node from = shipped.child(kRoot);
    std::lock_guard lock(fMutex);
    if (!d->readable || !from) return 0;
    int added = 0;
    // Forms hold their controls: one level more.
    for (const auto &[name, depth] : {std::pair{kForms, 1}, std::pair{kMessages, 0}, std::pair{kKeywords, 0}}) {
        pugi::xml_node to = d->section(name);
        if (to) added += d->addMissing(to, from.child(name), depth);
    }
    return added;
}

bool TLanguage::Loaded() const {
    std::lock_guard lock(fMutex);
    return d->complete;
}

QString TLanguage::LoadError() const {
    std::lock_guard lock(fMutex);
    return d->loadError;
}

int TLanguage::SaveCount() const {
    std::lock_guard lock(fMutex);
    return d->saves;
}

QString TLanguage::FileEncoding() const {
    std::lock_guard lock(fMutex);
    // An empty encoding means no declaration was read, reported as UTF-8.
    return d->encoding.isEmpty() ? QStringLiteral("UTF-8") : d->encoding;
}

bool TLanguage::Save(QString *error) {
    QString problem;
    {
        std::lock_guard lock(fMutex);
        QByteArray bytes;
        if (!d->readable) {
            problem =
                QStringLiteral("%1 was not read at start (%2); it is left as it is").arg(fXML_FileName, d->loadError);
        } else {
            StringWriter w;
            const unsigned fmt = pugi::format_indent;
            // The text is serialised as UTF-8 and recoded with the writing name, for example GBK
            // for a file declaring GB2312. Recoding fails when an edited text holds a character
            // that encoding lacks, and the file is then left untouched.
            if (!NativeEncoding(d->encoding)) {
                d->doc.save(w, "\t", fmt, pugi::encoding_utf8);
                auto out = Recode(QByteArray::fromStdString(w.out), "UTF-8", IconvName(d->encoding, true).constData());
                if (!out)
                    problem = QStringLiteral("a text of %1 cannot be written in its encoding %2")
                                  .arg(fXML_FileName, d->encoding);
                else
                    bytes = *out;
            } else {
                // format_indent with tabs re-indents the whole document on every save; the
                // declaration and comments kept at load are written back.
                d->doc.save(w, "\t", fmt, d->pugiEncoding);
                bytes = QByteArray::fromStdString(w.out);
            }
        }
        if (problem.isEmpty()) {
            // Written beside the file, then renamed over it. The texts hold
            // no secret: the file is as readable as the umask makes it.
            QString why;
            if (!SaveFileAtomically(fXML_FileName, bytes, &why, TFileAccess::FollowUmask))
                problem = QStringLiteral("cannot save %1: %2").arg(fXML_FileName, why);
        }
        // saves counts only writes that reached the disk. The success return leaves the lock; the
        // failure path leaves the block first.
        if (problem.isEmpty()) {
            ++d->saves;
            return true;
        }
    }
    if (error) *error = problem;
    // Reported after the lock is released, as ReportProblem requires.
    ReportProblem(QStringLiteral("language file: %1").arg(problem));
    return false;
}
