#include "acquisition/mailrun.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "acquisition/conversion.h"
#include "acquisition/dbstore.h"
#include "acquisition/mailchecks.h"
#include "acquisition/mailparser.h"
#include "config/config.h"
#include "services/connpool.h"
#include "services/database.h"
#include "services/events.h"
#include "services/language.h"
#include "services/mimemessage.h"
#include "services/pop3client.h"
#include "services/runlog.h"
#include "services/utils.h"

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

// The decoded values of a data mail as one run-log line (built by appending
// into one buffer: it is written for every data mail).
QString ValuesLine(const TMonitorDataSource &s) {
    QString line;
    line.reserve(512);
    line += QLatin1String("DeviceID=");
    line += s.devID;
    line += QLatin1String("\tDataDT=");
    line += dt::ToText(s.datetime);
    line += QLatin1String("\tBatVol=");
    line += QString::number(s.batVol);
    line += QLatin1String("\tChgVol=");
    line += QString::number(s.chgVol);
    line += QLatin1String("\tSigVal=");
    line += QString::number(s.sigValue);
    line += QLatin1String("\tTmpVal=");
    line += QString::number(s.temperature);
    for (int k = 1; k <= 32; ++k) {
        line += QLatin1String(k < 10 ? "\tCH0" : "\tCH");
        line += QString::number(k);
        line += QLatin1Char('=');
        line += QString::number(s.chValue[size_t(k - 1)]);
    }
    return line;
}

// Why a retrieved body is not stored, naming the mail by its number.
QString RefusalText(int n, const TBodyRefusal &why) {
    switch (why.kind) {
    case TBodyRefusal::NoDeviceId: return FillMessage(GetLanguageMessage(22), {QString::number(n)});
    case TBodyRefusal::BadNumber:
        return FillMessage(GetLanguageMessage(23),
                           {QString::number(n), QString::number(why.line), why.field, LogSafeText(why.text)});
    default: return GetLanguageMessage(320).replace(QLatin1String("%1"), QString::number(n));
    }
}

// Durability of the run's writes. A commit with synchronous=FULL costs an
// fsync, most of a mail's time. So the run commits its mails with
// synchronous=NORMAL (WAL databases only: there a commit is atomic and
// consistent also without the fsync, only the newest commits may be lost in
// a power failure) and syncs the write-ahead log once, before lastDT moves
// (SyncWriteAheadLog). lastDT is saved only after that sync succeeded; when it
// fails, lastDT stays where the run found it, so every mail of the run is
// read again by the next run. A connection goes back to the pool with
// synchronous=FULL, as every other writer expects it.
struct RunSyncState {
    std::optional<bool> wal;  // the database is in WAL mode (asked once per run)
    bool unsynced = false;    // commits of the run may lack their fsync
};

class RelaxedSync {
public:
    RelaxedSync(TDbConnection &conn, RunSyncState &state) : fConn(conn) {
        if (!state.wal)
            state.wal = conn.QueryText(QStringLiteral("PRAGMA journal_mode"))
                            .value_or(QString())
                            .compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
        if (!*state.wal) return;
        // Set before the first write: a later failure still leaves the sync due.
        state.unsynced = true;
        conn.Execute(QStringLiteral("PRAGMA synchronous=NORMAL"));
        fOn = true;
    }
    ~RelaxedSync() {
        if (!fOn) return;
        try {
            fConn.Execute(QStringLiteral("PRAGMA synchronous=FULL"));
        } catch (...) {
        }
    }
    RelaxedSync(const RelaxedSync &) = delete;
    RelaxedSync &operator=(const RelaxedSync &) = delete;

private:
    TDbConnection &fConn;
    bool fOn = false;
};

// Stores the decoded mails of a run on the run's storing thread, several
// mails to a transaction: a transaction stays open while further mails are
// waiting (up to kMaxBatch) and is committed as soon as the queue runs dry,
// so a commit's cost is shared by the mails that came in meanwhile. Each
// mail is converted and stored within a savepoint of its own: all three of
// its rows or none. A mail read again whose original and physical rows are
// both stored already is neither converted again nor stored, so the
// channels keep showing the newest values. What a stored mail changes
// outside the database (flags, the device's newest data time, the caller's
// results) follows the commit.
class TBatchStore {
public:
    struct Outcome {
        bool stored = false;         // some row was written
        bool alreadyStored = false;  // original and physical rows were there
    };
    // Called after the commit (or its failure) for each mail of a batch.
    using Done = std::function<void(const Outcome &, const QString &error)>;

