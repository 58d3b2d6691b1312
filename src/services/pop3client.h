// POP3 client over QSslSocket, for worker threads without an event loop:
// every wait is a waitFor* call bounded by a time-out. Also holds the line
// connection that the SMTP client shares.
//
// Every wait is cut into slices so that a stop request (the cancel flag) is
// heard within a fraction of a second, also while connecting and during the
// TLS handshake; an overall deadline (SetDeadline) bounds a whole session
// whatever the server trickles.
//
// TLS: Qt's secure defaults (TLS 1.2 or newer), the peer's certificate
// verified against the system's CA store plus any certificates added with
// AddCaCertificates (the tests add their own CA). A failed handshake or a
// failed verification is a failed connection with its reason. One exception
// the operator can make per server: a certificate trusted by its SHA-256
// fingerprint (SetTrustedCertificate) is accepted when that very
// certificate is what the server shows and its only faults are those that
// trusting it answers (self-signed, issuer unknown or untrusted, another
// host name); no other certificate and no other fault.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class QSslError;
class QSslSocket;

namespace mail {

// The SHA-256 fingerprint of a certificate (of its DER form) in lower-case
// hex digits.
QString CertificateFingerprint(const QSslCertificate &cert);
// A fingerprint as the operator may write it: hex digits, in any case, with
// or without ':' or blanks between pairs. Empty when it is not 64 digits.
QString NormalFingerprint(const QString &text);
// Whether every error of a handshake is a verification error of the peer's
// own certificate that trusting it overrides: self-signed, issuer unknown or
// untrusted, host name mismatch. An expired certificate, a broken chain
// beyond it or any other fault does not qualify.
bool OnlyTrustableErrors(const QList<QSslError> &errors, const QSslCertificate &peer);
// Whether a handshake with these errors goes on because the peer's
// certificate is the trusted one (trustedSha256 a fingerprint; empty: none).
bool TrustedCertificateApplies(const QList<QSslError> &errors, const QSslCertificate &peer,
                               const QString &trustedSha256);

constexpr int kDefaultTimeoutMs = 300000;
// The most a connection reads from the system ahead of what it was asked for.
constexpr qint64 kSocketReadAheadBytes = 512 * 1024;
constexpr qint64 kDefaultMaxMessageBytes = 32LL * 1024 * 1024;

// One text-line connection (CR LF lines) with bounded waits.
class LineConnection {
public:
    LineConnection();
    ~LineConnection();
    LineConnection(const LineConnection &) = delete;
    LineConnection &operator=(const LineConnection &) = delete;

    void SetConnectTimeout(int ms) { fConnectTimeoutMs = ms; }
    void SetReadTimeout(int ms) { fReadTimeoutMs = ms; }
    int ReadTimeout() const { return fReadTimeoutMs; }
    void AddCaCertificates(const QList<QSslCertificate> &certs) { fExtraCa += certs; }
    // The certificate the operator trusts for this server (SHA-256
    // fingerprint; empty: none).
    void SetTrustedCertificate(const QString &sha256) { fTrusted = NormalFingerprint(sha256); }
    // After a handshake that failed only on verification errors of the
    // server's own certificate: that certificate (the operator may trust
    // it); otherwise null.
    QSslCertificate RejectedCertificate() const { return fRejected; }
    // A flag that, once set, ends any wait for data within a fraction of a
    // second (the connection is closed then).
    void SetCancelFlag(const std::atomic<bool> *flag) { fCancel = flag; }
    // A time after which every wait fails at once ("forever" by default).
    void SetDeadline(QDeadlineTimer deadline) { fDeadline = deadline; }
    // The last failure came from the deadline.
    bool DeadlinePassed() const { return fDeadlinePassed; }
    bool Cancelled() const { return fCancel && fCancel->load(); }

