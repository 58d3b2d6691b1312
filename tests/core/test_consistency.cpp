// The consistency check's report: configurations against the errors and
// warnings they must yield, and the report's exact lines. No text store
// exists here, so every message reads as its placeholder "MSGnnn".
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "config/config.h"
#include "config/consistency.h"
#include "support/config_fixture.h"
#include "test_config_util.h"

namespace {

// Builds a server that raises no problem on its own. Port 110, read count 10 and interval 300 lie
// clear of the values the table below warns about (port 0 or 65536, read count 1, interval 59).
// The default address "host-"+name keeps servers of different names from sharing an address unless
// addr is given.
template <class S>
S Server(const QString &name, const QString &addr = {}) {
    S s;
    s.name = name;
    s.sevAddr = addr.isEmpty() ? "host-" + name : addr;
    s.sevPort = 110;
    s.user = "u";
    s.pass = "p";
    s.readCount = 10;
    s.inteSec = 300;
    return s;
}
TEMailServer Mail(const QString &name, const QString &addr = {}) { return Server<TEMailServer>(name, addr); }
TFtpServer Ftp(const QString &name, const QString &addr = {}) { return Server<TFtpServer>(name, addr); }

// Builds a channel that raises no problem on its own: formula "[V]", limits 0..100, and bands
// 10-20, 20-30, 30-40. These bands touch at 20 and 30, yet SoundOne yields no warning, so shared
// edges do not count as overlap.
template <class Ch>
Ch Chan(const QString &name, int num) {
    Ch c;
    c.name = name;
    c.chNum = num;
    c.SetCalFormula("[V]");
    c.lmtMin = 0;
    c.lmtMax = 100;
    c.alarmL1_Min = 10;
    c.alarmL1_Max = 20;
    c.alarmL2_Min = 20;
    c.alarmL2_Max = 30;
    c.alarmL3_Min = 30;
    c.alarmL3_Max = 40;
    return c;
}
TStatusChannel Sta(const QString &name, int num) { return Chan<TStatusChannel>(name, num); }
TSensorChannel Sen(const QString &name, int num) { return Chan<TSensorChannel>(name, num); }

// The device has no status or sensor channels, so only its name and id take part in the checks.
TDevice Dev(const QString &name, const QString &id) {
    TDevice d;
    d.name = name;
    d.id = id;
    return d;
}

TProject Prj(const QString &name, std::vector<TDevice> devs = {}) {
    TProject p;
    p.name = name;
    p.devs = std::move(devs);
    return p;
}

// Every case starts from this. The report labels its lines with text from the keyword, so expected
// lines depend on TestCaptions.
TConfigSnapshot Snap() {
    TConfigSnapshot s;
    s.keyword = TestCaptions();
    return s;
}

// One device with one status and one sensor channel, all sound.
TConfigSnapshot SoundOne() {
    // One server, one project, one device and one channel of each kind, so every level of the walk
    // appears once in the report.
    TConfigSnapshot s = Snap();
    s.eMailServers = {Mail("m1")};
    TDevice d = Dev("D", "1");
    d.staChs = {Sta("s", 1)};
    d.senChs = {Sen("c", 1)};
    s.projects = {Prj("P", {d})};
    return s;
}

}  // namespace

TEST(ConsistencyCheck, EmptyConfigurationGivesHeadingsAndEmptySummary) {
    // Even with nothing configured, each section still gets a heading, a count line of 0 and a
    // closing line. The summary line then carries 0 errors and 0 warnings, followed by two empty
    // lines.
    const TConsistencyReport r = CheckConsistency(Snap());
    const QStringList expected = {
        "MSG351",
        "\tMSG351[Mail server]",
        "\tMSG352Mail server:0",
        "\t[Mail server]MSG360",
        "\tMSG351[FTP server]",
        "\tMSG352FTP server:0",
        "\t[FTP server]MSG360",
        "\tMSG351[Project]",
        "\tMSG352Project:0",
        "\t[Project]MSG361",
        "MSG361\tMSG3790\tMSG3800",
        "",
        "",
    };
    EXPECT_EQ(r.lines, expected);
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_TRUE(r.warnings.isEmpty());
    // Text() is the lines joined with '\n', so the two trailing empty strings become two trailing
    // line breaks.
    EXPECT_EQ(r.Text(), expected.join('\n'));
}

