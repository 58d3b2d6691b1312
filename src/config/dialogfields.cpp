/*
 * Holds the widget-free logic of the property dialogs. TFieldConverter parses each field's text
 * and keeps only the first failure, so that Error and FailedKey can point at that field.
 * NumericKeyAccepted decides whether a keystroke may enter a numeric field. SplitClipboardItems
 * tokenizes clipboard text, which ParseClipboardCoordinates turns into a longitude and latitude.
 * JoinDateAndTime merges the values of a date picker and a time picker.
 */
#include "config/dialogfields.h"

#include <algorithm>
#include <climits>

#include "services/utils.h"

namespace dlg {

QString FormatInt(int v) { return QString::number(v); }

QString FormatFloat(double v) { return FloatText(v); }

// ---------------------------------------------------------------------------

void TFieldConverter::fail(const QString &key, const QString &label, const QString &reason) {
    // The first failure wins; later failures do not overwrite it.
    if (!fKey.isEmpty()) return;
    // Ok() tests fKey for emptiness, so an empty key is replaced by "?" to keep the failure
    // visible.
    fKey = key.isEmpty() ? QStringLiteral("?") : key;
    // Without a label the key stands in for it in Error().
    fLabel = label.isEmpty() ? key : label;
    fReason = reason;
}

int TFieldConverter::Int(const QString &key, const QString &label, const QString &text, int min, int max) {
    const auto v = ParseIntText(text);
    if (!v) {
        fail(key, label, QStringLiteral("'%1' is not a valid integer value").arg(text));
        return 0;
    }
    // When max is INT_MAX the message names only the lower bound, since the upper one is no real
    // limit.
    if (*v < min || *v > max) {
        if (max == INT_MAX)
            fail(key, label, QStringLiteral("%1 is below the least allowed value %2").arg(*v).arg(min));
        else
            fail(key, label, QStringLiteral("%1 is outside the allowed range %2 to %3").arg(*v).arg(min).arg(max));
        return 0;
    }
    return *v;
}

double TFieldConverter::Float(const QString &key, const QString &label, const QString &text) {
    const auto v = ParseFloatText(text);
    if (!v) {
        fail(key, label, QStringLiteral("'%1' is not a valid floating point value").arg(text));
        return 0;
    }
    return *v;
}

void TFieldConverter::Refuse(const QString &key, const QString &label, const QString &reason) {
    fail(key, label, reason);
}

QString TFieldConverter::Error() const {
    if (Ok()) return QString();
    QString label = fLabel;
    // Captions such as "服务器端口：" or "Port:" end in a colon already.
    while (label.endsWith(QLatin1Char(':')) || label.endsWith(QChar(0xFF1A))) label.chop(1);
    label = label.trimmed();
    // With no label left, the reason stands alone.
    return label.isEmpty() ? fReason : label + QStringLiteral(": ") + fReason;
}

// ---------------------------------------------------------------------------

bool NumericKeyAccepted(QChar ch, const QString &text, int selStart, int selLength) {
    if (ch == QLatin1Char('\b')) return true;
    const int n = static_cast<int>(text.size());
    // Clamping keeps a stale selection inside the text; rest is the text with the selection
    // removed, and the caret sits where the selection began.
    selStart = std::clamp(selStart, 0, n);
    selLength = std::clamp(selLength, 0, n - selStart);
    const QString rest = text.left(selStart) + text.mid(selStart + selLength);
    const int caret = selStart;
    const bool signed_ = rest.startsWith(QLatin1Char('-'));

    // A minus sign is allowed only at the very front and only once; for example with "-12" fully
    // selected from 0, typing '-' is allowed.
    if (ch == QLatin1Char('-')) return caret == 0 && !signed_;
    const bool digit = ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
    if (!digit && ch != QLatin1Char('.')) return false;
    // Nothing goes in front of the sign.
    if (signed_ && caret == 0) return false;

    // The caret is measured within the digits after the sign, so "-" then '.' at caret 1 gives
    // numCaret 0 and is refused.
    const int numCaret = signed_ ? caret - 1 : caret;
    const QString num = signed_ ? rest.mid(1) : rest;
    if (ch == QLatin1Char('.')) {
        if (numCaret == 0) return false;
        if (num.contains(QLatin1Char('.'))) return false;
        return true;
    }
    if (ch == QLatin1Char('0')) {
        // A zero may not go in front of existing digits, for example '0' before "5".
        if (numCaret == 0 && !num.isEmpty()) return false;
        // A second zero after a leading zero is refused unless a '.' already follows it.
        if (num.startsWith(QLatin1Char('0')) && !num.contains(QLatin1Char('.'))) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

QStringList SplitClipboardItems(const QString &text) {
    QStringList items;
    const QChar delim = QLatin1Char('|');
    const QChar quote = QLatin1Char('"');
    // Blank means code units 1 to 32, that is control characters and space.
    auto isBlank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; };
    const qsizetype n = text.size();
    qsizetype p = 0;
    // Past the end, at returns NUL, so the lookahead at(p + 1) for a doubled quote cannot run off
    // the text.
    auto at = [&](qsizetype i) { return i < n ? text.at(i) : QChar(0); };
    while (p < n && isBlank(at(p))) ++p;
    // A NUL character ends the parse.
    while (p < n && at(p) != QChar(0)) {
        QString item;
        if (at(p) == quote) {
            // Inside quotes a doubled quote gives one quote; an unclosed quote takes the rest of
            // the text.
            ++p;
            while (p < n) {
                if (at(p) == quote) {
                    if (at(p + 1) == quote) {
                        item += quote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += at(p++);
            }
        } else {
            const qsizetype start = p;
            while (p < n && at(p).unicode() > 32 && at(p) != delim) ++p;
            item = text.mid(start, p - start);
        }
        items << item;
        while (p < n && isBlank(at(p))) ++p;
        // A '|' that is the last character adds an empty item, for example "1|" gives ["1", ""].
        // For "1||2" the second '|' starts an empty unquoted item, giving ["1", "", "2"].
        if (p < n && at(p) == delim) {
            if (p + 1 >= n) items << QString();
            do {
                ++p;
            } while (p < n && isBlank(at(p)));
        }
    }
    return items;
}

TClipboardCoordinates ParseClipboardCoordinates(const QString &text) {
    TClipboardCoordinates c;
    const QStringList items = SplitClipboardItems(text);
    // For example "116.39|39.91" and "116.39 39.91" both give two items; "1|2|3" is refused.
    if (items.size() != 2) {
        c.result = TClipboardCoordinates::NotTwoItems;
        return c;
    }
    const auto lng = ParseFloatText(items[0]);
    const auto lat = ParseFloatText(items[1]);
    if (!lng || !lat) {
        c.result = TClipboardCoordinates::NotNumbers;
        return c;
    }
    c.result = TClipboardCoordinates::Ok;
    c.longitude = *lng;
    c.lat = *lat;
    return c;
}

TDateTime JoinDateAndTime(TDateTime datePart, TDateTime timePart) {
    const dt::Parts d = dt::Decode(datePart);
    const dt::Parts t = dt::Decode(timePart);
    // Date from the first value, time of day from the second; the milliseconds are set to 0.
    return dt::Encode(d.year, d.month, d.day, t.hour, t.minute, t.second, 0);
}

}  // namespace dlg
