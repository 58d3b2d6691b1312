// The text store's document: look-ups in both languages with their
// fall-backs, setters, saving, encodings, and broken files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <iconv.h>
#include <thread>
#include <vector>

#include "services/language.h"
#include "services/utils.h"
#include "support/files.h"

namespace {

// A copy of a fixture in a temporary folder, so saving never touches it.
struct Copy {
    QTemporaryDir dir;
    QString path;
    // Owner read and write are set on the copy, so Save can write over it even when the fixture in
    // the source tree is read-only; the QTemporaryDir removes the copy with the Copy object.
    explicit Copy(const char *fixture, const char *name = "language.xml") {
        path = dir.path() + "/" + name;
        QFile::copy(TestDataPath(QStringLiteral("language/") + fixture), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
};

// Converts GB18030 bytes (which cover GB2312) to UTF-8 with iconv, so a test can read a file the
// store saved in GB2312. It returns an empty array when the conversion fails. The output buffer is
// four times the input, and one input byte never yields more than four UTF-8 bytes: a two-byte
// Chinese character, for example, becomes three.
QByteArray GbkToUtf8(const QByteArray &in) {
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    QByteArray out(in.size() * 4, '\0');
    char *ip = const_cast<char *>(in.constData());
    size_t il = in.size();
    char *op = out.data();
    size_t ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return {};
    // iconv has moved op past the last byte written, so op minus the start is the converted
    // length.
    out.resize(op - out.data());
    return out;
}

}  // namespace

TEST(LanguageLookUp, MessagesAndKeywordsInBothLanguages) {
    Copy c("sample.xml");
    TLanguage l(c.path);
    ASSERT_TRUE(l.Loaded()) << l.LoadError().toStdString();

    struct Case {
        const char *lan;
        int msg;
        const char *want;
    } msgCases[] = {
        {"CN", 1, "系统启动"},
        {"EN", 1, "System started"},
        {"en", 1, "System started"},
        {"xx", 1, "System started"},
        {"", 1, "System started"},
        {"cn", 1, "System started"},  // only "CN" exactly is Chinese
        {"CN", 7, "剩余"},
        {"EN", 7, "MSG007"},  // empty text falls back to the name
        {"EN", 2, "MSG002"},  // missing message
        {"CN", 1234, "四位数"},
        {"EN", 12345, "MSG12345"},
        {"CN", 301, "开始接收"},  // the first element of a name counts
        {"EN", 301, "Mail run started "},
    };
    // The same TLanguage is reused across cases, so each case must set its language before the
    // look-up; the trailing message names the failing language and number.
    for (const auto &k : msgCases) {
        l.SetLanStrCNorEN(k.lan);
        EXPECT_EQ(l.GetLanguageMsgStr(k.msg).toStdString(), k.want) << k.lan << " " << k.msg;
    }

    struct KCase {
        const char *lan;
        const char *key;
        const char *want;
    } keyCases[] = {
        {"CN", "TIMEUNIT_SEC", "秒"},
        {"EN", "TIMEUNIT_SEC", " sec"},
        {"EN", "timeunit_sec", "lower case"},  // names are case-sensitive
        {"EN", "TIMEUNIT_MIN", ""},            // missing keyword: empty
        {"EN", "ONLY_CN", ""},                 // missing attribute: empty
        {"CN", "ONLY_CN", "只有中文"},
        {"CN", "", ""},
    };
    for (const auto &k : keyCases) {
        l.SetLanStrCNorEN(k.lan);
        EXPECT_EQ(l.GetLanguageKeywordStr(k.key).toStdString(), k.want) << k.lan << " " << k.key;
    }

    // The two-argument forms name the attribute themselves.
    l.SetLanStrCNorEN("CN");
    // The two-argument forms ignore the language set above: an unknown attribute gives the
    // "MSGnnn" name for a message but an empty string for a keyword.
    EXPECT_EQ(l.GetLanguageKeywordStr("TIMEUNIT_SEC", "strEN"), " sec");
    EXPECT_EQ(l.GetLanguageMsgStr(1, "strEN"), "System started");
    EXPECT_EQ(l.GetLanguageMsgStr(1, "noSuchAttr"), "MSG001");
    EXPECT_EQ(l.GetLanguageKeywordStr("TIMEUNIT_SEC", "noSuchAttr"), "");
}

TEST(LanguageLookUp, MessageNames) {
    // Numbers are zero-padded to at least three digits and never cut: 2 gives "MSG002", and 1234
    // gives "MSG1234".
    EXPECT_EQ(LanguageMessageName(0), "MSG000");
    EXPECT_EQ(LanguageMessageName(2), "MSG002");
    EXPECT_EQ(LanguageMessageName(301), "MSG301");
    EXPECT_EQ(LanguageMessageName(1234), "MSG1234");
}

TEST(LanguageLookUp, GlobalLookUpsUseTheProcessStore) {
    // myLanguage is process-wide. It is saved here and put back before l is destroyed, so later
    // tests never see a pointer to a dead store.
    TLanguage *saved = myLanguage;
    myLanguage = nullptr;
    // With no store installed, the global look-ups fall back to the message name and to an empty
    // keyword.
    EXPECT_EQ(GetLanguageMessage(301), "MSG301");
    EXPECT_EQ(GetLanguageKeyword("TIMEUNIT_SEC"), "");

    Copy c("sample.xml");
    TLanguage l(c.path);
    myLanguage = &l;
    l.SetLanStrCNorEN("EN");
    EXPECT_EQ(GetLanguageMessage(301), "Mail run started ");
    EXPECT_EQ(GetLanguageMessage(302), "MSG302");
    EXPECT_EQ(GetLanguageKeyword("TIMEUNIT_SEC"), " sec");
    l.SetLanStrCNorEN("CN");
    EXPECT_EQ(GetLanguageKeyword("TIMEUNIT_SEC"), "秒");
    myLanguage = saved;
}

TEST(LanguageSetters, ChangeExistingElementsInMemoryOnly) {
    Copy c("sample.xml");
    // The file's bytes are taken before loading so the test can prove that no setter writes the
    // file.
    const QByteArray before = ReadFileBytes(c.path);
    TLanguage l(c.path);
    l.SetLanStrCNorEN("EN");
    l.SetLanguageMsgStr(1, "Up and running");
    l.SetLanguageMsgStr(1, "strCN", "运行中");
    l.SetLanguageKeywordStr("TIMEUNIT_SEC", "s");
    l.SetLanguageKeywordStr("ONLY_CN", "strEN", "now in English");
    // Setters never create elements.
    l.SetLanguageMsgStr(99, "nothing");
    l.SetLanguageKeywordStr("NEW_KEY", "nothing");

    EXPECT_EQ(l.GetLanguageMsgStr(1), "Up and running");
    EXPECT_EQ(l.GetLanguageMsgStr(1, "strCN"), "运行中");
    EXPECT_EQ(l.GetLanguageKeywordStr("TIMEUNIT_SEC"), "s");
    EXPECT_EQ(l.GetLanguageKeywordStr("ONLY_CN"), "now in English");
    EXPECT_EQ(l.GetLanguageMsgStr(99), "MSG099");
    EXPECT_EQ(l.GetLanguageKeywordStr("NEW_KEY"), "");
    EXPECT_EQ(ReadFileBytes(c.path), before);
    // SaveCount stays 0, so no setter triggered a save behind the test's back.
    EXPECT_EQ(l.SaveCount(), 0);
}

TEST(LanguageFile, SaveKeepsTextsAndIndentsWithTabs) {
    Copy c("sample.xml");
    {
        // The store lives in this block, so it is destroyed before the file is read back and
        // loaded again as a second, independent store.
        TLanguage l(c.path);
        EXPECT_TRUE(l.AddFormEntryIfMissing("Form_New", "新窗体"));
        EXPECT_FALSE(l.AddFormEntryIfMissing("Form_New", "again"));
        TLanguageTexts t;
        t.hasCaption = true;
        // Ampersand, angle brackets and quotes check that saving escapes them as entities and that
        // loading restores them.
        t.caption = "确定 & <OK> \"quoted\"";
        t.hasHint = true;
        t.hasItems = true;
        t.items = "a|b|";
        EXPECT_TRUE(l.AddControlEntryIfMissing("Form_New", "btn_OK", t));
        // A TLanguageTexts with no has-flags set yields an element with no attributes ("<tmr_Plain
        // />").
        EXPECT_TRUE(l.AddControlEntryIfMissing("Form_New", "tmr_Plain", TLanguageTexts{}));
        EXPECT_FALSE(l.AddControlEntryIfMissing("Form_New", "btn_OK", t));
        // A control is added only under an existing form; a missing form is not created for it.
        EXPECT_FALSE(l.AddControlEntryIfMissing("Form_Missing", "btn_OK", t));
        ASSERT_TRUE(l.Save());
        EXPECT_EQ(l.SaveCount(), 1);
    }
    const QByteArray bytes = ReadFileBytes(c.path);
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE(bytes.contains("\n\t\t<Form_New captionCN=\"新窗体\" captionEN=\"新窗体\">\n")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("\n\t\t\t<tmr_Plain />\n"));
    EXPECT_TRUE(bytes.contains("<!-- A small text file"));  // comments survive

    TLanguage again(c.path);
    ASSERT_TRUE(again.Loaded());
    EXPECT_EQ(again.GetControlAttribute("Form_New", "btn_OK", "captionEN"), "确定 & <OK> \"quoted\"");
    EXPECT_EQ(again.GetControlAttribute("Form_New", "btn_OK", "hintCN"), "");
    EXPECT_EQ(again.GetControlAttribute("Form_New", "btn_OK", "itemsEN"), "a|b|");
    // ControlEntryNames follows document order, which is the order the controls were added.
    EXPECT_EQ(again.ControlEntryNames("Form_New"), QStringList({"btn_OK", "tmr_Plain"}));
    EXPECT_EQ(again.GetLanguageMsgStr(1234), "四位数");
    // Attribute order is kept.
    EXPECT_TRUE(bytes.contains("<btn_OK captionCN=\"确定 &amp; &lt;OK") &&
                bytes.contains("&quot;quoted&quot;\" captionEN="))
        << bytes.toStdString();
}

TEST(LanguageFile, Gb2312FileIsReadAndSavedInItsOwnEncoding) {
    Copy c("gb2312.xml");
    TLanguage l(c.path);
    ASSERT_TRUE(l.Loaded()) << l.LoadError().toStdString();
    EXPECT_EQ(l.FileEncoding(), "GB2312");
    EXPECT_EQ(l.GetLanguageMsgStr(301), "开始接收邮件数据");
    EXPECT_EQ(l.GetLanguageKeywordStr("PROJECT"), "项目");

    ASSERT_TRUE(l.AddFormEntryIfMissing("Form_Main", "监测数据中心"));
    ASSERT_TRUE(l.Save());
    const QByteArray raw = ReadFileBytes(c.path);
    // The new caption's UTF-8 bytes are absent because the file was written in GB2312, its own
    // encoding.
    EXPECT_FALSE(raw.contains("监测数据中心"));  // not UTF-8 on disk
    const QByteArray text = GbkToUtf8(raw);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"GB2312\"?>")) << text.toStdString();
    EXPECT_TRUE(text.contains("<Form_Main captionCN=\"监测数据中心\""));

