// The private Dovecot started by tests/servers/dovecot.sh: its settings from
// the environment and direct access to the users' Maildir folders, so tests
// and the benchmark can empty and fill a mailbox quickly. Header only, so
// the benchmarks can use it too.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

struct DovecotEnv {
    QString host;
    quint16 pop3Port = 0;
    quint16 pop3sPort = 0;
    QString caFile;
    QString dir;
    QStringList users;
    QString password;

    QList<QSslCertificate> CaCertificates() const { return QSslCertificate::fromPath(caFile); }
    QString MaildirOf(const QString &user) const {
        return dir + QStringLiteral("/mail/") + user + QStringLiteral("/Maildir");
    }
};

inline bool DovecotRequired() { return qgetenv("VARN_REQUIRE_DOVECOT") == "1"; }

inline std::optional<DovecotEnv> LoadDovecotEnv() {
    DovecotEnv e;
    e.host = qEnvironmentVariable("VARN_DOVECOT_HOST");
    e.pop3Port = quint16(qEnvironmentVariableIntValue("VARN_DOVECOT_POP3_PORT"));
    e.pop3sPort = quint16(qEnvironmentVariableIntValue("VARN_DOVECOT_POP3S_PORT"));
    e.caFile = qEnvironmentVariable("VARN_DOVECOT_CA");
    e.dir = qEnvironmentVariable("VARN_DOVECOT_DIR");
    e.users = qEnvironmentVariable("VARN_DOVECOT_USERS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    e.password = qEnvironmentVariable("VARN_DOVECOT_PASSWORD", QStringLiteral("secret"));
    if (e.host.isEmpty() || e.pop3Port == 0 || e.pop3sPort == 0 || e.dir.isEmpty() || e.users.isEmpty())
        return std::nullopt;
    return e;
}

// Removes every message of a user's inbox and Dovecot's index of it. Call
// it only while no POP3 session of that user is open.
inline bool ClearMailbox(const DovecotEnv &e, const QString &user, QString *error = nullptr) {
    QDir md(e.MaildirOf(user));
    if (!md.exists()) {
        if (error) *error = QStringLiteral("no Maildir for ") + user;
        return false;
    }
    for (const char *sub : {"cur", "new", "tmp"}) {
        QDir d(md.filePath(QString::fromLatin1(sub)));
        for (const QString &f : d.entryList(QDir::Files | QDir::Hidden)) d.remove(f);
    }
    for (const QString &f : md.entryList({QStringLiteral("dovecot*")}, QDir::Files | QDir::Hidden)) md.remove(f);
    return true;
}

// Appends messages (oldest first) to a user's inbox as Maildir files. The
// files belong to the mailbox's owner, so Dovecot may move and delete them.
// existing: the messages the inbox holds, when the caller knows (else the
// folder is listed to count them). The files hold LF lines, which Dovecot
// sends as CR LF; with keepLineEnds the bytes are stored as they stand (a
// line stored ending in CR CR LF goes out so).
inline bool FillMailbox(const DovecotEnv &e, const QString &user, const QList<QByteArray> &messages,
                        QString *error = nullptr, int existing = -1, bool keepLineEnds = false) {
    const QString md = e.MaildirOf(user);
    struct stat st {};
    if (::stat(md.toLocal8Bit().constData(), &st) != 0) {
        if (error) *error = QStringLiteral("no Maildir for ") + user;
        return false;
    }
    // Names sort in delivery order: one time stamp, a rising sequence number.
    static int serial = 0;
    const qint64 stamp = 1700000000;
    if (existing < 0) existing = QDir(md + QStringLiteral("/cur")).entryList(QDir::Files).size();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        QByteArray text = messages[i];
        if (!keepLineEnds) text.replace("\r\n", "\n");
        const QString name = QStringLiteral("%1.M%2P%3Q%4.varn:2,")
                                 .arg(stamp)
                                 .arg(existing + i + 1, 8, 10, QLatin1Char('0'))
                                 .arg(::getpid())
                                 .arg(++serial);
        const QString path = md + QStringLiteral("/cur/") + name;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
            if (error) *error = QStringLiteral("cannot write ") + path;
            return false;
        }
        f.close();
        if (::getuid() == 0) {
            if (::chown(path.toLocal8Bit().constData(), st.st_uid, st.st_gid) != 0) {
                if (error) *error = QStringLiteral("cannot chown ") + path;
                return false;
            }
        }
    }
    return true;
}

// In a test body: binds `var` to the Dovecot settings, or skips the test
// (fails it when VARN_REQUIRE_DOVECOT=1) when there is no Dovecot.
#define VARN_NEED_DOVECOT(var)                                                                    \
    auto var##_opt = LoadDovecotEnv();                                                            \
    if (!var##_opt) {                                                                             \
        if (DovecotRequired()) FAIL() << "VARN_REQUIRE_DOVECOT=1 but the Dovecot env is missing"; \
        GTEST_SKIP() << "no Dovecot (run tests/servers/dovecot.sh start DIR and export DIR/env)"; \
    }                                                                                             \
    const DovecotEnv &var = *var##_opt
