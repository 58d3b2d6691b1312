#include "acquisition/mailrun.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "acquisition/batchpipeline.h"
#include "acquisition/dbstore.h"
#include "acquisition/mailchecks.h"
#include "acquisition/mailparser.h"
#include "acquisition/mailrows.h"
#include "config/config.h"
#include "services/connpool.h"
#include "services/database.h"
#include "services/events.h"
#include "services/heap.h"
#include "services/language.h"
#include "services/mimemessage.h"
#include "services/pop3client.h"
#include "services/runlog.h"
#include "services/utils.h"

#include <sqlite3.h>

std::atomic<int> MailThreadCount{0};

namespace {

// The runs' shared state. Kept until the process ends (never destroyed), so
// that a run thread still ending while the program exits finds it intact.
struct TRunState {
    std::mutex mutex;
    std::condition_variable cv;
    std::set<QString> active;  // servers whose run goes
    std::atomic<bool> stopping{false};
    MailRunOptions defaults;
};
TRunState &gState = *new TRunState;

// Holds a server's run slot for the lifetime of a run.
class RunSlot {
public:
    explicit RunSlot(const QString &name) : fName(name) {
        std::lock_guard<std::mutex> lock(gState.mutex);
        if (gState.stopping.load() || gState.active.count(name)) return;
        gState.active.insert(name);
        fHeld = true;
    }
    ~RunSlot() { Release(); }
    RunSlot(RunSlot &&o) noexcept : fName(o.fName), fHeld(o.fHeld) { o.fHeld = false; }
    RunSlot(const RunSlot &) = delete;
    RunSlot &operator=(const RunSlot &) = delete;
    bool Held() const { return fHeld; }
    void Release() {
        if (!fHeld) return;
        // Notified under the lock: a waiter that sees the slot free may let
        // the program end, so nothing of ours may touch shared state after.
        std::lock_guard<std::mutex> lock(gState.mutex);
        gState.active.erase(fName);
        fHeld = false;
        gState.cv.notify_all();
    }

private:
    QString fName;
    bool fHeld = false;
};

// Counts a run in MailThreadCount from its first connection attempt to its
// end; the count never goes below 0.
class ThreadCountGuard {
public:
    ThreadCountGuard() { ++MailThreadCount; }
    ~ThreadCountGuard() {
        int v = MailThreadCount.load();
        while (v > 0 && !MailThreadCount.compare_exchange_weak(v, v - 1)) {
        }
    }
};

const QString kTab = QStringLiteral("\t");

// The decoded values of a data mail as one run-log line. It is built for
// every data mail: the numbers go into one buffer of characters first.
QString ValuesLine(const TMonitorDataSource &s) {
    char buf[1024];
    char *p = buf;
    char *const end = buf + sizeof buf;
    auto text = [&](const char *t) {
        while (*t && p < end) *p++ = *t++;
    };
    auto number = [&](int v) { p = std::to_chars(p, end, v).ptr; };
    text("\tBatVol=");
    number(s.batVol);
    text("\tChgVol=");
    number(s.chgVol);
    text("\tSigVal=");
    number(s.sigValue);
    text("\tTmpVal=");
    number(s.temperature);
    for (int k = 1; k <= 32; ++k) {
        text(k < 10 ? "\tCH0" : "\tCH");
        number(k);
        text("=");
        number(s.chValue[size_t(k - 1)]);
    }
    QString line;
    line.reserve(48 + s.devID.size() + (p - buf));
    line += QLatin1String("DeviceID=");
    line += s.devID;
    line += QLatin1String("\tDataDT=");
    line += dt::ToText(s.datetime);
    line += QLatin1String(buf, p - buf);
    return line;
}

// Why a retrieved body is not stored, naming the mail by its number.
QString RefusalText(int n, const TBodyRefusal &why) {
    switch (why.kind) {
    case TBodyRefusal::NoData: return FillMessage(GetLanguageMessage(331), {QString::number(n)});
    case TBodyRefusal::BrokenHeader: return FillMessage(GetLanguageMessage(332), {QString::number(n)});
    case TBodyRefusal::NoDeviceId: return FillMessage(GetLanguageMessage(22), {QString::number(n)});
    case TBodyRefusal::BadNumber:
        return FillMessage(GetLanguageMessage(23),
                           {QString::number(n), QString::number(why.line), why.field, LogSafeText(why.text)});
    case TBodyRefusal::None: break;
    }
    return FillMessage(GetLanguageMessage(330), {QString::number(n)});
}

// Makes the run's commits durable before lastDT moves: a WAL database
// commits with synchronous=NORMAL (see TDbConnection::Open), so a power
// failure could take the newest commits back; one sync of the log at the
// end of the run makes them all durable. False with the reason.
bool SyncRunWrites(QString &error) {
    try {
        TPooledConn conn(myConnPool, kWriterConnWaitMs);
        SyncWriteAheadLog(*conn);
        return true;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("Unknown error");
    }
    return false;
}

// The one thread of an object that works beside the run: started with the
// object (none when no thread can be had: Running() says so), told to close
// and joined by Close(), which the object's destructor calls before its own
// members end. The thread waits on fChanged under fMutex and returns once
// fClosing is set.
class TWorkerThread {
public:
    TWorkerThread(const TWorkerThread &) = delete;
    TWorkerThread &operator=(const TWorkerThread &) = delete;
    bool Running() const { return fThread.joinable(); }

protected:
    TWorkerThread() = default;
    ~TWorkerThread() = default;
    template <class Loop>
    void Start(Loop loop) {
        try {
            fThread = std::thread(std::move(loop));
        } catch (...) {
        }
    }
    void Close() {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fClosing = true;
            fChanged.notify_all();
        }
        if (fThread.joinable()) fThread.join();
    }

    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fClosing = false;

private:
    std::thread fThread;
};

// Keeps the write-ahead log on the disk while the storing goes on, on a
// thread of its own: after each batch it syncs the log, so that the one sync
// at the end of the run finds little left to write; once the log has grown
// past kPages it copies it into the database file instead (a checkpoint
// syncs the log first). A request while one runs makes it run once more,
// so the storing never waits for the disk. What is left at the end goes
// with the next checkpoint of any writer.
class TLogCheckpointer : public TWorkerThread {
public:
    // Pages of log after which the storing asks for a checkpoint.
    static constexpr int kPages = 1000;
    TLogCheckpointer() {
        Start([this] { Loop(); });
    }
    ~TLogCheckpointer() { Close(); }
    // After a committed batch; checkpoint: the log has grown past kPages.
    void Request(bool checkpoint) {
        std::lock_guard<std::mutex> lock(fMutex);
        fWanted = true;
        fCheckpoint = fCheckpoint || checkpoint;
        fChanged.notify_one();
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(fMutex);
        for (;;) {
            fChanged.wait(lock, [&] { return fWanted || fClosing; });
            if (fClosing) return;
            const bool checkpoint = fCheckpoint;
            fWanted = false;
            fCheckpoint = false;
            lock.unlock();
            try {
                TPooledConn conn(myConnPool, 1000);
                if (checkpoint)  // PASSIVE: copies what it can without waiting for readers or writers
                    sqlite3_wal_checkpoint_v2(conn->Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
                else
                    SyncWriteAheadLog(*conn);
            } catch (...) {
            }
            lock.lock();
        }
    }
    bool fWanted = false;
    bool fCheckpoint = false;
};

}  // namespace

void SetMailRunDefaults(const MailRunOptions &options) {
    std::lock_guard<std::mutex> lock(gState.mutex);
    gState.defaults = options;
}

MailRunOptions MailRunDefaults() {
    std::lock_guard<std::mutex> lock(gState.mutex);
    return gState.defaults;
}

std::optional<TDateTime> MailDateOf(const mail::MimeMessage &message) {
    // A missing or unreadable header counts as the earliest date, so the
    // CST repair gets its chance; without it there is no usable date.
    const TDateTime r = DataMailDate(message.Date().value_or(0), message.RawHeaderLines());
    if (r <= 0) return std::nullopt;
    return r;
}

MailRunResult ReceiveEMailDatas(const QString &emailServerName) {
    return ReceiveEMailDatas(emailServerName, MailRunDefaults());
}

namespace {

// Commands (TOP and RETR) sent ahead of their answers when the server
// allows pipelining.
constexpr int kCommandsAhead = 128;

// What became of one message of the run's window.
enum class TMailState { NotReached, Done, Failed };

// The start of the keys a mail's failed reads are counted under on a server
// without unique ids (TMailRun::KeyByContent, TMailRun::KeyByPlace). It holds
// a blank, which no unique id does, so the two never meet. A key of a mail
// whose header never came holds its place (kKeyByPlace), which another mail
// may take over.
const QByteArray kKeyWithoutUid = "no-uidl ";
const QByteArray kKeyByPlace = kKeyWithoutUid + "n=";

struct TWindowMail {
    int n = 0;
    QByteArray uid;                     // empty: the server gives no ids
    QByteArray failKey;                 // what its failed reads are counted under (see KeyByContent)
    bool seenBefore = false;            // the previous run was done with it
    std::optional<TDateTime> seenDate;  // its date as that run kept it
    bool needTop = false;
    bool dataMail = false;
    TMailState state = TMailState::NotReached;
    std::optional<TDateTime> date;
    QString subject;
    QStringList lines;        // run-log lines of the examination, written in mail order
    int prevFailures = 0;     // runs in a row that could not read it, before this one
    bool readFailed = false;  // this run could not read it (retrieval or decoding), by its own fault
    bool headFailed = false;  // its header (or its whole text asked in place of it) did not come
    bool left = false;        // the line was lost on it, not by its fault: read at the next run, nothing counted
    bool gone = false;        // no longer on the server after a new connection
    bool idKept = false;      // a batch of this run kept its unique id
    bool headAsked = false;   // its header was asked: on its way, or come
    bool byRetr = false;      // its header came with the whole mail (a server without TOP) ...
    QByteArray whole;         // ... which is held here until it is judged or read
    QByteArray placeKey;      // its key by place, once made (TMailRun::KeyByPlace)

