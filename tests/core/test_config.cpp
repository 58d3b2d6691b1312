// Reading the configuration file: the example, value forms, failures.
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

#include "config/config.h"
#include "services/language.h"
#include "services/runlog.h"
#include "services/utils.h"
#include "support/config_fixture.h"
#include "test_config_util.h"

using namespace cfgtest;

// Reads the example file WriteTestConfig writes and checks a value from each section. AppDir is
// set first because the example's Access source is stored as a bare file name and read as AppDir +
// "DATA.mdb".
TEST(ConfigRead, ExampleConfigurationIsComplete) {
    QTemporaryDir tmp;
    AppDir = tmp.path() + "/";
    TConfig cfg(WriteTestConfig(tmp.path()));
    ASSERT_FALSE(cfg.LastReadFailed()) << cfg.LastError().toStdString();
    EXPECT_EQ(cfg.Language(), "CN");
    EXPECT_EQ(cfg.DefaultPage(), 0);
    EXPECT_DOUBLE_EQ(cfg.DefLong(), 116.404);
    EXPECT_DOUBLE_EQ(cfg.DefLat(), 39.915);
    EXPECT_EQ(cfg.Web1(), "http://www.example.com");
    EXPECT_EQ(cfg.Web2(), "http://www.example.org");
    TDataBase db = cfg.DataBase();
    EXPECT_EQ(db.dbType, "Access");
    EXPECT_EQ(db.dbSource, AppDir + "DATA.mdb");
    EXPECT_EQ(db.poor_ConnMin, 2);
    EXPECT_EQ(db.poor_ConnMax, 10);
    EXPECT_EQ(db.poor_FreeTimeOut, 60);
    EXPECT_EQ(db.poor_UsedTimeOut, 300);
    EXPECT_EQ(db.poor_RefreshInte, 60);
    EXPECT_EQ(db.backupInteDay, 7);
    EXPECT_EQ(dt::ToText(db.lastBackupDT), "2026/12/01 03:00:00");

    // The lists are read under the lock Lock returns; the single-value getters above are called
    // without it.
    auto l = cfg.Lock();
    ASSERT_EQ(cfg.EMailServers().size(), 1u);
    const TEMailServer &m = cfg.EMailServers()[0];
    EXPECT_EQ(m.sevAddr, "127.0.0.1");
    EXPECT_EQ(m.sevPort, 110);
    EXPECT_FALSE(m.SSL);
    EXPECT_EQ(m.readCount, 100);
    EXPECT_EQ(m.inteSec, 300);
    EXPECT_EQ(m.firstSec, 60);
    EXPECT_GT(m.lastUpdateDT, 0);  // set by the constructor
    ASSERT_EQ(cfg.FtpServers().size(), 1u);

    ASSERT_EQ(cfg.Projects().size(), 1u);
    const TProject &p = cfg.Projects()[0];
    EXPECT_EQ(p.name, QString::fromUtf8("示例工程"));
    ASSERT_EQ(p.devs.size(), 2u);
    for (const TDevice &d : p.devs) {
        ASSERT_EQ(d.staChs.size(), 4u);
        EXPECT_GE(d.senChs.size(), 3u);
        // Status slot n-1 must carry the name of the n-th status entry, which holds for the
        // example's four status channels numbered 1 to 4 in order.
        for (int n = 1; n <= 4; ++n) EXPECT_EQ(d.staChs_All4[n - 1].name, d.staChs[n - 1].name);
    }
    const TDevice &d1 = p.devs[0];
    EXPECT_EQ(d1.id, "VARN0001");
    EXPECT_EQ(d1.senChs_All32[0].calFormula(), "[V]/100");
    // No entry fills slot 32 of the first device, so it keeps the defaults: name CH32, formula
    // [V], lower limit -99999.9.
    EXPECT_EQ(d1.senChs_All32[31].name, "CH32");
    EXPECT_EQ(d1.senChs_All32[31].calFormula(), "[V]");
    EXPECT_DOUBLE_EQ(d1.senChs_All32[31].lmtMin, -99999.9);
}

// Lookups go by project and device name or by device id, and a miss gives an empty string or list.
// The alias lists differ: an unknown id gets the default status names, and a device's sensor list
// has 32 entries, CH-numbered where a slot has no channel. GetUnitstr finds a channel by name
// among status and sensor channels alike.
TEST(ConfigLookups, ByNameAndId) {
    QTemporaryDir tmp;
    TConfig cfg(WriteTestConfig(tmp.path()));
    const QString prj = QString::fromUtf8("示例工程");
    const QString dev1 = QString::fromUtf8("1号设备");
    EXPECT_EQ(cfg.GetDevIDFromPrjNameAndDevName(prj, dev1), "VARN0001");
    EXPECT_EQ(cfg.GetDevIDFromPrjNameAndDevName(prj, "nope"), "");
    EXPECT_EQ(cfg.GetDevIDsFromPrjName(prj), QStringList({"VARN0001", "VARN0002"}));
    EXPECT_TRUE(cfg.GetDevIDsFromPrjName("x").isEmpty());
    EXPECT_EQ(cfg.GetDevNameFromDevID("VARN0001"), dev1);
    EXPECT_EQ(cfg.GetPrjNameFromDevID("VARN0002"), prj);
    EXPECT_EQ(cfg.GetPrjNameFromDevID("none"), "");
    QStringList sta = cfg.GetStaChannelAliasList("VARN0001");
    EXPECT_EQ(sta.size(), 4);
    EXPECT_EQ(sta[0], QString::fromUtf8("电池电压"));
    EXPECT_EQ(cfg.GetStaChannelAliasList("none"), QStringList({"BatVol", "ChgVol", "SigValue", "TempValue"}));
    QStringList sen = cfg.GetSenChannelAliasList("VARN0002");
    ASSERT_EQ(sen.size(), 32);
    EXPECT_EQ(sen[4], QString::fromUtf8("倾角"));
    EXPECT_EQ(sen[3], "CH04");
    EXPECT_EQ(sen[31], "CH32");
    EXPECT_EQ(cfg.GetUnitstr(prj, dev1, QString::fromUtf8("水位")), "m");
    EXPECT_EQ(cfg.GetUnitstr(prj, dev1, QString::fromUtf8("电池电压")), "V");
    EXPECT_EQ(cfg.GetUnitstr(prj, dev1, "x"), "");
}

// Writing the untouched example back must reproduce it byte for byte, with either value of the
// write's flag.
TEST(ConfigWrite, ExampleRoundTripIsByteStable) {
    QTemporaryDir tmp;
    AppDir = tmp.path() + "/";
    const QString path = WriteTestConfig(tmp.path());
    const QByteArray before = ReadFileBytes(path);
    TConfig cfg(path);
    ASSERT_TRUE(cfg.WriteConfigFileFromVars(false)) << cfg.LastError().toStdString();
    EXPECT_EQ(ReadFileBytes(path), before);
    ASSERT_TRUE(cfg.WriteConfigFileFromVars(true));
    EXPECT_EQ(ReadFileBytes(path), before);
}

// ---------------------------------------------------------------------------
// Failures of the reader

struct RootFailureCase {
    // what labels the case in the trace; xml is the text put in place of the good file.
    const char *what;
    QString xml;
};

