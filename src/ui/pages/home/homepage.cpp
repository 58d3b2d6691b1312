#include "ui/pages/home/homepage.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "config/config.h"
#include "services/language.h"
#include "services/utils.h"
#include "ui/mainstate.h"
#include "ui/widgets/barvalue.h"
#include "ui/widgets/handlerguard.h"

std::atomic<bool> OverviewBuilding{false};

namespace {

constexpr const char *kKeyProperty = "HelpKeyword";
// One notch of a mouse wheel.
constexpr int kWheelNotch = 120;
// How often a waiting double-click looks again whether the tick has ended.
constexpr int kIdleRetryMs = 50;

// A label as wide and high as its text, also when the text is empty.
void fitLabel(QLabel *l) {
    QSize s = l->sizeHint();
    if (l->text().isEmpty()) s = QSize(0, l->fontMetrics().height());
    l->resize(s);
}

void setLabelText(QLabel *l, const QString &text) {
    if (!l || l->text() == text) return;
    l->setText(text);
    fitLabel(l);
}

// Set on every scheduler tick: painted with the window's next paint, not
// inside the tick.
void setBar(QProgressBar *b, int maximum, int position) {
    if (!b) return;
    // A bar without an interval stays empty rather than busy.
    const int max = std::max(1, maximum);
    SetBarRange(b, 0, max);
    SetBarValue(b, std::clamp(position, 0, max));
}

// The next-data label in red, or back in the page's colours.
void setRed(QLabel *l, const QLabel *fontFrom, bool red) {
    if (!l) return;
    const bool isRed = l->property("overdueRed").toBool();
    if (isRed == red) return;
    l->setProperty("overdueRed", red);
    if (red) {
        if (fontFrom) l->setFont(fontFrom->font());
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, Qt::red);
        l->setPalette(p);
    } else {
        l->setPalette(QPalette());
        l->setFont(QFont());
        l->setAttribute(Qt::WA_SetPalette, false);
        l->setAttribute(Qt::WA_SetFont, false);
    }
}

bool closing() { return MainFormClosing.load(); }

}  // namespace

THomePage::THomePage(QWidget *parent) : QWidget(parent) {
    setObjectName("TabSheet_HomePage");
    auto *vl = new QVBoxLayout(this);
    vl->setContentsMargins(0, 0, 0, 0);
    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollBox1->verticalScrollBar()->setSingleStep(100);
    vl->addWidget(ScrollBox1);
    fCanvas = new QWidget;
    ScrollBox1->setWidget(fCanvas);
    lbl_DatasRealtimeOverview = new QLabel(QStringLiteral("监测数据实时概况"), fCanvas);
    lbl_DatasRealtimeOverview->setObjectName("lbl_DatasRealtimeOverview");
    lbl_DatasRealtimeOverview->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont f = lbl_DatasRealtimeOverview->font();
    f.setPixelSize(21);
    lbl_DatasRealtimeOverview->setFont(f);
    ScrollBox1->viewport()->installEventFilter(this);
}

THomePage::~THomePage() {
    // Any refresh or layout still on the stack stops at its next step.
    ++fGeneration;
}

TDateTime THomePage::currentTime() const { return now ? now() : dt::Now(); }

// ---------------------------------------------------------------------------
// Creating controls

QLabel *THomePage::newLabel(const QString &name, const QString &text, const QString &hint) {
    auto *l = new QLabel(fCanvas);
    l->setObjectName(name);
    l->hide();
    // Names, ids and notes come from the configuration: shown as written.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    fitLabel(l);
    if (!hint.isEmpty()) l->setToolTip(hint);
    return l;
}

QProgressBar *THomePage::newBar(const QString &name, int maximum) {
    auto *b = new QProgressBar(fCanvas);
    b->setObjectName(name);
    b->hide();
    b->setTextVisible(false);
    b->setRange(0, std::max(1, maximum));
    b->setValue(0);
    b->resize(b->width(), overview::kBarHeight);
    return b;
}

QFrame *THomePage::newSplit(const QString &name, int height) {
    auto *p = new QFrame(fCanvas);
    p->setObjectName(name);
    p->hide();
    p->setFrameShape(QFrame::HLine);
    p->setFrameShadow(height > 1 ? QFrame::Sunken : QFrame::Plain);
    p->setLineWidth(1);
    p->setForegroundRole(QPalette::Mid);
    p->resize(p->width(), height);
    return p;
}

