// Widget-free logic of the property dialogs: converting the texts of a
// dialog's fields into values (every field first, so that a refusal changes
// nothing), the numeric key filter of the coordinate and limit fields, and
// the reading of a map position from the clipboard's text.
#pragma once

#include <QString>
#include <QStringList>

#include "services/datetime.h"

namespace dlg {

// Texts shown in a dialog's fields, in the form of config.xml (FloatText
// of services/utils.h): "116.460917", "0", "-12.5".
QString FormatInt(int v);
QString FormatFloat(double v);

// Converts the fields of one OK. Each call converts one field; the first
// field that fails is remembered (its key, its shown name and the reason)
// and the later calls still return a value (0) so that the caller can read
// all fields in one go and then ask Ok() before it assigns anything.
//
//   dlg::TFieldConverter c;
//   int port = c.Int("edt_sevPort", "Port", edt_sevPort->text(), 1, 65535);
//   double lng = c.Float("edt_Long", "Longitude", edt_Long->text());
//   if (!c.Ok()) { show c.Error(); focus c.FailedKey(); return; }
//   ... assign everything ...
class TFieldConverter {
public:
    // A decimal integer within [min, max].
    int Int(const QString &key, const QString &label, const QString &text, int min = INT_MIN, int max = INT_MAX);
    // A finite floating-point number.
    double Float(const QString &key, const QString &label, const QString &text);
    // Refuses a field for a reason of the caller's (a cross-field check).
    void Refuse(const QString &key, const QString &label, const QString &reason);

    bool Ok() const { return fKey.isEmpty(); }
    // Object name of the first field that failed (empty when none did).
    QString FailedKey() const { return fKey; }
    // "<label>: <reason>", e.g. "Port: '' is not a valid integer value".
    QString Error() const;

private:
    void fail(const QString &key, const QString &label, const QString &reason);
    QString fKey, fLabel, fReason;
};

// The key filter of the coordinate and limit fields: whether a typed
// character, replacing the selection (selLength characters from selStart),
// keeps the field on its way to a plain decimal number. Backspace always
// passes; otherwise only digits, one "." but not in first place, one "-" in
// front, and no zero that would lead a whole number.
bool NumericKeyAccepted(QChar ch, const QString &text, int selStart, int selLength);

// The items of a clipboard text such as the position the map page copies
// ("116.39|39.91"): "|" or white space between items, an empty item where
// "|" follows "|" or ends the text, and a quoted item ("" for a quote
// inside) that may hold either.
QStringList SplitClipboardItems(const QString &text);

// A map position read from the clipboard.
struct TClipboardCoordinates {
    enum Result { Ok, NotTwoItems, NotNumbers } result = NotTwoItems;
    double longitude = 0;
    double lat = 0;
};
// Exactly two items that are both numbers (longitude, then latitude).
TClipboardCoordinates ParseClipboardCoordinates(const QString &text);

// The time a date picker and a time picker stand for together: the
// calendar date of the first and the time of day of the second, to the
// whole second.
TDateTime JoinDateAndTime(TDateTime datePart, TDateTime timePart);

}  // namespace dlg