    explicit TBatchStore(RunSyncState &sync) : fSync(sync) {}
    ~TBatchStore() { Flush(); }
    TBatchStore(const TBatchStore &) = delete;
    TBatchStore &operator=(const TBatchStore &) = delete;

    // Stores one mail in the open batch (opening one when none is). A mail
    // that fails is reported at once; the others of the batch stay.
    void Add(const TMonitorDataSource &source, Done done);
    // Commits the open batch.
    void Flush();
    bool Open() const { return bool(fTx); }
    static constexpr int kMaxBatch = 64;

private:
    struct Pending {
        TMonitorDataSource source;
        Outcome outcome;
        bool original = false;
        Done done;
    };
    RunSyncState &fSync;
    std::unique_ptr<TPooledConn> fConn;
    std::unique_ptr<RelaxedSync> fRelaxed;
    std::unique_ptr<TDbTransaction> fTx;
    std::vector<Pending> fPending;
};

void TBatchStore::Add(const TMonitorDataSource &source, Done done) {
    QString prjName, devName;
    if (myConfig) {
        auto lock = myConfig->Lock();
        prjName = myConfig->GetPrjNameFromDevID(source.devID);
        devName = myConfig->GetDevNameFromDevID(source.devID);
    }
    Outcome outcome;
    bool original = false;
    try {
        if (!fTx) {
            fConn = std::make_unique<TPooledConn>(myConnPool, kWriterConnWaitMs);
            fRelaxed = std::make_unique<RelaxedSync>(**fConn, fSync);
            fTx = std::make_unique<TDbTransaction>(**fConn, true);
        }
        TDbConnection &conn = **fConn;
        conn.Execute(QStringLiteral("SAVEPOINT mail"));
        try {
            original = StoreOriginalRow(conn, source);
            if (!original &&
                conn.QueryInt(QStringLiteral("SELECT count(*) FROM data_Physical WHERE DateTime = ? AND DeviceID = ?"),
                              {DbDate(source.datetime), source.devID}) > 0) {
                outcome.alreadyStored = true;
            } else {
                // Converted under the write transaction: the configuration's
                // lock is taken here, but nothing holding it ever waits for
                // the database.
                TMonitorDataPhysical physical;
                CalcPhysicalData(source, physical);
                const bool realtime = StoreRealtimeRow(conn, source, prjName, devName);
                const bool phys = StorePhysicalRow(conn, physical);
                outcome.stored = original || realtime || phys;
            }
            conn.Execute(QStringLiteral("RELEASE mail"));
        } catch (...) {
            try {
                conn.Execute(QStringLiteral("ROLLBACK TO mail"));
                conn.Execute(QStringLiteral("RELEASE mail"));
            } catch (...) {
            }
            throw;
        }
    } catch (...) {
        const QString error = ExceptionText(std::current_exception());
        done(Outcome(), error.isEmpty() ? QStringLiteral("Unknown error") : error);
        if (fTx && fPending.empty()) {
            // Nothing of the batch to keep: the transaction ends here.
            fTx.reset();
            fRelaxed.reset();
            fConn.reset();
        }
        return;
    }
    fPending.push_back({source, outcome, original, std::move(done)});
    if (int(fPending.size()) >= kMaxBatch) Flush();
}