void THomePage::makeKeyed(QLabel *l, const QString &key) {
    l->setProperty(kKeyProperty, key);
    l->installEventFilter(this);
    l->setCursor(Qt::PointingHandCursor);
}

void THomePage::destroyDynamicControls() {
    // Every control whose name marks it as dynamic; the title stays.
    const QList<QWidget *> children = fCanvas->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *w : children) {
        if (!w->objectName().contains(QLatin1String(overview::kDynamicMark))) continue;
        delete w;
    }
    myEmlsControl.clear();
    myPrjsControl.clear();
    QCoreApplication::processEvents();
}

// ---------------------------------------------------------------------------
// Rebuild

void THomePage::Create_myPrjsControl() {
    if (fBuilding) {
        // Asked again from inside a running rebuild (it processes events):
        // the running one starts over with the configuration as it is now.
        fRebuildAgain = true;
        return;
    }
    fBuilding = true;
    OverviewBuilding = true;
    ScrollBox1->hide();
    struct Done {
        THomePage *p;
        ~Done() {
            p->fBuilding = false;
            OverviewBuilding = false;
            try {
                p->ScrollBox1->show();
            } catch (...) {
                // A resize delivered with the show lays out; its error must
                // not leave a destructor.
            }
        }
    } done{this};
    for (;;) {
        fRebuildAgain = false;
        const quint64 gen = ++fGeneration;
        const bool passDone = buildPass(gen);
        // The window began to close meanwhile: its close frees the controls.
        if (closing()) break;
        if (passDone && !fRebuildAgain) break;
    }
}

// One pass of the rebuild; false when it was asked to start over or the
// controls were freed meanwhile.
bool THomePage::buildPass(quint64 gen) {
    auto disturbed = [&] { return fRebuildAgain || gen != fGeneration || closing(); };
    destroyDynamicControls();
    if (disturbed()) return false;

    // The records as they are now; the controls are made from this copy, so
    // a change of the configuration while events are processed cannot make
    // the pass read past the end of a list.
    TEMailServers servers;
    TProjects projects;
    TKeyword kw;
    QString language;
    if (myConfig) {
        auto lock = myConfig->Lock();
        servers = myConfig->EMailServers();
        projects = myConfig->Projects();
        kw = myConfig->Keyword();
        language = myConfig->Language();
    }
    fShape = overview::ShapeOf(servers, projects);
    const overview::TTexts texts = overview::CurrentTexts(language);

    myEmlsControl.resize(servers.size());
    for (size_t i = 0; i < servers.size(); ++i) {
        QCoreApplication::processEvents();
        if (disturbed()) return false;
        const auto &s = servers[i];
        const auto names = overview::ServerControlNames(static_cast<int>(i) + 1);
        const auto caps = overview::ServerCreationCaptions(kw, s);
        TDyncEmlSevControl &c = myEmlsControl[i];
        c.lbl_sevName = newLabel(names.sevName, caps.sevName, GetLanguageMessage(16));
        c.lbl_InteSec = newLabel(names.inteSec, caps.inteSec);
        c.lbl_NextDataTime = newLabel(names.nextDataTime, caps.nextDataTime, GetLanguageMessage(17));
        c.prg_NextDataTime = newBar(names.bar, s.inteSec);
        makeKeyed(c.lbl_sevName, overview::ServerKey(s.name, overview::kNameAction));
        makeKeyed(c.lbl_NextDataTime, overview::ServerKey(s.name, overview::kCountdownAction));
    }

    myPrjsControl.resize(projects.size());
    for (size_t p = 0; p < projects.size(); ++p) {
        QCoreApplication::processEvents();
        if (disturbed()) return false;
        const auto &prj = projects[p];
        const int pn = static_cast<int>(p) + 1;
        const auto pnames = overview::ProjectControlNames(pn);
        const auto pcaps = overview::ProjectCaptions(kw, prj);
        TDyncPrjControl &c = myPrjsControl[p];
        c.lbl_PrjName = newLabel(pnames.name, pcaps.name);
        c.lbl_PrjNode = newLabel(pnames.note, pcaps.note);
        c.pan_PrjSplit = newSplit(pnames.split, overview::kProjectSplitHeight);
        const size_t n = prj.devs.size();
        for (auto *v :
             {&c.lbl_DevsName, &c.lbl_DevsID, &c.lbl_DevsInteSec, &c.lbl_DevsSta_BatVol, &c.lbl_DevsSta_ChgVol,
              &c.lbl_DevsSta_SigVal, &c.lbl_DevsSta_TmpVal, &c.lbl_DevsNoDataTime, &c.lbl_DevsNextDataTime})
            v->assign(n, nullptr);
        c.prg_DevsNextDataTime.assign(n, nullptr);
        c.pan_DevsSplit.assign(n, nullptr);
        for (size_t d = 0; d < n; ++d) {
            QCoreApplication::processEvents();
            if (disturbed()) return false;
            const auto &dev = prj.devs[d];
            const auto names = overview::DeviceControlNames(pn, static_cast<int>(d) + 1);
            const auto caps = overview::DeviceCreationCaptions(kw, dev, texts);
            c.lbl_DevsName[d] = newLabel(names.name, caps.name, GetLanguageMessage(18));
            c.lbl_DevsID[d] = newLabel(names.id, caps.id);
            c.lbl_DevsInteSec[d] = newLabel(names.inteSec, caps.inteSec);
            c.lbl_DevsSta_BatVol[d] = newLabel(names.batVol, caps.batVol);
            c.lbl_DevsSta_ChgVol[d] = newLabel(names.chgVol, caps.chgVol);
            c.lbl_DevsSta_SigVal[d] = newLabel(names.sigVal, caps.sigVal);
            c.lbl_DevsSta_TmpVal[d] = newLabel(names.tmpVal, caps.tmpVal);
            c.lbl_DevsNoDataTime[d] = newLabel(names.noDataTime, caps.noDataTime);
            c.lbl_DevsNextDataTime[d] = newLabel(names.nextDataTime, caps.nextDataTime, GetLanguageMessage(19));
            c.prg_DevsNextDataTime[d] = newBar(names.bar, dev.inteSec);
            c.pan_DevsSplit[d] = newSplit(names.split, overview::kDeviceSplitHeight);
            makeKeyed(c.lbl_DevsName[d], overview::DeviceKey(dev.id, overview::kNameAction));
            makeKeyed(c.lbl_DevsNextDataTime[d], overview::DeviceKey(dev.id, overview::kCountdownAction));
        }
    }
    return true;
}

