#include "config/config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "services/utils.h"
#ifndef VARN_PARSER_STANDALONE  // the stand-alone fuzz build has no run log
#include "services/language.h"
#include "services/runlog.h"
#endif

TConfig *myConfig = nullptr;

namespace {

// ---------------------------------------------------------------------------
// Fixed texts

// Keys of the two web addresses and their stored (scrambled) forms. The
// writer always stores these texts; the reader unscrambles them.
const QString kWeb1Key = QStringLiteral("274kqv8");
const QString kWeb2Key = QStringLiteral("519mwd3");
const char *const kWeb1Plain = "http://www.example.com";
const char *const kWeb2Plain = "http://www.example.org";

const QString &web1Scrambled() {
    static const QString s = ScrambleStr(QString::fromLatin1(kWeb1Plain), kWeb1Key, 0x3C);
    return s;
}
const QString &web2Scrambled() {
    static const QString s = ScrambleStr(QString::fromLatin1(kWeb2Plain), kWeb2Key, 0xA7);
    return s;
}

const QString kUnknown = QStringLiteral("Unknown");

[[noreturn]] void fail(const QString &msg) { throw std::runtime_error(msg.toStdString()); }

// ---------------------------------------------------------------------------
// Value texts: fixed formats whatever the process locale.

QByteArray trimmedUtf8(const QString &s) { return s.trimmed().toUtf8(); }

int parseInt(const QString &text, const char *attr) {
    QByteArray b = trimmedUtf8(text);
    const char *first = b.constData();
    const char *last = first + b.size();
    if (first != last && *first == '+') ++first;
    int v = 0;
    auto r = std::from_chars(first, last, v);
    if (b.isEmpty() || r.ec != std::errc() || r.ptr != last)
        fail(QStringLiteral("'%1' is not a valid integer (attribute %2)").arg(text, QString::fromLatin1(attr)));
    return v;
}

bool tryParseDouble(const QString &text, double &v) {
    QByteArray b = trimmedUtf8(text);
    const char *first = b.constData();
    const char *last = first + b.size();
    if (first != last && *first == '+') ++first;
    if (first == last) return false;
    auto r = std::from_chars(first, last, v, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == last && std::isfinite(v);
}

double parseNum(const QString &text, const char *attr) {
    double v = 0;
    if (!tryParseDouble(text, v))
        fail(QStringLiteral("'%1' is not a valid number (attribute %2)").arg(text, QString::fromLatin1(attr)));
    return v;
}

bool parseBool(const QString &text, const char *attr) {
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    double v = 0;
    if (tryParseDouble(t, v)) return v != 0;
    fail(QStringLiteral("'%1' is not a valid Boolean (attribute %2)").arg(text, QString::fromLatin1(attr)));
}

TDateTime parseDT(const QString &text, const char *attr) {
    auto v = dt::FromText(text);
    if (!v) fail(QStringLiteral("'%1' is not a valid date-time (attribute %2)").arg(text, QString::fromLatin1(attr)));
    return *v;
}

QString fmtInt(int v) { return QString::number(v); }

QString fmtNum(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    return QString::fromLatin1(buf, static_cast<int>(r.ptr - buf));
}

QString fmtBool(bool v) { return v ? QStringLiteral("True") : QStringLiteral("False"); }

// The trusted certificate of a mail server: written when there is one, and
// no attribute at all when there is none (as in files from before it).
void setCertAttr(TXmlNode &e, const QString &sha256) {
    if (sha256.isEmpty())
        e.RemoveAttr("certSHA256");
    else
        e.SetAttr("certSHA256", sha256);
}
QString fmtBoolLower(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
QString fmtDT(TDateTime v) { return dt::ToText(v); }

// Reading attributes of an element.
struct Reader {
    TXmlNode n;
    QString text(const char *a) const { return n.Attr(a); }
    int integer(const char *a) const { return parseInt(n.Attr(a), a); }
    double number(const char *a) const { return parseNum(n.Attr(a), a); }
    bool boolean(const char *a) const { return parseBool(n.Attr(a), a); }
    TDateTime dateTime(const char *a) const { return parseDT(n.Attr(a), a); }
};

// Reading the attributes of an item (server, device, channel) field by
// field: a value that does not read leaves its field as it was (the item's
// value before the read, or its default) and is noted as a problem naming
// the item; the other fields are read all the same.
struct ItemReader {
    TXmlNode n;
    QString item;  // how the problems name the item
    QStringList *problems;

    QString text(const char *a) const { return n.Attr(a); }
    template <class T, class Parse>
    void field(const char *a, T &dest, Parse parse) const {
        try {
            dest = parse(n.Attr(a), a);
        } catch (const std::exception &e) {
            if (problems) *problems << item + QStringLiteral(": ") + QString::fromUtf8(e.what());
        }
    }
    void integer(const char *a, int &dest) const { field(a, dest, parseInt); }
    void number(const char *a, double &dest) const { field(a, dest, parseNum); }
    void boolean(const char *a, bool &dest) const { field(a, dest, parseBool); }
    void dateTime(const char *a, TDateTime &dest) const { field(a, dest, parseDT); }
};

// ---------------------------------------------------------------------------
// Slot defaults

// The stored fields of a slot with no configured channel.
template <class Ch>
void resetSlotSettings(Ch &s, const QString &name, int n) {
    s.name = name;
    s.chNum = n;
    s.calFormula = QStringLiteral("[V]");
    s.unitStr.clear();
    s.lmtMin = -99999.9;
    s.lmtMax = 99999.9;
    s.alarmL1_Min = 10000;
    s.alarmL1_Max = 20000;
    s.alarmL2_Min = 20000;
    s.alarmL2_Max = 30000;
    s.alarmL3_Min = 30000;
    s.alarmL3_Max = 40000;
}

// A status slot keeps its run-time values across a read.
void resetStatusSlot(TStatusChannel &s, int n) {
    resetSlotSettings(s, QStringLiteral("STA_0") + QString::number(n), n);
}

void resetSensorSlot(TSensorChannel &s, int n) {
    s = TSensorChannel();
    resetSlotSettings(s, QStringLiteral("CH") + QString::number(n).rightJustified(2, QLatin1Char('0')), n);
}

template <class Ch>
void copyRuntime(Ch &to, const Ch &from) {
    to.firstValue = from.firstValue;
    to.realtimeValue = from.realtimeValue;
    to.alarmLev = from.alarmLev;
    to.realtimeDT = from.realtimeDT;
}

template <class Ch>
void clearRuntime(Ch &c) {
    c.firstValue = 0;
    c.realtimeValue = 0;
    c.alarmLev = 0;
    c.realtimeDT = 0;
}

// Slots from the channel list, run-time values kept by slot.
template <class Ch, size_t N, class Reset>
void refreshSlots(const std::vector<Ch> &list, std::array<Ch, N> &slotArray, Reset reset) {
    for (size_t s = 0; s < N; ++s) {
        const Ch kept = slotArray[s];
        reset(slotArray[s], static_cast<int>(s) + 1);
        copyRuntime(slotArray[s], kept);
    }
    for (const Ch &ch : list) {
        if (ch.chNum < 1 || ch.chNum > static_cast<int>(N)) continue;
        Ch &slot = slotArray[static_cast<size_t>(ch.chNum - 1)];
        const Ch kept = slot;
        slot = ch;
        copyRuntime(slot, kept);
    }
}

// The k-th (0-based) entry named `name` in a list, or null.
template <class T>
const T *nthNamed(const std::vector<T> &list, const QString &name, int k) {
    for (const T &e : list)
        if (e.name == name && k-- == 0) return &e;
    return nullptr;
}

// How many entries before position `upto` carry that name (for identity by
// name when names repeat).
template <class T>
int occurrence(const std::vector<T> &list, size_t upto, const QString &name) {
    int k = 0;
    for (size_t i = 0; i < upto && i < list.size(); ++i)
        if (list[i].name == name) ++k;
    return k;
}

// ---------------------------------------------------------------------------
// Writing records into elements

template <class Ch>
void writeChannelCommon(TXmlNode n, const Ch &c) {
    n.SetAttr("name", c.name);
    n.SetAttr("chNum", fmtInt(c.chNum));
    n.SetAttr("calFormula", c.calFormula);
    n.SetAttr("unitStr", c.unitStr);
    n.SetAttr("lmtMin", fmtNum(c.lmtMin));
    n.SetAttr("lmtMax", fmtNum(c.lmtMax));
    n.SetAttr("alarmL1_Min", fmtNum(c.alarmL1_Min));
    n.SetAttr("alarmL1_Max", fmtNum(c.alarmL1_Max));
    n.SetAttr("alarmL2_Min", fmtNum(c.alarmL2_Min));
    n.SetAttr("alarmL2_Max", fmtNum(c.alarmL2_Max));
    n.SetAttr("alarmL3_Min", fmtNum(c.alarmL3_Min));
    n.SetAttr("alarmL3_Max", fmtNum(c.alarmL3_Max));
}

void writeChannel(TXmlNode n, const TStatusChannel &c) { writeChannelCommon(n, c); }

void writeChannel(TXmlNode n, const TSensorChannel &c) {
    writeChannelCommon(n, c);
    n.SetAttr("note", c.note);
}

template <class Ch>
void readChannelCommon(const ItemReader &r, Ch &c) {
    r.integer("chNum", c.chNum);
    c.calFormula = r.text("calFormula");
    c.unitStr = r.text("unitStr");
    r.number("lmtMin", c.lmtMin);
    r.number("lmtMax", c.lmtMax);
    r.number("alarmL1_Min", c.alarmL1_Min);
    r.number("alarmL1_Max", c.alarmL1_Max);
    r.number("alarmL2_Min", c.alarmL2_Min);
    r.number("alarmL2_Max", c.alarmL2_Max);
    r.number("alarmL3_Min", c.alarmL3_Min);
    r.number("alarmL3_Max", c.alarmL3_Max);
}

bool blank(const QString &s) { return s.trimmed().isEmpty(); }

// Reads the servers of one group. A field that does not read keeps the
// value of the same server (by name) before the read, or its default.
template <class S, class ReadFields>
void readServers(TXmlNode group, std::vector<S> &list, const std::vector<S> &old, const char *kind,
                 QStringList &problems, ReadFields readFields) {
    const int count = group.ChildCount();
    list.clear();
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        TXmlNode node = group.Child(i);
        const QString name = node.Attr("name");
        ItemReader e{node, QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(kind), name), &problems};
        S s;
        if (const S *p = nthNamed(old, name, occurrence(list, list.size(), name))) s = *p;
        s.name = name;
        readFields(e, s);
        list.push_back(std::move(s));
    }
}

// Reads one device's channels of one kind into its list and its slots. A
// field that does not read keeps the value of the same channel (by name)
// before the read, or the default of a channel slot; run-time values follow
// the channel number. A channel without a slot is kept as an entry only.
template <class Ch, size_t N>
void readChannels(TXmlNode group, std::vector<Ch> &list, std::array<Ch, N> &slotArray, const std::vector<Ch> *oldList,
                  const std::array<Ch, N> *oldSlots, const QString &owner, QStringList &problems) {
    const int count = group.ChildCount();
    list.reserve(count);
    for (int k = 0; k < count; ++k) {
        TXmlNode node = group.Child(k);
        const QString rawName = node.Attr("name");
        ItemReader cr{node, owner + QStringLiteral(", channel \"%1\"").arg(rawName), &problems};
        Ch ch;
        const Ch *before = oldList ? nthNamed(*oldList, rawName, occurrence(list, list.size(), rawName)) : nullptr;
        if (before)
            ch = *before;
        else
            resetSlotSettings(ch, rawName, 0);
        ch.name = blank(rawName) ? kUnknown : rawName;
        readChannelCommon(cr, ch);
        if constexpr (std::is_same_v<Ch, TSensorChannel>) ch.note = cr.text("note");
        if (ch.chNum >= 1 && ch.chNum <= static_cast<int>(N)) {
            if (oldSlots)
                copyRuntime(ch, (*oldSlots)[ch.chNum - 1]);
            else
                clearRuntime(ch);
            slotArray[ch.chNum - 1] = ch;
        } else {
            clearRuntime(ch);
        }
        list.push_back(std::move(ch));
    }
}

}  // namespace

