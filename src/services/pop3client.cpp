/*
 * A blocking line connection and a POP3 client built on it. LineConnection looks up the name on a
 * detached helper thread, connects a non-blocking socket, hands its descriptor to a QSslSocket and
 * can run a TLS handshake at once or later (StartTls); a handshake with certificate errors goes on
 * only for the one fingerprint in fTrusted. Every wait runs in short slices, checking the cancel
 * flag, the whole-session deadline and the step's own limit. Incoming bytes collect in fBuffer,
 * read from fPos on. Pop3Client writes commands with PutLine, reads status and multi-line answers,
 * and can pipeline them: Post records each command in fPosted, and Collect must take the answers
 * in that order, the queue being emptied whenever the connection closes.
 */
#include "services/pop3client.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mail {

// ---------------------------------------------------------------------------
// LineConnection

LineConnection::LineConnection() = default;
LineConnection::~LineConnection() { Close(); }

// The SHA-256 digest as lowercase hex, the form NormalFingerprint gives, so the two compare
// directly; a null certificate gives an empty text.
QString CertificateFingerprint(const QSslCertificate &cert) {
    return cert.isNull() ? QString() : QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex());
}

// Drops colons and white space and lowercases the rest; any other non-hex character, or a length
// other than 64 hex digits (32 bytes), gives an empty text. Example: "AB:CD:..." with 32 pairs and
// 31 colons becomes 64 lowercase digits.
QString NormalFingerprint(const QString &text) {
    QString hex;
    for (const QChar c : text) {
        if (c == QLatin1Char(':') || c.isSpace()) continue;
        if (!isxdigit(c.unicode()) || c.unicode() > 127) return {};
        hex += c.toLower();
    }
    return hex.size() == 64 ? hex : QString();
}

// True only when there is at least one error and every error is one of the trust or host name
// failures below: an empty list gives false, so a handshake without errors never counts as an
// override.
bool OnlyTrustableErrors(const QList<QSslError> &errors, const QSslCertificate &peer) {
    if (errors.isEmpty() || peer.isNull()) return false;
    for (const QSslError &e : errors) {
        switch (e.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
        case QSslError::HostNameMismatch: break;
        default: return false;
        }
        // An error of another certificate of the chain is none of this one.
        if (!e.certificate().isNull() && e.certificate() != peer) return false;
    }
    return true;
}

// An empty or malformed fingerprint setting normalises to an empty text and so never applies.
bool TrustedCertificateApplies(const QList<QSslError> &errors, const QSslCertificate &peer,
                               const QString &trustedSha256) {
    const QString trusted = NormalFingerprint(trustedSha256);
    return !trusted.isEmpty() && CertificateFingerprint(peer) == trusted && OnlyTrustableErrors(errors, peer);
}

// Verification stays on (TLS 1.2 or later, peer checked against host); the override flag and the
// rejected certificate are reset for each handshake. Returns true in every case.
bool LineConnection::ConfigureTls(const QString &host) {
    QSslConfiguration cfg = QSslConfiguration::defaultConfiguration();
    cfg.setProtocol(QSsl::TlsV1_2OrLater);
    cfg.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!fExtraCa.isEmpty()) cfg.addCaCertificates(fExtraCa);
    fSocket->setSslConfiguration(cfg);
    fSocket->setPeerVerifyName(host);
    fTrustedOverride = false;
    fRejected = QSslCertificate();
    // Verification stays on; the handshake goes on past its errors only for
    // the one certificate the operator trusts for this server.
    QObject::disconnect(fSocket.get(), &QSslSocket::sslErrors, nullptr, nullptr);
    // A direct connection runs the handler inside the handshake on this thread, so ignoreSslErrors
    // takes effect before the handshake goes on. A certificate that failed only for trustable
    // reasons but has another fingerprint is kept in fRejected.
    QObject::connect(
        fSocket.get(), &QSslSocket::sslErrors, fSocket.get(),
        [this](const QList<QSslError> &errors) {
            const QSslCertificate peer = fSocket->peerCertificate();
            if (TrustedCertificateApplies(errors, peer, fTrusted)) {
                fTrustedOverride = true;
                fSocket->ignoreSslErrors();
            } else if (OnlyTrustableErrors(errors, peer)) {
                fRejected = peer;
            }
        },
        Qt::DirectConnection);
    return true;
}

