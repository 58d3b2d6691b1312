// Adding, deleting, renaming and finding configuration items, and the run-time
// values that items keep across the re-read that follows every edit.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "config/config.h"
#include "support/config_fixture.h"
#include "test_config_util.h"

using namespace cfgtest;

namespace {

// The saved text of the n-th element with that tag (its start tag line).
QByteArray elementLine(const QByteArray &file, const QByteArray &tag, int n = 0) {
    // The search starts one byte after the previous hit, and pos begins at -1, so the first pass
    // scans from byte 0 and pass n lands on the (n+1)-th start tag; for example, n = 1 returns the
    // second element. The trailing space in the pattern keeps a closing tag or a longer tag name
    // from matching. If fewer than n+1 such tags exist, the result is empty.
    int pos = -1;
    for (int i = 0; i <= n; ++i) {
        pos = file.indexOf("<" + tag + " ", pos + 1);
        if (pos < 0) return {};
    }
    // The text is cut at the next newline, so the result starts at '<' without its leading tabs
    // and ends before the line break.
    int end = file.indexOf('\n', pos);
    return file.mid(pos, end - pos);
}

// Each test gets its own temporary directory, so files written by one test are never seen by
// another. open must run before cfg or path is used.
struct Items : ::testing::Test {
    QTemporaryDir tmp;
    QString path;
    std::unique_ptr<TConfig> cfg;
    // Writes the given XML with WriteTestConfig and loads it into a new TConfig, and reports the
    // reader's error text if the load fails. Calling open again replaces both the file path and
    // cfg.
    void open(const QString &xml = {}) {
        path = WriteTestConfig(tmp.path(), xml);
        cfg = std::make_unique<TConfig>(path);
        ASSERT_FALSE(cfg->LastReadFailed()) << cfg->LastError().toStdString();
    }
    // Reads the file from disk, so checks see what the edits actually saved rather than the
    // in-memory records.
    QByteArray saved() const { return ReadFileBytes(path); }
};

// Names present in the file that open() writes when it gets no XML; the tests below find both of
// them there.
const QString kPrj = QString::fromUtf8("示例工程");
const QString kDev1 = QString::fromUtf8("1号设备");

}  // namespace

// Added servers go after the one already in the file, which is why elementLine asks for index 1
// and the records are read at [1]. Attributes are saved in a fixed order with fixed default
// values.
TEST_F(Items, NewServersCarryTheirDefaultsInOrder) {
    open();
    ASSERT_TRUE(cfg->AddOneEmptyEMailServer("Mail2"));
    ASSERT_TRUE(cfg->AddOneEmptyFtpServer("Ftp2"));
    const QByteArray f = saved();
    EXPECT_EQ(
        elementLine(f, "EML_XXX", 1),
        "<EML_XXX name=\"Mail2\" sevAddr=\"\" sevPort=\"1234\" SSL=\"False\" autoSSL=\"False\" user=\"\" pass=\"\" "
        "readCount=\"100\" lastDT=\"2018/01/01 00:00:00\" inteSec=\"300\" firstSec=\"60\" />");
    EXPECT_EQ(elementLine(f, "FTP_XXX", 1),
              "<FTP_XXX name=\"Ftp2\" sevAddr=\"\" sevPort=\"1234\" user=\"\" pass=\"\" readCount=\"100\" "
              "lastDT=\"2018/01/01 00:00:00\" inteSec=\"300\" firstSec=\"60\" />");
    EXPECT_TRUE(f.contains("\t\t\t<EML_XXX name=\"Mail2\""));  // indented by level
    // The records are read under the lock that Lock returns; l is taken only after the last edit
    // in this test.
    auto l = cfg->Lock();
    ASSERT_EQ(cfg->EMailServers().size(), 2u);
    const TEMailServer &m = cfg->EMailServers()[1];
    EXPECT_EQ(m.sevPort, 1234);
    EXPECT_EQ(dt::ToText(m.lastDT), "2018/01/01 00:00:00");
    EXPECT_EQ(m.lastUpdateDT, 0);  // a new server polls at once
    // The server loaded from the file has a non-zero lastUpdateDT, unlike the new one.
    EXPECT_GT(cfg->EMailServers()[0].lastUpdateDT, 0);
    ASSERT_EQ(cfg->FtpServers().size(), 2u);
    // path is a record field that is never saved as an attribute; a new FTP server starts with it
    // empty.
    EXPECT_EQ(cfg->FtpServers()[1].path, "");
}