void THomePage::RebuildOverview() {
    Create_myPrjsControl();
    myPrjsControlPositionInit();
}

void THomePage::languageChanged() {
    // Later, from the event loop: the captions' pass lets events through,
    // which the dialog that switched the language must not see meanwhile.
    QTimer::singleShot(0, this, [this] {
        if (closing()) return;
        myPrjsControlCaptionInit();
        myPrjsControlPositionInit();
    });
}

// ---------------------------------------------------------------------------
// Captions

void THomePage::myPrjsControlCaptionInit() {
    // A running rebuild makes fresh captions itself.
    if (fBuilding) return;
    const quint64 gen = fGeneration;
    TKeyword kw;
    QString language;
    if (myConfig) {
        kw = myConfig->Keyword();
        language = myConfig->Language();
    }
    const overview::TTexts texts = overview::CurrentTexts(language);
    overview::TShape shape;

    for (size_t i = 0; i < myEmlsControl.size(); ++i) {
        QCoreApplication::processEvents();
        if (gen != fGeneration || !myConfig) return;
        TEMailServer s;
        {
            auto lock = myConfig->Lock();
            if (i >= myConfig->EMailServers().size()) break;
            s = myConfig->EMailServers()[i];
        }
        TDyncEmlSevControl &c = myEmlsControl[i];
        setLabelText(c.lbl_sevName, overview::ServerNameCaption(kw, s));
        setLabelText(c.lbl_InteSec, overview::ServerIntervalCaption(s, texts));
        // The keys follow the names, so a double-click finds a renamed item.
        c.lbl_sevName->setProperty(kKeyProperty, overview::ServerKey(s.name, overview::kNameAction));
        c.lbl_NextDataTime->setProperty(kKeyProperty, overview::ServerKey(s.name, overview::kCountdownAction));
    }
    for (size_t p = 0; p < myPrjsControl.size(); ++p) {
        QCoreApplication::processEvents();
        if (gen != fGeneration || !myConfig) return;
        TProject prj;
        {
            auto lock = myConfig->Lock();
            if (p >= myConfig->Projects().size()) break;
            prj = myConfig->Projects()[p];
        }
        TDyncPrjControl &c = myPrjsControl[p];
        const auto caps = overview::ProjectCaptions(kw, prj);
        setLabelText(c.lbl_PrjName, caps.name);
        setLabelText(c.lbl_PrjNode, caps.note);
        const size_t n = std::min(c.lbl_DevsName.size(), prj.devs.size());
        for (size_t d = 0; d < n; ++d) {
            QCoreApplication::processEvents();
            if (gen != fGeneration) return;
            const TDevice &dev = prj.devs[d];
            setLabelText(c.lbl_DevsName[d], overview::DeviceNameCaption(kw, dev));
            setLabelText(c.lbl_DevsID[d], overview::DeviceIdCaption(kw, dev));
            setLabelText(c.lbl_DevsInteSec[d], overview::DeviceIntervalCaption(dev, texts));
            c.lbl_DevsName[d]->setProperty(kKeyProperty, overview::DeviceKey(dev.id, overview::kNameAction));
            c.lbl_DevsNextDataTime[d]->setProperty(kKeyProperty,
                                                   overview::DeviceKey(dev.id, overview::kCountdownAction));
        }
    }
    // The captions now stand for the configuration as it is, as long as the
    // counts still agree (otherwise the next refresh rebuilds).
    if (myConfig) {
        auto lock = myConfig->Lock();
        shape = overview::ShapeOf(myConfig->EMailServers(), myConfig->Projects());
    }
    if (overview::SameCounts(shape, fShape)) fShape = shape;
    ScrollBox1->show();
}

