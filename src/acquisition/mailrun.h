// The mail polling run: reads one mail server's POP3 mailbox once, newest
// message first, and stores every data mail of a configured device.
//
// A message of the newest readCount is read when its date is later than the
// server's lastDT at the start of the run, or when it arrived after the
// server's previous run: its unique id (UIDL) was not among the ids that run
// kept in DATA.mdb (mail_SeenUIDL). So a logger's late backlog, dated before
// what other loggers already moved lastDT to, is still read. The first run
// of a server (no ids kept yet) and a server without UIDL go by the date
// alone. lastDT never rises above the run's start plus one day. The TOPs of
// the window go out in window order and the RETR of each data mail as soon
// as its header has been judged, so the data mails are read and stored
// while the later headers are still asked; when the server allows
// pipelining, both are sent ahead of their answers.
//
// A server that does not offer TOP (its capabilities leave it out, or it
// refuses it) has each mail judged from its whole text (RETR), with the same
// rules; that mail is then read only once, and one whose transfer is cut off
// is a failed retrieval like any other, while the mails read before it are
// stored. A header larger than any data mail's is told and done with; the
// headers held while they are parsed stay within a few megabytes.
//
// A retrieved mail is stored only when its date and subject are those its
// header (TOP) gave, its body names the configured device its subject names
// (blanks around either id aside; the rows carry the id as configured). A
// channel value too large for 32 bits is stored as 0 and told. A mail sent
// with CR CR LF line ends (a server that adds its own CR) is read as its CR
// LF twin, also behind lines a delivery agent put in front with CR LF. A
// mail refused for what it holds (a text without readings, no device id, a
// value that is no number, not that configured device, no text part) is
// told and done with; one that our decoding cannot read is told and read
// again, and passed over (told) only when that failed at three runs in a
// row, as a mail whose retrieval keeps failing (the counts are kept in
// DATA.mdb under the unique ids, or, from a server without them, under what
// it gives for each mail: its size, date and subject). A mail passed over is
// not asked again and holds lastDT back no more; one known only by its place
// (a server without UIDL that never gave its header: its number and size
// under the mail above it) is asked again at each run, since another mail
// may have taken its place, but holds lastDT back no more either and is told
// once. A mail that failed is read once it can be, whatever lastDT says
// meanwhile. A line lost in the middle of a run is connected again, and the
// mail whose command was on it is asked again first, alone: only when it
// loses the line again, sooner than the line gave out on its own, does the
// loss count against it (a line that drops by itself costs no mail
// anything); either way it is done with for the run, so mails that cut the
// line every time never keep a run from the others. A line lost while the
// mailbox is listed ends the reading, told, with nothing counted. With autoSSL,
// a TLS connection falls back to plain only when the TLS port cannot be
// reached. Attachments are saved only of stored mails, at most 64 of one
// mail, never over an existing file, in a folder kept within its bound
// (listed once a run, what the run adds counted).
//
// The data mails are read in batches: while the reading fetches the next
// stretch of the window, earlier ones are decoded and then stored by the
// mail-row writer (mailrows.h), each batch in one transaction with the
// unique ids of the mails it is done with, so a crash loses nothing that the
// next run does not read again (no mail is ever deleted from the server).
// The rows are made durable with one sync before lastDT moves.
//
// A run is addressed by the server's name; it copies the server's settings
// at its start and writes its results back to the server found by name
// again, under the configuration's lock, and saves config.xml once at the
// end. At most one run per server goes at a time.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <atomic>
#include <functional>

#include "services/datetime.h"

namespace mail {
class MimeMessage;
}

// Runs between their first connection attempt and their end.
extern std::atomic<int> MailThreadCount;

// The steps of a run that go on threads of their own beside the reading.
enum class TMailRunStep { Decode, Store, Tell, ParseHeaders };

struct MailRunOptions {
    int connectTimeoutMs = 300000;
    int readTimeoutMs = 300000;
    qint64 maxMessageBytes = 32LL * 1024 * 1024;
    // Extra CA certificates to trust besides the system's (self-made CAs).
    QList<QSslCertificate> extraCaCertificates;
    // Folder of saved attachments; empty: AppDir + "TMP".
    QString attachmentDir;
    // Attachments saved of one mail, and the folder's bound (the oldest
    // files go first).
    int maxAttachmentsPerMail = 64;
    qint64 attachmentDirMaxBytes = 1024LL * 1024 * 1024;
    int attachmentDirMaxFiles = 10000;
    // Ports of the automatic TLS switch (plain, TLS).
    quint16 plainPort = 110;
    quint16 tlsPort = 995;
    // The whole run's time limit; 0: derived from the time-outs and the window.
    qint64 runDeadlineMs = 0;
    // Called on the threads that work beside the reading as each of their
    // steps begins: for a batch, its decoding, storing and telling; for a
    // stretch of headers, their parsing. What it throws fails the step as a
    // failure of the step itself would, and while it waits the step waits.
    // For tests of failing and lagging steps; empty in the program.
    std::function<void(TMailRunStep)> beforeStep;
};

// What one run did (for callers that drive a run directly, and tests).
struct MailRunResult {
    bool ran = false;  // false: unknown server, missing settings or already running
    bool connected = false;
    int messageCount = 0;      // STAT
    int examined = 0;          // headers read
    int stored = 0;            // mails whose original row was written
    int failed = 0;            // data mails that failed (retrieval or storing)
    bool interrupted = false;  // a dropped line or a stop request ended the reading early
    bool saved = false;        // config.xml written
    TDateTime lastDT = 0;      // the server's lastDT after the run
    QString databaseError;     // why the run read nothing: the database cannot be reached
    // When the first and the last batch with new rows committed, in
    // milliseconds after the run's start (-1: none did).
    qint64 firstRowsMs = -1;
    qint64 lastRowsMs = -1;
    // The time the storing spent writing rows and ids, in milliseconds.
    qint64 storeMs = 0;
    // What the run held of the headers at most, in bytes: collected and not
    // yet judged; handed to the parser at once; read from the server ahead
    // of the answer being collected.
    qint64 headBytesHeldPeak = 0;
    qint64 headStretchPeak = 0;
    qint64 readAheadPeak = 0;
};

// The defaults for runs started by StartMailRun (time-outs, extra CAs).
void SetMailRunDefaults(const MailRunOptions &options);
MailRunOptions MailRunDefaults();

// One run on the calling thread; returns when it is over. Refuses (ran =
// false, nothing logged) when a run of the same server is going.
MailRunResult ReceiveEMailDatas(const QString &emailServerName, const MailRunOptions &options);
MailRunResult ReceiveEMailDatas(const QString &emailServerName);

// The mail date: the decoded Date header; when that is missing or earlier
// than 2018/12/01 00:00:00, the first header line holding "CST" read with
// ParseCstDateHeader instead. nullopt when there is no usable date.
// Throws when the CST line cannot be read.
std::optional<TDateTime> MailDateOf(const mail::MimeMessage &message);

// Starts a run on a thread of its own and returns at once. False when a
// run of that server is still going or the runs are being stopped.
bool StartMailRun(const QString &emailServerName);
// True while a run of that server goes.
bool MailRunActive(const QString &emailServerName);
// Asks every run to stop after its current message and waits for them,
// at most timeoutMs; true when none is left. Later starts are refused
// until AllowMailRuns().
bool StopAllMailRuns(int timeoutMs);
void AllowMailRuns();
