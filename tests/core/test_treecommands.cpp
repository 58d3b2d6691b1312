// The tree commands' decisions without widgets: the menu items a node
// offers, item kinds and their texts, name checks, and the export and import
// of the configuration file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

#include "config/config.h"
#include "config/treecommands.h"
#include "services/language.h"
#include "support/config_fixture.h"
#include "test_config_util.h"

using namespace cfgtest;
using namespace treecmd;

namespace {

// Builds the expected enabling: the listed members are set true, expandAll and collapseAll follow
// the children flag, and every other member keeps TMenuEnabling's defaults.
TMenuEnabling only(std::initializer_list<bool TMenuEnabling::*> on, bool children) {
    TMenuEnabling e;
    e.expandAll = e.collapseAll = children;
    for (auto m : on) e.*m = true;
    return e;
}

}  // namespace

TEST(TreeMenu, EnablingByTag) {
    using E = TMenuEnabling;
    struct Case {
        const char *tag;
        // Each entry is a pointer to a bool member, so one case list can name any set of menu
        // items.
        std::initializer_list<bool E::*> on;
    };
    const Case cases[] = {
        {"VARN", {&E::property, &E::exportXml, &E::importXml}},
        {"EMAIL_SERVERS", {&E::newItem}},
        {"FTP_SERVERS", {&E::newItem}},
        {"PROJECTS", {&E::newItem}},
        {"DEVICES", {&E::newItem}},
        {"STATUS_CHANNELS", {&E::newItem}},
        {"SENSOR_CHANNELS", {&E::newItem}},
        {"COMPANY", {&E::property}},
        {"DATABASE", {&E::property}},
        {"EML_XXX", {&E::del, &E::property, &E::receiveDatas, &E::rename}},
        {"FTP_XXX", {&E::del, &E::property, &E::rename}},
        {"PRJ_XXX", {&E::del, &E::property, &E::rename}},
        {"DEV_XXX", {&E::del, &E::property, &E::rename}},
        {"STA_XXX", {&E::del, &E::property, &E::rename}},
        {"SEN_XXX", {&E::del, &E::property, &E::rename}},
        {"DATASERVERS", {}},
        {"UNKNOWN", {}},
        {"prj_xxx", {}},  // tags compare exactly
    };
    for (const Case &c : cases) {
        for (bool children : {false, true}) {
            SCOPED_TRACE(std::string(c.tag) + (children ? " with children" : " without children"));
            // Each tag is tried with and without children. Only the expand and collapse items may
            // change between the two.
            EXPECT_EQ(MenuEnabling(c.tag, children), only(c.on, children));
        }
    }
    // No node selected: only the consistency check.
    EXPECT_EQ(MenuEnabling(QString(), true), only({}, false));
    EXPECT_TRUE(MenuEnabling(QString(), false).check);
}

TEST(TreeMenu, KindsAndMessageBases) {
    struct Case {
        const char *group, *item;
        TItemKind kind;
        int base;
    };
    const Case cases[] = {
        {"EMAIL_SERVERS", "EML_XXX", TItemKind::EMailServer, 100},
        {"FTP_SERVERS", "FTP_XXX", TItemKind::FtpServer, 110},
        {"PROJECTS", "PRJ_XXX", TItemKind::Project, 120},
        {"DEVICES", "DEV_XXX", TItemKind::Device, 130},
        {"STATUS_CHANNELS", "STA_XXX", TItemKind::StatusChannel, 140},
        {"SENSOR_CHANNELS", "SEN_XXX", TItemKind::SensorChannel, 150},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.group);
        EXPECT_EQ(KindOfGroupTag(c.group), c.kind);
        EXPECT_EQ(KindOfItemTag(c.item), c.kind);
        // Group tags and item tags are not interchangeable: each lookup knows only its own kind of
        // tag.
        EXPECT_EQ(KindOfGroupTag(c.item), TItemKind::None);
        EXPECT_EQ(KindOfItemTag(c.group), TItemKind::None);
        EXPECT_EQ(MessageBase(c.kind), c.base);
    }
    for (const char *t : {"VARN", "COMPANY", "DATABASE", "DATASERVERS", ""}) {
        EXPECT_EQ(KindOfGroupTag(t), TItemKind::None) << t;
        EXPECT_EQ(KindOfItemTag(t), TItemKind::None) << t;
    }
}

