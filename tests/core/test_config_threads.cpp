// Mail threads and the main thread share the configuration: updates by name,
// saves and re-reads run at the same time without crashes or torn values.
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "config/config.h"
#include "support/config_fixture.h"
#include "test_config_util.h"

using namespace cfgtest;

TEST(ConfigThreads, UpdatesSavesAndReReadsInterleave) {
    QTemporaryDir tmp;
    const QString path = WriteTestConfig(tmp.path());
    TConfig cfg(path);
    ASSERT_FALSE(cfg.LastReadFailed());
    ASSERT_TRUE(cfg.WithEMailServer("LocalPOP3", [](TEMailServer &s) { s.sevAddr = s.user = "h0"; }));
    ASSERT_TRUE(cfg.WriteConfigFileFromVars(false));

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, saves{0}, failedSaves{0};

    // A mail thread: updates its server by name and saves, as after a run.
    std::thread mail([&] {
        for (int i = 1; !stop; ++i) {
            cfg.WithEMailServer("LocalPOP3", [&](TEMailServer &s) {
                if (s.sevAddr != s.user) ++torn;
                s.sevAddr = s.user = QStringLiteral("h%1").arg(i);
                s.lastDT = i;
                s.lastUpdateDT = i;
            });
            if (cfg.WriteConfigFileFromVars(false))
                ++saves;
            else
                ++failedSaves;
            if (cfg.GetDevNameFromDevID("VARN0001") != QString::fromUtf8("1号设备")) ++torn;
        }
    });
    // A conversion thread: writes slot values of a device found by id.
    std::thread conv([&] {
        for (int i = 1; !stop; ++i) {
            cfg.ForEachDeviceWithID("VARN0002", [&](TProject &, TDevice &d) {
                for (auto &s : d.senChs_All32) {
                    if (s.realtimeValue != s.realtimeDT) ++torn;
                    s.realtimeValue = i;
                    s.realtimeDT = i;
                }
            });
            const QStringList names = cfg.GetSenChannelAliasList("VARN0002");
            if (names.size() != 32) ++torn;
        }
    });

    // The main thread re-reads and edits items meanwhile.
    for (int i = 0; i < 60; ++i) {
        EXPECT_TRUE(cfg.ReadConfigFileToVars());
        const QString name = QStringLiteral("extra%1").arg(i);
        EXPECT_TRUE(cfg.AddOneEmptyEMailServer(name));
        EXPECT_TRUE(cfg.AddOneEmptySensorChannel(QString::fromUtf8("示例工程"), QString::fromUtf8("2号设备"), name));
        EXPECT_TRUE(cfg.DelOneEMailServer(name));
        EXPECT_TRUE(cfg.DelOneSensorChannel(QString::fromUtf8("示例工程"), QString::fromUtf8("2号设备"), name));
        TEMailServer copy;
        cfg.WithEMailServer("LocalPOP3", [&](TEMailServer &s) { copy = s; });
        EXPECT_EQ(copy.sevAddr, copy.user);
    }
    stop = true;
    mail.join();
    conv.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(saves.load(), 0);
    EXPECT_EQ(failedSaves.load(), 0);

    // The file on disk is whole and holds the last state.
    TConfig again(path);
    EXPECT_FALSE(again.LastReadFailed());
    auto l = again.Lock();
    EXPECT_EQ(again.EMailServers().size(), 1u);
    EXPECT_EQ(again.EMailServers()[0].sevAddr, again.EMailServers()[0].user);
}