// Each case breaks the file after a good read. The failed re-read must leave the good read's
// records whole. Every way of saving, whether the plain write, an item operation or a setter, must
// refuse until a good read follows.
TEST(ConfigRead, RootFailuresKeepEverythingAndBlockSaving) {
    const QString good =
        MiniConfig(Mail("M1"), Project("P", Device("D", "ID1", Channel("SEN_XXX", "s1", 1)), QStringLiteral("110.5")));
    const QString example = ExampleConfigText();
    // The cases cut the text, rename a required element, or spoil a value of the root, the
    // database or a project. Unlike a bad value in a mail server, device or channel, each of these
    // fails the whole read.
    std::vector<RootFailureCase> cases = {
        {"truncated file", example.left(example.size() / 2)},
        {"empty file", QString()},
        {"no root VARN", QString(good).replace("VARN", "ROOT")},
        {"missing COMPANY", QString(good).replace("<COMPANY", "<COMPANYX")},
        {"missing DATABASE", QString(good).replace("<DATABASE", "<DB")},
        {"missing DATASERVERS", QString(good).replace("DATASERVERS", "SERVERS")},
        {"missing EMAIL_SERVERS", QString(good).replace("EMAIL_SERVERS", "MAIL")},
        {"missing FTP_SERVERS", QString(good).replace("FTP_SERVERS", "FTPS")},
        {"missing PROJECTS", QString(good).replace("PROJECTS", "PRJS")},
        {"project without DEVICES", QString(good).replace("DEVICES", "DEVS")},
        {"device without STATUS_CHANNELS", QString(good).replace("STATUS_CHANNELS", "STA")},
        {"device without SENSOR_CHANNELS", QString(good).replace("SENSOR_CHANNELS", "SEN")},
        {"empty defaultPage", QString(good).replace("defaultPage=\"1\"", "defaultPage=\"\"")},
        {"bad defZoom", QString(good).replace("defZoom=\"9\"", "defZoom=\"9x\"")},
        {"bad showHint", QString(good).replace("showHint=\"True\"", "showHint=\"yes\"")},
        {"bad lastBackupDT", QString(good).replace("2026/12/01 03:00:00", "yesterday")},
        {"bad poor_ConnMax", QString(good).replace("poor_ConnMax=\"5\"", "poor_ConnMax=\"\"")},
        {"bad project long", QString(good).replace("long=\"110.5\"", "long=\"east\"")},
    };
    for (const RootFailureCase &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const QString path = WriteTestConfig(tmp.path(), good);
        TConfig cfg(path);
        ASSERT_FALSE(cfg.LastReadFailed());
        {
            auto l = cfg.Lock();
            // lastUpdateDT has no place in the good file, so finding 5 after the failed read shows
            // the records were not swapped, even in part.
            cfg.EMailServers()[0].lastUpdateDT = 5;
        }
        // The file is broken behind the program's back.
        ASSERT_TRUE(WriteFileBytes(path, c.xml.toUtf8()));
        // The broken bytes are kept so the final compare proves no refused save touched the file.
        const QByteArray broken = ReadFileBytes(path);
        EXPECT_FALSE(cfg.ReadConfigFileToVars());
        EXPECT_TRUE(cfg.LastReadFailed());
        EXPECT_FALSE(cfg.LastError().isEmpty());
        // Records are those of the last good read, whole.
        EXPECT_EQ(cfg.DefaultPage(), 1);
        EXPECT_EQ(cfg.DataBase().poor_ConnMax, 5);
        {
            auto l = cfg.Lock();
            ASSERT_EQ(cfg.EMailServers().size(), 1u);
            EXPECT_EQ(cfg.EMailServers()[0].sevPort, 110);
            EXPECT_EQ(cfg.EMailServers()[0].lastUpdateDT, 5);
            ASSERT_EQ(cfg.Projects().size(), 1u);
            EXPECT_EQ(cfg.Projects()[0].devs.size(), 1u);
        }
        // Nothing overwrites the file while the read is failed.
        EXPECT_FALSE(cfg.WriteConfigFileFromVars(false));
        // Item operations report the refusal by returning false; SetCaption reports it by throwing
        // std::runtime_error.
        EXPECT_FALSE(cfg.AddOneEmptyEMailServer("new"));
        EXPECT_FALSE(cfg.DelOneEMailServer("M1"));
        EXPECT_THROW(cfg.SetCaption("x"), std::runtime_error);
        EXPECT_EQ(ReadFileBytes(path), broken);
        // Once the file is good again, everything works.
        ASSERT_TRUE(WriteFileBytes(path, good.toUtf8()));
        // Recovery needs only a good file and a new read; the same object then writes again.
        EXPECT_TRUE(cfg.ReadConfigFileToVars());
        EXPECT_FALSE(cfg.LastReadFailed());
        EXPECT_TRUE(cfg.WriteConfigFileFromVars(false));
    }
}

// A file broken from the start leaves no records at all, and neither value of the write's flag may
// replace it.
TEST(ConfigRead, BrokenFileAtStartLeavesEmptyRecordsAndTheFileIntact) {
    QTemporaryDir tmp;
    const QString text = ExampleConfigText();
    const QString path = WriteTestConfig(tmp.path(), text.left(text.size() - 40));
    const QByteArray before = ReadFileBytes(path);
    TConfig cfg(path);
    EXPECT_TRUE(cfg.LastReadFailed());
    {
        auto l = cfg.Lock();
        EXPECT_TRUE(cfg.Projects().empty());
        EXPECT_TRUE(cfg.EMailServers().empty());
    }
    EXPECT_FALSE(cfg.WriteConfigFileFromVars(false));
    EXPECT_FALSE(cfg.WriteConfigFileFromVars(true));
    EXPECT_EQ(ReadFileBytes(path), before);
}

TEST(ConfigRead, MissingFileIsReportedAndNothingWorks) {
    QTemporaryDir tmp;
    QString shown;
    // The handler is set only around the constructor, so shown holds the one message the missing
    // file causes. It is reset before shown goes out of scope, since the handler captures shown by
    // reference.
    SetShowMessageHandler([&](const QString &t) { shown = t; });
    const QString path = tmp.filePath("config.xml");
    TConfig cfg(path);
    SetShowMessageHandler(nullptr);
    EXPECT_EQ(shown, "Config does not exist:" + path);
    // With no file read, FileName is empty and each later read, write and add fails; the last
    // check makes sure no file was created at path.
    EXPECT_EQ(cfg.FileName(), "");
    EXPECT_FALSE(cfg.ReadConfigFileToVars());
    EXPECT_FALSE(cfg.WriteConfigFileFromVars(false));
    EXPECT_FALSE(cfg.AddOneEmptyProject("P"));
    EXPECT_FALSE(cfg.ProjectIsExists(""));
    EXPECT_FALSE(QFile::exists(path));
}