TEST(ConsistencyCheck, WalkLinesOfEveryLevel) {
    // Each level is indented one tab deeper. Servers, projects and sections get closing lines;
    // devices and channels do not.
    const QStringList expected = {
        "MSG351",
        "\tMSG351[Mail server]",
        "\tMSG352Mail server:1",
        "\t\tMSG351Mail server 1/1-[m1]",
        "\t\tMail server 1/1-[m1]MSG361",
        "\t[Mail server]MSG360",
        "\tMSG351[FTP server]",
        "\tMSG352FTP server:0",
        "\t[FTP server]MSG360",
        "\tMSG351[Project]",
        "\tMSG352Project:1",
        "\t\tMSG351Project 1/1-[P]",
        "\t\tMSG351Project[P]>Device",
        "\t\tProject[P],MSG352Device1",
        "\t\t\tMSG351Device 1/1-[D]",
        "\t\t\tMSG351Project[P]->[D]>Status",
        "\t\t\tProject[P]->[D],MSG352Status 1",
        "\t\t\t\tMSG351Status 1/1[s]",
        "\t\t\tMSG351Project[P]->[D]>Sensor",
        "\t\t\tProject[P]->[D],MSG352Sensor 1",
        "\t\t\t\tMSG351Sensor 1/1[c]",
        "\t\tProject[P]MSG361",
        "\t[Project]MSG361",
        "MSG361\tMSG3790\tMSG3800",
        "",
        "",
    };
    EXPECT_EQ(CheckConsistency(SoundOne()).lines, expected);
}

// Two errors and two warnings. The summary appends each count to its label: 2 and 2 give
// "MSG361\tMSG3792\tMSG3802". Then come the errors numbered 1.., an empty line, and the warnings
// numbered 1.., each in walk order.
TEST(ConsistencyCheck, ProblemsAreNumberedAfterTheSummary) {
    TConfigSnapshot s = SoundOne();
    s.eMailServers[0].user.clear();                            // warning
    s.eMailServers[0].pass.clear();                            // warning
    s.projects[0].devs[0].id.clear();                          // error
    s.projects[0].devs[0].senChs[0].SetCalFormula(QString());  // error
    const TConsistencyReport r = CheckConsistency(s);
    // The tail starts at the summary line, so the walk lines above it are not compared here.
    const QStringList tail = r.lines.mid(r.lines.indexOf("MSG361\tMSG3792\tMSG3802"));
    const QStringList expected = {
        "MSG361\tMSG3792\tMSG3802",
        "",
        "MSG3791\tProject[P]->Device 1/1-[D]MSG363",
        "MSG3792\t[P]->[D]->Sensor 1/1[c]MSG365",
        "",
        "MSG3801\tMail server1/1-[m1]MSG355",
        "MSG3802\tMail server1/1-[m1]MSG356",
    };
    EXPECT_EQ(tail, expected);
    // Problem lines appear only in the numbered lists.
    EXPECT_EQ(r.lines.filter("MSG363").size(), 1);
}

// One table row: the input snapshot and the exact error and warning lists, in order, that it must
// yield.
struct CheckCase {
    const char *what;
    TConfigSnapshot snap;
    QStringList errors;
    QStringList warnings;
};