// The handshake errors are listed when there are any; otherwise the socket's own error text, else
// the bare sentence.
QString LineConnection::TlsFailureText() const {
    QStringList reasons;
    for (const QSslError &e : fSocket->sslHandshakeErrors()) reasons << e.errorString();
    QString text = QStringLiteral("TLS handshake with %1 failed").arg(fHost);
    if (!reasons.isEmpty())
        text += QStringLiteral(": ") + reasons.join(QStringLiteral("; "));
    else if (!fSocket->errorString().isEmpty())
        text += QStringLiteral(": ") + fSocket->errorString();
    return text;
}

namespace {

// Also the longest single poll or wait call, so cancel and deadlines are checked at least this
// often.
constexpr int kSliceMs = 100;  // a stop request is heard within this

// The outcome of a name look-up that runs on a helper thread of its own, so
// that the waiting side can give up (stop, time-out) without waiting for it.
struct TLookup {
    // Guards done, rc and list, which the look-up thread writes once and the waiting side reads.
    std::mutex m;
    bool done = false;
    int rc = 0;
    addrinfo *list = nullptr;
    ~TLookup() {
        if (list) ::freeaddrinfo(list);
    }
};

QString ConnectError(const QString &host, quint16 port, const QString &why) {
    return QStringLiteral("Cannot connect to %1:%2: %3").arg(host).arg(port).arg(why);
}

}  // namespace

// The step's own limit of ms from now (a negative value counts as 0), but never later than the
// session deadline. Example: ms 30000 with the session ending in 5 s gives the session deadline.
QDeadlineTimer LineConnection::Limit(int ms) const {
    QDeadlineTimer t(std::max(0, ms));
    if (!fDeadline.isForever() && fDeadline.deadlineNSecs() < t.deadlineNSecs()) return fDeadline;
    return t;
}

// Checked in this order: cancel, then the session deadline (marking fDeadlinePassed for the
// caller's message), then the step limit.
bool LineConnection::CheckWait(const QDeadlineTimer &limit, const QString &what, QString *error) {
    if (fCancel && fCancel->load()) {
        if (error) *error = QStringLiteral("%1 %2 was cancelled").arg(what, fHost);
        return false;
    }
    if (!fDeadline.isForever() && fDeadline.hasExpired()) {
        fDeadlinePassed = true;
        if (error) *error = QStringLiteral("%1 %2: the time allowed for the whole session ran out").arg(what, fHost);
        return false;
    }
    if (limit.hasExpired()) {
        if (error) *error = QStringLiteral("%1 %2 timed out").arg(what, fHost);
        return false;
    }
    return true;
}