// ---------------------------------------------------------------------------
// Layout

void THomePage::myPrjsControlPositionInit() {
    // The rebuild's caller lays out once it has ended.
    if (fBuilding) return;
    if (fLayingOut) {
        fLayoutAgain = true;
        return;
    }
    fLayingOut = true;
    struct Done {
        THomePage *p;
        ~Done() { p->fLayingOut = false; }
    } done{this};
    // A pass that was disturbed (a resize or a rebuild while it processed
    // events) starts over.
    for (;;) {
        fLayoutAgain = false;
        if (layoutPass() && !fLayoutAgain) break;
        if (fBuilding || closing()) break;
    }
}

void THomePage::updateCanvasSize(int width, int height) {
    if (fCanvas->size() != QSize(width, height)) fCanvas->resize(width, height);
}

// One pass of the layout; false when it was disturbed.
bool THomePage::layoutPass() {
    const quint64 gen = fGeneration;
    const int W = ScrollBox1->viewport()->width();
    const int titleHeight = lbl_DatasRealtimeOverview->sizeHint().height();
    lbl_DatasRealtimeOverview->setGeometry(0, 0, W, titleHeight);

    overview::TLayoutInput in;
    in.clientWidth = W;
    in.titleHeight = titleHeight;
    for (const auto &c : myEmlsControl)
        in.servers.push_back({c.lbl_sevName->size(), c.lbl_InteSec->size(), c.lbl_NextDataTime->size()});
    for (const auto &c : myPrjsControl) {
        overview::TLayoutInput::Project p{c.lbl_PrjName->size(), c.lbl_PrjNode->size(), {}};
        for (size_t d = 0; d < c.lbl_DevsName.size(); ++d)
            p.devs.push_back({c.lbl_DevsName[d]->size(), c.lbl_DevsID[d]->size(), c.lbl_DevsInteSec[d]->size(),
                              c.lbl_DevsSta_BatVol[d]->size(), c.lbl_DevsSta_ChgVol[d]->size(),
                              c.lbl_DevsSta_SigVal[d]->size(), c.lbl_DevsSta_TmpVal[d]->size(),
                              c.lbl_DevsNoDataTime[d]->size(), c.lbl_DevsNextDataTime[d]->size()});
        in.projects.push_back(std::move(p));
    }
    const overview::TLayout L = overview::LayoutOverview(in);
    fServerNextWidth = L.serverNextWidth;
    fNoDataWidth = L.noDataWidth;
    fNextDataWidth = L.nextDataWidth;
    updateCanvasSize(std::max(W, L.right), L.bottom);

    // Waits before the first showing of a row group, so a new overview
    // appears row by row; false when the wait let a rebuild or a resize in.
    auto pauseBefore = [&](QWidget *w) {
        if (w->isVisibleTo(fCanvas) || rowPauseMs <= 0) return true;
        Delay(rowPauseMs);
        return gen == fGeneration && !fLayoutAgain && !closing();
    };
    auto put = [](QWidget *w, const QRect &r) {
        w->setGeometry(r);
        if (!w->isVisibleTo(w->parentWidget())) w->show();
    };
    auto step = [&] {
        QCoreApplication::processEvents();
        return gen == fGeneration && !fLayoutAgain && !closing();
    };

    for (size_t i = 0; i < myEmlsControl.size(); ++i) {
        if (!step()) return false;
        const auto &c = myEmlsControl[i];
        const auto &r = L.servers[i];
        if (!pauseBefore(c.lbl_sevName)) return false;
        put(c.lbl_sevName, r.name);
        put(c.lbl_InteSec, r.inteSec);
        put(c.prg_NextDataTime, r.bar);
        put(c.lbl_NextDataTime, r.next);
    }
    for (size_t p = 0; p < myPrjsControl.size(); ++p) {
        if (!step()) return false;
        const auto &c = myPrjsControl[p];
        const auto &r = L.projects[p];
        if (!pauseBefore(c.pan_PrjSplit)) return false;
        put(c.pan_PrjSplit, r.split);
        if (!pauseBefore(c.lbl_PrjName)) return false;
        put(c.lbl_PrjName, r.name);
        put(c.lbl_PrjNode, r.note);
        for (size_t d = 0; d < c.lbl_DevsName.size(); ++d) {
            if (!step()) return false;
            const auto &rd = r.devs[d];
            if (!pauseBefore(c.pan_DevsSplit[d])) return false;
            put(c.pan_DevsSplit[d], rd.split);
            if (!pauseBefore(c.lbl_DevsName[d])) return false;
            put(c.lbl_DevsName[d], rd.name);
            put(c.lbl_DevsID[d], rd.id);
            put(c.lbl_DevsInteSec[d], rd.inteSec);
            if (!pauseBefore(c.lbl_DevsSta_BatVol[d])) return false;
            put(c.lbl_DevsSta_BatVol[d], rd.bat);
            put(c.lbl_DevsSta_ChgVol[d], rd.chg);
            put(c.lbl_DevsSta_SigVal[d], rd.sig);
            put(c.lbl_DevsSta_TmpVal[d], rd.tmp);
            if (!pauseBefore(c.lbl_DevsNoDataTime[d])) return false;
            put(c.lbl_DevsNoDataTime[d], rd.noData);
            put(c.prg_DevsNextDataTime[d], rd.bar);
            put(c.lbl_DevsNextDataTime[d], rd.next);
        }
    }
    return true;
}

