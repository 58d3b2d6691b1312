// Mail threads and the main thread share the configuration: updates by name,
// saves and re-reads run at the same time without crashes or torn values.
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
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
        // Whole arrays written back while the other threads work on them.
        TEMailServers servers;
        TProjects prjs;
        {
            auto l = cfg.Lock();
            servers = cfg.EMailServers();
            prjs = cfg.Projects();
        }
        EXPECT_NO_THROW(cfg.SetEMailServers(servers));
        EXPECT_NO_THROW(cfg.SetProjects(prjs));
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

TEST(ConfigThreads, ArraySettersWaitForTheLock) {
    // A holder of the lock sees no array change until it lets go: the setter
    // takes the records and the document in one step under the lock.
    QTemporaryDir tmp;
    TConfig cfg(WriteTestConfig(tmp.path()));
    ASSERT_FALSE(cfg.LastReadFailed());
    struct Case {
        const char *what;
        // Copies the array, changes one field and returns the setter's call.
        std::function<std::function<void()>(TConfig &)> prepare;
        // That field (under the lock).
        std::function<QString(TConfig &)> field;
    };
    const Case cases[] = {
        {"mail servers",
         [](TConfig &c) -> std::function<void()> {
             auto l = c.Lock();
             TEMailServers a = c.EMailServers();
             a[0].sevAddr = "changed";
             return [&c, a] { c.SetEMailServers(a); };
         },
         [](TConfig &c) { return c.EMailServers()[0].sevAddr; }},
        {"FTP servers",
         [](TConfig &c) -> std::function<void()> {
             auto l = c.Lock();
             TFtpServers a = c.FtpServers();
             a[0].sevAddr = "changed";
             return [&c, a] { c.SetFtpServers(a); };
         },
         [](TConfig &c) { return c.FtpServers()[0].sevAddr; }},
        {"projects",
         [](TConfig &c) -> std::function<void()> {
             auto l = c.Lock();
             TProjects a = c.Projects();
             a[0].devs[1].senChs[0].unitStr = "changed";
             return [&c, a] { c.SetProjects(a); };
         },
         [](TConfig &c) { return c.Projects()[0].devs[1].senChs[0].unitStr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::function<void()> set = c.prepare(cfg);
        std::atomic<bool> done{false};
        auto lock = cfg.Lock();
        const QString before = c.field(cfg);
        ASSERT_NE(before, "changed");
        std::thread setter([&] {
            set();
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(c.field(cfg), before);
        EXPECT_FALSE(done);
        lock.unlock();
        setter.join();
        EXPECT_TRUE(done);
        lock.lock();
        EXPECT_EQ(c.field(cfg), "changed");
    }
}
