// Markup in names shows as written. Project, device, server and channel
// names, notes and units come from config.xml or an imported file; a label,
// message box or chart text that took them for rich text would draw headings
// and links and load pictures (an <img> of /dev/zero allocates without end).
// Every such text is plain: the widgets show it literally and load nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtCharts/QChartView>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include "config/config.h"
#include "services/language.h"
#include "support/db_fixture.h"
#include "support/files.h"
#include "support/memory.h"
#include "support/scripted_pop3.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/dialogs/channelproperty.h"
#include "ui/form_main.h"
#include "ui/msgbox.h"
#include "ui/pages/home/homepage.h"
#include "ui/pages/search/searchchart.h"

namespace {

// Tells whether a file was opened since the watch began (inotify).
class OpenWatch {
public:
    explicit OpenWatch(const QString &path) {
        fFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fFd >= 0) fWd = ::inotify_add_watch(fFd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() {
        if (fFd >= 0) ::close(fFd);
    }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;
    bool Valid() const { return fFd >= 0 && fWd >= 0; }
    bool Opened() {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fFd, buf, sizeof buf);
            if (n > 0) {
                fOpened = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        return fOpened;
    }

private:
    int fFd = -1;
    int fWd = -1;
    bool fOpened = false;
};

// A text as an XML attribute value.
QByteArray attr(const QString &text) { return text.toHtmlEscaped().toUtf8(); }

const QString kBig = QStringLiteral("<h1>BIG</h1>");
const QString kLink = QStringLiteral("<a href=\"http://example.com/x\">link</a>");
const QString kBanner = QStringLiteral("<img src=\"img/banner.png\">");
const QString kServer = QStringLiteral("<i>POP</i>&amp;");
const QString kId = QStringLiteral("<b>VARN0001</b>");

class MarkupTest : public RunFolderTest {
protected:
    void SetUp() override {
        RunFolderTest::SetUp();
        if (HasFatalFailure()) return;
        // A picture of our own that only markup could make anything open.
        probe = path("probe.png");
        ASSERT_TRUE(QFile::copy(path("img/banner.png"), probe));
        probeImg = QStringLiteral("<img src=\"%1\">").arg(probe);
        editConfig(R"(name="示例工程")", "name=\"" + attr(kBig) + "\"");
        editConfig(R"(note="示例配置")", "note=\"" + attr(probeImg) + "\"");
        editConfig(R"(name="1号设备")", "name=\"" + attr(kLink) + "\"");
        editConfig(R"(name="2号设备")", "name=\"" + attr(kBanner) + "\"");
        editConfig(R"(id="VARN0001")", "id=\"" + attr(kId) + "\"");
        editConfig("LocalPOP3", attr(kServer));
        editConfig(R"(unitStr="kPa")", "unitStr=\"" + attr(probeImg) + "\"");
        loadConfig();
        ASSERT_FALSE(myConfig->LastReadFailed()) << myConfig->LastError().toStdString();
    }
    // Shows the main window and waits for its start-up sequence.
    TForm_Main *start() {
        auto *f = new TForm_Main;
        Form_Main = f;
        f->closeWaitMs = 2000;
        f->onClosed = [this](int code) { exitCode = code; };
        f->resize(1400, 900);
        f->show();
        [&] { ASSERT_TRUE(QTest::qWaitFor([f] { return f->StartupDone(); }, 10000)); }();
        return f;
    }
    QString probe, probeImg;
};

}  // namespace

TEST_F(MarkupTest, TheOverviewShowsNamesAndNotesAsWritten) {
    OpenWatch watch(probe);
    ASSERT_TRUE(watch.Valid());
    TForm_Main *f = start();
    THomePage *home = f->homePage();
    ASSERT_NE(home, nullptr);
    const TKeyword kw = myConfig->Keyword();
    struct Case {
        const char *label;
        QString text;
    };
    const Case cases[] = {
        {"lbl_Dync_EmlName1", kw.EMailServer + "\t" + kServer},
        {"lbl_Dync_PrjName1", kw.Project + "\t" + kBig},
        {"lbl_Dync_PrjNode1", probeImg},
        {"lbl_Dync_prj1_DevsName1", kw.Device + "\t" + kLink},
        {"lbl_Dync_prj1_DevsID1", kw.Device + "ID\t" + kId},
        {"lbl_Dync_prj1_DevsName2", kw.Device + "\t" + kBanner},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QLabel *l = nullptr;
        [&] {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return (l = home->findChild<QLabel *>(c.label)) && l->isVisible(); }, 5000));
        }();
        if (!l) continue;
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
        EXPECT_EQ(l->text(), c.text);
        // Drawn as text: as wide as the written text, not as a picture or a
        // heading of three letters.
        EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(c.text.section('\t', -1)));
    }
    // Every dynamic label of the overview is plain, whatever it shows.
    int dynamic = 0;
    for (QLabel *l : home->findChildren<QLabel *>()) {
        if (!l->objectName().contains("Dync")) continue;
        ++dynamic;
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
    }
    EXPECT_GT(dynamic, 20);
    // Painting the page opens no picture.
    home->grab();
    EXPECT_FALSE(watch.Opened()) << "a name or note loaded a picture";
    f->close();
    delete f;
}

TEST_F(MarkupTest, MessageBoxesShowTheirTextAsWritten) {
    OpenWatch watch(probe);
    ASSERT_TRUE(watch.Valid());
    SetMessageBoxHandler(nullptr);  // the real box
    const QString text = GetLanguageMessage(403) + kBig + "\n" + probeImg;
    ShowNoticeBox(nullptr, text, TMsgKind::Error);
    QMessageBox *box = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible()) box = b;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), text);
    box->grab();
    EXPECT_FALSE(watch.Opened());
    box->close();
}

