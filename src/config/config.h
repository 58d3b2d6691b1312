// TConfig: the whole configuration, held as the XML document of config.xml
// and, side by side, as records. One process-wide instance, myConfig.
//
// Threads: the main thread and the mail-reading threads share it. Every
// access to the records or the document happens under Lock() (a recursive
// mutex, so a holder may call the operations below). The live arrays handed
// out by Projects(), EMailServers() and FtpServers() are only valid while the
// lock is held and until the next read of the file; code that works on one
// item across time addresses it again by name (WithEMailServer, WithDevice,
// ...) instead of keeping a reference.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

#include "config/records.h"
#include "config/xmldoc.h"

struct TConfigValues;

// The roles live in files of their own behind this one class: config.cpp
// (state and read accessors), config_read.cpp, config_write.cpp (the writer
// and every write accessor), config_items.cpp and config_lookup.cpp.
class TConfig {
public:
    explicit TConfig(const QString &cfgFileName);
    ~TConfig();
    TConfig(const TConfig &) = delete;
    TConfig &operator=(const TConfig &) = delete;

    // The one lock of the configuration (records, document and file). Every
    // read, write, save and item operation takes it whole, so a save never
    // overlaps another save or a re-read; there is no separate save flag.
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock<std::recursive_mutex>(fMutex); }

    // Reading and writing the file. A read fills fresh records and replaces
    // records and document only when the whole file was read (false
    // otherwise: everything keeps its previous values). Run-time fields
    // (lastUpdateDT, lastDateDT, the channels' firstValue, realtimeValue,
    // alarmLev, realtimeDT) stay with the item of the same name (servers;
    // project + device) and, within a device, with the channel number.
    bool ReadConfigFileToVars();
    bool WriteConfigFileFromVars(bool reRead);
    QString FileName() const;
    // True while the last read of the file failed; no save overwrites the
    // file then.
    bool LastReadFailed() const;
    // Text of the last error of a read, write or item operation.
    QString LastError() const;
    // The values of servers, devices and channels that the last read could
    // not read, one text each naming the item, the field and the value.
    // Such a field keeps its value from before the read (or its default);
    // the rest of its item is read, and the next save writes it back. Each
    // is also written to the run log when the file is read.
    QStringList ReadProblems() const;

    bool noWriteXml = false;
    bool noreadFromXml = false;

    // The fixed text that the writer stores as web1 (the address scrambled).
    static QString Web1Scrambled();

    // Document access (hold Lock() while using the references).
    TXmlDoc &XML_Doc();
    TXmlNode Node_Root();

    // Properties: read accessors (copies, taken under the lock)...
    TKeyword Keyword() const;
    QString Caption() const;
    QString AppName() const;
    int DefaultPage() const;
    QString Web1() const;
    QString Web2() const;
    QString SkinName() const;
    QString Language() const;
    bool ShowHint() const;
    bool SaveMem() const;
    bool RightKey() const;
    double DefLong() const;
    double DefLat() const;
    int DefZoom() const;
    TDataBase DataBase() const;
    TCompany Company() const;
    // ...the live arrays (hold Lock() while using them).
    TProjects &Projects();
    TEMailServers &EMailServers();
    TFtpServers &FtpServers();

    // ...and write accessors. They store the field and the attribute, save
    // (unless noWriteXml; Web1, Web2, Company, DataBase and Keyword always
    // save) and read the file back (unless noreadFromXml; DefaultPage and
    // Keyword never do). Errors (no file, a missing element, a refused or
    // failed save) are thrown as std::runtime_error; the field keeps the new
    // value. A save is refused while the last read of the file failed.
    void SetKeyword(const TKeyword &v);
    void SetCaption(const QString &v);
    void SetAppName(const QString &v);
    void SetDefaultPage(int v);
    void SetWeb1(const QString &v);
    void SetWeb2(const QString &v);
    void SetSkinName(const QString &v);
    void SetLanguage(const QString &v);
    void SetShowHint(bool v);
    void SetSaveMem(bool v);
    void SetRightKey(bool v);
    void SetDefLong(double v);
    void SetDefLat(double v);
    void SetDefZoom(int v);
    void SetDataBase(const TDataBase &v);
    void SetCompany(const TCompany &v);
    // Whole arrays: the given array becomes the records, entry i is written
    // into the i-th element of its group (for a project also its devices and
    // their channels, each by position; Booleans as -1 and 0, no readCount),
    // then the document is saved, whatever noWriteXml says, and the file read
    // back (unless noreadFromXml). No element is added or removed: elements
    // without an entry keep their values, entries without an element are gone
    // after the read. All under the lock, as one step. Errors (no file, a
    // missing group element, a refused or failed save) are thrown as
    // std::runtime_error; the records then hold the given array.
    void SetProjects(const TProjects &list);
    void SetEMailServers(const TEMailServers &list);
    void SetFtpServers(const TFtpServers &list);

    // Item editing: add, delete, rename, exists. Each returns false when the
    // item (or its parent) is not found or anything fails; add, delete and
    // rename save the document and read the file back.
    bool AddOneEmptyEMailServer(const QString &emlName);
    bool AddOneEmptyFtpServer(const QString &ftpName);
    bool AddOneEmptyProject(const QString &prjName);
    bool AddOneEmptyDevice(const QString &prjName, const QString &devName);
    bool AddOneEmptyStatusChannel(const QString &prjName, const QString &devName, const QString &chName);
    bool AddOneEmptySensorChannel(const QString &prjName, const QString &devName, const QString &chName);
    bool DelOneEMailServer(const QString &emlName);
    bool DelOneFtpServer(const QString &ftpName);
    bool DelOneProject(const QString &prjName);
    bool DelOneDevice(const QString &prjName, const QString &devName);
    bool DelOneStatusChannel(const QString &prjName, const QString &devName, const QString &chName);
    bool DelOneSensorChannel(const QString &prjName, const QString &devName, const QString &chName);
    bool RenameOneEMailServer(const QString &emlName_old, const QString &emlName_new);
    bool RenameOneFtpServer(const QString &ftpName_old, const QString &ftpName_new);
    bool RenameOneProject(const QString &prjName_old, const QString &prjName_new);
    bool RenameOneDevice(const QString &prjName, const QString &devName_old, const QString &devName_new);
    bool RenameOneStatusChannel(const QString &prjName, const QString &devName, const QString &chName_old,
                                const QString &chName_new);
    bool RenameOneSensorChannel(const QString &prjName, const QString &devName, const QString &chName_old,
                                const QString &chName_new);
    bool EMailServerIsExists(const QString &emlName) const;
    bool FtpServerIsExists(const QString &ftpName) const;
    bool ProjectIsExists(const QString &prjName) const;
    bool DeviceIsExists(const QString &prjName, const QString &devName) const;
    bool StatusChannelIsExists(const QString &prjName, const QString &devName, const QString &chName) const;
    bool SensorChannelIsExists(const QString &prjName, const QString &devName, const QString &chName) const;

    // Look-ups over the records.
    QString GetDevIDFromPrjNameAndDevName(const QString &prjName, const QString &devName) const;
    QStringList GetDevIDsFromPrjName(const QString &prjName) const;
    QString GetDevNameFromDevID(const QString &id) const;
    QString GetPrjNameFromDevID(const QString &id) const;
    QStringList GetStaChannelAliasList(const QString &devID) const;
    QStringList GetSenChannelAliasList(const QString &devID) const;
    QString GetUnitstr(const QString &prjName, const QString &devName, const QString &chName) const;

    // Addressing one item by name under the lock. Each calls f on the first
    // match and returns whether there was one.
    bool WithEMailServer(const QString &name, const std::function<void(TEMailServer &)> &f);
    bool WithFtpServer(const QString &name, const std::function<void(TFtpServer &)> &f);
    bool WithProject(const QString &prjName, const std::function<void(TProject &)> &f);
    bool WithDevice(const QString &prjName, const QString &devName,
                    const std::function<void(TProject &, TDevice &)> &f);
    // Calls f for every device whose id equals devID (ids may be shared);
    // returns how many there were.
    int ForEachDeviceWithID(const QString &devID, const std::function<void(TProject &, TDevice &)> &f);

    struct Impl;  // implementation detail

private:
    // How a property's write accessor saves: unless noWriteXml, then reads
    // the file back unless noreadFromXml; the same without the read back; or
    // even under noWriteXml, then reads back.
    enum class TSaveMode { SaveReRead, SaveOnly, AlwaysSaveReRead };
    // The one body of the root element's property write accessors: stores
    // the field and the attribute and saves as mode says.
    template <class T>
    void SetRootProperty(T TConfigValues::*field, const T &v, const char *attr, TSaveMode mode);

    std::unique_ptr<Impl> d;
    mutable std::recursive_mutex fMutex;
};

// Rebuilds a device's channel slots (staChs_All4, senChs_All32) from its
// channel lists as a read of the file does: each slot takes the settings of
// the configured channel of its number (the defaults where there is none),
// while every slot keeps its run-time values (firstValue, realtimeValue,
// alarmLev, realtimeDT). Call under the configuration's lock.
void RefreshChannelSlots(TDevice &dv);

// The process-wide configuration, created at start-up.
extern TConfig *myConfig;
