// The overview's names, keys, texts, shape and layout arithmetic, without
// widgets.
#include <gtest/gtest.h>

#include <QLocale>

#include "services/utils.h"
#include "support/config_fixture.h"
#include "view/overview.h"

using namespace overview;

namespace {

// One second as a fraction of a day, since TDateTime counts days. For example, now - 100 * kSec is
// 100 seconds before now.
constexpr double kSec = 1.0 / 86400.0;

// A number text with the locale's decimal separator.
QString dec(QString s) { return s.replace(QLatin1Char('.'), QLocale().decimalPoint()); }

TTexts texts(const QString &language = "EN") {
    TTexts t;
    t.language = language;
    t.noData = "No new data for";
    t.devInterval = "Reporting interval";
    t.nextData = "Next data";
    t.dueIn = "due in ";
    t.overdueBy = "overdue by ";
    t.nextCheck = "Next mail check in";
    t.checkInterval = "Check interval";
    t.unitSec = " sec";
    return t;
}

TDevice device(const QString &name, const QString &id, int inteSec) {
    TDevice d;
    d.name = name;
    d.id = id;
    d.inteSec = inteSec;
    return d;
}

}  // namespace

// Control names are a fixed prefix plus the position, or the project and device positions. The
// test pins each spelling as it stands, including the "PrjNode" note name and the "Prj3" capital
// in the device separator.
TEST(OverviewNames, FollowPositionsAndTheirOwnSpelling) {
    const auto s = ServerControlNames(2);
    EXPECT_EQ(s.sevName, "lbl_Dync_EmlName2");
    EXPECT_EQ(s.inteSec, "lbl_Dync_EmlInteSec2");
    EXPECT_EQ(s.nextDataTime, "lbl_Dync_EmlNextDataTime2");
    EXPECT_EQ(s.bar, "prg_Dync_EmlNextDataTime2");
    const auto p = ProjectControlNames(12);
    EXPECT_EQ(p.name, "lbl_Dync_PrjName12");
    EXPECT_EQ(p.note, "lbl_Dync_PrjNode12");
    EXPECT_EQ(p.split, "pan_Dync_PrjSplit12");
    const auto d = DeviceControlNames(3, 10);
    EXPECT_EQ(d.name, "lbl_Dync_prj3_DevsName10");
    EXPECT_EQ(d.id, "lbl_Dync_prj3_DevsID10");
    EXPECT_EQ(d.inteSec, "lbl_Dync_prj3_DevsInteSec10");
    EXPECT_EQ(d.batVol, "lbl_Dync_prj3_DevsBatVol10");
    EXPECT_EQ(d.chgVol, "lbl_Dync_prj3_DevsChgVol10");
    EXPECT_EQ(d.sigVal, "lbl_Dync_prj3_DevsSigVal10");
    EXPECT_EQ(d.tmpVal, "lbl_Dync_prj3_DevsTmpVal10");
    EXPECT_EQ(d.noDataTime, "lbl_Dync_prj3_DevsNoDataTime10");
    EXPECT_EQ(d.nextDataTime, "lbl_Dync_prj3_DevsNextDataTime10");
    EXPECT_EQ(d.bar, "prg_Dync_prj3_DevsNextDataTime10");
    EXPECT_EQ(d.split, "pan_Dync_Prj3_DevSplit10");
    // kDynamicMark appears in every generated name, so created controls can be told apart from
    // fixed ones.
    for (const QString &n : {s.sevName, s.bar, p.split, d.split, d.bar})
        EXPECT_TRUE(n.contains(kDynamicMark)) << n.toStdString();
}