    TLanguage again(c.path);
    EXPECT_EQ(again.GetFormAttribute("Form_Main", "captionEN"), "监测数据中心");
    EXPECT_EQ(again.GetLanguageMsgStr(301), "开始接收邮件数据");
}

TEST(LanguageFile, TextOutsideTheFileEncodingIsNotSavedHalfWay) {
    Copy c("gb2312.xml");
    const QByteArray before = ReadFileBytes(c.path);
    TLanguage l(c.path);
    // The caption is text that GB2312 cannot encode, so the whole save must fail rather than write
    // part of the file.
    ASSERT_TRUE(l.AddFormEntryIfMissing("Form_Emoji", QString::fromUtf8("\xF0\x9F\x98\x80")));
    QString error;
    EXPECT_FALSE(l.Save(&error));
    EXPECT_FALSE(error.isEmpty());
    // The file on disk is byte-for-byte what it was before the failed save.
    EXPECT_EQ(ReadFileBytes(c.path), before);
}

TEST(LanguageBroken, MissingOrMalformedFileLeavesAnEmptyStore) {
    QTemporaryDir dir;
    struct Case {
        const char *name;
        QByteArray content;  // empty: no file at all
    } cases[] = {
        {"missing", {}},
        {"malformed", "<?xml version=\"1.0\"?>\n<LANGUAGE><MESSAGES><MSG001 strCN=\"x\"></LANGUAGE>"},
        {"empty", " "},
        {"wrongRoot", "<?xml version=\"1.0\"?>\n<VARN><MESSAGES><MSG001 strCN=\"x\" strEN=\"y\"/></MESSAGES></VARN>"},
        {"unknownEncoding", "<?xml version=\"1.0\" encoding=\"no-such-charset\"?>\n<LANGUAGE/>"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const QString path = dir.path() + "/" + k.name + ".xml";
        // An empty content means no file is written, which is how the "missing" case gets a path
        // with nothing behind it.
        if (!k.content.isEmpty()) {
            ASSERT_TRUE(WriteFileBytes(path, k.content));
        }
        TLanguage l(path);
        EXPECT_FALSE(l.Loaded());
        EXPECT_FALSE(l.LoadError().isEmpty());
        // A store that failed to load still answers in both languages, with the same fallbacks as
        // for absent entries.
        for (const char *lan : {"CN", "EN"}) {
            l.SetLanStrCNorEN(lan);
            EXPECT_EQ(l.GetLanguageMsgStr(1), "MSG001");
            EXPECT_EQ(l.GetLanguageMsgStr(301), "MSG301");
            EXPECT_EQ(l.GetLanguageKeywordStr("TIMEUNIT_SEC"), "");
        }
        EXPECT_FALSE(l.AddFormEntryIfMissing("Form_X", "x"));
        EXPECT_EQ(l.GetControlAttribute("Form_X", "lbl", "captionCN"), "");
        // Never written in that state: a broken file stays as the operator has it.
        EXPECT_FALSE(l.Save());
        // Save neither creates a missing file nor rewrites a broken one.
        EXPECT_EQ(QFile::exists(path), !k.content.isEmpty());
        if (!k.content.isEmpty()) {
            EXPECT_EQ(ReadFileBytes(path), k.content);
        }
    }
}

TEST(LanguageBroken, MissingSectionFallsBackOnlyThere) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/language.xml";
    ASSERT_TRUE(WriteFileBytes(path,
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LANGUAGE>\n\t<KEYWORD>\n"
                               "\t\t<PROJECT strCN=\"项目\" strEN=\"Project\" />\n\t</KEYWORD>\n</LANGUAGE>\n"));
    TLanguage l(path);
    EXPECT_FALSE(l.Loaded());
    // Both absent sections are named in one load error, so the message covers every missing
    // section, not just the first one found.
    EXPECT_TRUE(l.LoadError().contains("FORMS"));
    EXPECT_TRUE(l.LoadError().contains("MESSAGES"));
    l.SetLanStrCNorEN("EN");
    EXPECT_EQ(l.GetLanguageMsgStr(5), "MSG005");
    // Keywords still resolve from the section that does exist, while messages fall back to their
    // names.
    EXPECT_EQ(l.GetLanguageKeywordStr("PROJECT"), "Project");
    EXPECT_FALSE(l.AddFormEntryIfMissing("Form_X", "x"));  // sections are not created
}