void THomePage::ScrollBox1Resize() {
    if (closing() || OverviewBuilding || fBuilding) return;
    myPrjsControlPositionInit();
}

void THomePage::ScrollBox1MouseWheel(int wheelDelta) {
    // One line (100 pixels) per notch: towards the user down, away up. Finer
    // wheels add up to whole notches.
    fWheelRest += wheelDelta;
    QScrollBar *bar = ScrollBox1->verticalScrollBar();
    while (fWheelRest <= -kWheelNotch) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        fWheelRest += kWheelNotch;
    }
    while (fWheelRest >= kWheelNotch) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        fWheelRest -= kWheelNotch;
    }
}

// ---------------------------------------------------------------------------
// Refresh (scheduler tick)

bool THomePage::MatchesConfiguration() const {
    if (!myConfig) return fShape.servers.empty() && fShape.projects.empty();
    auto lock = myConfig->Lock();
    return overview::SameCounts(overview::ShapeOf(myConfig->EMailServers(), myConfig->Projects()), fShape);
}

void THomePage::RefreshOverview() {
    if (fBuilding || fRefreshing || closing() || !myConfig) return;
    fRefreshing = true;
    struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } done{fRefreshing};
    // The controls are addressed by position: they must stand for the
    // configuration as it is before anything is written into them.
    overview::TShape shape;
    {
        auto lock = myConfig->Lock();
        shape = overview::ShapeOf(myConfig->EMailServers(), myConfig->Projects());
    }
    if (!overview::SameCounts(shape, fShape)) {
        RebuildOverview();
        if (fBuilding || closing()) return;
    } else if (!(shape == fShape)) {
        myPrjsControlCaptionInit();
    }

    const quint64 gen = fGeneration;
    const TKeyword kw = myConfig->Keyword();
    const overview::TTexts texts = overview::CurrentTexts(myConfig->Language());
    const TDateTime t = currentTime();

    for (size_t i = 0;; ++i) {
        QCoreApplication::processEvents();
        if (gen != fGeneration || fBuilding || closing()) return;
        if (i >= myEmlsControl.size()) break;
        TEMailServer s;
        {
            auto lock = myConfig->Lock();
            if (i >= myConfig->EMailServers().size()) break;
            s = myConfig->EMailServers()[i];
        }
        const auto f = overview::ServerFigures(s, t, texts);
        const TDyncEmlSevControl &c = myEmlsControl[i];
        setLabelText(c.lbl_InteSec, f.inteSec);
        setLabelText(c.lbl_NextDataTime, f.nextDataTime);
        setBar(c.prg_NextDataTime, f.barMax, f.barPos);
    }
    for (size_t p = 0;; ++p) {
        QCoreApplication::processEvents();
        if (gen != fGeneration || fBuilding || closing()) return;
        if (p >= myPrjsControl.size()) break;
        for (size_t q = 0;; ++q) {
            if (q > 0) {
                QCoreApplication::processEvents();
                if (gen != fGeneration || fBuilding || closing()) return;
            }
            const TDyncPrjControl &c = myPrjsControl[p];
            if (q >= c.lbl_DevsName.size()) break;
            TDevice d;
            {
                auto lock = myConfig->Lock();
                const auto &projects = myConfig->Projects();
                if (p >= projects.size() || q >= projects[p].devs.size()) break;
                d = projects[p].devs[q];
            }
            const auto f = overview::DeviceFigures(kw, d, t, texts);
            setLabelText(c.lbl_DevsSta_BatVol[q], f.batVol);
            setLabelText(c.lbl_DevsSta_ChgVol[q], f.chgVol);
            setLabelText(c.lbl_DevsSta_SigVal[q], f.sigVal);
            setLabelText(c.lbl_DevsSta_TmpVal[q], f.tmpVal);
            setLabelText(c.lbl_DevsNoDataTime[q], f.noDataTime);
            setLabelText(c.lbl_DevsInteSec[q], f.inteSec);
            setLabelText(c.lbl_DevsNextDataTime[q], f.nextDataTime);
            setRed(c.lbl_DevsNextDataTime[q], c.lbl_DevsNoDataTime[q], f.red);
            fitLabel(c.lbl_DevsNextDataTime[q]);
            setBar(c.prg_DevsNextDataTime[q], f.barMax, f.barPos);
        }
    }
    // A text that grew (a countdown in another language, "overdue" in place
    // of "due", a status value of more digits, a renamed item) would run
    // into its neighbour, over a bar or off the page: the rows are placed
    // again.
    if (columnsOutgrown() || labelsOverlap()) myPrjsControlPositionInit();
}