// Without a file that was read (none at start, or one that does not parse)
// the configuration tells the cause once: a missing file in its one message,
// a broken one in the read's error, with the line and column an editor
// shows. Every later edit fails with that same cause, not with a fault of
// the empty document, and nothing is written.
TEST(ConfigRead, WithoutAReadFileEveryEditFailsWithTheCause) {
    // The example is split into lines so that a cut, and the expected line and column, can be
    // built from its own text.
    const QStringList lines = ExampleConfigText().split('\n');
    // Cut inside the project's longitude, after its name: the column counts
    // characters, not bytes.
    ASSERT_GT(lines.size(), 14);
    // Index 13 is the 14th line, the one the expected cause names.
    ASSERT_TRUE(lines[13].contains("<PRJ_XXX name=\"示例")) << lines[13].toStdString();
    const QString cut = QStringList(lines.mid(0, 13)).join('\n') + '\n' + lines[13].left(33);
    QString mismatch = ExampleConfigText();
    mismatch.replace("</DATASERVERS>", "</DATASERVER>");
    // indexOf counts from 0 while the cause counts lines from 1, hence the + 1; a miss would give
    // 0, which the assert below catches.
    const int mismatchLine = int(lines.indexOf(QRegularExpression("\\s*</DATASERVERS>"))) + 1;
    ASSERT_GT(mismatchLine, 1);
    // where is a part of the expected cause; for the mismatch only the line is fixed and the
    // column is left open.
    struct Case {
        const char *what;
        bool missing;
        QString xml;
        QString where;  // in the read's error
    } cases[] = {
        {"missing file", true, {}, {}},
        {"file cut off", false, cut, QStringLiteral("at line 14, column 30 (the file ends on that line)")},
        {"end tag mismatch", false, mismatch, QStringLiteral("at line %1, column ").arg(mismatchLine)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const QString path = tmp.filePath("config.xml");
        // The missing case writes nothing, so path does not exist when the constructor runs.
        if (!c.missing) {
            ASSERT_TRUE(WriteFileBytes(path, c.xml.toUtf8()));
        }
        QStringList shown;
        SetShowMessageHandler([&](const QString &t) { shown << t; });
        TConfig cfg(path);
        SetShowMessageHandler(nullptr);
        QString cause;
        // A missing file reports its cause as the one shown message. A broken one shows nothing
        // and keeps the cause in LastError, which starts "Cannot parse <path>: " and names the
        // place.
        if (c.missing) {
            cause = "Config does not exist:" + path;
            EXPECT_EQ(shown, QStringList{cause});
        } else {
            EXPECT_TRUE(shown.isEmpty()) << shown.join(" | ").toStdString();
            ASSERT_TRUE(cfg.LastReadFailed());
            cause = cfg.LastError();
            EXPECT_TRUE(cause.startsWith("Cannot parse " + path + ": ")) << cause.toStdString();
            EXPECT_TRUE(cause.contains(c.where)) << cause.toStdString();
        }
        // Runs one edit and returns the text of any std::exception it throws, or "(no error)", so
        // edits that throw and edits that return false can be compared as text.
        auto errorOf = [](const std::function<void()> &edit) {
            try {
                edit();
            } catch (const std::exception &e) {
                return QString::fromUtf8(e.what());
            }
            return QStringLiteral("(no error)");
        };
        // The start-up's captions are no edit: they stay in memory, without
        // an error that would tell the cause a second time.
        EXPECT_EQ(errorOf([&] { cfg.SetKeyword(TestCaptions()); }), "(no error)");
        EXPECT_EQ(cfg.Keyword().Project, TestCaptions().Project);
        EXPECT_EQ(cfg.Keyword().SensorChannel, TestCaptions().SensorChannel);
        // The settings dialog, an item of the tree's menu (whose error is
        // kept as the last one) and the settings again.
        const QString errors[] = {
            errorOf([&] { cfg.SetCaption("x"); }),
            errorOf([&] {
                // AddOneEmptyProject returns false, so its LastError is thrown to bring it into
                // the same text form.
                if (!cfg.AddOneEmptyProject("P")) throw std::runtime_error(cfg.LastError().toStdString());
            }),
            errorOf([&] { cfg.SetCompany(TCompany{}); }),
        };
        // Each error must contain the cause exactly once, including the last, which follows the
        // item operation's kept error. A broken file adds "could not be read" once; a missing one
        // does not.
        for (const QString &error : errors) {
            EXPECT_EQ(error.count(cause), 1) << error.toStdString();
            EXPECT_EQ(error.count("could not be read"), c.missing ? 0 : 1) << error.toStdString();
        }
        // The failure lasts: a new read fails too, and the file is left absent or exactly as
        // written.
        EXPECT_FALSE(cfg.ReadConfigFileToVars());
        EXPECT_FALSE(cfg.WriteConfigFileFromVars(false));
        if (c.missing) {
            EXPECT_FALSE(QFile::exists(path));
        } else {
            EXPECT_EQ(ReadFileBytes(path), c.xml.toUtf8());
        }
    }
}

// A file broken behind the program's back: every save it refuses names the
// read's fault once, also after an item operation kept its own error.
TEST(ConfigRead, EveryRefusedSaveNamesTheFailedReadOnce) {
    // The file is read well first, then overwritten with a fragment and read again, so the object
    // holds good records but a failed read.
    QTemporaryDir tmp;
    const QString path = WriteTestConfig(tmp.path());
    TConfig cfg(path);
    ASSERT_FALSE(cfg.LastReadFailed());
    ASSERT_TRUE(WriteFileBytes(path, "<VARN caption=\"VARN\"><COMPANY"));
    ASSERT_FALSE(cfg.ReadConfigFileToVars());
    const QString cause = cfg.LastError();
    QStringList errors;
    // Two rounds, so errors left by the first must not pile up in the second. Each text still
    // names the cause once, even though AddOneEmptyProject leaves its own error as LastError
    // before SetCaption runs.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(cfg.AddOneEmptyProject(QStringLiteral("P%1").arg(i)));
        errors << cfg.LastError();
        try {
            cfg.SetCaption("x");
            ADD_FAILURE() << "saved over a file that could not be read";
        } catch (const std::exception &e) {
            errors << QString::fromUtf8(e.what());
        }
    }
    for (const QString &error : errors) {
        EXPECT_EQ(error.count(cause), 1) << error.toStdString();
        EXPECT_EQ(error.count("could not be read"), 1) << error.toStdString();
    }
    EXPECT_EQ(ReadFileBytes(path), QByteArray("<VARN caption=\"VARN\"><COMPANY"));
}

