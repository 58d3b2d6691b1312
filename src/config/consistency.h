// The consistency check of the configuration: a plain-text report of the
// errors and warnings found over the mail servers, FTP servers, projects,
// devices, their status and sensor channels, and the device ids of all
// projects.
//
// The walk reads a snapshot: copies of the lists and captions taken under
// the configuration's lock in one step, so mail threads and other edits may
// go on while the report is built and the report still describes one state
// of the configuration. It changes nothing and writes no file.
//
// Message texts come from the text store (GetLanguageMessage), captions from
// the configuration's keywords of the current language.
#pragma once

#include <QString>
#include <QStringList>

#include "config/records.h"

class TConfig;

// What the check reads, copied at one moment.
struct TConfigSnapshot {
    TEMailServers eMailServers;
    TFtpServers ftpServers;
    TProjects projects;
    TKeyword keyword;
};

// Copies the lists and keywords of cfg under its lock.
TConfigSnapshot TakeConfigSnapshot(TConfig &cfg);

struct TConsistencyReport {
    // The report line by line, as the operator reads it: headings and
    // closings of the walk, the summary, then the numbered errors and
    // warnings.
    QStringList lines;
    // The problem lines in the order found, without numbers.
    QStringList errors;
    QStringList warnings;

    // The lines joined with "\n" (no line end after the last).
    QString Text() const { return lines.join(QLatin1Char('\n')); }
};

// Walks the snapshot and builds the report.
TConsistencyReport CheckConsistency(const TConfigSnapshot &snap);

// Takes a snapshot of cfg and checks it.
TConsistencyReport CheckConsistency(TConfig &cfg);