bool THomePage::columnsOutgrown() const {
    for (const auto &c : myEmlsControl)
        if (c.lbl_NextDataTime->width() > fServerNextWidth) return true;
    for (const auto &c : myPrjsControl)
        for (size_t d = 0; d < c.lbl_DevsName.size(); ++d)
            if (c.lbl_DevsNoDataTime[d]->width() > fNoDataWidth || c.lbl_DevsNextDataTime[d]->width() > fNextDataWidth)
                return true;
    return false;
}

bool THomePage::labelsOverlap() const {
    // Placed controls only; the layout keeps kGap between neighbours in a row.
    constexpr int kGap = 32;
    auto placed = [this](const QWidget *w) { return w && w->isVisibleTo(fCanvas); };
    auto chain = [&](std::initializer_list<const QWidget *> row, bool toEdge) {
        const QWidget *prev = nullptr;
        for (const QWidget *w : row) {
            if (!placed(w)) return false;
            if (prev && prev->x() + prev->width() + kGap > w->x()) return true;
            prev = w;
        }
        return toEdge && prev && prev->x() + prev->width() > fCanvas->width();
    };
    for (const auto &c : myEmlsControl)
        if (chain({c.lbl_sevName, c.lbl_InteSec, c.prg_NextDataTime}, false)) return true;
    for (const auto &c : myPrjsControl) {
        if (chain({c.lbl_PrjName, c.lbl_PrjNode}, true)) return true;
        for (size_t d = 0; d < c.lbl_DevsName.size(); ++d) {
            if (chain({c.lbl_DevsName[d], c.lbl_DevsID[d], c.lbl_DevsInteSec[d]}, true) ||
                chain({c.lbl_DevsSta_BatVol[d], c.lbl_DevsSta_ChgVol[d], c.lbl_DevsSta_SigVal[d],
                       c.lbl_DevsSta_TmpVal[d]},
                      true))
                return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Double-click

void THomePage::lbl_DyncDbClick(QObject *sender) {
    if (!sender) return;
    RunKey(sender->property(kKeyProperty).toString());
}

void THomePage::RunKey(const QString &key) {
    const overview::TKey k = overview::ParseKey(key);
    if (k.kind == overview::TKey::None || !myConfig) return;
    if (k.kind == overview::TKey::Server) {
        // The first server of that name only.
        bool found = false;
        {
            auto lock = myConfig->Lock();
            for (auto &s : myConfig->EMailServers()) {
                if (s.name != k.name) continue;
                found = true;
                // The countdown restarts from the full interval.
                if (k.action == overview::TKey::Countdown) s.lastUpdateDT = currentTime();
                break;
            }
        }
        if (!found) return;
        if (k.action == overview::TKey::Name && editMailServer)
            editMailServer(k.name);
        else if (k.action == overview::TKey::Countdown && pollMailServer)
            pollMailServer(k.name);
        return;
    }
    // Every device of that id, in project and device order.
    std::vector<std::pair<QString, QString>> matches;
    {
        auto lock = myConfig->Lock();
        for (const auto &p : myConfig->Projects())
            for (const auto &d : p.devs)
                if (d.id == k.name) matches.emplace_back(p.name, d.name);
    }
    const overview::TSpan span = overview::DeviceSearchSpan(currentTime());
    for (const auto &[prj, dev] : matches) {
        if (k.action == overview::TKey::Name && editDevice)
            editDevice(prj, dev);
        else if (k.action == overview::TKey::Countdown && searchDevice)
            searchDevice(prj, dev, span.start, span.end);
    }
}

void THomePage::runKeyWhenIdle(const QString &key, int delayMs) {
    QPointer<THomePage> self(this);
    QTimer::singleShot(delayMs, this, [self, key] {
        if (!self || closing()) return;
        if (self->fBuilding || self->fLayingOut || self->fRefreshing || (self->busy && self->busy())) {
            self->runKeyWhenIdle(key, kIdleRetryMs);
            return;
        }
        self->RunKey(key);
    });
}

// ---------------------------------------------------------------------------

void THomePage::FreeDynamicControls() {
    ++fGeneration;
    destroyDynamicControls();
    fShape = {};
}

bool THomePage::eventFilter(QObject *o, QEvent *e) {
    if (o == ScrollBox1->viewport()) {
        if (e->type() == QEvent::Resize) {
            // The layout processes events between rows; a resize arrives
            // while Qt is showing the page and walking lists of children that
            // such an event could free, so the layout waits for the event loop.
            if (!fResizeQueued) {
                fResizeQueued = true;
                QTimer::singleShot(0, this, [this] {
                    fResizeQueued = false;
                    RunHandler(this, [this] { ScrollBox1Resize(); });
                });
            }
        } else if (e->type() == QEvent::Wheel) {
            ScrollBox1MouseWheel(static_cast<QWheelEvent *>(e)->angleDelta().y());
            return true;
        }
        return QWidget::eventFilter(o, e);
    }
    if (e->type() == QEvent::MouseButtonDblClick && o->property(kKeyProperty).isValid()) {
        // The action runs once the label's own event has ended: it may open a
        // modal dialog, in which the overview can be rebuilt and this label
        // freed.
        runKeyWhenIdle(o->property(kKeyProperty).toString(), 0);
        return true;
    }
    return QWidget::eventFilter(o, e);
}