TEST_F(MarkupTest, TheChannelDialogShowsTheUnitAsWritten) {
    OpenWatch watch(probe);
    ASSERT_TRUE(watch.Valid());
    TForm_SensorChannelProperty dlg;
    dlg.prjName = kBig;
    dlg.devName = kLink;
    dlg.chName = QStringLiteral("渗压");
    dlg.show();
    ASSERT_EQ(dlg.edt_Unit->text(), probeImg);
    for (QLabel *l : dlg.UnitLabels()) {
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
        EXPECT_EQ(l->text(), probeImg);
    }
    dlg.grab();
    EXPECT_FALSE(watch.Opened());
    dlg.close();
}

// The chart draws its title, axis titles and legend as HTML: the names in
// them are escaped, so they show as written.
TEST_F(MarkupTest, TheChartShowsNamesAsWritten) {
    OpenWatch watch(probe);
    ASSERT_TRUE(watch.Valid());
    TSearchChart chart;
    chart.resize(1200, 700);
    chart.show();
    const QString line = "<u>CH01</u>" + probeImg;
    chart.AddLine(line, {45000.0, 45000.5}, {1.0, 2.0});
    chart.SetTitle(kBig + "-x");
    chart.SetAxisTitles("time", "<i>m</i>");
    EXPECT_EQ(chart.LineTitle(0), line);
    QStringList shown;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            shown.clear();
            for (QGraphicsItem *i : chart.ChartView()->scene()->items())
                if (auto *t = dynamic_cast<QGraphicsTextItem *>(i); t && t->isVisible()) shown << t->toPlainText();
            return shown.contains(kBig + "-x") && shown.contains(line) && shown.contains("<i>m</i>");
        },
        5000))
        << shown.join(" | ").toStdString();
    chart.grab();
    EXPECT_FALSE(watch.Opened());
}

// The whole program with a note that names /dev/zero as a picture: start-up
// runs to its end and polls the mail server, and the memory stays bounded.
// The program runs under a data limit, so that a label that did read the
// "picture" fails at the limit rather than taking the machine's memory.
TEST(MarkupProgram, StartUpCompletesWithBoundedMemory) {
    const QString program = qEnvironmentVariable("VARN_BINARY_DIR") + "/run/VARN";
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScriptedPop3Options opt;
    ScriptedPop3Server server(opt);
    const QString src = qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/";
    QByteArray cfg = ReadFileBytes(src + "config.xml");
    auto edit = [&](const QByteArray &from, const QByteArray &to) {
        ASSERT_TRUE(cfg.contains(from)) << from.toStdString();
        cfg.replace(from, to);
    };
    edit(R"(name="示例工程")", "name=\"" + attr(kBig) + "\"");
    edit(R"(note="示例配置")", "note=\"" + attr("<img src=\"/dev/zero\">") + "\"");
    edit(R"(name="1号设备")", "name=\"" + attr(kLink) + "\"");
    edit(R"(name="2号设备")", "name=\"" + attr(kBanner) + "\"");
    edit(
        R"(sevPort="110" SSL="False" autoSSL="False" user="varn" pass="varn" readCount="100" lastDT="2018/01/01 00:00:00" inteSec="300" firstSec="60")",
        QStringLiteral("sevPort=\"%1\" SSL=\"False\" autoSSL=\"False\" user=\"user\" pass=\"pass\" readCount=\"100\" "
                       "lastDT=\"2018/01/01 00:00:00\" inteSec=\"3600\" firstSec=\"1\"")
            .arg(server.Port())
            .toUtf8());
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(WriteFileBytes(dir.filePath("config.xml"), cfg));
    ASSERT_TRUE(WriteFileBytes(dir.filePath("language.xml"), ReadFileBytes(src + "language.xml")));
    QDir(dir.path()).mkdir("img");
    ASSERT_TRUE(WriteFileBytes(dir.filePath("img/banner.png"), ReadFileBytes(src + "img/banner.png")));
    ASSERT_NO_THROW(MakeTestDatabase(dir.path()));
    const QString copy = dir.filePath(QStringLiteral("VARN_markup_%1").arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(QFile::copy(program, copy));
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);

    constexpr rlim_t kDataLimit = rlim_t(2) << 30;
    QProcess p;
    RunOnScreen(p, dir.path(), 1920, 1080);
    if (HasFatalFailure()) return;
    // AddressSanitizer reserves terabytes of shadow memory at start, which no
    // data limit allows: there the peak measured below is the only guard.
    if (!UnderAddressSanitizer()) {
        p.setChildProcessModifier([] {
            const rlimit lim{kDataLimit, kDataLimit};
            ::setrlimit(RLIMIT_DATA, &lim);
        });
    }
    p.start(copy, {});
    ASSERT_TRUE(p.waitForStarted(5000));
    // The first automatic poll comes a second after the start-up sequence.
    const bool polled = QTest::qWaitFor([&] { return server.Commands().contains("USER user"); }, 40000);
    qint64 peakKb = -1;
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(p.processId()));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmHWM:")) peakKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    p.terminate();
    const bool ended = p.waitForFinished(20000);
    if (!ended) p.kill();
    const QByteArray out = p.readAll();
    EXPECT_TRUE(polled) << "start-up did not reach the first mail run\n" << out.toStdString();
    std::cout << "[ figure ] peak resident memory of the program: " << peakKb / 1024 << " MB\n";
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, 1024 * 1024) << "more than 1 GB resident";
    EXPECT_TRUE(ended);
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
}
