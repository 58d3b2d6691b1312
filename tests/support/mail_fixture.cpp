#include "support/mail_fixture.h"

#include <QDateTime>
#include <QLocale>
#include <cstdlib>

QByteArray MailDateHeader(TDateTime t) {
    const QDateTime q = dt::ToQDateTime(t);
    const int off = q.offsetFromUtc() / 60;
    return QLocale::c().toString(q, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1() +
           QStringLiteral("%1%2%3")
               .arg(off < 0 ? '-' : '+')
               .arg(std::abs(off) / 60, 2, 10, QChar('0'))
               .arg(std::abs(off) % 60, 2, 10, QChar('0'))
               .toLatin1();
}

QString MailRunConfigXml(const QString &serverAttributes, const QString &devicesXml) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<VARN caption=\"VARN\" appName=\"VARN\" defaultPage=\"0\" web1=\"\" web2=\"\" skin=\"Windows10\" lan=\"EN\" "
               "showHint=\"True\" saveMem=\"False\" rightKey=\"False\" defLong=\"116.404\" defLat=\"39.915\" defZoom=\"12\">"
               "<COMPANY name=\"c\" tel=\"\" email=\"\" />"
               "<DATABASE name=\"DATA\" dbType=\"Access\" dbSource=\"DATA.mdb\" dbUser=\"\" dbPass=\"\" dbPass2=\"\" "
               "poor_ConnMin=\"1\" poor_ConnMax=\"4\" poor_FreeTimeOut=\"60\" poor_UsedTimeOut=\"300\" poor_RefreshInte=\"0\" "
               "backupInteDay=\"0\" lastBackupDT=\"2026/12/01 03:00:00\" />"
               "<DATASERVERS caption=\"d\"><EMAIL_SERVERS caption=\"e\">"
               "<EML_XXX name=\"S1\" ") +
           serverAttributes +
           QStringLiteral(
               " /></EMAIL_SERVERS><FTP_SERVERS caption=\"f\" /></DATASERVERS>"
               "<PROJECTS caption=\"p\"><PRJ_XXX name=\"P1\" long=\"116\" lat=\"39\" note=\"\"><DEVICES caption=\"d\">") +
           devicesXml + QStringLiteral("</DEVICES></PRJ_XXX></PROJECTS></VARN>\n");
}
