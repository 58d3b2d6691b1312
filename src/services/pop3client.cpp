#include "services/pop3client.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <QSslConfiguration>
#include <QSslSocket>

namespace mail {

// ---------------------------------------------------------------------------
// LineConnection

LineConnection::LineConnection() = default;
LineConnection::~LineConnection() { Close(); }

bool LineConnection::ConfigureTls(const QString &host) {
    QSslConfiguration cfg = QSslConfiguration::defaultConfiguration();
    cfg.setProtocol(QSsl::TlsV1_2OrLater);
    cfg.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!fExtraCa.isEmpty()) cfg.addCaCertificates(fExtraCa);
    fSocket->setSslConfiguration(cfg);
    fSocket->setPeerVerifyName(host);
    return true;
}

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

bool LineConnection::Open(const QString &host, quint16 port, bool implicitTls, QString *error) {
    Close();
    fHost = host;
    fBuffer.clear();
    fPos = 0;
    fSocket = std::make_unique<QSslSocket>();
    fSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);  // one short command per round trip
    if (implicitTls) {
        if (!QSslSocket::supportsSsl()) {
            if (error) *error = QStringLiteral("TLS is not available on this system");
            Close();
            return false;
        }
        ConfigureTls(host);
        fSocket->connectToHostEncrypted(host, port);
        if (!fSocket->waitForEncrypted(fConnectTimeoutMs)) {
            if (error) {
                if (fSocket->state() != QAbstractSocket::ConnectedState && fSocket->sslHandshakeErrors().isEmpty())
                    *error = QStringLiteral("Cannot connect to %1:%2: %3")
                                 .arg(host)
                                 .arg(port)
                                 .arg(fSocket->error() == QAbstractSocket::UnknownSocketError
                                          ? QStringLiteral("connection timed out")
                                          : fSocket->errorString());
                else
                    *error = TlsFailureText();
            }
            Close();
            return false;
        }
        return true;
    }
    fSocket->connectToHost(host, port);
    if (!fSocket->waitForConnected(fConnectTimeoutMs)) {
        if (error)
            *error = QStringLiteral("Cannot connect to %1:%2: %3")
                         .arg(host)
                         .arg(port)
                         .arg(fSocket->error() == QAbstractSocket::UnknownSocketError ? QStringLiteral("connection timed out")
                                                                                    : fSocket->errorString());
        Close();
        return false;
    }
    return true;
}

bool LineConnection::StartTls(QString *error) {
    if (!IsOpen()) {
        if (error) *error = QStringLiteral("Not connected");
        return false;
    }
    ConfigureTls(fHost);
    fBuffer.clear();
    fPos = 0;
    fSocket->startClientEncryption();
    if (!fSocket->waitForEncrypted(fConnectTimeoutMs)) {
        if (error) *error = TlsFailureText();
        Close();
        return false;
    }
    return true;
}

bool LineConnection::IsOpen() const {
    return fSocket && fSocket->state() == QAbstractSocket::ConnectedState;
}

bool LineConnection::IsEncrypted() const { return fSocket && fSocket->isEncrypted(); }

void LineConnection::Close() {
    if (!fSocket) return;
    fSocket->abort();
    fSocket.reset();
    fBuffer.clear();
    fPos = 0;
}

bool LineConnection::Send(const QByteArray &data, QString *error) {
    if (!IsOpen()) {
        if (error) *error = QStringLiteral("Connection to %1 is closed").arg(fHost);
        return false;
    }
    if (fSocket->write(data) != data.size()) {
        if (error) *error = QStringLiteral("Writing to %1 failed: %2").arg(fHost, fSocket->errorString());
        Close();
        return false;
    }
    QDeadlineTimer deadline(fReadTimeoutMs);
    while (fSocket->bytesToWrite() > 0) {
        if (!fSocket->waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())))) {
            if (error)
                *error = deadline.hasExpired() ? QStringLiteral("Writing to %1 timed out").arg(fHost)
                                               : QStringLiteral("Writing to %1 failed: %2").arg(fHost, fSocket->errorString());
            Close();
            return false;
        }
    }
    return true;
}

bool LineConnection::WaitForData(QString *error) {
    if (!fSocket) {
        if (error) *error = QStringLiteral("Connection to %1 is closed").arg(fHost);
        return false;
    }
    QDeadlineTimer deadline(fReadTimeoutMs);
    for (;;) {
        if (fSocket->bytesAvailable() > 0) {
            if (fPos > 0 && fPos >= fBuffer.size() / 2) {
                fBuffer.remove(0, fPos);
                fPos = 0;
            }
            fBuffer += fSocket->readAll();
            return true;
        }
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
        if (deadline.hasExpired()) {
            if (error) *error = QStringLiteral("Read timed out after %1 s waiting for %2").arg(fReadTimeoutMs / 1000.0).arg(fHost);
            Close();
            return false;
        }
        // Waits in slices so that a cancel request is seen soon.
        fSocket->waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 200)));
    }
}