// A key is kind|name|action. The kind is read up to the first separator and the action after the
// last one, so a name holding '|' stays whole. An unknown action parses as Other.
TEST(OverviewKeys, RoundTripAndOddKeys) {
    EXPECT_EQ(ServerKey("POP", kNameAction), "EML_XXX|POP|NAME");
    EXPECT_EQ(DeviceKey("D-01", kCountdownAction), "DEV_XXX|D-01|DNCNT");
    struct Case {
        QString key;
        TKey::Kind kind;
        TKey::Action action;
        QString name;
    };
    const Case cases[] = {
        {"EML_XXX|POP|NAME", TKey::Server, TKey::Name, "POP"},
        {"EML_XXX|POP|DNCNT", TKey::Server, TKey::Countdown, "POP"},
        {"DEV_XXX|0815|DNCNT", TKey::Device, TKey::Countdown, "0815"},
        {"DEV_XXX|0815|OTHER", TKey::Device, TKey::Other, "0815"},
        // A name holding the separator stays whole.
        {"EML_XXX|a|NAME|DNCNT", TKey::Server, TKey::Countdown, "a|NAME"},
        {"DEV_XXX||NAME", TKey::Device, TKey::Name, ""},
        // Fewer than three fields, or an unknown kind: nothing.
        {"EML_XXX|POP", TKey::None, TKey::Other, ""},
        {"", TKey::None, TKey::Other, ""},
        {"PRJ_XXX|P|NAME", TKey::None, TKey::Other, ""},
    };
    for (const auto &c : cases) {
        const TKey k = ParseKey(c.key);
        EXPECT_EQ(k.kind, c.kind) << c.key.toStdString();
        // For a key that is rejected, only kind None is promised; action and name are not checked.
        if (c.kind == TKey::None) continue;
        EXPECT_EQ(k.action, c.action) << c.key.toStdString();
        EXPECT_EQ(k.name, c.name) << c.key.toStdString();
    }
    // Every name survives the round trip.
    for (const char *n : {"x", "a|b", "|", "名称 1"})
        EXPECT_EQ(ParseKey(DeviceKey(QString::fromUtf8(n), kNameAction)).name, QString::fromUtf8(n));
}

TEST(OverviewTexts, CreationCaptionsHoldTheWidestTexts) {
    const TKeyword kw = TestCaptions();
    TEMailServer s;
    s.name = "POP";
    s.inteSec = 300;
    const auto sc = ServerCreationCaptions(kw, s);
    EXPECT_EQ(sc.sevName, "Mail server\tPOP");
    EXPECT_EQ(sc.inteSec, QStringLiteral("发送周期\t300"));
    EXPECT_EQ(sc.nextDataTime, QStringLiteral("距离下次数据检测还有\t000天00小时00分00秒"));
    TProject p;
    p.name = "Bridge";
    p.note = "north pier";
    const auto pc = ProjectCaptions(kw, p);
    EXPECT_EQ(pc.name, "Project\tBridge");
    EXPECT_EQ(pc.note, "north pier");
    const auto dc = DeviceCreationCaptions(kw, device("Logger", "0815", 600), texts());
    EXPECT_EQ(dc.name, "Device\tLogger");
    EXPECT_EQ(dc.id, "DeviceID\t0815");
    EXPECT_EQ(dc.inteSec, QStringLiteral("发送周期\t600"));
    EXPECT_EQ(dc.batVol, "Battery\t0.0V");
    EXPECT_EQ(dc.chgVol, "Charge\t0.0V");
    EXPECT_EQ(dc.sigVal, "Signal\t0.0%");
    EXPECT_EQ(dc.tmpVal, "Temperature\t0.0'C");
    EXPECT_EQ(dc.noDataTime, QStringLiteral("No new data for\t000天00小时00分00秒"));
    EXPECT_EQ(dc.nextDataTime, QStringLiteral("下次数据倒计时\t已超时000天00小时00分00秒"));
    // Captions after a rename.
    EXPECT_EQ(ServerIntervalCaption(s, texts()), "Check interval\t300 sec");
    EXPECT_EQ(DeviceIntervalCaption(device("L", "1", 600), texts()), "Reporting interval\t600 sec");
}

TEST(OverviewTexts, ServerCountdown) {
    const TDateTime now = dt::Encode(2026, 12, 12, 10, 0, 0);
    TEMailServer s;
    s.name = "POP";
    s.inteSec = 300;
    s.lastUpdateDT = now - 100 * kSec;
    // With a 300 s interval and the last poll 100 s ago, 200 s remain, shown as 03M20S. The bar's
    // position is the 100 s that have passed.
    auto f = ServerFigures(s, now, texts());
    EXPECT_EQ(f.inteSec, "Check interval\t300 sec");
    EXPECT_EQ(f.nextDataTime, "Next mail check in\t000D00H03M20S");
    EXPECT_EQ(f.barMax, 300);
    EXPECT_EQ(f.barPos, 100);
    // Past due: the time since the last poll.
    s.lastUpdateDT = now - 310 * kSec;
    f = ServerFigures(s, now, texts("CN"));
    EXPECT_EQ(f.nextDataTime, QStringLiteral("Next mail check in\t000天00小时05分10秒"));
}