    // TCP connect, with TLS from the first byte when implicitTls is set.
    bool Open(const QString &host, quint16 port, bool implicitTls, QString *error);
    // The last Open failed before anything was connected (the name did not
    // resolve, the connection was refused or timed out), as opposed to a
    // failure after the connection stood (TLS handshake, certificate).
    bool OpenUnreachable() const { return fUnreachable; }
    // Switches an open plain connection to TLS (STARTTLS).
    bool StartTls(QString *error);
    bool IsOpen() const;
    bool IsEncrypted() const;
    void Close();

    // Sends bytes as they are (the caller adds CR LF).
    bool Send(const QByteArray &data, QString *error);
    // Hands bytes to the socket without waiting for them to leave; they go
    // out with the next wait for data at the latest.
    bool Queue(const QByteArray &data, QString *error);
    // Reads one line without its line end (CR LF or a bare LF). With
    // maxLength >= 0 a longer line is not kept: its bytes are dropped as they
    // arrive up to its line end, and it is returned empty with *tooLong set.
    bool ReadLine(QByteArray &line, QString *error, qint64 maxLength = -1, bool *tooLong = nullptr);
    // The most bytes it held at once, read from the server and not yet
    // taken by ReadLine (over all its connections).
    qint64 UnreadPeak() const { return fUnreadPeak; }
    // The bytes read from the server on the current (or the last)
    // connection, from its first byte on.
    qint64 BytesIn() const { return fBytesIn; }

private:
    bool WaitForData(QString *error);
    // The earlier of now + ms and the deadline.
    QDeadlineTimer Limit(int ms) const;
    // Why a wait ended early: cancelled, deadline or time-out (error set).
    bool CheckWait(const QDeadlineTimer &limit, const QString &what, QString *error);
    int ConnectTcp(const QString &host, quint16 port, const QDeadlineTimer &limit, QString *error);
    bool WaitEncrypted(const QDeadlineTimer &limit, QString *error);
    bool ConfigureTls(const QString &host);
    QString TlsFailureText() const;

    std::unique_ptr<QSslSocket> fSocket;
    QString fHost;
    QByteArray fBuffer;
    qsizetype fPos = 0;
    qint64 fUnreadPeak = 0;
    qint64 fBytesIn = 0;
    int fConnectTimeoutMs = kDefaultTimeoutMs;
    int fReadTimeoutMs = kDefaultTimeoutMs;
    QList<QSslCertificate> fExtraCa;
    QString fTrusted;
    bool fTrustedOverride = false;
    QSslCertificate fRejected;
    const std::atomic<bool> *fCancel = nullptr;
    QDeadlineTimer fDeadline{QDeadlineTimer::Forever};
    bool fDeadlinePassed = false;
    bool fUnreachable = false;
};

class Pop3Client {
public:
    Pop3Client();
    ~Pop3Client();
    Pop3Client(const Pop3Client &) = delete;
    Pop3Client &operator=(const Pop3Client &) = delete;

    void SetConnectTimeout(int ms) { fConn.SetConnectTimeout(ms); }
    void SetReadTimeout(int ms) { fConn.SetReadTimeout(ms); }
    void SetMaxMessageSize(qint64 bytes) { fMaxMessageBytes = bytes; }
    void AddCaCertificates(const QList<QSslCertificate> &certs) { fConn.AddCaCertificates(certs); }
    void SetTrustedCertificate(const QString &sha256) { fConn.SetTrustedCertificate(sha256); }
    QSslCertificate RejectedCertificate() const { return fConn.RejectedCertificate(); }
    void SetCancelFlag(const std::atomic<bool> *flag) { fConn.SetCancelFlag(flag); }
    void SetDeadline(QDeadlineTimer deadline) { fConn.SetDeadline(deadline); }
    bool DeadlinePassed() const { return fConn.DeadlinePassed(); }
    bool Cancelled() const { return fConn.Cancelled(); }

