// The single-instance start: older instances of the program are ended when
// a new one starts (KillProcessByName, declared in services/utils.h).
#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

// One process as the guard sees it.
struct GuardProcess {
    int pid = 0;
    qint64 uid = -1;        // real user id
    quint64 startTime = 0;  // clock ticks after boot
    QString comm;
    QString exePath;
};

// The processes among all that the guard ends for self: the same user,
// going by the image name, and started before self (the same start tick:
// the lower id counts as older); never self. Oldest first.
std::vector<GuardProcess> OlderInstances(const std::vector<GuardProcess> &all, const QString &imageName,
                                         const GuardProcess &self);
