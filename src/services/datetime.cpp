#include "services/datetime.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <cmath>

namespace dt {

namespace {
const QDate kEpoch(1899, 12, 30);

// Splits a day count into date and milliseconds of the day, rounding to
// the millisecond so that 0.999999 of a second does not show as :59.
void split(TDateTime t, QDate &date, qint64 &msOfDay) {
    qint64 totalMs = static_cast<qint64>(std::llround(t * kSecondsPerDay * 1000.0));
    qint64 days = totalMs / 86400000;
    qint64 rem = totalMs % 86400000;
    if (rem < 0) {  // negative date-times: the fraction still counts forward
        rem += 86400000;
        days -= 1;
    }
    date = kEpoch.addDays(days);
    msOfDay = rem;
}
}  // namespace

TDateTime Encode(int year, int month, int day, int hour, int minute, int second, int msec) {
    QDate d(year, month, day);
    double days = static_cast<double>(kEpoch.daysTo(d));
    double frac = (hour * 3600.0 + minute * 60.0 + second + msec / 1000.0) / kSecondsPerDay;
    return days + frac;
}

Parts Decode(TDateTime t) {
    QDate d;
    qint64 ms;
    split(t, d, ms);
    Parts p;
    p.year = d.year();
    p.month = d.month();
    p.day = d.day();
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>((ms / 60000) % 60);
    p.second = static_cast<int>((ms / 1000) % 60);
    p.msec = static_cast<int>(ms % 1000);
    return p;
}

TDateTime DateOf(TDateTime t) {
    Parts p = Decode(t);
    return Encode(p.year, p.month, p.day);
}

TDateTime FromQDateTime(const QDateTime &q) {
    QDateTime local = q.toLocalTime();
    QDate d = local.date();
    QTime tm = local.time();
    return Encode(d.year(), d.month(), d.day(), tm.hour(), tm.minute(), tm.second(), tm.msec());
}

QDateTime ToQDateTime(TDateTime t) {
    Parts p = Decode(t);
    return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, p.msec));
}

TDateTime Now() { return FromQDateTime(QDateTime::currentDateTime()); }

// The parts written as four digits of year and two of each other part, with
// the separators between them (0: none), digit by digit, as each stored
// row's dates are (a year outside 0..9999 as QString::number writes it,
// padded to four).
static QString joined(const Parts &p, char16_t date, char16_t middle, char16_t time) {
    QString out;
    out.reserve(19);
    if (p.year >= 0 && p.year <= 9999) {
        for (int div : {1000, 100, 10, 1}) out += QChar(char16_t(u'0' + p.year / div % 10));
    } else {
        out = QString::number(p.year).rightJustified(4, QLatin1Char('0'));
    }
    const char16_t seps[] = {date, date, middle, time, time};
    const int parts[] = {p.month, p.day, p.hour, p.minute, p.second};
    for (int k = 0; k < 5; ++k) {
        if (seps[k]) out += QChar(seps[k]);
        out += QChar(char16_t(u'0' + parts[k] / 10 % 10));
        out += QChar(char16_t(u'0' + parts[k] % 10));
    }
    return out;
}

QString ToText(TDateTime t) { return joined(Decode(t), u'/', u' ', u':'); }

QString ToFileStamp(TDateTime t) { return joined(Decode(t), 0, 0, 0); }

QString ToDbText(TDateTime t) { return joined(Decode(t), u'-', u' ', u':'); }

std::optional<TDateTime> FromText(const QString &s) {
    static const QRegularExpression re(QStringLiteral(
        "^\\s*(\\d{4})[/\\-.](\\d{1,2})[/\\-.](\\d{1,2})(?:[ T]+(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?)?\\s*$"));
    QRegularExpressionMatch m = re.match(s);
    if (!m.hasMatch()) return std::nullopt;
    int y = m.captured(1).toInt(), mo = m.captured(2).toInt(), d = m.captured(3).toInt();
    int h = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    int mi = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    int se = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    if (!QDate::isValid(y, mo, d) || h > 23 || mi > 59 || se > 59) return std::nullopt;
    return Encode(y, mo, d, h, mi, se);
}

std::optional<TDateTime> FromDbText(const QString &s) { return FromText(s); }

TDateTime RoundToSecond(TDateTime t) { return std::round(t * kSecondsPerDay) / kSecondsPerDay; }

}  // namespace dt
