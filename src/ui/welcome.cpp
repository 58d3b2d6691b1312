#include "ui/welcome.h"

#include <stdexcept>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <exception>
#include <functional>
#include <utility>

#include "acquisition/scheduler.h"
#include "config/config.h"
#include "services/runlog.h"
#include "services/utils.h"
#include "ui/hotkeys.h"
#include "ui/mainstate.h"
#include "ui/msgbox.h"
#include "ui/styles.h"
#include "ui/widgets/activityindicator.h"

QPointer<TForm_Welcome> Form_Welcome;

namespace {
// The two pictures of the splash: drawn gauges in the banner's colours.
QPixmap picture(QColor c, bool wave) {
    QPixmap pm(128, 128);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c, 6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(8, 8, 112, 112);
    if (wave) {
        QPainterPath path(QPointF(24, 64));
        path.cubicTo(44, 24, 64, 104, 84, 64);
        path.cubicTo(94, 44, 100, 54, 104, 64);
        p.drawPath(path);
    } else {
        p.drawLine(64, 64, 96, 36);
        p.drawLine(64, 64, 64, 24);
    }
    return pm;
}
}  // namespace

TForm_Welcome::TForm_Welcome(QWidget *parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool) {
    setObjectName("Form_Welcome");
    setFixedSize(651, 338);
    setFont(UiFont(21));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x1f, 0x4e, 0x79));
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(184, 24, 128, 128);
    Image1->setPixmap(picture(Qt::white, false));
    Image2 = new QLabel(this);
    Image2->setObjectName("Image2");
    Image2->setGeometry(336, 24, 128, 128);
    Image2->setPixmap(picture(QColor(0x9c, 0xd3, 0xff), true));
    ActivityIndicator1 = new TActivityIndicator(this, 72, Qt::white);
    ActivityIndicator1->setObjectName("ActivityIndicator1");
    ActivityIndicator1->move(288, 173);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(8, 256, 635, 40);
    Label1->setAlignment(Qt::AlignCenter);
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    if (QScreen *s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
    // The splash of the start from here on, so that what the configuration
    // reports while it is read (a missing file) waits with it.
    Form_Welcome = this;
    FormCreate();
}

bool TForm_Welcome::guarded(const std::function<void()> &fn) {
    try {
        fn();
        return true;
    } catch (...) {
        // The start goes on: the run log keeps the line, and the note waits
        // for the main window.
        const QString text = ExceptionText(std::current_exception());
        WriteRunLog(text);
        HoldNote(text);
    }
    return false;
}

void TForm_Welcome::HoldNote(const QString &text, TMsgKind kind) { fNotes << TStartupNote{text, kind}; }

QList<TStartupNote> TForm_Welcome::TakeNotes() { return std::exchange(fNotes, {}); }

void TForm_Welcome::FormCreate() {
    guarded([] { PrevForegroundWnd = ForegroundWindowNow(); });
    guarded([] {
        const QString dir = appDirOverride.isEmpty() ? QCoreApplication::applicationDirPath() : appDirOverride;
        AppDir = dir.endsWith('/') ? dir : dir + '/';
    });
    TimerTicks = 0;
    guarded([] {
        for (const char *name : {"config.xml", "language.xml"}) RemoveStaleSaveFiles(AppDir + name);
    });
    guarded([] {
        if (!myConfig) myConfig = new TConfig(AppDir + "config.xml");
        // An unreadable file is named with its fault; it stays as it is (the
        // configuration refuses to save over it) and start-up goes on. A
        // fault in reading the file names it already; one in what it holds
        // gets its name here.
        if (myConfig->LastReadFailed()) {
            const QString error = myConfig->LastError(), file = myConfig->FileName();
            throw std::runtime_error(
                (error.contains(file) ? error : "Cannot read " + file + ": " + error).toStdString());
        }
    });
    const bool cn = myConfig && myConfig->Language() == QLatin1String("CN");
    Label1->setText(cn ? QStringLiteral("VarnsteadVARN 正在启动...") : QStringLiteral("Varnstead VARN Starting..."));
    // An unknown skin is told in a box that waits for nobody: the program
    // runs on in the default style.
    guarded([this] {
        if (!myConfig) return;
        QString err;
        if (!ApplySkin(myConfig->SkinName(), &err)) {
            WriteRunLog(err);
            HoldNote(err);
        }
    });
    if (myConfig) {
        const TDateTime now = dt::Now();
        auto lock = myConfig->Lock();
        // Each server under its own guard.
        for (auto &s : myConfig->EMailServers()) {
            guarded([&] {
                TEMailServers one{s};
                sched::ApplyFirstPollTimes(one, now);
                s.lastUpdateDT = one[0].lastUpdateDT;
            });
        }
        for (auto &s : myConfig->FtpServers()) {
            guarded([&] {
                TFtpServers one{s};
                sched::ApplyFirstPollTimes(one, now);
                s.lastUpdateDT = one[0].lastUpdateDT;
            });
        }
    }
    ActivityIndicator1->SetAnimate(true);
    Timer1->start();
}

void TForm_Welcome::Timer1Timer() { Timer1->stop(); }
