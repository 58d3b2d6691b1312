#include "acquisition/mailparser.h"

#include <QVarLengthArray>
#include <limits>

namespace {

// 1-based position of the n-th occurrence of sub in text (occurrences may
// overlap); 0 when there are fewer than n. n <= 1 means the first.
qsizetype nthPos(QStringView sub, QStringView text, int n) {
    qsizetype p = text.indexOf(sub);
    for (int i = 2; i <= n && p >= 0; ++i) p = text.indexOf(sub, p + 1);
    return p + 1;
}

// Splits at every occurrence of the delimiter; the last part is always added.
QList<QStringView> splitLines(QStringView text) {
    QList<QStringView> out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(QLatin1Char('\n'), from);
        if (at < 0) break;
        out.append(text.mid(from, at - from));
        from = at + 1;
    }
    out.append(text.mid(from));
    return out;
}

// The text between the first start mark and the first end mark.
QStringView strBetween(QChar startMark, QChar endMark, QStringView text) {
    const qsizetype p = text.indexOf(startMark) + 1;  // 1-based, 0 when absent
    const qsizetype q = text.indexOf(endMark) + 1;
    const qsizetype len = q - p - 1;
    if (len <= 0) return {};
    return text.mid(p, len);
}

// Maximal runs of the digits 0-9. A run that reaches the end of the text is
// taken only when takeFinal is set (a channel line's last value without its
// line end may be cut short).
QList<QStringView> digitRuns(QStringView text, bool takeFinal) {
    QList<QStringView> runs;
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'0' && c <= u'9') {
            if (start < 0) start = i;
        } else if (start >= 0) {
            runs.append(text.mid(start, i - start));
            start = -1;
        }
    }
    if (takeFinal && start >= 0) runs.append(text.mid(start));
    return runs;
}

// A signed 32-bit decimal integer: leading blanks, an optional sign, digits,
// nothing after them.
bool toInt32(QStringView s, int &out) {
    qsizetype i = 0;
    while (i < s.size() && s[i] == QLatin1Char(' ')) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+'))) {
        neg = s[i] == QLatin1Char('-');
        ++i;
    }
    if (i >= s.size()) return false;
    long long v = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + (c - u'0');
        if (v > 2147483648LL) return false;
    }
    if (neg) v = -v;
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
    out = static_cast<int>(v);
    return true;
}

// Bodies whose lines end in a lone LF are read as if they ended in CR LF.
QString normaliseLineEnds(const QString &text) {
    bool loneLf = false;
    for (qsizetype i = 0; i < text.size() && !loneLf; ++i)
        if (text[i] == QLatin1Char('\n') && (i == 0 || text[i - 1] != QLatin1Char('\r'))) loneLf = true;
    if (!loneLf) return text;
    QString out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\n') && (i == 0 || text[i - 1] != QLatin1Char('\r'))) out.append(QLatin1Char('\r'));
        out.append(text[i]);
    }
    return out;
}

// The four status values from the line after a "BATV" line. Fields already
// converted keep their values when a later one fails.
bool readStatusLine(QStringView l, TMonitorDataSource &rec) {
    const qsizetype t1 = nthPos(u"\t", l, 1), t2 = nthPos(u"\t", l, 2), t3 = nthPos(u"\t", l, 3);
    int v = 0;
    if (t1 <= 0 || !toInt32(l.left(t1 - 1), v)) return false;
    rec.batVol = v;
    if (t2 <= 0 || !toInt32(l.mid(t1, t2 - t1 - 1), v)) return false;
    rec.chgVol = v;
    if (t3 <= 0 || !toInt32(l.mid(t2, t3 - t2 - 1), v)) return false;
    rec.sigValue = v;
    // Up to, not including, the line's last character (its CR).
    const qsizetype len = l.size() - t3 - 1;
    if (len <= 0 || !toInt32(l.mid(t3, len), v)) return false;
    rec.temperature = v;
    return true;
}

void readChannelLine(QStringView l, TMonitorDataSource &rec) {
    if (l.size() >= 8) {
        QString stamp = l.left(19).toString();
        stamp[4] = QLatin1Char('/');
        stamp[7] = QLatin1Char('/');
        if (auto t = dt::FromText(stamp)) rec.datetime = *t;
    }
    const QList<QStringView> runs = digitRuns(l, false);
    if (runs.size() < 7) return;
    const qsizetype n = std::min<qsizetype>(runs.size() - 6, 32);
    for (qsizetype k = 0; k < n; ++k) {
        int v = 0;
        rec.chValue[k] = toInt32(runs[6 + k], v) ? v : 0;
    }
}

}  // namespace

