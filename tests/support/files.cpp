/*
 * Whole-file helpers for tests: locating test data through environment variables, reading and
 * writing files in full, and copying the built VARN program under a name unique to the run.
 */
#include "support/files.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <unistd.h>

QString TestDataPath(const QString &relative) {
    QString dir = qEnvironmentVariable("VARN_TEST_DATA");
    // Without VARN_TEST_DATA, the data is taken from tests/data of the source tree.
    if (dir.isEmpty()) dir = qEnvironmentVariable("VARN_SOURCE_DIR") + QStringLiteral("/tests/data");
    return dir + QLatin1Char('/') + relative;
}

QByteArray ReadFileBytes(const QString &path) {
    QFile f(path);
    // An unreadable file and an empty one both give empty bytes.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool WriteFileBytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // A short write also counts as failure.
    return f.write(bytes) == bytes.size();
}

QString CopyProgramUniquely(const QString &dir, const QString &role) {
    const QString program = qEnvironmentVariable("VARN_BINARY_DIR") + QStringLiteral("/run/VARN");
    // The random part is 24 bits shown as six zero-padded hex digits.
    const QString name = QStringLiteral("VARN_%1_%2_%3")
                             .arg(role)
                             .arg(::getpid())
                             .arg(QRandomGenerator::global()->generate() & 0xffffff, 6, 16, QLatin1Char('0'));
    const QString copy = QDir(dir).filePath(name);
    if (!QFile::copy(program, copy)) return {};
    // The owner's execute bit is added so the copy can be started.
    if (!QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner)) return {};
    return copy;
}