// Gives a connected non-blocking descriptor, or -1 with the error text; the caller owns the
// descriptor.
int LineConnection::ConnectTcp(const QString &host, quint16 port, const QDeadlineTimer &limit, QString *error) {
    auto lookup = std::make_shared<TLookup>();
    // An internationalised name goes out in its ASCII form; when that conversion gives nothing the
    // UTF-8 bytes are used.
    const QByteArray hostBytes = QUrl::toAce(host).isEmpty() ? host.toUtf8() : QUrl::toAce(host);
    const QByteArray service = QByteArray::number(port);
    try {
        // The thread holds its own share of lookup and copies of the texts, so a waiting side that
        // gives up leaves it to finish alone; whichever side ends last frees the address list.
        std::thread([lookup, hostBytes, service] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_ADDRCONFIG;
            addrinfo *list = nullptr;
            const int rc = ::getaddrinfo(hostBytes.constData(), service.constData(), &hints, &list);
            std::lock_guard<std::mutex> lock(lookup->m);
            lookup->rc = rc;
            lookup->list = list;
            lookup->done = true;
        }).detach();
    } catch (...) {
        // std::thread throws when no thread can be started.
        if (error) *error = ConnectError(host, port, QStringLiteral("no thread for the name look-up"));
        return -1;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(lookup->m);
            if (lookup->done) break;
        }
        QString why;
        if (!CheckWait(limit, QStringLiteral("Looking up"), &why)) {
            // A step limit that ran out (and not the session deadline) reads as a connection
            // time-out; cancel and session end keep CheckWait's text.
            if (error)
                *error = limit.hasExpired() && !fDeadlinePassed
                             ? ConnectError(host, port, QStringLiteral("connection timed out"))
                             : why;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(lookup->m);
    if (lookup->rc != 0 || !lookup->list) {
        if (error) *error = ConnectError(host, port, QString::fromLocal8Bit(::gai_strerror(lookup->rc)));
        return -1;
    }
    QString lastWhy = QStringLiteral("connection timed out");
    // Each address is tried in turn; when all fail, the error of the last one tried is reported.
    for (addrinfo *ai = lookup->list; ai; ai = ai->ai_next) {
        // Non-blocking, so that the connect can be waited for in slices below.
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastWhy = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        // The connect may finish at once (a local address, for one).
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
        if (errno != EINPROGRESS) {
            lastWhy = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            continue;
        }
        for (;;) {
            QString why;
            if (!CheckWait(limit, QStringLiteral("Connecting to"), &why)) {
                ::close(fd);
                if (error)
                    *error = limit.hasExpired() && !fDeadlinePassed
                                 ? ConnectError(host, port, QStringLiteral("connection timed out"))
                                 : why;
                return -1;
            }
            pollfd p{fd, POLLOUT, 0};
            // The poll lasts between 1 ms and one slice: 35 ms left gives 35, 5000 gives 100, and
            // an expired limit still gives 1.
            const int rc = ::poll(&p, 1, int(std::clamp<qint64>(limit.remainingTime(), 1, kSliceMs)));
            if (rc < 0 && errno == EINTR) continue;
            // A signal or an empty slice goes round again, so CheckWait runs before the next poll.
            if (rc == 0) continue;
            int soError = 0;
            socklen_t len = sizeof soError;
            // The socket's pending error tells whether the connect succeeded; a failing poll or
            // getsockopt counts with errno.
            if (rc < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
            if (soError == 0) return fd;
            lastWhy = QString::fromLocal8Bit(std::strerror(soError));
            ::close(fd);
            // On to the next address.
            break;
        }
    }
    if (error) *error = ConnectError(host, port, lastWhy);
    return -1;
}

bool LineConnection::WaitEncrypted(const QDeadlineTimer &limit, QString *error) {
    // The handshake is waited for in slices: a wait that runs out leaves the
    // socket as it is, so it can go on with the next slice.
    while (!fSocket->isEncrypted()) {
        QString why;
        if (!CheckWait(limit, QStringLiteral("TLS handshake with"), &why)) {
            if (error)
                *error =
                    limit.hasExpired() && !fDeadlinePassed ? TlsFailureText() + QStringLiteral(": timed out") : why;
            return false;
        }
        // A dropped connection, or handshake errors no trusted certificate overrode, end the wait
        // at once instead of running out the time.
        if (fSocket->state() != QAbstractSocket::ConnectedState ||
            (!fSocket->sslHandshakeErrors().isEmpty() && !fTrustedOverride)) {
            if (error) *error = TlsFailureText();
            return false;
        }
        // A false result may only mean the slice ran out (timeout or unknown error) and the loop
        // goes on; the handshake may also have ended just then, hence the check for encryption
        // first.
        if (!fSocket->waitForEncrypted(int(std::clamp<qint64>(limit.remainingTime(), 1, kSliceMs)))) {
            if (fSocket->isEncrypted()) break;
            if (fSocket->error() != QAbstractSocket::SocketTimeoutError &&
                fSocket->error() != QAbstractSocket::UnknownSocketError) {
                if (error) *error = TlsFailureText();
                return false;
            }
        }
    }
    return true;
}

// Clears all per-connection state first; one limit covers both the TCP connect and the TLS
// handshake.
bool LineConnection::Open(const QString &host, quint16 port, bool implicitTls, QString *error) {
    Close();
    fHost = host;
    fBuffer.clear();
    fPos = 0;
    fBytesIn = 0;
    fDeadlinePassed = false;
    fUnreachable = false;
    fRejected = QSslCertificate();
    // Without TLS support the attempt ends before any connection is made.
    if (implicitTls && !QSslSocket::supportsSsl()) {
        if (error) *error = QStringLiteral("TLS is not available on this system");
        return false;
    }
    const QDeadlineTimer limit = Limit(fConnectTimeoutMs);
    const int fd = ConnectTcp(host, port, limit, error);
    if (fd < 0) {
        // Set only when the TCP stage failed, so a reachable server with a failing handshake is
        // told apart.
        fUnreachable = true;
        return false;
    }
    fSocket = std::make_unique<QSslSocket>();
    // The socket took no ownership of the descriptor, so it is closed here.
    if (!fSocket->setSocketDescriptor(fd)) {
        if (error) *error = ConnectError(host, port, fSocket->errorString());
        ::close(fd);
        fSocket.reset();
        return false;
    }
    fSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);  // one short command per round trip
    // What the socket takes from the system ahead of the reading stays
    // bounded: a server that sends far ahead (answers to pipelined commands)
    // waits in the system's buffers, not in ours.
    fSocket->setReadBufferSize(kSocketReadAheadBytes);
    // A plain connection is ready now; StartTls may upgrade it later.
    if (!implicitTls) return true;
    ConfigureTls(host);
    fSocket->startClientEncryption();
    if (!WaitEncrypted(limit, error)) {
        Close();
        return false;
    }
    return true;
}