    // Connects, reads the greeting and logs in (USER, PASS). False with
    // LastError() on any failure; the connection is closed then.
    bool Connect(const QString &host, quint16 port, bool implicitTls, const QString &user, const QString &pass);
    // The last Connect failed because the server could not be reached at
    // all (see LineConnection::OpenUnreachable).
    bool LastConnectUnreachable() const { return fUnreachable; }
    // The last Connect reached the server and failed at its login: USER or
    // PASS was answered "-ERR" (a wrong name or password, a mailbox the
    // server will not open now). LastError() holds that answer.
    bool LastLoginRefused() const { return fLoginRefused; }
    // True while the connection stands. A failure that leaves it standing
    // is a refusal of the server ("-ERR"); after a dropped line or a
    // time-out it is false and further commands fail at once.
    bool Connected() const;

    // STAT: the number of messages (numbered 1 = oldest to count = newest).
    bool Stat(int &count, qint64 *totalBytes = nullptr);
    // TOP n lines: the header (and the first lines of the body).
    bool Top(int n, int lines, QByteArray &message);
    // RETR n: the whole message, dot-unstuffed, lines ending in CR LF.
    bool Retr(int n, QByteArray &message);
    // CAPA: the capability names the server announces (upper case, without
    // their arguments). False when the server does not know CAPA.
    bool Capa(QStringList &capabilities);
    // UIDL: the unique id of every message by number. False when the server
    // refuses it (then it has no unique ids).
    bool Uidl(QHash<int, QByteArray> &ids);
    // LIST: the size in octets of every message by number.
    bool List(QHash<int, qint64> &sizes);

    // Pipelining (RFC 2449): Post sends a command without waiting for its
    // answer; the answers are collected in the order the commands were sent.
    // Without pipelining the caller posts one command and collects it.
    bool Post(const QByteArray &cmd);
    int Posted() const { return int(fPosted.size()); }
    // The status line of the oldest posted command.
    bool Collect(QByteArray *reply = nullptr);
    // The status line and the multi-line body of the oldest posted command;
    // maxBytes >= 0 caps this answer instead of the message size cap.
    bool CollectMultiLine(QByteArray &out, qint64 maxBytes = -1);
    // The last multi-line answer was larger than its cap; its bytes were
    // read and dropped, the connection stays in step.
    bool LastTooLarge() const { return fTooLarge; }
    // The most bytes the client held read ahead of the answers it was
    // asked for (see LineConnection::UnreadPeak).
    qint64 ReadAheadPeak() const { return fConn.UnreadPeak(); }
    // What the current (or the last) connection carried: the bytes it read
    // from the server and the command lines it sent, the login's included.
    qint64 LineBytesIn() const { return fConn.BytesIn(); }
    int LineCommands() const { return fCommands; }

    // QUIT, then closes.
    void Quit();
    // Sends QUIT when no answer is owed, without waiting for its answer, so
    // that the server's closing work goes on while the caller finishes its
    // own; Quit then collects that answer and closes.
    void PostQuit();
    void Disconnect();

    QString LastError() const { return fError; }

private:
    bool PutLine(const QByteArray &cmd, bool queued);
    bool Command(const QByteArray &cmd, const QString &shownCmd, QByteArray *reply);
    bool ReadStatus(const QString &shownCmd, QByteArray *reply);
    bool ReadMultiLine(QByteArray &out, const QString &shownCmd, qint64 maxBytes = -1);
    bool NumberedList(const QByteArray &cmd, const std::function<bool(int, const QByteArray &)> &take);
    void Fail(const QString &text);

    LineConnection fConn;
    qint64 fMaxMessageBytes = kDefaultMaxMessageBytes;
    QString fError;
    std::deque<QString> fPosted;  // shown texts of the commands awaiting answers
    int fCommands = 0;            // sent on the current connection
    bool fTooLarge = false;
    bool fUnreachable = false;
    bool fLoginRefused = false;
};

}  // namespace mail