// A bad value inside a mail server, device or channel costs only that field. The read succeeds,
// and the field keeps the value the same item held before. Items are matched by name, not
// position: M1 moves behind M2 and the device changes its id, yet each keeps its earlier values.
TEST(ConfigRead, BadValueInsideAnItemLeavesTheRestOfItRead) {
    QTemporaryDir tmp;
    const QString first =
        MiniConfig(Mail("M1") + Mail("M2"),
                   Project("P", Device("D", "ID1", Channel("SEN_XXX", "s1", 1) + Channel("SEN_XXX", "s2", 2),
                                       Channel("STA_XXX", "v", 1))));
    const QString path = WriteTestConfig(tmp.path(), first);
    TConfig cfg(path);
    ASSERT_FALSE(cfg.LastReadFailed());
    // Now M1's port is empty (it also moved behind M2), s2 lost its lmtMax, the
    // device's inteSec is bad.
    QString second = MiniConfig(Mail("M2") + Mail("M1", "").replace("host-M1", "newhost"),
                                Project("P", Device("D", "ID9",
                                                    Channel("SEN_XXX", "s1", 1, "77") +
                                                        Channel("SEN_XXX", "s2", 2, "").replace("[V]*2", "[V]*3"),
                                                    Channel("STA_XXX", "v", 1), "bad")));
    // In the second file Mail's second argument empties M1's port, and Channel's fourth sets s1's
    // lmtMax to 77 and empties s2's. Device's last argument sets inteSec to bad.
    ASSERT_TRUE(WriteFileBytes(path, second.toUtf8()));
    ASSERT_TRUE(cfg.ReadConfigFileToVars());
    auto l = cfg.Lock();
    ASSERT_EQ(cfg.EMailServers().size(), 2u);
    EXPECT_EQ(cfg.EMailServers()[0].name, "M2");
    EXPECT_EQ(cfg.EMailServers()[0].sevPort, 110);
    const TEMailServer &m1 = cfg.EMailServers()[1];
    EXPECT_EQ(m1.name, "M1");
    EXPECT_EQ(m1.sevAddr, "newhost");
    EXPECT_EQ(m1.sevPort, 110);  // M1's own earlier value
    EXPECT_EQ(m1.readCount, 100);
    const TDevice &d = cfg.Projects()[0].devs[0];
    EXPECT_EQ(d.id, "ID9");
    EXPECT_EQ(d.inteSec, 3600);  // kept
    EXPECT_EQ(d.protocol, "STR20");
    ASSERT_EQ(d.senChs.size(), 2u);
    EXPECT_DOUBLE_EQ(d.senChs[0].lmtMax, 77);
    // The new 77 of s1 reaches both its list entry and its slot.
    EXPECT_DOUBLE_EQ(d.senChs_All32[0].lmtMax, 77);
    EXPECT_EQ(d.senChs[1].calFormula(), "[V]*3");
    EXPECT_EQ(d.senChs[1].name, "s2");
    // The channel with the bad value fills its slot; only that value is s2's earlier one.
    EXPECT_EQ(d.senChs_All32[1].name, "s2");
    EXPECT_EQ(d.senChs_All32[1].calFormula(), "[V]*3");
    EXPECT_DOUBLE_EQ(d.senChs_All32[1].lmtMax, 9999.9);
    EXPECT_DOUBLE_EQ(d.senChs_All32[1].alarmL3_Max, 4);
    // The read names each value it could not read.
    const QStringList problems = cfg.ReadProblems();
    ASSERT_EQ(problems.size(), 3) << problems.join('\n').toStdString();
    EXPECT_TRUE(problems[0].startsWith("mail server \"M1\": ")) << problems[0].toStdString();
    EXPECT_TRUE(problems[0].contains("sevPort"));
    EXPECT_TRUE(problems[1].startsWith("project \"P\", device \"D\": ")) << problems[1].toStdString();
    EXPECT_TRUE(problems[1].contains("'bad'") && problems[1].contains("inteSec"));
    EXPECT_TRUE(problems[2].startsWith("project \"P\", device \"D\", channel \"s2\": ")) << problems[2].toStdString();
    EXPECT_TRUE(problems[2].contains("lmtMax"));
}

// One number that does not read (lmtMax="fifteen") costs only that field:
// it takes its default, the channel's other values are read, and the next
// save writes them back as they were; the load names the field and item.
TEST(ConfigRead, OneBadNumberDoesNotSpreadThroughTheNextSave) {
    // A new item has no earlier value, so the bad lmtMax falls back to the channel default, and
    // the load reports it.
    QTemporaryDir tmp;
    const QString sensor = QStringLiteral(
        "<SEN_XXX name=\"Level\" chNum=\"3\" calFormula=\"[V]/10\" unitStr=\"m\" lmtMin=\"-5\" lmtMax=\"fifteen\" "
        "alarmL1_Min=\"10\" alarmL1_Max=\"12\" alarmL2_Min=\"12\" alarmL2_Max=\"14\" alarmL3_Min=\"14\" "
        "alarmL3_Max=\"20\" note=\"n\" />");
    const QString path = WriteTestConfig(tmp.path(), MiniConfig(Mail("M1"), Project("P", Device("D", "ID1", sensor))));
    // TakePending empties the log's queue, so the lines taken after the read come from that read
    // alone.
    TRunLog::Instance().TakePending();
    TConfig cfg(path);
    ASSERT_FALSE(cfg.LastReadFailed()) << cfg.LastError().toStdString();
    {
        auto l = cfg.Lock();
        const TSensorChannel &slot = cfg.Projects()[0].devs[0].senChs_All32[2];
        EXPECT_EQ(slot.name, "Level");
        EXPECT_EQ(slot.calFormula(), "[V]/10");
        EXPECT_DOUBLE_EQ(slot.lmtMin, -5);
        EXPECT_DOUBLE_EQ(slot.lmtMax, 99999.9);  // the default of a channel's upper limit
        EXPECT_DOUBLE_EQ(slot.alarmL1_Min, 10);
        EXPECT_DOUBLE_EQ(slot.alarmL3_Max, 20);
    }
    ASSERT_EQ(cfg.ReadProblems().size(), 1);
    EXPECT_EQ(cfg.ReadProblems()[0],
              "project \"P\", device \"D\", channel \"Level\": 'fifteen' is not a valid number (attribute lmtMax)");
    QStringList logged;
    // section('\t', 1) drops each log line up to its first tab, leaving the message that is
    // compared.
    for (const QString &l : TRunLog::Instance().TakePending()) logged << l.section('\t', 1);
    EXPECT_TRUE(logged.contains("config.xml: " + cfg.ReadProblems()[0])) << logged.join('\n').toStdString();

    ASSERT_TRUE(cfg.WriteConfigFileFromVars(false));
    const QString saved = QString::fromUtf8(ReadFileBytes(path));
    for (const char *kept :
         {"lmtMin=\"-5\"", "alarmL1_Min=\"10\"", "alarmL1_Max=\"12\"", "alarmL2_Min=\"12\"", "alarmL2_Max=\"14\"",
          "alarmL3_Min=\"14\"", "alarmL3_Max=\"20\"", "lmtMax=\"99999.9\"", "calFormula=\"[V]/10\""})
        EXPECT_TRUE(saved.contains(QString::fromLatin1(kept))) << kept;
    // No field was saved as "0", so the bad number did not become a zero on the way back.
    EXPECT_FALSE(saved.contains("=\"0\"")) << saved.toStdString();
    // Read back: nothing left to report.
    TConfig again(path);
    EXPECT_TRUE(again.ReadProblems().isEmpty());
    // Once the texts are loaded, the line says it in the operator's language.
    const QString copy = tmp.filePath("language.xml");
    // The language file comes from the source tree named by VARN_SOURCE_DIR and is read from a
    // copy in the temporary directory.
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/language.xml", copy));
    myLanguage = new TLanguage(copy);
    myLanguage->SetLanStrCNorEN("EN");
    // The bad file is written again so the re-read reports the problem once more, now in English.
    ASSERT_TRUE(WriteFileBytes(path, MiniConfig(Mail("M1"), Project("P", Device("D", "ID1", sensor))).toUtf8()));
    TRunLog::Instance().TakePending();
    EXPECT_TRUE(again.ReadConfigFileToVars());
    logged.clear();
    for (const QString &l : TRunLog::Instance().TakePending()) logged << l.section('\t', 1);
    // The global language is freed and cleared right after the read, so no later test finds it
    // set.
    delete myLanguage;
    myLanguage = nullptr;
    EXPECT_TRUE(logged.contains("A value in config.xml could not be read; that field takes its default: " +
                                again.ReadProblems().value(0)))
        << logged.join('\n').toStdString();
}

