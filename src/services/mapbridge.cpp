/*
 * Translates between the program and a script-driven map page. ParseMapEvent reads an event from
 * an address that carries the MAPEVENT mark after its start, splitting the text from the mark at
 * "|" into fields. The other functions build the script calls sent to the page: texts become
 * quoted literals through ScriptString, and numbers become locale-free digits through
 * ScriptNumber. Malformed events throw TMapEventError through fail. An event of a kind not
 * recognised returns a default TMapEvent.
 */
#include "services/mapbridge.h"

#include <charconv>
#include <cmath>

#include "services/utils.h"

namespace mapbridge {

namespace {

const QString kEventMark = QStringLiteral("MAPEVENT");

[[noreturn]] void fail(const QString &text) { throw TMapEventError(text.toStdString()); }

const QString &field(const QStringList &f, int i, const QString &address) {
    if (i >= f.size()) fail(QStringLiteral("Map event with too few fields: %1").arg(address));
    return f[i];
}

int markerIndexOf(const QString &text) {
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok) fail(QStringLiteral("Map marker id is not an integer: \"%1\"").arg(text));
    return n;
}

}  // namespace

// The mark must follow at least one character: at position 0 the text is not an event, and
// ParseMapEvent agrees.
bool IsMapEventAddress(const QString &address) { return address.indexOf(kEventMark) > 0; }

bool MapBooleanText(const QString &text) {
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    bool ok = false;
    const double v = text.toDouble(&ok);  // C locale
    // "TRUE" and "False" are accepted. Otherwise any number decides, so "0.0" is false and "2" is
    // true. NaN and non-numbers throw.
    if (!ok || std::isnan(v)) fail(QStringLiteral("Not a Boolean text: \"%1\"").arg(text));
    return v != 0;
}

TMapEvent ParseMapEvent(const QString &address) {
    const int at = address.indexOf(kEventMark);
    if (at <= 0) fail(QStringLiteral("Not a map event: %1").arg(address));
    QStringList f;
    // Field 0 is the mark itself. For "x#MAPEVENT|MARKER|7|ONCLICK|left", field 1 is "MARKER",
    // field 2 is the id 7, field 3 is the event, and field 4 is the button "left".
    SplitToList(address.mid(at), QStringLiteral("|"), f);
    TMapEvent ev;
    const QString &what = field(f, 1, address);
    if (what == QLatin1String("MAP")) {
        // Only the fields the event needs are checked, so "…MAPEVENT|MAP|x|OTHER" returns a
        // default event without throwing. Field 2 of a MAP event is not read.
        const QString &name = field(f, 3, address);
        if (name == QLatin1String("LOADED")) {
            ev.loaded = MapBooleanText(field(f, 4, address));
            ev.kind = TMapEventKind::Loaded;
        } else if (name == QLatin1String("ONCLICK") || name == QLatin1String("ONMOUSEMOVE")) {
            // Coordinates stay as the page's text, and ClipboardPosition joins them with the same
            // "|".
            ev.longitude = field(f, 4, address);
            ev.latitude = field(f, 5, address);
            ev.kind = name == QLatin1String("ONCLICK") ? TMapEventKind::MapClick : TMapEventKind::MouseMove;
        }
    } else if (what == QLatin1String("MARKER")) {
        const QString &id = field(f, 2, address);
        if (field(f, 3, address) == QLatin1String("ONCLICK")) {
            ev.markerIndex = markerIndexOf(id);
            ev.button = field(f, 4, address);
            ev.kind = TMapEventKind::MarkerClick;
        }
    }
    return ev;
}

QString ScriptString(const QString &s) {
    QString out;
    out.reserve(s.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            if (u < 0x20 || u == u'<' || u == u'>' || u == u'&' || u == 0x2028 || u == 0x2029 || u == 0x7f)
                out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString ScriptNumber(double v) {
    // Infinities also become NaN.
    if (!std::isfinite(v)) return QStringLiteral("NaN");
    char buf[64];
    // For example, 116.4 gives "116.4" and 1e21 gives "1e+21", both valid script numbers.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest exact form, never localised
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

QString AddLabelScript(const QString &labelStr, double lon, double lat) {
    return QStringLiteral("addLabel(%1, %2, %3)").arg(ScriptString(labelStr), ScriptNumber(lon), ScriptNumber(lat));
}

QString AddMarkerScript(const QString &prjName, const QString &markerIdStr, double lon, double lat) {
    return QStringLiteral("addMarker(%1, %2, %3, %4)")
        .arg(ScriptString(prjName), ScriptString(markerIdStr), ScriptNumber(lon), ScriptNumber(lat));
}

QString SetCenterScript(double jingdu, double weidu, int zoom) {
    return QStringLiteral("setcenter2(%1, %2, %3)")
        .arg(ScriptNumber(jingdu), ScriptNumber(weidu), QString::number(zoom));
}

QString SetCenterScript(const QString &cityName, int zoom) {
    // One arg() call for all arguments: a "%1" inside the text is not replaced again.
    return QStringLiteral("setcenter(%1, %2)").arg(ScriptString(cityName), QString::number(zoom));
}

QString ClipboardPosition(const QString &longitude, const QString &latitude) {
    return longitude + QLatin1Char('|') + latitude;
}

}  // namespace mapbridge
