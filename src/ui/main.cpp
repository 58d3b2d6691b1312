// Program entry. Until the main window lands, the program reads its
// configuration beside itself and reports what it found.
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QString appDir = QCoreApplication::applicationDirPath() + QDir::separator();
    QTextStream(stdout) << "VARN: configuration " << appDir << "config.xml" << Qt::endl;
    return 0;
}
