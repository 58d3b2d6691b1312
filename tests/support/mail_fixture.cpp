/*
 * Helpers for mail-run tests. MailDateHeader formats a local time as a mail Date header, and
 * MailRunConfigXml splices a server's attributes and device elements into a fixed configuration.
 * TUnwritableFiles records each path's mode, clears the write bits and, when running as root,
 * drops CAP_DAC_OVERRIDE on the calling thread. Holds probes whether writing really fails, and
 * Release restores the recorded modes and the capability once only.
 */
#include "support/mail_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

QByteArray MailDateHeader(TDateTime t) {
    // The header uses the local UTC offset that applies at that moment.
    const QDateTime q = dt::ToQDateTime(t);
    // The offset is in whole minutes, e.g. 3600 s gives 60 and so "+0100"; -19800 s gives -330 and
    // so "-0530".
    const int off = q.offsetFromUtc() / 60;
    // The C locale keeps day and month names in English, whatever locale the process has.
    return QLocale::c().toString(q, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1() +
           QStringLiteral("%1%2%3")
               .arg(off < 0 ? '-' : '+')
               .arg(std::abs(off) / 60, 2, 10, QChar('0'))
               .arg(std::abs(off) % 60, 2, 10, QChar('0'))
               .toLatin1();
}

// serverAttributes goes inside EML_XXX after name="S1", so it must be ready-made attribute text;
// devicesXml goes inside DEVICES.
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

namespace {

// The effective CAP_DAC_OVERRIDE of the calling thread on or off.
bool SetDacOverride(bool on) {
    // Version 3 of the interface uses two data words; capabilities 0 to 31 are in the first.
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &head, data) != 0) return false;
    const unsigned bit = 1u << CAP_DAC_OVERRIDE;
    if (on) {
        // A capability that is not permitted cannot be made effective.
        if (!(data[0].permitted & bit)) return false;
        data[0].effective |= bit;
    } else {
        data[0].effective &= ~bit;
    }
    // capset acts on the calling thread only.
    return ::syscall(SYS_capset, &head, data) == 0;
}

}  // namespace

TUnwritableFiles::TUnwritableFiles(const QStringList &paths) : fPaths(paths) {
    for (const QString &p : fPaths) {
        struct stat st {};
        if (::stat(QFile::encodeName(p).constData(), &st) != 0) {
            // Mode 0 marks a path that did not exist.
            fModes << mode_t(0);
            continue;
        }
        // The full mode is kept; the chmod that follows clears only the write bits, e.g. 0644
        // becomes 0444 and 0755 becomes 0555.
        fModes << (st.st_mode & 07777);
        ::chmod(QFile::encodeName(p).constData(), st.st_mode & 07555);
    }
    // fCapDropped records the drop, so Release restores the capability only when it took it away.
    if (::geteuid() == 0) fCapDropped = SetDacOverride(false);
}

TUnwritableFiles::~TUnwritableFiles() { Release(); }

bool TUnwritableFiles::Holds() const {
    for (qsizetype i = 0; i < fPaths.size(); ++i) {
        // Paths that did not exist at construction are not checked.
        if (fModes[i] == 0) continue;
        if (QFileInfo(fPaths[i]).isDir()) {
            // A folder: no file can be made in it.
            const QByteArray probe = QFile::encodeName(fPaths[i]) + "/.unwritable-probe";
            // O_EXCL makes the probe a new file; if it can be created, it is removed again and the
            // folder counts as writable.
            const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                ::unlink(probe.constData());
                return false;
            }
            // Only a permission refusal counts as holding; any other error fails the check.
            if (errno != EACCES) return false;
            continue;
        }
        // A file holds only if opening it for reading and writing is refused.
        const int fd = ::open(QFile::encodeName(fPaths[i]).constData(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return false;
        }
        if (errno != EACCES) return false;
    }
    return true;
}

void TUnwritableFiles::Release() {
    // Release runs at most once, whether called directly or by the destructor.
    if (fReleased) return;
    fReleased = true;
    if (fCapDropped) SetDacOverride(true);
    for (qsizetype i = 0; i < fPaths.size(); ++i) {
        const QByteArray p = QFile::encodeName(fPaths[i]);
        // Paths that existed get back exactly the mode recorded for them.
        if (fModes[i] != 0) {
            ::chmod(p.constData(), fModes[i]);
            continue;
        }
        // Made meanwhile (SQLite gives its -wal and -shm the mode of the
        // database file): writable for the owner, like the others.
        struct stat st {};
        // A path missing at first but present now only gets its owner write bit added.
        if (::stat(p.constData(), &st) == 0) ::chmod(p.constData(), (st.st_mode & 07777) | S_IWUSR);
    }
}
