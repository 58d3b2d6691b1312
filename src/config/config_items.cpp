// Item editing in the document: adding empty servers, projects, devices and
// channels, deleting and renaming them, and telling whether one exists.
// Items are found by name in the document (the first of a name wins); an
// edit is saved and the file read back, and an edit that fails is undone.
#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "config/config.h"
#include "config/config_impl.h"
#include "services/utils.h"

namespace {

// ---------------------------------------------------------------------------
// Finding items in the document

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

// The group element below an item that the search goes on in.
TXmlNode groupOf(TXmlNode item, const char *tag) {
    TXmlNode g = item.FindChild(tag);
    if (g.IsNull()) throw SearchBroken();
    return g;
}

// Calls f on every child of group named `name`, in order, until f finds.
template <class F>
Found searchNamed(TXmlNode group, const QString &name, F f) {
    const int n = group.ChildCount();
    for (int i = 0; i < n; ++i) {
        TXmlNode c = group.Child(i);
        if (c.Attr("name") != name) continue;
        if (Found found = f(group, i, c)) return found;
    }
    return {};
}

Found findNamedChild(TXmlNode group, const QString &name) {
    return searchNamed(group, name, [](TXmlNode g, int i, TXmlNode c) { return Found{g, i, c}; });
}

// A device of a project of that name; a project of that name without it
// lets the search go on with the next one.
Found findDevice(TXmlNode prjGroup, const QString &prjName, const QString &devName) {
    return searchNamed(prjGroup, prjName,
                       [&](TXmlNode, int, TXmlNode p) { return findNamedChild(groupOf(p, "DEVICES"), devName); });
}

// A channel of the group groupTag of every device of that name in every
// project of that name, in order.
Found findChannel(TXmlNode prjGroup, const QString &prjName, const QString &devName, const char *groupTag,
                  const QString &chName) {
    return searchNamed(prjGroup, prjName, [&](TXmlNode, int, TXmlNode p) {
        return searchNamed(groupOf(p, "DEVICES"), devName,
                           [&](TXmlNode, int, TXmlNode dv) { return findNamedChild(groupOf(dv, groupTag), chName); });
    });
}

// ---------------------------------------------------------------------------
// New elements

void setAttrs(TXmlNode n, std::initializer_list<std::pair<const char *, QString>> attrs) {
    for (const auto &a : attrs) n.SetAttr(a.first, a.second);
}

// A new channel's settings. Its alarm bands start at alarmL1_Min and each
// ends where the next begins; the third ends at 50000.
struct TNewChannel {
    QString name;
    const char *num, *formula, *unit;
    const char *bands[3];  // alarmL1_Min, alarmL2_Min, alarmL3_Min
};

void newChannelAttrs(TXmlNode n, const TNewChannel &c) {
    setAttrs(n, {{"name", c.name},
                 {"chNum", QString::fromLatin1(c.num)},
                 {"calFormula", QString::fromLatin1(c.formula)},
                 {"unitStr", QString::fromLatin1(c.unit)},
                 {"lmtMin", QStringLiteral("-9999.9")},
                 {"lmtMax", QStringLiteral("9999.9")},
                 {"alarmL1_Min", QString::fromLatin1(c.bands[0])},
                 {"alarmL1_Max", QString::fromLatin1(c.bands[1])},
                 {"alarmL2_Min", QString::fromLatin1(c.bands[1])},
                 {"alarmL2_Max", QString::fromLatin1(c.bands[2])},
                 {"alarmL3_Min", QString::fromLatin1(c.bands[2])},
                 {"alarmL3_Max", QStringLiteral("50000")}});
}

bool deleteFound(Found f) {
    if (!f) return false;
    f.parent.DeleteChild(f.index);
    return true;
}

bool renameFound(Found f, const QString &newName) {
    if (!f) return false;
    f.node.SetAttr("name", newName);
    return true;
}

// A rename also renames the record in memory, so that the item keeps its
// run-time values (last poll, newest data time, real-time values) across the
// re-read, which matches items by name.
template <class T>
bool renameRecord(std::vector<T> &list, const QString &o, const QString &n) {
    auto it = std::find_if(list.begin(), list.end(), [&](const T &e) { return e.name == o; });
    if (it == list.end()) return false;
    it->name = n;
    return true;
}

// Renames the first element of that name in group and its record.
template <class T>
bool renameItem(TXmlNode group, std::vector<T> &records, const QString &o, const QString &n) {
    if (!renameFound(findNamedChild(group, o), n)) return false;
    renameRecord(records, o, n);
    return true;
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
        return static_cast<bool>(f());
    } catch (const std::exception &) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// Adding

// A new mail or FTP server: the same attributes, a mail server with its two
// TLS switches after the port.
static bool addServer(TConfig &cfg, TConfig::Impl &d, const QString &name, bool mail) {
    return itemOp(cfg, d, [&] {
        TXmlNode e = mail ? d.emlGroup().AppendElement("EML_XXX") : d.ftpGroup().AppendElement("FTP_XXX");
        setAttrs(e, {{"name", name}, {"sevAddr", QString()}, {"sevPort", QStringLiteral("1234")}});
        if (mail) setAttrs(e, {{"SSL", QStringLiteral("False")}, {"autoSSL", QStringLiteral("False")}});
        setAttrs(e, {{"user", QString()},
                     {"pass", QString()},
                     {"readCount", QStringLiteral("100")},
                     {"lastDT", QStringLiteral("2018/01/01 00:00:00")},
                     {"inteSec", QStringLiteral("300")},
                     {"firstSec", QStringLiteral("60")}});
        return true;
    });
}

bool TConfig::AddOneEmptyEMailServer(const QString &emlName) { return addServer(*this, *d, emlName, true); }

bool TConfig::AddOneEmptyFtpServer(const QString &ftpName) { return addServer(*this, *d, ftpName, false); }

bool TConfig::AddOneEmptyProject(const QString &prjName) {
    return itemOp(*this, *d, [&] {
        TXmlNode p = d->prjGroup().AppendElement("PRJ_XXX");
        setAttrs(p, {{"name", prjName},
                     {"long", FloatText(d->v.defLong)},
                     {"lat", FloatText(d->v.defLat)},
                     {"note", QString()}});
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
        for (const TNewChannel &c : {TNewChannel{k.Status_Vol, "1", "[V]/1000", "V", {"100", "1000", "10000"}},
                                     TNewChannel{k.Status_Chg, "2", "[V]/1000", "V", {"100", "1000", "10000"}},
                                     TNewChannel{k.Status_Sig, "3", "[V]*100/31", "%", {"100", "1000", "10000"}},
                                     TNewChannel{k.Status_Tmp, "4", "[V]/10", "'C", {"100", "1000", "10000"}}})
            newChannelAttrs(sta.AppendElement("STA_XXX"), c);
        dv.AppendElement("SENSOR_CHANNELS").SetAttr("caption", d->keyword.SensorChannel);
        return true;
    });
}

// A new status or sensor channel of the device.
static bool addChannel(TConfig &cfg, TConfig::Impl &d, const QString &prjName, const QString &devName, bool sensor,
                       const QString &chName) {
    return itemOp(cfg, d, [&] {
        Found dv = findDevice(d.prjGroup(), prjName, devName);
        if (!dv) return false;
        TXmlNode grp = dv.node.FindChild(sensor ? "SENSOR_CHANNELS" : "STATUS_CHANNELS");
        if (grp.IsNull()) return false;
        TXmlNode ch = grp.AppendElement(sensor ? "SEN_XXX" : "STA_XXX");
        newChannelAttrs(ch, {chName, "1", "[V]*1.00+0.00", "", {"10000", "20000", "30000"}});
        if (sensor) ch.SetAttr("note", QString());
        return true;
    });
}

bool TConfig::AddOneEmptyStatusChannel(const QString &prjName, const QString &devName, const QString &chName) {
    return addChannel(*this, *d, prjName, devName, false, chName);
}

bool TConfig::AddOneEmptySensorChannel(const QString &prjName, const QString &devName, const QString &chName) {
    return addChannel(*this, *d, prjName, devName, true, chName);
}

// ---------------------------------------------------------------------------
// Deleting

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

// ---------------------------------------------------------------------------
// Renaming

bool TConfig::RenameOneEMailServer(const QString &emlName_old, const QString &emlName_new) {
    return itemOp(*this, *d, [&] { return renameItem(d->emlGroup(), d->v.eml, emlName_old, emlName_new); });
}
bool TConfig::RenameOneFtpServer(const QString &ftpName_old, const QString &ftpName_new) {
    return itemOp(*this, *d, [&] { return renameItem(d->ftpGroup(), d->v.ftp, ftpName_old, ftpName_new); });
}
bool TConfig::RenameOneProject(const QString &prjName_old, const QString &prjName_new) {
    return itemOp(*this, *d, [&] { return renameItem(d->prjGroup(), d->v.prjs, prjName_old, prjName_new); });
}
bool TConfig::RenameOneDevice(const QString &prjName, const QString &devName_old, const QString &devName_new) {
    return itemOp(*this, *d, [&] {
        if (!renameFound(findDevice(d->prjGroup(), prjName, devName_old), devName_new)) return false;
        for (TProject &pr : d->v.prjs)
            if (pr.name == prjName && renameRecord(pr.devs, devName_old, devName_new)) break;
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

// ---------------------------------------------------------------------------
// Exists

bool TConfig::EMailServerIsExists(const QString &emlName) const {
    return existsOp(*this, [&] { return findNamedChild(d->emlGroup(), emlName); });
}
bool TConfig::FtpServerIsExists(const QString &ftpName) const {
    return existsOp(*this, [&] { return findNamedChild(d->ftpGroup(), ftpName); });
}
bool TConfig::ProjectIsExists(const QString &prjName) const {
    return existsOp(*this, [&] { return findNamedChild(d->prjGroup(), prjName); });
}
bool TConfig::DeviceIsExists(const QString &prjName, const QString &devName) const {
    return existsOp(*this, [&] { return findDevice(d->prjGroup(), prjName, devName); });
}
bool TConfig::StatusChannelIsExists(const QString &prjName, const QString &devName, const QString &chName) const {
    return existsOp(*this, [&] { return findChannel(d->prjGroup(), prjName, devName, "STATUS_CHANNELS", chName); });
}
bool TConfig::SensorChannelIsExists(const QString &prjName, const QString &devName, const QString &chName) const {
    return existsOp(*this, [&] { return findChannel(d->prjGroup(), prjName, devName, "SENSOR_CHANNELS", chName); });
}