bool ParseDataMailBody(const QString &body, TMonitorDataSource &rec) {
    rec.datetime = dt::Now();
    rec.devID.clear();
    rec.batVol = rec.chgVol = rec.sigValue = rec.temperature = 0;
    rec.chValue.fill(0);

    if (!body.contains(QLatin1String("Device ID"))) return false;
    const QString text = normaliseLineEnds(body);

    // A channel header broken across lines is refused: between the second
    // and the third "CH" there must be no line end.
    const qsizetype p2 = nthPos(u"CH", text, 2);
    const qsizetype p3 = nthPos(u"CH", text, 3);
    if (p3 < p2) return false;
    if (p2 > 0 && QStringView(text).mid(p2 - 1, p3 - p2 + 1).contains(QLatin1String("\r\n"))) return false;

    const QList<QStringView> lines = splitLines(text);

    for (const QStringView &line : lines)
        if (line.contains(QLatin1String("Device ID"))) {
            rec.devID = strBetween(QChar(u'\t'), QChar(u'\r'), line).toString();
            break;
        }

    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].contains(QLatin1String("BATV"))) continue;
        if (i + 1 < lines.size() && readStatusLine(lines[i + 1], rec)) break;
    }

    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].contains(QLatin1String("CH01"))) {
            if (i + 1 < lines.size()) readChannelLine(lines[i + 1], rec);
            break;
        }
    return true;
}

TDateTime ParseCstDateHeader(const QString &line) {
    const QList<QStringView> runs = digitRuns(line, true);
    if (runs.size() < 5) throw std::runtime_error("Date header without date and time: " + line.toStdString());
    int r[5];
    for (int i = 0; i < 5; ++i)
        if (!toInt32(runs[i], r[i])) throw std::runtime_error("Date header number out of range: " + line.toStdString());
    static const char *const kMonths[11] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov"};
    int month = 12;
    for (int m = 0; m < 11; ++m)
        if (line.contains(QLatin1String(kMonths[m]))) {
            month = m + 1;
            break;
        }
    const QString text =
        QStringLiteral("%1/%2/%3 %4:%5:%6").arg(r[1]).arg(month).arg(r[0]).arg(r[2]).arg(r[3]).arg(r[4]);
    const auto t = dt::FromText(text);
    if (!t) throw std::runtime_error("Date header is no valid date: " + line.toStdString());
    return *t;
}

TDateTime DataMailDate(TDateTime decoded, const QStringList &rawHeaderLines) {
    if (decoded >= dt::Encode(2018, 12, 1)) return decoded;
    for (const QString &h : rawHeaderLines)
        if (h.contains(QLatin1String("CST"))) return ParseCstDateHeader(h);
    return decoded;
}

// ---------------------------------------------------------------------------
// Look-ups over the configuration (left out of the stand-alone fuzz build).
#ifndef VARN_PARSER_STANDALONE
#include "config/config.h"

bool SubjectHasDeviceID(TConfig &cfg, const QString &subject) {
    auto lock = cfg.Lock();
    for (const TProject &p : cfg.Projects())
        for (const TDevice &d : p.devs) {
            bool blank = true;
            for (QChar c : d.id) blank = blank && c.unicode() <= 0x20;
            if (blank) continue;
            if (subject.contains(d.id, Qt::CaseSensitive)) return true;
        }
    return false;
}

bool AnyProjectNamed(TConfig &cfg) {
    auto lock = cfg.Lock();
    for (const TProject &p : cfg.Projects())
        if (!p.name.isEmpty()) return true;
    return false;
}

bool AnyDeviceWithID(TConfig &cfg) {
    auto lock = cfg.Lock();
    for (const TProject &p : cfg.Projects())
        for (const TDevice &d : p.devs)
            if (!d.id.isEmpty()) return true;
    return false;
}

bool SubjectHasDeviceID(const QString &subject) { return myConfig && SubjectHasDeviceID(*myConfig, subject); }
bool AnyProjectNamed() { return myConfig && AnyProjectNamed(*myConfig); }
bool AnyDeviceWithID() { return myConfig && AnyDeviceWithID(*myConfig); }
#endif