TEST(ConsistencyCheck, TableOfConfigurations) {
    std::vector<CheckCase> cases;
    auto add = [&](const char *what, TConfigSnapshot s, QStringList e, QStringList w) {
        cases.push_back({what, std::move(s), std::move(e), std::move(w)});
    };

    add("sound configuration", SoundOne(), {}, {});
    {
        TConfigSnapshot s = Snap();
        s.eMailServers = {Mail("a", "h1"), Mail("a", "h2"), Mail("a", "h3")};
        // Three equal names form the pairs (1,2), (1,3) and (2,3). Each pair gives one error named
        // after its earlier member, so three identical errors result.
        add("three mail servers of one name: each pair once, the earlier named", s,
            {"MSG358[a]", "MSG358[a]", "MSG358[a]"}, {});
    }
    {
        TConfigSnapshot s = Snap();
        s.eMailServers = {Mail("x")};
        s.ftpServers = {Ftp("x")};
        // Names are compared only within each server list, so one mail server and one FTP server
        // named "x" give nothing.
        add("a mail server and an FTP server share a name", s, {}, {});
    }
    {
        TConfigSnapshot s = Snap();
        s.eMailServers = {Mail("a"), Mail("b"), Mail("c"), Mail("d")};
        // Boundary values: 65535 is the highest accepted port, 65536 and 0 are warned, and -1
        // produces no line at all.
        s.eMailServers[0].sevPort = 65535;
        s.eMailServers[1].sevPort = 65536;
        s.eMailServers[2].sevPort = 0;
        s.eMailServers[3].sevPort = -1;
        add("ports: 65535 accepted, 65536 and 0 warned, negative not reported", s, {},
            {"Mail server2/4-[b]MSG354", "Mail server3/4-[c]MSG354"});
    }
    {
        TConfigSnapshot s = Snap();
        s.ftpServers = {Ftp("a"), Ftp("b"), Ftp("c"), Ftp("d")};
        // Read count 1 is warned but 2 is not; interval 59 is warned but 60 is not. The same
        // thresholds hold for FTP servers.
        s.ftpServers[0].readCount = 1;
        s.ftpServers[1].readCount = 2;
        s.ftpServers[2].inteSec = 59;
        s.ftpServers[3].inteSec = 60;
        add("read count 1 and interval 59 warned, 2 and 60 not (FTP servers alike)", s, {},
            {"FTP server1/4-[a]MSG357", "FTP server3/4-[c]MSG354自动检测时间间隔太短"});
    }
    {
        TConfigSnapshot s = Snap();
        s.eMailServers = {Mail("")};
        s.eMailServers[0].user.clear();
        s.eMailServers[0].pass.clear();
        // The empty-name error line carries no "-[...]" part, while the user and password warnings
        // for the same server carry "-[]".
        add("empty name, user and password", s, {"Mail server1/1MSG353"},
            {"Mail server1/1-[]MSG355", "Mail server1/1-[]MSG356"});
    }
    {
        TConfigSnapshot s = Snap();
        s.eMailServers = {Mail("a", "h"), Mail("b", "h"), Mail("c", "h")};
        s.eMailServers[2].user = "other";
        // a and b share address "h" and user "u", giving one warning for that pair. c has address
        // "h" too, but its user differs, so it adds nothing.
        add("same address and user", s, {}, {"MSG359[a]MSG360[b]"});
    }
    {
        TConfigSnapshot s = Snap();
        s.eMailServers = {Mail("a", "h"), Mail("a", "h")};
        // A pair with the same name still gets the address-and-user warning, so the name error
        // does not suppress it.
        add("duplicate name tested before address and user", s, {"MSG358[a]"}, {"MSG359[a]MSG360[a]"});
    }
    {
        TConfigSnapshot s = Snap();
        s.projects = {Prj(""), Prj("")};
        // The duplicate-name error sits between the two empty-name errors, so it is reported while
        // the walk reaches the second project, not after all projects.
        add("two projects with empty names", s, {"Project 1/2-[]MSG353", "MSG362:[]", "Project 2/2-[]MSG353"}, {});
    }
    {
        TConfigSnapshot s = Snap();
        s.projects = {Prj("p"), Prj("P"), Prj("p "), Prj("  ")};
        // Names compare exactly: "p", "P" and "p " all differ, and "  " does not count as empty.
        add("letter case and trailing blanks make different names; blanks only is not empty", s, {}, {});
    }
    {
        TConfigSnapshot s = Snap();
        s.projects = {Prj("A", {Dev("d1", ""), Dev("d2", "7")}), Prj("B", {Dev("d3", "")})};
        // Each empty id is an error, and the two empty ids also form a duplicate pair across
        // projects A and B. The non-empty id "7" takes part in nothing.
        add("empty ids: one error each and one for the pair, across projects", s,
            {"Project[A]->Device 1/2-[d1]MSG363", "Project[B]->Device 1/1-[d3]MSG363",
             "MSG378[A]->[d1]MSG360[B]->[d3]"},
            {});
    }
    {
        TConfigSnapshot s = Snap();
        s.projects = {Prj("A", {Dev("d", "1"), Dev("d", "1"), Dev("", "2")})};
        // The two devices "d" give one name error and, through their shared id "1", one id error.
        // The third device differs in id and is reported only for its empty name.
        add("duplicate device names and ids in one project; empty device name", s,
            {"MSG364:[A]->[d]", "Project[A]->Device 3/3-[]MSG353", "MSG378[A]->[d]MSG360[A]->[d]"}, {});
    }
    {
        TConfigSnapshot s = Snap();
        s.projects = {Prj("A", {Dev("d", "1")}), Prj("A", {Dev("d", "2")})};
        // Only the project names clash. Device names are compared within a project, and ids 1 and
        // 2 differ.
        add("equal device names in different projects are no device error", s, {"MSG362:[A]"}, {});
    }
    {
        TConfigSnapshot s = Snap();
        TDevice d = Dev("d", "1");
        d.staChs = {Sta("s0", 0), Sta("s4", 4), Sta("s5", 5), Sta("sn", -1)};
        d.senChs = {Sen("c0", 0), Sen("c32", 32), Sen("c33", 33)};
        s.projects = {Prj("P", {d})};
        // Status numbers 1-4 and sensor numbers 1-32 pass. 0 and values above the range are
        // errors, and -1 is not reported.
        add("channel numbers out of range; negative not reported", s,
            {"[P]->[d]->Status 1/4[s0]MSG373", "[P]->[d]->Status 3/4[s5]MSG373", "[P]->[d]->Sensor 1/3[c0]MSG377",
             "[P]->[d]->Sensor 3/3[c33]MSG377"},
            {});
    }
    {
        TConfigSnapshot s = Snap();
        TDevice d = Dev("d", "1");
        TSensorChannel overlap = Sen("o", 1);
        // Band 1 (0-10) overlaps band 2 (5-15) and gives one warning. Band 3 (100-200) neither
        // overlaps nor gets a warning.
        overlap.alarmL1_Min = 0, overlap.alarmL1_Max = 10, overlap.alarmL2_Min = 5, overlap.alarmL2_Max = 15;
        overlap.alarmL3_Min = 100, overlap.alarmL3_Max = 200;
        TSensorChannel apart = Sen("a", 2);
        apart.alarmL1_Min = 0, apart.alarmL1_Max = 10, apart.alarmL2_Min = 20, apart.alarmL2_Max = 30;
        apart.alarmL3_Min = 40, apart.alarmL3_Max = 50;
        TSensorChannel equalLimits = Sen("e", 3);
        equalLimits.lmtMin = equalLimits.lmtMax = 5;
        TSensorChannel inverted = Sen("i", 4);
        // The inverted channel has min above max for the limits and for each of its three bands,
        // which gives the four warnings expected for "i". Equal limits (5 and 5) are not warned.
        inverted.lmtMin = 10, inverted.lmtMax = -10;
        inverted.alarmL1_Min = 20, inverted.alarmL1_Max = 10;
        inverted.alarmL2_Min = 31, inverted.alarmL2_Max = 30;
        inverted.alarmL3_Min = 41, inverted.alarmL3_Max = 40;
        d.senChs = {overlap, apart, equalLimits, inverted};
        s.projects = {Prj("P", {d})};
        add("bands and limits", s, {},
            {"[P]->[d]->Sensor 1/4[o]MSG370", "[P]->[d]->Sensor 4/4[i]MSG366", "[P]->[d]->Sensor 4/4[i]MSG367",
             "[P]->[d]->Sensor 4/4[i]MSG368", "[P]->[d]->Sensor 4/4[i]MSG369"});
    }
    {
        TConfigSnapshot s = Snap();
        TDevice d = Dev("d", "1");
        TStatusChannel wide = Sta("w", 1);
        // Band 1 (0-100) contains band 2 (20-30) and band 3 (30-40), giving two warnings for the
        // one channel.
        wide.alarmL1_Min = 0, wide.alarmL1_Max = 100;  // holds bands 2 and 3
        TStatusChannel noFormula = Sta("", 2);
        noFormula.SetCalFormula(QString());
        d.staChs = {wide, noFormula};
        s.projects = {Prj("P", {d})};
        add("overlap of bands 1-3 and 1-2; empty channel name and formula", s,
            {"[P]->[d]->Status 2/2[]MSG353", "[P]->[d]->Status 2/2[]MSG365"},
            {"[P]->[d]->Status 1/2[w]MSG370", "[P]->[d]->Status 1/2[w]MSG371"});
    }
    {
        TConfigSnapshot s = Snap();
        TDevice d = Dev("d", "1");
        // Two status channels named "x" give one name error. Three status channels of number 1
        // give the three pairs, each naming its later member after MSG360. The sensor "x" of
        // number 1 is compared with neither.
        d.staChs = {Sta("x", 1), Sta("x", 1), Sta("y", 1)};
        d.senChs = {Sen("x", 1)};
        s.projects = {Prj("P", {d})};
        add("duplicate channel names and numbers, status and sensor lists apart", s,
            {"MSG374[P]->[d]->Status 1/3[x]", "MSG375[P]->[d]->Status 1/3[x]MSG360x",
             "MSG375[P]->[d]->Status 1/3[x]MSG360y", "MSG375[P]->[d]->Status 2/3[x]MSG360y"},
            {});
    }

    // Every row also checks the summary line, so its counts must match the lengths of the two
    // lists.
    for (const CheckCase &c : cases) {
        const TConsistencyReport r = CheckConsistency(c.snap);
        EXPECT_EQ(r.errors, c.errors) << c.what;
        EXPECT_EQ(r.warnings, c.warnings) << c.what;
        // The summary counts what the lists hold.
        EXPECT_TRUE(
            r.lines.contains(QStringLiteral("MSG361\tMSG379%1\tMSG380%2").arg(c.errors.size()).arg(c.warnings.size())))
            << c.what;
    }
}

