// Rebuilding a device's channel slots from its lists after an edit in place:
// the slots take the new settings at once and keep their run-time values,
// and end up as a read of the saved file would make them.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "config/config.h"
#include "support/config_fixture.h"
#include "test_config_util.h"

using namespace cfgtest;

namespace {

// Compares only the settings a channel keeps in the file, not its run-time values, so equal slots
// mean a read would build the same channel.
void ExpectSameSettings(const TChannel &a, const TChannel &b, const char *what) {
    EXPECT_EQ(a.name, b.name) << what;
    EXPECT_EQ(a.chNum, b.chNum) << what;
    EXPECT_EQ(a.calFormula(), b.calFormula()) << what;
    EXPECT_EQ(a.unitStr, b.unitStr) << what;
    EXPECT_EQ(a.lmtMin, b.lmtMin) << what;
    EXPECT_EQ(a.lmtMax, b.lmtMax) << what;
    EXPECT_EQ(a.alarmL1_Min, b.alarmL1_Min) << what;
    EXPECT_EQ(a.alarmL1_Max, b.alarmL1_Max) << what;
    EXPECT_EQ(a.alarmL2_Min, b.alarmL2_Min) << what;
    EXPECT_EQ(a.alarmL2_Max, b.alarmL2_Max) << what;
    EXPECT_EQ(a.alarmL3_Min, b.alarmL3_Min) << what;
    EXPECT_EQ(a.alarmL3_Max, b.alarmL3_Max) << what;
}

// One device with sensor channels numbered 1 and 3 and a status channel numbered 1. SetUp stamps
// run-time values into every slot, so a refresh that reset or moved them would show.
class ChannelSlots : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fDir.isValid());
        fFile = WriteTestConfig(
            fDir.path(),
            MiniConfig(Mail("M1"),
                       Project("P", Device("D", "ID1", Channel("SEN_XXX", "s1", 1) + Channel("SEN_XXX", "s3", 3),
                                           Channel("STA_XXX", "v", 1)))));
        fCfg = std::make_unique<TConfig>(fFile);
        ASSERT_FALSE(fCfg->LastReadFailed());
        TDevice *d = FindDevice(*fCfg, "P", "D");
        ASSERT_NE(d, nullptr);
        // Run-time values as a mail run leaves them.
        for (int s = 0; s < kSensorSlots; ++s) {
            // The values follow the slot index, e.g. slot 5 holds 105, 1 and 1005, so a value
            // carried into another slot is caught as well.
            d->senChs_All32[s].realtimeValue = 100 + s;
            d->senChs_All32[s].alarmLev = s % 4;
            d->senChs_All32[s].firstValue = 1000 + s;
            d->senChs_All32[s].realtimeDT = 45000 + s;
        }
        for (int s = 0; s < kStatusSlots; ++s) {
            d->staChs_All4[s].realtimeValue = 7 + s;
            d->staChs_All4[s].alarmLev = 3;
            d->staChs_All4[s].firstValue = 70 + s;
        }
    }

    QTemporaryDir fDir;
    QString fFile;
    std::unique_ptr<TConfig> fCfg;
};

}  // namespace

TEST_F(ChannelSlots, EditedChannelReachesItsSlotKeepingRunTimeValues) {
    // The device is edited in place through a reference, so the configuration's lock is held for
    // the whole test.
    auto lock = fCfg->Lock();
    TDevice &d = *FindDevice(*fCfg, "P", "D");
    TSensorChannel &s1 = d.senChs[0];
    s1.SetCalFormula("[V]*10");
    s1.lmtMin = -5;
    s1.lmtMax = 5;
    s1.alarmL1_Min = -1;
    s1.alarmL3_Max = 99;
    // Moving s3 to number 7 frees slot 3.
    d.senChs[1].chNum = 7;
    d.staChs[0].SetCalFormula("[V]/100");
    d.staChs[0].alarmL2_Min = -3;

    // RefreshChannelSlots rebuilds senChs_All32 and staChs_All4 from the lists, and the checks
    // below expect the new settings at once.
    RefreshChannelSlots(d);

    EXPECT_EQ(d.senChs_All32[0].calFormula(), "[V]*10");
    EXPECT_EQ(d.senChs_All32[0].lmtMin, -5);
    EXPECT_EQ(d.senChs_All32[0].lmtMax, 5);
    EXPECT_EQ(d.senChs_All32[0].alarmL1_Min, -1);
    EXPECT_EQ(d.senChs_All32[0].alarmL3_Max, 99);
    // Slots are numbered from 1, so chNum 7 lands at index 6, and the freed index 2 holds the
    // defaults again.
    EXPECT_EQ(d.senChs_All32[6].name, "s3");
    EXPECT_EQ(d.senChs_All32[2].name, "CH03");  // back to the defaults
    EXPECT_EQ(d.senChs_All32[2].calFormula(), "[V]");
    EXPECT_EQ(d.staChs_All4[0].calFormula(), "[V]/100");
    EXPECT_EQ(d.staChs_All4[0].alarmL2_Min, -3);
    // Every slot, whether moved to, freed or untouched, must still hold the run-time values SetUp
    // gave it.
    for (int s = 0; s < kSensorSlots; ++s) {
        EXPECT_EQ(d.senChs_All32[s].realtimeValue, 100 + s) << s;
        EXPECT_EQ(d.senChs_All32[s].alarmLev, s % 4) << s;
        EXPECT_EQ(d.senChs_All32[s].firstValue, 1000 + s) << s;
        EXPECT_EQ(d.senChs_All32[s].realtimeDT, 45000 + s) << s;
    }
    for (int s = 0; s < kStatusSlots; ++s) {
        EXPECT_EQ(d.staChs_All4[s].realtimeValue, 7 + s) << s;
        EXPECT_EQ(d.staChs_All4[s].alarmLev, 3) << s;
        EXPECT_EQ(d.staChs_All4[s].firstValue, 70 + s) << s;
    }
}

// Slots rebuilt in memory are compared with those a fresh read of the saved file builds; a
// difference would mean the refresh and the reader place or fill channels differently.
TEST_F(ChannelSlots, SlotsMatchWhatAReadOfTheSavedFileMakes) {
    std::array<TSensorChannel, kSensorSlots> sen;
    std::array<TStatusChannel, kStatusSlots> sta;
    {
        auto lock = fCfg->Lock();
        TDevice &d = *FindDevice(*fCfg, "P", "D");
        d.senChs[0].SetCalFormula("[V]+[CH03]");
        d.senChs[0].unitStr = "mm";
        d.senChs[1].chNum = 40;  // no slot: kept as an entry only
        // Status number 4 moves v from the first status slot to the last of the four.
        d.staChs[0].chNum = 4;
        d.staChs[0].lmtMax = 12.5;
        RefreshChannelSlots(d);
        // Copies are taken before the save, since ReadConfigFileToVars below replaces the device's
        // records.
        sen = d.senChs_All32;
        sta = d.staChs_All4;
        ASSERT_TRUE(fCfg->WriteConfigFileFromVars(false));
    }
    ASSERT_TRUE(fCfg->ReadConfigFileToVars());
    auto lock = fCfg->Lock();
    const TDevice &r = *FindDevice(*fCfg, "P", "D");
    for (int s = 0; s < kSensorSlots; ++s) ExpectSameSettings(r.senChs_All32[s], sen[s], "sensor slot");
    for (int s = 0; s < kStatusSlots; ++s) ExpectSameSettings(r.staChs_All4[s], sta[s], "status slot");
}
