/*
 * Maps the configuration tree's node tags to item kinds and menu entries, sends name checks, adds,
 * renames and deletes to the TConfig call for that kind, and exports or imports the whole
 * config.xml. A tag goes through one of the two tag tables to a TItemKind, and that kind picks
 * both the message range and the TConfig method. An import reads the chosen file once and checks
 * those bytes with a separate probe TConfig over a temporary copy. Only after that check does it
 * take cfg's lock, back up, replace and reread the real file, restoring the previous bytes if the
 * reread fails.
 */
#include "config/treecommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <exception>
#include <pugixml.hpp>

#include "config/config.h"
#include "services/language.h"
#include "services/utils.h"

namespace treecmd {

namespace {

// Pairs a tree tag with its kind. The tables below are scanned in order, and the first exact,
// case-sensitive match wins.
struct TTagKind {
    const char *tag;
    TItemKind kind;
};

constexpr TTagKind kGroupTags[] = {
    {"EMAIL_SERVERS", TItemKind::EMailServer},
    {"FTP_SERVERS", TItemKind::FtpServer},
    {"PROJECTS", TItemKind::Project},
    {"DEVICES", TItemKind::Device},
    {"STATUS_CHANNELS", TItemKind::StatusChannel},
    {"SENSOR_CHANNELS", TItemKind::SensorChannel},
};

constexpr TTagKind kItemTags[] = {
    {"EML_XXX", TItemKind::EMailServer}, {"FTP_XXX", TItemKind::FtpServer},     {"PRJ_XXX", TItemKind::Project},
    {"DEV_XXX", TItemKind::Device},      {"STA_XXX", TItemKind::StatusChannel}, {"SEN_XXX", TItemKind::SensorChannel},
};

// A tag found in neither table, the empty tag included, gives None, which every dispatcher below
// turns into false or 0.
TItemKind kindOf(const TTagKind (&table)[6], const QString &tag) {
    for (const TTagKind &t : table)
        if (tag == QLatin1String(t.tag)) return t.kind;
    return TItemKind::None;
}

// Clears *error on success, so callers detect a failure by a non-empty error and not by empty
// bytes: an empty file is a success with no bytes.
QByteArray readWhole(const QString &path, QString *error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), f.errorString());
        return {};
    }
    QByteArray b = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        if (error) *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), f.errorString());
        return {};
    }
    if (error) error->clear();
    return b;
}

// The first element (depth first) that has no attribute, or a null node.
pugi::xml_node elementWithoutAttributes(const pugi::xml_node &n) {
    // Example: for <VARN a="1"><PROJECTS/></VARN> the root has an attribute, so the walk descends
    // and returns PROJECTS. Text and comment nodes are skipped, so only elements can fail this
    // check.
    if (n.type() == pugi::node_element && !n.first_attribute()) return n;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element)
            if (pugi::xml_node bad = elementWithoutAttributes(c)) return bad;
    return {};
}

// Checks configuration text: read by a configuration object of its own from
// a private copy, so nothing of the running configuration is touched.
bool checkConfigBytes(const QByteArray &bytes, QString *error) {
    // tmp was constructed first, so it is destroyed after the probe and its lock; the copy stays
    // on disk for as long as the probe may use it.
    QTemporaryDir tmp;
    if (!tmp.isValid()) {
        if (error) *error = QStringLiteral("No temporary folder for checking the file: %1").arg(tmp.errorString());
        return false;
    }
    const QString path = tmp.filePath(QStringLiteral("config.xml"));
    QString werr;
    if (!SaveFileAtomically(path, bytes, &werr, TFileAccess::OwnerOnly)) {
        if (error) *error = werr;
        return false;
    }
    // A TConfig bound only to the temporary copy, so its read errors and parsed records never
    // reach the running configuration.
    TConfig probe(path);
    auto lock = probe.Lock();
    if (probe.LastReadFailed()) {
        if (error) *error = probe.LastError();
        return false;
    }
    // Beyond the reader accepting the file, every element, the root included, must carry at least
    // one attribute; the first one without any is named in the error.
    if (pugi::xml_node bad = elementWithoutAttributes(probe.XML_Doc().DocumentElement().Raw())) {
        if (error) *error = QStringLiteral("The element %1 has no attributes").arg(QString::fromUtf8(bad.name()));
        return false;
    }
    return true;
}

}  // namespace