// ---------------------------------------------------------------------------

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
    QStringList readProblems;  // of the last successful read

    TXmlNode root() const {
        TXmlNode r = doc.TopNode("VARN");
        if (r.IsNull()) fail(QStringLiteral("The configuration has no root element VARN"));
        return r;
    }
    TXmlNode emlGroup() const { return root().ChildNamed("DATASERVERS").ChildNamed("EMAIL_SERVERS"); }
    TXmlNode ftpGroup() const { return root().ChildNamed("DATASERVERS").ChildNamed("FTP_SERVERS"); }
    TXmlNode prjGroup() const { return root().ChildNamed("PROJECTS"); }

    // Saves the document to the configuration file. Refused while the last
    // read failed: the file on disk is then the only good copy.
    void save() const {
        if (lastReadFailed)
            fail(QStringLiteral("The configuration file could not be read (%1); it is not overwritten").arg(lastError));
        if (fileName.isEmpty()) fail(QStringLiteral("There is no configuration file to save to"));
        doc.SaveToFile(fileName);
    }

    // Fills n from the document; values of items that do not read are
    // noted in problems (the rest of their item is read).
    void readInto(TXmlDoc &xd, TConfigValues &n, QStringList &problems) const;
    void writeRecords();
};

// ---------------------------------------------------------------------------
// Reading

static QString dataMdbPath() {
    QString dir = AppDir;
    if (dir.isEmpty()) dir = QCoreApplication::applicationDirPath() + QDir::separator();
    if (!dir.endsWith(QLatin1Char('/')) && !dir.endsWith(QDir::separator())) dir += QDir::separator();
    return dir + QStringLiteral("DATA.mdb");
}