// The keyword sets the captions of a new device's groups and the names of the four status channels
// that every new device gets. SetDefLong and SetDefLat become the long and lat of the new project.
TEST_F(Items, NewProjectDeviceAndChannels) {
    open();
    TKeyword k;
    k.Device = QString::fromUtf8("设备");
    k.StatusChannel = "Status";
    k.SensorChannel = "Sensors";
    k.Status_Vol = "Vol";
    k.Status_Chg = "Chg";
    k.Status_Sig = "Sig";
    k.Status_Tmp = "Tmp";
    cfg->SetKeyword(k);
    cfg->SetDefLong(121.5);
    cfg->SetDefLat(31.25);
    ASSERT_TRUE(cfg->AddOneEmptyProject("New"));
    ASSERT_TRUE(cfg->AddOneEmptyDevice("New", "Dev"));
    ASSERT_TRUE(cfg->AddOneEmptyStatusChannel("New", "Dev", "st5"));
    ASSERT_TRUE(cfg->AddOneEmptySensorChannel("New", "Dev", "s1"));
    ASSERT_TRUE(cfg->AddOneEmptySensorChannel("New", "Dev", "s2"));
    const QByteArray f = saved();
    // The offset is positive because the new project comes after the projects already in the file.
    const int at = f.indexOf("<PRJ_XXX name=\"New\"");
    ASSERT_GT(at, 0);
    // The four keyword channels take chNum 1 to 4 and formulas that depend on their kind. st5,
    // added explicitly, gets chNum 1 and the generic formula and alarm limits, which new sensor
    // channels share.
    const QByteArray expected =
        "<PRJ_XXX name=\"New\" long=\"121.5\" lat=\"31.25\" note=\"\">\n"
        "\t\t\t<DEVICES caption=\"设备\">\n"
        "\t\t\t\t<DEV_XXX name=\"Dev\" id=\"\" sendMode=\"\" inteSec=\"3600\" protocol=\"\" readCount=\"100\" "
        "emailSevName=\"\" ftpSevName=\"\">\n"
        "\t\t\t\t\t<STATUS_CHANNELS caption=\"Status\">\n"
        "\t\t\t\t\t\t<STA_XXX name=\"Vol\" chNum=\"1\" calFormula=\"[V]/1000\" unitStr=\"V\" lmtMin=\"-9999.9\" "
        "lmtMax=\"9999.9\" alarmL1_Min=\"100\" alarmL1_Max=\"1000\" alarmL2_Min=\"1000\" alarmL2_Max=\"10000\" "
        "alarmL3_Min=\"10000\" alarmL3_Max=\"50000\" />\n"
        "\t\t\t\t\t\t<STA_XXX name=\"Chg\" chNum=\"2\" calFormula=\"[V]/1000\" unitStr=\"V\" lmtMin=\"-9999.9\" "
        "lmtMax=\"9999.9\" alarmL1_Min=\"100\" alarmL1_Max=\"1000\" alarmL2_Min=\"1000\" alarmL2_Max=\"10000\" "
        "alarmL3_Min=\"10000\" alarmL3_Max=\"50000\" />\n"
        "\t\t\t\t\t\t<STA_XXX name=\"Sig\" chNum=\"3\" calFormula=\"[V]*100/31\" unitStr=\"%\" lmtMin=\"-9999.9\" "
        "lmtMax=\"9999.9\" alarmL1_Min=\"100\" alarmL1_Max=\"1000\" alarmL2_Min=\"1000\" alarmL2_Max=\"10000\" "
        "alarmL3_Min=\"10000\" alarmL3_Max=\"50000\" />\n"
        "\t\t\t\t\t\t<STA_XXX name=\"Tmp\" chNum=\"4\" calFormula=\"[V]/10\" unitStr=\"'C\" lmtMin=\"-9999.9\" "
        "lmtMax=\"9999.9\" alarmL1_Min=\"100\" alarmL1_Max=\"1000\" alarmL2_Min=\"1000\" alarmL2_Max=\"10000\" "
        "alarmL3_Min=\"10000\" alarmL3_Max=\"50000\" />\n"
        "\t\t\t\t\t\t<STA_XXX name=\"st5\" chNum=\"1\" calFormula=\"[V]*1.00+0.00\" unitStr=\"\" lmtMin=\"-9999.9\" "
        "lmtMax=\"9999.9\" alarmL1_Min=\"10000\" alarmL1_Max=\"20000\" alarmL2_Min=\"20000\" alarmL2_Max=\"30000\" "
        "alarmL3_Min=\"30000\" alarmL3_Max=\"50000\" />\n"
        "\t\t\t\t\t</STATUS_CHANNELS>\n"
        "\t\t\t\t\t<SENSOR_CHANNELS caption=\"Sensors\">\n"
        "\t\t\t\t\t\t<SEN_XXX name=\"s1\" chNum=\"1\" calFormula=\"[V]*1.00+0.00\" unitStr=\"\" lmtMin=\"-9999.9\" "
        "lmtMax=\"9999.9\" alarmL1_Min=\"10000\" alarmL1_Max=\"20000\" alarmL2_Min=\"20000\" alarmL2_Max=\"30000\" "
        "alarmL3_Min=\"30000\" alarmL3_Max=\"50000\" note=\"\" />\n"
        "\t\t\t\t\t\t<SEN_XXX name=\"s2\" chNum=\"1\"";
    // Only a prefix of expected's length is compared, so the rest of s2's attributes and the
    // closing tags are not checked.
    EXPECT_EQ(f.mid(at, expected.size()), expected);

    auto l = cfg->Lock();
    const TDevice *d = FindDevice(*cfg, "New", "Dev");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->id, "");
    EXPECT_EQ(d->inteSec, 3600);
    // Five status channels are the four from the keyword plus st5.
    ASSERT_EQ(d->staChs.size(), 5u);
    EXPECT_EQ(d->senChs.size(), 2u);
    // Both new sensor channels have number 1; the later one fills the slot.
    EXPECT_EQ(d->senChs_All32[0].name, "s2");
    // The new project is the last one in the list, and its longitude comes from SetDefLong.
    EXPECT_EQ(cfg->Projects().back().longitude, 121.5);
}