// Bytes read ahead before the handshake are thrown away, so no plain text is read as part of the
// encrypted stream; the handshake gets a fresh connect limit.
bool LineConnection::StartTls(QString *error) {
    if (!IsOpen()) {
        if (error) *error = QStringLiteral("Not connected");
        return false;
    }
    ConfigureTls(fHost);
    fBuffer.clear();
    fPos = 0;
    fSocket->startClientEncryption();
    if (!WaitEncrypted(Limit(fConnectTimeoutMs), error)) {
        Close();
        return false;
    }
    return true;
}

bool LineConnection::IsOpen() const { return fSocket && fSocket->state() == QAbstractSocket::ConnectedState; }

bool LineConnection::IsEncrypted() const { return fSocket && fSocket->isEncrypted(); }

// abort drops any unsent bytes at once; the host name is kept for later messages.
void LineConnection::Close() {
    if (!fSocket) return;
    fSocket->abort();
    fSocket.reset();
    fBuffer.clear();
    fPos = 0;
}

// Writes and then waits, in slices under the read time-out, until the socket has handed every byte
// to the system.
bool LineConnection::Send(const QByteArray &data, QString *error) {
    if (!Queue(data, error)) return false;
    const QDeadlineTimer limit = Limit(fReadTimeoutMs);
    while (fSocket->bytesToWrite() > 0) {
        if (!CheckWait(limit, QStringLiteral("Writing to"), error)) {
            Close();
            return false;
        }
        // A slice that only timed out goes round again; any other error closes the connection.
        if (!fSocket->waitForBytesWritten(int(std::clamp<qint64>(limit.remainingTime(), 1, kSliceMs))) &&
            fSocket->error() != QAbstractSocket::SocketTimeoutError) {
            if (error) *error = QStringLiteral("Writing to %1 failed: %2").arg(fHost, fSocket->errorString());
            Close();
            return false;
        }
    }
    return true;
}

// Puts the bytes into the socket's buffer without waiting for them to go out; a short write closes
// the connection.
bool LineConnection::Queue(const QByteArray &data, QString *error) {
    if (!IsOpen()) {
        if (error) *error = QStringLiteral("Connection to %1 is closed").arg(fHost);
        return false;
    }
    if (fSocket->write(data) != data.size()) {
        if (error) *error = QStringLiteral("Writing to %1 failed: %2").arg(fHost, fSocket->errorString());
        Close();
        return false;
    }
    return true;
}

