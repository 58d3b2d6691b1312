// The browser engine is paid for only when the map is shown: the program,
// started on the overview, runs without any engine process and without the
// OpenGL driver; started on the map page, it loads the map at once, on a
// display with OpenGL (GLX) and on one without. Prints the idle resident
// memory of the runs (the program's own and its engine processes').
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <unistd.h>

#include "support/files.h"
#include "support/private_xserver.h"
#include "support/ui/runfolder_fixture.h"

namespace {

// Resident memory of a process in bytes (0 when it is gone).
qint64 rssOf(int pid) {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

int parentOf(int pid) {
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray s = f.readAll();
    const int close = s.lastIndexOf(')');
    if (close < 0) return -1;
    const QList<QByteArray> rest = s.mid(close + 2).split(' ');  // state, ppid, ...
    return rest.size() > 1 ? rest[1].toInt() : -1;
}

// CPU time a process has used so far, in clock ticks (0 when it is gone).
qint64 cpuTicksOf(int pid) {
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray s = f.readAll();
    const int close = s.lastIndexOf(')');
    if (close < 0) return 0;
    const QList<QByteArray> rest = s.mid(close + 2).split(' ');  // state is field 3, utime 14, stime 15
    return rest.size() > 12 ? rest[11].toLongLong() + rest[12].toLongLong() : 0;
}

// Every descendant of a process.
QList<int> descendantsOf(int root) {
    QList<int> all, frontier{root};
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QHash<int, int> parent;
    for (const QString &e : entries) {
        bool ok = false;
        const int pid = e.toInt(&ok);
        if (ok) parent[pid] = parentOf(pid);
    }
    while (!frontier.isEmpty()) {
        const int p = frontier.takeFirst();
        for (auto it = parent.cbegin(); it != parent.cend(); ++it)
            if (it.value() == p) {
                all << it.key();
                frontier << it.key();
            }
    }
    return all;
}

struct TIdleFigures {
    qint64 programRss = 0;
    qint64 engineRss = 0;
    int engineProcesses = 0;
    bool glDriver = false;  // an OpenGL driver is mapped into the program
    bool running = false;   // still running when measured
};

// Whether a process has an OpenGL driver (Mesa's, or any DRI driver) mapped.
bool glDriverMapped(int pid) {
    QFile f(QString("/proc/%1/maps").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray maps = f.readAll();
    return maps.contains("_dri.so") || maps.contains("libGLX_mesa") || maps.contains("libEGL_mesa") ||
           maps.contains("libLLVM");
}

class MapMemoryTest : public RunFolderTest {
protected:
    void SetUp() override {
        autoPrepare = false;  // each run lays out a folder of its own
        RunFolderTest::SetUp();
    }
    int fRuns = 0;
    // Starts a copy of the program in a run folder of its own with the
    // given start page, waits until it idles and measures it.
    // display: an X display to run on; empty: the offscreen platform.
    TIdleFigures runIdle(int defaultPage, const QString &display = {}) {
        TIdleFigures r;
        const QString run = qEnvironmentVariable("VARN_BINARY_DIR") + "/run/";
        const QDir dir(path(QStringLiteral("run%1-start%2").arg(++fRuns).arg(defaultPage)));
        layOutFolder(dir.path());
        if (HasFatalFailure()) return r;
        QByteArray cfg = ReadFileBytes(dir.filePath("config.xml"));
        EXPECT_TRUE(cfg.contains("defaultPage=\"0\""));
        cfg.replace("defaultPage=\"0\"", "defaultPage=\"" + QByteArray::number(defaultPage) + "\"");
        EXPECT_TRUE(WriteFileBytes(dir.filePath("config.xml"), cfg));
        EXPECT_TRUE(QFile::link(run + "map", dir.filePath("map")));
        // A copy under another name: it neither ends nor is ended by a
        // running VARN.
        const QString copy = CopyProgramUniquely(dir.path(), "mapmem");
        EXPECT_FALSE(copy.isEmpty());
        WriteFileBytes(dir.filePath("screen.json"), R"({"screens":[{"name":"S1","x":0,"y":0,"width":1920,)"
                                                    R"("height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
        QProcess p;
        QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
        if (display.isEmpty()) {
            pe.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + dir.filePath("screen.json"));
        } else {
            pe.insert("QT_QPA_PLATFORM", "xcb");
            pe.insert("DISPLAY", display);
        }
        pe.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        p.setProcessEnvironment(pe);
        p.setWorkingDirectory(dir.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(copy, {});
        if (!p.waitForStarted(5000)) {
            ADD_FAILURE() << "the program did not start";
            return r;
        }
        const int pid = int(p.processId());
        // Idle: the start-up sequence has opened the database and the
        // program with its engine processes has used no CPU time for a while.
        auto ticks = [&] {
            qint64 t = cpuTicksOf(pid);
            for (int child : descendantsOf(pid)) t += cpuTicksOf(child);
            return t;
        };
        qint64 last = -1;
        int quiet = 0;  // samples in a row without CPU time used
        QElapsedTimer t;
        t.start();
        while (quiet < 5 && p.state() == QProcess::Running && t.elapsed() < 60000) {
            QTest::qWait(200);
            const qint64 now = ticks();
            quiet = QFile::exists(dir.filePath("DATA.mdb-wal")) && now - last <= 2 ? quiet + 1 : 0;
            last = now;
        }
        EXPECT_GE(quiet, 5) << "the program did not come to rest";
        r.running = p.state() == QProcess::Running;
        EXPECT_TRUE(r.running) << p.readAll().toStdString();
        r.programRss = rssOf(pid);
        r.glDriver = glDriverMapped(pid);
        for (int child : descendantsOf(pid)) {
            QFile comm(QString("/proc/%1/comm").arg(child));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QtWebEngine")) {
                ++r.engineProcesses;
                r.engineRss += rssOf(child);
            }
        }
        p.terminate();
        if (!p.waitForFinished(20000)) p.kill();
        return r;
    }
};

void print(const char *what, const TIdleFigures &f) {
    std::printf("idle RSS %s: program %.1f MB, %d engine processes %.1f MB\n", what, f.programRss / 1048576.0,
                f.engineProcesses, f.engineRss / 1048576.0);
    std::fflush(stdout);
}

}  // namespace

TEST_F(MapMemoryTest, TheEngineStartsOnlyWithTheMap) {
    const QString run = qEnvironmentVariable("VARN_BINARY_DIR") + "/run/";
    ASSERT_TRUE(QFile::exists(run + "VARN") && QFile::exists(run + "map.html")) << run.toStdString();
    const TIdleFigures without = runIdle(0);
    print("without the map", without);
    RecordProperty("rss_without_map_kb", int(without.programRss / 1024));
    EXPECT_GT(without.programRss, 0);
    EXPECT_EQ(without.engineProcesses, 0);

    const TIdleFigures with = runIdle(1);
    print("with the map", with);
    RecordProperty("rss_with_map_kb", int((with.programRss + with.engineRss) / 1024));
    EXPECT_GT(with.engineProcesses, 0);
}

TEST_F(MapMemoryTest, TheOpenGLDriverLoadsOnlyWithTheMapWithAndWithoutGlx) {
    for (bool glx : {true, false}) {
        SCOPED_TRACE(glx ? "X display with GLX" : "X display without GLX");
        TPrivateXServer x(QStringLiteral("1920x1080x24"), glx);
        ASSERT_FALSE(x.display.isEmpty()) << "Xvfb did not start";
        const TIdleFigures without = runIdle(0, x.display);
        print(glx ? "on X with GLX, without the map" : "on X without GLX, without the map", without);
        EXPECT_FALSE(without.glDriver) << "no OpenGL driver while the map was never shown";
        EXPECT_EQ(without.engineProcesses, 0);

        // The map start page: the browser is made during the start, its
        // OpenGL context then, and the program keeps running with it.
        const TIdleFigures with = runIdle(1, x.display);
        print(glx ? "on X with GLX, with the map" : "on X without GLX, with the map", with);
        EXPECT_TRUE(with.running);
        EXPECT_GT(with.engineProcesses, 0);
        if (glx) {
            EXPECT_TRUE(with.glDriver) << "the map's OpenGL context is made when the map is shown";
        }
    }
}