void TConfig::Impl::readInto(TXmlDoc &xd, TConfigValues &n, QStringList &problems) const {
    const TConfigValues &old = v;
    TXmlNode root = xd.TopNode("VARN");
    if (root.IsNull()) fail(QStringLiteral("The configuration has no root element VARN"));
    Reader r{root};
    n.caption = r.text("caption");
    n.appName = r.text("appName");
    n.defaultPage = r.integer("defaultPage");
    n.web1 = r.text("web1");
    n.web2 = r.text("web2");
    try {
        n.web1 = UnscrambleStr(n.web1, kWeb1Key);
    } catch (const std::exception &) {
    }
    try {
        n.web2 = UnscrambleStr(n.web2, kWeb2Key);
    } catch (const std::exception &) {
    }
    n.skin = r.text("skin");
    n.lan = r.text("lan");
    n.showHint = r.boolean("showHint");
    n.saveMem = r.boolean("saveMem");
    n.rightKey = r.boolean("rightKey");
    n.defLong = r.number("defLong");
    n.defLat = r.number("defLat");
    n.defZoom = r.integer("defZoom");
    if (n.defLong == 0 || n.defLat == 0) {
        n.defLong = 116.404;
        n.defLat = 39.915;
    }

    Reader c{root.ChildNamed("COMPANY")};
    n.company.name = c.text("name");
    n.company.tel = c.text("tel");
    n.company.email = c.text("email");

    Reader b{root.ChildNamed("DATABASE")};
    n.db.name = b.text("name");
    n.db.dbType = b.text("dbType");
    n.db.dbSource = b.text("dbSource");
    n.db.dbUser = b.text("dbUser");
    n.db.dbPass = b.text("dbPass");
    n.db.dbpass2 = b.text("dbPass2");
    n.db.poor_ConnMin = b.integer("poor_ConnMin");
    n.db.poor_ConnMax = b.integer("poor_ConnMax");
    n.db.poor_FreeTimeOut = b.integer("poor_FreeTimeOut");
    n.db.poor_UsedTimeOut = b.integer("poor_UsedTimeOut");
    n.db.poor_RefreshInte = b.integer("poor_RefreshInte");
    n.db.backupInteDay = b.integer("backupInteDay");
    n.db.lastBackupDT = b.dateTime("lastBackupDT");
    if (n.db.dbType == QLatin1String("Access")) n.db.dbSource = dataMdbPath();

    TXmlNode servers = root.ChildNamed("DATASERVERS");
    TXmlNode emlNode = servers.ChildNamed("EMAIL_SERVERS");
    TXmlNode ftpNode = servers.ChildNamed("FTP_SERVERS");

    // Mail and FTP servers.
    readServers(emlNode, n.eml, old.eml, "mail server", problems, [](const ItemReader &e, TEMailServer &s) {
        s.sevAddr = e.text("sevAddr");
        e.integer("sevPort", s.sevPort);
        e.boolean("SSL", s.SSL);
        e.boolean("autoSSL", s.autoSSL);
        s.user = e.text("user");
        s.pass = e.text("pass");
        e.integer("readCount", s.readCount);
        e.dateTime("lastDT", s.lastDT);
        e.integer("inteSec", s.inteSec);
        e.integer("firstSec", s.firstSec);
        // Files written before it exist without it: no trusted certificate.
        s.certSHA256 = e.text("certSHA256");
    });
    readServers(ftpNode, n.ftp, old.ftp, "FTP server", problems, [](const ItemReader &e, TFtpServer &s) {
        s.sevAddr = e.text("sevAddr");
        e.integer("sevPort", s.sevPort);
        s.user = e.text("user");
        s.pass = e.text("pass");
        s.path = e.text("path");
        e.integer("readCount", s.readCount);
        e.dateTime("lastDT", s.lastDT);
        e.integer("inteSec", s.inteSec);
        e.integer("firstSec", s.firstSec);
    });

    // Projects, devices and channels.
    TXmlNode prjNode = root.ChildNamed("PROJECTS");
    const int prjCount = prjNode.ChildCount();
    n.prjs.clear();
    n.prjs.reserve(prjCount);
    for (int i = 0; i < prjCount; ++i) {
        TXmlNode pe = prjNode.Child(i);
        Reader pr{pe};
        TProject p;
        p.name = pr.text("name");
        p.longitude = pr.number("long");
        p.lat = pr.number("lat");
        p.note = pr.text("note");
        const TProject *oldPrj = nthNamed(old.prjs, p.name, occurrence(n.prjs, n.prjs.size(), p.name));

        TXmlNode devsNode = pe.ChildNamed("DEVICES");
        const int devCount = devsNode.ChildCount();
        p.devs.reserve(devCount);
        for (int j = 0; j < devCount; ++j) {
            TXmlNode de = devsNode.Child(j);
            TDevice dv;
            QString devName = de.Attr("name");
            if (blank(devName)) {
                de.SetAttr("name", kUnknown);
                devName = kUnknown;
            }
            const TDevice *oldDev =
                oldPrj ? nthNamed(oldPrj->devs, devName, occurrence(p.devs, p.devs.size(), devName)) : nullptr;
            if (oldDev) {
                dv.id = oldDev->id;
                dv.inteSec = oldDev->inteSec;
                dv.sendMode = oldDev->sendMode;
                dv.protocol = oldDev->protocol;
                dv.EMAIL_SevName = oldDev->EMAIL_SevName;
                dv.FTP_SevName = oldDev->FTP_SevName;
                dv.lastDateDT = oldDev->lastDateDT;
            }
            dv.name = devName;
            const QString devItem = QStringLiteral("project \"%1\", device \"%2\"").arg(p.name, devName);
            const ItemReader dr{de, devItem, &problems};
            dv.id = dr.text("id");
            dr.integer("inteSec", dv.inteSec);
            dv.sendMode = dr.text("sendMode");
            dv.protocol = dr.text("protocol");
            dv.EMAIL_SevName = dr.text("emailSevName");
            dv.FTP_SevName = dr.text("ftpSevName");

            // Slots from defaults. A status slot keeps the run-time values it
            // had; a sensor slot starts empty; configured channels below take
            // the values of the same channel number of this device.
            for (int s = 0; s < kStatusSlots; ++s) {
                resetStatusSlot(dv.staChs_All4[s], s + 1);
                if (oldDev)
                    copyRuntime(dv.staChs_All4[s], oldDev->staChs_All4[s]);
                else
                    clearRuntime(dv.staChs_All4[s]);
            }
            for (int s = 0; s < kSensorSlots; ++s) resetSensorSlot(dv.senChs_All32[s], s + 1);

            readChannels(de.ChildNamed("STATUS_CHANNELS"), dv.staChs, dv.staChs_All4,
                         oldDev ? &oldDev->staChs : nullptr, oldDev ? &oldDev->staChs_All4 : nullptr, devItem,
                         problems);
            readChannels(de.ChildNamed("SENSOR_CHANNELS"), dv.senChs, dv.senChs_All32,
                         oldDev ? &oldDev->senChs : nullptr, oldDev ? &oldDev->senChs_All32 : nullptr, devItem,
                         problems);
            p.devs.push_back(std::move(dv));
        }
        n.prjs.push_back(std::move(p));
    }
}

void RefreshChannelSlots(TDevice &dv) {
    refreshSlots(dv.staChs, dv.staChs_All4, resetStatusSlot);
    refreshSlots(dv.senChs, dv.senChs_All32, resetSensorSlot);
}

// ---------------------------------------------------------------------------
// Writing all records into the document

