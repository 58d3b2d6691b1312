// Data mails: which mails are data mails, how their body is decoded into a
// raw record, and the repair of a date header the mail decoder cannot read.
//
// A data mail's subject holds a configured device id. Its body (lines ending
// in CR LF; a lone LF, a lone CR and several CRs before an LF count as CR LF)
// holds, in any order:
//   a line with "Device ID", a TAB, the id, CR;
//   a line with "BATV", followed by the line "bat TAB chg TAB sig TAB temp";
//   the first line with "CH01", followed by the line
//   "YYYY-MM-DD hh:mm:ss" then the channel values separated by non-digits.
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

#include "acquisition/monitordata.h"
#include "services/datetime.h"

class TConfig;

// Why a body was refused.
struct TBodyRefusal {
    enum Kind {
        None,
        NoData,        // no "Device ID": the text holds no readings
        BrokenHeader,  // a channel header broken across lines
        NoDeviceId,    // the identification line gives no id
        BadNumber,     // a status value that is no number
    };
    Kind kind = None;
    int line = 0;   // BadNumber: the body's line (from 1)
    QString field;  // BadNumber: "BatVol", "ChgVol", "SigValue", "TempValue" or "CH01" ... "CH32"
    QString text;   // BadNumber: the value as it stands
};

// A channel value too large for a signed 32-bit integer: its channel is
// read as 0, the others as they stand.
struct TValueTooLarge {
    int line = 0;   // the body's line (from 1)
    QString field;  // "CH01" ... "CH32"
    QString text;   // the digits as they stand
};

// Decodes a body into rec. rec is first reset (datetime now, empty id, all
// values 0). Returns false when the body is refused, with the reason in
// *refusal; rec then stays as reset. Refused are: a body without "Device
// ID" or with a channel header broken across lines; a body whose
// identification line gives no id; a body whose status values do not read
// as numbers. Blanks and tabs around the id and around a status value are
// not part of it; a status line is read from the first "BATV" line whose
// next line holds four numbers. In the channel-values line every run of the
// digits 0-9 is one value, any other character separates values; a run too
// large for 32 bits leaves its channel at 0 and is named in *tooLarge. A
// body without status or channel lines leaves those values at 0.
bool ParseDataMailBody(const QString &body, TMonitorDataSource &rec, TBodyRefusal *refusal = nullptr,
                       QList<TValueTooLarge> *tooLarge = nullptr);

// A device id without the blanks and tabs at either end: neither is part of
// an id, whether a body names it or the configuration holds it.
QStringView DeviceIdTrimmed(QStringView id);

// Rebuilds a date-time from a raw header line such as
// "Date: Tue, 29 Jan 2019 12:34:56 +0800 (CST)"; the zone is ignored.
// Throws std::runtime_error when the line cannot be read.
TDateTime ParseCstDateHeader(const QString &line);

// The date of a data mail: the decoded Date header, or, when that is earlier
// than 2018/12/01 00:00:00, the first raw header line holding "CST" read by
// ParseCstDateHeader (which may throw). Without such a line the decoded value
// stays.
TDateTime DataMailDate(TDateTime decoded, const QStringList &rawHeaderLines);

// True when some device has an id that is not blank and occurs in the
// subject (case-sensitive). Reads the configuration under its lock.
bool SubjectHasDeviceID(const QString &subject);
bool SubjectHasDeviceID(TConfig &cfg, const QString &subject);
// True when some project has a non-empty name.
bool AnyProjectNamed();
bool AnyProjectNamed(TConfig &cfg);
// True when some device has a non-empty id.
bool AnyDeviceWithID();
bool AnyDeviceWithID(TConfig &cfg);