// Names must match exactly: a trailing space or a change in letter case makes the lookup fail.
// Sensor and status channels are also searched separately.
TEST_F(Items, DeleteRenameAndExistsCompareNamesExactly) {
    open();
    EXPECT_TRUE(cfg->ProjectIsExists(kPrj));
    EXPECT_FALSE(cfg->ProjectIsExists(kPrj + " "));
    EXPECT_FALSE(cfg->EMailServerIsExists("localpop3"));
    EXPECT_TRUE(cfg->EMailServerIsExists("LocalPOP3"));
    EXPECT_TRUE(cfg->DeviceIsExists(kPrj, kDev1));
    EXPECT_TRUE(cfg->SensorChannelIsExists(kPrj, kDev1, QString::fromUtf8("水位")));
    EXPECT_FALSE(cfg->StatusChannelIsExists(kPrj, kDev1, QString::fromUtf8("水位")));
    EXPECT_TRUE(cfg->StatusChannelIsExists(kPrj, kDev1, QString::fromUtf8("温度")));

    // Each edit that names a missing item returns false and leaves the saved file byte-for-byte
    // unchanged.
    const QByteArray before = saved();
    EXPECT_FALSE(cfg->DelOneProject(kPrj + " "));
    EXPECT_FALSE(cfg->DelOneDevice(kPrj, "none"));
    EXPECT_FALSE(cfg->RenameOneSensorChannel(kPrj, kDev1, "none", "x"));
    EXPECT_EQ(saved(), before);

    // Renaming to the same name saves the same items.
    EXPECT_TRUE(cfg->RenameOneProject(kPrj, kPrj));
    EXPECT_EQ(saved(), before);

    EXPECT_TRUE(cfg->RenameOneSensorChannel(kPrj, kDev1, QString::fromUtf8("水位"), "Level"));
    EXPECT_TRUE(cfg->SensorChannelIsExists(kPrj, kDev1, "Level"));
    // VARN0001 is kDev1's id, because after kDev1 is deleted only VARN0002 is left. After the
    // rename, the first alias in its list is the new name.
    EXPECT_EQ(cfg->GetSenChannelAliasList("VARN0001")[0], "Level");
    EXPECT_TRUE(cfg->RenameOneEMailServer("LocalPOP3", "Mail"));
    {
        auto l = cfg->Lock();
        // Devices keep the old server name.
        EXPECT_EQ(cfg->Projects()[0].devs[0].EMAIL_SevName, "LocalPOP3");
    }
    EXPECT_TRUE(cfg->DelOneStatusChannel(kPrj, kDev1, QString::fromUtf8("温度")));
    // After 温度 is deleted, its slot in the status list reports TempValue.
    EXPECT_EQ(cfg->GetStaChannelAliasList("VARN0001")[3], "TempValue");
    EXPECT_TRUE(cfg->DelOneDevice(kPrj, kDev1));
    EXPECT_EQ(cfg->GetDevIDsFromPrjName(kPrj), QStringList({"VARN0002"}));
    EXPECT_TRUE(cfg->DelOneEMailServer("Mail"));
    EXPECT_TRUE(cfg->DelOneFtpServer("LocalFTP"));
    EXPECT_TRUE(cfg->DelOneProject(kPrj));
    const QByteArray f = saved();
    // Groups that lose their last item are saved as self-closing elements, and they keep their
    // caption.
    EXPECT_TRUE(f.contains("<EMAIL_SERVERS caption=\"邮件服务器\" />"));
    EXPECT_TRUE(f.contains("<PROJECTS caption=\"项目\" />"));
    auto l = cfg->Lock();
    EXPECT_TRUE(cfg->Projects().empty());
    EXPECT_TRUE(cfg->EMailServers().empty());
}