void TBatchStore::Flush() {
    if (!fTx) return;
    QString error;
    try {
        fTx->Commit();
    } catch (...) {
        error = ExceptionText(std::current_exception());
    }
    fTx.reset();
    fRelaxed.reset();
    fConn.reset();
    std::vector<Pending> batch;
    batch.swap(fPending);
    for (Pending &p : batch) {
        if (error.isEmpty() && p.outcome.stored) {
            NewDataFlag.store(true);
            TicksSinceNewData.store(0);
        }
        if (error.isEmpty() && p.original) {
            NoteLatestDataTime(p.source.datetime);
            // The first device with that id moves on to the new data time.
            if (myConfig) {
                auto lock = myConfig->Lock();
                bool found = false;
                for (TProject &prj : myConfig->Projects()) {
                    for (TDevice &dev : prj.devs) {
                        if (dev.id == p.source.devID) {
                            if (dev.lastDateDT < p.source.datetime) dev.lastDateDT = p.source.datetime;
                            found = true;
                            break;
                        }
                    }
                    if (found) break;
                }
            }
        }
        p.done(error.isEmpty() ? p.outcome : Outcome(), error);
    }
}

// Makes the run's commits durable (see RelaxedSync); false with the reason.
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

// Works off the run's steps for each mail in the order they were posted, on
// a thread of its own: a mail is decoded, converted and stored while the
// next one is fetched. Every step of the loop that changes the run's
// results or writes a run-log line is posted, so the results and the log
// lines keep the order of the mails. The queue is bounded (steps and bytes
// of mail held), so a slow database holds the reading back.
class OrderedWorker {
public:
    // onIdle runs on the worker whenever its queue has run dry, and once at
    // the end.
    explicit OrderedWorker(std::function<void()> onIdle = {}) : fOnIdle(std::move(onIdle)) {
        try {
            fThread = std::thread([this] { Loop(); });
        } catch (...) {
            fInline = true;  // no thread to be had: each step runs at once
        }
    }
    ~OrderedWorker() { Finish(); }
    OrderedWorker(const OrderedWorker &) = delete;
    OrderedWorker &operator=(const OrderedWorker &) = delete;

    void Post(std::function<void()> step, qint64 bytes = 0) {
        if (fInline) {
            Run(step);
            if (fOnIdle) Run(fOnIdle);
            return;
        }
        std::unique_lock<std::mutex> lock(fMutex);
        fSpace.wait(lock, [&] { return fSteps.empty() || (fSteps.size() < kMaxSteps && fBytes + bytes <= kMaxBytes); });
        fSteps.push_back({std::move(step), bytes});
        fBytes += bytes;
        fReady.notify_one();
    }
    // Runs every posted step and ends the thread; what the steps changed is
    // visible to the caller afterwards.
    void Finish() {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fClosing = true;
            fReady.notify_one();
        }
        if (fThread.joinable()) fThread.join();
    }

private:
    static constexpr size_t kMaxSteps = 64;
    static constexpr qint64 kMaxBytes = 16LL * 1024 * 1024;
    struct Step {
        std::function<void()> run;
        qint64 bytes = 0;
    };
    static void Run(const std::function<void()> &step) {
        try {
            step();
        } catch (...) {
        }
    }
    void Loop() {
        for (;;) {
            Step step;
            {
                std::unique_lock<std::mutex> lock(fMutex);
                if (fSteps.empty() && fOnIdle) {
                    lock.unlock();
                    Run(fOnIdle);
                    lock.lock();
                }
                fReady.wait(lock, [&] { return !fSteps.empty() || fClosing; });
                if (fSteps.empty()) {
                    lock.unlock();
                    if (fOnIdle) Run(fOnIdle);
                    return;
                }
                step = std::move(fSteps.front());
                fSteps.pop_front();
            }
            Run(step.run);
            {
                std::lock_guard<std::mutex> lock(fMutex);
                fBytes -= step.bytes;
                fSpace.notify_one();
            }
        }
    }

    std::mutex fMutex;
    std::condition_variable fReady, fSpace;
    std::deque<Step> fSteps;
    qint64 fBytes = 0;
    bool fClosing = false;
    bool fInline = false;
    std::function<void()> fOnIdle;
    std::thread fThread;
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

// Commands sent ahead of their answers when the server allows pipelining.
constexpr int kTopsAhead = 32;
constexpr int kRetrsAhead = 16;

// What became of one message of the run's window.
enum class TMailState { NotReached, Done, Failed };

