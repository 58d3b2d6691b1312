// Test and benchmark helpers for mail runs: the Date header of a data mail
// and a configuration with one mail server and one project.
#pragma once

#include <QByteArray>
#include <QString>

#include "services/datetime.h"

// "Thu, 10 Dec 2026 08:00:00 +0100": a local date-time with its UTC offset.
QByteArray MailDateHeader(TDateTime t);

// A configuration whose one mail server S1 has the given attributes after
// its name (sevAddr, sevPort, SSL, autoSSL, user, pass, readCount, lastDT,
// inteSec, firstSec) and whose one project P1 holds the given DEV_XXX
// elements. No backup, a pool of 1 to 4 connections without a sweep.
QString MailRunConfigXml(const QString &serverAttributes, const QString &devicesXml);