void TConfig::Impl::writeRecords() {
    TXmlNode r = root();
    TXmlNode prjNode = r.ChildNamed("PROJECTS");

    r.SetAttr("caption", v.caption);
    r.SetAttr("appName", v.appName);
    r.SetAttr("defaultPage", fmtInt(v.defaultPage));
    r.SetAttr("web1", web1Scrambled());
    r.SetAttr("web2", web2Scrambled());
    r.SetAttr("skin", v.skin);
    r.SetAttr("lan", v.lan);
    r.SetAttr("showHint", fmtBool(v.showHint));
    r.SetAttr("saveMem", fmtBool(v.saveMem));
    r.SetAttr("rightKey", fmtBool(v.rightKey));
    r.SetAttr("defLong", fmtNum(v.defLong));
    r.SetAttr("defLat", fmtNum(v.defLat));
    r.SetAttr("defZoom", fmtInt(v.defZoom));

    TXmlNode c = r.ChildNamed("COMPANY");
    c.SetAttr("name", v.company.name);
    c.SetAttr("tel", v.company.tel);
    c.SetAttr("email", v.company.email);

    TXmlNode b = r.ChildNamed("DATABASE");
    b.SetAttr("name", v.db.name);
    b.SetAttr("dbType", v.db.dbType);
    // For "Access" the source is always derived from the program directory
    // at read time; the stored text is left as it is so the file does not
    // carry this machine's path.
    if (!(v.db.dbType == QLatin1String("Access") && v.db.dbSource == dataMdbPath()))
        b.SetAttr("dbSource", v.db.dbSource);
    b.SetAttr("dbUser", v.db.dbUser);
    b.SetAttr("dbPass", v.db.dbPass);
    b.SetAttr("dbPass2", v.db.dbpass2);
    b.SetAttr("poor_ConnMin", fmtInt(v.db.poor_ConnMin));
    b.SetAttr("poor_ConnMax", fmtInt(v.db.poor_ConnMax));
    b.SetAttr("poor_FreeTimeOut", fmtInt(v.db.poor_FreeTimeOut));
    b.SetAttr("poor_UsedTimeOut", fmtInt(v.db.poor_UsedTimeOut));
    b.SetAttr("poor_RefreshInte", fmtInt(v.db.poor_RefreshInte));
    b.SetAttr("backupInteDay", fmtInt(v.db.backupInteDay));
    b.SetAttr("lastBackupDT", fmtDT(v.db.lastBackupDT));

    // Entry i goes into child i; an array shorter than its group leaves the
    // remaining elements as they are.
    TXmlNode eg = r.ChildNamed("DATASERVERS").ChildNamed("EMAIL_SERVERS");
    const int en = std::min<int>(eg.ChildCount(), static_cast<int>(v.eml.size()));
    for (int i = 0; i < en; ++i) {
        const TEMailServer &s = v.eml[i];
        TXmlNode e = eg.Child(i);
        e.SetAttr("name", s.name);
        e.SetAttr("sevAddr", s.sevAddr);
        e.SetAttr("sevPort", fmtInt(s.sevPort));
        e.SetAttr("SSL", fmtBool(s.SSL));
        e.SetAttr("autoSSL", fmtBool(s.autoSSL));
        e.SetAttr("user", s.user);
        e.SetAttr("pass", s.pass);
        e.SetAttr("readCount", fmtInt(s.readCount));
        e.SetAttr("lastDT", fmtDT(s.lastDT));
        e.SetAttr("inteSec", fmtInt(s.inteSec));
        e.SetAttr("firstSec", fmtInt(s.firstSec));
        setCertAttr(e, s.certSHA256);
    }

    TXmlNode fg = r.ChildNamed("DATASERVERS").ChildNamed("FTP_SERVERS");
    const int fn = std::min<int>(fg.ChildCount(), static_cast<int>(v.ftp.size()));
    for (int i = 0; i < fn; ++i) {
        const TFtpServer &s = v.ftp[i];
        TXmlNode e = fg.Child(i);
        e.SetAttr("name", s.name);
        e.SetAttr("sevAddr", s.sevAddr);
        e.SetAttr("sevPort", fmtInt(s.sevPort));
        e.SetAttr("user", s.user);
        e.SetAttr("pass", s.pass);
        e.SetAttr("path", s.path);
        e.SetAttr("readCount", fmtInt(s.readCount));
        e.SetAttr("lastDT", fmtDT(s.lastDT));
        e.SetAttr("inteSec", fmtInt(s.inteSec));
        e.SetAttr("firstSec", fmtInt(s.firstSec));
    }

    const int pn = std::min<int>(prjNode.ChildCount(), static_cast<int>(v.prjs.size()));
    for (int i = 0; i < pn; ++i) {
        TProject &p = v.prjs[i];
        TXmlNode pe = prjNode.Child(i);
        if (blank(p.name)) p.name = kUnknown;
        pe.SetAttr("name", p.name);
        pe.SetAttr("long", fmtNum(p.longitude));
        pe.SetAttr("lat", fmtNum(p.lat));
        pe.SetAttr("note", p.note);
        TXmlNode devsNode = pe.ChildNamed("DEVICES");
        const int dn = std::min<int>(devsNode.ChildCount(), static_cast<int>(p.devs.size()));
        for (int j = 0; j < dn; ++j) {
            TDevice &dv = p.devs[j];
            TXmlNode de = devsNode.Child(j);
            try {
                if (blank(dv.name)) dv.name = kUnknown;
                de.SetAttr("name", dv.name);
                de.SetAttr("id", dv.id);
                de.SetAttr("inteSec", fmtInt(dv.inteSec));
                de.SetAttr("sendMode", dv.sendMode);
                de.SetAttr("protocol", dv.protocol);
                de.SetAttr("emailSevName", dv.EMAIL_SevName);
                de.SetAttr("ftpSevName", dv.FTP_SevName);
            } catch (const std::exception &) {
            }
            TXmlNode senNode = de.ChildNamed("SENSOR_CHANNELS");
            const int sn = std::min<int>(senNode.ChildCount(), static_cast<int>(dv.senChs.size()));
            for (int k = 0; k < sn; ++k) {
                try {
                    TSensorChannel &ch = dv.senChs[k];
                    if (blank(ch.name)) ch.name = kUnknown;
                    writeChannel(senNode.Child(k), ch);
                } catch (const std::exception &) {
                }
            }
            TXmlNode staNode = de.ChildNamed("STATUS_CHANNELS");
            const int stn = std::min<int>(staNode.ChildCount(), static_cast<int>(dv.staChs.size()));
            for (int k = 0; k < stn; ++k) {
                try {
                    TStatusChannel &ch = dv.staChs[k];
                    if (blank(ch.name)) ch.name = kUnknown;
                    writeChannel(staNode.Child(k), ch);
                } catch (const std::exception &) {
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Construction, reading, writing

TConfig::TConfig(const QString &cfgFileName) : d(std::make_unique<Impl>()) {
    if (!QFile::exists(cfgFileName)) {
        ShowMessage(QStringLiteral("Config does not exist:") + cfgFileName);
        return;
    }
    auto l = Lock();
    d->fileName = cfgFileName;
    ReadConfigFileToVars();
    const TDateTime now = dt::Now();
    for (TEMailServer &s : d->v.eml) s.lastUpdateDT = now;
    for (TFtpServer &s : d->v.ftp) s.lastUpdateDT = now;
}

TConfig::~TConfig() = default;

bool TConfig::ReadConfigFileToVars() {
    auto l = Lock();
    if (noreadFromXml) return false;
    try {
        if (d->fileName.isEmpty()) fail(QStringLiteral("no configuration file"));
        // Read into fresh structures; the records and the document change only
        // when the whole read succeeded.
        TXmlDoc doc;
        doc.LoadFromFile(d->fileName);
        TConfigValues n;
        QStringList problems;
        d->readInto(doc, n, problems);
        d->v = std::move(n);
        d->doc = std::move(doc);
        d->lastReadFailed = false;
        d->lastError.clear();
        d->readProblems = problems;
#ifndef VARN_PARSER_STANDALONE
        // Each value that did not read, with its item and field, in the run
        // log (the first read comes before the texts are loaded: the file's
        // name then stands for the message).
        const QString head = myLanguage ? GetLanguageMessage(31) : QStringLiteral("config.xml: ");
        for (const QString &problem : problems) WriteRunLog(head + problem);
#endif
        return true;
    } catch (const std::exception &e) {
        d->lastReadFailed = true;
        d->lastError = QString::fromUtf8(e.what());
        return false;
    }
}

bool TConfig::WriteConfigFileFromVars(bool reRead) {
    auto l = Lock();
    if (noWriteXml) return false;
    try {
        if (d->lastReadFailed) return false;
        d->writeRecords();
        d->save();
    } catch (const std::exception &e) {
        d->lastError = QString::fromUtf8(e.what());
        return false;
    }
    if (reRead) ReadConfigFileToVars();
    return true;
}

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

TXmlDoc &TConfig::XML_Doc() { return d->doc; }

TXmlNode TConfig::Node_Root() {
    auto l = Lock();
    return d->doc.TopNode("VARN");
}

QString TConfig::Web1Scrambled() { return web1Scrambled(); }
QString TConfig::Web2Scrambled() { return web2Scrambled(); }
QString TConfig::Web1Key() { return kWeb1Key; }
QString TConfig::Web2Key() { return kWeb2Key; }
QString TConfig::FormatNumber(double v) { return fmtNum(v); }

// ---------------------------------------------------------------------------
// Read accessors

#define GETTER(type, name, expr) \
    type TConfig::name() const { \
        auto l = Lock();         \
        return d->expr;          \
    }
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
TEMailServers &TConfig::EMailServers() { return d->v.eml; }
TFtpServers &TConfig::FtpServers() { return d->v.ftp; }

// ---------------------------------------------------------------------------
// Write accessors

namespace {
enum class SaveMode { UnlessNoWrite, Always };
}

static void setRootProperty(TConfig &cfg, TConfig::Impl &d, const char *attr, const QString &text, SaveMode mode,
                            bool reRead) {
    d.root().SetAttr(attr, text);
    if (mode == SaveMode::Always || !cfg.noWriteXml) d.save();
    if (reRead && !cfg.noreadFromXml) cfg.ReadConfigFileToVars();
}

void TConfig::SetCaption(const QString &v) {
    auto l = Lock();
    d->v.caption = v;
    setRootProperty(*this, *d, "caption", v, SaveMode::UnlessNoWrite, true);
}
void TConfig::SetAppName(const QString &v) {
    auto l = Lock();
    d->v.appName = v;
    setRootProperty(*this, *d, "appName", v, SaveMode::UnlessNoWrite, true);
}
void TConfig::SetDefaultPage(int v) {
    auto l = Lock();
    d->v.defaultPage = v;
    setRootProperty(*this, *d, "defaultPage", fmtInt(v), SaveMode::UnlessNoWrite, false);
}
void TConfig::SetSkinName(const QString &v) {
    auto l = Lock();
    d->v.skin = v;
    setRootProperty(*this, *d, "skin", v, SaveMode::UnlessNoWrite, true);
}
void TConfig::SetLanguage(const QString &v) {
    auto l = Lock();
    d->v.lan = v;
    setRootProperty(*this, *d, "lan", v, SaveMode::UnlessNoWrite, true);
}
void TConfig::SetShowHint(bool v) {
    auto l = Lock();
    d->v.showHint = v;
    setRootProperty(*this, *d, "showHint", fmtBoolLower(v), SaveMode::UnlessNoWrite, true);
}
void TConfig::SetSaveMem(bool v) {
    auto l = Lock();
    d->v.saveMem = v;
    setRootProperty(*this, *d, "saveMem", fmtBoolLower(v), SaveMode::UnlessNoWrite, true);
}
void TConfig::SetRightKey(bool v) {
    auto l = Lock();
    d->v.rightKey = v;
    setRootProperty(*this, *d, "rightKey", fmtBoolLower(v), SaveMode::UnlessNoWrite, true);
}
void TConfig::SetDefLong(double v) {
    auto l = Lock();
    d->v.defLong = v;
    setRootProperty(*this, *d, "defLong", fmtNum(v), SaveMode::UnlessNoWrite, true);
}
void TConfig::SetDefLat(double v) {
    auto l = Lock();
    d->v.defLat = v;
    setRootProperty(*this, *d, "defLat", fmtNum(v), SaveMode::UnlessNoWrite, true);
}
void TConfig::SetDefZoom(int v) {
    auto l = Lock();
    d->v.defZoom = v;
    setRootProperty(*this, *d, "defZoom", fmtInt(v), SaveMode::UnlessNoWrite, true);
}
void TConfig::SetWeb1(const QString &v) {
    auto l = Lock();
    d->v.web1 = v;
    setRootProperty(*this, *d, "web1", v, SaveMode::Always, true);
}
void TConfig::SetWeb2(const QString &v) {
    auto l = Lock();
    d->v.web2 = v;
    setRootProperty(*this, *d, "web2", v, SaveMode::Always, true);
}

void TConfig::SetCompany(const TCompany &v) {
    auto l = Lock();
    d->v.company = v;
    TXmlNode c = d->root().ChildNamed("COMPANY");
    c.SetAttr("name", v.name);
    c.SetAttr("tel", v.tel);
    c.SetAttr("email", v.email);
    d->save();
    ReadConfigFileToVars();
}

void TConfig::SetDataBase(const TDataBase &v) {
    auto l = Lock();
    d->v.db = v;
    TXmlNode b = d->root().ChildNamed("DATABASE");
    b.SetAttr("name", v.name);
    b.SetAttr("dbType", v.dbType);
    if (!(v.dbType == QLatin1String("Access") && v.dbSource == dataMdbPath())) b.SetAttr("dbSource", v.dbSource);
    b.SetAttr("dbUser", v.dbUser);
    b.SetAttr("dbPass", v.dbPass);
    b.SetAttr("dbPass2", v.dbpass2);
    b.SetAttr("poor_ConnMin", fmtInt(v.poor_ConnMin));
    b.SetAttr("poor_ConnMax", fmtInt(v.poor_ConnMax));
    b.SetAttr("poor_FreeTimeOut", fmtInt(v.poor_FreeTimeOut));
    b.SetAttr("poor_UsedTimeOut", fmtInt(v.poor_UsedTimeOut));
    b.SetAttr("poor_RefreshInte", fmtInt(v.poor_RefreshInte));
    b.SetAttr("backupInteDay", fmtInt(v.backupInteDay));
    b.SetAttr("lastBackupDT", fmtDT(v.lastBackupDT));
    d->save();
    ReadConfigFileToVars();
}

void TConfig::SetKeyword(const TKeyword &v) {
    auto l = Lock();
    d->keyword = v;
    TXmlNode r = d->root();
    TXmlNode ds = r.ChildNamed("DATASERVERS");
    ds.SetAttr("caption", v.DataServer);
    ds.ChildNamed("EMAIL_SERVERS").SetAttr("caption", v.EMailServer);
    ds.ChildNamed("FTP_SERVERS").SetAttr("caption", v.FtpServer);
    TXmlNode prjs = r.ChildNamed("PROJECTS");
    prjs.SetAttr("caption", v.Project);
    const int pn = prjs.ChildCount();
    for (int i = 0; i < pn; ++i) {
        TXmlNode devs = prjs.Child(i).ChildNamed("DEVICES");
        devs.SetAttr("caption", v.Device);
        const int dn = devs.ChildCount();
        for (int j = 0; j < dn; ++j) {
            TXmlNode de = devs.Child(j);
            de.ChildNamed("STATUS_CHANNELS").SetAttr("caption", v.StatusChannel);
            de.ChildNamed("SENSOR_CHANNELS").SetAttr("caption", v.SensorChannel);
        }
    }
    d->save();
}

// Whole arrays: written into the existing elements by position, saved and
// read back.
void TConfig::SetEMailServers(const TEMailServers &list) {
    auto l = Lock();
    d->v.eml = list;
    TXmlNode g = d->emlGroup();
    const int n = std::min<int>(g.ChildCount(), static_cast<int>(list.size()));
    for (int i = 0; i < n; ++i) {
        const TEMailServer &s = list[i];
        TXmlNode e = g.Child(i);
        e.SetAttr("name", s.name);
        e.SetAttr("sevAddr", s.sevAddr);
        e.SetAttr("sevPort", fmtInt(s.sevPort));
        e.SetAttr("SSL", s.SSL ? QStringLiteral("-1") : QStringLiteral("0"));
        e.SetAttr("autoSSL", s.autoSSL ? QStringLiteral("-1") : QStringLiteral("0"));
        e.SetAttr("user", s.user);
        e.SetAttr("pass", s.pass);
        e.SetAttr("lastDT", fmtDT(s.lastDT));
        e.SetAttr("inteSec", fmtInt(s.inteSec));
        e.SetAttr("firstSec", fmtInt(s.firstSec));
        setCertAttr(e, s.certSHA256);
    }
    d->save();
    ReadConfigFileToVars();
}

void TConfig::SetFtpServers(const TFtpServers &list) {
    auto l = Lock();
    d->v.ftp = list;
    TXmlNode g = d->ftpGroup();
    const int n = std::min<int>(g.ChildCount(), static_cast<int>(list.size()));
    for (int i = 0; i < n; ++i) {
        const TFtpServer &s = list[i];
        TXmlNode e = g.Child(i);
        e.SetAttr("name", s.name);
        e.SetAttr("sevAddr", s.sevAddr);
        e.SetAttr("sevPort", fmtInt(s.sevPort));
        e.SetAttr("user", s.user);
        e.SetAttr("pass", s.pass);
        e.SetAttr("path", s.path);
        e.SetAttr("lastDT", fmtDT(s.lastDT));
        e.SetAttr("inteSec", fmtInt(s.inteSec));
        e.SetAttr("firstSec", fmtInt(s.firstSec));
    }
    d->save();
    ReadConfigFileToVars();
}

void TConfig::SetProjects(const TProjects &list) {
    auto l = Lock();
    d->v.prjs = list;
    TXmlNode g = d->prjGroup();
    const int n = std::min<int>(g.ChildCount(), static_cast<int>(list.size()));
    for (int i = 0; i < n; ++i) {
        const TProject &p = list[i];
        TXmlNode pe = g.Child(i);
        pe.SetAttr("name", p.name);
        pe.SetAttr("long", fmtNum(p.longitude));
        pe.SetAttr("lat", fmtNum(p.lat));
        pe.SetAttr("note", p.note);
        TXmlNode devs = pe.ChildNamed("DEVICES");
        const int dn = std::min<int>(devs.ChildCount(), static_cast<int>(p.devs.size()));
        for (int j = 0; j < dn; ++j) {
            const TDevice &dv = p.devs[j];
            TXmlNode de = devs.Child(j);
            de.SetAttr("name", dv.name);
            de.SetAttr("id", dv.id);
            de.SetAttr("inteSec", fmtInt(dv.inteSec));
            de.SetAttr("sendMode", dv.sendMode);
            de.SetAttr("protocol", dv.protocol);
            de.SetAttr("emailSevName", dv.EMAIL_SevName);
            de.SetAttr("ftpSevName", dv.FTP_SevName);
            TXmlNode sen = de.ChildNamed("SENSOR_CHANNELS");
            const int sn = std::min<int>(sen.ChildCount(), static_cast<int>(dv.senChs.size()));
            for (int k = 0; k < sn; ++k) writeChannel(sen.Child(k), dv.senChs[k]);
            TXmlNode sta = de.ChildNamed("STATUS_CHANNELS");
            const int stn = std::min<int>(sta.ChildCount(), static_cast<int>(dv.staChs.size()));
            for (int k = 0; k < stn; ++k) writeChannel(sta.Child(k), dv.staChs[k]);
        }
    }
    d->save();
    ReadConfigFileToVars();
}

// ---------------------------------------------------------------------------
// Finding items in the document

namespace {

struct Found {
    TXmlNode parent;
    int index = -1;
    TXmlNode node;
    explicit operator bool() const { return index >= 0; }
};

// Thrown when a search meets a matching element without the group it needs;
// the operation then ends with false.
struct SearchBroken : std::runtime_error {
    SearchBroken() : std::runtime_error("configuration element without its group") {}
};

Found findNamedChild(TXmlNode group, const QString &name) {
    const int n = group.ChildCount();
    for (int i = 0; i < n; ++i) {
        TXmlNode c = group.Child(i);
        if (c.Attr("name") == name) return Found{group, i, c};
    }
    return {};
}

Found findDevice(TXmlNode prjGroup, const QString &prjName, const QString &devName) {
    const int n = prjGroup.ChildCount();
    for (int i = 0; i < n; ++i) {
        TXmlNode p = prjGroup.Child(i);
        if (p.Attr("name") != prjName) continue;
        TXmlNode devs = p.FindChild("DEVICES");
        if (devs.IsNull()) throw SearchBroken();
        if (Found f = findNamedChild(devs, devName)) return f;
    }
    return {};
}

Found findChannel(TXmlNode prjGroup, const QString &prjName, const QString &devName, const char *groupTag,
                  const QString &chName) {
    const int n = prjGroup.ChildCount();
    for (int i = 0; i < n; ++i) {
        TXmlNode p = prjGroup.Child(i);
        if (p.Attr("name") != prjName) continue;
        TXmlNode devs = p.FindChild("DEVICES");
        if (devs.IsNull()) throw SearchBroken();
        const int dn = devs.ChildCount();
        for (int j = 0; j < dn; ++j) {
            TXmlNode dv = devs.Child(j);
            if (dv.Attr("name") != devName) continue;
            TXmlNode grp = dv.FindChild(groupTag);
            if (grp.IsNull()) throw SearchBroken();
            if (Found f = findNamedChild(grp, chName)) return f;
        }
    }
    return {};
}

void setAttrs(TXmlNode n, std::initializer_list<std::pair<const char *, QString>> attrs) {
    for (const auto &a : attrs) n.SetAttr(a.first, a.second);
}

void newChannelAttrs(TXmlNode n, const QString &chName, bool sensor) {
    setAttrs(n, {{"name", chName},
                 {"chNum", QStringLiteral("1")},
                 {"calFormula", QStringLiteral("[V]*1.00+0.00")},
                 {"unitStr", QString()},
                 {"lmtMin", QStringLiteral("-9999.9")},
                 {"lmtMax", QStringLiteral("9999.9")},
                 {"alarmL1_Min", QStringLiteral("10000")},
                 {"alarmL1_Max", QStringLiteral("20000")},
                 {"alarmL2_Min", QStringLiteral("20000")},
                 {"alarmL2_Max", QStringLiteral("30000")},
                 {"alarmL3_Min", QStringLiteral("30000")},
                 {"alarmL3_Max", QStringLiteral("50000")}});
    if (sensor) n.SetAttr("note", QString());
}

}  // namespace

// Runs one item operation: any error ends it with false; a change is saved
// and read back.
template <class F>
static bool itemOp(TConfig &cfg, TConfig::Impl &d, F &&f) {
    auto l = cfg.Lock();
    // An edit that cannot be saved is undone in the document as well: the
    // records stay parallel to the elements, so a later save by position
    // (the writer) never puts one item's values into its neighbour's element.
    TXmlDoc before;
    before.CopyFrom(d.doc);
    const TConfigValues valuesBefore = d.v;  // a rename also renames its record
    auto undo = [&] {
        d.doc.CopyFrom(before);
        d.v = valuesBefore;
    };
    try {
        if (!f()) {
            undo();
            return false;
        }
        d.save();
    } catch (const std::exception &e) {
        d.lastError = QString::fromUtf8(e.what());
        undo();
        return false;
    }
    cfg.ReadConfigFileToVars();
    return true;
}

template <class F>
static bool existsOp(const TConfig &cfg, F &&f) {
    auto l = cfg.Lock();
    try {
        return f();
    } catch (const std::exception &) {
        return false;
    }
}

bool TConfig::AddOneEmptyEMailServer(const QString &emlName) {
    return itemOp(*this, *d, [&] {
        TXmlNode e = d->emlGroup().AppendElement("EML_XXX");
        setAttrs(e, {{"name", emlName},
                     {"sevAddr", QString()},
                     {"sevPort", QStringLiteral("1234")},
                     {"SSL", QStringLiteral("False")},
                     {"autoSSL", QStringLiteral("False")},
                     {"user", QString()},
                     {"pass", QString()},
                     {"readCount", QStringLiteral("100")},
                     {"lastDT", QStringLiteral("2018/01/01 00:00:00")},
                     {"inteSec", QStringLiteral("300")},
                     {"firstSec", QStringLiteral("60")}});
        return true;
    });
}

bool TConfig::AddOneEmptyFtpServer(const QString &ftpName) {
    return itemOp(*this, *d, [&] {
        TXmlNode e = d->ftpGroup().AppendElement("FTP_XXX");
        setAttrs(e, {{"name", ftpName},
                     {"sevAddr", QString()},
                     {"sevPort", QStringLiteral("1234")},
                     {"user", QString()},
                     {"pass", QString()},
                     {"readCount", QStringLiteral("100")},
                     {"lastDT", QStringLiteral("2018/01/01 00:00:00")},
                     {"inteSec", QStringLiteral("300")},
                     {"firstSec", QStringLiteral("60")}});
        return true;
    });
}

bool TConfig::AddOneEmptyProject(const QString &prjName) {
    return itemOp(*this, *d, [&] {
        TXmlNode p = d->prjGroup().AppendElement("PRJ_XXX");
        setAttrs(
            p, {{"name", prjName}, {"long", fmtNum(d->v.defLong)}, {"lat", fmtNum(d->v.defLat)}, {"note", QString()}});
        p.AppendElement("DEVICES").SetAttr("caption", d->keyword.Device);
        return true;
    });
}

bool TConfig::AddOneEmptyDevice(const QString &prjName, const QString &devName) {
    return itemOp(*this, *d, [&] {
        Found p = findNamedChild(d->prjGroup(), prjName);
        if (!p) return false;
        TXmlNode devs = p.node.FindChild("DEVICES");
        if (devs.IsNull()) return false;
        TXmlNode dv = devs.AppendElement("DEV_XXX");
        setAttrs(dv, {{"name", devName},
                      {"id", QString()},
                      {"sendMode", QString()},
                      {"inteSec", QStringLiteral("3600")},
                      {"protocol", QString()},
                      {"readCount", QStringLiteral("100")},
                      {"emailSevName", QString()},
                      {"ftpSevName", QString()}});
        TXmlNode sta = dv.AppendElement("STATUS_CHANNELS");
        sta.SetAttr("caption", d->keyword.StatusChannel);
        const TKeyword &k = d->keyword;
        const struct {
            QString name;
            const char *num, *formula, *unit;
        } chans[4] = {{k.Status_Vol, "1", "[V]/1000", "V"},
                      {k.Status_Chg, "2", "[V]/1000", "V"},
                      {k.Status_Sig, "3", "[V]*100/31", "%"},
                      {k.Status_Tmp, "4", "[V]/10", "'C"}};
        for (const auto &c : chans) {
            TXmlNode ch = sta.AppendElement("STA_XXX");
            setAttrs(ch, {{"name", c.name},
                          {"chNum", QString::fromLatin1(c.num)},
                          {"calFormula", QString::fromLatin1(c.formula)},
                          {"unitStr", QString::fromLatin1(c.unit)},
                          {"lmtMin", QStringLiteral("-9999.9")},
                          {"lmtMax", QStringLiteral("9999.9")},
                          {"alarmL1_Min", QStringLiteral("100")},
                          {"alarmL1_Max", QStringLiteral("1000")},
                          {"alarmL2_Min", QStringLiteral("1000")},
                          {"alarmL2_Max", QStringLiteral("10000")},
                          {"alarmL3_Min", QStringLiteral("10000")},
                          {"alarmL3_Max", QStringLiteral("50000")}});
        }
        dv.AppendElement("SENSOR_CHANNELS").SetAttr("caption", d->keyword.SensorChannel);
        return true;
    });
}

bool TConfig::AddOneEmptyStatusChannel(const QString &prjName, const QString &devName, const QString &chName) {
    return itemOp(*this, *d, [&] {
        Found dv = findDevice(d->prjGroup(), prjName, devName);
        if (!dv) return false;
        TXmlNode grp = dv.node.FindChild("STATUS_CHANNELS");
        if (grp.IsNull()) return false;
        newChannelAttrs(grp.AppendElement("STA_XXX"), chName, false);
        return true;
    });
}

bool TConfig::AddOneEmptySensorChannel(const QString &prjName, const QString &devName, const QString &chName) {
    return itemOp(*this, *d, [&] {
        Found dv = findDevice(d->prjGroup(), prjName, devName);
        if (!dv) return false;
        TXmlNode grp = dv.node.FindChild("SENSOR_CHANNELS");
        if (grp.IsNull()) return false;
        newChannelAttrs(grp.AppendElement("SEN_XXX"), chName, true);
        return true;
    });
}

static bool deleteFound(Found f) {
    if (!f) return false;
    f.parent.DeleteChild(f.index);
    return true;
}

static bool renameFound(Found f, const QString &newName) {
    if (!f) return false;
    f.node.SetAttr("name", newName);
    return true;
}

bool TConfig::DelOneEMailServer(const QString &emlName) {
    return itemOp(*this, *d, [&] { return deleteFound(findNamedChild(d->emlGroup(), emlName)); });
}
bool TConfig::DelOneFtpServer(const QString &ftpName) {
    return itemOp(*this, *d, [&] { return deleteFound(findNamedChild(d->ftpGroup(), ftpName)); });
}
bool TConfig::DelOneProject(const QString &prjName) {
    return itemOp(*this, *d, [&] { return deleteFound(findNamedChild(d->prjGroup(), prjName)); });
}
bool TConfig::DelOneDevice(const QString &prjName, const QString &devName) {
    return itemOp(*this, *d, [&] { return deleteFound(findDevice(d->prjGroup(), prjName, devName)); });
}
bool TConfig::DelOneStatusChannel(const QString &prjName, const QString &devName, const QString &chName) {
    return itemOp(*this, *d,
                  [&] { return deleteFound(findChannel(d->prjGroup(), prjName, devName, "STATUS_CHANNELS", chName)); });
}
bool TConfig::DelOneSensorChannel(const QString &prjName, const QString &devName, const QString &chName) {
    return itemOp(*this, *d,
                  [&] { return deleteFound(findChannel(d->prjGroup(), prjName, devName, "SENSOR_CHANNELS", chName)); });
}

// A rename also renames the record in memory, so that the item keeps its
// run-time values (last poll, newest data time, real-time values) across the
// re-read, which matches items by name.
template <class T>
static void renameRecord(std::vector<T> &list, const QString &o, const QString &n) {
    for (T &e : list)
        if (e.name == o) {
            e.name = n;
            return;
        }
}

bool TConfig::RenameOneEMailServer(const QString &emlName_old, const QString &emlName_new) {
    return itemOp(*this, *d, [&] {
        if (!renameFound(findNamedChild(d->emlGroup(), emlName_old), emlName_new)) return false;
        renameRecord(d->v.eml, emlName_old, emlName_new);
        return true;
    });
}
bool TConfig::RenameOneFtpServer(const QString &ftpName_old, const QString &ftpName_new) {
    return itemOp(*this, *d, [&] {
        if (!renameFound(findNamedChild(d->ftpGroup(), ftpName_old), ftpName_new)) return false;
        renameRecord(d->v.ftp, ftpName_old, ftpName_new);
        return true;
    });
}
bool TConfig::RenameOneProject(const QString &prjName_old, const QString &prjName_new) {
    return itemOp(*this, *d, [&] {
        if (!renameFound(findNamedChild(d->prjGroup(), prjName_old), prjName_new)) return false;
        renameRecord(d->v.prjs, prjName_old, prjName_new);
        return true;
    });
}
bool TConfig::RenameOneDevice(const QString &prjName, const QString &devName_old, const QString &devName_new) {
    return itemOp(*this, *d, [&] {
        if (!renameFound(findDevice(d->prjGroup(), prjName, devName_old), devName_new)) return false;
        for (TProject &pr : d->v.prjs) {
            if (pr.name != prjName) continue;
            auto it =
                std::find_if(pr.devs.begin(), pr.devs.end(), [&](const TDevice &x) { return x.name == devName_old; });
            if (it != pr.devs.end()) {
                it->name = devName_new;
                break;
            }
        }
        return true;
    });
}
bool TConfig::RenameOneStatusChannel(const QString &prjName, const QString &devName, const QString &chName_old,
                                     const QString &chName_new) {
    return itemOp(*this, *d, [&] {
        return renameFound(findChannel(d->prjGroup(), prjName, devName, "STATUS_CHANNELS", chName_old), chName_new);
    });
}
bool TConfig::RenameOneSensorChannel(const QString &prjName, const QString &devName, const QString &chName_old,
                                     const QString &chName_new) {
    return itemOp(*this, *d, [&] {
        return renameFound(findChannel(d->prjGroup(), prjName, devName, "SENSOR_CHANNELS", chName_old), chName_new);
    });
}

bool TConfig::EMailServerIsExists(const QString &emlName) const {
    return existsOp(*this, [&] { return static_cast<bool>(findNamedChild(d->emlGroup(), emlName)); });
}
bool TConfig::FtpServerIsExists(const QString &ftpName) const {
    return existsOp(*this, [&] { return static_cast<bool>(findNamedChild(d->ftpGroup(), ftpName)); });
}
bool TConfig::ProjectIsExists(const QString &prjName) const {
    return existsOp(*this, [&] { return static_cast<bool>(findNamedChild(d->prjGroup(), prjName)); });
}
bool TConfig::DeviceIsExists(const QString &prjName, const QString &devName) const {
    return existsOp(*this, [&] { return static_cast<bool>(findDevice(d->prjGroup(), prjName, devName)); });
}
bool TConfig::StatusChannelIsExists(const QString &prjName, const QString &devName, const QString &chName) const {
    return existsOp(*this, [&] {
        return static_cast<bool>(findChannel(d->prjGroup(), prjName, devName, "STATUS_CHANNELS", chName));
    });
}
bool TConfig::SensorChannelIsExists(const QString &prjName, const QString &devName, const QString &chName) const {
    return existsOp(*this, [&] {
        return static_cast<bool>(findChannel(d->prjGroup(), prjName, devName, "SENSOR_CHANNELS", chName));
    });
}

// ---------------------------------------------------------------------------
// Look-ups over the records

QString TConfig::GetDevIDFromPrjNameAndDevName(const QString &prjName, const QString &devName) const {
    auto l = Lock();
    for (const TProject &p : d->v.prjs) {
        if (p.name != prjName) continue;
        for (const TDevice &dv : p.devs)
            if (dv.name == devName) return dv.id;
    }
    return {};
}

QStringList TConfig::GetDevIDsFromPrjName(const QString &prjName) const {
    auto l = Lock();
    QStringList out;
    for (const TProject &p : d->v.prjs)
        if (p.name == prjName)
            for (const TDevice &dv : p.devs) out << dv.id;
    return out;
}

QString TConfig::GetDevNameFromDevID(const QString &id) const {
    auto l = Lock();
    for (const TProject &p : d->v.prjs)
        for (const TDevice &dv : p.devs)
            if (dv.id == id) return dv.name;
    return {};
}

QString TConfig::GetPrjNameFromDevID(const QString &id) const {
    auto l = Lock();
    for (const TProject &p : d->v.prjs)
        for (const TDevice &dv : p.devs)
            if (dv.id == id) return p.name;
    return {};
}

QStringList TConfig::GetStaChannelAliasList(const QString &devID) const {
    auto l = Lock();
    QStringList out{QStringLiteral("BatVol"), QStringLiteral("ChgVol"), QStringLiteral("SigValue"),
                    QStringLiteral("TempValue")};
    for (const TProject &p : d->v.prjs)
        for (const TDevice &dv : p.devs)
            if (dv.id == devID) {
                for (const TStatusChannel &c : dv.staChs)
                    if (c.chNum >= 1 && c.chNum <= kStatusSlots) out[c.chNum - 1] = c.name;
                return out;
            }
    return out;
}

QStringList TConfig::GetSenChannelAliasList(const QString &devID) const {
    auto l = Lock();
    QStringList out;
    for (int n = 1; n <= kSensorSlots; ++n)
        out << QStringLiteral("CH") + QString::number(n).rightJustified(2, QLatin1Char('0'));
    for (const TProject &p : d->v.prjs)
        for (const TDevice &dv : p.devs)
            if (dv.id == devID) {
                for (const TSensorChannel &c : dv.senChs)
                    if (c.chNum >= 1 && c.chNum <= kSensorSlots) out[c.chNum - 1] = c.name;
                return out;
            }
    return out;
}

QString TConfig::GetUnitstr(const QString &prjName, const QString &devName, const QString &chName) const {
    auto l = Lock();
    for (const TProject &p : d->v.prjs) {
        if (p.name != prjName) continue;
        for (const TDevice &dv : p.devs) {
            if (dv.name != devName) continue;
            for (const TStatusChannel &c : dv.staChs)
                if (c.name == chName) return c.unitStr;
            for (const TSensorChannel &c : dv.senChs)
                if (c.name == chName) return c.unitStr;
        }
    }
    return {};
}

// ---------------------------------------------------------------------------
// Addressing by name under the lock

bool TConfig::WithEMailServer(const QString &name, const std::function<void(TEMailServer &)> &f) {
    auto l = Lock();
    for (TEMailServer &s : d->v.eml)
        if (s.name == name) {
            f(s);
            return true;
        }
    return false;
}

bool TConfig::WithFtpServer(const QString &name, const std::function<void(TFtpServer &)> &f) {
    auto l = Lock();
    for (TFtpServer &s : d->v.ftp)
        if (s.name == name) {
            f(s);
            return true;
        }
    return false;
}

bool TConfig::WithProject(const QString &prjName, const std::function<void(TProject &)> &f) {
    auto l = Lock();
    for (TProject &p : d->v.prjs)
        if (p.name == prjName) {
            f(p);
            return true;
        }
    return false;
}

bool TConfig::WithDevice(const QString &prjName, const QString &devName,
                         const std::function<void(TProject &, TDevice &)> &f) {
    auto l = Lock();
    for (TProject &p : d->v.prjs) {
        if (p.name != prjName) continue;
        for (TDevice &dv : p.devs)
            if (dv.name == devName) {
                f(p, dv);
                return true;
            }
    }
    return false;
}

int TConfig::ForEachDeviceWithID(const QString &devID, const std::function<void(TProject &, TDevice &)> &f) {
    auto l = Lock();
    int n = 0;
    for (TProject &p : d->v.prjs)
        for (TDevice &dv : p.devs)
            if (dv.id == devID) {
                f(p, dv);
                ++n;
            }
    return n;
}
