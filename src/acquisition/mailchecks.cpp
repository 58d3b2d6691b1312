#include "acquisition/mailchecks.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <vector>

#include "config/config.h"

namespace {

bool BlankId(const QString &id) {
    return std::none_of(id.begin(), id.end(), [](QChar c) { return c.unicode() > 0x20; });
}

}  // namespace

QString SubjectDeviceID(TConfig &cfg, const QString &subject) {
    auto lock = cfg.Lock();
    for (const TProject &p : cfg.Projects())
        for (const TDevice &d : p.devs)
            if (!BlankId(d.id) && subject.contains(d.id, Qt::CaseSensitive)) return d.id;
    return QString();
}

bool BodyDeviceMatchesSubject(TConfig &cfg, const QString &subject, const QString &bodyId) {
    if (BlankId(bodyId) || !subject.contains(bodyId, Qt::CaseSensitive)) return false;
    auto lock = cfg.Lock();
    for (const TProject &p : cfg.Projects())
        for (const TDevice &d : p.devs)
            if (d.id == bodyId) return true;
    return false;
}

QString LogSafeText(const QString &text, int maxChars) {
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), maxChars) + 8);
    qsizetype shown = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (shown >= maxChars) {
            out += QStringLiteral("...");
            break;
        }
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
        ++shown;
    }
    return out;
}

QString FillMessage(const QString &text, const QStringList &args) {
    QString out;
    out.reserve(text.size() + 64);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('%') && i + 1 < text.size() && text[i + 1] >= QLatin1Char('1') &&
            text[i + 1] <= QLatin1Char('9')) {
            const qsizetype k = text[i + 1].unicode() - u'1';
            if (k < args.size()) {
                out += args[k];
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool RetrievedMatchesHeader(const std::optional<TDateTime> &headerDate, const QString &headerSubject,
                            const std::optional<TDateTime> &retrievedDate, const QString &retrievedSubject) {
    if (headerDate.has_value() != retrievedDate.has_value()) return false;
    if (headerDate && std::abs(*headerDate - *retrievedDate) > dt::kOneSecond / 2) return false;
    return headerSubject == retrievedSubject;
}

// ---------------------------------------------------------------------------
// Failed retrievals

void EnsureRetrievalFailureTable(TDbConnection &conn) {
    conn.Exec(
        QStringLiteral("CREATE TABLE IF NOT EXISTS mail_FailedUIDL (ServerName TEXT NOT NULL, UIDL TEXT NOT NULL, "
                       "Failures INTEGER NOT NULL, PRIMARY KEY (ServerName, UIDL)) STRICT, WITHOUT ROWID"));
}

TRetrievalFailures LoadRetrievalFailures(TDbConnection &conn, const QString &serverName) {
    TRetrievalFailures out;
    TDbStatement st(conn, QStringLiteral("SELECT UIDL, Failures FROM mail_FailedUIDL WHERE ServerName = ?"),
                    {serverName});
    while (st.Next()) {
        const QByteArray uid = st.AsText(0).toLatin1();
        const qint64 n = st.AsInteger(1);
        if (!uid.isEmpty() && n > 0) out.insert(uid, int(std::min<qint64>(n, 1000000)));
    }
    return out;
}

void SaveRetrievalFailures(TDbConnection &conn, const QString &serverName, const TRetrievalFailures &failures) {
    TDbTransaction tx(conn, true);
    conn.Execute(QStringLiteral("DELETE FROM mail_FailedUIDL WHERE ServerName = ?"), {serverName});
    for (auto it = failures.cbegin(); it != failures.cend(); ++it) {
        if (it.key().isEmpty() || it.value() <= 0) continue;
        conn.Execute(
            QStringLiteral("INSERT OR REPLACE INTO mail_FailedUIDL (ServerName, UIDL, Failures) VALUES (?, ?, ?)"),
            {serverName, QString::fromLatin1(it.key()), it.value()});
    }
    tx.Commit();
}

// ---------------------------------------------------------------------------
// The attachment folder

int TrimAttachmentFolder(const QString &dir, qint64 maxBytes, int maxFiles) {
    const QDir d(dir);
    if (!d.exists()) return 0;
    QFileInfoList files = d.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System);
    qint64 bytes = 0;
    for (const QFileInfo &f : files) bytes += f.size();
    if (files.size() <= maxFiles && bytes <= maxBytes) return 0;
    std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        const QDateTime ta = a.lastModified(), tb = b.lastModified();
        if (ta != tb) return ta < tb;
        return a.fileName() < b.fileName();
    });
    int removed = 0;
    qsizetype left = files.size();
    for (const QFileInfo &f : files) {
        if (left <= maxFiles && bytes <= maxBytes) break;
        if (QFile::remove(f.filePath())) {
            ++removed;
            --left;
            bytes -= f.size();
        }
    }
    return removed;
}
