// The checks a data mail passes on its way from the mail server to its
// rows, each on its own so that any writer of mail rows can call them: the
// device a mail names, whether a retrieved mail is the one its header said,
// the count of failed retrievals a mail gathers over the runs (kept in
// DATA.mdb beside the seen ids), and the attachment folder (how many files
// one mail may leave there, names that are never replaced, a bound on the
// folder).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

#include "services/database.h"
#include "services/datetime.h"
#include "services/mimemessage.h"

class TConfig;

// ---------------------------------------------------------------------------
// The device of a data mail.

// The id of the first configured device (configuration order) whose id is
// not blank and occurs in the subject; empty when there is none.
QString SubjectDeviceID(TConfig &cfg, const QString &subject);

// Whether a mail may be stored under the id its body names: that id is the
// id of a configured device, and the subject holds it. Blanks and tabs at
// either end are part of neither id (the device dialog keeps an id as
// typed). *configuredId: the device's id as configured, which the rows
// carry (of several devices whose ids match so, the first whose configured
// id the subject holds as it stands).
bool BodyDeviceMatchesSubject(TConfig &cfg, const QString &subject, const QString &bodyId,
                              QString *configuredId = nullptr);

// A text from a mail (an id, a subject) as the run log may show it: control
// characters as \xNN, at most maxChars characters (longer texts end in
// "...").
QString LogSafeText(const QString &text, int maxChars = 64);

// A message text with its places %1 ... %9 filled in one pass (a filled-in
// text holding "%2" stays as it is; a text without a place is left alone).
QString FillMessage(const QString &text, const QStringList &args);

// ---------------------------------------------------------------------------
// A retrieved mail against the header TOP gave for its message number.

// True when the dates agree (to the second) and the subjects are the same.
bool RetrievedMatchesHeader(const std::optional<TDateTime> &headerDate, const QString &headerSubject,
                            const std::optional<TDateTime> &retrievedDate, const QString &retrievedSubject);

// ---------------------------------------------------------------------------
// Failed retrievals of a mail, by server and unique id, over the runs
// (table mail_FailedUIDL). A mail whose retrieval failed at this many runs
// in a row is passed over.

constexpr int kMaxRetrievalFailures = 3;
using TRetrievalFailures = QHash<QByteArray, int>;

// Creates the table when DATA.mdb lacks it. Throws TDbError.
void EnsureRetrievalFailureTable(TDbConnection &conn);
// The counts the server's runs kept.
TRetrievalFailures LoadRetrievalFailures(TDbConnection &conn, const QString &serverName);
// Replaces the server's counts by failures, in one transaction (a mail not
// in failures has none). Throws TDbError.
void SaveRetrievalFailures(TDbConnection &conn, const QString &serverName, const TRetrievalFailures &failures);

// ---------------------------------------------------------------------------
// The attachment folder (the files are written by
// mail::SaveAttachmentFiles, which never replaces one).

struct TAttachmentLimits {
    int perMail = 64;                           // attachments saved of one mail
    qint64 folderBytes = 1024LL * 1024 * 1024;  // the folder's bound in bytes ...
    int folderFiles = 10000;                    // ... and in files
};

// Deletes the oldest files of dir (by time of last change, then name) until
// it holds at most maxFiles files of at most maxBytes bytes together.
// Returns how many it deleted.
int TrimAttachmentFolder(const QString &dir, qint64 maxBytes, int maxFiles);

// The same bound kept over many additions (one run's) with one listing of
// the folder: listed at the first addition, then counted, the files added
// going last in the order of age.
class TAttachmentFolderBound {
public:
    TAttachmentFolderBound(QString dir, qint64 maxBytes, int maxFiles);
    // Files just written to the folder; deletes the oldest files while the
    // folder is over its bound. Returns how many it deleted.
    int Added(const QStringList &paths);

private:
    struct File {
        QString path;
        qint64 size = 0;
    };
    QString fDir;
    qint64 fMaxBytes;
    int fMaxFiles;
    bool fListed = false;
    std::deque<File> fFiles;  // those that may go, oldest first
    qint64 fCount = 0;        // files in the folder
    qint64 fBytes = 0;        // their bytes
};
