// TWebMap: the bridge to the map page map.html in the map page's browser.
// It navigates the browser to the page and calls the page's script
// functions addLabel, addMarker, setcenter2 and setcenter with their
// arguments as script values (strings as JSON literals, numbers in the C
// locale), so a project's name can neither run script nor depend on the
// decimal separator. The page answers only by "MAPEVENT" navigations,
// which TMapPage reads.
#pragma once

#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <functional>

class QWebEngineView;

// The browser page of the map: every navigation is first offered to
// beforeNavigate, which sets cancel to refuse it.
class TMapBrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;
    std::function<void(const QUrl &url, bool &cancel)> beforeNavigate;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceID) override;
};

class TWebMap {
public:
    // Keeps the browser variable (its value at each call is the browser
    // used) and navigates that browser to mapFile. Throws
    // std::runtime_error when there is no browser or no such file.
    TWebMap(QWebEngineView *const &WebBrowserMap, const QString &mapFile);
    ~TWebMap() = default;
    TWebMap(const TWebMap &) = delete;
    TWebMap &operator=(const TWebMap &) = delete;

    // Each calls the page's function of the same purpose. Throws
    // std::runtime_error when there is no browser or it does not show the
    // map file; an error of the page's script is reported asynchronously
    // (to the page's log and to onScriptError).
    void Addlabel(const QString &labelStr, double Lon, double lat);
    void AddMarker(const QString &prjName, const QString &markerIdStr, double Lon, double lat);
    void SetCenter(double jingdu, double weidu, int zoom);
    void SetCenter(const QString &cityName, int zoom);

    QUrl MapUrl() const { return fMapUrl; }
    // Called with the text of each script error of the calls above.
    static std::function<void(const QString &)> onScriptError;

private:
    void callScript(const QString &call);

    QWebEngineView *const *fWebBrowserMap;
    QUrl fMapUrl;
};