struct TWindowMail {
    int n = 0;
    QByteArray uid;                     // empty: the server gives no ids
    bool seenBefore = false;            // the previous run was done with it
    std::optional<TDateTime> seenDate;  // its date as that run kept it
    bool needTop = false;
    bool dataMail = false;
    TMailState state = TMailState::NotReached;
    std::optional<TDateTime> date;
    QString subject;
    QStringList lines;        // run-log lines of the examination, written in mail order
    int prevFailures = 0;     // runs in a row whose retrieval of it failed, before this one
    bool retrFailed = false;  // its retrieval failed in this run
    bool gone = false;        // no longer on the server after a new connection
};

// One mail run over one server, in the steps a run goes through: prepare,
// open the database, connect, list the mailbox, examine the window (TOP),
// read the data mails (RETR) and finish (lastDT, seen ids, config.xml).
class TMailRun {
public:
    TMailRun(const QString &name, const MailRunOptions &opt) : fName(name), fOpt(opt) {}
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
    // After a lost line: connects once more within the run and finds the
    // window's mails again (by their unique ids). False with the reason.
    bool CanReconnect() const;
    bool Reconnect(QString *error);
    // The attachments of a stored mail, then the folder's bound.
    void SaveStoredAttachments(int n, const QList<mail::MimeAttachment> &attachments, const QString &dir);

