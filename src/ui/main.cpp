// Program entry: ends older instances of the program, then runs it.
#include <QApplication>
#include <unistd.h>

#include "services/heap.h"
#include "services/procprobe.h"
#include "services/utils.h"
#include "ui/pages/map/glshare.h"
#include "ui/program.h"

int main(int argc, char **argv) {
    // Before any thread starts.
    SetUpProcessHeap();
    // Only the program of the fixed image name ends older instances: a copy
    // under another name neither ends them nor is ended by them.
    const int self = static_cast<int>(getpid());
    const auto stat = ParseProcStat(ReadProcFile(QStringLiteral("/proc/self/stat")));
    if (ImageNameMatches(QStringLiteral("VARN"), stat ? stat->comm : QString(), ProcessExePath(self)))
        KillProcessByName(QStringLiteral("VARN"));
    // The browser's OpenGL share context waits until the map is first shown.
    DeferBrowserGlContext();
    QApplication app(argc, argv);
    return RunVarn(app);
}
