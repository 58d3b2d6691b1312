// Helpers shared by the configuration tests (header only).
#pragma once

#include <QString>

#include <ostream>

#include "config/config.h"
#include "support/files.h"

// gtest looks up PrintTo for a value's type when it prints a failed comparison. This overload
// writes a QString as quoted UTF-8 text, so it does not appear as a dump of its bytes.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace cfgtest {

// The names under which the widget tests of the channel dialogs read and
// write whole files: ReadFileBytes and WriteFileBytes themselves.
inline constexpr auto &FileBytes = ReadFileBytes;
// Both names are references bound to the functions themselves, so a call through either name is a
// call to ReadFileBytes or WriteFileBytes with the same arguments.
inline constexpr auto &WriteBytes = WriteFileBytes;

// A whole configuration around the given server and project elements.
inline QString MiniConfig(
    const QString &emailServers, const QString &projects, const QString &ftpServers = {},
    const QString &rootExtra = QStringLiteral("showHint=\"True\" saveMem=\"False\" rightKey=\"False\""),
    const QString &dbExtra = QStringLiteral("backupInteDay=\"7\" lastBackupDT=\"2026/12/01 03:00:00\"")) {
    // A multi-argument QString::arg fills the lowest-numbered markers in order in one pass:
    // emailServers goes to %1, projects to %2, ftpServers to %3, rootExtra to %4 (root attributes)
    // and dbExtra to %5 (DATABASE attributes). A "%" inside a filled value is not substituted
    // again. An empty ftpServers gives an empty FTP_SERVERS element.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<VARN caption=\"VARN\" appName=\"app\" defaultPage=\"1\" web1=\"\" web2=\"\" skin=\"Fusion\" lan=\"CN\" "
               "%4 defLong=\"100.5\" defLat=\"30.25\" defZoom=\"9\">\n"
               "\t<COMPANY name=\"c\" tel=\"t\" email=\"e\" />\n"
               "\t<DATABASE name=\"d\" dbType=\"SQLite\" dbSource=\"src\" dbUser=\"\" dbPass=\"\" dbPass2=\"\" "
               "poor_ConnMin=\"1\" poor_ConnMax=\"5\" poor_FreeTimeOut=\"60\" poor_UsedTimeOut=\"300\" "
               "poor_RefreshInte=\"60\" %5 />\n"
               "\t<DATASERVERS caption=\"ds\">\n"
               "\t\t<EMAIL_SERVERS caption=\"es\">%1</EMAIL_SERVERS>\n"
               "\t\t<FTP_SERVERS caption=\"fs\">%3</FTP_SERVERS>\n"
               "\t</DATASERVERS>\n"
               "\t<PROJECTS caption=\"ps\">%2</PROJECTS>\n"
               "</VARN>\n")
        .arg(emailServers, projects, ftpServers, rootExtra, dbExtra);
}

inline QString Mail(const QString &name, const QString &port = QStringLiteral("110"),
                    const QString &ssl = QStringLiteral("False")) {
    // The name fills both the name and "host-%1", so Mail("a") gets the address "host-a". Servers
    // of different names therefore never share an address, but they all share the user "u".
    return QStringLiteral(
               "<EML_XXX name=\"%1\" sevAddr=\"host-%1\" sevPort=\"%2\" SSL=\"%3\" autoSSL=\"False\" user=\"u\" "
               "pass=\"p\" readCount=\"100\" lastDT=\"2018/01/01 00:00:00\" inteSec=\"300\" firstSec=\"60\" />")
        .arg(name, port, ssl);
}

inline QString Channel(const char *tag, const QString &name, int num, const QString &lmtMax = QStringLiteral("9999.9"),
                       const QString &unit = QStringLiteral("u")) {
    // The chained calls fill the markers in order: .arg(tag, name) takes %1 and %2, .arg(num)
    // takes %3, and .arg(lmtMax, unit) takes %4 and %5. That is why unitStr is written with %5
    // although it comes first in the text.
    return QStringLiteral(
               "<%1 name=\"%2\" chNum=\"%3\" calFormula=\"[V]*2\" unitStr=\"%5\" lmtMin=\"-9999.9\" lmtMax=\"%4\" "
               "alarmL1_Min=\"1\" alarmL1_Max=\"2\" alarmL2_Min=\"2\" alarmL2_Max=\"3\" alarmL3_Min=\"3\" "
               "alarmL3_Max=\"4\" note=\"n\" />")
        .arg(QString::fromLatin1(tag), name)
        .arg(num)
        .arg(lmtMax, unit);
}

inline QString Device(const QString &name, const QString &id, const QString &sensors = {}, const QString &status = {},
                      const QString &inteSec = QStringLiteral("3600")) {
    // The arguments fill %1 to %5 as name, id, sensors, status and inteSec. The status channels
    // are placed before the sensor channels in the element, although the parameters are in the
    // opposite order.
    return QStringLiteral(
               "<DEV_XXX name=\"%1\" id=\"%2\" inteSec=\"%5\" sendMode=\"m\" protocol=\"STR20\" emailSevName=\"M1\" "
               "ftpSevName=\"\"><STATUS_CHANNELS caption=\"st\">%4</STATUS_CHANNELS><SENSOR_CHANNELS "
               "caption=\"se\">%3</SENSOR_CHANNELS></DEV_XXX>")
        .arg(name, id, sensors, status, inteSec);
}

inline QString Project(const QString &name, const QString &devices, const QString &lng = QStringLiteral("110.5")) {
    // lng fills %3, the long attribute. The devices text fills %2, inside DEVICES.
    return QStringLiteral(
               "<PRJ_XXX name=\"%1\" long=\"%3\" lat=\"20.5\" note=\"\"><DEVICES caption=\"dv\">%2</DEVICES></PRJ_XXX>")
        .arg(name, devices, lng);
}

// Returns the first device whose project name and device name both match exactly, or nullptr. With
// duplicate names, later matches are never reached. The pointer refers to a record inside what
// Projects() yields.
inline TDevice *FindDevice(TConfig &c, const QString &prj, const QString &dev) {
    for (TProject &p : c.Projects())
        if (p.name == prj)
            for (TDevice &d : p.devs)
                if (d.name == dev) return &d;
    return nullptr;
}

// Returns the first mail server with that exact name, or nullptr. The pointer refers to an entry
// of the array that EMailServers() returns by reference, so it is only valid until that array
// grows, shrinks or is replaced.
inline TEMailServer *FindMail(TConfig &c, const QString &name) {
    for (TEMailServer &s : c.EMailServers())
        if (s.name == name) return &s;
    return nullptr;
}

}  // namespace cfgtest