// showHint is a root attribute, so a form it refuses fails the whole read. Any case of true and
// false is taken, and so is a number, with nonzero meaning true: -1 and 2.5 give true, 0.0 gives
// false, and blanks around a number are allowed. Empty, yes and on are refused.
TEST(ConfigRead, BooleanAndNumberForms) {
    struct BoolCase {
        const char *text;
        bool ok, value;
    };
    const BoolCase bools[] = {{"True", true, true},   {"false", true, false}, {"TRUE", true, true},
                              {"fAlSe", true, false}, {"-1", true, true},     {"0", true, false},
                              {"2.5", true, true},    {" 1 ", true, true},    {"0.0", true, false},
                              {"", false, false},     {"yes", false, false},  {"on", false, false}};
    for (const BoolCase &b : bools) {
        SCOPED_TRACE(b.text);
        QTemporaryDir tmp;
        TConfig cfg(WriteTestConfig(
            tmp.path(),
            MiniConfig({}, {}, {}, QStringLiteral("showHint=\"%1\" saveMem=\"0\" rightKey=\"1\"").arg(b.text))));
        EXPECT_EQ(!cfg.LastReadFailed(), b.ok);
        if (b.ok) {
            EXPECT_EQ(cfg.ShowHint(), b.value);
        }
    }
    struct NumCase {
        const char *text;
        bool ok;
        double value;
    };
    // Numbers take a sign, an exponent and surrounding blanks, e.g. 1E-3 gives 0.001. A decimal
    // comma, nan, inf, two points or an empty text fail; here the value is a project's longitude,
    // so the whole read fails.
    const NumCase nums[] = {{"116.404", true, 116.404}, {"1e2", true, 100},    {"-5", true, -5},  {"+3.5", true, 3.5},
                            {" 7 ", true, 7},           {"1E-3", true, 0.001}, {"1,5", false, 0}, {"", false, 0},
                            {"abc", false, 0},          {"nan", false, 0},     {"inf", false, 0}, {"1.5.2", false, 0}};
    for (const NumCase &n : nums) {
        SCOPED_TRACE(n.text);
        QTemporaryDir tmp;
        TConfig cfg(WriteTestConfig(tmp.path(), MiniConfig({}, Project("P", {}, QString::fromLatin1(n.text)))));
        EXPECT_EQ(!cfg.LastReadFailed(), n.ok);
        // Projects is only read when the read succeeded.
        auto l = cfg.Lock();
        if (n.ok) {
            EXPECT_DOUBLE_EQ(cfg.Projects()[0].longitude, n.value);
        }
    }
    // Integers refuse a fraction, hex, an empty text, letters, and 99999999999 as too large. In a
    // mail server the bad port alone takes its default, 0 for a new item, and counts as one
    // problem; readCount is read as usual.
    const char *badInts[] = {"", "5.0", "x", "99999999999", "0x10"};
    for (const char *t : badInts) {
        SCOPED_TRACE(t);
        QTemporaryDir tmp;
        TConfig cfg(WriteTestConfig(tmp.path(), MiniConfig(Mail("M", QString::fromLatin1(t)), {})));
        EXPECT_FALSE(cfg.LastReadFailed());  // only the port takes its default
        EXPECT_EQ(cfg.ReadProblems().size(), 1);
        auto l = cfg.Lock();
        ASSERT_EQ(cfg.EMailServers().size(), 1u);
        EXPECT_EQ(cfg.EMailServers()[0].sevPort, 0);
        EXPECT_EQ(cfg.EMailServers()[0].readCount, 100);
    }
}

// A longitude or latitude of 0 counts as unset: both fall back to the default centre 116.404,
// 39.915, even when only one of them is zero.
TEST(ConfigRead, DefaultMapCentreAndAccessSource) {
    QTemporaryDir tmp;
    AppDir = tmp.path() + "/";
    const QString base = MiniConfig({}, {});
    // Each case gets its own subdirectory, so each TConfig reads its own file.
    TConfig a(WriteTestConfig(tmp.filePath("a"), QString(base).replace("defLong=\"100.5\"", "defLong=\"0\"")));
    EXPECT_DOUBLE_EQ(a.DefLong(), 116.404);
    EXPECT_DOUBLE_EQ(a.DefLat(), 39.915);
    TConfig b(WriteTestConfig(tmp.filePath("b"), QString(base).replace("defLat=\"30.25\"", "defLat=\"0\"")));
    EXPECT_DOUBLE_EQ(b.DefLong(), 116.404);
    EXPECT_DOUBLE_EQ(b.DefLat(), 39.915);
    // Only the exact type Access makes the source AppDir + DATA.mdb; lower-case access leaves
    // dbSource as written, here src.
    TConfig c(WriteTestConfig(tmp.filePath("c"), QString(base).replace("\"SQLite\"", "\"Access\"")));
    EXPECT_EQ(c.DataBase().dbSource, AppDir + "DATA.mdb");
    TConfig e(WriteTestConfig(tmp.filePath("e"), QString(base).replace("\"SQLite\"", "\"access\"")));
    EXPECT_EQ(e.DataBase().dbSource, "src");
}

// Empty or blank names become Unknown in the records. The device's document node is renamed too,
// while the channel elements keep their empty name until a save writes the records out.
TEST(ConfigRead, BlankNamesBecomeUnknown) {
    QTemporaryDir tmp;
    const QString path = WriteTestConfig(
        tmp.path(),
        MiniConfig({}, Project("P", Device("  ", "ID1", Channel("SEN_XXX", "", 1), Channel("STA_XXX", " ", 2)))));
    TConfig cfg(path);
    ASSERT_FALSE(cfg.LastReadFailed());
    {
        auto l = cfg.Lock();
        const TDevice &d = cfg.Projects()[0].devs[0];
        EXPECT_EQ(d.name, "Unknown");
        EXPECT_EQ(d.senChs[0].name, "Unknown");
        EXPECT_EQ(d.staChs[0].name, "Unknown");
        TXmlNode dev = cfg.Node_Root().ChildNamed("PROJECTS").Child(0).ChildNamed("DEVICES").Child(0);
        EXPECT_EQ(dev.Attr("name"), "Unknown");                                  // the document is named
        EXPECT_EQ(dev.ChildNamed("SENSOR_CHANNELS").Child(0).Attr("name"), "");  // channels only in the record
    }
    // The renamed device is found by its new name.
    EXPECT_TRUE(cfg.DeviceIsExists("P", "Unknown"));
    ASSERT_TRUE(cfg.WriteConfigFileFromVars(false));
    const QByteArray saved = ReadFileBytes(path);
    EXPECT_TRUE(saved.contains("<DEV_XXX name=\"Unknown\""));
    EXPECT_TRUE(saved.contains("<SEN_XXX name=\"Unknown\""));
    EXPECT_TRUE(saved.contains("<STA_XXX name=\"Unknown\""));
}