// Appends whatever arrives to fBuffer and returns after the first chunk; every failure closes the
// connection.
bool LineConnection::WaitForData(QString *error) {
    if (!fSocket) {
        if (error) *error = QStringLiteral("Connection to %1 is closed").arg(fHost);
        return false;
    }
    const QDeadlineTimer limit = Limit(fReadTimeoutMs);
    // Without this, commands queued by Queue might still be unsent while their answers are waited
    // for.
    if (fSocket->bytesToWrite() > 0) fSocket->flush();  // queued commands go out first
    for (;;) {
        if (fSocket->bytesAvailable() > 0) {
            // The consumed part goes once it is at least half the buffer. Example: 1000 bytes with
            // fPos 600 drops 600 and fPos becomes 0; with fPos 300 nothing moves.
            if (fPos > 0 && fPos >= fBuffer.size() / 2) {
                fBuffer.remove(0, fPos);
                fPos = 0;
            }
            const QByteArray in = fSocket->readAll();
            fBytesIn += in.size();
            fBuffer += in;
            // The largest amount of unread bytes ever held.
            fUnreadPeak = std::max<qint64>(fUnreadPeak, fBuffer.size() - fPos);
            return true;
        }
        // Data already received is taken above before a closed connection is reported here.
        if (fSocket->state() != QAbstractSocket::ConnectedState) {
            if (error) *error = QStringLiteral("Connection closed by %1").arg(fHost);
            Close();
            return false;
        }
        if (fCancel && fCancel->load()) {
            if (error) *error = QStringLiteral("Reading from %1 was cancelled").arg(fHost);
            Close();
            return false;
        }
        if (!fDeadline.isForever() && fDeadline.hasExpired()) {
            fDeadlinePassed = true;
            if (error)
                *error = QStringLiteral("Reading from %1: the time allowed for the whole session ran out").arg(fHost);
            Close();
            return false;
        }
        if (limit.hasExpired()) {
            // The time-out is shown in seconds: 30000 ms reads as 30.
            if (error)
                *error =
                    QStringLiteral("Read timed out after %1 s waiting for %2").arg(fReadTimeoutMs / 1000.0).arg(fHost);
            Close();
            return false;
        }
        // Waits in slices so that a cancel request is seen soon.
        fSocket->waitForReadyRead(int(std::clamp<qint64>(limit.remainingTime(), 1, 200)));
    }
}

// Gives the next line without its LF and a CR just before it. With maxLength not negative, a
// longer line comes back empty with tooLong set, yet is read up to its LF so the stream stays in
// step.
bool LineConnection::ReadLine(QByteArray &line, QString *error, qint64 maxLength, bool *tooLong) {
    if (tooLong) *tooLong = false;
    bool dropping = false;
    for (;;) {
        const qsizetype lf = fBuffer.indexOf('\n', fPos);
        if (lf >= 0) {
            qsizetype end = lf;
            if (end > fPos && fBuffer.at(end - 1) == '\r') --end;
            if (dropping || (maxLength >= 0 && end - fPos > maxLength)) {
                line.clear();
                if (tooLong) *tooLong = true;
            } else {
                line = fBuffer.mid(fPos, end - fPos);
            }
            fPos = lf + 1;
            // A fully read buffer is reset so it does not grow.
            if (fPos == fBuffer.size()) {
                fBuffer.clear();
                fPos = 0;
            }
            return true;
        }
        // No line end yet: a line past the limit is dropped as it comes in,
        // so it never takes more memory than one read.
        if (maxLength >= 0 && fBuffer.size() - fPos > maxLength + 1) {
            // The +1 allows for the CR before the LF: with maxLength 10, 11 unread bytes without
            // an LF may still be 10 characters and a CR, 12 cannot.
            dropping = true;
            fBuffer.clear();
            fPos = 0;
        }
        // Waiting closes the connection when it fails.
        if (!WaitForData(error)) return false;
    }
}

// ---------------------------------------------------------------------------
// Pop3Client

namespace {
// A status line ("+OK ..." / "-ERR ...") is short; a longer one is refused.
constexpr qint64 kMaxStatusLine = 64 * 1024;
}  // namespace

Pop3Client::Pop3Client() = default;
Pop3Client::~Pop3Client() { Disconnect(); }

// Only records the text; closing is up to the caller.
void Pop3Client::Fail(const QString &text) { fError = text; }

bool Pop3Client::Connected() const { return fConn.IsOpen(); }