// There are two servers named M and two projects named P; the first P holds D1, and the second P
// holds D2 and another D1.
TEST_F(Items, DuplicateNamesReachTheFirstInDocumentOrder) {
    open(MiniConfig(Mail("M") + Mail("M"), Project("P", Device("D1", "A")) +
                                               Project("P", Device("D2", "B") + Device("D1", "C")) +
                                               Project("Q", Device("Q1", "A"))));
    // The new device joins the first P in document order, which grows from one device to two; the
    // second P keeps its two.
    EXPECT_TRUE(cfg->AddOneEmptyDevice("P", "X"));
    {
        auto l = cfg->Lock();
        EXPECT_EQ(cfg->Projects()[0].devs.size(), 2u);
        EXPECT_EQ(cfg->Projects()[1].devs.size(), 2u);
    }
    // Device lookups go through every project named P and stop at the first match. D2 is found in
    // the second P, and D1 resolves to A in the first P rather than C in the second.
    EXPECT_TRUE(cfg->DeviceIsExists("P", "D2"));
    EXPECT_EQ(cfg->GetDevIDFromPrjNameAndDevName("P", "D2"), "B");
    EXPECT_EQ(cfg->GetDevIDFromPrjNameAndDevName("P", "D1"), "A");
    // The list gathers the ids across all projects named P in document order, including the new
    // device's empty id.
    EXPECT_EQ(cfg->GetDevIDsFromPrjName("P"), QStringList({"A", "", "B", "C"}));
    EXPECT_EQ(cfg->GetDevNameFromDevID("A"), "D1");
    EXPECT_EQ(cfg->GetPrjNameFromDevID("A"), "P");
    // An empty id matches the new device.
    EXPECT_EQ(cfg->GetDevNameFromDevID(""), "X");
    EXPECT_TRUE(cfg->RenameOneDevice("P", "D2", "D2b"));
    EXPECT_TRUE(cfg->DeviceIsExists("P", "D2b"));
    // A duplicate server name is not refused; the list grows to three.
    EXPECT_TRUE(cfg->AddOneEmptyEMailServer("M"));
    auto l = cfg->Lock();
    EXPECT_EQ(cfg->EMailServers().size(), 3u);
}