    // The runs in a row that could not read it, this one included, when
    // this one could not either.
    int Failures() const { return prevFailures + 1; }
    // Passed over: it could not be read at so many runs in a row before this
    // one, under a key that tells it from every other mail (its unique id,
    // or its size, date and subject). It is not asked again and holds lastDT
    // back no more. A mail known only by its place gets that key when its
    // header failed in this run, after it was asked: it is asked at each run.
    bool PassedOver() const { return prevFailures >= kMaxRetrievalFailures && !failKey.isEmpty(); }
    // This run could not read it either (its retrieval or its decoding
    // failed), and that makes so many runs in a row that it holds lastDT
    // back no more (and is passed over from now on, where its key allows);
    // before that it is read again at the next run.
    bool FailedTooOften() const { return !failKey.isEmpty() && Failures() >= kMaxRetrievalFailures; }
    // That is told once, at the run that makes it so many.
    bool TellFailedTooOften() const { return !failKey.isEmpty() && Failures() == kMaxRetrievalFailures; }
};

// What became of a mail of the window while the headers were collected.
enum class THeadTurn {
    Pending,     // not reached yet, or its TOP is on its way
    NotReached,  // the collecting ended before it
    Skipped,     // gone from the server
    NoTop,       // done with before, no header asked
    Got,         // its header came
    Failed,      // its header could not be had: read again at the next run
    Settled      // done with, told why, without a header (too large)
};

// A header as the examination reads it.
struct THead {
    std::optional<TDateTime> date;
    QString subject;
};

// Headers parsed on a thread of their own while the next ones come in, in
// stretches of so many headers or bytes.
constexpr size_t kHeadsToParse = 32;
constexpr qint64 kStretchBytes = 1024 * 1024;
// A header (TOP's answer) larger than this is no data mail's: the mail is
// told and done with. The headers (or, from a server without TOP, whole
// mails) collected and not yet judged or handed to the storing stay within
// kHeadBytesHeld, but for the one the run needs next.
constexpr qint64 kMaxHeaderBytes = 1024 * 1024;
constexpr qint64 kHeadBytesHeld = 4 * 1024 * 1024;

// A command on its way: its answer comes after those of the commands
// before it.
struct TOnLine {
    bool top = false;    // a header: TOP, or RETR from a server without TOP
    size_t i = 0;        // its mail's place in the window
    bool whole = false;  // a header asked by RETR
    bool alone = false;  // asked alone on a new connection, after the line was lost on it
};

// What a lost line costs the mail whose command was on it.
enum class TLossCost {
    AskAlone,  // nothing yet: it is asked again first, alone on a new connection
    Charged,   // lost again when asked alone, sooner than the line gave out on its own: its fault
    Left       // lost again, but no sooner than the line gives out anyway: read at the next run
};

// Parses the stretches of headers handed to it, in the order handed, on
// one thread of its own (at once on the caller's when no thread starts),
// into heads by the mails' places. The places of a parsed stretch are
// handed back by Done; their heads are then the caller's to read.
class THeadParser : public TWorkerThread {
public:
    using Stretch = std::vector<std::pair<size_t, QByteArray>>;
    // before: called as each stretch's parsing begins (may be empty).
    THeadParser(THead *heads, std::function<void(TMailRunStep)> before) : fHeads(heads), fBefore(std::move(before)) {
        Start([this] { Loop(); });
    }
    ~THeadParser() { Close(); }

    void Hand(Stretch stretch) {
        if (!Running()) {
            Parse(stretch);
            for (const auto &entry : stretch) fDone.push_back(entry.first);
            return;
        }
        std::lock_guard<std::mutex> lock(fMutex);
        fTodo.push_back(std::move(stretch));
        ++fBusy;
        fChanged.notify_all();
    }
    // The places parsed since the last call; wait: waits for some while a
    // stretch is still being parsed.
    std::vector<size_t> Done(bool wait) {
        std::unique_lock<std::mutex> lock(fMutex);
        if (wait) fChanged.wait(lock, [&] { return !fDone.empty() || fBusy == 0; });
        return std::exchange(fDone, {});
    }
    // A stretch handed is not yet parsed, or its places not yet taken.
    bool Pending() {
        std::lock_guard<std::mutex> lock(fMutex);
        return fBusy > 0 || !fDone.empty();
    }

private:
    void Parse(const Stretch &stretch) {
        try {
            if (fBefore) fBefore(TMailRunStep::ParseHeaders);
        } catch (...) {
            for (const auto &entry : stretch) fHeads[entry.first] = THead();  // read as headers without a date
            return;
        }
        for (const auto &[k, raw] : stretch) {
            try {
                mail::MimeMessage head;
                head.ParseHeader(raw);
                fHeads[k].date = MailDateOf(head);
                fHeads[k].subject = head.Subject();
            } catch (...) {
                fHeads[k] = THead();  // reads as a header without a date
            }
        }
    }
    void Loop() {
        std::unique_lock<std::mutex> lock(fMutex);
        for (;;) {
            fChanged.wait(lock, [&] { return !fTodo.empty() || fClosing; });
            if (fClosing) return;
            const Stretch stretch = std::move(fTodo.front());
            fTodo.pop_front();
            lock.unlock();
            Parse(stretch);
            lock.lock();
            for (const auto &entry : stretch) fDone.push_back(entry.first);
            --fBusy;
            fChanged.notify_all();
        }
    }

    THead *fHeads;
    const std::function<void(TMailRunStep)> fBefore;
    std::deque<Stretch> fTodo;
    std::vector<size_t> fDone;
    int fBusy = 0;  // stretches handed and not yet parsed
};

// What the decoding of a retrieved data mail gave.
struct TDecodedMail {
    enum class Kind {
        Rows,        // to be stored
        Refused,     // done with for what the mail holds, told why (a text without readings, no device
                     // id, a value that is no number, not the configured device, no text part),
                     // nothing stored
        Mismatch,    // not the mail its header announced: read again at the next run
        Unreadable,  // our decoding could not read it: read again at the next run, passed over
                     // (told) once that failed at kMaxRetrievalFailures runs in a row
        Error        // a failure around it (the configuration, the storing's thread): read again
    };
    Kind kind = Kind::Error;
    QString line;               // Rows: the values line; else the line that tells why
    QStringList notes;          // Rows: the values too large for 32 bits, each told (stored as 0)
    QString reason;             // Unreadable: what the decoding said, if anything
    bool failedRead = false;    // our decoding could not read it (Unreadable, or passed over for that)
    TMonitorDataSource source;  // Rows: dated with the retrieved mail's date
    QList<mail::MimeAttachment> attachments;
};

// One position of the window as the reading hands it to the storing. Its
// lines are told first; then what "then" says happens to the mail.
struct TReadItem {
    enum class Then {
        Nothing,   // only the lines
        DoneAt,    // done with at date r, nothing to store
        FailedAt,  // its retrieval failed: read again at the next run
        Store      // retrieved: decode and store raw
    };
    TWindowMail *m = nullptr;
    int n = 0;  // its message number when it was read (a new connection may renumber m)
    QStringList lines;
    Then then = Then::Nothing;
    TDateTime r = 0;
    QByteArray raw;
    TDecodedMail decoded;
};

// A stretch of the window: the mails read for one transaction.
struct TReadBatch {
    std::vector<TReadItem> items;
    qint64 bytes = 0;
    std::vector<std::optional<TMailStored>> stored;  // by item: what became of its rows
};

// Data mails to a batch, and the bytes of mail after which a batch is
// handed over early (so the batches on their way to the storing hold at
// most some 16 MB of mail).
constexpr int kBatchMails = 100;
constexpr qint64 kBatchBytes = 2LL * 1024 * 1024;

// One mail run over one server, in the steps a run goes through: prepare,
// open the database, connect, list the mailbox, examine the window (TOP),
// read the data mails (RETR) and finish (lastDT, seen ids, config.xml).
class TMailRun {
public:
    TMailRun(const QString &name, const MailRunOptions &opt) : fName(name), fOpt(opt), fWriter(myConfig, name) {}
    MailRunResult Run();

private:
    bool Prepare();
    bool OpenDatabase();
    void SetUpClient();
    bool ConnectServer();
    bool ListMailbox();
    void Examine();
    void Read();
    void Finish();

    // The examination and the reading share the line (on the run's thread):
    // the TOPs go out in window order, and the RETR of each data mail as
    // soon as its header has been judged, so that the data mails come in
    // and are stored while the later headers are still asked.
    void PostAhead();
    bool PostTops(int ahead);
    bool StepHeaders();
    void CollectTop(size_t i);
    void ParseStretch();
    void HarvestParsed(bool wait);
    void HeaderLineLost(size_t i, const QString &error, bool alone);
    void HeaderFailed(size_t i, bool itsFault);
    // The line was lost while the command of mail m was the oldest on it:
    // what that costs m, told into lines.
    TLossCost CostOfLoss(const TWindowMail &m, bool alone, QStringList &lines, const QString &error) const;
    // After a lost line: a new connection for what follows mail i (whose
    // command was on the line), or the end of the reading. lines tells it.
    bool ConnectAgain(size_t i, QStringList &lines);
    // Asks mail i again (its header, or its retrieval) alone on the new
    // connection; a line gone at once ends the reading.
    void AskAlone(size_t i, bool header);
    // This run could not read mail m either: true when that makes so many
    // runs in a row that it holds lastDT back no more (told into lines once).
    bool CountFailedRead(TWindowMail &m, QStringList &lines) const;
    // What the failed reads of a mail are counted under over the runs: its
    // unique id; on a server without unique ids what the server gives for
    // it: its size with its date and subject once its header came
    // (KeyByContent), else its place (KeyByPlace): its number and size under
    // the mail above it, so that a new mail of the same size that takes its
    // number under other mails has a count of its own.
    QByteArray KeyByContent(const TWindowMail &m, TDateTime date, const QString &subject) const;
    // Made once a mail: what it names is judged before it is first asked for.
    const QByteArray &KeyByPlace(size_t i);
    // A mail without a unique id: its failures are counted under key.
    void CountFailuresUnder(TWindowMail &m, const QByteArray &key);
    // A mail not read in this run holds lastDT below its date, or where it
    // stands when its date is not known.
    void HoldBelow(const std::optional<TDateTime> &date) { CapAt(date ? *date - dt::kOneSecond : fStartLastDT); }
    void EndHeaders(size_t from);
    void JudgeReady();
    void Judge(size_t i);
    void LineGone();
    bool Receive(size_t i, TReadBatch &batch);
    void RetrievalFailed(TWindowMail &m, TReadItem &item);
    void RetrievalLeft(TWindowMail &m, TReadItem &item);
    QString OverCapLine(const TWindowMail &m) const;
    // The headers held stay within kHeadBytesHeld: waits for the parser
    // while it has some to free.
    void MakeRoomForHeads();
    void ReleaseHead(size_t i);
    // The steps of the storing (on the decoding and storing threads).
    void DecodeBatch(TReadBatch &batch) const;
    TDecodedMail DecodeMail(const TWindowMail &m, int n, const QByteArray &raw) const;
    void CheckDevice(const TWindowMail &m, int n, TDecodedMail &d) const;
    void PassOverWhenFailedTooOften(const TWindowMail &m, int n, TDecodedMail &d) const;
    void StoreBatches(const std::vector<TReadBatch *> &batches);
    void TellBatch(TReadBatch &batch);
    void TakeResult(TReadItem &item, const TMailStored *stored);
    // A step of the storing threw: the mails it worked on fail with its text.
    void StepFailed(TReadBatch &batch, TPipelineStep step, const std::exception_ptr &e);

