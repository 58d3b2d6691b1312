#include "query/export.h"

#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <exception>

QString SafeFileNamePart(const QString &text) {
    static const QString kRefused = QStringLiteral("/\\<>:\"|?*");
    QString s = text;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || kRefused.contains(c) || (i == 0 && c == QLatin1Char('.')))
            s[i] = QLatin1Char('_');
    }
    return s;
}

QString ExportFileName(const QString &devID, TSearchTable table, TDateTime start, TDateTime end) {
    return QStringLiteral("DEV") + SafeFileNamePart(devID) +
           (table == TSearchTable::Original ? QStringLiteral("_OriginalDatas") : QStringLiteral("_PhysicalDatas")) +
           dt::ToFileStamp(start) + QLatin1Char('_') + dt::ToFileStamp(end) + QStringLiteral(".xls");
}

QByteArray ExportByteOrderMark() { return QByteArray("\xEF\xBB\xBF", 3); }

QString SpreadsheetText(const QString &text) {
    if (text.isEmpty()) return text;
    switch (text.front().unicode()) {
    case '=':
    case '+':
    case '-':
    case '@': return QLatin1Char('\'') + text;
    default: return text;
    }
}

namespace {

// A text field: tabs and line breaks inside it would break the layout, and
// a start that a spreadsheet reads as a formula is made plain text.
QByteArray textField(QString s) {
    s.replace(QLatin1Char('\t'), QLatin1Char(' '));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return SpreadsheetText(s).toUtf8();
}

// A field's text by its column: the ID and the value columns are numbers (a
// negative number stays a number); the time and the device id are texts. A
// value that is no number where a number belongs is written as a text.
QByteArray fieldText(const QVariant &v, int col) {
    if (!v.isValid() || v.isNull()) return {};
    if (col == kColDateTime) return textField(SearchTimeText(v));
    if (col == kColID || IsSeriesColumn(col)) {
        switch (v.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::Int: return QByteArray::number(v.toLongLong());
        case QMetaType::Double: return QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
        default: break;
        }
    }
    return textField(v.toString());
}

}  // namespace

QByteArray ExportHeaderLine(const QStringList &captions) {
    QByteArray line;
    for (const QString &c : captions) {
        line += textField(c);
        line += '\t';
    }
    line += "\r\n";
    return line;
}

QByteArray ExportRowLine(const TSearchRow &row) {
    QByteArray line;
    for (int c = 0; c < row.size(); ++c) {
        line += fieldText(row[c], c);
        line += '\t';
    }
    line += "\r\n";
    return line;
}

TExportResult ExportSearch(TDbConnection &conn, const TSearchRequest &request, const QStringList &captions,
                           const QString &fileName, const TExportProgress &progress) {
    TExportResult res;
    // Only a regular file is ever replaced: a device, a pipe or a folder of
    // that name is left alone.
    const QFileInfo target(fileName);
    if (target.exists() && !target.isFile()) {
        res.error = QStringLiteral("%1 is no regular file").arg(fileName);
        return res;
    }
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        res.error = file.errorString();
        return res;
    }
    bool writeFailed = false;
    auto put = [&](const QByteArray &bytes) {
        if (!writeFailed && file.write(bytes) != bytes.size()) writeFailed = true;
    };
    put(ExportByteOrderMark());
    put(ExportHeaderLine(captions));
    try {
        SearchForEach(conn, request, [&](const TSearchRow &row) {
            put(ExportRowLine(row));
            ++res.rows;
            if (writeFailed) return false;
            if (progress && !progress(res.rows)) {
                res.cancelled = true;
                return false;
            }
            return true;
        });
    } catch (const std::exception &e) {
        file.cancelWriting();
        res.error = QString::fromUtf8(e.what());
        return res;
    }
    if (res.cancelled) {
        file.cancelWriting();
        return res;
    }
    if (writeFailed) {
        res.error = file.errorString();
        file.cancelWriting();
        return res;
    }
    if (!file.commit()) {
        res.error = file.errorString();
        return res;
    }
    res.ok = true;
    return res;
}
