// TConfig's state: construction, the lock, the document and the read
// accessors. The other roles live beside it (config_impl.h names them).
#include "config/config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <stdexcept>

#include "config/config_impl.h"
#include "services/utils.h"

// The process-wide instance; it stays null until start-up creates it.
TConfig *myConfig = nullptr;

namespace cfgfile {

// Callers such as itemOp catch this exception and keep its what() text as lastError.
void Fail(const QString &msg) { throw std::runtime_error(msg.toStdString()); }

// AppDir wins when it is set. A separator is added only when missing, so "/opt/app" and
// "/opt/app/" both give "/opt/app/DATA.mdb".
QString DataMdbPath() {
    QString dir = AppDir;
    if (dir.isEmpty()) dir = QCoreApplication::applicationDirPath() + QDir::separator();
    if (!dir.endsWith(QLatin1Char('/')) && !dir.endsWith(QDir::separator())) dir += QDir::separator();
    return dir + QStringLiteral("DATA.mdb");
}

// Built once, on the first call, and kept for the process; the key is kept with the scrambled
// text.
const TWebText &Web1() {
    static const TWebText t = [] {
        const QString key = QStringLiteral("274kqv8");
        return TWebText{key, ScrambleStr(QStringLiteral("http://www.example.com"), key, 0x3C)};
    }();
    return t;
}

const TWebText &Web2() {
    static const TWebText t = [] {
        const QString key = QStringLiteral("519mwd3");
        return TWebText{key, ScrambleStr(QStringLiteral("http://www.example.org"), key, 0xA7)};
    }();
    return t;
}

}  // namespace cfgfile

// A missing file counts only while no file name was taken. Otherwise a failed read is reported,
// and failing both, the document simply lacks VARN.
QString TConfig::Impl::noConfigurationCause() const {
    if (fileName.isEmpty() && !absentFile.isEmpty()) return QStringLiteral("Config does not exist:") + absentFile;
    if (lastReadFailed) return QStringLiteral("The configuration file could not be read (%1)").arg(readError);
    return QStringLiteral("The configuration has no root element VARN");
}

// The document is empty only when no file was read: an edit is refused with
// that cause, told as at the start, not as a fault of the document.
TXmlNode TConfig::Impl::root() const {
    TXmlNode r = doc.TopNode("VARN");
    if (r.IsNull()) cfgfile::Fail(noConfigurationCause());
    return r;
}

void TConfig::Impl::save() const {
    // The failed read is tested first, so that refusal names the read error even when a file name
    // is set.
    if (lastReadFailed)
        cfgfile::Fail(
            QStringLiteral("The configuration file could not be read (%1); it is not overwritten").arg(readError));
    if (fileName.isEmpty()) cfgfile::Fail(QStringLiteral("There is no configuration file to save to"));
    doc.SaveToFile(fileName);
}

// A missing file leaves the document empty and the lock untaken. root() then fails later with the
// absent-file cause.
TConfig::TConfig(const QString &cfgFileName) : d(std::make_unique<Impl>()) {
    if (!QFile::exists(cfgFileName)) {
        d->absentFile = cfgFileName;
        ShowMessage(QStringLiteral("Config does not exist:") + cfgFileName);
        return;
    }
    // The read runs under this lock; the recursive mutex lets ReadConfigFileToVars take it again.
    auto l = Lock();
    d->fileName = cfgFileName;
    ReadConfigFileToVars();
    // Each server of the first read gets the construction time as its last update.
    const TDateTime now = dt::Now();
    for (TEMailServer &s : d->v.eml) s.lastUpdateDT = now;
    for (TFtpServer &s : d->v.ftp) s.lastUpdateDT = now;
}

TConfig::~TConfig() = default;

QString TConfig::FileName() const {
    auto l = Lock();
    return d->fileName;
}

bool TConfig::LastReadFailed() const {
    auto l = Lock();
    return d->lastReadFailed;
}

QStringList TConfig::ReadProblems() const {
    auto l = Lock();
    return d->readProblems;
}

QString TConfig::LastError() const {
    auto l = Lock();
    return d->lastError;
}

// No lock is taken here; the caller holds Lock() while using the reference.
TXmlDoc &TConfig::XML_Doc() { return d->doc; }

// Unlike Impl::root(), this does not throw: it returns a null node when there is no VARN.
TXmlNode TConfig::Node_Root() {
    auto l = Lock();
    return d->doc.TopNode("VARN");
}

QString TConfig::Web1Scrambled() { return cfgfile::Web1().stored; }

// ---------------------------------------------------------------------------
// Read accessors

#define GETTER(type, name, expr) \
    type TConfig::name() const { \
        auto l = Lock();         \
        return d->expr;          \
    }
// Each accessor takes the lock and returns a copy, so the value stays valid after the lock is
// released.
GETTER(TKeyword, Keyword, keyword)
GETTER(QString, Caption, v.caption)
GETTER(QString, AppName, v.appName)
GETTER(int, DefaultPage, v.defaultPage)
GETTER(QString, Web1, v.web1)
GETTER(QString, Web2, v.web2)
GETTER(QString, SkinName, v.skin)
GETTER(QString, Language, v.lan)
GETTER(bool, ShowHint, v.showHint)
GETTER(bool, SaveMem, v.saveMem)
GETTER(bool, RightKey, v.rightKey)
GETTER(double, DefLong, v.defLong)
GETTER(double, DefLat, v.defLat)
GETTER(int, DefZoom, v.defZoom)
GETTER(TDataBase, DataBase, v.db)
GETTER(TCompany, Company, v.company)
#undef GETTER

TProjects &TConfig::Projects() { return d->v.prjs; }
// These hand out live references without locking; they stay valid only under Lock() and until the
// next read.
TEMailServers &TConfig::EMailServers() { return d->v.eml; }
TFtpServers &TConfig::FtpServers() { return d->v.ftp; }
