#include "ui/restart.h"

#include <QCoreApplication>
#include <QProcess>

QString SelfProgram() { return QCoreApplication::applicationFilePath(); }

QStringList SelfArguments() { return QCoreApplication::arguments().mid(1); }

bool StartSelfAgain(const QString &dir) { return QProcess::startDetached(SelfProgram(), SelfArguments(), dir); }