    QString Tag() const { return QLatin1Char('[') + fName + QLatin1Char(']'); }
    bool IsDataSubject(const QString &subject) const;
    // Dates are whole seconds; half a second absorbs rounding.
    bool NewerThanStart(TDateTime r) const { return r > fStartLastDT + dt::kOneSecond / 2; }
    void CapAt(TDateTime limit) {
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

    mail::Pop3Client fClient;
    qint64 fDeadlineMs = 0;
    bool fDeadlineLogged = false;
    bool fPipelining = false;
    bool fHaveUids = false;
    bool fListed = false;
    bool fConnSsl = false;  // the settings that connected
    int fConnPort = 0;
    bool fReconnected = false;
    int fTrimmedFiles = 0;  // attachment files the folder's bound took this run
    QHash<int, qint64> fSizes;
    std::vector<TWindowMail> fWindow;

    // What lastDT may rise to at the end: the newest date of the mails this
    // run is done with, but no further than just below the oldest data mail
    // that failed; not at all when a mail of unknown date failed or the
    // reading ended early.
    TDateTime fNewestDone = 0;
    std::optional<TDateTime> fCap;
    bool fChanged = false;
    RunSyncState fSync;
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

bool TMailRun::CanReconnect() const {
    return !fReconnected && fConnPort > 0 && !gState.stopping.load() && !fClient.DeadlinePassed();
}

// The same server and settings that connected at the start; the window's
// mails are found again by their unique ids (message numbers may move when
// another client deleted mails meanwhile). A server without unique ids is
// read on only when its mailbox still holds as many messages.
bool TMailRun::Reconnect(QString *error) {
    fReconnected = true;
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

void TMailRun::SaveStoredAttachments(int n, const QList<mail::MimeAttachment> &attachments, const QString &dir) {
    if (attachments.isEmpty()) return;
    QString error;
    if (!mail::SaveAttachmentFiles(dir, attachments, fOpt.maxAttachmentsPerMail, nullptr, &error))
        WriteRunLog(GetLanguageMessage(316) + kTab + error);
    if (attachments.size() > fOpt.maxAttachmentsPerMail)
        WriteRunLog(FillMessage(GetLanguageMessage(29), {QString::number(n), QString::number(attachments.size()),
                                                         QString::number(fOpt.maxAttachmentsPerMail)}));
    fTrimmedFiles += TrimAttachmentFolder(dir, fOpt.attachmentDirMaxBytes, fOpt.attachmentDirMaxFiles);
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
            fClient.Quit();
        }
        Finish();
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
        EnsureSeenMailTable(*conn);
        fPrevSeen = LoadSeenMails(*conn, fName);
        EnsureRetrievalFailureTable(*conn);
        fPrevFailures = LoadRetrievalFailures(*conn, fName);
        return true;
    } catch (const std::exception &e) {
        cause = QString::fromUtf8(e.what());
    } catch (...) {
        cause = QStringLiteral("Unknown error");
    }
    // The pool only says that it could not connect; the reason is its own.
    if (myConnPool && !myConnPool->LastOpenError().isEmpty()) cause += kTab + myConnPool->LastOpenError();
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
// at all: after a refused certificate or a failed handshake the password
// never goes out in clear.
bool TMailRun::ConnectServer() {
    bool ssl = fSev.SSL;
    int port = fSev.sevPort;
    for (int attempt = 1;; ++attempt) {
        WriteRunLog(GetLanguageMessage(305) + Tag() + QStringLiteral("..."));
        QString failure;
        bool unreachable = true;
        if (port < 1 || port > 65535) {
            failure = QStringLiteral("Invalid port %1").arg(port);
        } else if (fClient.Connect(fSev.sevAddr, quint16(port), ssl, fSev.user, fSev.pass)) {
            fConnSsl = ssl;
            fConnPort = port;
            return true;
        } else {
            failure = fClient.LastError();
            unreachable = fClient.LastConnectUnreachable();
        }
        WriteRunLog(GetLanguageMessage(302) + Tag() + GetLanguageMessage(306) + kTab + failure);
        LineLost();
        if (fSev.autoSSL && attempt == 1 && !gState.stopping.load() && !fClient.DeadlinePassed()) {
            if (ssl && !unreachable) {
                WriteRunLog(GetLanguageMessage(302) + Tag() + GetLanguageMessage(28));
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
    int count = 0;
    if (!fClient.Stat(count)) {
        LineLost();  // a refused STAT ends the reading without a line of its own
        return false;
    }
    fResult.messageCount = count;
    QStringList caps;
    if (fClient.Capa(caps))
        fPipelining = caps.contains(QStringLiteral("PIPELINING"));
    else if (LineLost())
        return false;
    QHash<int, QByteArray> uids;
    fHaveUids = fClient.Uidl(uids);
    if (!fHaveUids && LineLost()) return false;
    if (!fClient.List(fSizes) && LineLost()) return false;
    fListed = true;

    const int first = count < fSev.readCount ? 1 : count - fSev.readCount + 1;
    fWindow.reserve(size_t(std::max(0, count - first + 1)));
    for (int n = count; n >= first; --n) {
        TWindowMail m;
        m.n = n;
        m.uid = uids.value(n);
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
// lies beyond the ceiling) costs no TOP.
void TMailRun::Examine() {
    bool oldPassed = false;
    auto notePassedOver = [&](TWindowMail &m) {
        if (oldPassed) return;
        oldPassed = true;
        m.lines << Tag() + GetLanguageMessage(313) + dt::ToText(fStartLastDT) + GetLanguageMessage(314);
    };
    for (TWindowMail &m : fWindow) {
        if (m.seenBefore && (!m.seenDate || !NewerThanStart(*m.seenDate) || *m.seenDate > fCeiling)) {
            m.state = TMailState::Done;
            m.date = m.seenDate;
            continue;
        }
        m.needTop = true;
    }
    const int ahead = fPipelining ? kTopsAhead : 1;
    size_t next = 0;
    auto postAhead = [&](size_t from) {
        next = std::max(next, from);
        while (next < fWindow.size() && fClient.Posted() < ahead) {
            const TWindowMail &w = fWindow[next];
            if (w.needTop && !w.gone && !fClient.Post(QStringLiteral("TOP %1 0").arg(w.n).toLatin1())) break;
            ++next;
        }
    };
    for (size_t i = 0; i < fWindow.size(); ++i) {
        TWindowMail &m = fWindow[i];
        if (m.gone) continue;
        if (!m.needTop) {
            if (m.state == TMailState::Done && (!m.date || !NewerThanStart(*m.date))) notePassedOver(m);
            continue;
        }
        if (gState.stopping.load()) {
            fResult.interrupted = true;
            break;
        }
        postAhead(i);
        QByteArray raw;
        bool got = fClient.CollectMultiLine(raw);
        if (!got) {
            m.lines << GetLanguageMessage(316) + kTab + fClient.LastError();
            // A lost line is connected again once; this header is asked again.
            if (LineLost() && CanReconnect()) {
                m.lines << GetLanguageMessage(302) + Tag() + GetLanguageMessage(27);
                QString err;
                if (!Reconnect(&err)) {
                    m.lines << GetLanguageMessage(302) + Tag() + GetLanguageMessage(306) + kTab + err;
                } else if (m.gone) {
                    continue;
                } else {
                    next = i;
                    postAhead(i);
                    got = fClient.CollectMultiLine(raw);
                    if (!got) m.lines << GetLanguageMessage(316) + kTab + fClient.LastError();
                }
            }
        }
        if (!got) {
            if (LineLost()) {
                fResult.interrupted = true;
                break;
            }
            m.state = TMailState::Failed;
            CapAt(fStartLastDT);  // a mail of unknown date stays unread
            continue;
        }
        ++fResult.examined;
        mail::MimeMessage head;
        head.Parse(raw);
        const std::optional<TDateTime> date = MailDateOf(head);
        if (!date) {
            m.lines << GetLanguageMessage(316) + kTab +
                           GetLanguageMessage(321).replace(QLatin1String("%1"), QString::number(m.n));
            m.state = TMailState::Done;
            continue;
        }
        const TDateTime r = *date;
        m.date = r;
        const bool arrivedSince = fHaveUids && fPrevSeen && !m.uid.isEmpty() && !m.seenBefore;
        if (!NewerThanStart(r) && !arrivedSince) {
            notePassedOver(m);
            m.state = TMailState::Done;
            continue;
        }
        m.subject = head.Subject();
        if (!IsDataSubject(m.subject)) {
            m.lines << GetLanguageMessage(311) + Tag() + kTab + m.subject + GetLanguageMessage(312);
            m.state = TMailState::Done;
            continue;
        }
        m.dataMail = true;
    }
}

// Step 6: the data mails (RETR, sent ahead when the server allows it),
// decoded, converted and stored on a worker while the next ones arrive. The
// run log tells every mail in the order of the window.
void TMailRun::Read() {
    const QString tmpDir = fOpt.attachmentDir.isEmpty() ? AppDir + QStringLiteral("TMP") : fOpt.attachmentDir;
    // Two workers after the reading: one decodes the mails, the other stores
    // them and does everything that changes the run's results or writes the
    // run log, so both keep the order of the mails. Declared in the order
    // they end: the decoder first, then the storer, then the batch.
    TBatchStore batch(fSync);
    OrderedWorker storer([&batch] { batch.Flush(); });
    auto stored = [this, tmpDir](TWindowMail *m, int n, TDateTime r, QList<mail::MimeAttachment> attachments) {
        return [this, m, n, r, tmpDir, attachments = std::move(attachments)](const TBatchStore::Outcome &o,
                                                                             const QString &error) {
            if (!error.isEmpty()) {
                WriteRunLog(GetLanguageMessage(316) + kTab + error);
                ++fResult.failed;
                m->state = TMailState::Failed;
                CapAt(r - dt::kOneSecond);
                return;
            }
            m->state = TMailState::Done;
            fNewestDone = std::max(fNewestDone, r);
            if (o.alreadyStored) return;
            if (o.stored) {
                fChanged = true;
                ++fResult.stored;
                SaveStoredAttachments(n, attachments, tmpDir);
            }
            StartRealtimeShowUpdate();
        };
    };
    // The decoding of a retrieved data mail (on the decoder).
    auto decode = [this, &storer, &batch, stored](TWindowMail *m, int n, TDateTime r, const QByteArray &raw) {
        auto finalStep = [this, m, r](const QString &line) {
            return [this, m, r, line] {
                WriteRunLog(line);
                fNewestDone = std::max(fNewestDone, r);
                m->state = TMailState::Done;
            };
        };
        try {
            mail::MimeMessage msg;
            QString perr;
            if (!msg.Parse(raw, &perr)) {
                storer.Post(finalStep(GetLanguageMessage(316) + kTab + perr));
                return;
            }
            // The answer must be the mail its header (TOP) announced; one that
            // is not is left for the next run.
            const std::optional<TDateTime> date = MailDateOf(msg);
            if (!RetrievedMatchesHeader(m->date, m->subject, date, msg.Subject())) {
                const QString line = GetLanguageMessage(316) + kTab +
                                     FillMessage(GetLanguageMessage(25), {QString::number(n)}) + kTab +
                                     LogSafeText(m->subject);
                storer.Post([this, m, r, line] {
                    WriteRunLog(line);
                    ++fResult.failed;
                    m->state = TMailState::Failed;
                    CapAt(r - dt::kOneSecond);
                });
                return;
            }
            TMonitorDataSource source;
            TBodyRefusal why;
            if (!ParseDataMailBody(msg.BodyText(), source, &why)) {
                storer.Post(finalStep(GetLanguageMessage(316) + kTab + RefusalText(n, why)));
                return;
            }
            // Stored only under the configured device its subject names.
            if (!myConfig || !BodyDeviceMatchesSubject(*myConfig, m->subject, source.devID)) {
                const QString subjectId = myConfig ? SubjectDeviceID(*myConfig, m->subject) : QString();
                storer.Post(finalStep(GetLanguageMessage(316) + kTab +
                                      FillMessage(GetLanguageMessage(24), {QString::number(n), LogSafeText(subjectId),
                                                                           LogSafeText(source.devID)})));
                return;
            }
            const QString values = ValuesLine(source);
            source.datetime = *date;  // rows carry the retrieved mail's date
            QList<mail::MimeAttachment> attachments = msg.Attachments();
            const bool alone = !attachments.isEmpty();
            storer.Post([&batch, values, source, alone, done = stored(m, n, r, std::move(attachments))]() mutable {
                WriteRunLog(values);
                batch.Add(source, std::move(done));
                // A mail with attachments is committed at once: its files
                // are written only after its rows, and held no longer.
                if (alone) batch.Flush();
            });
        } catch (...) {
            const QString line = GetLanguageMessage(316) + kTab + ExceptionText(std::current_exception());
            storer.Post([this, m, r, line] {
                WriteRunLog(line);
                ++fResult.failed;
                m->state = TMailState::Failed;
                CapAt(r - dt::kOneSecond);
            });
        }
    };
    OrderedWorker decoder;
    // Everything else reaches the storer through the decoder, behind the
    // mails before it.
    auto toStorer = [&decoder, &storer](std::function<void()> step) {
        decoder.Post([&storer, step = std::move(step)]() mutable { storer.Post(std::move(step)); });
    };
    auto log = [&toStorer](const QString &line) { toStorer([line] { WriteRunLog(line); }); };
    auto done = [&](TDateTime r) { toStorer([this, r] { fNewestDone = std::max(fNewestDone, r); }); };
    auto failedAt = [&](TWindowMail *m, TDateTime r) {
        toStorer([this, m, r] {
            ++fResult.failed;
            m->state = TMailState::Failed;
            CapAt(r - dt::kOneSecond);
        });
    };
    // A mail is too large by the bytes that came, whatever LIST said.
    auto overCapLine = [&](const TWindowMail &m) {
        const qint64 listed = fSizes.value(m.n, -1);
        return GetLanguageMessage(316) + kTab +
               GetLanguageMessage(324)
                   .replace(QLatin1String("%1"), QString::number(m.n))
                   .replace(QLatin1String("%2"), listed > fOpt.maxMessageBytes
                                                     ? QString::number(listed)
                                                     : QStringLiteral("> %1").arg(fOpt.maxMessageBytes))
                   .replace(QLatin1String("%3"), QString::number(fOpt.maxMessageBytes));
    };
    auto wanted = [&](const TWindowMail &m) { return m.dataMail && !m.gone; };
    // A mail whose retrieval failed: it is read again at the next run, and
    // passed over once that failed at so many runs in a row.
    auto passOver = [&](TWindowMail *m, TDateTime r) {
        toStorer([this, m, r] {
            m->state = TMailState::Done;
            fNewestDone = std::max(fNewestDone, r);
        });
    };
    auto retrievalFailed = [&](TWindowMail &m, TDateTime r) {
        m.retrFailed = true;
        const int failures = m.prevFailures + 1;
        if (!m.uid.isEmpty() && failures >= kMaxRetrievalFailures) {
            log(GetLanguageMessage(316) + kTab +
                FillMessage(GetLanguageMessage(26), {QString::number(m.n), QString::number(failures)}) + kTab +
                LogSafeText(m.subject));
            passOver(&m, r);
        } else {
            failedAt(&m, r);
        }
    };
    auto reconnect = [&] {
        if (!CanReconnect()) return false;
        log(GetLanguageMessage(302) + Tag() + GetLanguageMessage(27));
        QString err;
        if (Reconnect(&err)) return true;
        log(GetLanguageMessage(302) + Tag() + GetLanguageMessage(306) + kTab + err);
        return false;
    };

    const int ahead = fPipelining ? kRetrsAhead : 1;
    size_t next = 0;
    bool reading = !fResult.interrupted;
    for (size_t i = 0; i < fWindow.size(); ++i) {
        TWindowMail &m = fWindow[i];
        for (const QString &line : m.lines) log(line);
        if (!m.dataMail) {
            if (m.state == TMailState::Done && m.date) done(*m.date);
            continue;
        }
        if (!reading || m.gone) continue;  // the later lines are still told
        const TDateTime r = *m.date;
        log(GetLanguageMessage(315) + Tag() + kTab + m.subject);
        if (gState.stopping.load()) {
            fResult.interrupted = true;
            reading = false;
            continue;
        }
        next = std::max(next, i);
        while (next < fWindow.size() && fClient.Posted() < ahead) {
            if (wanted(fWindow[next]) && !fClient.Post(QStringLiteral("RETR %1").arg(fWindow[next].n).toLatin1()))
                break;
            ++next;
        }
        QByteArray raw;
        if (!fClient.CollectMultiLine(raw)) {
            if (fClient.LastTooLarge()) {
                // Too large to keep: logged and done with, never fetched again.
                log(overCapLine(m));
                m.state = TMailState::Done;
                done(r);
                continue;
            }
            log(GetLanguageMessage(316) + kTab + fClient.LastError());
            retrievalFailed(m, r);
            if (LineLost()) {
                if (reconnect()) {
                    next = i + 1;  // what was sent ahead went with the old line
                    continue;
                }
                fResult.interrupted = true;
                reading = false;
            }
            continue;
        }
        const qint64 bytes = raw.size();
        decoder.Post([&decode, pm = &m, n = m.n, r, raw = std::move(raw)] { decode(pm, n, r, raw); }, bytes);
    }
    decoder.Finish();
    storer.Finish();
    batch.Flush();
    if (fResult.interrupted) CapAt(fStartLastDT);
}

// Step 7: the rows made durable, lastDT to its new value (never backwards,
// never above the ceiling), the ids of this run kept, one save, the last line.
void TMailRun::Finish() {
    bool durable = true;
    if (fSync.unsynced) {
        QString error;
        if (!SyncRunWrites(error)) {
            WriteRunLog(GetLanguageMessage(316) + kTab + error);
            CapAt(fStartLastDT);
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
            TPooledConn conn(myConnPool, kWriterConnWaitMs);
            SaveSeenMails(*conn, fName, seen);
        } catch (...) {
            WriteRunLog(GetLanguageMessage(316) + kTab + ExceptionText(std::current_exception()));
        }
    }
    // Failed retrievals in a row: one more for a mail whose retrieval failed
    // now, as many as before for one not reached, none for the others.
    if (fListed && fHaveUids) {
        TRetrievalFailures failures;
        for (const TWindowMail &m : fWindow) {
            if (m.uid.isEmpty()) continue;
            if (m.retrFailed && m.state == TMailState::Failed)
                failures.insert(m.uid, m.prevFailures + 1);
            else if (m.state == TMailState::NotReached && m.prevFailures > 0)
                failures.insert(m.uid, m.prevFailures);
        }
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
    if (fCap && *fCap < target) target = *fCap;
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

void TReceiveEMailDatasThread::Execute() { ReceiveEMailDatas(emailServerName); }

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