TEST(LanguageBroken, FailedSaveIsReportedAndLeavesNoStrayFile) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/language.xml";
    QFile::copy(TestDataPath("language/sample.xml"), path);
    TLanguage l(path);
    ASSERT_TRUE(l.AddFormEntryIfMissing("Form_Y", "y"));
    // The file's place is taken by a folder: the save cannot replace it.
    ASSERT_TRUE(QFile::remove(path));
    // A folder now stands at the file's path, so Save cannot replace the file there.
    ASSERT_TRUE(QDir().mkdir(path));
    QString error;
    EXPECT_FALSE(l.Save(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(l.SaveCount(), 0);
    // No plain or hidden file is left in the folder, so nothing written during the failed save
    // stays behind; the directory at the path is not listed as a file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST(LanguageThreads, LookUpsWhileTheTextsChange) {
    Copy c("sample.xml");
    TLanguage l(c.path);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    // Four reader threads run look-ups while the main thread changes language, rewrites message 1
    // and adds forms.
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                QString m = l.GetLanguageMsgStr(1);
                QString k = l.GetLanguageKeywordStr("TIMEUNIT_SEC");
                // Each reader accepts only the original Chinese or English text or a complete
                // "text N" value. The keyword must never come back empty, and any other result
                // counts as bad.
                if (!(m.startsWith("text ") || m == "系统启动" || m == "System started")) ++bad;
                if (k.isEmpty()) ++bad;
            }
        });
    }
    for (int i = 0; i < 3000; ++i) {
        // Odd i sets CN, even i sets EN, so readers see both languages switching throughout.
        l.SetLanStrCNorEN(i % 2 ? "CN" : "EN");
        l.SetLanguageMsgStr(1, "strEN", QString("text %1").arg(i));
        l.SetLanguageMsgStr(1, "strCN", QString("text %1").arg(i));
        l.AddFormEntryIfMissing(QString("Form_T%1").arg(i), "t");
    }
    // Readers are stopped and joined before bad is read, so every count they made is included.
    stop = true;
    for (auto &t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(LanguageFile, SavingTheShippedFileUnchangedKeepsItByteForByte) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/language.xml";
    // The shipped language.xml is found through VARN_SOURCE_DIR. Saving it without changes must
    // give identical bytes, which covers its layout, attribute order and comments.
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/language.xml", path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray before = ReadFileBytes(path);
    TLanguage l(path);
    ASSERT_TRUE(l.Loaded()) << l.LoadError().toStdString();
    ASSERT_TRUE(l.Save());
    EXPECT_EQ(ReadFileBytes(path), before);
}

TEST(LanguageBroken, TheProblemIsToldOnce) {
    QStringList told;
    // The handler collects every message shown. Across 150 look-ups on a missing file, exactly one
    // message must appear.
    SetShowMessageHandler([&](const QString &t) { told << t; });
    QTemporaryDir dir;
    {
        // The store is destroyed inside this block, so anything it reports on destruction is
        // counted too.
        TLanguage l(dir.path() + "/missing.xml");
        for (int i = 0; i < 50; ++i) {
            l.GetLanguageMsgStr(i);
            l.GetLanguageKeywordStr("PROJECT");
            l.GetControlAttribute("Form_Main", "btn_OK", "captionCN");
        }
    }
    // The handler is reset before the asserts, so a failing ASSERT cannot leave a lambda that
    // refers to the local list after the test ends.
    SetShowMessageHandler(nullptr);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains("missing.xml"));
}