TEST(TreeMenu, ShippedTextsHoldEveryItemMessageInBothLanguages) {
    const QString path = qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/language.xml";
    TLanguage store(path);
    ASSERT_TRUE(store.Loaded()) << store.LoadError().toStdString();
    // The bases run from 100 to 150 in steps of 10. Offsets 1 through 8 are checked for each kind,
    // in both languages.
    for (int b = 100; b <= 150; b += 10) {
        for (int i = 1; i <= 8; ++i) {
            for (const char *att : {"strCN", "strEN"}) {
                const QString text = store.GetLanguageMsgStr(b + i, att);
                EXPECT_FALSE(text.trimmed().isEmpty()) << b + i << " " << att;
                EXPECT_NE(text, LanguageMessageName(b + i)) << b + i << " " << att;
            }
        }
    }
    // The refusal puts the name in square brackets after message b+4.
    TLanguage *saved = myLanguage;
    // NameTakenText and ItemMessage read the global myLanguage. It points at this store only for
    // these checks. The checks use EXPECT, not ASSERT, so the restore below is always reached.
    myLanguage = &store;
    store.SetLanStrCNorEN("EN");
    // Device's base is 130, so the refusal text is message 134.
    EXPECT_EQ(NameTakenText(TItemKind::Device, "D 1"), store.GetLanguageMsgStr(134) + " [D 1]");
    // SensorChannel's base is 150, so the expected 158 means kDeleteQuestion is offset 8.
    EXPECT_EQ(ItemMessage(TItemKind::SensorChannel, kDeleteQuestion), store.GetLanguageMsgStr(158));
    myLanguage = saved;
}

// ---------------------------------------------------------------------------

namespace {

struct Commands : ::testing::Test {
    QTemporaryDir tmp;
    QString path;
    std::unique_ptr<TConfig> cfg;
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // The configuration holds mail servers M1 and M2, project P1 with device D1, and project
        // P2 with device D2. D1 has a sensor channel and a status channel that are both named "S";
        // D2 has no channels.
        path = WriteTestConfig(
            tmp.path(), MiniConfig(Mail("M1") + Mail("M2"), Project("P1", Device("D1", "1", Channel("SEN_XXX", "S", 1),
                                                                                 Channel("STA_XXX", "S", 1))) +
                                                                Project("P2", Device("D2", "2"))));
        cfg = std::make_unique<TConfig>(path);
        ASSERT_FALSE(cfg->LastReadFailed()) << cfg->LastError().toStdString();
    }
    QString chosen(const QByteArray &bytes, const QString &name = "chosen.xml") {
        // Chosen files go into a subfolder, so they never match backups(), which lists only the
        // configuration's own folder.
        QDir().mkpath(tmp.filePath("elsewhere"));
        const QString p = tmp.filePath("elsewhere/" + name);
        EXPECT_TRUE(WriteFileBytes(p, bytes));
        return p;
    }
    QStringList backups() const { return QDir(tmp.path()).entryList({"config_*.xml"}, QDir::Files); }
    int projectCount() {
        // Projects() is read under the configuration's lock, which is released when the function
        // returns.
        auto l = cfg->Lock();
        return static_cast<int>(cfg->Projects().size());
    }
};

}  // namespace

