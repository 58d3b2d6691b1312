// What the mail-run benchmarks share: data mails of two devices, the
// configuration of a mail server S1 on the private Dovecot with those
// devices, and a DATA.mdb made from data/schema.sql, optionally preloaded.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <sqlite3.h>

#include "bench_paths.h"
#include "services/database.h"
#include "services/datetime.h"
#include "support/dovecot_env.h"
#include "support/mail_fixture.h"

namespace benchmail {

// Returns def when the variable is unset, not an integer, or not above zero. For example "0" or
// "abc" both give def.
inline int EnvInt(const char *name, int def) {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : def;
}

// Data mail i of device id, sent at date.
inline QByteArray DataMail(const QByteArray &id, TDateTime date, int i) {
    // The status values are fixed except SIG, which is i % 31. The header row names TIME and then
    // the 32 channels.
    QByteArray body = "Device ID\t" + id + "\r\nBATV\tCHGV\tSIG\tTEMP\r\n12000\t13000\t" + QByteArray::number(i % 31) +
                      "\t250\r\nTIME";
    // The prefix keeps the names two-digit: CH01 to CH09, then CH10 to CH32.
    for (int k = 1; k <= 32; ++k) body += (k < 10 ? "\tCH0" : "\tCH") + QByteArray::number(k);
    // The time inside the body is fixed. Only the Date header follows the date argument.
    body += "\r\n2026-12-10 08:00:00";
    // Channel values are (i*7 + k*13) % 5000. For i=0 and k=1 this gives 13.
    for (int k = 1; k <= 32; ++k) body += "\t" + QByteArray::number((i * 7 + k * 13) % 5000);
    body += "\r\n";
    return "From: logger@example.com\r\nTo: centre@example.com\r\nSubject: data " + id +
           "\r\nDate: " + MailDateHeader(date) +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
}

// n mails of the devices A01 and B02 in turn, 30 seconds apart after t0,
// the first numbered first.
inline QList<QByteArray> DataMails(int first, int n, TDateTime t0) {
    QList<QByteArray> msgs;
    msgs.reserve(n);
    // Even i goes to A01 and odd i to B02, sent at t0 + (i+1) × 30 s. Times follow the absolute
    // number i, so DataMails(10, 2, t0) sends at t0+330 s and t0+360 s.
    for (int i = first; i < first + n; ++i)
        msgs << DataMail(i % 2 ? "B02" : "A01", t0 + (i + 1) * dt::kOneSecond * 30, i);
    return msgs;
}

// Mail server S1 on the Dovecot for user, reading up to readCount mails
// newer than lastDT; devices A01 and B02 with 4 status and 32 sensor
// channels. firstSec: seconds after start of its first automatic poll.
inline QString ConfigXml(const DovecotEnv &env, const QString &user, int readCount, TDateTime lastDT,
                         int firstSec = 60) {
    QString devs;
    // Both devices get the same channels. Every sensor formula also reads CH01.
    for (const char *id : {"A01", "B02"}) {
        QString sen;
        for (int k = 1; k <= 32; ++k)
            sen +=
                QStringLiteral(
                    "<SEN_XXX name=\"C%1\" chNum=\"%1\" calFormula=\"[V]/100+[CH01]/1000\" unitStr=\"m\" lmtMin=\"-1000\" "
                    "lmtMax=\"1000\" alarmL1_Min=\"10\" alarmL1_Max=\"20\" alarmL2_Min=\"20\" alarmL2_Max=\"30\" "
                    "alarmL3_Min=\"30\" alarmL3_Max=\"1000\" note=\"\" />")
                    .arg(k);
        devs += QStringLiteral(
                    "<DEV_XXX name=\"D%1\" id=\"%1\" inteSec=\"3600\" sendMode=\"mail\" protocol=\"STR20\" "
                    "emailSevName=\"S1\" ftpSevName=\"\"><STATUS_CHANNELS caption=\"s\">"
                    "<STA_XXX name=\"Bat\" chNum=\"1\" calFormula=\"[V]/1000\" unitStr=\"V\" lmtMin=\"-9999\" "
                    "lmtMax=\"9999\" alarmL1_Min=\"0\" alarmL1_Max=\"11\" alarmL2_Min=\"0\" alarmL2_Max=\"0\" "
                    "alarmL3_Min=\"0\" alarmL3_Max=\"0\" /></STATUS_CHANNELS><SENSOR_CHANNELS caption=\"c\">%2"
                    "</SENSOR_CHANNELS></DEV_XXX>")
                    .arg(QString::fromLatin1(id), sen);
    }
    // The two-argument arg fills %3 and %4 with user and password together. The other arg calls
    // fill %1, %2 and %5 to %7 in order.
    return MailRunConfigXml(
        QStringLiteral("sevAddr=\"%1\" sevPort=\"%2\" SSL=\"False\" autoSSL=\"False\" user=\"%3\" "
                       "pass=\"%4\" readCount=\"%5\" lastDT=\"%6\" inteSec=\"3600\" firstSec=\"%7\"")
            .arg(env.host)
            .arg(env.pop3Port)
            .arg(user, env.password)
            .arg(readCount)
            .arg(dt::ToText(lastDT))
            .arg(firstSec),
        devs);
}

inline QString SchemaPath() { return BenchSchemaPath(); }

// Creates DATA.mdb at path with the schema; preloads rows rows into
// data_Original and data_Physical and realtimeRows into data_RealTime.
// Returns an error text, empty on success.
inline QString CreateDatabase(const QString &path, int rows, int realtimeRows = 0) {
    // Removes the database and any leftover -wal and -shm files, so an old log is not applied to
    // the new file.
    for (const char *s : {"", "-wal", "-shm"}) QFile::remove(path + QLatin1String(s));
    QFile schema(SchemaPath());
    if (!schema.open(QIODevice::ReadOnly)) return QStringLiteral("no data/schema.sql");
    {
        sqlite3 *db = nullptr;
        // The whole schema runs in one sqlite3_exec. The handle is closed whether or not creation
        // succeeded.
        const bool ok = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                        nullptr) == SQLITE_OK &&
                        sqlite3_exec(db, schema.readAll().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        if (!ok) return QStringLiteral("cannot create the database");
    }
    try {
        TDbConnection c(path, 10000);
        // Turns off syncing to disk to speed up the bulk load.
        c.Exec(QStringLiteral("PRAGMA synchronous=OFF"));
        const QString gen =
            QStringLiteral("WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < %1) ");
        QString cols, vals;
        for (int k = 1; k <= 32; ++k) {
            // Column names CH01 to CH32 with values (x*k) % 5000. For x=3 and k=2 this gives 6.
            cols += QStringLiteral(", CH%1").arg(k, 2, 10, QChar('0'));
            vals += QStringLiteral(", (x * %1) % 5000").arg(k);
        }
        // Each row's DateTime is x minutes after 2020-01-01. For x=1 that is 2020-01-01 00:01:00.
        const QString when = QStringLiteral("strftime('%Y-%m-%d %H:%M:%S', '2020-01-01', '+' || x || ' minutes')");
        // All inserts share one transaction. A throw before COMMIT returns the error text without
        // committing.
        c.Exec(QStringLiteral("BEGIN"));
        if (rows > 0) {
            // Device ids PRE0 to PRE49 come from x % 50. data_Original gets raw integers and
            // data_Physical gets scaled values (12.0, 13.0, 25.0).
            c.Execute(
                gen.arg(rows) +
                QStringLiteral("INSERT INTO data_Original (DateTime, DeviceID, BatVol, ChgVol, SigValue, TempValue%1) "
                               "SELECT %2, 'PRE' || (x % 50), 12000, 13000, x % 31, 250%3 FROM seq")
                    .arg(cols, when, vals));
            c.Execute(
                gen.arg(rows) +
                QStringLiteral("INSERT INTO data_Physical (DateTime, DeviceID, BatVol, ChgVol, SigValue, TempValue%1) "
                               "SELECT %2, 'PRE' || (x % 50), 12.0, 13.0, x % 31, 25.0%3 FROM seq")
                    .arg(cols, when, vals));
        }
        // Real-time rows also carry project P1 and device names D0 to D49, matched to the PRE ids
        // by the same x % 50.
        if (realtimeRows > 0)
            c.Execute(gen.arg(realtimeRows) +
                      QStringLiteral("INSERT INTO data_RealTime (ProjectName, DeviceName, DateTime, DeviceID, BatVol, "
                                     "ChgVol, SigValue, TempValue%1) "
                                     "SELECT 'P1', 'D' || (x % 50), %2, 'PRE' || (x % 50), 12000, 13000, x % 31, 250%3 "
                                     "FROM seq")
                          .arg(cols, when, vals));
        c.Exec(QStringLiteral("COMMIT"));
        // Moves the write-ahead log into the database file and empties the log.
        c.Exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    } catch (const std::exception &e) {
        // Exceptions from the connection become the returned text. An empty return means success.
        return QString::fromUtf8(e.what());
    }
    return {};
}

}  // namespace benchmail
