// Reading config.xml into the records: a read fills fresh records and
// replaces records and document only when the whole file was read. Run-time
// values stay with the item of the same name, and within a device with the
// channel number; a value that does not read keeps its field as it was and
// is noted as a problem of its item.
#include <stdexcept>
#include <type_traits>

#include "config/config.h"
#include "config/config_impl.h"
#include "services/utils.h"
#ifndef VARN_PARSER_STANDALONE  // the stand-alone fuzz build has no run log
#include "services/language.h"
#include "services/runlog.h"
#endif

using cfgfile::Blank;
using cfgfile::Fail;
using cfgfile::kUnknown;

namespace {

// ---------------------------------------------------------------------------
// Value texts: fixed formats whatever the process locale.

QString notA(const char *what, const QString &text, const char *attr) {
    return QStringLiteral("'%1' is not a valid %2 (attribute %3)")
        .arg(text, QString::fromLatin1(what), QString::fromLatin1(attr));
}

int parseInt(const QString &text, const char *attr) {
    const auto v = ParseIntText(text);
    if (!v) Fail(notA("integer", text, attr));
    return *v;
}

double parseNum(const QString &text, const char *attr) {
    const auto v = ParseFloatText(text);
    if (!v) Fail(notA("number", text, attr));
    return *v;
}

bool parseBool(const QString &text, const char *attr) {
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    if (const auto v = ParseFloatText(t)) return *v != 0;
    Fail(notA("Boolean", text, attr));
}

TDateTime parseDT(const QString &text, const char *attr) {
    const auto v = dt::FromText(text);
    if (!v) Fail(notA("date-time", text, attr));
    return *v;
}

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
    s.SetCalFormula(QStringLiteral("[V]"));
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

template <class Ch>
void readChannelCommon(const ItemReader &r, Ch &c) {
    r.integer("chNum", c.chNum);
    c.SetCalFormula(r.text("calFormula"));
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
        ch.name = Blank(rawName) ? kUnknown : rawName;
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
// Reading

void TConfig::Impl::readInto(TXmlDoc &xd, TConfigValues &n, QStringList &problems) const {
    const TConfigValues &old = v;
    TXmlNode root = xd.TopNode("VARN");
    if (root.IsNull()) Fail(QStringLiteral("The configuration has no root element VARN"));
    Reader r{root};
    n.caption = r.text("caption");
    n.appName = r.text("appName");
    n.defaultPage = r.integer("defaultPage");
    n.web1 = r.text("web1");
    n.web2 = r.text("web2");
    try {
        n.web1 = UnscrambleStr(n.web1, cfgfile::Web1().key);
    } catch (const std::exception &) {
    }
    try {
        n.web2 = UnscrambleStr(n.web2, cfgfile::Web2().key);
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
    if (n.db.dbType == QLatin1String("Access")) n.db.dbSource = cfgfile::DataMdbPath();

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
            if (Blank(devName)) {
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

bool TConfig::ReadConfigFileToVars() {
    auto l = Lock();
    if (noreadFromXml) return false;
    try {
        if (d->fileName.isEmpty()) Fail(d->noConfigurationCause());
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
        d->readError.clear();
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
        d->lastError = d->readError = QString::fromUtf8(e.what());
        return false;
    }
}