TItemKind KindOfGroupTag(const QString &tag) { return kindOf(kGroupTags, tag); }
TItemKind KindOfItemTag(const QString &tag) { return kindOf(kItemTags, tag); }

// The bases step by ten, so one kind's eight messages never overlap the next kind's. Example:
// Device with kNameTaken gives 130 + 4 = 134.
int MessageBase(TItemKind kind) {
    switch (kind) {
    case TItemKind::EMailServer: return 100;
    case TItemKind::FtpServer: return 110;
    case TItemKind::Project: return 120;
    case TItemKind::Device: return 130;
    case TItemKind::StatusChannel: return 140;
    case TItemKind::SensorChannel: return 150;
    case TItemKind::None: break;
    }
    return 0;
}

QString ItemMessage(TItemKind kind, TItemMessage which) {
    // Messages 101 to 158: eight per kind.
    return GetLanguageMessage(MessageBase(kind) + which);
}

// The tests run in this order, so VARN gets property, export and import but never newItem. An
// unknown non-empty tag gets only expand and collapse. Example: EML_XXX with children enables
// expand, collapse, delete, property, rename and receiveDatas; FTP_XXX gets the same but
// receiveDatas stays false.
TMenuEnabling MenuEnabling(const QString &tag, bool hasChildren) {
    TMenuEnabling e;
    if (tag.isEmpty()) return e;
    e.expandAll = e.collapseAll = hasChildren;
    if (tag == QLatin1String("VARN")) {
        e.property = e.exportXml = e.importXml = true;
    } else if (KindOfGroupTag(tag) != TItemKind::None) {
        e.newItem = true;
    } else if (tag == QLatin1String("COMPANY") || tag == QLatin1String("DATABASE")) {
        e.property = true;
    } else if (const TItemKind k = KindOfItemTag(tag); k != TItemKind::None) {
        e.del = e.property = e.rename = true;
        e.receiveDatas = k == TItemKind::EMailServer;
    }
    return e;
}

// Mail servers, FTP servers and projects use only p.name, devices also use p.prjName, and channels
// use p.prjName and p.devName. AddItem, RenameItem and DeleteItem split the fields the same way.
bool NameTaken(TConfig &cfg, TItemKind kind, const TItemPath &p) {
    switch (kind) {
    case TItemKind::EMailServer: return cfg.EMailServerIsExists(p.name);
    case TItemKind::FtpServer: return cfg.FtpServerIsExists(p.name);
    case TItemKind::Project: return cfg.ProjectIsExists(p.name);
    case TItemKind::Device: return cfg.DeviceIsExists(p.prjName, p.name);
    case TItemKind::StatusChannel: return cfg.StatusChannelIsExists(p.prjName, p.devName, p.name);
    case TItemKind::SensorChannel: return cfg.SensorChannelIsExists(p.prjName, p.devName, p.name);
    case TItemKind::None: break;
    }
    return false;
}

QString NameTakenText(TItemKind kind, const QString &name) {
    return ItemMessage(kind, kNameTaken) + QStringLiteral(" [") + name + QLatin1Char(']');
}

bool AddItem(TConfig &cfg, TItemKind kind, const TItemPath &p) {
    switch (kind) {
    case TItemKind::EMailServer: return cfg.AddOneEmptyEMailServer(p.name);
    case TItemKind::FtpServer: return cfg.AddOneEmptyFtpServer(p.name);
    case TItemKind::Project: return cfg.AddOneEmptyProject(p.name);
    case TItemKind::Device: return cfg.AddOneEmptyDevice(p.prjName, p.name);
    case TItemKind::StatusChannel: return cfg.AddOneEmptyStatusChannel(p.prjName, p.devName, p.name);
    case TItemKind::SensorChannel: return cfg.AddOneEmptySensorChannel(p.prjName, p.devName, p.name);
    case TItemKind::None: break;
    }
    return false;
}

bool RenameItem(TConfig &cfg, TItemKind kind, const TItemPath &p, const QString &newName) {
    switch (kind) {
    case TItemKind::EMailServer: return cfg.RenameOneEMailServer(p.name, newName);
    case TItemKind::FtpServer: return cfg.RenameOneFtpServer(p.name, newName);
    case TItemKind::Project: return cfg.RenameOneProject(p.name, newName);
    case TItemKind::Device: return cfg.RenameOneDevice(p.prjName, p.name, newName);
    case TItemKind::StatusChannel: return cfg.RenameOneStatusChannel(p.prjName, p.devName, p.name, newName);
    case TItemKind::SensorChannel: return cfg.RenameOneSensorChannel(p.prjName, p.devName, p.name, newName);
    case TItemKind::None: break;
    }
    return false;
}