TEST(OverviewTexts, DeviceNextDataTurnsRedPastATwentiethOfItsInterval) {
    const TKeyword kw = TestCaptions();
    const TDateTime now = dt::Encode(2026, 12, 12, 10, 0, 0);
    TDevice d = device("Logger", "0815", 600);
    d.staChs_All4[0].realtimeValue = 12.46;
    d.staChs_All4[1].realtimeValue = 0;
    d.staChs_All4[2].realtimeValue = 87.04;
    d.staChs_All4[3].realtimeValue = -0.04;
    struct Case {
        int ageSec;
        bool overdue, red;
        QString next;
        int barPos;
    };
    // The interval is 600 s. At age 100, 500 s remain (08M20S). At 600 it is exactly due and not
    // yet overdue. Past that, the bar stays at its maximum of 600. Red starts only when overdue
    // time exceeds 600/20 = 30, so 30 s is not red and 40 s is.
    const Case cases[] = {
        {100, false, false, "Next data\tdue in 000D00H08M20S", 100},
        {600, false, false, "Next data\tdue in 000D00H00M00S", 600},
        {620, true, false, "Next data\toverdue by 000D00H00M20S", 600},  // 20 is not more than 600 div 20
        {630, true, false, "Next data\toverdue by 000D00H00M30S", 600},
        {640, true, true, "Next data\toverdue by 000D00H00M40S", 600},
    };
    for (const auto &c : cases) {
        d.lastDateDT = now - c.ageSec * kSec;
        const auto f = DeviceFigures(kw, d, now, texts());
        EXPECT_EQ(f.overdue, c.overdue) << c.ageSec;
        EXPECT_EQ(f.red, c.red) << c.ageSec;
        EXPECT_EQ(f.nextDataTime, c.next) << c.ageSec;
        EXPECT_EQ(f.barMax, 600);
        EXPECT_EQ(f.barPos, c.barPos) << c.ageSec;
    }
    const auto f = DeviceFigures(kw, d, now, texts());
    // Status values are rounded to one decimal, so 12.46 gives 12.5 and 87.04 gives 87.0. -0.04
    // shows as 0.0 without a minus sign. The no-data time of 10M40S is the 640 s age left from the
    // last case.
    EXPECT_EQ(f.batVol, "Battery\t" + dec("12.5") + "V");
    EXPECT_EQ(f.chgVol, "Charge\t" + dec("0.0") + "V");
    EXPECT_EQ(f.sigVal, "Signal\t" + dec("87.0") + "%");
    EXPECT_EQ(f.tmpVal, "Temperature\t" + dec("0.0") + "'C");  // no "-0.0"
    EXPECT_EQ(f.noDataTime, "No new data for\t000D00H10M40S");
    EXPECT_EQ(f.inteSec, "Reporting interval\t600 sec");
}

// SameCounts compares the number of servers, of projects and of devices per project, which decides
// whether controls must be rebuilt. == also compares names, which decides only whether captions
// change.
TEST(OverviewShape, CountsDecideRebuildNamesDecideCaptions) {
    TEMailServers servers(2);
    servers[0].name = "A";
    servers[1].name = "B";
    TProjects projects(2);
    projects[0].name = "P1";
    projects[0].devs = {device("d1", "1", 60), device("d2", "2", 60)};
    projects[1].name = "P2";
    const TShape base = ShapeOf(servers, projects);
    EXPECT_EQ(base.servers.size(), 2u);
    EXPECT_EQ(base.projects[0].devs[1].id, "2");

    TProjects renamed = projects;
    renamed[0].devs[1].name = "d2x";
    EXPECT_TRUE(SameCounts(base, ShapeOf(servers, renamed)));
    EXPECT_FALSE(base == ShapeOf(servers, renamed));

    // A device moved from one project to the other keeps the totals but not
    // the shape.
    TProjects moved = projects;
    moved[1].devs.push_back(moved[0].devs.back());
    moved[0].devs.pop_back();
    EXPECT_FALSE(SameCounts(base, ShapeOf(servers, moved)));

    TEMailServers fewer(servers.begin(), servers.begin() + 1);
    EXPECT_FALSE(SameCounts(base, ShapeOf(fewer, projects)));
    TProjects more = projects;
    more.emplace_back();
    EXPECT_FALSE(SameCounts(base, ShapeOf(servers, more)));
    EXPECT_TRUE(SameCounts(base, ShapeOf(servers, projects)));
}

