// The overview page's logic without widgets: the names, creation captions
// and keys of its dynamic controls, the texts and bars that the scheduler
// tick writes, the layout arithmetic, the shape of the configuration that a
// built overview stands for, and the span a device's countdown searches.
// The page (src/ui/pages/home) only creates, places and fills controls from
// these.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <vector>

#include "config/records.h"
#include "services/datetime.h"

namespace overview {

// ---------------------------------------------------------------------------
// Names of the dynamic controls. n, p and d count from 1: the server's
// position, the project's position, the device's position in its project.

struct TServerNames {
    QString sevName, inteSec, nextDataTime, bar;
};
struct TProjectNames {
    QString name, note, split;
};
struct TDeviceNames {
    QString name, id, inteSec, batVol, chgVol, sigVal, tmpVal, noDataTime, nextDataTime, bar, split;
};
TServerNames ServerControlNames(int n);
TProjectNames ProjectControlNames(int p);
TDeviceNames DeviceControlNames(int p, int d);
// Every dynamic control's name holds this; the page's fixed controls do not.
inline constexpr const char *kDynamicMark = "Dync";

// ---------------------------------------------------------------------------
// Keys of the double-clickable labels: kind|name|action.

inline constexpr const char *kServerKind = "EML_XXX";
inline constexpr const char *kDeviceKind = "DEV_XXX";
inline constexpr const char *kNameAction = "NAME";
inline constexpr const char *kCountdownAction = "DNCNT";

QString ServerKey(const QString &serverName, const QString &action);
QString DeviceKey(const QString &deviceId, const QString &action);

struct TKey {
    enum Kind { None, Server, Device } kind = None;
    enum Action { Other, Name, Countdown } action = Other;
    QString name;  // the server's name or the device's id
};
// Reads a key. The kind is the text before the first '|', the action the
// text after the last one, the name everything between, so a name that
// holds '|' itself is still found whole. Fewer than three fields, or an
// unknown kind: kind None.
TKey ParseKey(const QString &key);

// ---------------------------------------------------------------------------
// Texts

// The texts of the text store that the overview writes, in one language.
struct TTexts {
    QString language;       // "CN" or another
    QString noData;         // message 4
    QString devInterval;    // message 5
    QString nextData;       // message 6
    QString dueIn;          // message 7
    QString overdueBy;      // message 8
    QString nextCheck;      // message 9
    QString checkInterval;  // message 10
    QString unitSec;        // keyword TIMEUNIT_SEC
};
// The texts of the current language from the process-wide text store.
TTexts CurrentTexts(const QString &language);

struct TServerCaptions {
    QString sevName, inteSec, nextDataTime;
};
struct TProjectCaptions {
    QString name, note;
};
struct TDeviceCaptions {
    QString name, id, inteSec, batVol, chgVol, sigVal, tmpVal, noDataTime, nextDataTime;
};
// Captions at creation; they hold the widest texts the tick writes, so the
// first layout leaves room for them.
TServerCaptions ServerCreationCaptions(const TKeyword &kw, const TEMailServer &s);
TProjectCaptions ProjectCaptions(const TKeyword &kw, const TProject &p);
TDeviceCaptions DeviceCreationCaptions(const TKeyword &kw, const TDevice &d, const TTexts &t);
// Captions after a rename or a property dialog: name, id and interval.
QString ServerNameCaption(const TKeyword &kw, const TEMailServer &s);
QString ServerIntervalCaption(const TEMailServer &s, const TTexts &t);
QString DeviceNameCaption(const TKeyword &kw, const TDevice &d);
QString DeviceIdCaption(const TKeyword &kw, const TDevice &d);
QString DeviceIntervalCaption(const TDevice &d, const TTexts &t);

// A mail server's countdown: the time left to its next poll (or, once it is
// due, the time since its last poll) and its bar (maximum inteSec).
struct TServerCountdown {
    double days = 0;
    int barMax = 0;
    int barPos = 0;
};
TServerCountdown MailServerCountdown(TDateTime now, TDateTime lastUpdateDT, int inteSec);
// A device's next data: the time without data, and either the time left to
// its next data or, when overdue, by how much (red once that is more than a
// twentieth of its interval); the bar (maximum inteSec).
struct TDeviceCountdown {
    double noDataDays = 0;
    bool overdue = false;
    double days = 0;  // left, or overdue by
    bool red = false;
    int barMax = 0;
    int barPos = 0;
};
TDeviceCountdown DeviceCountdown(TDateTime now, TDateTime lastDateDT, int inteSec);
// A span in days as the overview shows it: the Chinese form for "CN",
// otherwise with the unit letters D, H, M, S.
QString DurationText(double days, const QString &language);

// What one tick writes into a server's row.
struct TServerFigures {
    QString inteSec, nextDataTime;
    int barMax = 0, barPos = 0;
};
TServerFigures ServerFigures(const TEMailServer &s, TDateTime now, const TTexts &t);

// What one tick writes into a device's rows. red: the next-data label shows
// in red (overdue by more than a twentieth of the interval).
struct TDeviceFigures {
    QString batVol, chgVol, sigVal, tmpVal, noDataTime, inteSec, nextDataTime;
    bool overdue = false;
    bool red = false;
    int barMax = 0, barPos = 0;
};
TDeviceFigures DeviceFigures(const TKeyword &kw, const TDevice &d, TDateTime now, const TTexts &t);
// A status value with one decimal in the locale's decimal separator,
// without group separators (no "-0.0").
QString OneDecimal(double v);

// ---------------------------------------------------------------------------
// Shape: what a built overview stands for. The controls are addressed by
// position, so they fit the configuration only while the counts agree; the
// captions only while the names, notes and ids agree too.

struct TShapeDevice {
    QString name, id;
    bool operator==(const TShapeDevice &) const = default;
};
struct TShapeProject {
    QString name, note;
    std::vector<TShapeDevice> devs;
    bool operator==(const TShapeProject &) const = default;
};
struct TShape {
    std::vector<QString> servers;
    std::vector<TShapeProject> projects;
    bool operator==(const TShape &) const = default;
};
TShape ShapeOf(const TEMailServers &servers, const TProjects &projects);
// Same number of servers, projects and devices per project.
bool SameCounts(const TShape &a, const TShape &b);

// ---------------------------------------------------------------------------
// Layout. Sizes are the controls' own (labels size themselves to their
// text); the result holds each control's rectangle in the scroll box's
// client area.

inline constexpr int kBarHeight = 24;
inline constexpr int kProjectSplitHeight = 2;
inline constexpr int kDeviceSplitHeight = 1;

struct TLayoutInput {
    int clientWidth = 0;
    int titleHeight = 0;
    struct Server {
        QSize name, inteSec, next;
    };
    struct Device {
        QSize name, id, inteSec, bat, chg, sig, tmp, noData, next;
    };
    struct Project {
        QSize name, note;
        std::vector<Device> devs;
    };
    std::vector<Server> servers;
    std::vector<Project> projects;
};
struct TLayout {
    struct Server {
        QRect name, inteSec, bar, next;
    };
    struct Device {
        QRect split, name, id, inteSec, bat, chg, sig, tmp, noData, bar, next;
    };
    struct Project {
        QRect split, name, note;
        std::vector<Device> devs;
    };
    std::vector<Server> servers;
    std::vector<Project> projects;
    int bottom = 0;  // y below the last row
    int right = 0;   // the right edge farthest right
    // Widths reserved for the columns whose texts the tick rewrites: the
    // servers' countdowns, the devices' no-data times and countdowns.
    int serverNextWidth = 0, noDataWidth = 0, nextDataWidth = 0;
};
// Bars are never narrower than 0; the countdown beside a bar follows its
// right edge.
TLayout LayoutOverview(const TLayoutInput &in);

// ---------------------------------------------------------------------------
// The span a double-click on a device's countdown searches: from yesterday
// 00:00:00 to one hour after now.
struct TSpan {
    TDateTime start = 0, end = 0;
};
TSpan DeviceSearchSpan(TDateTime now);

}  // namespace overview
