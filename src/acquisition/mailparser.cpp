#include "acquisition/mailparser.h"

#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <limits>
#include <optional>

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

// A signed 32-bit decimal integer: an optional sign, digits, nothing else.
bool toInt32(QStringView s, int &out) {
    qsizetype i = 0;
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

// Bodies whose lines end in a lone LF or a lone CR are read as if they
// ended in CR LF; so are lines ending in several CRs and an LF (a text
// whose line ends were converted twice).
QString normaliseLineEnds(const QString &text) {
    const qsizetype n = text.size();
    // Already CR LF throughout: nothing to do.
    bool plain = true;
    for (qsizetype i = 0; i < n && plain; ++i) {
        if (text[i] == QLatin1Char('\r'))
            plain = i + 1 < n && text[i + 1] == QLatin1Char('\n');
        else if (text[i] == QLatin1Char('\n'))
            plain = i > 0 && text[i - 1] == QLatin1Char('\r');
    }
    if (plain) return text;
    QString out;
    out.reserve(n + n / 16 + 2);
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n')) {
            out.append(QLatin1String("\r\n"));
        } else if (c == QLatin1Char('\r')) {
            qsizetype j = i;
            while (j + 1 < n && text[j + 1] == QLatin1Char('\r')) ++j;
            if (j + 1 < n && text[j + 1] == QLatin1Char('\n')) {
                out.append(QLatin1String("\r\n"));  // CRs before an LF: one line end
                i = j + 1;
            } else {
                out.append(QLatin1String("\r\n"));  // a lone CR
            }
        } else {
            out.append(c);
        }
    }
    return out;
}

// A line without its line end (the CR it keeps after the split).
QStringView withoutLineEnd(QStringView l) { return l.endsWith(QLatin1Char('\r')) ? l.chopped(1) : l; }

// Blanks and tabs around a value are not part of it.
QStringView trimmedValue(QStringView v) {
    while (!v.isEmpty() && v.front().isSpace()) v = v.mid(1);
    while (!v.isEmpty() && v.back().isSpace()) v.chop(1);
    return v;
}

const char *const kStatusFields[4] = {"BatVol", "ChgVol", "SigValue", "TempValue"};

QString channelField(qsizetype channel) { return QStringLiteral("CH%1").arg(channel, 2, 10, QLatin1Char('0')); }

// The four status values from the line after a "BATV" line (lineNo counts
// from 1): TAB-separated, the fourth up to the line end. False with the
// first value that does not read; rec is changed only when all four read.
bool readStatusLine(QStringView line, int lineNo, TMonitorDataSource &rec, TBodyRefusal &bad) {
    const QStringView l = withoutLineEnd(line);
    QStringView fields[4];
    int count = 0;
    qsizetype from = 0;
    while (count < 3) {
        const qsizetype tab = l.indexOf(QLatin1Char('\t'), from);
        if (tab < 0) break;
        fields[count++] = l.mid(from, tab - from);
        from = tab + 1;
    }
    fields[count++] = l.mid(from);  // the fourth value, or the last there is
    int v[4] = {0, 0, 0, 0};
    for (int f = 0; f < 4; ++f) {
        if (f >= count || !toInt32(trimmedValue(fields[f]), v[f])) {
            bad = {TBodyRefusal::BadNumber, lineNo, QString::fromLatin1(kStatusFields[f]),
                   f < count ? fields[f].toString() : QString()};
            return false;
        }
    }
    rec.batVol = v[0];
    rec.chgVol = v[1];
    rec.sigValue = v[2];
    rec.temperature = v[3];
    return true;
}