TEST_F(Commands, NameChecksAreScopedToTheEnclosingItem) {
    struct Case {
        TItemKind kind;
        TItemPath path;
        bool taken;
    };
    const Case cases[] = {
        {TItemKind::EMailServer, {"", "", "M2"}, true},
        {TItemKind::EMailServer, {"", "", "m2"}, false},  // case matters
        {TItemKind::EMailServer, {"", "", "M2 "}, false},
        {TItemKind::FtpServer, {"", "", "M1"}, false},
        {TItemKind::Project, {"", "", "P2"}, true},
        {TItemKind::Device, {"P1", "", "D1"}, true},
        {TItemKind::Device, {"P2", "", "D1"}, false},  // a device name is unique within its project only
        {TItemKind::StatusChannel, {"P1", "D1", "S"}, true},
        {TItemKind::SensorChannel, {"P1", "D1", "S"}, true},
        {TItemKind::SensorChannel, {"P2", "D2", "S"}, false},
        {TItemKind::None, {"", "", "M1"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.name.toStdString() + " in " + c.path.prjName.toStdString());
        // NameTaken looks only inside the project and device named in the path. The same channel
        // name "S" is taken in P1/D1 and free in P2/D2.
        EXPECT_EQ(NameTaken(*cfg, c.kind, c.path), c.taken);
    }
}

TEST_F(Commands, ItemOperationsByKind) {
    ASSERT_TRUE(AddItem(*cfg, TItemKind::SensorChannel, {"P2", "D2", "New"}));
    EXPECT_TRUE(cfg->SensorChannelIsExists("P2", "D2", "New"));
    EXPECT_FALSE(cfg->StatusChannelIsExists("P2", "D2", "New"));
    ASSERT_TRUE(RenameItem(*cfg, TItemKind::SensorChannel, {"P2", "D2", "New"}, "Renamed"));
    EXPECT_TRUE(cfg->SensorChannelIsExists("P2", "D2", "Renamed"));
    // Deleting a device leaves its project in place.
    ASSERT_TRUE(DeleteItem(*cfg, TItemKind::Device, {"P2", "", "D2"}));
    EXPECT_FALSE(cfg->DeviceIsExists("P2", "D2"));
    EXPECT_TRUE(cfg->ProjectIsExists("P2"));
    // AddItem refuses the None kind, as well as a path whose project does not exist.
    EXPECT_FALSE(AddItem(*cfg, TItemKind::None, {"", "", "x"}));
    EXPECT_FALSE(AddItem(*cfg, TItemKind::Device, {"nope", "", "x"}));
}

TEST(Export, ProposedNameUnderAFixedClock) {
    EXPECT_EQ(ExportFileName(dt::Encode(2019, 1, 29, 15, 30, 0)), "config_20190129153000");
    // The name is built from the date and time as fourteen digits. The milliseconds (999) are
    // dropped, and no extension is added.
    EXPECT_EQ(ExportFileName(dt::Encode(2026, 12, 3, 4, 5, 6, 999)), "config_20261203040506");
}

TEST_F(Commands, ExportSavesTheDocumentAndReportsAFailedSave) {
    const QString out = tmp.filePath("out.xml");
    QString err;
    ASSERT_TRUE(ExportConfig(*cfg, out, &err)) << err.toStdString();
    EXPECT_TRUE(err.isEmpty());
    // The exported file is what the configuration saves and reads back whole.
    EXPECT_EQ(ReadFileBytes(out), [&] {
        auto l = cfg->Lock();
        return cfg->XML_Doc().SaveToBytes();
    }());
    TConfig back(out);
    EXPECT_FALSE(back.LastReadFailed());
    EXPECT_TRUE(back.DeviceIsExists("P1", "D1"));

    // If the folder is missing, the export fails with an error, and no file is left behind.
    EXPECT_FALSE(ExportConfig(*cfg, tmp.filePath("no/such/folder/out.xml"), &err));
    EXPECT_FALSE(err.isEmpty());
    EXPECT_FALSE(QFile::exists(tmp.filePath("no/such/folder/out.xml")));

    // Without a configuration read there is nothing to export.
    TConfig none(tmp.filePath("missing.xml"));
    EXPECT_FALSE(ExportConfig(none, tmp.filePath("none.xml"), &err));
    EXPECT_FALSE(QFile::exists(tmp.filePath("none.xml")));
}

TEST_F(Commands, CheckRefusesWhatTheReaderRefuses) {
    const QByteArray good = ReadFileBytes(path);
    struct Case {
        const char *what;
        QByteArray bytes;
        bool ok;
    };
    QByteArray badNumber = good;
    // Each bad variant is the good file with one change. If a replaced text were absent from the
    // fixture, the case would equal the good file and would fail its expectation.
    badNumber.replace("defZoom=\"9\"", "defZoom=\"near\"");
    QByteArray noCaption = good;
    noCaption.replace("<PROJECTS caption=\"ps\">", "<PROJECTS>");
    const Case cases[] = {
        {"the configuration", good, true},
        {"not XML", "this is not a configuration", false},
        {"empty", "", false},
        {"cut short", good.left(good.size() / 2), false},
        {"another root", "<?xml version=\"1.0\"?><OTHER a=\"1\"/>", false},
        {"a number that is none", badNumber, false},
        {"an element without attributes", noCaption, false},
        {"no server groups",
         QByteArray(good)
             .replace("<DATASERVERS caption=\"ds\">", "<OTHERS caption=\"ds\">")
             .replace("</DATASERVERS>", "</OTHERS>"),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString err;
        EXPECT_EQ(CheckConfigFile(chosen(c.bytes), &err), c.ok);
        // The error text must be set exactly when the check fails.
        EXPECT_EQ(err.isEmpty(), c.ok) << err.toStdString();
    }
    QString err;
    EXPECT_FALSE(CheckConfigFile(tmp.filePath("nothing-here.xml"), &err));
    EXPECT_FALSE(err.isEmpty());
}

TEST_F(Commands, ImportBacksUpReplacesAndReads) {
    const QByteArray before = ReadFileBytes(path);
    QByteArray next = ReadFileBytes(path);
    next.replace("name=\"P2\"", "name=\"Imported\"");
    const QString file = chosen(next);
    const TDateTime now = dt::Encode(2026, 12, 12, 8, 9, 10);

    // Importing backs up the current file as config_ plus the timestamp in the configuration's
    // folder. It then overwrites the configuration with the chosen bytes and re-reads it.
    const TImportResult r = ImportConfigFile(*cfg, file, now);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(r.error.isEmpty());
    // The reported path uses native separators.
    EXPECT_EQ(r.backupPath, QDir::toNativeSeparators(tmp.filePath("config_20261212080910.xml")));
    EXPECT_EQ(ReadFileBytes(r.backupPath), before);
    EXPECT_EQ(ReadFileBytes(path), next);
    EXPECT_EQ(ReadFileBytes(file), next);  // the chosen file stays
    EXPECT_TRUE(cfg->ProjectIsExists("Imported"));
    EXPECT_FALSE(cfg->ProjectIsExists("P2"));
    auto l = cfg->Lock();
    ASSERT_EQ(cfg->EMailServers().size(), 2u);
    // After the import, every mail and FTP server carries the time passed in as its last update.
    // The lock taken above is held to the end of the test.
    for (const TEMailServer &s : cfg->EMailServers()) EXPECT_EQ(s.lastUpdateDT, now);
    for (const TFtpServer &s : cfg->FtpServers()) EXPECT_EQ(s.lastUpdateDT, now);
}

TEST_F(Commands, ImportReplacesABackupOfTheSameName) {
    const TDateTime now = dt::Encode(2026, 12, 12, 8, 9, 10);
    // A file already bearing the backup's name is overwritten with the current configuration.
    ASSERT_TRUE(WriteFileBytes(tmp.filePath("config_20261212080910.xml"), "old backup"));
    const QByteArray before = ReadFileBytes(path);
    const TImportResult r = ImportConfigFile(*cfg, chosen(before), now);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(ReadFileBytes(r.backupPath), before);
}

TEST_F(Commands, RefusedFileLeavesEverythingAsItWas) {
    const QByteArray before = ReadFileBytes(path);
    QByteArray bad = before;
    bad.replace("lastBackupDT=\"2026/12/01 03:00:00\"", "lastBackupDT=\"yesterday\"");
    // The three cases are an unreadable date, a cut-off document and an empty file. After each
    // one, the configuration file, the backups, the loaded projects and the read state must all be
    // as they were before.
    for (const QByteArray &bytes : {bad, QByteArray("<VARN"), QByteArray()}) {
        const TImportResult r = ImportConfigFile(*cfg, chosen(bytes), dt::Now());
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.isEmpty());
        EXPECT_TRUE(r.backupPath.isEmpty());
        EXPECT_EQ(ReadFileBytes(path), before);
        EXPECT_TRUE(backups().isEmpty()) << backups().join(',').toStdString();
        EXPECT_TRUE(cfg->ProjectIsExists("P2"));
        EXPECT_FALSE(cfg->LastReadFailed());
    }
    // A chosen file that does not exist also leaves the configuration untouched.
    const TImportResult r = ImportConfigFile(*cfg, tmp.filePath("elsewhere/missing.xml"), dt::Now());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ReadFileBytes(path), before);
}

