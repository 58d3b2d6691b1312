/*
 * Remembers the command a restart runs: the running program's file and its arguments from Qt, or a
 * program and arguments set by SetSelfCommand; the new process starts detached.
 */
#include "ui/restart.h"

#include <QCoreApplication>
#include <QProcess>

namespace {
QString g_program;
QStringList g_args;
bool g_override = false;
}  // namespace

QString SelfProgram() { return g_override ? g_program : QCoreApplication::applicationFilePath(); }

QStringList SelfArguments() { return g_override ? g_args : QCoreApplication::arguments().mid(1); }

bool StartSelfAgain(const QString &dir) { return QProcess::startDetached(SelfProgram(), SelfArguments(), dir); }

void SetSelfCommand(const QString &program, const QStringList &arguments) {
    g_override = !program.isEmpty();
    g_program = program;
    g_args = arguments;
}
