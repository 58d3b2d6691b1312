/*
 * Computes, without widgets, what the overview page puts into its controls: control names built
 * from positions, pipe-separated keys and how they are read back, creation and per-tick captions,
 * countdown arithmetic, a shape snapshot of the configuration, and pixel layout. ServerFigures and
 * DeviceFigures take a TTexts from CurrentTexts and call the matching countdown and DurationText.
 * LayoutOverview turns the measured control sizes into rectangles. Nothing here keeps state
 * between calls.
 */
#include "view/overview.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "services/language.h"
#include "services/utils.h"

namespace overview {

namespace {

const QString kTab = QStringLiteral("\t");

QString num(int v) { return QString::number(v); }

}  // namespace

// ---------------------------------------------------------------------------
// Names

TServerNames ServerControlNames(int n) {
    const QString s = num(n);
    // Example: n = 3 gives lbl_Dync_EmlName3, lbl_Dync_EmlInteSec3, lbl_Dync_EmlNextDataTime3 and
    // prg_Dync_EmlNextDataTime3; every name built in this section holds kDynamicMark.
    return {"lbl_Dync_EmlName" + s, "lbl_Dync_EmlInteSec" + s, "lbl_Dync_EmlNextDataTime" + s,
            "prg_Dync_EmlNextDataTime" + s};
}

TProjectNames ProjectControlNames(int p) {
    const QString s = num(p);
    return {"lbl_Dync_PrjName" + s, "lbl_Dync_PrjNode" + s, "pan_Dync_PrjSplit" + s};
}

TDeviceNames DeviceControlNames(int p, int d) {
    // Device names carry both positions; for example p = 2 and d = 3 give lbl_Dync_prj2_DevsName3.
    // The split panel's prefix is spelled Prj and the labels' prefix prj.
    const QString lbl = "lbl_Dync_prj" + num(p);
    const QString dn = num(d);
    TDeviceNames n;
    n.name = lbl + "_DevsName" + dn;
    n.id = lbl + "_DevsID" + dn;
    n.inteSec = lbl + "_DevsInteSec" + dn;
    n.batVol = lbl + "_DevsBatVol" + dn;
    n.chgVol = lbl + "_DevsChgVol" + dn;
    n.sigVal = lbl + "_DevsSigVal" + dn;
    n.tmpVal = lbl + "_DevsTmpVal" + dn;
    n.noDataTime = lbl + "_DevsNoDataTime" + dn;
    n.nextDataTime = lbl + "_DevsNextDataTime" + dn;
    n.bar = "prg_Dync_prj" + num(p) + "_DevsNextDataTime" + dn;
    n.split = "pan_Dync_Prj" + num(p) + "_DevSplit" + dn;
    return n;
}

// ---------------------------------------------------------------------------
// Keys

QString ServerKey(const QString &serverName, const QString &action) {
    return QLatin1String(kServerKind) + "|" + serverName + "|" + action;
}

QString DeviceKey(const QString &deviceId, const QString &action) {
    return QLatin1String(kDeviceKind) + "|" + deviceId + "|" + action;
}

TKey ParseKey(const QString &key) {
    TKey k;
    // Example: kDeviceKind|a|b|NAME splits at its first and last '|' into the kind, the name a|b
    // and the action NAME.
    const qsizetype first = key.indexOf(QLatin1Char('|'));
    const qsizetype last = key.lastIndexOf(QLatin1Char('|'));
    if (first < 0 || last == first) return k;  // fewer than three fields
    const QString kind = key.left(first);
    const QString action = key.mid(last + 1);
    // An unknown kind returns before the name is filled, so the name stays empty as well.
    if (kind == QLatin1String(kServerKind))
        k.kind = TKey::Server;
    else if (kind == QLatin1String(kDeviceKind))
        k.kind = TKey::Device;
    else
        return k;
    k.name = key.mid(first + 1, last - first - 1);
    // A known kind with an unknown action keeps its kind and name and gets the action Other.
    if (action == QLatin1String(kNameAction))
        k.action = TKey::Name;
    else if (action == QLatin1String(kCountdownAction))
        k.action = TKey::Countdown;
    return k;
}

// ---------------------------------------------------------------------------
// Texts

TTexts CurrentTexts(const QString &language) {
    // The strings are copied into the struct, so after a language change the caller needs a fresh
    // TTexts.
    TTexts t;
    t.language = language;
    t.noData = GetLanguageMessage(4);
    t.devInterval = GetLanguageMessage(5);
    t.nextData = GetLanguageMessage(6);
    t.dueIn = GetLanguageMessage(7);
    t.overdueBy = GetLanguageMessage(8);
    t.nextCheck = GetLanguageMessage(9);
    t.checkInterval = GetLanguageMessage(10);
    t.unitSec = GetLanguageKeyword("TIMEUNIT_SEC");
    return t;
}

TServerCaptions ServerCreationCaptions(const TKeyword &kw, const TEMailServer &s) {
    // Unlike the device captions, these take no TTexts: the interval and countdown lines are fixed
    // literals with zero figures, the same in every language.
    return {ServerNameCaption(kw, s), QStringLiteral("发送周期") + kTab + num(s.inteSec),
            QStringLiteral("距离下次数据检测还有") + kTab + QStringLiteral("000天00小时00分00秒")};
}

TProjectCaptions ProjectCaptions(const TKeyword &kw, const TProject &p) { return {kw.Project + kTab + p.name, p.note}; }

TDeviceCaptions DeviceCreationCaptions(const TKeyword &kw, const TDevice &d, const TTexts &t) {
    TDeviceCaptions c;
    c.name = DeviceNameCaption(kw, d);
    c.id = DeviceIdCaption(kw, d);
    c.inteSec = QStringLiteral("发送周期") + kTab + num(d.inteSec);
    c.batVol = kw.Status_Vol + kTab + "0.0V";
    c.chgVol = kw.Status_Chg + kTab + "0.0V";
    c.sigVal = kw.Status_Sig + kTab + "0.0%";
    c.tmpVal = kw.Status_Tmp + kTab + "0.0'C";
    c.noDataTime = t.noData + kTab + QStringLiteral("000天00小时00分00秒");
    c.nextDataTime = QStringLiteral("下次数据倒计时") + kTab + QStringLiteral("已超时000天00小时00分00秒");
    return c;
}

QString ServerNameCaption(const TKeyword &kw, const TEMailServer &s) { return kw.EMailServer + kTab + s.name; }
QString ServerIntervalCaption(const TEMailServer &s, const TTexts &t) {
    // Example: inteSec 300 gives checkInterval, a tab, then 300 with the unit text right after it
    // and no space between.
    return t.checkInterval + kTab + num(s.inteSec) + t.unitSec;
}
QString DeviceNameCaption(const TKeyword &kw, const TDevice &d) { return kw.Device + kTab + d.name; }
QString DeviceIdCaption(const TKeyword &kw, const TDevice &d) { return kw.Device + "ID" + kTab + d.id; }
QString DeviceIntervalCaption(const TDevice &d, const TTexts &t) {
    return t.devInterval + kTab + num(d.inteSec) + t.unitSec;
}

TServerCountdown MailServerCountdown(TDateTime now, TDateTime lastUpdateDT, int inteSec) {
    TServerCountdown c;
    // In whole milliseconds, so that a day fraction's rounding cannot take a
    // second off the bar.
    const long long intervalMs = static_cast<long long>(inteSec) * 1000;
    long long rMs = std::llround((now - lastUpdateDT) * dt::kSecondsPerDay * 1000.0);
    // Worked example: inteSec 60 and 20 s since the last poll give rMs 40000, days equal to 40 s
    // as a day fraction, and barPos 60 - 40 = 20, so the bar fills as the poll nears.
    if (intervalMs > rMs) rMs = intervalMs - rMs;
    c.days = static_cast<double>(rMs) / (dt::kSecondsPerDay * 1000.0);
    c.barMax = inteSec;
    c.barPos = inteSec - static_cast<int>(rMs / 1000);
    return c;
}

TDeviceCountdown DeviceCountdown(TDateTime now, TDateTime lastDateDT, int inteSec) {
    TDeviceCountdown c;
    // n and w are day fractions: the age of the last data and the length of the interval.
    const double n = now - lastDateDT;
    const double w = static_cast<double>(inteSec) / dt::kSecondsPerDay;
    c.noDataDays = n;
    c.barMax = inteSec;
    // Compared in whole milliseconds, so that a day fraction's rounding
    // cannot make "exactly the interval" count as overdue, or "exactly a
    // twentieth over" as red.
    const long long ageMs = std::llround(n * dt::kSecondsPerDay * 1000.0);
    // Example: inteSec 600 with 650 s since the last data is overdue, days is the 50 s excess, and
    // red is set because 50000 ms exceeds 600/20 = 30 s (30000 ms); the bar sits full at 600.
    if (ageMs > static_cast<long long>(inteSec) * 1000) {
        c.overdue = true;
        c.days = n - w;
        // inteSec / 20 is integer division, so an interval under 20 s gives a threshold of zero
        // and any overdue amount turns red.
        c.red = ageMs - static_cast<long long>(inteSec) * 1000 > static_cast<long long>(inteSec / 20) * 1000;
        c.barPos = c.barMax;
    } else {
        // Example: 200 s since the last data on a 600 s interval leaves 400 s to go and puts the
        // bar at 200, filling toward the interval.
        c.days = w - n;
        c.barPos = static_cast<int>(ageMs / 1000);
    }
    return c;
}

QString DurationText(double days, const QString &language) {
    // Only the exact text CN picks the Chinese form; every other language gets the D/H/M/S form.
    if (language == QLatin1String("CN")) return FormatDurationCN(days);
    return FormatDuration(days, QStringLiteral("D"), QStringLiteral("H"), QStringLiteral("M"), QStringLiteral("S"));
}

TServerFigures ServerFigures(const TEMailServer &s, TDateTime now, const TTexts &t) {
    TServerFigures f;
    const TServerCountdown c = MailServerCountdown(now, s.lastUpdateDT, s.inteSec);
    f.inteSec = ServerIntervalCaption(s, t);
    f.nextDataTime = t.nextCheck + kTab + DurationText(c.days, t.language);
    f.barMax = c.barMax;
    f.barPos = c.barPos;
    return f;
}

QString OneDecimal(double v) {
    // NaN and the infinities are printed as 0.0.
    if (!std::isfinite(v)) v = 0;
    // The locale's decimal separator and no group separator: 13600.0, not
    // 13,600.0.
    QLocale loc;
    loc.setNumberOptions(loc.numberOptions() | QLocale::OmitGroupSeparator);
    QString s = loc.toString(v, 'f', 1);
    // A value that rounds to zero shows without a sign.
    if (std::fabs(v) < 0.05) s = loc.toString(0.0, 'f', 1);
    return s;
}

TDeviceFigures DeviceFigures(const TKeyword &kw, const TDevice &d, TDateTime now, const TTexts &t) {
    TDeviceFigures f;
    // The status channels are read by position: 0 for Status_Vol, 1 for Status_Chg, 2 for
    // Status_Sig and 3 for Status_Tmp.
    const auto &st = d.staChs_All4;
    f.batVol = kw.Status_Vol + kTab + OneDecimal(st[0].realtimeValue) + "V";
    f.chgVol = kw.Status_Chg + kTab + OneDecimal(st[1].realtimeValue) + "V";
    f.sigVal = kw.Status_Sig + kTab + OneDecimal(st[2].realtimeValue) + "%";
    f.tmpVal = kw.Status_Tmp + kTab + OneDecimal(st[3].realtimeValue) + "'C";
    const TDeviceCountdown c = DeviceCountdown(now, d.lastDateDT, d.inteSec);
    f.noDataTime = t.noData + kTab + DurationText(c.noDataDays, t.language);
    f.inteSec = DeviceIntervalCaption(d, t);
    f.overdue = c.overdue;
    f.red = c.overdue && c.red;
    // The countdown reads nextData, a tab, then dueIn or overdueBy followed directly by the
    // duration.
    f.nextDataTime = t.nextData + kTab + (c.overdue ? t.overdueBy : t.dueIn) + DurationText(c.days, t.language);
    f.barMax = c.barMax;
    f.barPos = c.barPos;
    return f;
}

// ---------------------------------------------------------------------------
// Shape

TShape ShapeOf(const TEMailServers &servers, const TProjects &projects) {
    // Only names, notes and ids are kept and figures and times are left out, so a shape changes
    // with the structure and the captions but not with each new reading.
    TShape s;
    s.servers.reserve(servers.size());
    for (const auto &e : servers) s.servers.push_back(e.name);
    s.projects.reserve(projects.size());
    for (const auto &p : projects) {
        TShapeProject sp{p.name, p.note, {}};
        sp.devs.reserve(p.devs.size());
        for (const auto &d : p.devs) sp.devs.push_back({d.name, d.id});
        s.projects.push_back(std::move(sp));
    }
    return s;
}

// Projects are compared by position; b.projects is indexed only after both project counts are
// found equal.
bool SameCounts(const TShape &a, const TShape &b) {
    if (a.servers.size() != b.servers.size() || a.projects.size() != b.projects.size()) return false;
    for (size_t i = 0; i < a.projects.size(); ++i)
        if (a.projects[i].devs.size() != b.projects[i].devs.size()) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Layout

TLayout LayoutOverview(const TLayoutInput &in) {
    TLayout out;
    const int W = in.clientWidth;
    int farRight = 0;
    auto place = [&](int x, int y, QSize s) {
        QRect r(x, y, std::max(0, s.width()), std::max(0, s.height()));
        farRight = std::max(farRight, x + r.width());
        return r;
    };

    // Rows start 16 px below the title and y only grows; each call to place also pushes farRight
    // outward.
    int y = in.titleHeight + 16;

    // A, B and C are the widest server name, interval and countdown, so the columns of every
    // server row start at the same x.
    int A = 0, B = 0, C = 0;
    for (const auto &s : in.servers) {
        A = std::max(A, s.name.width());
        B = std::max(B, s.inteSec.width());
        C = std::max(C, s.next.width());
    }
    out.servers.reserve(in.servers.size());
    for (const auto &s : in.servers) {
        // A server row always takes 32 px of y, whatever the heights of its labels.
        y += 16;
        TLayout::Server r;
        r.name = place(24, y, s.name);
        r.inteSec = place(r.name.x() + A + 32, y, s.inteSec);
        const int barLeft = r.inteSec.x() + B + 32;
        // The bar fills what is left after the widest countdown plus 64 px. For example, W 800,
        // barLeft 300 and C 150 give a 286 px bar with the countdown at x 618; place clamps a
        // negative width to 0.
        r.bar = place(barLeft, y, QSize(W - barLeft - C - 64, kBarHeight));
        r.next = place(r.bar.x() + r.bar.width() + 32, y, s.next);
        out.servers.push_back(r);
        y += 16;
    }

    // D and E are the widest no-data and countdown texts across all projects, so device bars line
    // up from one project to the next.
    int D = 0, E = 0;
    for (const auto &p : in.projects)
        for (const auto &d : p.devs) {
            D = std::max(D, d.noData.width());
            E = std::max(E, d.next.width());
        }

    out.projects.reserve(in.projects.size());
    for (const auto &p : in.projects) {
        TLayout::Project rp;
        y += 16;
        rp.split = place(8, y, QSize(W - 8 - 48, kProjectSplitHeight));
        y += 16;
        rp.name = place(24, y, p.name);
        rp.note = place(rp.name.x() + rp.name.width() + 32, y, p.note);
        // The next row starts 16 px below the bottom of the note, not the name, so a tall note
        // pushes the devices down.
        y = rp.note.y() + rp.note.height() + 16;
        rp.devs.reserve(p.devs.size());
        for (const auto &d : p.devs) {
            TLayout::Device rd;
            const int splitLeft = rp.name.x() + 32;
            rd.split = place(splitLeft, y, QSize(W - splitLeft - 48, kDeviceSplitHeight));
            y += 16;

            rd.name = place(rp.name.x() + 32, y, d.name);
            rd.id = place(rd.name.x() + rd.name.width() + 32, y, d.id);
            rd.inteSec = place(rd.id.x() + rd.id.width() + 32, y, d.inteSec);
            y += rd.inteSec.height() + 16;

            rd.bat = place(rd.name.x() + 32, y, d.bat);
            rd.chg = place(rd.bat.x() + rd.bat.width() + 32, y, d.chg);
            rd.sig = place(rd.chg.x() + rd.chg.width() + 32, y, d.sig);
            rd.tmp = place(rd.sig.x() + rd.sig.width() + 32, y, d.tmp);
            y += rd.tmp.height() + 16;

            rd.noData = place(rd.name.x() + 32, y, d.noData);
            const int barLeft = rd.noData.x() + D + 32;
            // The same fill rule as for the servers, but with 32 px instead of 64 px kept after E.
            rd.bar = place(barLeft, y, QSize(W - barLeft - E - 32, kBarHeight));
            rd.next = place(rd.bar.x() + rd.bar.width() + 32, y, d.next);
            y += rd.next.height() + 16;
            rp.devs.push_back(rd);
        }
        out.projects.push_back(std::move(rp));
    }
    out.bottom = y;
    out.right = farRight;
    out.serverNextWidth = C;
    out.noDataWidth = D;
    out.nextDataWidth = E;
    return out;
}

// ---------------------------------------------------------------------------
// Search span

TSpan DeviceSearchSpan(TDateTime now) {
    TSpan s;
    // TDateTime counts days, so now - 1.0 is this time yesterday, DateOf takes its date, and 1/24
    // is one hour; for example, noon on day 45000.5 spans 44999.0 to about 45000.542.
    s.start = dt::DateOf(now - 1.0);
    s.end = now + 1.0 / 24.0;
    return s;
}

}  // namespace overview