// Sensor slots are numbered 1 to 32 and status slots 1 to 4. The entries numbered 40, -1, 0 and 5
// stay in the lists but fill no slot, so only slot 32 is taken and the rest keep their defaults.
TEST(ConfigRead, ChannelNumbersOutsideTheSlotsAreKeptButNotSlotted) {
    QTemporaryDir tmp;
    TConfig cfg(WriteTestConfig(
        tmp.path(),
        MiniConfig({}, Project("P", Device("D", "ID1",
                                           Channel("SEN_XXX", "big", 40) + Channel("SEN_XXX", "neg", -1) +
                                               Channel("SEN_XXX", "s32", 32),
                                           Channel("STA_XXX", "zero", 0) + Channel("STA_XXX", "five", 5))))));
    ASSERT_FALSE(cfg.LastReadFailed());
    auto l = cfg.Lock();
    const TDevice &d = cfg.Projects()[0].devs[0];
    EXPECT_EQ(d.senChs.size(), 3u);
    EXPECT_EQ(d.staChs.size(), 2u);
    EXPECT_EQ(d.senChs_All32[31].name, "s32");
    for (int i = 0; i < 31; ++i) EXPECT_EQ(d.senChs_All32[i].calFormula(), "[V]");
    // Empty status slots default to the names STA_01 to STA_04, while an empty sensor slot appears
    // in the alias list as CH01 and so on.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.staChs_All4[i].name, "STA_0" + QString::number(i + 1));
    EXPECT_EQ(cfg.GetSenChannelAliasList("ID1")[31], "s32");
    EXPECT_EQ(cfg.GetSenChannelAliasList("ID1")[0], "CH01");
}

// With noreadFromXml set, a read returns false without counting as failed. The records, the
// language and the document all keep the earlier read, although the file has changed.
TEST(ConfigRead, SwitchedOffReadChangesNothing) {
    QTemporaryDir tmp;
    const QString path = WriteTestConfig(tmp.path());
    TConfig cfg(path);
    cfg.noreadFromXml = true;
    ASSERT_TRUE(WriteFileBytes(path, MiniConfig({}, {}).toUtf8()));
    EXPECT_FALSE(cfg.ReadConfigFileToVars());
    EXPECT_FALSE(cfg.LastReadFailed());
    EXPECT_EQ(cfg.Language(), "CN");
    auto l = cfg.Lock();
    EXPECT_EQ(cfg.Projects().size(), 1u);
    EXPECT_EQ(cfg.Node_Root().ChildNamed("PROJECTS").ChildCount(), 1);
}

// ---------------------------------------------------------------------------
// Writer and property setters

TEST(ConfigWrite, WritesEditedRecordsInFixedFormats) {
    // Edited records are written in fixed text forms: dates as year/month/day
    // hours:minutes:seconds, Booleans as True, and doubles with up to 15 significant digits and no
    // trailing zeros. So 0.1 + 0.2 gives 0.3, 1e-7 gives 1e-07, and 123456789.123456789 gives
    // 123456789.123457. Blank names become Unknown.
    QTemporaryDir tmp;
    AppDir = tmp.path() + "/";
    const QString path = WriteTestConfig(tmp.path());
    TConfig cfg(path);
    {
        auto l = cfg.Lock();
        TEMailServer &m = cfg.EMailServers()[0];
        m.lastDT = dt::Encode(2026, 12, 12, 8, 5, 9);
        m.SSL = true;
        TProject &p = cfg.Projects()[0];
        p.longitude = 0.1 + 0.2;
        p.lat = 1e-7;
        p.devs[0].senChs[0].lmtMax = 123456789.123456789;
        p.devs[0].senChs[0].alarmL1_Min = -0.5;
        p.devs[1].name = "   ";
        p.devs[0].staChs[0].name = "";
    }
    ASSERT_TRUE(cfg.WriteConfigFileFromVars(false));
    const QByteArray saved = ReadFileBytes(path);
    EXPECT_TRUE(saved.contains("lastDT=\"2026/12/12 08:05:09\"")) << saved.constData();
    EXPECT_TRUE(saved.contains("SSL=\"True\""));
    EXPECT_TRUE(saved.contains("long=\"0.3\""));
    EXPECT_TRUE(saved.contains("lat=\"1e-07\""));
    EXPECT_TRUE(saved.contains("lmtMax=\"123456789.123457\""));
    EXPECT_TRUE(saved.contains("alarmL1_Min=\"-0.5\""));
    EXPECT_TRUE(saved.contains("<DEV_XXX name=\"Unknown\""));
    EXPECT_TRUE(saved.contains("<STA_XXX name=\"Unknown\""));
    EXPECT_TRUE(saved.contains("dbSource=\"DATA.mdb\""));  // the machine's path is not stored
    // And it reads back.
    ASSERT_TRUE(cfg.ReadConfigFileToVars());
    auto l = cfg.Lock();
    EXPECT_TRUE(cfg.EMailServers()[0].SSL);
    EXPECT_DOUBLE_EQ(cfg.Projects()[0].longitude, 0.3);
    EXPECT_DOUBLE_EQ(cfg.Projects()[0].lat, 1e-7);
}

// noWriteXml makes the plain write refuse. With noreadFromXml as well, SetCaption changes the
// value and the document but not the file. SetWeb1 writes anyway and takes the pending caption
// along with it.
TEST(ConfigWrite, SwitchesAndFixedWebTexts) {
    QTemporaryDir tmp;
    const QString path = WriteTestConfig(tmp.path());
    const QByteArray before = ReadFileBytes(path);
    TConfig cfg(path);
    cfg.noWriteXml = true;
    EXPECT_FALSE(cfg.WriteConfigFileFromVars(false));
    cfg.noreadFromXml = true;
    cfg.SetCaption("changed");  // stored and set, not saved
    EXPECT_EQ(cfg.Caption(), "changed");
    EXPECT_EQ(ReadFileBytes(path), before);
    {
        auto l = cfg.Lock();
        EXPECT_EQ(cfg.Node_Root().Attr("caption"), "changed");
    }
    cfg.SetWeb1("http://other.example.net");  // saves regardless
    EXPECT_TRUE(ReadFileBytes(path).contains("web1=\"http://other.example.net\""));
    EXPECT_TRUE(ReadFileBytes(path).contains("caption=\"changed\""));
    EXPECT_EQ(cfg.Web1(), "http://other.example.net");  // raw text when it does not unscramble
    cfg.noWriteXml = false;
    cfg.noreadFromXml = false;
    // A write with the flag true puts web1 back as TConfig::Web1Scrambled, and Web1 then gives the
    // example's address, unscrambled.
    ASSERT_TRUE(cfg.WriteConfigFileFromVars(true));
    EXPECT_TRUE(ReadFileBytes(path).contains("web1=\"" + TConfig::Web1Scrambled().toUtf8() + "\""));
    EXPECT_EQ(cfg.Web1(), "http://www.example.com");
}