TEST(ConsistencyCheck, ChecksTheConfigurationAsItWasWhenTheSnapshotWasTaken) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file starts with two mail servers both named "a", a duplicate the snapshot must still
    // report.
    const QString file = WriteTestConfig(dir.path(), cfgtest::MiniConfig(cfgtest::Mail("a") + cfgtest::Mail("a"), {}));
    TConfig cfg(file);
    ASSERT_FALSE(cfg.LastReadFailed());
    TKeyword k = TestCaptions();
    // The keyword is set before the snapshot is taken, so the report uses the same captions as the
    // expected lines.
    cfg.SetKeyword(k);

    const QByteArray before = ReadFileBytes(file);
    // The live state is read now. The rename that follows leaves names "b" and "a" in the live
    // records, which is why the live check finds no duplicate.
    TConfigSnapshot snap = TakeConfigSnapshot(cfg);
    // A later edit of the live records does not reach the snapshot.
    cfg.WithEMailServer("a", [](TEMailServer &s) { s.name = "b"; });
    const TConsistencyReport r = CheckConsistency(snap);
    EXPECT_EQ(r.errors, QStringList{"MSG358[a]"});
    EXPECT_TRUE(r.lines.contains("\tMSG352Mail server:2"));
    // The live state is checked afresh by the second call.
    EXPECT_TRUE(CheckConsistency(cfg).errors.isEmpty());
    // The check writes nothing.
    EXPECT_EQ(ReadFileBytes(file), before);
}

