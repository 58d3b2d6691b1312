// The text store over a language.xml laid out by an earlier build: the
// entries it lacks come from the shipped texts the program carries, in both
// languages, and the operator's own entries keep their texts.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <string>

#include "acquisition/mailchecks.h"
#include "services/language.h"
#include "support/files.h"

namespace {

QString ShippedPath() { return qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/language.xml"; }

// A copy of a fixture (or of given bytes) in a temporary folder, so that
// saving never touches the fixture.
struct Copy {
    QTemporaryDir dir;
    QString path;
    explicit Copy(const QString &fixture) {
        path = dir.path() + "/language.xml";
        QFile::copy(TestDataPath(QStringLiteral("language/") + fixture), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
    Copy(const QString &fixture, const std::function<void(QByteArray &)> &edit) : Copy(fixture) {
        QByteArray bytes = ReadFileBytes(path);
        edit(bytes);
        WriteFileBytes(path, bytes);
    }
};

void Replace(QByteArray &bytes, const char *from, const char *to) {
    ASSERT_TRUE(bytes.contains(from)) << from;
    bytes.replace(from, to);
}

// Whether the lines of `part` appear in `whole` in the same order (others
// may stand between them).
bool LinesKeptInOrder(const QByteArray &part, const QByteArray &whole, QByteArray *missing) {
    const QList<QByteArray> want = part.split('\n');
    const QList<QByteArray> have = whole.split('\n');
    qsizetype at = 0;
    for (const QByteArray &line : want) {
        while (at < have.size() && have[at] != line) ++at;
        if (at == have.size()) {
            *missing = line;
            return false;
        }
        ++at;
    }
    return true;
}

// The messages added to language.xml after the earlier build: the run
// log's reasons for passing a mail over, the mail-server dialog's
// certificate question, a login refused over TLS, a server without TOP, the
// mails our decoding cannot read, texts without readings, values too large
// for 32 bits, and the lines a lost connection leaves.
const int kAddedMessages[] = {22, 23, 24, 25,  26,  27,  28,  29,  30,  31,  47,  48,  49,  50,  51,
                              52, 53, 54, 326, 327, 328, 329, 330, 331, 332, 333, 334, 335, 336, 337};

}  // namespace

TEST(LanguageUpgrade, TheProgramCarriesTheShippedFile) {
    const QByteArray shipped = ReadFileBytes(ShippedPath());
    ASSERT_FALSE(shipped.isEmpty());
    EXPECT_EQ(ShippedLanguageFile(), shipped);
}

TEST(LanguageUpgrade, AnEarlierFileGetsTheAddedTextsInBothLanguages) {
    Copy c("earlier_build.xml");
    TLanguage shipped(ShippedPath());
    ASSERT_TRUE(shipped.Loaded());
    TLanguage l(c.path);
    ASSERT_TRUE(l.Loaded()) << l.LoadError().toStdString();
    EXPECT_EQ(l.GetLanguageMsgStr(23), "MSG023");  // what the earlier file gives alone

    EXPECT_EQ(l.AddMissingShippedEntries(), static_cast<int>(std::size(kAddedMessages)));
    for (int n : kAddedMessages) {
        for (const char *att : {"strCN", "strEN"}) {
            SCOPED_TRACE(std::to_string(n) + " " + att);
            const QString want = shipped.GetLanguageMsgStr(n, att);
            EXPECT_NE(want, LanguageMessageName(n));
            EXPECT_EQ(l.GetLanguageMsgStr(n, att), want);
        }
    }
    l.SetLanStrCNorEN("EN");
    EXPECT_EQ(l.GetLanguageMsgStr(53), shipped.GetLanguageMsgStr(53, "strEN"));
    l.SetLanStrCNorEN("CN");
    EXPECT_EQ(l.GetLanguageMsgStr(53), shipped.GetLanguageMsgStr(53, "strCN"));

    // Saved, the completed file is the shipped one: every added entry in its
    // place, the earlier ones as they were.
    ASSERT_TRUE(l.Save());
    EXPECT_EQ(ReadFileBytes(c.path), ReadFileBytes(ShippedPath()));

    // Completing again finds nothing to add.
    TLanguage again(c.path);
    EXPECT_EQ(again.AddMissingShippedEntries(), 0);
}

TEST(LanguageUpgrade, TheOperatorsEntriesKeepTheirTexts) {
    // An earlier file the operator has edited: changed and emptied texts, a
    // text removed, entries of their own.
    Copy c("earlier_build.xml", [](QByteArray &b) {
        Replace(b, "strEN=\"Saving the configuration after the database backup failed\"",
                "strEN=\"Backup done &amp; config not saved\"");
        Replace(b, "<MSG013 strCN=\"数据库重新连接结束\" strEN=\"Database reconnection finished\" />",
                "<MSG013 strCN=\"数据库重新连接结束\" strEN=\"\" />");
        Replace(b, "<MSG020 strCN=\"数据库备份失败\" strEN=\"The database backup failed\" />",
                "<MSG020 strCN=\"数据库备份失败\" />");
        Replace(b, "<lbl_Info captionCN=\"确定吗？\" captionEN=\"Are you sure?\"",
                "<lbl_Info captionCN=\"真的吗？\" captionEN=\"Really?\"");
        Replace(b, "\t</MESSAGES>", "\t\t<MSG900 strCN=\"自己的\" strEN=\"my own\" />\n\t</MESSAGES>");
        Replace(b, "\t</KEYWORD>", "\t\t<MY_KEY strCN=\"我的\" strEN=\"mine\" />\n\t</KEYWORD>");
    });
    QFile::setPermissions(c.path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    const QByteArray before = ReadFileBytes(c.path);
    {
        TLanguage l(c.path);
        ASSERT_TRUE(l.Loaded()) << l.LoadError().toStdString();
        EXPECT_GT(l.AddMissingShippedEntries(), 0);
        ASSERT_TRUE(l.Save());
    }
    const QByteArray after = ReadFileBytes(c.path);
    QByteArray missing;
    EXPECT_TRUE(LinesKeptInOrder(before, after, &missing)) << "changed or lost: " << missing.toStdString();
    // The file keeps its mode (owner, group and others; not the bits Qt
    // adds for the current user).
    EXPECT_EQ(QFile::permissions(c.path).toInt() & 0x7077,
              (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup).toInt());

    TLanguage l(c.path);  // as read back from the disk
    struct Case {
        int msg;
        const char *att, *want;
    } cases[] = {
        {21, "strEN", "Backup done & config not saved"},
        {21, "strCN", "数据库备份后保存配置文件失败"},
        {13, "strEN", "MSG013"},  // emptied: stays empty, so the name shows
        {20, "strEN", "MSG020"},  // removed: stays removed
        {900, "strEN", "my own"},
    };
    for (const auto &k : cases)
        EXPECT_EQ(l.GetLanguageMsgStr(k.msg, k.att).toStdString(), k.want) << k.msg << " " << k.att;
    EXPECT_EQ(l.GetControlAttribute("Form_Confirmation", "lbl_Info", "captionEN"), "Really?");
    EXPECT_EQ(l.GetControlAttribute("Form_Confirmation", "lbl_Info", "captionCN"), "真的吗？");
    EXPECT_EQ(l.GetLanguageKeywordStr("MY_KEY", "strEN"), "mine");
    // ... and the added texts are there.
    TLanguage shipped(ShippedPath());
    EXPECT_EQ(l.GetLanguageMsgStr(23, "strEN"), shipped.GetLanguageMsgStr(23, "strEN"));
    EXPECT_EQ(l.GetLanguageMsgStr(23, "strCN"), shipped.GetLanguageMsgStr(23, "strCN"));
}

TEST(LanguageUpgrade, RunLogLinesOfAnEarlierFileTellTheirDetails) {
    Copy c("earlier_build.xml");
    TLanguage l(c.path);
    l.AddMissingShippedEntries();
    TLanguage *saved = myLanguage;
    myLanguage = &l;
    struct Case {
        int msg;
        QStringList args;  // mail, line, field, value, ...
    } cases[] = {
        {22, {"5"}},           {23, {"7", "12", "CH03", "1,5x"}}, {24, {"3", "DEV-A", "DEV-B"}}, {26, {"4", "6"}},
        {29, {"2", "9", "8"}},
    };
    for (const char *lan : {"CN", "EN"}) {
        l.SetLanStrCNorEN(lan);
        for (const auto &k : cases) {
            const QString line = FillMessage(GetLanguageMessage(k.msg), k.args);
            SCOPED_TRACE(std::string(lan) + " " + line.toStdString());
            for (const QString &a : k.args) EXPECT_TRUE(line.contains(a)) << a.toStdString();
            EXPECT_FALSE(line.contains("MSG"));
            EXPECT_FALSE(line.contains('%'));
        }
    }
    myLanguage = saved;
}

TEST(LanguageUpgrade, ControlsAndFormsAreCompletedInTheirShippedPlaces) {
    const QByteArray shipped = R"(<?xml version="1.0" encoding="UTF-8"?>
<LANGUAGE>
	<FORMS>
		<Form_A captionCN="甲" captionEN="A">
			<lbl_1 captionCN="一" captionEN="One" />
			<lbl_2 captionCN="二" captionEN="Two" />
			<tmr_3 />
		</Form_A>
		<Form_B captionCN="乙" captionEN="B">
			<btn_OK captionCN="确定" captionEN="OK" hintCN="" hintEN="" />
		</Form_B>
	</FORMS>
	<MESSAGES>
		<MSG001 strCN="一" strEN="one" />
		<MSG002 strCN="二" strEN="two" />
	</MESSAGES>
	<KEYWORD>
		<K1 strCN="键" strEN="key" />
	</KEYWORD>
</LANGUAGE>
)";
    QTemporaryDir dir;
    const QString path = dir.path() + "/language.xml";
    ASSERT_TRUE(WriteFileBytes(path, R"(<?xml version="1.0" encoding="UTF-8"?>
<LANGUAGE>
	<FORMS>
		<Form_A captionCN="我的甲" captionEN="">
			<lbl_2 captionCN="我的二" />
			<lbl_Own captionCN="自己的" />
		</Form_A>
	</FORMS>
	<MESSAGES>
		<MSG002 strCN="我的二" strEN="" />
	</MESSAGES>
	<KEYWORD />
</LANGUAGE>
)"));
    TLanguage l(path);
    ASSERT_TRUE(l.Loaded());
    // Form_B, its button, lbl_1, tmr_3, MSG001 and K1.
    EXPECT_EQ(l.AddMissingEntriesFrom(shipped), 6);
    EXPECT_EQ(l.ControlEntryNames("Form_A"), QStringList({"lbl_1", "lbl_2", "tmr_3", "lbl_Own"}));
    EXPECT_EQ(l.ControlEntryNames("Form_B"), QStringList({"btn_OK"}));
    struct Case {
        const char *form, *control, *att, *want;  // no control: the form's own
    } cases[] = {
        {"Form_A", nullptr, "captionCN", "我的甲"}, {"Form_A", nullptr, "captionEN", ""},
        {"Form_A", "lbl_1", "captionEN", "One"},    {"Form_A", "lbl_1", "captionCN", "一"},
        {"Form_A", "lbl_2", "captionEN", ""},       {"Form_A", "lbl_2", "captionCN", "我的二"},
        {"Form_B", nullptr, "captionEN", "B"},      {"Form_B", "btn_OK", "captionCN", "确定"},
    };
    for (const auto &k : cases) {
        const QString got =
            k.control ? l.GetControlAttribute(k.form, k.control, k.att) : l.GetFormAttribute(k.form, k.att);
        EXPECT_EQ(got.toStdString(), k.want) << k.form << " " << (k.control ? k.control : "") << " " << k.att;
    }
    EXPECT_EQ(l.GetLanguageMsgStr(1, "strEN"), "one");
    EXPECT_EQ(l.GetLanguageMsgStr(2, "strEN"), "MSG002");
    EXPECT_EQ(l.GetLanguageKeywordStr("K1", "strCN"), "键");
    ASSERT_TRUE(l.Save());
    const QByteArray bytes = ReadFileBytes(path);
    EXPECT_TRUE(bytes.contains("\t<MESSAGES>\n\t\t<MSG001 strCN=\"一\" strEN=\"one\" />\n\t\t<MSG002 "))
        << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("\n\t\t\t<tmr_3 />\n\t\t\t<lbl_Own")) << bytes.toStdString();
}

TEST(LanguageUpgrade, WhatIsNeverCompleted) {
    QTemporaryDir dir;
    struct Case {
        const char *name;
        QByteArray content;  // empty: no file at all
        int added;
        const char *msg23EN;
        const char *keyEN;
    } cases[] = {
        {"missing", {}, 0, "MSG023", ""},
        {"malformed", "<?xml version=\"1.0\"?>\n<LANGUAGE><MESSAGES><MSG001 strCN=\"x\"></LANGUAGE>", 0, "MSG023", ""},
        {"wrongRoot", "<?xml version=\"1.0\"?>\n<VARN><MESSAGES/><KEYWORD/></VARN>", 0, "MSG023", ""},
        // A section the file lacks is not made; the others are completed.
        {"noMessages", "<?xml version=\"1.0\"?>\n<LANGUAGE><FORMS/><KEYWORD/></LANGUAGE>", -1, "MSG023", "Project"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const QString path = dir.path() + "/" + k.name + ".xml";
        if (!k.content.isEmpty()) {
            ASSERT_TRUE(WriteFileBytes(path, k.content));
        }
        TLanguage l(path);
        const int added = l.AddMissingShippedEntries();
        if (k.added >= 0)
            EXPECT_EQ(added, k.added);
        else
            EXPECT_GT(added, 0);
        EXPECT_EQ(l.GetLanguageMsgStr(23, "strEN").toStdString(), k.msg23EN);
        EXPECT_EQ(l.GetLanguageKeywordStr("PROJECT", "strEN").toStdString(), k.keyEN);
        if (k.added == 0) {
            EXPECT_FALSE(l.Save());
            EXPECT_EQ(QFile::exists(path), !k.content.isEmpty());
        }
    }
}

TEST(LanguageUpgrade, AGbkFileTakesWhatItsEncodingCanHold) {
    Copy c("gb2312.xml");
    TLanguage l(c.path);
    ASSERT_TRUE(l.Loaded()) << l.LoadError().toStdString();
    EXPECT_GT(l.AddMissingShippedEntries(), 0);
    QString error;
    ASSERT_TRUE(l.Save(&error)) << error.toStdString();

    TLanguage again(c.path);
    ASSERT_TRUE(again.Loaded());
    EXPECT_EQ(again.FileEncoding(), "GB2312");
    TLanguage shipped(ShippedPath());
    EXPECT_EQ(again.GetLanguageMsgStr(23, "strCN"), shipped.GetLanguageMsgStr(23, "strCN"));
    EXPECT_EQ(again.GetLanguageMsgStr(301, "strCN"), "开始接收邮件数据");  // the file's own
    // The panel button's caption "☰" has no place in GBK: that entry stays
    // out, its neighbours come in.
    EXPECT_FALSE(again.HasControlEntry("Form_Main", "Image2"));
    EXPECT_TRUE(again.HasControlEntry("Form_Main", "Splitter1"));
}
