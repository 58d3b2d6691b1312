#include "acquisition/mailrun.h"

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
#include "services/events.h"
#include "acquisition/mailparser.h"
#include "services/runlog.h"
#include "config/config.h"
#include "services/language.h"
#include "services/mimemessage.h"
#include "services/connpool.h"
#include "services/database.h"
#include "services/pop3client.h"
#include "services/utils.h"

std::atomic<int> MailThreadCount{0};

namespace {

std::mutex gRunMutex;
std::condition_variable gRunCv;
std::set<QString> gActive;  // servers whose run goes
std::atomic<bool> gStopping{false};
MailRunOptions gDefaults;

// Holds a server's run slot for the lifetime of a run.
class RunSlot {
public:
    explicit RunSlot(const QString &name) : fName(name) {
        std::lock_guard<std::mutex> lock(gRunMutex);
        if (gStopping.load() || gActive.count(name)) return;
        gActive.insert(name);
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
        std::lock_guard<std::mutex> lock(gRunMutex);
        gActive.erase(fName);
        fHeld = false;
        gRunCv.notify_all();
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

QString Msg(int n) { return GetLanguageMessage(n); }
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

// What storing one mail did.
struct StoredRows {
    bool alreadyStored = false;  // original and physical rows were there: nothing done
    bool original = false, realtime = false, physical = false;
};

// Converts one mail and stores its three rows in one transaction: all or
// none. A mail read again whose original and physical rows are both stored
// already is neither converted again nor stored, so the channels keep
// showing the newest values; the original row's INSERT OR IGNORE tells
// whether it was there, only then is the physical row looked up. Throws
// when the rows cannot be stored.
StoredRows StoreMail(const TMonitorDataSource &source, TMonitorDataPhysical &physical, RunSyncState &sync) {
    QString prjName, devName;
    if (myConfig) {
        auto lock = myConfig->Lock();
        prjName = myConfig->GetPrjNameFromDevID(source.devID);
        devName = myConfig->GetDevNameFromDevID(source.devID);
    }
    StoredRows rows;
    {
        TPooledConn conn(myConnPool, kWriterConnWaitMs);
        RelaxedSync relaxed(*conn, sync);
        TDbTransaction tx(*conn, true);
        rows.original = StoreOriginalRow(*conn, source);
        if (!rows.original &&
            conn->QueryInt(QStringLiteral("SELECT count(*) FROM data_Physical WHERE DateTime = ? AND DeviceID = ?"),
                           {DbDate(source.datetime), source.devID}) > 0) {
            rows.alreadyStored = true;
            return rows;  // nothing written; the transaction ends unused
        }
        // Converted under the write transaction: the configuration's lock is
        // taken here, but nothing holding it ever waits for the database.
        CalcPhysicalData(source, physical);
        rows.realtime = StoreRealtimeRow(*conn, source, prjName, devName);
        rows.physical = StorePhysicalRow(*conn, physical);
        tx.Commit();
    }
    if (rows.original || rows.realtime || rows.physical) {
        NewDataFlag.store(true);
        TicksSinceNewData.store(0);
    }
    if (rows.original) {
        NoteLatestDataTime(source.datetime);
        // The first device with that id moves on to the new data time.
        if (myConfig) {
            auto lock = myConfig->Lock();
            bool done = false;
            for (TProject &p : myConfig->Projects()) {
                for (TDevice &dev : p.devs) {
                    if (dev.id == source.devID) {
                        if (dev.lastDateDT < source.datetime) dev.lastDateDT = source.datetime;
                        done = true;
                        break;
                    }
                }
                if (done) break;
            }
        }
    }
    return rows;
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
    OrderedWorker() {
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
            return;
        }
        std::unique_lock<std::mutex> lock(fMutex);
        fSpace.wait(lock, [&] {
            return fSteps.empty() || (fSteps.size() < kMaxSteps && fBytes + bytes <= kMaxBytes);
        });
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
                fReady.wait(lock, [&] { return !fSteps.empty() || fClosing; });
                if (fSteps.empty()) return;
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
    std::thread fThread;
};

QString ErrorText(const std::exception_ptr &p) {
    try {
        std::rethrow_exception(p);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace

void SetMailRunDefaults(const MailRunOptions &options) {
    std::lock_guard<std::mutex> lock(gRunMutex);
    gDefaults = options;
}

MailRunOptions MailRunDefaults() {
    std::lock_guard<std::mutex> lock(gRunMutex);
    return gDefaults;
}

std::optional<TDateTime> MailDateOf(const mail::MimeMessage &message) {
    // A missing or unreadable header counts as the earliest date, so the
    // CST repair gets its chance; without it there is no usable date.
    const TDateTime r = DataMailDate(message.Date().value_or(0), message.RawHeaderLines());
    if (r <= 0) return std::nullopt;
    return r;
}

MailRunResult ReceiveEMailDatas(const QString &emailServerName) { return ReceiveEMailDatas(emailServerName, MailRunDefaults()); }

namespace {

// One run; the caller holds the server's run slot.
MailRunResult RunHoldingSlot(const QString &name, const MailRunOptions &opt) {
    MailRunResult result;
    QElapsedTimer clock;
    clock.start();
    WriteRunLog(Msg(301) + QLatin1Char('[') + name + QLatin1Char(']'));

    // The server's settings as they are now; results go back by name.
    TEMailServer sev;
    bool found = false;
    // The device ids as they are now. A subject holding one of them is a data
    // mail without asking the configuration again (whose lock the worker's
    // conversions hold often); any other subject is checked against the
    // configuration as it is then, so a device added during the run counts.
    QStringList knownIDs;
    if (myConfig) {
        auto lock = myConfig->Lock();
        found = myConfig->WithEMailServer(name, [&](TEMailServer &s) { sev = s; });
        for (const TProject &p : myConfig->Projects())
            for (const TDevice &d : p.devs)
                if (std::any_of(d.id.begin(), d.id.end(), [](QChar c) { return c.unicode() > 0x20; })) knownIDs << d.id;
    }
    auto isDataSubject = [&knownIDs](const QString &subject) {
        for (const QString &id : knownIDs)
            if (subject.contains(id, Qt::CaseSensitive)) return true;
        return SubjectHasDeviceID(subject);
    };
    if (!found) return result;
    if (sev.sevAddr.isEmpty() || sev.sevPort == 0 || sev.user.isEmpty() || sev.pass.isEmpty()) {
        WriteRunLog(Msg(302) + QLatin1Char('[') + name + QLatin1Char(']') + Msg(303));
        return result;
    }
    if (sev.readCount < 1) {
        WriteRunLog(Msg(302) + QLatin1Char('[') + name + QLatin1Char(']') + Msg(304));
        return result;
    }
    result.ran = true;
    const TDateTime startLastDT = sev.lastDT;

    // What lastDT may rise to at the end: the newest date of the mails this
    // run is done with, but no further than just below the oldest data mail
    // that failed; not at all when a mail of unknown date failed or the
    // reading ended early.
    TDateTime newestDone = startLastDT;
    std::optional<TDateTime> cap;
    auto capAt = [&](TDateTime limit) {
        if (!cap || limit < *cap) cap = limit;
    };
    bool changed = false;
    RunSyncState sync;

    {
        ThreadCountGuard counted;
        mail::Pop3Client client;
        client.SetConnectTimeout(opt.connectTimeoutMs);
        client.SetReadTimeout(opt.readTimeoutMs);
        client.SetMaxMessageSize(opt.maxMessageBytes);
        client.AddCaCertificates(opt.extraCaCertificates);
        client.SetCancelFlag(&gStopping);

        bool ssl = sev.SSL;
        int port = sev.sevPort;
        for (int attempt = 1;; ++attempt) {
            WriteRunLog(Msg(305) + QLatin1Char('[') + name + QStringLiteral("]..."));
            QString failure;
            if (port < 1 || port > 65535)
                failure = QStringLiteral("Invalid port %1").arg(port);
            else if (client.Connect(sev.sevAddr, quint16(port), ssl, sev.user, sev.pass))
                break;
            else
                failure = client.LastError();
            WriteRunLog(Msg(302) + QLatin1Char('[') + name + QLatin1Char(']') + Msg(306) + kTab + failure);
            if (sev.autoSSL && attempt == 1) {
                WriteRunLog(Msg(307) + QLatin1Char('[') + name + QLatin1Char(']'));
                ssl = !ssl;
                port = ssl ? opt.tlsPort : opt.plainPort;
                continue;
            }
            break;
        }

        if (client.Connected()) {
            result.connected = true;
            WriteRunLog(Msg(302) + QLatin1Char('[') + name + QLatin1Char(']') + Msg(308));
            if (!AnyProjectNamed()) {
                WriteRunLog(Msg(309));
            } else if (!AnyDeviceWithID()) {
                WriteRunLog(Msg(310));
            } else if (int count = 0; client.Stat(count)) {
                result.messageCount = count;
                const int first = count < sev.readCount ? 1 : count - sev.readCount + 1;
                const QString tmpDir = opt.attachmentDir.isEmpty() ? AppDir + QStringLiteral("TMP") : opt.attachmentDir;
                // The steps of a retrieved data mail, on the worker (declared
                // before it: the worker ends first).
                auto storeMail = [&, tmpDir](int n, TDateTime r, const QByteArray &raw) {
                    try {
                        mail::MimeMessage m;
                        QString perr;
                        if (!m.Parse(raw, &perr)) {
                            WriteRunLog(Msg(316) + kTab + perr);
                            newestDone = std::max(newestDone, r);
                            return;
                        }
                        QString aerr;
                        if (!m.SaveAttachments(tmpDir, nullptr, &aerr)) WriteRunLog(Msg(316) + kTab + aerr);

                        TMonitorDataSource source;
                        if (!ParseDataMailBody(m.BodyText(), source)) {
                            WriteRunLog(Msg(316) + kTab +
                                        GetLanguageMessage(320).replace(QLatin1String("%1"), QString::number(n)));
                            newestDone = std::max(newestDone, r);
                            return;
                        }
                        WriteRunLog(ValuesLine(source));
                        source.datetime = r;  // rows carry the mail's date
                        TMonitorDataPhysical physical;
                        const StoredRows rows = StoreMail(source, physical, sync);
                        if (rows.alreadyStored) {
                            newestDone = std::max(newestDone, r);
                            return;
                        }
                        if (rows.original || rows.realtime || rows.physical) {
                            changed = true;
                            ++result.stored;
                        }
                        StartRealtimeShowUpdate();
                        newestDone = std::max(newestDone, r);
                    } catch (...) {
                        WriteRunLog(Msg(316) + kTab + ErrorText(std::current_exception()));
                        ++result.failed;
                        capAt(r - dt::kOneSecond);
                    }
                };
                OrderedWorker worker;
                auto log = [&worker](const QString &line) { worker.Post([line] { WriteRunLog(line); }); };
                auto done = [&](TDateTime r) { worker.Post([&newestDone, r] { newestDone = std::max(newestDone, r); }); };
                auto failedAt = [&](TDateTime r) {
                    worker.Post([&result, &capAt, r] {
                        ++result.failed;
                        capAt(r - dt::kOneSecond);
                    });
                };
                for (int n = count; n >= first; --n) {
                    if (gStopping.load()) {
                        result.interrupted = true;
                        break;
                    }
                    std::optional<TDateTime> date;
                    bool isDataMail = false;
                    try {
                        QByteArray raw;
                        if (!client.Top(n, 0, raw)) {
                            log(Msg(316) + kTab + client.LastError());
                            if (!client.Connected()) {
                                result.interrupted = true;
                                break;
                            }
                            worker.Post([&capAt, startLastDT] { capAt(startLastDT); });  // a mail of unknown date stays unread
                            continue;
                        }
                        ++result.examined;
                        mail::MimeMessage head;
                        head.Parse(raw);
                        date = MailDateOf(head);
                        if (!date) {
                            log(Msg(316) + kTab + GetLanguageMessage(321).replace(QLatin1String("%1"), QString::number(n)));
                            continue;
                        }
                        const TDateTime r = *date;
                        // Dates are whole seconds; half a second absorbs rounding.
                        if (!(r > startLastDT + dt::kOneSecond / 2)) {
                            log(QLatin1Char('[') + name + QLatin1Char(']') + Msg(313) + dt::ToText(startLastDT) + Msg(314));
                            break;
                        }
                        const QString subject = head.Subject();
                        if (!isDataSubject(subject)) {
                            log(Msg(311) + QLatin1Char('[') + name + QLatin1Char(']') + kTab + subject + Msg(312));
                            done(r);
                            continue;
                        }
                        isDataMail = true;
                        log(Msg(315) + QLatin1Char('[') + name + QLatin1Char(']') + kTab + subject);

                        if (!client.Retr(n, raw)) {
                            failedAt(r);
                            if (!client.Connected()) {
                                log(Msg(316) + kTab + client.LastError());
                                result.interrupted = true;
                                break;
                            }
                            continue;
                        }
                        worker.Post([&storeMail, n, r, raw] { storeMail(n, r, raw); }, raw.size());
                    } catch (...) {
                        log(Msg(316) + kTab + ErrorText(std::current_exception()));
                        if (isDataMail && date) failedAt(*date);
                        if (!client.Connected()) {
                            result.interrupted = true;
                            break;
                        }
                    }
                }
                worker.Finish();
                if (result.interrupted) capAt(startLastDT);
            }
            client.Quit();
        }

        // The rows of this run are durable before lastDT may pass them.
        if (sync.unsynced) {
            QString error;
            if (!SyncRunWrites(error)) {
                WriteRunLog(Msg(316) + kTab + error);
                capAt(startLastDT);
            }
        }

        // Final steps: lastDT to its new value (never backwards), one save.
        TDateTime target = newestDone;
        if (cap && *cap < target) target = *cap;
        TDateTime nextPoll = sev.lastUpdateDT + sev.inteSec * dt::kOneSecond;
        if (myConfig) {
            auto lock = myConfig->Lock();
            myConfig->WithEMailServer(name, [&](TEMailServer &s) {
                if (target > s.lastDT + dt::kOneSecond / 1000) {
                    s.lastDT = target;
                    changed = true;
                }
                result.lastDT = s.lastDT;
                nextPoll = s.lastUpdateDT + sev.inteSec * dt::kOneSecond;
            });
            if (changed) result.saved = myConfig->WriteConfigFileFromVars(false);
        }
        WriteRunLog(QLatin1Char('[') + name + QLatin1Char(']') + Msg(317) + kTab + Msg(318) +
                    QString::number(clock.elapsed() / 1000.0, 'f', 1) + GetLanguageKeyword(QStringLiteral("TIMEUNIT_SEC")) +
                    kTab + Msg(319) + dt::ToText(nextPoll));
    }
    return result;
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
        std::thread([slot, emailServerName, opt]() mutable {
            {
                const QString name = std::move(emailServerName);
                const MailRunOptions options = std::move(opt);
                try {
                    RunHoldingSlot(name, options);
                } catch (const std::exception &e) {
                    WriteRunLog(Msg(316) + kTab + QString::fromUtf8(e.what()));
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
    std::lock_guard<std::mutex> lock(gRunMutex);
    return gActive.count(emailServerName) > 0;
}

bool StopAllMailRuns(int timeoutMs) {
    gStopping = true;
    std::unique_lock<std::mutex> lock(gRunMutex);
    return gRunCv.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)), [] { return gActive.empty(); });
}

void AllowMailRuns() { gStopping = false; }
