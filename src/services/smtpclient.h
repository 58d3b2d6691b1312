// A small SMTP client for the contact mail: EHLO, STARTTLS, AUTH LOGIN,
// MAIL, RCPT, DATA, QUIT; every wait bounded. With requireTls (the default)
// a server that does not offer STARTTLS is a failure, never a plain login:
// a man in the middle who strips STARTTLS from the server's answer gets no
// password.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

namespace mail {

struct SmtpSettings {
    QString host;
    quint16 port = 587;
    bool implicitTls = false;  // TLS from the first byte (port 465)
    bool requireTls = true;    // without implicit TLS: STARTTLS or nothing
    QString user, pass;        // empty user: no AUTH
    QString from, to;
    int timeoutMs = 60000;  // connect and each read
    QList<QSslCertificate> extraCaCertificates;
};

// The mail text: UTF-8 plain text in base64 with an encoded subject and
// CR LF line ends, ready for DATA (before dot-stuffing).
QByteArray BuildMailText(const QString &from, const QString &to, const QString &subject, const QString &body);

// Sends one mail; false with an error text on any failure.
bool SmtpSendMail(const SmtpSettings &settings, const QString &subject, const QString &body, QString *error = nullptr);

}  // namespace mail

// Sends the contact mail through the built-in account (sender and recipient
// are the account's address). False when no account is built in (then the
// network is never touched) or when the send fails.
bool SendFeedbackMail(const QString &subject, const QString &body);