// The single-value setters save at once and write Booleans as lower-case true and false, unlike
// the True of the example and the -1 and 0 of the array setters.
TEST(ConfigWrite, PropertySettersWriteLowerCaseBooleansAndReRead) {
    QTemporaryDir tmp;
    const QString path = WriteTestConfig(tmp.path());
    TConfig cfg(path);
    cfg.SetShowHint(false);
    cfg.SetSaveMem(true);
    cfg.SetDefLong(120.125);
    cfg.SetDefZoom(15);
    cfg.SetLanguage("EN");
    QByteArray saved = ReadFileBytes(path);
    EXPECT_TRUE(saved.contains("showHint=\"false\""));
    EXPECT_TRUE(saved.contains("saveMem=\"true\""));
    EXPECT_TRUE(saved.contains("defLong=\"120.125\""));
    EXPECT_TRUE(saved.contains("defZoom=\"15\""));
    EXPECT_TRUE(saved.contains("lan=\"EN\""));
    EXPECT_FALSE(cfg.ShowHint());
    EXPECT_TRUE(cfg.SaveMem());
    // DefaultPage saves but never re-reads: a change made to the file behind
    // the program stays unseen.
    ASSERT_TRUE(WriteFileBytes(path, QByteArray(saved).replace("lan=\"EN\"", "lan=\"XX\"")));
    cfg.SetDefaultPage(2);
    EXPECT_EQ(cfg.Language(), "EN");
    EXPECT_TRUE(ReadFileBytes(path).contains("defaultPage=\"2\""));
    cfg.SetCaption("c2");             // re-reads
    EXPECT_EQ(cfg.Language(), "EN");  // the document in memory was saved over the change
    // Records and keyword.
    TCompany co{"新公司", "123", "a@example.com"};
    // The company, database and keyword setters save at once as well; the backup date is written
    // in the same fixed form as other dates.
    cfg.SetCompany(co);
    EXPECT_EQ(cfg.Company().name, QString::fromUtf8("新公司"));
    TDataBase db = cfg.DataBase();
    db.backupInteDay = 3;
    db.lastBackupDT = dt::Encode(2026, 12, 12, 1, 2, 3);
    cfg.SetDataBase(db);
    EXPECT_EQ(cfg.DataBase().backupInteDay, 3);
    EXPECT_TRUE(ReadFileBytes(path).contains("lastBackupDT=\"2026/12/12 01:02:03\""));
    TKeyword k;
    k.DataServer = "Data servers";
    k.EMailServer = "Mail";
    k.FtpServer = "FTP";
    k.Project = "Projects";
    k.Device = "Devices";
    k.StatusChannel = "Status";
    k.SensorChannel = "Sensors";
    // SetKeyword writes its captions into the group elements; with two devices, each channel
    // caption appears twice.
    cfg.SetKeyword(k);
    EXPECT_EQ(cfg.Keyword().Device, "Devices");
    saved = ReadFileBytes(path);
    EXPECT_TRUE(saved.contains("<DATASERVERS caption=\"Data servers\">"));
    EXPECT_TRUE(saved.contains("<PROJECTS caption=\"Projects\">"));
    EXPECT_EQ(saved.count("<STATUS_CHANNELS caption=\"Status\">"), 2);
    EXPECT_EQ(saved.count("<SENSOR_CHANNELS caption=\"Sensors\">"), 2);
}

TEST(ConfigWrite, ArraySettersWriteByPositionSaveAndReRead) {
    // The array setters write each record into the element at the same position and then read the
    // file back, so attributes they leave out come from the file again.
    QTemporaryDir tmp;
    const QString path = WriteTestConfig(tmp.path());
    TConfig cfg(path);
    ASSERT_FALSE(cfg.LastReadFailed());
    cfg.noWriteXml = true;  // the array setters save all the same
    const QString prj = QString::fromUtf8("示例工程"), dev2 = QString::fromUtf8("2号设备");
    const TDateTime stamp = dt::Encode(2026, 12, 12, 8, 5, 9);

    // Mail servers: Booleans as -1 and 0, readCount not written, an entry
    // without an element dropped by the read back; the run-time value of the
    // given entry stays with it.
    TEMailServers servers;
    {
        auto l = cfg.Lock();
        servers = cfg.EMailServers();
    }
    servers[0].name = "Renamed";
    servers[0].sevPort = 995;
    servers[0].SSL = true;
    servers[0].autoSSL = false;
    servers[0].readCount = 5;
    servers[0].lastDT = stamp;
    servers[0].lastUpdateDT = 1234.5;
    // Extra has no element to write into, so it is not saved, and the read back drops it.
    servers.push_back(servers[0]);
    servers[1].name = "Extra";
    cfg.SetEMailServers(servers);
    QByteArray saved = ReadFileBytes(path);
    // readCount stays 100 in the file though 5 was set, because this setter does not write it; SSL
    // and autoSSL appear as -1 and 0.
    EXPECT_TRUE(
        saved.contains("<EML_XXX name=\"Renamed\" sevAddr=\"127.0.0.1\" sevPort=\"995\" SSL=\"-1\" autoSSL=\"0\" "
                       "user=\"varn\" pass=\"varn\" readCount=\"100\" lastDT=\"2026/12/12 08:05:09\""))
        << saved.constData();
    EXPECT_FALSE(saved.contains("Extra"));
    {
        auto l = cfg.Lock();
        ASSERT_EQ(cfg.EMailServers().size(), 1u);
        const TEMailServer &m = cfg.EMailServers()[0];
        EXPECT_EQ(m.name, "Renamed");
        EXPECT_TRUE(m.SSL);
        EXPECT_EQ(m.readCount, 100);
        EXPECT_EQ(m.lastDT, stamp);
        // 1234.5 is not in the file, so after the read back it can come only from the given entry.
        EXPECT_EQ(m.lastUpdateDT, 1234.5);
    }

    // FTP servers likewise.
    TFtpServers ftp;
    {
        auto l = cfg.Lock();
        ftp = cfg.FtpServers();
    }
    ftp[0].path = "/other";
    ftp[0].sevPort = 2121;
    ftp[0].readCount = 7;
    cfg.SetFtpServers(ftp);
    saved = ReadFileBytes(path);
    // The FTP path and port are written, and readCount again comes back from the file as 100.
    EXPECT_TRUE(saved.contains("sevPort=\"2121\" user=\"varn\" pass=\"varn\" path=\"/other\" readCount=\"100\""));
    {
        auto l = cfg.Lock();
        EXPECT_EQ(cfg.FtpServers()[0].path, "/other");
        EXPECT_EQ(cfg.FtpServers()[0].readCount, 100);
    }

    // Projects down to their channels, by position; a device given fewer
    // channels than it has elements keeps the others.
    TProjects prjs;
    {
        auto l = cfg.Lock();
        prjs = cfg.Projects();
    }
    prjs[0].note = "new note";
    prjs[0].longitude = 0.1 + 0.2;
    prjs[0].devs[0].inteSec = 600;
    prjs[0].devs[0].staChs[1].name = "Charge";
    prjs[0].devs[1].senChs[0].unitStr = "cm";
    prjs[0].devs[1].senChs[1].unitStr = "cm2";
    // Cutting the second device to one sensor entry writes only that entry, so cm2 is not saved.
    // The file still holds 6 sensor elements, and the read back gives three channels, the second
    // taking its unit from the file.
    prjs[0].devs[1].senChs.resize(1);
    cfg.SetProjects(prjs);
    saved = ReadFileBytes(path);
    EXPECT_TRUE(saved.contains("long=\"0.3\" lat=\"39.915\" note=\"new note\""));
    EXPECT_TRUE(saved.contains("id=\"VARN0001\" inteSec=\"600\""));
    EXPECT_TRUE(saved.contains("<STA_XXX name=\"Charge\" chNum=\"2\""));
    EXPECT_TRUE(saved.contains("unitStr=\"cm\""));
    EXPECT_FALSE(saved.contains("unitStr=\"cm2\""));
    EXPECT_EQ(saved.count("<SEN_XXX "), 6);
    EXPECT_EQ(cfg.GetUnitstr(prj, dev2, QString::fromUtf8("位移X")), "cm");
    {
        auto l = cfg.Lock();
        const TDevice &d2 = cfg.Projects()[0].devs[1];
        ASSERT_EQ(d2.senChs.size(), 3u);
        EXPECT_EQ(d2.senChs[1].unitStr, "mm");
        EXPECT_EQ(d2.senChs_All32[0].unitStr, "cm");  // the read back rebuilt the slots
        EXPECT_EQ(cfg.Projects()[0].devs[0].staChs_All4[1].name, "Charge");
    }

    // Without the read back the records are the given array as it is.
    cfg.noreadFromXml = true;
    // With noreadFromXml set, the records become the given array as it is, Extra included, while
    // the file is still written.
    servers[0].sevAddr = "mail.example.org";
    cfg.SetEMailServers(servers);
    EXPECT_TRUE(ReadFileBytes(path).contains("sevAddr=\"mail.example.org\""));
    {
        auto l = cfg.Lock();
        ASSERT_EQ(cfg.EMailServers().size(), 2u);
        EXPECT_EQ(cfg.EMailServers()[1].name, "Extra");
    }
}

