/*
 * Checks a data mail on its way from the server to its rows. Device ids are matched between
 * subject, body and the configured projects while the configuration's lock is held. Texts are
 * prepared for the run log and for messages, and a retrieved mail is compared with its header.
 * Failure counts per server and unique id are kept in mail_FailedUIDL, and a save replaces the
 * server's whole set. TAttachmentFolderBound lists the folder once, at its first Added call, then
 * tracks the file count and bytes itself and deletes the oldest files first; TrimAttachmentFolder
 * is a bound used once.
 */
#include "acquisition/mailchecks.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <vector>

#include "acquisition/mailparser.h"
#include "config/config.h"

namespace {

// Blank means no character above U+0020, so an empty id, or one made only of spaces, tabs or
// control characters, counts as blank and never matches a subject.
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

bool BodyDeviceMatchesSubject(TConfig &cfg, const QString &subject, const QString &bodyId, QString *configuredId) {
    const QStringView id = DeviceIdTrimmed(bodyId);
    // The ids are compared without outer blanks and tabs. A matching device whose untrimmed id the
    // subject also holds wins at once; otherwise the first match in configuration order is the
    // fallback. Example: body " A1", configured "A1 ", subject "xA1y": the subject lacks "A1 ", so
    // the fallback returns "A1 ".
    if (BlankId(id.toString()) || !subject.contains(id, Qt::CaseSensitive)) return false;
    auto lock = cfg.Lock();
    const TDevice *found = nullptr;
    for (const TProject &p : cfg.Projects())
        for (const TDevice &d : p.devs) {
            if (DeviceIdTrimmed(d.id) != id) continue;
            if (subject.contains(d.id, Qt::CaseSensitive)) {
                if (configuredId) *configuredId = d.id;
                return true;
            }
            if (!found) found = &d;
        }
    if (!found) return false;
    if (configuredId) *configuredId = found->id;
    return true;
}

QString LogSafeText(const QString &text, int maxChars) {
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), maxChars) + 8);
    qsizetype shown = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Counts source characters, not output characters: an escaped character counts as one
        // though it adds several, so the output can be longer than maxChars. With maxChars 0, any
        // non-empty text becomes just "...".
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
        // Only a % followed by 1-9 whose argument exists is replaced. Scanning goes on in the
        // text, not in the inserted argument, so %1 with the argument "x%2" yields "x%2". A place
        // beyond args, such as %5 with two args, stays as written.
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
    // Two absent dates agree; two present dates may differ by at most half a second.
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
        // Rows with an empty id or a count of zero or less are skipped, and counts are clamped to
        // one million so they fit an int.
        if (!uid.isEmpty() && n > 0) out.insert(uid, int(std::min<qint64>(n, 1000000)));
    }
    return out;
}

void SaveRetrievalFailures(TDbConnection &conn, const QString &serverName, const TRetrievalFailures &failures) {
    // Deleting and then reinserting in one transaction makes the stored set exactly the given one,
    // minus entries with an empty id or a count of zero or less.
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
    TAttachmentFolderBound bound(dir, maxBytes, maxFiles);
    // An empty list triggers the first listing, so the bound is applied to the folder as it
    // stands.
    return bound.Added({});
}

TAttachmentFolderBound::TAttachmentFolderBound(QString dir, qint64 maxBytes, int maxFiles)
    : fDir(std::move(dir)), fMaxBytes(maxBytes), fMaxFiles(maxFiles) {}

int TAttachmentFolderBound::Added(const QStringList &paths) {
    if (!fListed) {
        // The listing holds the files just added.
        fListed = true;
        const QDir d(fDir);
        if (!d.exists()) return 0;
        // Symbolic links are left out of the listing, so they are never counted or deleted; hidden
        // and system files are included. The sort, oldest first with ties broken by name, sets the
        // deletion order.
        QFileInfoList files = d.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System);
        std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
            const QDateTime ta = a.lastModified(), tb = b.lastModified();
            if (ta != tb) return ta < tb;
            return a.fileName() < b.fileName();
        });
        for (const QFileInfo &f : files) {
            fFiles.push_back({f.filePath(), f.size()});
            fBytes += f.size();
        }
        fCount = fFiles.size();
    } else {
        // Later additions are appended without a new listing, so they count as the newest. A path
        // whose size cannot be read adds 0 bytes but still counts as one file.
        for (const QString &p : paths) {
            const qint64 size = QFileInfo(p).size();
            fFiles.push_back({p, size});
            fBytes += size;
            ++fCount;
        }
    }
    int removed = 0;
    // Example: a limit of 2 files and a folder holding 3 files of 10 bytes each: the oldest is
    // removed, leaving 2 files and 20 bytes.
    while (!fFiles.empty() && (fCount > fMaxFiles || fBytes > fMaxBytes)) {
        const File f = fFiles.front();
        fFiles.pop_front();
        // A file that cannot be deleted stays counted: the next ones go.
        if (!QFile::remove(f.path)) continue;
        ++removed;
        --fCount;
        fBytes -= f.size;
    }
    return removed;
}