// Reads one status line; "+OK" gives the rest, trimmed, in reply. An empty shownCmd means the
// greeting. "-ERR" leaves the connection open, as the server is still in step; any other reply
// closes it.
bool Pop3Client::ReadStatus(const QString &shownCmd, QByteArray *reply) {
    QByteArray line;
    QString err;
    bool tooLong = false;
    if (!fConn.ReadLine(line, &err, kMaxStatusLine, &tooLong)) {
        Fail(err);
        return false;
    }
    if (tooLong) {
        Fail(QStringLiteral("Reply to %1 longer than %2 bytes")
                 .arg(shownCmd.isEmpty() ? QStringLiteral("greeting") : shownCmd)
                 .arg(kMaxStatusLine));
        fConn.Close();  // out of step with the server
        return false;
    }
    if (line.startsWith("+OK")) {
        if (reply) *reply = line.mid(3).trimmed();
        return true;
    }
    QString text = QString::fromUtf8(line).trimmed();
    if (line.startsWith("-ERR")) {
        Fail(shownCmd.isEmpty() ? QStringLiteral("Server refused: %1").arg(text)
                                : QStringLiteral("Server refused %1: %2").arg(shownCmd, text));
    } else {
        Fail(QStringLiteral("Unexpected reply to %1: %2")
                 .arg(shownCmd.isEmpty() ? QStringLiteral("greeting") : shownCmd, text.left(200)));
        fConn.Close();  // out of step with the server
    }
    return false;
}

// Writes one command line, at once or queued behind others; false with the
// error when there is no connection or the write fails.
bool Pop3Client::PutLine(const QByteArray &cmd, bool queued) {
    // fError is cleared, so an error text afterwards belongs to this command; fCommands counts it
    // even if the write fails.
    fError.clear();
    if (!fConn.IsOpen()) {
        Fail(QStringLiteral("Not connected"));
        return false;
    }
    QString err;
    const QByteArray line = cmd + "\r\n";
    ++fCommands;
    // Queued lines wait in the socket until a send or a read flushes them; the other path waits
    // until the line is written.
    if (queued ? fConn.Queue(line, &err) : fConn.Send(line, &err)) return true;
    Fail(err);
    return false;
}

bool Pop3Client::Command(const QByteArray &cmd, const QString &shownCmd, QByteArray *reply) {
    return PutLine(cmd, false) && ReadStatus(shownCmd, reply);
}

// For pipelining: the command text is kept in fPosted so its answer, taken later by Collect, is
// reported under its name.
bool Pop3Client::Post(const QByteArray &cmd) {
    if (!PutLine(cmd, true)) {
        fPosted.clear();  // nothing sent before can be answered in step now
        return false;
    }
    fPosted.push_back(QString::fromLatin1(cmd));
    return true;
}

// Answers are taken oldest first, so the calls must match the order of Post.
bool Pop3Client::Collect(QByteArray *reply) {
    fError.clear();
    if (fPosted.empty()) {
        Fail(QStringLiteral("No command awaits an answer"));
        return false;
    }
    const QString shown = fPosted.front();
    fPosted.pop_front();
    const bool ok = ReadStatus(shown, reply);
    // A closed connection will answer none of the remaining commands.
    if (!fConn.IsOpen()) fPosted.clear();
    return ok;
}

bool Pop3Client::CollectMultiLine(QByteArray &out, qint64 maxBytes) {
    out.clear();
    fTooLarge = false;
    if (fPosted.empty()) {
        Fail(QStringLiteral("No command awaits an answer"));
        return false;
    }
    // Taken before Collect removes it from the queue.
    const QString shown = fPosted.front();
    if (!Collect(nullptr)) return false;  // "-ERR" has no body: still in step
    const bool ok = ReadMultiLine(out, shown, maxBytes);
    if (!fConn.IsOpen()) fPosted.clear();
    return ok;
}