    // After a lost line: connects again within the run and finds the
    // window's mails again (by their unique ids). False with the reason.
    bool CanReconnect() const;
    bool Reconnect(QString *error);
    // What the connections of the run carried at most before they ended
    // (see CostOfLoss).
    void NoteWhatTheLineCarried();
    // The attachments of a stored mail, then the folder's bound.
    void SaveStoredAttachments(int n, const QList<mail::MimeAttachment> &attachments, const QString &dir);

    QString Tag() const { return QLatin1Char('[') + fName + QLatin1Char(']'); }
    bool IsDataSubject(const QString &subject) const;
    // Dates are whole seconds; half a second absorbs rounding.
    bool NewerThanStart(TDateTime r) const { return r > fStartLastDT + dt::kOneSecond / 2; }
    // Called by the reading and the telling thread alike.
    void CapAt(TDateTime limit) {
        std::lock_guard<std::mutex> lock(fCapMutex);
        if (!fCap || limit < *fCap) fCap = limit;
    }
    // After a failed command: a stop or the run's deadline ends the reading;
    // the deadline is logged once. True when the line is gone.
    bool LineLost();

    const QString fName;
    const MailRunOptions fOpt;
    MailRunResult fResult;
    QElapsedTimer fClock;
    TEMailServer fSev;
    QStringList fKnownIDs;
    TDateTime fStartLastDT = 0;
    TDateTime fCeiling = 0;  // lastDT never rises above the run's start + one day
    std::optional<TSeenMails> fPrevSeen;
    TRetrievalFailures fPrevFailures;
    bool fWal = false;  // DATA.mdb is in WAL mode: the run's commits want one sync at the end

    mail::Pop3Client fClient;
    qint64 fDeadlineMs = 0;
    bool fDeadlineLogged = false;
    bool fPipelining = false;
    bool fTopRefused = false;  // the server answers no TOP: headers are asked by RETR
    bool fHaveUids = false;
    bool fListed = false;
    bool fConnSsl = false;  // the settings that connected
    int fConnPort = 0;
    qint64 fMostBytes = 0;  // the most bytes and commands an ended connection of the run carried
    int fMostCommands = 0;
    QHash<int, qint64> fSizes;
    std::vector<TWindowMail> fWindow;

    // The commands on their way, oldest first.
    std::deque<TOnLine> fOnLine;
    // The examination: each mail's turn and header, the next mail whose TOP
    // is not sent yet, the mails judged so far (a beginning of the window),
    // whether the collecting of headers ended early, whether a mail has been
    // passed over yet (told once).
    std::vector<THeadTurn> fTurns;
    std::vector<THead> fHeads;
    // Headers collected and not yet handed to the parser, which fills
    // fHeads (declared after it, so it ends first).
    THeadParser::Stretch fStretch;
    std::unique_ptr<THeadParser> fParser;
    size_t fNextTop = 0;  // the first mail that may still want its header asked
    size_t fJudged = 0;
    std::vector<qint64> fHeadBytes;  // by mail: the bytes collected for its header and held
    qint64 fHeldBytes = 0;           // their sum
    qint64 fStretchBytes = 0;        // of fStretch
    bool fHeadsEnded = false;
    bool fOldPassed = false;
    // The reading: whether it goes on, and the next mail whose RETR is not
    // sent yet.
    bool fReading = false;
    size_t fNextRetr = 0;
    QString fTmpDir;                                     // folder of saved attachments
    std::optional<TAttachmentFolderBound> fFolderBound;  // of fTmpDir, from the first saved attachment on

    // The storing and the telling (each on its thread while the reading
    // goes on; the results below are the telling's).
    TMailRowWriter fWriter;
    TLogCheckpointer *fCheckpointer = nullptr;  // while the reading goes on
    bool fCommitted = false;                    // a batch of this run committed
    qint64 fStoreNs = 0;                        // the storing thread's time in the database
    int fTrimmedFiles = 0;                      // attachment files the folder's bound took this run