// A writer thread resizes the live mail server list while reports are built. Each report must be
// internally whole, whatever count it saw.
TEST(ConsistencyCheck, RunsWhileAnotherThreadEditsTheConfiguration) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = WriteTestConfig(dir.path(), cfgtest::MiniConfig(cfgtest::Mail("a"), {}));
    TConfig cfg(file);
    ASSERT_FALSE(cfg.LastReadFailed());
    cfg.SetKeyword(TestCaptions());
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        int n = 0;
        while (!stop) {
            // The whole edit happens under the configuration lock, so a check that copies under
            // the same lock sees the list before or after a change, never halfway.
            auto lock = cfg.Lock();
            TEMailServers &list = cfg.EMailServers();
            // Grows and shrinks the list: a walk over the live array without
            // the lock would read freed entries.
            if (list.size() > 20)
                list.resize(1);
            else
                list.push_back(list.front());
            list.back().lastDT = ++n;
            lock.unlock();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 100; ++i) {
        const TConsistencyReport r = CheckConsistency(cfg);
        // Every report is whole: one heading and one closing per server
        // counted.
        qsizetype headings = 0, closings = 0, n = -1;
        const QString count = "\tMSG352Mail server:";
        for (const QString &l : r.lines) {
            if (l.startsWith("\t\tMSG351Mail server ")) ++headings;
            if (l.startsWith("\t\tMail server ") && l.endsWith("MSG361")) ++closings;
            if (l.startsWith(count)) n = l.mid(count.size()).toInt();
        }
        EXPECT_EQ(headings, n);
        EXPECT_EQ(closings, n);
    }
    stop = true;
    writer.join();
}