// The order is fixed: connection, greeting, check of the credentials, USER, then PASS.
bool Pop3Client::Connect(const QString &host, quint16 port, bool implicitTls, const QString &user,
                         const QString &pass) {
    Disconnect();
    fError.clear();
    fCommands = 0;
    fUnreachable = false;
    fLoginRefused = false;
    QString err;
    if (!fConn.Open(host, port, implicitTls, &err)) {
        // Tells a server that could not be reached from one that failed later.
        fUnreachable = fConn.OpenUnreachable();
        Fail(err);
        return false;
    }
    if (!ReadStatus(QString(), nullptr)) {
        fConn.Close();
        return false;
    }
    // A line break would end the USER or PASS line early and send the rest as another line.
    if (user.contains(QLatin1Char('\n')) || user.contains(QLatin1Char('\r')) || pass.contains(QLatin1Char('\n')) ||
        pass.contains(QLatin1Char('\r'))) {
        Fail(QStringLiteral("User name or password holds a line break"));
        Disconnect();
        return false;
    }
    if (!Command("USER " + user.toUtf8(), QStringLiteral("USER"), nullptr) ||
        !Command("PASS " + pass.toUtf8(), QStringLiteral("PASS"), nullptr)) {
        // Only an answer of "-ERR" leaves the line standing: a dropped line,
        // a time-out or a reply out of step close it.
        fLoginRefused = fConn.IsOpen();
        const QString keep = fError;
        Disconnect();
        fError = keep;
        return false;
    }
    return true;
}

// Example: "+OK 2 320" gives count 2 and totalBytes 320; an unreadable size gives 0.
bool Pop3Client::Stat(int &count, qint64 *totalBytes) {
    QByteArray reply;
    if (!Command("STAT", QStringLiteral("STAT"), &reply)) return false;
    const QList<QByteArray> f = reply.split(' ');
    bool ok = false;
    const int n = f.value(0).toInt(&ok);
    if (!ok || n < 0) {
        Fail(QStringLiteral("Unreadable reply to STAT: %1").arg(QString::fromUtf8(reply)));
        return false;
    }
    count = n;
    if (totalBytes) *totalBytes = f.value(1).toLongLong();
    return true;
}

// Reads lines up to a lone ".", removes one leading dot from each and ends each with CR LF. Past
// the cap it keeps reading to the end of the answer, so the next reply is read in step, then fails
// with fTooLarge set.
bool Pop3Client::ReadMultiLine(QByteArray &out, const QString &shownCmd, qint64 maxBytes) {
    out.clear();
    fTooLarge = false;
    // A negative maxBytes takes the client's message limit.
    const qint64 cap = maxBytes >= 0 ? maxBytes : fMaxMessageBytes;
    bool tooLarge = false;
    QByteArray line;
    QString err;
    for (;;) {
        // No line may pass the cap: a longer one is dropped while it comes in.
        bool longLine = false;
        if (!fConn.ReadLine(line, &err, cap, &longLine)) {
            Fail(err);
            out.clear();
            return false;
        }
        if (longLine && !tooLarge) {
            tooLarge = true;
            out.clear();
            out.squeeze();
        }
        // A dropped long line comes back empty and is never taken as the end.
        if (!longLine && line.size() == 1 && line.at(0) == '.') break;
        if (tooLarge) continue;  // keep in step with the server, drop the rest
        // Example: "..x" becomes ".x".
        if (line.startsWith('.'))
            out.append(line.constData() + 1, line.size() - 1);
        else
            out.append(line);
        out.append("\r\n", 2);
        // Example: with cap 100, a body that reaches 102 bytes after a line is dropped whole.
        if (out.size() > cap) {
            tooLarge = true;
            out.clear();
            out.squeeze();
        }
    }
    if (tooLarge) {
        fTooLarge = true;
        Fail(QStringLiteral("%1: message larger than %2 bytes").arg(shownCmd).arg(cap));
        return false;
    }
    return true;
}