TEST_F(Commands, ImportIntoAFolderThatCannotBeWrittenChangesNothing) {
    const QByteArray before = ReadFileBytes(path);
    QByteArray next = before;
    next.replace("name=\"P2\"", "name=\"Imported\"");
    const QString file = chosen(next);
    // The backup's name is taken by a folder: nothing can be written there.
    const TDateTime now = dt::Encode(2026, 12, 12, 8, 9, 10);
    // A folder at the backup's path makes the backup impossible. The import must then fail before
    // replacing anything, and the folder is removed afterwards.
    ASSERT_TRUE(QDir(tmp.path()).mkdir("config_20261212080910.xml"));
    TImportResult r = ImportConfigFile(*cfg, file, now);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_TRUE(cfg->ProjectIsExists("P2"));
    ASSERT_TRUE(QDir(tmp.path()).rmdir("config_20261212080910.xml"));

    // A write-protected folder (the permission bits bind only an ordinary
    // user, so root drops to one for the attempt).
    QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther |
                                          QFile::ReadGroup | QFile::ExeGroup);
    // The configuration file, the subfolder and the chosen file are made read-only too, so no
    // write can succeed anywhere.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadOther | QFile::ReadGroup);
    QFile::setPermissions(tmp.filePath("elsewhere"), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                                         QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadOther | QFile::ReadGroup);
    const bool root = geteuid() == 0;
    if (root) {
        // The effective user is switched only for the import call. It is set back to root right
        // after, before any check, and a failed switch ends the test.
        ASSERT_EQ(seteuid(65534), 0);
    }
    r = ImportConfigFile(*cfg, file, now);
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    // The owner's write permission on the folder is given back before the checks.
    QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_TRUE(backups().isEmpty());
    EXPECT_TRUE(cfg->ProjectIsExists("P2"));
    EXPECT_FALSE(cfg->ProjectIsExists("Imported"));
}
