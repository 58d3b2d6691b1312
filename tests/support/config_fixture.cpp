/*
 * Gives tests their configuration: the example config.xml from the source tree named by
 * VARN_SOURCE_DIR, English captions, and a writer that puts a given text or the example into
 * dir/config.xml.
 */
#include "support/config_fixture.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

QString ExampleConfigText() {
    const QString src = qEnvironmentVariable("VARN_SOURCE_DIR");
    QFile f(src + QStringLiteral("/data/config.xml"));
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot open data/config.xml (is VARN_SOURCE_DIR set?)");
    // The file is read as UTF-8.
    return QString::fromUtf8(f.readAll());
}

TKeyword TestCaptions() {
    TKeyword k;
    k.DataServer = "Data servers";
    k.EMailServer = "Mail server";
    k.FtpServer = "FTP server";
    k.Project = "Project";
    k.Device = "Device";
    k.StatusChannel = "Status";
    k.SensorChannel = "Sensor";
    k.Status_Vol = "Battery";
    k.Status_Chg = "Charge";
    k.Status_Sig = "Signal";
    k.Status_Tmp = "Temperature";
    return k;
}

QString WriteTestConfig(const QString &dir, const QString &xmlText) {
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(QStringLiteral("config.xml"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the test config.xml");
    // An empty xmlText falls back to the example; either text is written as UTF-8.
    f.write((xmlText.isEmpty() ? ExampleConfigText() : xmlText).toUtf8());
    f.close();
    return path;
}
