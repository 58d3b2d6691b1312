// Program entry: ends older instances of the program, then runs it.
#include <QApplication>

#include "services/utils.h"
#include "ui/program.h"

int main(int argc, char **argv) {
    KillProcessByName(QStringLiteral("VARN"));
    QApplication app(argc, argv);
    return RunVarn(app);
}
