// The device configuration the conversion figures are measured with: one
// project "P" with device "D" (id "SITE-7"), 4 status and 32 sensor channels,
// formulas as in the field ([V], [CHnn] and [F] among them).
#pragma once

#include <QString>

// Builds the whole configuration XML as one string: a fixed header with database, server and
// project settings, then 4 status and 32 sensor channel elements for device "D", then the closing
// tags.
inline QString deviceConfig() {
    // One channel element; tag serves as both element name and name prefix, so ch("SEN_XXX", 5,
    // "[V]/100") gives name="SEN_XXX5" chNum="5". Each channel gets limits of -99999 to 99999 and
    // the three alarm bands 100-200, 200-300 and 300-400.
    auto ch = [](const char *tag, int n, const QString &formula) {
        return QStringLiteral(
                   "<%1 name=\"%1%2\" chNum=\"%2\" calFormula=\"%3\" unitStr=\"\" lmtMin=\"-99999\" "
                   "lmtMax=\"99999\" alarmL1_Min=\"100\" alarmL1_Max=\"200\" alarmL2_Min=\"200\" "
                   "alarmL2_Max=\"300\" alarmL3_Min=\"300\" alarmL3_Max=\"400\" note=\"\" />\n")
            .arg(QString::fromLatin1(tag))
            .arg(n)
            .arg(formula);
    };
    QString x = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VARN caption=\"VARN\" appName=\"VARN\" defaultPage=\"0\" web1=\"\" "
        "web2=\"\" skin=\"Fusion\" lan=\"EN\" showHint=\"True\" saveMem=\"False\" rightKey=\"False\" defLong=\"0\" "
        "defLat=\"0\" defZoom=\"12\">\n<COMPANY name=\"\" tel=\"\" email=\"\" />\n<DATABASE name=\"DATA\" "
        "dbType=\"Access\" dbSource=\"DATA.mdb\" dbUser=\"\" dbPass=\"\" dbPass2=\"\" poor_ConnMin=\"1\" "
        "poor_ConnMax=\"4\" poor_FreeTimeOut=\"60\" poor_UsedTimeOut=\"300\" poor_RefreshInte=\"60\" "
        "backupInteDay=\"7\" lastBackupDT=\"2026/12/01 03:00:00\" />\n<DATASERVERS caption=\"\"><EMAIL_SERVERS "
        "caption=\"\"/><FTP_SERVERS caption=\"\"/></DATASERVERS>\n<PROJECTS caption=\"\"><PRJ_XXX name=\"P\" "
        "long=\"0\" lat=\"0\" note=\"\"><DEVICES caption=\"\"><DEV_XXX name=\"D\" id=\"SITE-7\" inteSec=\"60\" "
        "sendMode=\"\" protocol=\"STR20\" emailSevName=\"\" ftpSevName=\"\">\n<STATUS_CHANNELS caption=\"\">\n");
    // Status channels 1 and 2 divide the raw value by 1000, channel 3 scales it by 100/31 and
    // channel 4 divides it by 10.
    x += ch("STA_XXX", 1, "[V]/1000") + ch("STA_XXX", 2, "[V]/1000") + ch("STA_XXX", 3, "[V]*100/31") +
         ch("STA_XXX", 4, "[V]/10");
    x += QStringLiteral("</STATUS_CHANNELS>\n<SENSOR_CHANNELS caption=\"\">\n");
    for (int k = 1; k <= 32; ++k) {
        // The formula cycles with k % 4: k=1 gives "[V]/100", k=2 "[CH01]*2+[V]/10", k=3 "[V]",
        // k=4 "([V]-[F])*0.5". So each of the four formulas is used by 8 of the 32 channels.
        QString f = k % 4 == 0 ? "([V]-[F])*0.5" : k % 4 == 1 ? "[V]/100" : k % 4 == 2 ? "[CH01]*2+[V]/10" : "[V]";
        x += ch("SEN_XXX", k, f);
    }
    // Closes the elements opened in the header string, innermost first.
    x += QStringLiteral("</SENSOR_CHANNELS>\n</DEV_XXX></DEVICES></PRJ_XXX></PROJECTS>\n</VARN>\n");
    return x;
}
