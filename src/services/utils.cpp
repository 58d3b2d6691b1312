// Common routines: the message-pumping wait, file version and times, user
// folders, and the text, number and series helpers.
#include "services/utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

#include "buildinfo.h"

// ---------------------------------------------------------------------------
// Waiting

void Delay(int ms) {
    if (ms < 0) ms = 0;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        // A worker thread has no messages to pump: it only sleeps.
        if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
        return;
    }
    QElapsedTimer clock;
    clock.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (ms == 0) return;
    // The timer wakes the blocking event wait when the time is up, so the
    // loop sleeps between events instead of spinning.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    qint64 remaining = ms - clock.elapsed();
    while (remaining > 0) {
        wake.start(static_cast<int>(remaining));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        remaining = ms - clock.elapsed();
    }
}

// ---------------------------------------------------------------------------
// Files and folders

namespace {
// "1.0.0" from the build becomes "1.0.0.0": always four numbers.
QString fourPartVersion(const QString &v) {
    QStringList parts = v.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    while (parts.size() < 4) parts << QStringLiteral("0");
    while (parts.size() > 4) parts.removeLast();
    return parts.join(QLatin1Char('.'));
}
}  // namespace

QString GetFileVersionText(const QString &filePath) {
    // Only the program itself carries a version: the one it was built with.
    const QString own = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    if (!own.isEmpty() && !filePath.isEmpty()) {
        QFileInfo target(filePath), self(own);
        QString a = target.canonicalFilePath(), b = self.canonicalFilePath();
        if (!a.isEmpty() && a == b) return fourPartVersion(QStringLiteral(VARN_VERSION_TEXT));
    }
    return QStringLiteral("0.0.0.0");
}

TDateTime GetFileDateTime(const QString &filePath, int kind) {
    QFileInfo fi(filePath);
    if (filePath.isEmpty() || !fi.exists()) return 0;
    QDateTime t;
    switch (kind) {
    case 0:
        t = fi.birthTime();
        if (!t.isValid()) t = fi.lastModified();  // file system without creation times
        break;
    case 1: t = fi.lastModified(); break;
    case 2: t = fi.lastRead(); break;
    default: return 0;
    }
    if (!t.isValid()) return 0;
    t = t.toLocalTime();
    QDate d = t.date();
    QTime tm = t.time();
    // File times keep even seconds only.
    return dt::Encode(d.year(), d.month(), d.day(), tm.hour(), tm.minute(), tm.second() - tm.second() % 2);
}

QString GetShellFolderPath(const QString &folderName) {
    struct Entry {
        const char *name;
        QStandardPaths::StandardLocation location;
    };
    static const Entry kFolders[] = {
        {"Desktop", QStandardPaths::DesktopLocation},
        {"Personal", QStandardPaths::DocumentsLocation},
        {"My Pictures", QStandardPaths::PicturesLocation},
        {"My Music", QStandardPaths::MusicLocation},
        {"My Video", QStandardPaths::MoviesLocation},
        {"AppData", QStandardPaths::GenericDataLocation},
        {"Local AppData", QStandardPaths::GenericDataLocation},
        {"Cache", QStandardPaths::GenericCacheLocation},
        {"Fonts", QStandardPaths::FontsLocation},
        {"Programs", QStandardPaths::ApplicationsLocation},
    };
    for (const Entry &e : kFolders) {
        if (folderName.compare(QLatin1String(e.name), Qt::CaseInsensitive) == 0)
            return QDir::cleanPath(QStandardPaths::writableLocation(e.location));
    }
    return QString();
}

// ---------------------------------------------------------------------------
// Texts

int GetNthPos(const QString &sub, const QString &text, int n) {
    if (sub.isEmpty()) return 0;
    qsizetype p = text.indexOf(sub);
    for (int i = 2; i <= n && p >= 0; ++i) p = text.indexOf(sub, p + 1);
    return p < 0 ? 0 : static_cast<int>(p + 1);
}

void SplitToList(const QString &text, const QString &delimiter, QStringList &list) {
    list.clear();
    if (delimiter.isEmpty()) {
        list << text;
        return;
    }
    qsizetype from = 0;
    for (;;) {
        qsizetype p = text.indexOf(delimiter, from);
        if (p < 0) break;
        list << text.mid(from, p - from);
        from = p + delimiter.size();
    }
    list << text.mid(from);
}

QString GetStrBetween(const QString &startMark, const QString &endMark, const QString &text) {
    // 1-based positions, 0 when absent.
    qsizetype p = startMark.isEmpty() ? 0 : text.indexOf(startMark) + 1;
    qsizetype q = endMark.isEmpty() ? 0 : text.indexOf(endMark) + 1;
    qsizetype len = q - p - 1;
    if (len <= 0 || p >= text.size()) return QString();
    return text.mid(p, len);
}