    // What lastDT may rise to at the end: the newest date of the mails this
    // run is done with, but no further than just below the oldest mail it did
    // not read (failed, left or not reached); not at all when such a mail's
    // date is not known (HoldBelow).
    TDateTime fNewestDone = 0;
    std::mutex fCapMutex;
    std::optional<TDateTime> fCap;  // under fCapMutex
    bool fChanged = false;
};

bool TMailRun::IsDataSubject(const QString &subject) const {
    // A subject holding one of the ids known at the start is a data mail
    // without asking the configuration again (whose lock the worker's
    // conversions hold often); any other subject is checked against the
    // configuration as it is then, so a device added during the run counts.
    for (const QString &id : fKnownIDs)
        if (subject.contains(id, Qt::CaseSensitive)) return true;
    return SubjectHasDeviceID(subject);
}

bool TMailRun::LineLost() {
    if (fClient.DeadlinePassed() && !fDeadlineLogged) {
        fDeadlineLogged = true;
        WriteRunLog(GetLanguageMessage(302) + Tag() + GetLanguageMessage(325) + kTab +
                    QString::number(fDeadlineMs / 1000.0, 'f', 1) + GetLanguageKeyword(QStringLiteral("TIMEUNIT_SEC")));
    }
    return !fClient.Connected();
}

// A lost line is connected again, and the mail whose command was on it is
// asked again first, alone (CostOfLoss says what the loss costs it). Each
// new connection brings the run forward: the mail asked alone is done with
// for this run whether it comes or not, so mails that cut the line every time
// cannot keep the run from the others; the run's deadline bounds them all.
bool TMailRun::CanReconnect() const { return fConnPort > 0 && !gState.stopping.load() && !fClient.DeadlinePassed(); }

// The same server and settings that connected at the start; the window's
// mails are found again by their unique ids (message numbers may move when
// another client deleted mails meanwhile). A server without unique ids is
// read on only when its mailbox still holds as many messages.
bool TMailRun::Reconnect(QString *error) {
    if (!fClient.Connect(fSev.sevAddr, quint16(fConnPort), fConnSsl, fSev.user, fSev.pass)) {
        *error = fClient.LastError();
        return false;
    }
    int count = 0;
    if (!fClient.Stat(count)) {
        *error = fClient.LastError();
        return false;
    }
    if (!fHaveUids) {
        if (count == fResult.messageCount) return true;
        *error = QStringLiteral("STAT: %1 messages, %2 before").arg(count).arg(fResult.messageCount);
        fClient.Quit();
        return false;
    }
    QHash<int, QByteArray> uids;
    if (!fClient.Uidl(uids)) {
        *error = fClient.LastError();
        return false;
    }
    QHash<QByteArray, int> byUid;
    for (auto it = uids.cbegin(); it != uids.cend(); ++it) byUid.insert(it.value(), it.key());
    for (TWindowMail &m : fWindow) {
        const auto it = byUid.constFind(m.uid);
        if (m.uid.isEmpty() || it == byUid.cend())
            m.gone = true;
        else
            m.n = it.value();
    }
    return true;
}

void TMailRun::NoteWhatTheLineCarried() {
    fMostBytes = std::max(fMostBytes, fClient.LineBytesIn());
    fMostCommands = std::max(fMostCommands, fClient.LineCommands());
}

// A line that drops by itself (a provider or a firewall that ends sessions
// after so many commands, bytes or seconds) must cost no mail anything, while
// a mail that cuts the line every time must not be asked for ever. A loss
// therefore counts against a mail only where the mail shows it is the cause:
// asked again alone, first on a new connection, it loses the line again
// before that connection carried as many bytes and commands as another
// connection of the run carried before it ended. Lost no sooner than that,
// the loss may be the line's own limit: the mail is left for the next run,
// holding lastDT back, with nothing counted. So it is too when a stop or the
// run's deadline took the line.
TLossCost TMailRun::CostOfLoss(const TWindowMail &m, bool alone, QStringList &lines, const QString &error) const {
    const QString n = QString::number(m.n);
    if (!CanReconnect()) {
        lines << GetLanguageMessage(316) + kTab + FillMessage(GetLanguageMessage(334), {n, error});
        return TLossCost::Left;
    }
    if (!alone) {
        lines << GetLanguageMessage(316) + kTab + FillMessage(GetLanguageMessage(334), {n, error});
        return TLossCost::AskAlone;
    }
    if (fClient.LineBytesIn() < fMostBytes && fClient.LineCommands() < fMostCommands) {
        lines << GetLanguageMessage(316) + kTab + FillMessage(GetLanguageMessage(335), {n, error});
        return TLossCost::Charged;
    }
    lines << GetLanguageMessage(316) + kTab + FillMessage(GetLanguageMessage(336), {n, error});
    return TLossCost::Left;
}

// The line is gone: what was on it is asked again on a new connection (the
// same server and settings), mail i first. A server that cannot be reached
// again or refuses the new login, a stop request or the run's deadline end
// the reading before mail i, and nothing is counted against any mail.
bool TMailRun::ConnectAgain(size_t i, QStringList &lines) {
    LineGone();
    LineLost();  // tells the deadline, once
    NoteWhatTheLineCarried();
    if (CanReconnect()) {
        lines << GetLanguageMessage(302) + Tag() + GetLanguageMessage(27);
        QString err;
        if (Reconnect(&err)) return true;
        lines << GetLanguageMessage(302) + Tag() + GetLanguageMessage(306) + kTab + err;
    }
    fResult.interrupted = true;
    EndHeaders(i);
    return false;
}

void TMailRun::AskAlone(size_t i, bool header) {
    TWindowMail &m = fWindow[i];
    const bool whole = header && fTopRefused;
    const QString cmd = header && !fTopRefused ? QStringLiteral("TOP %1 0") : QStringLiteral("RETR %1");
    if (!fClient.Post(cmd.arg(m.n).toLatin1())) {
        LineGone();
        fResult.interrupted = true;
        EndHeaders(i);
        return;
    }
    fOnLine.push_back({header, i, whole, true});
    if (header) m.headAsked = true;
}

void TMailRun::SaveStoredAttachments(int n, const QList<mail::MimeAttachment> &attachments, const QString &dir) {
    if (attachments.isEmpty()) return;
    QString error;
    QStringList written;
    if (!mail::SaveAttachmentFiles(dir, attachments, fOpt.maxAttachmentsPerMail, &written, &error))
        WriteRunLog(GetLanguageMessage(316) + kTab + error);
    if (attachments.size() > fOpt.maxAttachmentsPerMail)
        WriteRunLog(FillMessage(GetLanguageMessage(29), {QString::number(n), QString::number(attachments.size()),
                                                         QString::number(fOpt.maxAttachmentsPerMail)}));
    // The folder is listed once a run; what the run adds is counted.
    if (!fFolderBound) fFolderBound.emplace(dir, fOpt.attachmentDirMaxBytes, fOpt.attachmentDirMaxFiles);
    fTrimmedFiles += fFolderBound->Added(written);
}

MailRunResult TMailRun::Run() {
    fClock.start();
    WriteRunLog(GetLanguageMessage(301) + Tag());
    if (!Prepare() || !OpenDatabase()) return fResult;
    fResult.ran = true;
    {
        ThreadCountGuard counted;
        SetUpClient();
        if (ConnectServer()) {
            fResult.connected = true;
            WriteRunLog(GetLanguageMessage(302) + Tag() + GetLanguageMessage(308));
            if (ListMailbox()) {
                Examine();
                Read();
            }
        }
        Finish();
        fClient.Quit();
        fResult.readAheadPeak = fClient.ReadAheadPeak();
    }
    return fResult;
}

// Step 1: the server's settings as they are now (results go back by name).
bool TMailRun::Prepare() {
    bool found = false;
    if (myConfig) {
        auto lock = myConfig->Lock();
        found = myConfig->WithEMailServer(fName, [&](TEMailServer &s) { fSev = s; });
        for (const TProject &p : myConfig->Projects())
            for (const TDevice &d : p.devs)
                if (std::any_of(d.id.begin(), d.id.end(), [](QChar c) { return c.unicode() > 0x20; }))
                    fKnownIDs << d.id;
    }
    if (!found) return false;
    if (fSev.sevAddr.isEmpty() || fSev.sevPort == 0 || fSev.user.isEmpty() || fSev.pass.isEmpty()) {
        WriteRunLog(GetLanguageMessage(302) + Tag() + GetLanguageMessage(303));
        return false;
    }
    if (fSev.readCount < 1) {
        WriteRunLog(GetLanguageMessage(302) + Tag() + GetLanguageMessage(304));
        return false;
    }
    fStartLastDT = fSev.lastDT;
    fNewestDone = fStartLastDT;
    fCeiling = dt::Now() + 1.0;
    return true;
}

// Step 2: a run whose database cannot be reached or written reads no mail
// at all (it could store none of it); also creates the tables of seen ids
// and of failed retrievals in an older DATA.mdb and reads what the previous
// runs kept.
bool TMailRun::OpenDatabase() {
    QString cause;
    try {
        TPooledConn conn(myConnPool, kWriterConnWaitMs);
        // A connection that cannot write could store nothing (the pool
        // does not lend it again).
        if (conn->OpenedReadOnly())
            throw TDbError(QStringLiteral("The database %1 is read-only (attempt to write a readonly database)")
                               .arg(conn->Path()));
        VerifyDataTables(*conn);
        fWal = conn->QueryText(QStringLiteral("PRAGMA journal_mode"))
                   .value_or(QString())
                   .compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
        EnsureSeenMailTable(*conn);
        fPrevSeen = LoadSeenMails(*conn, fName);
        if (!fPrevSeen) ForgetUnmarkedSeenMails(*conn, fName);
        EnsureRetrievalFailureTable(*conn);
        fPrevFailures = LoadRetrievalFailures(*conn, fName);
        return true;
    } catch (const std::exception &e) {
        cause = QString::fromUtf8(e.what());
    } catch (...) {
        cause = QStringLiteral("Unknown error");
    }
    // The pool only says that it could not connect; the reason is its own.
    if (TDataConnectionPool *const pool = myConnPool; pool && !pool->LastOpenError().isEmpty())
        cause += kTab + pool->LastOpenError();
    fResult.databaseError = cause;
    WriteRunLog(GetLanguageMessage(302) + Tag() + GetLanguageMessage(323) + kTab + cause);
    return false;
}

// The client and the run's overall deadline: the connect time-out for each
// connection attempt, then one read time-out for the login and listing and
// one more for every ten messages of the window.
void TMailRun::SetUpClient() {
    fClient.SetConnectTimeout(fOpt.connectTimeoutMs);
    fClient.SetReadTimeout(fOpt.readTimeoutMs);
    fClient.SetMaxMessageSize(fOpt.maxMessageBytes);
    fClient.AddCaCertificates(fOpt.extraCaCertificates);
    // The one certificate the operator trusts for this server, if any.
    fClient.SetTrustedCertificate(fSev.certSHA256);
    fClient.SetCancelFlag(&gState.stopping);
    const qint64 attempts = fSev.autoSSL ? 2 : 1;
    fDeadlineMs = fOpt.runDeadlineMs > 0
                      ? fOpt.runDeadlineMs
                      : attempts * fOpt.connectTimeoutMs + qint64(fOpt.readTimeoutMs) * (1 + (fSev.readCount + 9) / 10);
    fClient.SetDeadline(QDeadlineTimer(fDeadlineMs));
}

// Step 3: connect; with autoSSL one more attempt with the other setting.
// A TLS attempt falls back to plain only when its port could not be reached
// at all: after a refused certificate, a failed handshake or a refused login
// the password never goes out in clear.
bool TMailRun::ConnectServer() {
    bool ssl = fSev.SSL;
    int port = fSev.sevPort;
    for (int attempt = 1;; ++attempt) {
        WriteRunLog(GetLanguageMessage(305) + Tag() + QStringLiteral("..."));
        QString failure;
        bool unreachable = true;
        bool loginRefused = false;
        if (port < 1 || port > 65535) {
            failure = QStringLiteral("Invalid port %1").arg(port);
        } else if (fClient.Connect(fSev.sevAddr, quint16(port), ssl, fSev.user, fSev.pass)) {
            fConnSsl = ssl;
            fConnPort = port;
            return true;
        } else {
            failure = fClient.LastError();
            unreachable = fClient.LastConnectUnreachable();
            loginRefused = fClient.LastLoginRefused();
        }
        WriteRunLog(GetLanguageMessage(302) + Tag() + GetLanguageMessage(306) + kTab + failure);
        LineLost();
        if (fSev.autoSSL && attempt == 1 && !gState.stopping.load() && !fClient.DeadlinePassed()) {
            if (ssl && !unreachable) {
                // The TLS port answered: the line says whether the login or
                // the TLS connection itself failed.
                const QString why = loginRefused ? GetLanguageMessage(54) : GetLanguageMessage(28);
                WriteRunLog(GetLanguageMessage(302) + Tag() + why);
                return false;
            }
            WriteRunLog(GetLanguageMessage(307) + Tag());
            ssl = !ssl;
            port = ssl ? fOpt.tlsPort : fOpt.plainPort;
            continue;
        }
        return false;
    }
}

// Step 4: what the mailbox holds: the count, the unique ids, the sizes and
// whether commands may be sent ahead. Builds the window, newest first.
bool TMailRun::ListMailbox() {
    if (!AnyProjectNamed()) {
        WriteRunLog(GetLanguageMessage(309));
        return false;
    }
    if (!AnyDeviceWithID()) {
        WriteRunLog(GetLanguageMessage(310));
        return false;
    }
    // A line lost while the mailbox is listed ends the reading, told; nothing
    // is counted against any mail. A refused STAT ends it without a line.
    auto lost = [this] {
        if (!LineLost()) return false;
        WriteRunLog(GetLanguageMessage(302) + Tag() + GetLanguageMessage(337) + kTab + fClient.LastError());
        return true;
    };
    int count = 0;
    if (!fClient.Stat(count)) {
        lost();
        return false;
    }
    fResult.messageCount = count;
    QStringList caps;
    if (fClient.Capa(caps)) {
        fPipelining = caps.contains(QStringLiteral("PIPELINING"));
        // A server that names its capabilities without TOP has none: each
        // mail is judged from its whole text.
        if (!caps.contains(QStringLiteral("TOP"))) {
            fTopRefused = true;
            WriteRunLog(GetLanguageMessage(302) + Tag() + GetLanguageMessage(326));
        }
    } else if (lost()) {
        return false;
    }
    QHash<int, QByteArray> uids;
    fHaveUids = fClient.Uidl(uids);
    if (!fHaveUids && lost()) return false;
    if (!fClient.List(fSizes) && lost()) return false;
    fListed = true;

    const int first = count < fSev.readCount ? 1 : count - fSev.readCount + 1;
    fWindow.reserve(size_t(std::max(0, count - first + 1)));
    for (int n = count; n >= first; --n) {
        TWindowMail m;
        m.n = n;
        m.uid = uids.value(n);
        m.failKey = m.uid;
        if (!m.uid.isEmpty()) m.prevFailures = fPrevFailures.value(m.uid);
        if (fPrevSeen && !m.uid.isEmpty()) {
            auto it = fPrevSeen->constFind(m.uid);
            if (it != fPrevSeen->cend()) {
                m.seenBefore = true;
                m.seenDate = it.value();
            }
        }
        fWindow.push_back(std::move(m));
    }
    return true;
}

// Step 5: the header of each message of the window that may hold news (TOP,
// sent ahead when the server allows it). A message is read when its date is
// later than start-lastDT, or when it arrived after the previous run (its id
// was not there then); the others are passed over. A message the previous
// run was done with and whose kept date is not later than start-lastDT (or
// lies beyond the ceiling) costs no TOP, nor does one passed over by its
// unique id. The headers are asked and judged while the reading goes on
// (see PostAhead).
void TMailRun::Examine() {
    for (TWindowMail &m : fWindow) {
        if (m.PassedOver() ||
            (m.seenBefore && (!m.seenDate || !NewerThanStart(*m.seenDate) || *m.seenDate > fCeiling))) {
            m.state = TMailState::Done;
            m.date = m.seenDate;
            continue;
        }
        m.needTop = true;
    }
    fTurns.assign(fWindow.size(), THeadTurn::Pending);
    fHeads.assign(fWindow.size(), THead());
    fHeadBytes.assign(fWindow.size(), 0);
    fParser = std::make_unique<THeadParser>(fHeads.data(), fOpt.beforeStep);
}

// Keeps the line busy, up to kCommandsAhead commands (one when the server
// does not pipeline): the RETRs of the judged data mails first, then the
// next TOPs; nothing while a command asked alone awaits its answer.
void TMailRun::PostAhead() {
    if (!fOnLine.empty() && fOnLine.front().alone) return;
    const int ahead = fPipelining ? kCommandsAhead : 1;
    while (fClient.Posted() < ahead) {
        while (fNextRetr < fJudged &&
               !(fWindow[fNextRetr].dataMail && !fWindow[fNextRetr].gone && !fWindow[fNextRetr].byRetr))
            ++fNextRetr;
        if (fReading && fNextRetr < fJudged) {
            if (!fClient.Post(QStringLiteral("RETR %1").arg(fWindow[fNextRetr].n).toLatin1())) {
                LineGone();  // the reading finds the line gone
                return;
            }
            fOnLine.push_back({false, fNextRetr++});
            continue;
        }
        if (!PostTops(ahead)) return;
    }
}

// The next header asked in window order (TOP, or RETR from a server that
// answers no TOP), passing over the mails that need none (and settling their
// turn) and those whose header came or is on its way. False when none was
// sent.
bool TMailRun::PostTops(int ahead) {
    while (!fHeadsEnded && fNextTop < fWindow.size() && fClient.Posted() < ahead) {
        const size_t i = fNextTop;
        TWindowMail &m = fWindow[i];
        if (fTurns[i] != THeadTurn::Pending || m.headAsked) {
            // settled, or asked already
        } else if (m.gone) {
            fTurns[i] = THeadTurn::Skipped;
        } else if (!m.needTop) {
            fTurns[i] = THeadTurn::NoTop;
        } else if (gState.stopping.load()) {
            // Told by the collecting of the headers on their way (or here when none is).
            if (std::none_of(fOnLine.cbegin(), fOnLine.cend(), [](const TOnLine &c) { return c.top; })) {
                fResult.interrupted = true;
                EndHeaders(i);
            }
            return false;
        } else {
            const QString cmd = fTopRefused ? QStringLiteral("RETR %1") : QStringLiteral("TOP %1 0");
            if (!fClient.Post(cmd.arg(m.n).toLatin1())) {
                LineGone();  // the examination finds the line gone
                return false;
            }
            m.headAsked = true;
            fOnLine.push_back({true, i, fTopRefused});
            ++fNextTop;
            JudgeReady();
            return true;
        }
        ++fNextTop;
        JudgeReady();
    }
    return false;
}

// One step of the examination: the oldest answer on its way when it is a
// TOP's. False when the examination cannot go on now (all asked and judged,
// ended, or a RETR's answer comes first).
bool TMailRun::StepHeaders() {
    PostAhead();
    JudgeReady();
    if (!fHeadsEnded && !fOnLine.empty() && fOnLine.front().top) {
        MakeRoomForHeads();
        CollectTop(fOnLine.front().i);
        JudgeReady();
        return true;
    }
    // No header to collect now: those collected are parsed and judged.
    if (!fStretch.empty() || fParser->Pending()) {
        ParseStretch();
        HarvestParsed(true);
        JudgeReady();
        return true;
    }
    if (fHeadsEnded || !fOnLine.empty()) return false;
    // Nothing on its way: every header was asked, or the line went while
    // the commands were sent; then the header to be asked next is asked
    // alone on a new connection.
    if (!fClient.Connected()) {
        for (size_t k = fNextTop; k < fWindow.size(); ++k) {
            const TWindowMail &m = fWindow[k];
            if (fTurns[k] != THeadTurn::Pending || !m.needTop || m.gone || m.headAsked) continue;
            HeaderLineLost(k, fClient.LastError(), false);
            return true;
        }
    }
    return false;
}

// The answer to the header command of mail i (the oldest on its way): its
// header, or its whole text from a server that answers no TOP.
void TMailRun::CollectTop(size_t i) {
    TWindowMail &m = fWindow[i];
    if (gState.stopping.load()) {
        fResult.interrupted = true;
        EndHeaders(i);
        return;
    }
    const bool whole = fOnLine.front().whole;
    const bool alone = fOnLine.front().alone;
    QByteArray raw;
    if (fClient.CollectMultiLine(raw, whole ? fOpt.maxMessageBytes : kMaxHeaderBytes)) {
        fOnLine.pop_front();  // m.headAsked stays: it is not asked again
        ++fResult.examined;
        if (whole) {
            m.byRetr = true;
            m.whole = raw;  // shares its bytes with the parser's copy
        }
        fHeadBytes[i] = raw.size();
        fHeldBytes += raw.size();
        fStretchBytes += raw.size();
        fResult.headBytesHeldPeak = std::max(fResult.headBytesHeldPeak, fHeldBytes);
        fStretch.emplace_back(i, std::move(raw));
        if (fStretch.size() >= kHeadsToParse || fStretchBytes >= kStretchBytes) ParseStretch();
        return;
    }
    const QString error = fClient.LastError();
    fOnLine.pop_front();
    m.headAsked = false;
    if (!fClient.Connected()) {
        HeaderLineLost(i, error, alone);
        return;
    }
    if (fClient.LastTooLarge()) {
        // Too large to be a data mail's: told and done with, never asked again.
        m.lines << (whole ? OverCapLine(m)
                          : GetLanguageMessage(316) + kTab +
                                FillMessage(GetLanguageMessage(327),
                                            {QString::number(m.n), QString::number(kMaxHeaderBytes)}));
        fTurns[i] = THeadTurn::Settled;
        m.state = TMailState::Done;
        return;
    }
    if (!whole) {
        // A server that answers no TOP: from here on every header is asked
        // with its whole mail (RETR), this one again too.
        if (!fTopRefused) {
            fTopRefused = true;
            m.lines << GetLanguageMessage(302) + Tag() + GetLanguageMessage(326) + kTab + error;
        }
        fNextTop = std::min(fNextTop, i);
        return;
    }
    m.lines << GetLanguageMessage(316) + kTab + error;
    HeaderFailed(i, true);
}

// The line was lost while the header of mail i (or its whole text, asked in
// place of it) was asked: it is asked again first, alone on a new connection,
// unless it was asked so already (CostOfLoss).
void TMailRun::HeaderLineLost(size_t i, const QString &error, bool alone) {
    TWindowMail &m = fWindow[i];
    fNextTop = std::min(fNextTop, i);
    const TLossCost cost = CostOfLoss(m, alone, m.lines, error);
    if (cost != TLossCost::AskAlone) HeaderFailed(i, cost == TLossCost::Charged);
    if (ConnectAgain(i, m.lines) && cost == TLossCost::AskAlone && !m.gone) AskAlone(i, true);
}

// The header of mail i (or its whole text, asked in place of it) did not
// come: read again at the next run, its date unknown. When that was its own
// fault it counts towards passing it over (judged in window order, see
// Receive); else nothing is counted.
void TMailRun::HeaderFailed(size_t i, bool itsFault) {
    TWindowMail &m = fWindow[i];
    fTurns[i] = THeadTurn::Failed;
    m.state = TMailState::Failed;
    m.headFailed = true;
    m.left = !itsFault;
}

// The headers held stay within kHeadBytesHeld: while they pass it, those
// collected are parsed (and judged) first, which frees them, unless the
// parser has none left (the one the run needs next is then collected).
void TMailRun::MakeRoomForHeads() {
    while (fHeldBytes >= kHeadBytesHeld && (!fStretch.empty() || fParser->Pending())) {
        ParseStretch();
        HarvestParsed(true);
        JudgeReady();
    }
}

// Mail i holds no header bytes of the run's any more.
void TMailRun::ReleaseHead(size_t i) {
    fHeldBytes -= fHeadBytes[i];
    fHeadBytes[i] = 0;
    fWindow[i].whole = QByteArray();
}

QByteArray TMailRun::KeyByContent(const TWindowMail &m, TDateTime date, const QString &subject) const {
    const QByteArray size = QByteArray::number(fSizes.value(m.n, -1));
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(size + '\n' + dt::ToDbText(date).toUtf8() + '\n' + subject.toUtf8());
    return kKeyWithoutUid + hash.result().toHex();
}

// The mail above (the next newer one) is named as this run knows it: its
// unique id, its content once its header came, or its own number and size;
// the newest mail of the mailbox has none above it. So a mail cut every time
// keeps its key while newer mails arrive above the one above it and while
// older ones leave (its number then moves, and its count starts again); a
// new mail that takes its number after it left has the same key only when
// the same mail stands above both, or none.
const QByteArray &TMailRun::KeyByPlace(size_t i) {
    TWindowMail &m = fWindow[i];
    if (!m.placeKey.isEmpty()) return m.placeKey;
    auto place = [this](const TWindowMail &w) {
        return QByteArray::number(w.n) + " size=" + QByteArray::number(fSizes.value(w.n, -1));
    };
    QByteArray above = "none";
    if (i > 0) {
        const TWindowMail &a = fWindow[i - 1];
        above = !a.uid.isEmpty() ? a.uid : a.date ? KeyByContent(a, *a.date, a.subject) : "n=" + place(a);
    }
    m.placeKey =
        kKeyByPlace + place(m) + " under " + QCryptographicHash::hash(above, QCryptographicHash::Sha1).toHex().left(16);
    return m.placeKey;
}

void TMailRun::CountFailuresUnder(TWindowMail &m, const QByteArray &key) {
    m.failKey = key;
    m.prevFailures = fPrevFailures.value(key);
}

// The headers collected so far, parsed on the parser's thread while the
// next ones come in.
void TMailRun::ParseStretch() {
    if (fStretch.empty()) return;
    fResult.headStretchPeak = std::max(fResult.headStretchPeak, fStretchBytes);
    fStretchBytes = 0;
    fParser->Hand(std::exchange(fStretch, {}));
}

// The mails whose headers are parsed have their headers (wait: waits for
// some while any are being parsed).
void TMailRun::HarvestParsed(bool wait) {
    for (size_t k : fParser->Done(wait)) {
        if (fTurns[k] == THeadTurn::Pending) fTurns[k] = THeadTurn::Got;
        // A header alone is freed by the parser; a whole mail waits for its judging.
        if (!fWindow[k].byRetr) ReleaseHead(k);
    }
}

// The collecting of headers ends before mail `from`: neither it nor any
// later mail is judged, and no mail is read any more.
void TMailRun::EndHeaders(size_t from) {
    fHeadsEnded = true;
    fReading = false;
    for (size_t k = from; k < fTurns.size(); ++k)
        if (fTurns[k] == THeadTurn::Pending) fTurns[k] = THeadTurn::NotReached;
}

// The line is gone: nothing on its way will be answered. What was sent is
// sent again after a new connection: the TOPs from the oldest unanswered
// one, the RETRs likewise.
void TMailRun::LineGone() {
    for (const TOnLine &c : fOnLine) {
        if (c.top) {
            fNextTop = std::min(fNextTop, c.i);
            fWindow[c.i].headAsked = false;
        } else {
            fNextRetr = std::min(fNextRetr, c.i);
        }
    }
    fOnLine.clear();
}

// Judges the mails whose turn is settled, in window order.
void TMailRun::JudgeReady() {
    HarvestParsed(false);
    while (fJudged < fWindow.size() && fTurns[fJudged] != THeadTurn::Pending &&
           fTurns[fJudged] != THeadTurn::NotReached)
        Judge(fJudged++);
}

// One header in the order of the window: read on (a data mail), passed over
// (not newer than start-lastDT and seen before) or told and done with.
void TMailRun::Judge(size_t i) {
    TWindowMail &m = fWindow[i];
    auto notePassedOver = [&] {
        if (fOldPassed) return;
        fOldPassed = true;
        m.lines << Tag() + GetLanguageMessage(313) + dt::ToText(fStartLastDT) + GetLanguageMessage(314);
    };
    if (fTurns[i] == THeadTurn::NoTop) {
        if (m.state == TMailState::Done && !m.PassedOver() && (!m.date || !NewerThanStart(*m.date))) notePassedOver();
        return;
    }
    if (fTurns[i] != THeadTurn::Got) return;
    const THead head = std::exchange(fHeads[i], THead());
    // A mail retrieved whole to judge it is kept only when it is read on.
    struct Release {
        TMailRun *run;
        size_t i;
        ~Release() {
            if (!run->fWindow[i].dataMail) run->ReleaseHead(i);
        }
    } release{this, i};
    if (!head.date) {
        m.lines << GetLanguageMessage(316) + kTab + FillMessage(GetLanguageMessage(321), {QString::number(m.n)});
        m.state = TMailState::Done;
        return;
    }
    const TDateTime r = *head.date;
    m.date = r;
    m.subject = head.subject;
    if (m.uid.isEmpty()) CountFailuresUnder(m, KeyByContent(m, r, m.subject));
    // A mail that arrived after the previous run, or that a run could not
    // read, is read whatever lastDT says meanwhile (its rows are never
    // doubled): one that failed while known only by its place too.
    const bool arrivedSince = fHaveUids && fPrevSeen && !m.uid.isEmpty() && !m.seenBefore;
    const bool failedBefore = m.prevFailures > 0 || (m.uid.isEmpty() && fPrevFailures.value(KeyByPlace(i)) > 0);
    if (!NewerThanStart(r) && !arrivedSince && !failedBefore) {
        notePassedOver();
        m.state = TMailState::Done;
        return;
    }
    // Passed over by what the server gives for it: told before, not asked again.
    if (m.PassedOver()) {
        m.state = TMailState::Done;
        return;
    }
    if (!IsDataSubject(m.subject)) {
        m.lines << GetLanguageMessage(311) + Tag() + kTab + m.subject + GetLanguageMessage(312);
        m.state = TMailState::Done;
        return;
    }
    m.dataMail = true;
}

// Step 6: the data mails (RETR, sent ahead when the server allows it), in
// batches: the reading takes the window mail by mail once each is judged,
// receives the answers of the data mails and hands a stretch of up to
// kBatchMails of them to the storing, which decodes it and stores it in one
// transaction while the next stretch is read. The run log tells every mail
// in the order of the window.
void TMailRun::Read() {
    fTmpDir = fOpt.attachmentDir.isEmpty() ? AppDir + QStringLiteral("TMP") : fOpt.attachmentDir;
    fReading = !fResult.interrupted;
    fNextRetr = 0;
    // Declared before the pipeline, so it ends after the last batch.
    TLogCheckpointer checkpointer;
    if (checkpointer.Running()) {
        fCheckpointer = &checkpointer;
        fWriter.LeaveCheckpoints();
    }
    auto begin = [this](TMailRunStep step) {
        if (fOpt.beforeStep) fOpt.beforeStep(step);
    };
    TBatchPipeline<TReadBatch> storing(
        [this, begin](TReadBatch &b) {
            begin(TMailRunStep::Decode);
            DecodeBatch(b);
        },
        [this, begin](const std::vector<TReadBatch *> &b) {
            begin(TMailRunStep::Store);
            StoreBatches(b);
        },
        [this, begin](TReadBatch &b) {
            begin(TMailRunStep::Tell);
            TellBatch(b);
        },
        [this](TReadBatch &b, TPipelineStep step, std::exception_ptr e) { StepFailed(b, step, e); });
    TReadBatch batch;
    int dataMails = 0;
    for (size_t i = 0; i < fWindow.size(); ++i) {
        while (i >= fJudged && StepHeaders()) {
        }
        const bool full = !Receive(i, batch);
        if (fWindow[i].dataMail && !fWindow[i].gone) ++dataMails;
        if (full || dataMails >= kBatchMails) {
            storing.Hand(std::exchange(batch, TReadBatch()));
            dataMails = 0;
        }
    }
    if (!batch.items.empty()) storing.Hand(std::move(batch));
    ParseStretch();
    while (fParser->Pending()) HarvestParsed(true);
    // The server closes the session while the last batches are stored.
    if (fOnLine.empty()) fClient.PostQuit();
    storing.Finish();
    fCheckpointer = nullptr;
    // What the reading did not reach holds lastDT back. A mail passed over,
    // or gone from the server, holds nothing back.
    for (const TWindowMail &m : fWindow)
        if (m.state == TMailState::NotReached && !m.gone) HoldBelow(m.date);
}

// Mail i of the window into the batch: its lines and, for a data mail, its
// answer. False when the batch holds as many bytes as it should: it is
// handed over with this mail.
bool TMailRun::Receive(size_t i, TReadBatch &batch) {
    TWindowMail &m = fWindow[i];
    TReadItem &item = batch.items.emplace_back();
    item.m = &m;
    item.n = m.n;
    item.lines = m.lines;
    if (!m.dataMail) {
        if (m.headFailed && !m.left) {
            // Its header failed by its own fault. Counted here, in window
            // order: a key by its place names the mail above it, judged by now.
            if (m.uid.isEmpty()) CountFailuresUnder(m, KeyByPlace(i));
            if (CountFailedRead(m, item.lines)) {
                m.state = TMailState::Done;
                return true;
            }
        }
        if (m.state == TMailState::Done && m.date) {
            item.then = TReadItem::Then::DoneAt;
            item.r = *m.date;
        } else if (m.state == TMailState::Failed) {
            item.then = TReadItem::Then::FailedAt;  // its header did not come: its date is not known
        }
        return true;
    }
    // The later lines are still told. A mail read whole to judge it is in
    // hand: stored whatever became of the line since.
    if (!m.byRetr && (!fReading || m.gone)) return true;
    item.r = *m.date;
    item.lines << GetLanguageMessage(315) + Tag() + kTab + m.subject;
    if (gState.stopping.load()) {
        fResult.interrupted = true;
        fReading = false;
        return true;
    }
    if (m.byRetr) {
        // Retrieved whole to judge it: read already.
        item.raw = std::move(m.whole);
        ReleaseHead(i);
        item.then = TReadItem::Then::Store;
        batch.bytes += item.raw.size();
        return batch.bytes < kBatchBytes;
    }
    // Its RETR goes out once there is room, and its answer comes after those
    // of the TOPs sent before it; the line is kept full meanwhile. After a
    // lost line it is asked again alone on a new connection (CostOfLoss).
    for (;;) {
        for (;;) {
            PostAhead();
            if (fOnLine.empty() || !fOnLine.front().top) break;
            MakeRoomForHeads();
            CollectTop(fOnLine.front().i);
            JudgeReady();
            if (!fReading) return true;
        }
        const bool onLine = !fOnLine.empty() && fOnLine.front().i == i;
        const bool alone = onLine && fOnLine.front().alone;
        if (onLine) fOnLine.pop_front();
        if (onLine && fClient.CollectMultiLine(item.raw)) break;
        item.raw.clear();
        if (onLine && fClient.LastTooLarge()) {
            // Too large to keep: told and done with, never fetched again.
            item.lines << OverCapLine(m);
            item.then = TReadItem::Then::DoneAt;
            return true;
        }
        const QString error = fClient.LastError();
        if (onLine && fClient.Connected()) {
            // Refused by the server.
            item.lines << GetLanguageMessage(316) + kTab + error;
            RetrievalFailed(m, item);
            return true;
        }
        // The line was lost.
        const TLossCost cost = CostOfLoss(m, alone, item.lines, error);
        if (cost == TLossCost::Charged)
            RetrievalFailed(m, item);
        else
            RetrievalLeft(m, item);  // asked alone: until it comes
        if (!ConnectAgain(i, item.lines)) return true;
        fNextRetr = std::max(fNextRetr, i + 1);
        if (m.gone) {
            item.then = TReadItem::Then::Nothing;  // gone from the server: holds nothing back
            m.left = false;
            return true;
        }
        if (cost != TLossCost::AskAlone) return true;
        AskAlone(i, false);
        if (!fReading) return true;
    }
    m.left = false;
    item.then = TReadItem::Then::Store;
    PostAhead();  // the line stays full while the batch is handed over
    batch.bytes += item.raw.size();
    return batch.bytes < kBatchBytes;
}

// A mail whose retrieval failed by its own fault: read again at the next
// run, and passed over once that failed at so many runs in a row.
void TMailRun::RetrievalFailed(TWindowMail &m, TReadItem &item) {
    item.then = CountFailedRead(m, item.lines) ? TReadItem::Then::DoneAt : TReadItem::Then::FailedAt;
}

// A mail whose retrieval the line took, not by its fault: read again at the
// next run, nothing counted.
void TMailRun::RetrievalLeft(TWindowMail &m, TReadItem &item) {
    m.left = true;
    item.then = TReadItem::Then::FailedAt;
}

bool TMailRun::CountFailedRead(TWindowMail &m, QStringList &lines) const {
    m.readFailed = true;
    if (!m.FailedTooOften()) return false;
    if (m.TellFailedTooOften()) {
        QString line = GetLanguageMessage(316) + kTab +
                       FillMessage(GetLanguageMessage(26), {QString::number(m.n), QString::number(m.Failures())});
        if (!m.subject.isEmpty()) line += kTab + LogSafeText(m.subject);
        lines << line;
    }
    return true;
}

// A mail is too large by the bytes that came, whatever LIST said.
QString TMailRun::OverCapLine(const TWindowMail &m) const {
    const qint64 listed = fSizes.value(m.n, -1);
    const qint64 cap = fOpt.maxMessageBytes;
    return GetLanguageMessage(316) + kTab +
           FillMessage(GetLanguageMessage(324),
                       {QString::number(m.n), listed > cap ? QString::number(listed) : QStringLiteral("> %1").arg(cap),
                        QString::number(cap)});
}

// The decoding of a batch's retrieved mails (on a thread of its own). The
// devices their bodies name are then checked against the configuration
// under its lock taken once for the batch, which the storing thread's
// conversions take too.
void TMailRun::DecodeBatch(TReadBatch &batch) const {
    for (TReadItem &item : batch.items) {
        if (item.then != TReadItem::Then::Store) continue;
        item.decoded = DecodeMail(*item.m, item.n, item.raw);
        item.raw = QByteArray();
    }
    {
        std::unique_lock<std::recursive_mutex> lock;
        if (myConfig) lock = myConfig->Lock();
        for (TReadItem &item : batch.items)
            if (item.then == TReadItem::Then::Store && item.decoded.kind == TDecodedMail::Kind::Rows)
                CheckDevice(*item.m, item.n, item.decoded);
    }
    for (TReadItem &item : batch.items)
        if (item.then == TReadItem::Then::Store) PassOverWhenFailedTooOften(*item.m, item.n, item.decoded);
}

// A mail our decoding could not read at so many runs in a row is passed
// over, told with its count (as a retrieval that keeps failing).
void TMailRun::PassOverWhenFailedTooOften(const TWindowMail &m, int n, TDecodedMail &d) const {
    if (d.kind != TDecodedMail::Kind::Unreadable || !m.FailedTooOften()) return;
    d.kind = TDecodedMail::Kind::Refused;
    d.line = GetLanguageMessage(316) + kTab +
             FillMessage(GetLanguageMessage(329), {QString::number(n), QString::number(m.Failures())});
    if (!d.reason.isEmpty()) d.line += kTab + d.reason;
    d.attachments.clear();
}

// A decoded mail is stored only under the configured device its subject
// names (blanks and tabs around either id aside), with that device's id as
// configured; else it is refused.
void TMailRun::CheckDevice(const TWindowMail &m, int n, TDecodedMail &d) const {
    try {
        QString configured;
        if (myConfig && BodyDeviceMatchesSubject(*myConfig, m.subject, d.source.devID, &configured)) {
            d.source.devID = configured;  // the rows carry the id as configured
            return;
        }
        const QString subjectId = myConfig ? SubjectDeviceID(*myConfig, m.subject) : QString();
        d.kind = TDecodedMail::Kind::Refused;
        d.line = GetLanguageMessage(316) + kTab +
                 FillMessage(GetLanguageMessage(24),
                             {QString::number(n), LogSafeText(subjectId), LogSafeText(d.source.devID)});
        d.attachments.clear();
    } catch (...) {
        d = TDecodedMail();
        d.line = GetLanguageMessage(316) + kTab + ExceptionText(std::current_exception());
    }
}

// One retrieved data mail: the mail its header (TOP) announced, a body that
// reads wholly (its device is checked by CheckDevice). A mail refused for
// what it holds is done with; one our decoding cannot read is read again.
TDecodedMail TMailRun::DecodeMail(const TWindowMail &m, int n, const QByteArray &raw) const {
    TDecodedMail d;
    auto unreadable = [&](const QString &reason) {
        d = TDecodedMail();
        d.kind = TDecodedMail::Kind::Unreadable;
        d.failedRead = true;
        d.reason = reason;
        d.line = GetLanguageMessage(316) + kTab + FillMessage(GetLanguageMessage(330), {QString::number(n)});
        if (!reason.isEmpty()) d.line += kTab + reason;
    };
    try {
        mail::MimeMessage msg;
        QString perr;
        if (!msg.Parse(raw, &perr)) {
            unreadable(perr);
            return d;
        }
        // One that is not the mail its header announced is left for the next run.
        const std::optional<TDateTime> date = MailDateOf(msg);
        if (!RetrievedMatchesHeader(m.date, m.subject, date, msg.Subject())) {
            d.kind = TDecodedMail::Kind::Mismatch;
            d.line = GetLanguageMessage(316) + kTab + FillMessage(GetLanguageMessage(25), {QString::number(n)}) + kTab +
                     LogSafeText(m.subject);
            return d;
        }
        if (!msg.HasTextPart() && !msg.Attachments().isEmpty()) {
            d.kind = TDecodedMail::Kind::Refused;
            d.line = GetLanguageMessage(316) + kTab + FillMessage(GetLanguageMessage(328), {QString::number(n)});
            return d;
        }
        // A text that holds no readings, or names no device, is the mail's own
        // content: refused once, and done with.
        TBodyRefusal why;
        QList<TValueTooLarge> tooLarge;
        if (!ParseDataMailBody(msg.BodyText(), d.source, &why, &tooLarge)) {
            d.kind = TDecodedMail::Kind::Refused;
            d.line = GetLanguageMessage(316) + kTab + RefusalText(n, why);
            return d;
        }
        d.kind = TDecodedMail::Kind::Rows;
        d.line = ValuesLine(d.source);
        for (const TValueTooLarge &v : tooLarge)
            d.notes << FillMessage(GetLanguageMessage(333),
                                   {QString::number(n), QString::number(v.line), v.field, LogSafeText(v.text)});
        d.source.datetime = *date;  // rows carry the retrieved mail's date
        d.attachments = msg.Attachments();
    } catch (...) {
        unreadable(ExceptionText(std::current_exception()));
    }
    return d;
}

// The decoded batches that wait (on the storing thread): their rows and
// the unique ids of the mails they are done with, in one transaction.
void TMailRun::StoreBatches(const std::vector<TReadBatch *> &batches) {
    std::vector<TMailToStore> mails;
    std::vector<std::pair<TReadBatch *, size_t>> itemOf;  // entry of mails -> its batch and item
    for (TReadBatch *batch : batches) {
        batch->stored.assign(batch->items.size(), std::nullopt);
        for (size_t k = 0; k < batch->items.size(); ++k) {
            const TReadItem &item = batch->items[k];
            const TWindowMail &m = *item.m;
            const bool rows = item.then == TReadItem::Then::Store && item.decoded.kind == TDecodedMail::Kind::Rows;
            const bool doneWith =
                item.then == TReadItem::Then::DoneAt ||
                (item.then == TReadItem::Then::Store && item.decoded.kind == TDecodedMail::Kind::Refused) ||
                (item.then == TReadItem::Then::Nothing && m.state == TMailState::Done);
            const bool keepId = fListed && fHaveUids && !m.uid.isEmpty() && !m.seenBefore;
            if (!rows && !(doneWith && keepId)) continue;
            itemOf.emplace_back(batch, k);
            TMailToStore &s = mails.emplace_back();
            if (rows) s.rows = item.decoded.source;
            if (keepId) {
                s.uid = m.uid;
                s.date = m.date;
            }
        }
    }
    if (mails.empty()) return;
    QElapsedTimer busy;
    busy.start();
    const std::vector<TMailStored> stored = fWriter.Store(myConnPool, mails);
    fStoreNs += busy.nsecsElapsed();
    if (fCheckpointer && fWal) fCheckpointer->Request(fWriter.LogPages() >= TLogCheckpointer::kPages);
    if (std::any_of(stored.cbegin(), stored.cend(), [](const TMailStored &r) { return r.stored; })) {
        // Written by this thread alone; read once the storing has finished.
        fResult.lastRowsMs = fClock.elapsed();
        if (fResult.firstRowsMs < 0) fResult.firstRowsMs = fResult.lastRowsMs;
    }
    for (size_t j = 0; j < stored.size(); ++j) {
        auto [batch, k] = itemOf[j];
        if (!stored[j].Failed()) {
            fCommitted = true;
            if (!mails[j].uid.isEmpty()) batch->items[k].m->idKept = true;
        }
        if (mails[j].rows) batch->stored[k] = stored[j];
    }
}

// A step of the storing threw while it worked on the batch: the mails it
// would have stored fail with what it threw, before anything of them is
// stored (after a failed decoding, none of them reaches the store).
void TMailRun::StepFailed(TReadBatch &batch, TPipelineStep step, const std::exception_ptr &e) {
    const QString text = ExceptionText(e);
    switch (step) {
    case TPipelineStep::Decode:
        for (TReadItem &item : batch.items) {
            if (item.then != TReadItem::Then::Store) continue;
            item.raw = QByteArray();
            item.decoded = TDecodedMail();
            item.decoded.kind = TDecodedMail::Kind::Error;
            item.decoded.line = GetLanguageMessage(316) + kTab + text;
        }
        break;
    case TPipelineStep::Store:
        batch.stored.assign(batch.items.size(), std::nullopt);
        for (size_t k = 0; k < batch.items.size(); ++k) {
            const TReadItem &item = batch.items[k];
            if (item.then != TReadItem::Then::Store || item.decoded.kind != TDecodedMail::Kind::Rows) continue;
            TMailStored failed;
            failed.error = text;
            batch.stored[k] = failed;
        }
        break;
    case TPipelineStep::Tell: WriteRunLog(GetLanguageMessage(316) + kTab + text); break;
    }
}

// A stored batch (on the telling thread): its lines and its results, mail
// by mail in window order.
void TMailRun::TellBatch(TReadBatch &batch) {
    for (size_t k = 0; k < batch.items.size(); ++k) {
        try {
            TakeResult(batch.items[k], k < batch.stored.size() && batch.stored[k] ? &*batch.stored[k] : nullptr);
        } catch (...) {
            WriteRunLog(GetLanguageMessage(316) + kTab + ExceptionText(std::current_exception()));
        }
    }
}

// One mail's lines and what became of it: the run's results, the newest
// date done, the cap on lastDT, the saved attachments.
void TMailRun::TakeResult(TReadItem &item, const TMailStored *stored) {
    TWindowMail &m = *item.m;
    for (const QString &line : item.lines) WriteRunLog(line);
    auto failed = [&] {
        ++fResult.failed;
        m.state = TMailState::Failed;
        HoldBelow(item.r > 0 ? std::optional<TDateTime>(item.r) : std::nullopt);
    };
    auto done = [&] {
        m.state = TMailState::Done;
        fNewestDone = std::max(fNewestDone, item.r);
    };
    switch (item.then) {
    case TReadItem::Then::Nothing: return;
    case TReadItem::Then::DoneAt: done(); return;
    case TReadItem::Then::FailedAt: failed(); return;
    case TReadItem::Then::Store: break;
    }
    const TDecodedMail &d = item.decoded;
    WriteRunLog(d.line);
    for (const QString &note : d.notes) WriteRunLog(note);
    if (d.failedRead) m.readFailed = true;  // counted towards passing it over (and kept once it is)
    if (d.kind == TDecodedMail::Kind::Refused) {
        done();
        return;
    }
    if (d.kind != TDecodedMail::Kind::Rows) {
        failed();
        return;
    }
    if (!stored || stored->Failed()) {
        WriteRunLog(GetLanguageMessage(316) + kTab + (stored ? stored->error : QStringLiteral("Unknown error")));
        failed();
        return;
    }
    done();
    if (stored->alreadyStored) return;
    if (stored->stored) {
        fChanged = true;
        ++fResult.stored;
        SaveStoredAttachments(item.n, d.attachments, fTmpDir);
    }
    StartRealtimeShowUpdate();
}

// Step 7: the rows made durable, lastDT to its new value (never backwards,
// never above the ceiling), the ids of this run kept, one save, the last line.
void TMailRun::Finish() {
    fResult.storeMs = fStoreNs / 1000000;
    bool durable = true;
    if (fCommitted && fWal) {
        QString error;
        if (!SyncRunWrites(error)) {
            WriteRunLog(GetLanguageMessage(316) + kTab + error);
            HoldBelow(std::nullopt);  // the run's rows may not be on the disk: none of them counts
            durable = false;
        }
    }
    // The ids of the mails this run is done with, and those it did not reach
    // that the previous run was done with; a mail that failed is left out, so
    // the next run reads it again.
    if (fListed && fHaveUids && durable) {
        TSeenMails seen;
        for (const TWindowMail &m : fWindow) {
            if (m.uid.isEmpty()) continue;
            if (m.state == TMailState::Done)
                seen.insert(m.uid, m.date);
            else if (m.state == TMailState::NotReached && m.seenBefore)
                seen.insert(m.uid, m.seenDate);
        }
        try {
            // The table holds the previous run's set and the ids the batches kept.
            TSeenMails kept = fPrevSeen.value_or(TSeenMails());
            for (const TWindowMail &m : fWindow)
                if (m.idKept) kept.insert(m.uid, m.date);
            TPooledConn conn(myConnPool, kWriterConnWaitMs);
            UpdateSeenMails(*conn, fName, kept, seen);
        } catch (...) {
            WriteRunLog(GetLanguageMessage(316) + kTab + ExceptionText(std::current_exception()));
        }
    }
    // Failed reads in a row: one more for a mail this run could not read
    // either by its own fault (also when it is passed over now), as many as
    // before for one passed over before, not reached, or left by a lost line,
    // none for the others. On a server without unique ids the counts of mails
    // not judged in this run stay, but for what was counted under the place
    // of a mail whose header (or whole text) came, or failed by its own
    // fault, in this run.
    if (fListed) {
        TRetrievalFailures failures;
        QSet<QByteArray> claimed;
        bool unjudged = false;
        for (size_t i = 0; i < fWindow.size(); ++i) {
            const TWindowMail &m = fWindow[i];
            const THeadTurn turn = i < fTurns.size() ? fTurns[i] : THeadTurn::Pending;
            const bool undecided = m.state == TMailState::NotReached || m.left;
            if (m.uid.isEmpty() && !m.left &&
                (turn == THeadTurn::Got || turn == THeadTurn::Failed || turn == THeadTurn::Settled))
                claimed.insert(KeyByPlace(i));
            if (m.failKey.isEmpty()) {
                unjudged = unjudged || undecided;
                continue;
            }
            claimed.insert(m.failKey);
            if (m.readFailed)
                failures.insert(m.failKey, m.Failures());
            else if (m.PassedOver() || (undecided && m.prevFailures > 0))
                failures.insert(m.failKey, m.prevFailures);
        }
        if (unjudged)
            for (auto it = fPrevFailures.cbegin(); it != fPrevFailures.cend(); ++it)
                if (it.key().startsWith(kKeyWithoutUid) && !claimed.contains(it.key()))
                    failures.insert(it.key(), it.value());
        if (failures != fPrevFailures) {
            try {
                TPooledConn conn(myConnPool, kWriterConnWaitMs);
                SaveRetrievalFailures(*conn, fName, failures);
            } catch (...) {
                WriteRunLog(GetLanguageMessage(316) + kTab + ExceptionText(std::current_exception()));
            }
        }
    }
    if (fTrimmedFiles > 0) WriteRunLog(FillMessage(GetLanguageMessage(30), {QString::number(fTrimmedFiles)}));

    TDateTime target = fNewestDone;
    {
        std::lock_guard<std::mutex> lock(fCapMutex);
        if (fCap && *fCap < target) target = *fCap;
    }
    if (target > fCeiling) target = fCeiling;
    TDateTime nextPoll = fSev.lastUpdateDT + fSev.inteSec * dt::kOneSecond;
    if (myConfig) {
        auto lock = myConfig->Lock();
        myConfig->WithEMailServer(fName, [&](TEMailServer &s) {
            if (target > s.lastDT + dt::kOneSecond / 1000) {
                s.lastDT = target;
                fChanged = true;
            }
            fResult.lastDT = s.lastDT;
            nextPoll = s.lastUpdateDT + fSev.inteSec * dt::kOneSecond;
        });
        if (fChanged) fResult.saved = myConfig->WriteConfigFileFromVars(false);
    }
    WriteRunLog(Tag() + GetLanguageMessage(317) + kTab + GetLanguageMessage(318) +
                QString::number(fClock.elapsed() / 1000.0, 'f', 1) +
                GetLanguageKeyword(QStringLiteral("TIMEUNIT_SEC")) + kTab + GetLanguageMessage(319) +
                dt::ToText(nextPoll));
}

// One run; the caller holds the server's run slot.
MailRunResult RunHoldingSlot(const QString &name, const MailRunOptions &opt) {
    TMailRun run(name, opt);
    return run.Run();
}

}  // namespace