// The channel values from the line after the channel header: the time
// stamp, then every run of the digits 0-9 is one value (a sign, a decimal
// point, a unit or any other character only separates two values); run 7 is
// channel 1. A run at the very end of the line, with nothing after it, may be
// cut short and is not taken. A run too large for 32 bits leaves its channel
// at 0 and is named in tooLarge; the next channel is still read.
void readChannelLine(QStringView line, int lineNo, TMonitorDataSource &rec, QList<TValueTooLarge> &tooLarge) {
    if (line.size() >= 8) {
        QString stamp = line.left(19).toString();
        stamp[4] = QLatin1Char('/');
        stamp[7] = QLatin1Char('/');
        if (auto t = dt::FromText(stamp)) rec.datetime = *t;
    }
    const QList<QStringView> runs = digitRuns(line, false);
    if (runs.size() < 7) return;
    const qsizetype n = std::min<qsizetype>(runs.size() - 6, 32);
    for (qsizetype k = 0; k < n; ++k) {
        int v = 0;
        if (toInt32(runs[6 + k], v))
            rec.chValue[size_t(k)] = v;
        else
            tooLarge.append({lineNo, channelField(k + 1), runs[6 + k].toString()});
    }
}

void resetRecord(TMonitorDataSource &rec) {
    rec.datetime = dt::Now();
    rec.devID.clear();
    rec.batVol = rec.chgVol = rec.sigValue = rec.temperature = 0;
    rec.chValue.fill(0);
}

bool refuse(TMonitorDataSource &rec, TBodyRefusal *refusal, TBodyRefusal why) {
    resetRecord(rec);
    if (refusal) *refusal = std::move(why);
    return false;
}

}  // namespace

bool ParseDataMailBody(const QString &body, TMonitorDataSource &rec, TBodyRefusal *refusal,
                       QList<TValueTooLarge> *tooLarge) {
    resetRecord(rec);
    if (refusal) *refusal = TBodyRefusal();
    if (tooLarge) tooLarge->clear();

    if (!body.contains(QLatin1String("Device ID"))) return refuse(rec, refusal, {TBodyRefusal::NoData, 0, {}, {}});
    const QString text = normaliseLineEnds(body);

    // A channel header broken across lines is refused: between the second
    // and the third "CH" there must be no line end.
    const qsizetype p2 = nthPos(u"CH", text, 2);
    const qsizetype p3 = nthPos(u"CH", text, 3);
    if (p3 < p2) return refuse(rec, refusal, {TBodyRefusal::BrokenHeader, 0, {}, {}});
    if (p2 > 0 && QStringView(text).mid(p2 - 1, p3 - p2 + 1).contains(QLatin1String("\r\n")))
        return refuse(rec, refusal, {TBodyRefusal::BrokenHeader, 0, {}, {}});

    const QList<QStringView> lines = splitLines(text);

    for (const QStringView &line : lines)
        if (line.contains(QLatin1String("Device ID"))) {
            // Blanks and tabs around the id are not part of it.
            rec.devID = DeviceIdTrimmed(strBetween(QChar(u'\t'), QChar(u'\r'), line)).toString();
            break;
        }
    if (trimmedValue(rec.devID).isEmpty()) return refuse(rec, refusal, {TBodyRefusal::NoDeviceId, 0, {}, {}});

    // The first "BATV" line whose next line reads wholly gives the status;
    // when there are such lines and none reads, the first failure refuses.
    std::optional<TBodyRefusal> statusFailure;
    bool statusRead = false;
    for (qsizetype i = 0; i < lines.size() && !statusRead; ++i) {
        if (!lines[i].contains(QLatin1String("BATV")) || i + 1 >= lines.size()) continue;
        TBodyRefusal bad;
        statusRead = readStatusLine(lines[i + 1], int(i + 2), rec, bad);
        if (!statusRead && !statusFailure) statusFailure = bad;
    }
    if (!statusRead && statusFailure) return refuse(rec, refusal, *statusFailure);

    QList<TValueTooLarge> large;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].contains(QLatin1String("CH01"))) {
            if (i + 1 < lines.size()) readChannelLine(lines[i + 1], int(i + 2), rec, large);
            break;
        }
    if (tooLarge) *tooLarge = std::move(large);
    return true;
}

QStringView DeviceIdTrimmed(QStringView id) {
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (!id.isEmpty() && blank(id.front())) id = id.mid(1);
    while (!id.isEmpty() && blank(id.back())) id.chop(1);
    return id;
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
