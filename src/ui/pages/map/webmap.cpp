/*
 * Loads the map file into the browser and runs the page's script calls on it; TMapBrowserPage
 * offers every navigation to a hook before the engine decides. The constructor turns the file into
 * an absolute local URL and loads it. Each public call builds its script text with mapbridge and
 * hands it to callScript. callScript checks that the browser still shows that URL, wraps the call
 * so the script's error comes back as text, and later logs any non-empty answer and passes it to
 * onScriptError.
 */
#include "ui/pages/map/webmap.h"

#include <QFileInfo>
#include <QWebEngineView>
#include <stdexcept>

#include "services/mapbridge.h"

// One hook shared by every bridge. While it is empty, script errors go only to the warning log.
std::function<void(const QString &)> TWebMap::onScriptError;

bool TMapBrowserPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) {
    // cancel starts false, so with no hook, or a hook that leaves it alone, the base class
    // decides.
    bool cancel = false;
    if (beforeNavigate) beforeNavigate(url, cancel);
    if (cancel) return false;
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

void TMapBrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                               int lineNumber, const QString &sourceID) {
    // Only error-level console messages are logged; the page's other messages are dropped.
    if (level == ErrorMessageLevel)
        qWarning("map page: %s (%s:%d)", qPrintable(message), qPrintable(sourceID), lineNumber);
}

// Stores the address of the caller's variable, not its value, so a later replaced browser is the
// one used; the variable must outlive the bridge.
TWebMap::TWebMap(QWebEngineView *const &WebBrowserMap, const QString &mapFile) : fWebBrowserMap(&WebBrowserMap) {
    QWebEngineView *view = *fWebBrowserMap;
    if (!view) throw std::runtime_error("The map has no browser");
    const QFileInfo fi(mapFile);
    if (!fi.isFile()) throw std::runtime_error(("The map page is missing: " + mapFile).toStdString());
    // The absolute path makes this URL comparable with the page's URL in callScript.
    fMapUrl = QUrl::fromLocalFile(fi.absoluteFilePath());
    view->load(fMapUrl);
}

void TWebMap::callScript(const QString &call) {
    QWebEngineView *view = *fWebBrowserMap;
    if (!view || !view->page()) throw std::runtime_error("The map has no browser");
    // Query and fragment are removed first, so map.html#x still counts as the map page.
    if (view->page()->url().adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment) != fMapUrl)
        throw std::runtime_error("The map page is not loaded");
    // The call runs inside a guard that hands back the script's error text.
    const QString script =
        QStringLiteral("(function(){try{%1;return '';}catch(e){return String(e)||'error';}})()").arg(call);
    // The text before the first '(', e.g. "addMarker" from "addMarker(...)", names the call in
    // error reports.
    const QString what = call.section('(', 0, 0);
    // runJavaScript answers later through this callback, so callScript has already returned and a
    // script failure never throws.
    view->page()->runJavaScript(script, [what](const QVariant &r) {
        const QString err = r.toString();
        // The wrapper returns '' only when the call did not throw; a thrown empty value comes back
        // as 'error'.
        if (err.isEmpty()) return;
        qWarning("map page: %s failed: %s", qPrintable(what), qPrintable(err));
        if (onScriptError) onScriptError(what + ": " + err);
    });
}

void TWebMap::Addlabel(const QString &labelStr, double Lon, double lat) {
    callScript(mapbridge::AddLabelScript(labelStr, Lon, lat));
}

void TWebMap::AddMarker(const QString &prjName, const QString &markerIdStr, double Lon, double lat) {
    callScript(mapbridge::AddMarkerScript(prjName, markerIdStr, Lon, lat));
}

void TWebMap::SetCenter(double jingdu, double weidu, int zoom) {
    callScript(mapbridge::SetCenterScript(jingdu, weidu, zoom));
}

void TWebMap::SetCenter(const QString &cityName, int zoom) { callScript(mapbridge::SetCenterScript(cityName, zoom)); }