bool DeleteItem(TConfig &cfg, TItemKind kind, const TItemPath &p) {
    switch (kind) {
    case TItemKind::EMailServer: return cfg.DelOneEMailServer(p.name);
    case TItemKind::FtpServer: return cfg.DelOneFtpServer(p.name);
    case TItemKind::Project: return cfg.DelOneProject(p.name);
    case TItemKind::Device: return cfg.DelOneDevice(p.prjName, p.name);
    case TItemKind::StatusChannel: return cfg.DelOneStatusChannel(p.prjName, p.devName, p.name);
    case TItemKind::SensorChannel: return cfg.DelOneSensorChannel(p.prjName, p.devName, p.name);
    case TItemKind::None: break;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Export and import

QString ExportFileName(TDateTime now) { return QStringLiteral("config_") + dt::ToFileStamp(now); }

bool ExportConfig(TConfig &cfg, const QString &path, QString *error) {
    // The lock holds the document still while it is serialized. The refusal of an empty document
    // and SaveToFile's std::runtime_error both end in the catch below, and its what() text becomes
    // *error.
    auto lock = cfg.Lock();
    try {
        if (cfg.XML_Doc().IsEmpty() || cfg.XML_Doc().DocumentElement().IsNull())
            throw std::runtime_error("No configuration has been read; there is nothing to export");
        cfg.XML_Doc().SaveToFile(path);
    } catch (const std::exception &e) {
        if (error) *error = QString::fromUtf8(e.what());
        return false;
    }
    if (error) error->clear();
    return true;
}

bool CheckConfigFile(const QString &path, QString *error) {
    QString err;
    const QByteArray bytes = readWhole(path, &err);
    if (!err.isEmpty()) {
        if (error) *error = err;
        return false;
    }
    return checkConfigBytes(bytes, error);
}

TImportResult ImportConfigFile(TConfig &cfg, const QString &chosenFile, TDateTime now) {
    TImportResult r;
    // The chosen file is read once: what was checked is what is copied.
    const QByteArray bytes = readWhole(chosenFile, &r.error);
    if (!r.error.isEmpty()) return r;
    // The check runs before cfg's lock is taken, so parsing the probe copy never holds that lock.
    if (!checkConfigBytes(bytes, &r.error)) return r;

    // Under the configuration's lock no mail run saves or reads the file
    // between the backup, the replacement and the read.
    auto lock = cfg.Lock();
    // With no file name, the import stops before any backup is written.
    const QString cfgFile = cfg.FileName();
    if (cfgFile.isEmpty()) {
        r.error = QStringLiteral("There is no configuration file to replace");
        return r;
    }
    const QString folder = QFileInfo(cfgFile).absolutePath();
    // Without a current file there is no backup and no previous content to restore, and backupPath
    // stays empty.
    const bool hadFile = QFile::exists(cfgFile);
    QByteArray previous;
    if (hadFile) {
        previous = readWhole(cfgFile, &r.error);
        if (!r.error.isEmpty()) return r;
        // The backup holds the passwords as config.xml does: owner-only.
        const QString backup = QDir(folder).filePath(QStringLiteral("config_") + dt::ToFileStamp(now) + ".xml");
        if (!SaveFileAtomically(backup, previous, &r.error, TFileAccess::OwnerOnly)) return r;
        r.backupPath = QDir::toNativeSeparators(backup);
    }
    // The running records are still unchanged at this point, so a failure here leaves both the
    // file and the records as they were.
    if (!SaveFileAtomically(cfgFile, bytes, &r.error, TFileAccess::OwnerOnly)) return r;
    if (!cfg.ReadConfigFileToVars()) {
        // Not expected after the check; the previous file comes back.
        r.error = cfg.LastError();
        // The restore passes nullptr so that r.error keeps the reason the new file failed. The
        // reread is attempted only when the old bytes were written back.
        if (hadFile && SaveFileAtomically(cfgFile, previous, nullptr, TFileAccess::OwnerOnly))
            cfg.ReadConfigFileToVars();
        return r;
    }
    for (TEMailServer &s : cfg.EMailServers()) s.lastUpdateDT = now;
    for (TFtpServer &s : cfg.FtpServers()) s.lastUpdateDT = now;
    r.ok = true;
    return r;
}

}  // namespace treecmd
