// Date-times as the system keeps them: a double of days since 1899-12-30
// 00:00 local time, the time of day as the fraction. Zero lies before every
// real date. Texts use fixed separators whatever the process locale.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

using TDateTime = double;

namespace dt {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kOneSecond = 1.0 / kSecondsPerDay;

// Local wall-clock time now, to the millisecond.
TDateTime Now();

// Build / split a date-time from calendar fields (local time, no zone maths).
TDateTime Encode(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0);
struct Parts {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, msec = 0;
};
Parts Decode(TDateTime t);

// Whole days part (the date at midnight) and the fraction.
TDateTime DateOf(TDateTime t);

TDateTime FromQDateTime(const QDateTime &q);  // taken in local time
QDateTime ToQDateTime(TDateTime t);           // local time

// "yyyy/MM/dd HH:mm:ss" — configuration file and run log.
QString ToText(TDateTime t);
// "yyyyMMddHHmmss" — file names.
QString ToFileStamp(TDateTime t);
// "yyyy-MM-dd HH:mm:ss" — database column text.
QString ToDbText(TDateTime t);

// Parses "yyyy/MM/dd HH:mm:ss" (also '-' or '.' as date separator, the
// time part optional, one- or two-digit fields). Empty or unreadable: nullopt.
std::optional<TDateTime> FromText(const QString &s);
// Parses the database column text "yyyy-MM-dd HH:mm:ss".
std::optional<TDateTime> FromDbText(const QString &s);

// Rounds to whole seconds (the database keeps whole seconds).
TDateTime RoundToSecond(TDateTime t);

}  // namespace dt