// Both projects are named P, and only the second has a device D.
TEST_F(Items, MatchingProjectWithoutDevicesGroupEndsTheSearch) {
    open(MiniConfig({}, "<PRJ_XXX name=\"P\" long=\"1\" lat=\"1\" note=\"\"><DEVICES caption=\"d\" /></PRJ_XXX>" +
                            Project("P", Device("D", "ID"))));
    // Remove the first project's DEVICES in memory only: the reader would
    // refuse such a file.
    {
        auto l = cfg->Lock();
        cfg->Node_Root().ChildNamed("PROJECTS").Child(0).DeleteChild(0);
    }
    // The first P matches by name but has no DEVICES group, so the search stops there and never
    // reaches D in the second P. Every device-level edit below fails for the same reason.
    EXPECT_FALSE(cfg->DeviceIsExists("P", "D"));
    EXPECT_FALSE(cfg->AddOneEmptyDevice("P", "E"));
    EXPECT_FALSE(cfg->AddOneEmptySensorChannel("P", "D", "s"));
    EXPECT_FALSE(cfg->DelOneDevice("P", "D"));
    // The project itself is still found; only lookups below project level are cut off.
    EXPECT_TRUE(cfg->ProjectIsExists("P"));
}

// The mail server element has no name attribute.
TEST_F(Items, ExistsWithEmptyName) {
    open(
        MiniConfig("<EML_XXX sevAddr=\"x\" sevPort=\"1\" SSL=\"0\" autoSSL=\"0\" readCount=\"1\" "
                   "lastDT=\"2018/01/01 00:00:00\" inteSec=\"1\" firstSec=\"1\" />",
                   {}));
    // A server element without a name attribute is matched by an empty name.
    EXPECT_TRUE(cfg->EMailServerIsExists(""));
    EXPECT_FALSE(cfg->FtpServerIsExists(""));
    EXPECT_FALSE(cfg->ProjectIsExists(""));
}

// Values that are never saved to the file are set in memory, then items before and among them are
// deleted, and the values must move with their items to their new positions.
TEST_F(Items, RunTimeValuesFollowTheItemNotThePosition) {
    open(MiniConfig(Mail("M1") + Mail("M2"),
                    Project("P", Device("D1", "A", Channel("SEN_XXX", "a1", 1)) +
                                     Device("D2", "B", Channel("SEN_XXX", "b1", 1) + Channel("SEN_XXX", "b2", 2),
                                            Channel("STA_XXX", "vol", 1)))));
    {
        auto l = cfg->Lock();
        cfg->EMailServers()[0].lastUpdateDT = 100;
        cfg->EMailServers()[1].lastUpdateDT = 200;
        TDevice &d1 = cfg->Projects()[0].devs[0];
        TDevice &d2 = cfg->Projects()[0].devs[1];
        d1.lastDateDT = 10;
        d1.senChs_All32[0].realtimeValue = 1.5;
        d1.senChs_All32[0].alarmLev = 3;
        d2.lastDateDT = 20;
        d2.senChs_All32[0].realtimeValue = 2.5;
        d2.senChs_All32[0].alarmLev = 1;
        d2.senChs_All32[1].realtimeValue = 7.5;
        d2.senChs_All32[1].alarmLev = 2;
        d2.senChs_All32[1].firstValue = 42;
        d2.senChs_All32[1].realtimeDT = 30;
        d2.staChs_All4[0].realtimeValue = 12.5;
        d2.staChs_All4[0].alarmLev = 1;
        d2.staChs_All4[3].realtimeValue = 21.5;  // no channel configured for it
    }
    // Deleting M1 moves M2 to index 0; deleting D1 moves D2 to devs[0]; deleting b1 leaves b2 in
    // slot 1, because a slot index is chNum minus one.
    ASSERT_TRUE(cfg->DelOneEMailServer("M1"));
    ASSERT_TRUE(cfg->DelOneDevice("P", "D1"));
    ASSERT_TRUE(cfg->DelOneSensorChannel("P", "D2", "b1"));
    auto l = cfg->Lock();
    ASSERT_EQ(cfg->EMailServers().size(), 1u);
    EXPECT_EQ(cfg->EMailServers()[0].name, "M2");
    EXPECT_EQ(cfg->EMailServers()[0].lastUpdateDT, 200);
    ASSERT_EQ(cfg->Projects()[0].devs.size(), 1u);
    const TDevice &d2 = cfg->Projects()[0].devs[0];
    EXPECT_EQ(d2.name, "D2");
    EXPECT_EQ(d2.lastDateDT, 20);
    // b2 keeps its values; the slot of the deleted b1 is empty again.
    EXPECT_EQ(d2.senChs_All32[1].name, "b2");
    EXPECT_EQ(d2.senChs_All32[1].realtimeValue, 7.5);
    EXPECT_EQ(d2.senChs_All32[1].alarmLev, 2);
    EXPECT_EQ(d2.senChs_All32[1].firstValue, 42);
    EXPECT_EQ(d2.senChs_All32[1].realtimeDT, 30);
    // senChs now holds only b2, and it shows the same values as its slot.
    EXPECT_EQ(d2.senChs[0].realtimeValue, 7.5);
    // The freed slot goes back to its default name, value and alarm level.
    EXPECT_EQ(d2.senChs_All32[0].name, "CH01");
    EXPECT_EQ(d2.senChs_All32[0].realtimeValue, 0);
    EXPECT_EQ(d2.senChs_All32[0].alarmLev, 0);
    EXPECT_EQ(d2.staChs_All4[0].realtimeValue, 12.5);
    EXPECT_EQ(d2.staChs_All4[0].alarmLev, 1);
    // Status slots keep their values even when no channel is configured for them.
    EXPECT_EQ(d2.staChs_All4[3].realtimeValue, 21.5);
}

