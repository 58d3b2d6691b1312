#include "support/config_fixture.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

QString ExampleConfigText() {
    const QString src = qEnvironmentVariable("VARN_SOURCE_DIR");
    QFile f(src + QStringLiteral("/data/config.xml"));
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot open data/config.xml (is VARN_SOURCE_DIR set?)");
    return QString::fromUtf8(f.readAll());
}

QString WriteTestConfig(const QString &dir, const QString &xmlText) {
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(QStringLiteral("config.xml"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the test config.xml");
    f.write((xmlText.isEmpty() ? ExampleConfigText() : xmlText).toUtf8());
    f.close();
    return path;
}
