#include "ui/pages/map/mappage.h"
#include "ui/pages/map/glshare.h"

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cmath>
#include <exception>
#include <unistd.h>

#include "config/config.h"
#include "services/mapbridge.h"
#include "services/utils.h"
#include "ui/msgbox.h"

using namespace mapbridge;

namespace {

QLineEdit *makeEdit(QWidget *parent, const char *name) {
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setFixedWidth(150);
    return e;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

}  // namespace

TMapPage::TMapPage(QWidget *parent) : QWidget(parent) {
    setObjectName("TabSheet_Map");
    fLayout = new QVBoxLayout(this);
    fLayout->setContentsMargins(0, 0, 0, 0);
    fLayout->setSpacing(0);

    panel_MapTop = new QWidget(this);
    panel_MapTop->setObjectName("panel_MapTop");
    panel_MapTop->setFixedHeight(48);
    auto *bar = new QHBoxLayout(panel_MapTop);
    bar->setContentsMargins(8, 6, 8, 6);
    bar->setSpacing(6);
    lbl_RealtimeMapCoor = makeLabel(panel_MapTop, "lbl_RealtimeMapCoor", QStringLiteral("实时坐标"));
    edt_RealtimeLong = makeEdit(panel_MapTop, "edt_RealtimeLong");
    edt_RealtimeLat = makeEdit(panel_MapTop, "edt_RealtimeLat");
    lbl_ClickPickCoor = makeLabel(panel_MapTop, "lbl_ClickPickCoor", QStringLiteral("拾取坐标"));
    edt_ClickLong = makeEdit(panel_MapTop, "edt_ClickLong");
    edt_ClickLat = makeEdit(panel_MapTop, "edt_ClickLat");
    btn_CopyCoorToClipboard = new QPushButton(QStringLiteral("复制到剪切板"), panel_MapTop);
    btn_CopyCoorToClipboard->setObjectName("btn_CopyCoorToClipboard");
    bar->addWidget(lbl_RealtimeMapCoor);
    bar->addWidget(edt_RealtimeLong);
    bar->addWidget(edt_RealtimeLat);
    bar->addSpacing(24);
    bar->addWidget(lbl_ClickPickCoor);
    bar->addWidget(edt_ClickLong);
    bar->addWidget(edt_ClickLat);
    bar->addWidget(btn_CopyCoorToClipboard);
    bar->addStretch(1);
    fLayout->addWidget(panel_MapTop);
    // Until the map is loaded the browser's place stays empty.
    fLayout->addStretch(1);

    pMenu_PrjMarker = new QMenu(this);
    pMenu_PrjMarker->setObjectName("pMenu_PrjMarker");
    menu_PrjDataSearch = pMenu_PrjMarker->addAction(QStringLiteral("数据检索"));
    menu_PrjDataSearch->setObjectName("menu_PrjDataSearch");
    pMenu_PrjMarker->addSeparator();
    menu_PrjProperty = pMenu_PrjMarker->addAction(QStringLiteral("项目属性"));
    menu_PrjProperty->setObjectName("menu_PrjProperty");

    connect(btn_CopyCoorToClipboard, &QPushButton::clicked, this, [this] { btn_CopyCoorToClipboardClick(); });
    connect(menu_PrjDataSearch, &QAction::triggered, this, [this] { guarded([this] { menu_PrjDataSearchClick(); }); });
    connect(menu_PrjProperty, &QAction::triggered, this, [this] { guarded([this] { menu_PrjPropertyClick(); }); });
}

TMapPage::~TMapPage() {
    // The browser's window goes with its own widget, before the box it is
    // shown in (the box would otherwise delete a window it does not own).
    delete fBrowserHost;
    WebBrowserMap = nullptr;
}

void TMapPage::createBrowser() {
    if (WebBrowserMap) return;
    // The engine's sandbox refuses to run as root; the map page is local
    // and reaches nothing remote, so a root run goes without it.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The OpenGL driver is loaded now, with the first browser, not at start.
    EnsureBrowserGlContext();
    // The browser draws into a texture, and a window that holds such a
    // widget is composed through OpenGL at every update from then on, for as
    // long as the window lives: the main window would redraw its whole area
    // so for every countdown of the overview. The browser therefore has a
    // window of its own (a top-level widget with no parent), which the page
    // shows in its place once the browser draws (embedBrowser).
    fBrowserHost = new QWidget;
    auto *hostLayout = new QVBoxLayout(fBrowserHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    WebBrowserMap = new QWebEngineView(fBrowserHost);
    WebBrowserMap->setObjectName("WebBrowserMap");
    WebBrowserMap->setContextMenuPolicy(Qt::NoContextMenu);
    auto *page = new TMapBrowserPage(WebBrowserMap);
    page->beforeNavigate = [this](const QUrl &url, bool &cancel) { WebBrowserMapBeforeNavigate2(url, cancel); };
    // A file page may read the files beside it (the tiles), nothing remote.
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    WebBrowserMap->setPage(page);
    hostLayout->addWidget(WebBrowserMap);
}

void TMapPage::embedBrowser() {
    if (fBrowserBox || !fBrowserHost) return;
    // Made after the first load, when the browser holds its drawing widget:
    // the window is then made for OpenGL at once and keeps that kind (a
    // window made for plain drawing would be made anew, out of its box).
    fBrowserHost->winId();
    // Unnamed, as the browser's own window: neither is a control of a form
    // that the text store knows.
    fBrowserBox = QWidget::createWindowContainer(fBrowserHost->windowHandle(), this);
    fBrowserBox->installEventFilter(this);
    // The browser takes the stretch's place.
    delete fLayout->takeAt(1);
    fLayout->addWidget(fBrowserBox, 1);
}

bool TMapPage::eventFilter(QObject *watched, QEvent *event) {
    // Before the box shows the browser's window: a top-level widget shown
    // without a size set on it takes its size hint, and the box sets the
    // window's size only when the box itself is resized.
    if (watched == fBrowserBox && event->type() == QEvent::Show) fBrowserHost->resize(fBrowserBox->size());
    return QWidget::eventFilter(watched, event);
}

std::vector<TMapPage::TShownProject> TMapPage::projectsNow() const {
    std::vector<TShownProject> out;
    if (!myConfig) return out;
    auto lock = myConfig->Lock();
    for (const TProject &p : myConfig->Projects()) out.push_back({p.name, p.note, p.longitude, p.lat});
    return out;
}

void TMapPage::LoadMapIfNeeded() {
    // Markers of projects that changed since they were put on the map (an
    // edit that did not reset the map) are built again.
    if (MapLoaded && projectsNow() != fShown) MapLoaded = false;
    if (MapLoaded) return;
    createBrowser();
    const QString file = mapFileName.isEmpty() ? AppDir + "map.html" : mapFileName;
    myWebMap = std::make_unique<TWebMap>(WebBrowserMap, file);
    embedBrowser();
}

void TMapPage::ResetMap() {
    MapLoaded = false;
    if (isVisible()) LoadMapIfNeeded();
}

void TMapPage::WebBrowserMapBeforeNavigate2(const QUrl &URL, bool &Cancel) {
    const QString address = QUrl::fromPercentEncoding(URL.toEncoded());
    if (!IsMapEventAddress(address)) return;
    Cancel = true;
    // Handled after the browser has its answer: the handlers open dialogs
    // and menus, which must not run inside the browser's callback.
    QMetaObject::invokeMethod(
        this, [this, address] { handleQueued(address); }, Qt::QueuedConnection);
}

void TMapPage::guarded(const std::function<void()> &handler) {
    try {
        handler();
    } catch (const std::exception &e) {
        ShowMessageBox(this, QString::fromUtf8(e.what()), TMsgKind::Error);
    } catch (...) {
        ShowMessageBox(this, QStringLiteral("Unknown error"), TMsgKind::Error);
    }
}

void TMapPage::handleQueued(const QString &address) {
    const int before = fHandledEvents;
    guarded([&] { HandleMapEvent(address); });
    // A malformed event counts as handled too.
    if (fHandledEvents == before) ++fHandledEvents;
}

void TMapPage::HandleMapEvent(const QString &address) {
    const TMapEvent ev = ParseMapEvent(address);
    ++fHandledEvents;
    switch (ev.kind) {
    case TMapEventKind::Loaded:
        MapLoaded = ev.loaded;
        if (!MapLoaded) {
            PutMarkersOnMap();
            MapLoaded = true;
        } else {
            // The page has its markers already: they stand for the projects now.
            fShown = projectsNow();
        }
        break;
    case TMapEventKind::MapClick:
        QGuiApplication::clipboard()->setText(ClipboardPosition(ev.longitude, ev.latitude));
        edt_ClickLong->setText(ev.longitude);
        edt_ClickLat->setText(ev.latitude);
        break;
    case TMapEventKind::MouseMove:
        edt_RealtimeLong->setText(ev.longitude);
        edt_RealtimeLat->setText(ev.latitude);
        break;
    case TMapEventKind::MarkerClick: markerClicked(ev); break;
    case TMapEventKind::None: break;
    }
}

void TMapPage::PutMarkersOnMap() {
    if (!myWebMap || !myConfig) return;
    const double defLong = myConfig->DefLong(), defLat = myConfig->DefLat();
    const int defZoom = myConfig->DefZoom();
    fShown = projectsNow();
    for (size_t i = 0; i < fShown.size(); ++i) {
        const TShownProject &p = fShown[i];
        try {
            myWebMap->SetCenter(defLong, defLat, defZoom);
            myWebMap->AddMarker(p.note.trimmed().isEmpty() ? p.name : p.note, QString::number(i), p.lon, p.lat);
            myWebMap->Addlabel(p.name, p.lon, p.lat);
        } catch (const std::exception &) {
            // This project's marker is left out; the next one follows.
        }
    }
}

std::optional<QString> TMapPage::projectNameAt(int index) const {
    if (!myConfig || index < 0) return std::nullopt;
    auto lock = myConfig->Lock();
    const TProjects &prjs = myConfig->Projects();
    if (index >= int(prjs.size())) return std::nullopt;
    return prjs[size_t(index)].name;
}

void TMapPage::markerClicked(const TMapEvent &ev) {
    MapMarkerIndex = ev.markerIndex;
    // A marker whose project is gone (the list changed since the page was
    // built) opens nothing.
    if (!projectNameAt(MapMarkerIndex)) return;
    if (ev.button == QLatin1String("LEFT")) {
        menu_PrjPropertyClick();
    } else if (ev.button == QLatin1String("RIGHT")) {
        pMenu_PrjMarker->popup(QCursor::pos());
    }
}

void TMapPage::btn_CopyCoorToClipboardClick() {
    QGuiApplication::clipboard()->setText(ClipboardPosition(edt_ClickLong->text(), edt_ClickLat->text()));
}

void TMapPage::menu_PrjDataSearchClick() {
    const auto name = projectNameAt(MapMarkerIndex);
    if (!name || !searchProject) return;
    const TDateTime now = dt::Now();
    searchProject(*name, dt::DateOf(now - 1), now + 1.0 / 24);
}

void TMapPage::menu_PrjPropertyClick() {
    const auto name = projectNameAt(MapMarkerIndex);
    if (!name || !editProject) return;
    // A saved project may have moved: its marker follows.
    if (editProject(*name)) ResetMap();
}