namespace {

// Nine label sizes, in this order: name, id, interval, battery, charge, signal, temperature,
// no-data and next-data. The layout test's x offsets follow this order.
TLayoutInput::Device devSizes(int noDataW = 200, int nextW = 250) {
    return {QSize(100, 22), QSize(80, 22), QSize(90, 22),      QSize(70, 22),   QSize(71, 22),
            QSize(72, 22),  QSize(73, 22), QSize(noDataW, 22), QSize(nextW, 22)};
}

}  // namespace

// Columns are 32 apart. Server rows start 32 below the title at x 24, projects at 24, device first
// rows at 56 and device status rows at 88. Every column's x comes from the widest label in the
// column before it, taken across all rows.
TEST(OverviewLayout, RowsColumnsAndIndents) {
    TLayoutInput in;
    in.clientWidth = 1400;
    in.titleHeight = 28;
    in.servers = {{QSize(150, 22), QSize(90, 22), QSize(300, 22)}, {QSize(180, 22), QSize(60, 22), QSize(280, 22)}};
    in.projects = {{QSize(120, 22), QSize(200, 22), {devSizes(200, 250), devSizes(230, 260)}}};
    const TLayout L = LayoutOverview(in);

    ASSERT_EQ(L.servers.size(), 2u);
    // Server rows 32 apart below the title.
    EXPECT_EQ(L.servers[0].name.topLeft(), QPoint(24, 28 + 32));
    EXPECT_EQ(L.servers[1].name.y(), L.servers[0].name.y() + 32);
    for (const auto &s : L.servers) {
        // Columns from the widest label of each column.
        EXPECT_EQ(s.inteSec.x(), 24 + 180 + 32);
        EXPECT_EQ(s.bar.x(), s.inteSec.x() + 90 + 32);
        // The bar ends 64 plus the widest countdown before the right edge.
        EXPECT_EQ(s.bar.x() + s.bar.width(), 1400 - 300 - 64);
        EXPECT_EQ(s.next.x(), s.bar.x() + s.bar.width() + 32);
        EXPECT_EQ(s.bar.height(), kBarHeight);
        EXPECT_EQ(s.bar.y(), s.name.y());
    }

    ASSERT_EQ(L.projects.size(), 1u);
    const auto &p = L.projects[0];
    // The project separator sits 32 below the last server row's top, at x 8. Its width keeps 48
    // free on the right, and it is 2 high.
    EXPECT_EQ(p.split, QRect(8, L.servers[1].name.y() + 16 + 16, 1400 - 8 - 48, 2));
    EXPECT_EQ(p.name.topLeft(), QPoint(24, p.split.y() + 16));
    EXPECT_EQ(p.note.topLeft(), QPoint(24 + 120 + 32, p.name.y()));
    ASSERT_EQ(p.devs.size(), 2u);
    const auto &d = p.devs[0];
    // QRect::bottom() is top + height - 1, so adding 1 gives the row just under the note. The
    // device separator sits 16 below that and is 1 high.
    EXPECT_EQ(d.split, QRect(56, p.note.bottom() + 1 + 16, 1400 - 56 - 48, 1));
    EXPECT_EQ(d.name.topLeft(), QPoint(56, d.split.y() + 16));
    EXPECT_EQ(d.id.x(), 56 + 100 + 32);
    EXPECT_EQ(d.inteSec.x(), d.id.x() + 80 + 32);
    EXPECT_EQ(d.bat.topLeft(), QPoint(88, d.name.y() + 22 + 16));
    EXPECT_EQ(d.chg.x(), 88 + 70 + 32);
    EXPECT_EQ(d.sig.x(), d.chg.x() + 71 + 32);
    EXPECT_EQ(d.tmp.x(), d.sig.x() + 72 + 32);
    EXPECT_EQ(d.noData.topLeft(), QPoint(88, d.bat.y() + 22 + 16));
    for (const auto &dd : p.devs) {
        // Device bars share their left edge (widest no-data text) and end 32
        // plus the widest countdown before the right edge.
        EXPECT_EQ(dd.bar.x(), 88 + 230 + 32);
        // The device bar ends 32 plus the widest next-data text (260) before the right edge, taken
        // from the wider of the two devices.
        EXPECT_EQ(dd.bar.x() + dd.bar.width(), 1400 - 260 - 32);
        EXPECT_EQ(dd.next.x(), dd.bar.x() + dd.bar.width() + 32);
        EXPECT_EQ(dd.bar.y(), dd.noData.y());
    }
    EXPECT_EQ(p.devs[1].split.y(), d.noData.y() + 22 + 16);
    // The bottom is 16 below the last device's next-data label, whose height is 22.
    EXPECT_EQ(L.bottom, p.devs[1].next.y() + 22 + 16);
    EXPECT_EQ(L.right, 1400);
    EXPECT_EQ(L.serverNextWidth, 300);
    EXPECT_EQ(L.noDataWidth, 230);
    EXPECT_EQ(L.nextDataWidth, 260);
}