// Values set before the renames survive a server, project and device rename. The device is then
// found under both of its new names. A server added afterwards starts at zero.
TEST_F(Items, RenamedItemsKeepTheirRunTimeValues) {
    open();
    {
        auto l = cfg->Lock();
        cfg->EMailServers()[0].lastUpdateDT = 123;
        TDevice *d = FindDevice(*cfg, kPrj, kDev1);
        d->lastDateDT = 456;
        d->senChs_All32[0].alarmLev = 2;
    }
    ASSERT_TRUE(cfg->RenameOneEMailServer("LocalPOP3", "Other"));
    ASSERT_TRUE(cfg->RenameOneProject(kPrj, "P2"));
    ASSERT_TRUE(cfg->RenameOneDevice("P2", kDev1, "D9"));
    ASSERT_TRUE(cfg->AddOneEmptyEMailServer("Second"));
    auto l = cfg->Lock();
    EXPECT_EQ(cfg->EMailServers()[0].lastUpdateDT, 123);
    EXPECT_EQ(cfg->EMailServers()[1].lastUpdateDT, 0);
    TDevice *d = FindDevice(*cfg, "P2", "D9");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->lastDateDT, 456);
    EXPECT_EQ(d->senChs_All32[0].alarmLev, 2);
}

TEST_F(Items, ASaveFailureEndsWithFalse) {
    open();
    ASSERT_TRUE(cfg->AddOneEmptyEMailServer("Second"));
    // With only owner read permission, each save fails from here on.
    QFile::setPermissions(path, QFileDevice::ReadOwner);
    // Each failing edit returns false.
    EXPECT_FALSE(cfg->AddOneEmptyProject("X"));
    EXPECT_FALSE(cfg->DelOneEMailServer("LocalPOP3"));
    EXPECT_FALSE(cfg->RenameOneEMailServer("Second", "Third"));
    EXPECT_FALSE(cfg->WriteConfigFileFromVars(false));
    // A failed edit is undone in the document too, so it stays parallel to
    // the records.
    EXPECT_FALSE(cfg->ProjectIsExists("X"));
    EXPECT_TRUE(cfg->EMailServerIsExists("LocalPOP3"));
    EXPECT_TRUE(cfg->EMailServerIsExists("Second"));
    EXPECT_FALSE(cfg->EMailServerIsExists("Third"));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The next save by position writes every server into its own element.
    {
        auto lock = cfg->Lock();
        cfg->EMailServers()[1].sevAddr = "second.example.org";
    }
    // The item rejected earlier is still absent, and each server keeps its own address both in
    // memory and in its own element in the file.
    EXPECT_TRUE(cfg->WriteConfigFileFromVars(true));
    EXPECT_FALSE(cfg->ProjectIsExists("X"));
    auto lock = cfg->Lock();
    ASSERT_EQ(cfg->EMailServers().size(), 2u);
    EXPECT_EQ(cfg->EMailServers()[0].name, "LocalPOP3");
    EXPECT_EQ(cfg->EMailServers()[0].sevAddr, "127.0.0.1");
    EXPECT_EQ(cfg->EMailServers()[1].name, "Second");
    EXPECT_EQ(cfg->EMailServers()[1].sevAddr, "second.example.org");
    EXPECT_TRUE(elementLine(saved(), "EML_XXX", 1).contains("name=\"Second\" sevAddr=\"second.example.org\""));
}
