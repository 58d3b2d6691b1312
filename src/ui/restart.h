// Starting the program again with the same arguments in the program's
// directory (the restart item of the window menu).
#pragma once

#include <QString>
#include <QStringList>

// Starts a new, detached process of this program with the arguments this
// one got, working directory dir. Returns whether it started.
bool StartSelfAgain(const QString &dir);
// The program file and its arguments that StartSelfAgain uses.
QString SelfProgram();
QStringList SelfArguments();
// Replaces the command StartSelfAgain starts (an empty program: this one
// again); for a program that wraps this one, and for tests.
void SetSelfCommand(const QString &program, const QStringList &arguments);