TEST(OverviewLayout, NoServersAndAProjectWithoutDevices) {
    TLayoutInput in;
    in.clientWidth = 1000;
    in.titleHeight = 30;
    in.projects = {{QSize(100, 22), QSize(50, 25), {}}, {QSize(100, 22), QSize(0, 22), {devSizes()}}};
    const TLayout L = LayoutOverview(in);
    EXPECT_TRUE(L.servers.empty());
    // With no servers, the first project separator sits 32 below the title.
    EXPECT_EQ(L.projects[0].split.y(), 30 + 32);
    EXPECT_TRUE(L.projects[0].devs.empty());
    // The next project's separator lies 32 below the bottom of the note.
    EXPECT_EQ(L.projects[1].split.y(), L.projects[0].note.y() + 25 + 32);
}

TEST(OverviewLayout, BarsNeverNarrowerThanNothing) {
    TLayoutInput in;
    in.clientWidth = 300;
    in.titleHeight = 28;
    in.servers = {{QSize(150, 22), QSize(90, 22), QSize(300, 22)}};
    in.projects = {{QSize(120, 22), QSize(20, 22), {devSizes()}}};
    const TLayout L = LayoutOverview(in);
    // Too narrow a window clamps bar widths to 0 instead of letting them go negative. The
    // following label still stands 32 to the right of the bar.
    EXPECT_EQ(L.servers[0].bar.width(), 0);
    EXPECT_EQ(L.servers[0].next.x(), L.servers[0].bar.x() + 32);
    const auto &d = L.projects[0].devs[0];
    EXPECT_EQ(d.bar.width(), 0);
    EXPECT_EQ(d.next.x(), d.bar.x() + 32);
    // The farthest right edge tells how wide the content is.
    EXPECT_EQ(L.right, std::max(L.servers[0].next.x() + 300, d.next.x() + 250));
    // right can exceed the client width, which shows that the content is wider than the window.
    EXPECT_GT(L.right, 300);
}

// The search window starts at midnight of the day before now and ends one hour after now. The late
// case crosses both a month end and a year end.
TEST(OverviewSearch, FromYesterdayMidnightToAnHourAhead) {
    const TDateTime now = dt::Encode(2026, 3, 1, 0, 30, 0);
    const TSpan s = DeviceSearchSpan(now);
    EXPECT_DOUBLE_EQ(s.start, dt::Encode(2026, 2, 28));
    EXPECT_NEAR(s.end, dt::Encode(2026, 3, 1, 1, 30, 0), 1e-9);
    const TSpan late = DeviceSearchSpan(dt::Encode(2026, 12, 31, 23, 30, 0));
    EXPECT_DOUBLE_EQ(late.start, dt::Encode(2026, 12, 30));
    EXPECT_NEAR(late.end, dt::Encode(2027, 1, 1, 0, 30, 0), 1e-9);
}

