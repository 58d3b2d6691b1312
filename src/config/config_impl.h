// What the files of TConfig share and no other file sees: its values as
// records, its implementation record, and the few helpers of more than one
// role. By role: config.cpp holds the state and the read accessors,
// config_read.cpp the reader, config_write.cpp the writer and every write
// accessor, config_items.cpp the item editing, config_lookup.cpp the
// look-ups and the addressing by name.
#pragma once

#include <QString>
#include <QStringList>

#include "config/config.h"

// Every setting of the file as records.
struct TConfigValues {
    QString caption, appName;
    int defaultPage = 0;
    QString web1, web2, skin, lan;
    bool showHint = false, saveMem = false, rightKey = false;
    double defLong = 0, defLat = 0;
    int defZoom = 0;
    TDataBase db;
    TCompany company;
    TEMailServers eml;
    TFtpServers ftp;
    TProjects prjs;
};

struct TConfig::Impl {
    QString fileName;
    TXmlDoc doc;
    TConfigValues v;
    TKeyword keyword;
    bool lastReadFailed = false;
    QString lastError;
    QString readError;         // why the last read failed (lastError also takes later errors)
    QString absentFile;        // the file that did not exist at construction
    QStringList readProblems;  // of the last successful read

    // Why the document holds no configuration: the file did not exist, or
    // it could not be read. Operations that need the document fail with it.
    QString noConfigurationCause() const;
    TXmlNode root() const;
    TXmlNode emlGroup() const { return root().ChildNamed("DATASERVERS").ChildNamed("EMAIL_SERVERS"); }
    TXmlNode ftpGroup() const { return root().ChildNamed("DATASERVERS").ChildNamed("FTP_SERVERS"); }
    TXmlNode prjGroup() const { return root().ChildNamed("PROJECTS"); }

    // Saves the document to the configuration file. Refused while the last
    // read failed: the file on disk is then the only good copy.
    void save() const;

    // Fills n from the document; values of items that do not read are
    // noted in problems (the rest of their item is read). config_read.cpp.
    void readInto(TXmlDoc &xd, TConfigValues &n, QStringList &problems) const;
    // Writes every record into its element. config_write.cpp.
    void writeRecords();
};

namespace cfgfile {

// Ends the operation with this message (std::runtime_error).
[[noreturn]] void Fail(const QString &msg);

// The name that an item with an empty or blank name gets.
inline const QString kUnknown = QStringLiteral("Unknown");
inline bool Blank(const QString &s) { return s.trimmed().isEmpty(); }

// DATA.mdb beside the program: an "Access" database's source is always
// this, whatever the file says.
QString DataMdbPath();

// The two web addresses: the key each is scrambled with in the file, and
// the fixed scrambled text that the writer always stores.
struct TWebText {
    QString key, stored;
};
const TWebText &Web1();
const TWebText &Web2();

}  // namespace cfgfile