bool LineConnection::ReadLine(QByteArray &line, QString *error) {
    for (;;) {
        const qsizetype lf = fBuffer.indexOf('\n', fPos);
        if (lf >= 0) {
            qsizetype end = lf;
            if (end > fPos && fBuffer.at(end - 1) == '\r') --end;
            line = fBuffer.mid(fPos, end - fPos);
            fPos = lf + 1;
            if (fPos == fBuffer.size()) {
                fBuffer.clear();
                fPos = 0;
            }
            return true;
        }
        if (!WaitForData(error)) return false;
    }
}

// ---------------------------------------------------------------------------
// Pop3Client

Pop3Client::Pop3Client() = default;
Pop3Client::~Pop3Client() { Disconnect(); }

void Pop3Client::Fail(const QString &text) { fError = text; }

bool Pop3Client::Connected() const { return fConn.IsOpen(); }

bool Pop3Client::ReadStatus(const QString &shownCmd, QByteArray *reply) {
    QByteArray line;
    QString err;
    if (!fConn.ReadLine(line, &err)) {
        Fail(err);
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
        Fail(QStringLiteral("Unexpected reply to %1: %2").arg(shownCmd.isEmpty() ? QStringLiteral("greeting") : shownCmd, text.left(200)));
        fConn.Close();  // out of step with the server
    }
    return false;
}

bool Pop3Client::Command(const QByteArray &cmd, const QString &shownCmd, QByteArray *reply) {
    fError.clear();
    if (!fConn.IsOpen()) {
        Fail(QStringLiteral("Not connected"));
        return false;
    }
    QString err;
    if (!fConn.Send(cmd + "\r\n", &err)) {
        Fail(err);
        return false;
    }
    return ReadStatus(shownCmd, reply);
}

bool Pop3Client::Connect(const QString &host, quint16 port, bool implicitTls, const QString &user, const QString &pass) {
    Disconnect();
    fError.clear();
    QString err;
    if (!fConn.Open(host, port, implicitTls, &err)) {
        Fail(err);
        return false;
    }
    if (!ReadStatus(QString(), nullptr)) {
        fConn.Close();
        return false;
    }
    if (user.contains(QLatin1Char('\n')) || user.contains(QLatin1Char('\r')) || pass.contains(QLatin1Char('\n')) ||
        pass.contains(QLatin1Char('\r'))) {
        Fail(QStringLiteral("User name or password holds a line break"));
        Disconnect();
        return false;
    }
    if (!Command("USER " + user.toUtf8(), QStringLiteral("USER"), nullptr) ||
        !Command("PASS " + pass.toUtf8(), QStringLiteral("PASS"), nullptr)) {
        const QString keep = fError;
        Disconnect();
        fError = keep;
        return false;
    }
    return true;
}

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

bool Pop3Client::ReadMultiLine(QByteArray &out, const QString &shownCmd) {
    out.clear();
    bool tooLarge = false;
    QByteArray line;
    QString err;
    for (;;) {
        if (!fConn.ReadLine(line, &err)) {
            Fail(err);
            out.clear();
            return false;
        }
        if (line.size() == 1 && line.at(0) == '.') break;
        if (tooLarge) continue;  // keep in step with the server, drop the rest
        if (line.startsWith('.'))
            out.append(line.constData() + 1, line.size() - 1);
        else
            out.append(line);
        out.append("\r\n", 2);
        if (out.size() > fMaxMessageBytes) {
            tooLarge = true;
            out.clear();
            out.squeeze();
        }
    }
    if (tooLarge) {
        Fail(QStringLiteral("%1: message larger than %2 bytes").arg(shownCmd).arg(fMaxMessageBytes));
        return false;
    }
    return true;
}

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

void Pop3Client::Quit() {
    if (fConn.IsOpen()) {
        const int keep = fConn.ReadTimeout();
        fConn.SetReadTimeout(std::min(keep, 10000));
        Command("QUIT", QStringLiteral("QUIT"), nullptr);
        fConn.SetReadTimeout(keep);
    }
    fConn.Close();
}

void Pop3Client::Disconnect() { fConn.Close(); }

bool TestPop3Connection(const QString &host, quint16 port, bool implicitTls, const QString &user, const QString &pass,
                        QString *error, int timeoutMs) {
    Pop3Client c;
    c.SetConnectTimeout(timeoutMs);
    c.SetReadTimeout(timeoutMs);
    if (!c.Connect(host, port, implicitTls, user, pass)) {
        if (error) *error = c.LastError();
        return false;
    }
    c.Quit();
    return true;
}

}  // namespace mail
