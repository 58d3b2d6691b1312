// Export of a search result to a tab-separated text file that spreadsheet
// programs open: UTF-8 with a byte-order mark, one line per row ended by
// CR LF, every field (the captions in the first line) followed by a TAB.
// Times are written as "yyyy/MM/dd HH:mm:ss", integers in decimal and
// physical values in the shortest text that reads back as the same number.
// A text field (a caption, the time, the device id, or a value column that
// holds no number) that begins with "=", "+", "-" or "@" gets a leading
// apostrophe, so that a spreadsheet shows it rather than running it as a
// formula; numbers are written as they are, negative ones too.
//
// The file is written beside its destination and renamed over it only when
// the whole text was written, so a failed or cancelled export leaves an
// existing file of that name as it was.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

#include "query/search.h"

// The proposed file name: "DEV" + the device id (characters a file name
// cannot hold replaced by "_") + "_OriginalDatas" or "_PhysicalDatas" + the
// start as "yyyyMMddHHmmss" + "_" + the end likewise + ".xls".
QString ExportFileName(const QString &devID, TSearchTable table, TDateTime start, TDateTime end);
// A text made safe as part of a file name: path separators, the characters
// Windows refuses (<>:"|?*), control characters and a leading dot become "_".
QString SafeFileNamePart(const QString &text);

// A text as a spreadsheet must show it: with a leading apostrophe when it
// begins with "=", "+", "-" or "@".
QString SpreadsheetText(const QString &text);

// The bytes of the header line and of one row (without the byte-order mark).
QByteArray ExportHeaderLine(const QStringList &captions);
QByteArray ExportRowLine(const TSearchRow &row);
// The byte-order mark that starts the file.
QByteArray ExportByteOrderMark();

// Called after each row with the rows written so far; returning false cancels.
using TExportProgress = std::function<bool(qint64 done)>;

struct TExportResult {
    bool ok = false;
    bool cancelled = false;
    qint64 rows = 0;
    QString error;  // why the export failed
};

// Writes the result of request with these captions to fileName. Never throws:
// query and file errors come back in the result.
TExportResult ExportSearch(TDbConnection &conn, const TSearchRequest &request, const QStringList &captions,
                           const QString &fileName, const TExportProgress &progress = {});