// Status values of four digits and more show without a group separator in
// any locale (the format "0.0"), with the locale's decimal separator.
TEST(OverviewTexts, StatusValuesCarryNoGroupSeparator) {
    const QLocale before;
    struct Case {
        QLocale locale;
        double value;
        const char *text;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), 13600.0, "13600.0"},
        {QLocale(QLocale::English, QLocale::UnitedStates), -1234567.89, "-1234567.9"},
        {QLocale(QLocale::German, QLocale::Germany), 13600.04, "13600,0"},
        {QLocale(QLocale::Chinese, QLocale::China), 99999.9, "99999.9"},
        {QLocale(QLocale::English, QLocale::India), 1234567.0, "1234567.0"},
        {QLocale(QLocale::German, QLocale::Germany), 999.95, "1000,0"},
    };
    for (const Case &c : cases) {
        QLocale::setDefault(c.locale);
        EXPECT_EQ(OneDecimal(c.value), QString::fromLatin1(c.text)) << c.locale.name().toStdString() << " " << c.value;
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TDevice d = device("Logger", "0815", 600);
    d.staChs_All4[1].realtimeValue = 13600;
    // DeviceFigures formats status values through the same one-decimal rule: 13600 with no
    // separator.
    EXPECT_EQ(DeviceFigures(TestCaptions(), d, dt::Encode(2026, 12, 12), texts()).chgVol, "Charge\t13600.0V");
    QLocale::setDefault(before);
}

TEST(OverviewCountdown, DeviceTurnsRedOnceOverdueByATwentiethOfItsInterval) {
    const TDateTime now = dt::Encode(2026, 12, 12, 12, 0, 0);
    const double s = 1.0 / 86400.0;
    // When overdue, days holds the overdue time (20 s here). The bar is pinned at barMax, which is
    // the interval.
    auto c = DeviceCountdown(now, now - 620 * s, 600);
    EXPECT_TRUE(c.overdue);
    EXPECT_NEAR(c.days / s, 20, 1e-3);
    EXPECT_FALSE(c.red);  // 20 is not more than 600 div 20 = 30
    EXPECT_EQ(c.barPos, 600);
    EXPECT_EQ(c.barMax, 600);
    c = DeviceCountdown(now, now - 640 * s, 600);
    EXPECT_TRUE(c.red);
    c = DeviceCountdown(now, now - 100 * s, 600);
    EXPECT_FALSE(c.overdue);
    EXPECT_NEAR(c.days / s, 500, 1e-3);
    EXPECT_EQ(c.barPos, 100);
    // When not overdue, days is the time left (500 s), barPos is the elapsed time (100), and
    // noDataDays is the full age.
    EXPECT_NEAR(c.noDataDays / s, 100, 1e-3);
    // inteSec below 20: a twentieth rounds down to 0, so any overdue time is red.
    EXPECT_TRUE(DeviceCountdown(now, now - 11 * s, 10).red);
}

TEST(OverviewCountdown, ServerCountdownLeftThenSinceTheLastPoll) {
    const TDateTime now = dt::Encode(2026, 12, 12, 12, 0, 0);
    const double s = 1.0 / 86400.0;
    // barPos is barMax minus the shown seconds: 300 - 260 = 40 here, and 300 - 310 = -10 once past
    // due. The position is not clamped at zero.
    auto c = MailServerCountdown(now, now - 40 * s, 300);
    EXPECT_NEAR(c.days / s, 260, 1e-3);
    EXPECT_EQ(c.barMax, 300);
    EXPECT_EQ(c.barPos, 40);
    c = MailServerCountdown(now, now - 310 * s, 300);  // due: time since the poll
    EXPECT_NEAR(c.days / s, 310, 1e-3);
    EXPECT_EQ(c.barPos, -10);
    // DurationText picks the formatter by language: "CN" uses FormatDurationCN, and "EN" uses
    // FormatDuration with D/H/M/S units. 1.5 is in days.
    EXPECT_EQ(DurationText(1.5, "CN"), FormatDurationCN(1.5));
    EXPECT_EQ(DurationText(1.5, "EN"), FormatDuration(1.5, "D", "H", "M", "S"));
}