// Each line must be "n rest" with n at least 1; take refuses a line by returning false, which
// fails the whole list.
bool Pop3Client::NumberedList(const QByteArray &cmd, const std::function<bool(int, const QByteArray &)> &take) {
    if (!Command(cmd, QString::fromLatin1(cmd), nullptr)) return false;
    QByteArray body;
    if (!ReadMultiLine(body, QString::fromLatin1(cmd))) return false;
    // Split at LF; trimming removes the CR and blanks.
    for (const QByteArray &raw : body.split('\n')) {
        const QByteArray l = raw.trimmed();
        if (l.isEmpty()) continue;
        const qsizetype sp = l.indexOf(' ');
        bool ok = false;
        const int n = l.left(sp).toInt(&ok);
        // A line without a blank is refused even when its first part is a number.
        if (sp < 0 || !ok || n < 1 || !take(n, l.mid(sp + 1).trimmed())) {
            Fail(QStringLiteral("Unreadable line in the answer to %1: %2")
                     .arg(QString::fromLatin1(cmd), QString::fromUtf8(l.left(200))));
            return false;
        }
    }
    return true;
}

// Keeps the first word of each line upper-cased: "sasl PLAIN" gives "SASL".
bool Pop3Client::Capa(QStringList &capabilities) {
    capabilities.clear();
    if (!Command("CAPA", QStringLiteral("CAPA"), nullptr)) return false;
    QByteArray body;
    if (!ReadMultiLine(body, QStringLiteral("CAPA"))) return false;
    for (const QByteArray &raw : body.split('\n')) {
        const QByteArray l = raw.trimmed();
        if (!l.isEmpty()) capabilities << QString::fromLatin1(l.split(' ').value(0)).toUpper();
    }
    return true;
}

// A repeated message number keeps the last id read. On failure the table is emptied, so no partial
// table is returned.
bool Pop3Client::Uidl(QHash<int, QByteArray> &ids) {
    ids.clear();
    const bool ok = NumberedList("UIDL", [&ids](int n, const QByteArray &id) {
        // A unique id is 1 to 70 printable characters (RFC 1939).
        if (id.isEmpty() || id.size() > 70) return false;
        for (char c : id)
            if (uchar(c) < 0x21 || uchar(c) > 0x7e) return false;
        ids.insert(n, id);
        return true;
    });
    if (!ok) ids.clear();
    return ok;
}

bool Pop3Client::List(QHash<int, qint64> &sizes) {
    sizes.clear();
    // Example: "1 1200" stores 1200 for message 1; text after the size is ignored.
    const bool ok = NumberedList("LIST", [&sizes](int n, const QByteArray &rest) {
        bool good = false;
        const qint64 size = rest.split(' ').value(0).toLongLong(&good);
        if (!good || size < 0) return false;
        sizes.insert(n, size);
        return true;
    });
    if (!ok) sizes.clear();
    return ok;
}

// The answer holds the header and the first lines body lines.
bool Pop3Client::Top(int n, int lines, QByteArray &message) {
    const QString shown = QStringLiteral("TOP %1 %2").arg(n).arg(lines);
    if (!Command(shown.toLatin1(), shown, nullptr)) return false;
    return ReadMultiLine(message, shown);
}

bool Pop3Client::Retr(int n, QByteArray &message) {
    const QString shown = QStringLiteral("RETR %1").arg(n);
    if (!Command(shown.toLatin1(), shown, nullptr)) return false;
    return ReadMultiLine(message, shown);
}

// The read time-out is held to at most 10 s while saying goodbye and restored after.
void Pop3Client::Quit() {
    if (fConn.IsOpen()) {
        const int keep = fConn.ReadTimeout();
        fConn.SetReadTimeout(std::min(keep, 10000));
        // With answers still owed (a reading cut short) the line just closes.
        if (fPosted.size() == 1 && fPosted.front() == QLatin1String("QUIT"))  // sent by PostQuit
            Collect(nullptr);
        else if (fPosted.empty())
            Command("QUIT", QStringLiteral("QUIT"), nullptr);
        fConn.SetReadTimeout(keep);
    }
    Disconnect();
}

// Sends QUIT at once without reading the answer, for Quit to collect later; only when no other
// answer is owed, so the order stays clear.
void Pop3Client::PostQuit() {
    if (!fConn.IsOpen() || !fPosted.empty()) return;
    if (!PutLine("QUIT", false)) return;  // sent now, not queued
    fPosted.push_back(QStringLiteral("QUIT"));
}

// The posted queue is emptied with the connection; fError stays as it was.
void Pop3Client::Disconnect() {
    fConn.Close();
    fPosted.clear();
}

}  // namespace mail