void GetDigitRuns(const QString &text, QStringList &list) {
    QString run;
    for (QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            run += c;
        } else if (!run.isEmpty()) {
            list << run;
            run.clear();
        }
    }
    // A run still open at the end of the text is dropped on purpose: the
    // data-mail parser relies on a value without a line end being lost.
}

bool RangesOverlap(double minA, double maxA, double minB, double maxB) {
    return (minB < minA && maxB > maxA) || (minB < minA && maxB > minA) || (minB > minA && maxB < maxA) ||
           (minB > minA && maxB > maxA && minB < maxA);
}

QString ZeroPadInt(int value, int width) {
    QString s = QString::number(value);
    if (s.size() < width) s.prepend(QString(width - s.size(), QLatin1Char('0')));
    return s;
}

QString FormatDuration(double days, const QString &dayUnit, const QString &hourUnit, const QString &minuteUnit,
                       const QString &secondUnit) {
    // Whole milliseconds first, so that a span of exactly one hour is not
    // shown as 59 minutes 59 seconds through rounding error; negative or
    // unreadable spans show as zero.
    if (!std::isfinite(days) || days < 0) days = 0;
    const double cap = 1.0e6;  // far above the 999 days shown
    if (days > cap) days = cap;
    const std::int64_t totalMs = std::llround(days * 86400000.0);
    const std::int64_t d = totalMs / 86400000;
    std::int64_t rest = totalMs % 86400000;
    const int hours = static_cast<int>(rest / 3600000);
    rest %= 3600000;
    const int minutes = static_cast<int>(rest / 60000);
    rest %= 60000;
    const int seconds = static_cast<int>(rest / 1000);
    QString s = d < 999 ? ZeroPadInt(static_cast<int>(d), 3) : QStringLiteral("999");
    s += dayUnit;
    s += ZeroPadInt(hours, 2) + hourUnit;
    s += ZeroPadInt(minutes, 2) + minuteUnit;
    s += ZeroPadInt(seconds, 2) + secondUnit;
    return s;
}

QString FormatDurationCN(double days) {
    return FormatDuration(days, QStringLiteral("天"), QStringLiteral("小时"), QStringLiteral("分"),
                          QStringLiteral("秒"));
}

// ---------------------------------------------------------------------------
// Series

void BubbleSortDoubles(TDatas &values, int count) {
    // A count beyond the array sorts all of it; none below 1.
    const std::size_t n = count > 0 ? std::min(values.size(), static_cast<std::size_t>(count)) : 0;
    for (std::size_t pass = 0; pass < n; ++pass) {
        bool swapped = false;
        for (std::size_t j = 0; j + 1 < n - pass; ++j) {
            if (values[j] > values[j + 1]) {
                std::swap(values[j], values[j + 1]);
                swapped = true;
            }
        }
        if (!swapped) break;  // in order: the passes left would swap nothing
    }
}

void SmoothTrimmedMean(const TDatas &x, const TDatas &y, int n, TDatas &outX, TDatas &outY) {
    // The window of i is the run y[max(0, i-n)] .. y[min(m-1, i+n)]; dropping
    // its lowest and highest value leaves its sum less those two. Both ends of
    // the window only move forward, so running minima and maxima (monotonic
    // queues) and prefix sums give every point in linear time whatever n is.
    const std::size_t len = x.size();
    const std::size_t m = std::min(len, y.size());
    outX.assign(x.begin(), x.end());
    outY.assign(len, 0.0);
    if (m == 0) return;
    const std::size_t w = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), m);
    std::vector<long double> prefix(m + 1, 0.0L);
    for (std::size_t i = 0; i < m; ++i) prefix[i + 1] = prefix[i] + y[i];
    std::deque<std::size_t> lows, highs;  // indices of candidate minima / maxima
    std::size_t added = 0;                // values y[0 .. added-1] have entered
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t lo = i >= w ? i - w : 0;
        const std::size_t hi = std::min(m - 1, i + w);
        for (; added <= hi; ++added) {
            while (!lows.empty() && y[lows.back()] >= y[added]) lows.pop_back();
            lows.push_back(added);
            while (!highs.empty() && y[highs.back()] <= y[added]) highs.pop_back();
            highs.push_back(added);
        }
        while (lows.front() < lo) lows.pop_front();
        while (highs.front() < lo) highs.pop_front();
        const std::size_t count = hi - lo + 1;
        const long double sum = prefix[hi + 1] - prefix[lo];
        if (count >= 3)
            outY[i] = static_cast<double>((sum - y[lows.front()] - y[highs.front()]) / (count - 2));
        else
            outY[i] = static_cast<double>(sum / count);
    }
}
