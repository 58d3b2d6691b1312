// The configuration's records: plain data, filled from config.xml by
// TConfig and edited in place by the dialogs. Texts are QString; integers are
// 32-bit signed; date-times are TDateTime day counts.
#pragma once

#include <QString>
#include <array>
#include <memory>
#include <vector>

#include "services/datetime.h"

// Captions of the current language; filled by the main window, never read
// from the file.
struct TKeyword {
    QString DataServer, EMailServer, FtpServer, Project, Device, StatusChannel, SensorChannel;
    QString Status_Vol, Status_Chg, Status_Sig, Status_Tmp;
};

struct TCompany {
    QString name, tel, email;
};

struct TDataBase {
    QString name;
    QString dbType;
    QString dbSource;
    QString dbUser;
    QString dbPass;
    QString dbpass2;  // stored as dbPass2
    int poor_ConnMin = 0;
    int poor_ConnMax = 0;
    int poor_FreeTimeOut = 0;  // seconds
    int poor_UsedTimeOut = 0;  // seconds
    int poor_RefreshInte = 0;  // seconds
    int backupInteDay = 0;     // days
    TDateTime lastBackupDT = 0;
};

struct TEMailServer {
    QString name;
    QString sevAddr;
    int sevPort = 0;
    bool SSL = false;
    bool autoSSL = false;
    QString user;
    QString pass;
    int readCount = 0;
    TDateTime lastDT = 0;
    int inteSec = 0;
    int firstSec = 0;
    // The one TLS certificate the operator trusts for this server although
    // it cannot be verified (a private server's own certificate): its
    // SHA-256 fingerprint in hex; empty for none.
    QString certSHA256;
    TDateTime lastUpdateDT = 0;  // run time only
};

struct TFtpServer {
    QString name;
    QString sevAddr;
    int sevPort = 0;
    QString user;
    QString pass;
    QString path;
    int readCount = 0;
    TDateTime lastDT = 0;
    int inteSec = 0;
    int firstSec = 0;
    TDateTime lastUpdateDT = 0;  // run time only
};

struct TChannelFormula;  // config/channelformula.h

// What status and sensor channels share: the settings in config.xml, then
// the run-time values of the last conversion.
//
// The formula is set only through SetCalFormula of the channel's kind,
// which parses it once; the parsed form stays with the text. Copies of a
// record share it (it never changes once made), and a new formula replaces
// it whole, so a record's parsed form always matches its text. A record is
// copied only as a whole status or sensor channel, never as a TChannel.
struct TChannel {
    QString name;
    int chNum = 0;
    const QString &calFormula() const { return fCalFormula; }
    // The parsed form of calFormula() (the empty formula's while none was set).
    const TChannelFormula &ParsedFormula() const { return fParsed ? *fParsed : EmptyFormula(); }
    QString unitStr;
    double lmtMin = 0, lmtMax = 0;
    double alarmL1_Min = 0, alarmL1_Max = 0;
    double alarmL2_Min = 0, alarmL2_Max = 0;
    double alarmL3_Min = 0, alarmL3_Max = 0;
    // run time only
    int firstValue = 0;
    double realtimeValue = 0;
    int alarmLev = 0;
    TDateTime realtimeDT = 0;  // data time of realtimeValue / alarmLev

    TChannel() = default;
    ~TChannel() = default;

protected:
    TChannel(const TChannel &) = default;
    TChannel(TChannel &&) = default;
    TChannel &operator=(const TChannel &) = default;
    TChannel &operator=(TChannel &&) = default;

    void setCalFormula(const QString &text, bool sensor);

private:
    static const TChannelFormula &EmptyFormula();

    QString fCalFormula;
    std::shared_ptr<const TChannelFormula> fParsed;
};

struct TStatusChannel : TChannel {
    // A status formula knows the variable "[V]" only.
    void SetCalFormula(const QString &text) { setCalFormula(text, false); }
};

struct TSensorChannel : TChannel {
    QString note;
    QString node2;  // reserved, never filled

    void SetCalFormula(const QString &text) { setCalFormula(text, true); }
};

constexpr int kStatusSlots = 4;
constexpr int kSensorSlots = 32;

struct TDevice {
    QString name;
    QString id;
    int inteSec = 0;
    QString sendMode;
    QString protocol;
    QString EMAIL_SevName;  // stored as emailSevName
    QString FTP_SevName;    // stored as ftpSevName
    std::vector<TStatusChannel> staChs;
    std::vector<TSensorChannel> senChs;
    std::array<TStatusChannel, kStatusSlots> staChs_All4{};
    std::array<TSensorChannel, kSensorSlots> senChs_All32{};
    TDateTime lastDateDT = 0;  // run time only
};

struct TProject {
    QString name;
    double longitude = 0;  // stored as "long"
    double lat = 0;
    QString note;
    std::vector<TDevice> devs;
};

using TProjects = std::vector<TProject>;
using TEMailServers = std::vector<TEMailServer>;
using TFtpServers = std::vector<TFtpServer>;
