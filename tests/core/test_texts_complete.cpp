// Every message number and keyword that the program's sources look up is
// in data/language.xml, with a Chinese and an English text.
//
// Recognised call forms (see services/language.h), with the number as an
// integer literal and the key as a string literal:
//   GetLanguageMessage(301)
//   GetLanguageMsgStr(301)            GetLanguageMsgStr(301, "strEN")
//   GetLanguageKeyword("KEY")
//   GetLanguageKeywordStr("KEY")      GetLanguageKeywordStr("KEY", "strCN")
// The key may also be written QStringLiteral("KEY"), QLatin1String("KEY"),
// QString("KEY") or u"KEY"_s. Comments are not searched.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <utility>
#include <vector>

namespace {

// Each location is stored as "path:line". The maps are ordered, so reports list numbers and keys
// in sorted order.
struct Found {
    std::map<int, QStringList> messages;      // number -> where
    std::map<QString, QStringList> keywords;  // key -> where
    // Each entry is a location, two spaces, and the call text with its whitespace collapsed.
    QStringList unchecked;                    // calls with a computed argument
};

// Blanks out comments, keeping string and character literals and line
// numbers as they are.
QString StripComments(const QString &src) {
    QString out = src;
    // A small state machine walks through the text: code, a line comment, a block comment, a
    // string literal or a character literal.
    enum { Code, Line, Block, Str, Chr } st = Code;
    for (qsizetype i = 0; i < out.size(); ++i) {
        // n is the next character, or a null QChar at the end, so a trailing '/' looks ahead
        // safely.
        QChar c = out[i], n = i + 1 < out.size() ? out[i + 1] : QChar();
        switch (st) {
        case Code:
            if (c == '/' && n == '/') {
                st = Line;
                // Comment characters become spaces instead of being removed. This keeps every
                // position and newline in place, so that line numbers counted later match the
                // source.
                out[i] = ' ';
            } else if (c == '/' && n == '*') {
                st = Block;
                out[i] = ' ';
                out[i + 1] = ' ';
                ++i;
            } else if (c == '"')
                st = Str;
            else if (c == '\'')
                st = Chr;
            break;
        case Line:
            // The newline itself is kept, so the count of lines stays the same.
            if (c == '\n')
                st = Code;
            else
                out[i] = ' ';
            break;
        case Block:
            if (c == '*' && n == '/') {
                out[i] = ' ';
                out[i + 1] = ' ';
                ++i;
                st = Code;
            } else if (c != '\n')
                out[i] = ' ';
            break;
        case Str:
            // A backslash skips the next character, so an escaped quote does not end the literal.
            // A newline also ends it, so an unclosed literal cannot swallow the rest of the file.
            if (c == '\\')
                ++i;
            else if (c == '"' || c == '\n')
                st = Code;
            break;
        case Chr:
            if (c == '\\')
                ++i;
            else if (c == '\'' || c == '\n')
                st = Code;
            break;
        }
    }
    return out;
}

// Small functions that only pass their argument on to a look-up, such as
//   QString Msg(int n) { return GetLanguageMessage(n); }
//   QString KeywordText(const QString &key, const QString &att) { return myLanguage->GetLanguageKeywordStr(key, att); }
// Calls of them with literals are checked like the look-ups themselves.
struct Wrappers {
    // The list starts with the four look-up names. CollectWrappers appends every wrapper it finds,
    // without duplicates.
    QStringList messages{"GetLanguageMessage", "GetLanguageMsgStr"};
    QStringList keywords{"GetLanguageKeyword", "GetLanguageKeywordStr"};
};

// Matches a function with one int parameter whose body, before any brace, calls a message look-up
// with that same parameter first (the \2 back-reference). Capture 1 is the wrapper's name:
// "QString Msg(int n) { return GetLanguageMessage(n); }" yields "Msg".
const QRegularExpression msgWrap(QStringLiteral(
    R"re(\b(\w+)\s*\(\s*int\s+(\w+)\s*\)\s*(?:const\s*)?\{[^{}]*?\bGetLanguage(?:Message|MsgStr)\s*\(\s*\2\s*[,)])re"));
// Works the same way for keywords: the first parameter is a QString, with an optional const and &,
// and more parameters may follow after a comma. The body must pass that first parameter to
// GetLanguageKeyword or GetLanguageKeywordStr.
const QRegularExpression kwWrap(QStringLiteral(
    R"re(\b(\w+)\s*\(\s*(?:const\s+)?QString\s*&?\s*(\w+)\s*(?:,[^)]*)?\)\s*(?:const\s*)?\{[^{}]*?\bGetLanguageKeyword(?:Str)?\s*\(\s*\2\s*[,)])re"));

void CollectWrappers(const QString &text, Wrappers &w) {
    // Wrappers are searched in code with its comments stripped, so a commented-out definition adds
    // no name.
    const QString code = StripComments(text);
    for (auto it = msgWrap.globalMatch(code); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (!w.messages.contains(name)) w.messages << name;
    }
    for (auto it = kwWrap.globalMatch(code); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (!w.keywords.contains(name)) w.keywords << name;
    }
}

void Scan(const QString &text, const QString &where, const Wrappers &w, Found &f) {
    const QString code = StripComments(text);
    // Matches a string-literal key, optionally wrapped in one of the Qt string types and
    // optionally prefixed with u or suffixed with _s or _L1. Capture 1 is the text between the
    // quotes, which must contain no quote or backslash.
    static const QString key = QStringLiteral(
        R"re((?:(?:QStringLiteral|QLatin1String|QLatin1StringView|QString|QStringView)\s*\(\s*)?u?"([^"\\]*)"(?:_s|_L1)?)re");
    // The names go into the pattern as an alternation. They are \w+ identifiers, so they need no
    // escaping. Only literal digits followed by ',' or ')' count as a number.
    const QRegularExpression msg(QStringLiteral(R"(\b(?:%1)\s*\(\s*(\d+)\s*[,)])").arg(w.messages.join('|')));
    const QRegularExpression kw(QStringLiteral(R"(\b(?:%1)\s*\(\s*)").arg(w.keywords.join('|')) + key);
    // Matches every call of any known name and captures up to 40 characters of its argument, so
    // the calls that take no literal can be reported.
    const QRegularExpression any(
        QStringLiteral(R"(\b(?:%1)\s*\(\s*([^)]{0,40}))").arg((w.messages + w.keywords).join('|')));
    // The line number is one more than the count of newlines before the match. StripComments kept
    // every newline, so this matches the source line.
    auto lineOf = [&](qsizetype pos) { return where + ":" + QString::number(code.left(pos).count('\n') + 1); };

    // Inside a wrapper the look-up passes the wrapper's argument on.
    std::vector<std::pair<qsizetype, qsizetype>> wrapperBodies;
    // Each span runs from the wrapper's name to its inner look-up. A look-up inside that span
    // takes the wrapper's parameter, and it is not reported as unchecked.
    for (const QRegularExpression *re : {&msgWrap, &kwWrap})
        for (auto it = re->globalMatch(code); it.hasNext();) {
            auto m = it.next();
            wrapperBodies.emplace_back(m.capturedStart(), m.capturedEnd());
        }
    auto inWrapper = [&](qsizetype pos) {
        for (auto [a, b] : wrapperBodies)
            if (pos >= a && pos < b) return true;
        return false;
    };

    // msg, kw and any all begin their match at the called name. A start position recorded here
    // lets the third loop skip calls that were already counted as literal.
    std::set<qsizetype> literal;
    for (auto it = msg.globalMatch(code); it.hasNext();) {
        auto m = it.next();
        f.messages[m.captured(1).toInt()] << lineOf(m.capturedStart());
        literal.insert(m.capturedStart());
    }
    for (auto it = kw.globalMatch(code); it.hasNext();) {
        auto m = it.next();
        f.keywords[m.captured(1)] << lineOf(m.capturedStart());
        literal.insert(m.capturedStart());
    }
    for (auto it = any.globalMatch(code); it.hasNext();) {
        auto m = it.next();
        if (literal.count(m.capturedStart()) || inWrapper(m.capturedStart())) continue;
        const QString arg = m.captured(1).trimmed();
        // Declarations and definitions name a parameter type.
        if (arg.startsWith("int ") || arg.startsWith("const ") || arg.startsWith("QString") || arg.isEmpty()) continue;
        f.unchecked << lineOf(m.capturedStart()) + "  " + m.captured(0).simplified();
    }
}

// Wrappers are taken from this text alone, which suits one self-contained sample.
void Scan(const QString &text, const QString &where, Found &f) {
    Wrappers w;
    CollectWrappers(text, w);
    Scan(text, where, w, f);
}

Found ScanSources(const QString &root) {
    QStringList files;
    QDirIterator it(root, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    // Sorting gives a fixed scan order, so every "where" list has a stable order from run to run.
    files.sort();
    auto read = [](const QString &path) {
        QFile file(path);
        // A file that cannot be opened scans as empty text.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    Wrappers w;
    // Wrappers are collected from every file before any file is scanned, so a wrapper defined in
    // one file is recognised at its calls in any other file, in any order.
    for (const QString &path : files) CollectWrappers(read(path), w);
    Found f;
    for (const QString &path : files) {
        const QString rel = QDir(root).relativeFilePath(path);
        Found one;
        Scan(read(path), rel, w, one);
        // Locations from all files are merged under the same number or key.
        for (auto &[n, where] : one.messages) f.messages[n] << where;
        for (auto &[k, where] : one.keywords) f.keywords[k] << where;
        // The store's own code passes names through; that is not a look-up to check.
        if (!rel.startsWith("services/language")) f.unchecked << one.unchecked;
    }
    return f;
}

// The number is zero-padded to three digits: 7 gives "MSG007", 301 gives "MSG301", and 1000 gives
// "MSG1000".
QString MessageName(int n) { return QStringLiteral("MSG%1").arg(n, 3, 10, QLatin1Char('0')); }

struct ShippedFile : ::testing::Test {
    pugi::xml_document doc;
    pugi::xml_node messages, keywords;
    void SetUp() override {
        // The path is built from VARN_SOURCE_DIR. When the variable is unset it becomes
        // "/data/language.xml", and the load fails with that path in the message.
        const QString path = qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/language.xml";
        auto res = doc.load_file(path.toStdString().c_str());
        ASSERT_TRUE(res) << path.toStdString() << ": " << res.description();
        messages = doc.child("LANGUAGE").child("MESSAGES");
        keywords = doc.child("LANGUAGE").child("KEYWORD");
        // FORMS must exist, though its entries are not checked here.
        ASSERT_TRUE(doc.child("LANGUAGE").child("FORMS"));
        ASSERT_TRUE(messages);
        ASSERT_TRUE(keywords);
    }
    // Empty when the element is there with both texts, else what is wrong.
    static std::string Check(pugi::xml_node section, const QString &name) {
        pugi::xml_node n = section.child(name.toStdString().c_str());
        if (!n) return "missing";
        std::string r;
        // pugixml returns an empty value for an absent attribute, so a missing attribute and an
        // empty one are both reported as empty.
        if (!*n.attribute("strCN").value()) r += "strCN empty ";
        if (!*n.attribute("strEN").value()) r += "strEN empty";
        return r;
    }
};

}  // namespace

TEST(TextsCompleteScanner, RecognisesTheDocumentedCallForms) {
    Found f;
    Scan(R"(
        WriteRunLog(GetLanguageMessage(301) + "[" + name + "]");
        x = GetLanguageMessage( 7 );
        y = myLanguage->GetLanguageMsgStr(12, "strEN");
        z = myLanguage->GetLanguageMsgStr(13);
        a = GetLanguageKeyword("TIMEUNIT_SEC");
        b = myLanguage->GetLanguageKeywordStr("MENU_RESTART", "strCN");
        c = myLanguage->GetLanguageKeywordStr(QStringLiteral("ORDER"));
        d = GetLanguageKeyword(u"PROJECT_ALL"_s);
        e = GetLanguageKeyword(QLatin1String("DEVICE_ALL"));
        // GetLanguageMessage(999) in a comment does not count
        /* GetLanguageKeyword("NOT_THIS") */
        s = "GetLanguageMessage(998) inside a string is code text, but harmless";
        g = GetLanguageMessage(n);
        QString GetLanguageMessage(int n);
        QString Msg(int n) { return GetLanguageMessage(n); }
        QString KeywordText(const QString &key, const QString &att) { return myLanguage ? myLanguage->GetLanguageKeywordStr(key, att) : QString(); }
        h = Msg(302) + Msg( 303 );
        i = corecalls::KeywordText("DATASERVER", att);
    )",
         "sample", f);
    std::set<int> nums;
    for (auto &[n, w] : f.messages) nums.insert(n);
    std::set<QString> keys;
    for (auto &[k, w] : f.keywords) keys.insert(k);
    // 998 counts because strings are kept and searched like code. 999 is left out because it sits
    // in a comment.
    EXPECT_EQ(nums, (std::set<int>{7, 12, 13, 301, 302, 303, 998}));
    EXPECT_EQ(keys,
              (std::set<QString>{"TIMEUNIT_SEC", "MENU_RESTART", "ORDER", "PROJECT_ALL", "DEVICE_ALL", "DATASERVER"}));
    // The declaration is skipped by its "int " prefix, and the two wrapper bodies are skipped by
    // their spans. That leaves "GetLanguageMessage(n)" as the only unchecked call.
    ASSERT_EQ(f.unchecked.size(), 1);
    EXPECT_TRUE(f.unchecked[0].contains("GetLanguageMessage(n"));
    EXPECT_TRUE(f.unchecked[0].startsWith("sample:14"));
}

TEST_F(ShippedFile, HoldsEveryTextTheSourcesLookUp) {
    const QString src = qEnvironmentVariable("VARN_SOURCE_DIR") + "/src";
    ASSERT_TRUE(QDir(src).exists()) << src.toStdString();
    Found f = ScanSources(src);
    for (const auto &[n, where] : f.messages) {
        // Each number or key the sources use must be present in the file with both texts. The
        // failure message names every place it is used.
        std::string problem = Check(messages, MessageName(n));
        EXPECT_EQ(problem, "") << "message " << n << " (" << MessageName(n).toStdString() << ") used at "
                               << where.join(", ").toStdString();
    }
    for (const auto &[k, where] : f.keywords) {
        std::string problem = Check(keywords, k);
        EXPECT_EQ(problem, "") << "keyword " << k.toStdString() << " used at " << where.join(", ").toStdString();
    }
    // Calls with a computed argument are printed as notes and do not fail the test.
    for (const QString &u : f.unchecked)
        std::printf("note: text look-up with a computed argument, not checked: %s\n", u.toUtf8().constData());
    std::printf("checked %zu message numbers and %zu keywords\n", f.messages.size(), f.keywords.size());
}

TEST_F(ShippedFile, EveryEntryHasBothTexts) {
    int count = 0;
    for (pugi::xml_node section : {messages, keywords})
        for (pugi::xml_node n : section.children()) {
            // children() also yields comments and text nodes. Only elements are checked.
            if (n.type() != pugi::node_element) continue;
            ++count;
            EXPECT_EQ(Check(section, QString::fromUtf8(n.name())), "") << n.name();
        }
    // The file must hold at least one message or keyword, so an empty section cannot pass without
    // a check.
    EXPECT_GT(count, 0);
}

// The messages and keywords the program's parts are built around, also
// before their code has landed: start-up, overview, database probe, tree
// commands, mail run, consistency check, export and chart; tree, column,
// unit, search, menu and formula-editor captions.
TEST_F(ShippedFile, HoldsTheProgramsWholeVocabulary) {
    std::vector<int> numbers;
    for (int n = 1; n <= 19; ++n) numbers.push_back(n);
    for (int n = 171; n <= 175; ++n) numbers.push_back(n);
    for (int n = 301; n <= 319; ++n) numbers.push_back(n);
    for (int n = 351; n <= 380; ++n) numbers.push_back(n);
    for (int n : {401, 411, 412, 413}) numbers.push_back(n);
    for (int n : numbers) EXPECT_EQ(Check(messages, MessageName(n)), "") << "message " << n;

    const char *keys[] = {"DATASERVER",   "EMAILSEV",     "FTPSEV",       "PROJECT",      "DEVICE",      "STATUS",
                          "SENSOR",       "BATVOL",       "CHGVOL",       "SIGVAL",       "TMPVAL",      "PROJECT_ALL",
                          "DEVICE_ALL",   "ORDER",        "ORDER_DESC",   "MENU_RESTART", "TIMESTR",     "CHANNELSTR",
                          "TIMEUNIT_SEC", "TIMEUNIT_MIN", "TIMEUNIT_HUR", "TIMEUNIT_DAY", "CALC_OPERAT", "CALC_A2R",
                          "CALC_TRIG",    "CALC_RELA",    "CALC_LOGI"};
    for (const char *k : keys) EXPECT_EQ(Check(keywords, k), "") << "keyword " << k;
}
