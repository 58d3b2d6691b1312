// TMapPage: the map page of the main window (its tab sheet TabSheet_Map).
// A bar on top shows the map position under the mouse and of the last
// click and copies the clicked position to the clipboard; below it the
// browser WebBrowserMap shows map.html with one marker and one label per
// project. The browser and its engine are made only when the map is first
// loaded (the page's first visit, or the start when it is the start page),
// so a run that never shows the map does not carry the engine. The browser
// lives in a window of its own, shown in the page: the browser draws into
// a texture, and a window holding it is composed through OpenGL at every
// update, which the main window's other pages, refreshed every second,
// must not pay.
//
// The page reports through "MAPEVENT" navigations (services/mapbridge.h),
// each refused and then handled in order on the main thread: LOADED puts
// the markers on the page, the map's click and mouse move fill the
// position edits, a marker's left click opens the project's properties and
// its right click the marker menu.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "services/datetime.h"
#include "ui/pages/map/webmap.h"
#include "ui/pages/page.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QUrl;
class QVBoxLayout;
class QWebEngineView;

namespace mapbridge {
struct TMapEvent;
}

class TMapPage : public QWidget, public TPage {
    Q_OBJECT
public:
    explicit TMapPage(QWidget *parent = nullptr);
    ~TMapPage() override;

    void configurationChanged() override { ResetMap(); }

    // The markers and labels are on the page (the page reported LOADED).
    bool MapLoaded = false;
    // Position in the project list of the marker clicked last.
    int MapMarkerIndex = -1;
    // The current bridge; none before the first load.
    std::unique_ptr<TWebMap> myWebMap;

    // The map page became the shown page (or is the start page): unless the
    // markers are on it and the projects are as they were when they were
    // put there, a new bridge loads map.html. Throws
    // std::runtime_error when the page cannot be loaded.
    void LoadMapIfNeeded();
    // A project was added, renamed, deleted or edited: the markers are
    // built again, at once when the map page is shown, else on its next
    // visit.
    void ResetMap();

    // The browser's before-navigate event: a "MAPEVENT" address is refused
    // and handled after this returns; any other address is navigated to.
    void WebBrowserMapBeforeNavigate2(const QUrl &URL, bool &Cancel);
    // Handles one event address; throws mapbridge::TMapEventError for a
    // malformed one, leaving everything as it was.
    void HandleMapEvent(const QString &address);
    // Centres the map and puts every project's marker and label on it;
    // an error of the page is ignored for that project.
    void PutMarkersOnMap();

    void btn_CopyCoorToClipboardClick();

    // Hooks filled by the main window; each may be empty.
    // Shows the project dialog for a project; true when it was saved.
    std::function<bool(const QString &prjName)> editProject;
    // Shows the search page searching all devices of a project in a span.
    std::function<void(const QString &prjName, TDateTime start, TDateTime end)> searchProject;
    // The map file (default: AppDir + "map.html").
    QString mapFileName;
    // How many events were handled (the page's own checks wait on it).
    int HandledEvents() const { return fHandledEvents; }

    // Controls.
    QWidget *panel_MapTop = nullptr;
    QLabel *lbl_RealtimeMapCoor = nullptr, *lbl_ClickPickCoor = nullptr;
    QLineEdit *edt_RealtimeLong = nullptr, *edt_RealtimeLat = nullptr, *edt_ClickLong = nullptr,
              *edt_ClickLat = nullptr;
    QPushButton *btn_CopyCoorToClipboard = nullptr;
    // The browser, in a window of its own shown in the page; null until the
    // map is first loaded.
    QWebEngineView *WebBrowserMap = nullptr;
    QMenu *pMenu_PrjMarker = nullptr;
    QAction *menu_PrjDataSearch = nullptr, *menu_PrjProperty = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The marker menu: the project's data of the last week, its properties.
    void menu_PrjDataSearchClick();
    void menu_PrjPropertyClick();

    // What a project's marker and label were built from.
    struct TShownProject {
        QString name, note;
        double lon = 0, lat = 0;
        bool operator==(const TShownProject &) const = default;
    };
    std::vector<TShownProject> projectsNow() const;
    void createBrowser();
    void embedBrowser();
    void markerClicked(const mapbridge::TMapEvent &ev);
    // The name of the project at a position, none when there is none.
    std::optional<QString> projectNameAt(int index) const;
    void handleQueued(const QString &address);
    // Runs a handler; an error shows in a message box.
    void guarded(const std::function<void()> &handler);

    QVBoxLayout *fLayout = nullptr;
    // The browser's own window (its top-level widget, owned here) and the
    // box in the page that shows it.
    QWidget *fBrowserHost = nullptr;
    QWidget *fBrowserBox = nullptr;
    int fHandledEvents = 0;
    std::vector<TShownProject> fShown;
};