TEST(ConfigWrite, ArraySetterErrorsReachTheCaller) {
    // A failed save throws, and the records keep the given array even though the file is
    // unchanged.
    QTemporaryDir tmp;
    const QString path = WriteTestConfig(tmp.path());
    TConfig cfg(path);
    TEMailServers servers;
    {
        auto l = cfg.Lock();
        servers = cfg.EMailServers();
    }
    servers[0].sevAddr = "mail.example.org";
    const QByteArray before = ReadFileBytes(path);
    // Making the file read-only for its owner makes the write fail; the permissions are restored
    // before the file is reused.
    QFile::setPermissions(path, QFileDevice::ReadOwner);
    EXPECT_THROW(cfg.SetEMailServers(servers), std::runtime_error);
    EXPECT_EQ(ReadFileBytes(path), before);
    {
        auto l = cfg.Lock();
        EXPECT_EQ(cfg.EMailServers()[0].sevAddr, "mail.example.org");  // the records hold the given array
    }
    // A file that could not be read is never overwritten.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // After a failed read, the same setter refuses with an exception and the fragment stays.
    ASSERT_TRUE(WriteFileBytes(path, "<VARN"));
    EXPECT_FALSE(cfg.ReadConfigFileToVars());
    EXPECT_THROW(cfg.SetEMailServers(servers), std::runtime_error);
    EXPECT_EQ(ReadFileBytes(path), "<VARN");
}

TEST(ConfigWrite, Gb2312ConfigurationRoundTrip) {
    // The example is converted to GB2312 bytes with its declaration changed. The read decodes the
    // Chinese names, an unchanged write gives the same bytes back, and a project added later keeps
    // the declaration and the encoding.
    QTemporaryDir tmp;
    QString text = ExampleConfigText();
    text.replace("encoding=\"UTF-8\"", "encoding=\"GB2312\"");
    text.replace(QString::fromUtf8("°"), "deg");
    const QByteArray gb = XmlConvertFromUtf8(text.toUtf8(), "GB2312");
    const QString path = tmp.filePath("config.xml");
    ASSERT_TRUE(WriteFileBytes(path, gb));
    TConfig cfg(path);
    ASSERT_FALSE(cfg.LastReadFailed()) << cfg.LastError().toStdString();
    auto l = cfg.Lock();
    EXPECT_EQ(cfg.Projects()[0].name, QString::fromUtf8("示例工程"));
    ASSERT_TRUE(cfg.WriteConfigFileFromVars(false));
    EXPECT_EQ(ReadFileBytes(path), gb);
    ASSERT_TRUE(cfg.AddOneEmptyProject(QString::fromUtf8("第二工程")));
    const QByteArray saved = ReadFileBytes(path);
    EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"GB2312\"?>"));
    EXPECT_TRUE(XmlConvertToUtf8(saved, "GB2312").contains("<PRJ_XXX name=\"第二工程\""));
    EXPECT_TRUE(cfg.ProjectIsExists(QString::fromUtf8("第二工程")));
    EXPECT_EQ(cfg.Projects().size(), 2u);
    // A text the file's encoding lacks (typed into a dialog) is saved as a
    // character reference instead of making this and every later save fail.
    const QString odd = QString::fromUtf8("€ 😀");
    cfg.Projects()[1].note = odd;
    ASSERT_TRUE(cfg.WriteConfigFileFromVars(false));
    ASSERT_TRUE(cfg.AddOneEmptyProject(odd));
    const QByteArray withRefs = ReadFileBytes(path);
    EXPECT_TRUE(withRefs.startsWith("<?xml version=\"1.0\" encoding=\"GB2312\"?>"));
    // € and 😀 are written as decimal character references, 8364 and 128512. The emoji gets one
    // reference as a whole, not one per UTF-16 half.
    EXPECT_TRUE(withRefs.contains("<PRJ_XXX name=\"&#8364; &#128512;\""));
    // A new TConfig reads the references back into the same text for the note and the name.
    TConfig again(path);
    ASSERT_FALSE(again.LastReadFailed()) << again.LastError().toStdString();
    auto l2 = again.Lock();
    ASSERT_EQ(again.Projects().size(), 3u);
    EXPECT_EQ(again.Projects()[1].note, odd);
    EXPECT_EQ(again.Projects()[2].name, odd);
}

TEST(ConfigRead, DamagedFilesEitherReadOrFailCleanly) {
    // Truncations and flipped bytes at many places: the reader never crashes,
    // and a file it cannot read is never overwritten.
    const QByteArray example = ExampleConfigText().toUtf8();
    QTemporaryDir tmp;
    quint32 seed = 12345;
    // A linear congruential generator with a fixed seed makes the damage the same on every run;
    // the shift drops the low 8 bits, which repeat soonest.
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int failed = 0, read = 0;
    for (int i = 0; i < 120; ++i) {
        QByteArray damaged = example;
        // Even rounds cut the file at a random length, and odd rounds overwrite three random bytes
        // with random values, giving 60 of each.
        if (i % 2 == 0) {
            damaged.truncate(static_cast<int>(next() % example.size()));
        } else {
            for (int k = 0; k < 3; ++k) damaged[next() % damaged.size()] = static_cast<char>(next() & 0xFF);
        }
        const QString path = tmp.filePath(QStringLiteral("c%1.xml").arg(i));
        ASSERT_TRUE(WriteFileBytes(path, damaged));
        TConfig cfg(path);
        // A file that fails must stay as written; one that reads must also take a full write and
        // stay readable.
        if (cfg.LastReadFailed()) {
            ++failed;
            EXPECT_FALSE(cfg.WriteConfigFileFromVars(false));
            EXPECT_EQ(ReadFileBytes(path), damaged);
        } else {
            ++read;
            EXPECT_TRUE(cfg.WriteConfigFileFromVars(true));
            EXPECT_FALSE(cfg.LastReadFailed());
        }
    }
    // Both outcomes must occur, so the loop has exercised both branches.
    EXPECT_GT(failed, 0);
    EXPECT_GT(read, 0);
}