MailRunResult ReceiveEMailDatas(const QString &name, const MailRunOptions &opt) {
    RunSlot slot(name);
    if (!slot.Held()) return MailRunResult();
    return RunHoldingSlot(name, opt);
}

bool StartMailRun(const QString &emailServerName) {
    // The slot is taken here, so a second start for the same server is
    // refused at once, and handed to the thread.
    auto slot = std::make_shared<RunSlot>(emailServerName);
    if (!slot->Held()) return false;
    try {
        const MailRunOptions opt = MailRunDefaults();
        std::thread([slot, name = emailServerName, options = opt]() mutable {
            {
                try {
                    RunHoldingSlot(name, options);
                } catch (const std::exception &e) {
                    WriteRunLog(GetLanguageMessage(316) + kTab + QString::fromUtf8(e.what()));
                } catch (...) {
                }
            }
            // The run's threads have ended: what they freed goes back.
            ReleaseFreeHeap();
            slot.reset();  // frees the server's slot last
        }).detach();
    } catch (...) {
        return false;
    }
    return true;
}

bool MailRunActive(const QString &emailServerName) {
    std::lock_guard<std::mutex> lock(gState.mutex);
    return gState.active.count(emailServerName) > 0;
}

bool StopAllMailRuns(int timeoutMs) {
    gState.stopping = true;
    std::unique_lock<std::mutex> lock(gState.mutex);
    return gState.cv.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                              [] { return gState.active.empty(); });
}

void AllowMailRuns() { gState.stopping = false; }
