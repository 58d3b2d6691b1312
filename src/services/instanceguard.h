// The single-instance start: older instances of the program are ended when
// a new one starts (KillProcessByName, declared in services/utils.h).
#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

// The program file a process runs: the device and inode of its executable,
// and the path it was started from. A file replaced since the start (an
// update in place) keeps its old inode and is marked deleted.
struct GuardExe {
    bool known = false;  // false: the executable could not be looked at
    quint64 dev = 0, ino = 0;
    QString path;
    bool deleted = false;
};
// The executable of a process (/proc/<pid>/exe); unknown when it cannot
// be read.
GuardExe ProcessExe(int pid);
// Whether a process runs the same program file as self: the same device and
// inode, or the file self runs was put in place of the one the process
// started from (same path, the old file deleted since).
bool SameProgramFile(const GuardExe &other, const GuardExe &self);

// One process as the guard sees it.
struct GuardProcess {
    int pid = 0;
    qint64 uid = -1;        // real user id
    quint64 startTime = 0;  // clock ticks after boot
    QString comm;
    QString exePath;
    GuardExe exe;
};

// The processes among all that the guard ends for self: the same user,
// going by the image name, started from the same program file, and started
// before self (the same start tick: the lower id counts as older); never
// self. Oldest first.
std::vector<GuardProcess> OlderInstances(const std::vector<GuardProcess> &all, const QString &imageName,
                                         const GuardProcess &self);
