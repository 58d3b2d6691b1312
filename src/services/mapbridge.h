// The program side of the map page's protocol, free of any browser: the
// parser of the "MAPEVENT" addresses the page navigates to, and the builder
// of the script calls the program makes into the page.
//
// Event addresses: "MAPEVENT" somewhere after the first character, then
// fields separated by "|":
//   MAPEVENT|MAP|<any>|LOADED|<Boolean>
//   MAPEVENT|MAP|<any>|ONCLICK|<longitude>|<latitude>
//   MAPEVENT|MAP|<any>|ONMOUSEMOVE|<longitude>|<latitude>
//   MAPEVENT|MARKER|<marker id>|ONCLICK|LEFT or RIGHT
// Script calls: addLabel(text, lon, lat), addMarker(text, id, lon, lat),
// setcenter2(lon, lat, zoom), setcenter(place, zoom).
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace mapbridge {

// A malformed event: too few fields, a marker id that is no integer or a
// Boolean that cannot be read. The page and the program state stay as they
// were.
class TMapEventError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TMapEventKind {
    None,         // a MAPEVENT address that asks for nothing
    Loaded,       // MAP LOADED: loaded = field 4
    MapClick,     // MAP ONCLICK: longitude and latitude texts
    MouseMove,    // MAP ONMOUSEMOVE: longitude and latitude texts
    MarkerClick,  // MARKER ONCLICK: markerIndex, button ("LEFT", "RIGHT" or other)
};

struct TMapEvent {
    TMapEventKind kind = TMapEventKind::None;
    bool loaded = false;
    QString longitude, latitude;
    int markerIndex = -1;
    QString button;
};

// Whether an address is an event: "MAPEVENT" occurs after its first
// character. Such a navigation never takes place.
bool IsMapEventAddress(const QString &address);

// Parses an event address (IsMapEventAddress true); the fields are the text
// from "MAPEVENT" on, split at every "|", used as they stand (comparisons
// exact and case-sensitive). Throws TMapEventError on a malformed event.
TMapEvent ParseMapEvent(const QString &address);

// A Boolean text: a number (0 false, any other true) or "true" / "false" in
// any letter case. Throws TMapEventError otherwise.
bool MapBooleanText(const QString &text);

// Script text: a string as a JSON string literal (quotes, backslashes,
// control characters, "<", ">", "&" and the line separators escaped, so the
// text can neither end the literal nor a surrounding script element) and a
// number in the C locale in its shortest exact form (non-finite: NaN).
QString ScriptString(const QString &s);
QString ScriptNumber(double v);

QString AddLabelScript(const QString &labelStr, double lon, double lat);
QString AddMarkerScript(const QString &prjName, const QString &markerIdStr, double lon, double lat);
QString SetCenterScript(double jingdu, double weidu, int zoom);
QString SetCenterScript(const QString &cityName, int zoom);

// The clipboard text of a position: longitude, "|", latitude.
QString ClipboardPosition(const QString &longitude, const QString &latitude);

}  // namespace mapbridge
