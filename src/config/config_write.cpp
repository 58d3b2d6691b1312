// Writing the records into the document and the file: the writer of every
// record, the property write accessors and the setters of whole arrays.
// Each record's attributes are written in one place, in the form of the
// writer or of the array setters.
#include <algorithm>
#include <stdexcept>

#include "config/config.h"
#include "config/config_impl.h"
#include "services/utils.h"

using cfgfile::Blank;
using cfgfile::kUnknown;

namespace {

// ---------------------------------------------------------------------------
// Value texts

QString fmtInt(int v) { return QString::number(v); }
QString fmtDT(TDateTime v) { return dt::ToText(v); }
// The writer's and new items' Booleans.
QString fmtBool(bool v) { return v ? QStringLiteral("True") : QStringLiteral("False"); }
// The array setters' Booleans.
QString fmtBoolNumber(bool v) { return v ? QStringLiteral("-1") : QStringLiteral("0"); }

// The property write accessors' attribute texts (Booleans in lower case).
QString propertyText(const QString &v) { return v; }
QString propertyText(int v) { return fmtInt(v); }
QString propertyText(double v) { return FloatText(v); }
QString propertyText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

// ---------------------------------------------------------------------------
// Records into their existing elements

// Who writes a record: the writer (WriteConfigFileFromVars) or an array
// setter. The array setters write Booleans as -1 and 0 and leave readCount
// out; only the writer names a nameless project, device or channel
// "Unknown" (in its record too) and passes over a device or channel whose
// element cannot be written.
enum class TForm { Writer, Array };

template <class T>
void nameUnknown(T &item, TForm form) {
    if (form == TForm::Writer && Blank(item.name)) item.name = kUnknown;
}

template <class F>
void writeGuarded(TForm form, F &&write) {
    if (form == TForm::Array) return write();
    try {
        write();
    } catch (const std::exception &) {
    }
}

// Calls f(element i, entry i) for every entry that has an element: an array
// shorter than its group leaves the other elements as they are; entries
// beyond the elements are not written.
template <class List, class F>
void forEachPaired(TXmlNode group, List &list, F f) {
    const int n = std::min<int>(group.ChildCount(), static_cast<int>(list.size()));
    for (int i = 0; i < n; ++i) f(group.Child(i), list[static_cast<size_t>(i)]);
}

void writeCompany(TXmlNode c, const TCompany &v) {
    c.SetAttr("name", v.name);
    c.SetAttr("tel", v.tel);
    c.SetAttr("email", v.email);
}

void writeDataBase(TXmlNode b, const TDataBase &v) {
    b.SetAttr("name", v.name);
    b.SetAttr("dbType", v.dbType);
    // For "Access" the source is always derived from the program directory
    // at read time; the stored text is left as it is so the file does not
    // carry this machine's path.
    if (!(v.dbType == QLatin1String("Access") && v.dbSource == cfgfile::DataMdbPath()))
        b.SetAttr("dbSource", v.dbSource);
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
}

void writeMailServer(TXmlNode e, const TEMailServer &s, TForm form) {
    const auto boolText = form == TForm::Writer ? fmtBool : fmtBoolNumber;
    e.SetAttr("name", s.name);
    e.SetAttr("sevAddr", s.sevAddr);
    e.SetAttr("sevPort", fmtInt(s.sevPort));
    e.SetAttr("SSL", boolText(s.SSL));
    e.SetAttr("autoSSL", boolText(s.autoSSL));
    e.SetAttr("user", s.user);
    e.SetAttr("pass", s.pass);
    if (form == TForm::Writer) e.SetAttr("readCount", fmtInt(s.readCount));
    e.SetAttr("lastDT", fmtDT(s.lastDT));
    e.SetAttr("inteSec", fmtInt(s.inteSec));
    e.SetAttr("firstSec", fmtInt(s.firstSec));
    // The trusted certificate: no attribute at all when there is none (as
    // in files from before it).
    if (s.certSHA256.isEmpty())
        e.RemoveAttr("certSHA256");
    else
        e.SetAttr("certSHA256", s.certSHA256);
}

void writeFtpServer(TXmlNode e, const TFtpServer &s, TForm form) {
    e.SetAttr("name", s.name);
    e.SetAttr("sevAddr", s.sevAddr);
    e.SetAttr("sevPort", fmtInt(s.sevPort));
    e.SetAttr("user", s.user);
    e.SetAttr("pass", s.pass);
    e.SetAttr("path", s.path);
    if (form == TForm::Writer) e.SetAttr("readCount", fmtInt(s.readCount));
    e.SetAttr("lastDT", fmtDT(s.lastDT));
    e.SetAttr("inteSec", fmtInt(s.inteSec));
    e.SetAttr("firstSec", fmtInt(s.firstSec));
}

void writeChannelCommon(TXmlNode n, const TChannel &c) {
    n.SetAttr("name", c.name);
    n.SetAttr("chNum", fmtInt(c.chNum));
    n.SetAttr("calFormula", c.calFormula());
    n.SetAttr("unitStr", c.unitStr);
    n.SetAttr("lmtMin", FloatText(c.lmtMin));
    n.SetAttr("lmtMax", FloatText(c.lmtMax));
    n.SetAttr("alarmL1_Min", FloatText(c.alarmL1_Min));
    n.SetAttr("alarmL1_Max", FloatText(c.alarmL1_Max));
    n.SetAttr("alarmL2_Min", FloatText(c.alarmL2_Min));
    n.SetAttr("alarmL2_Max", FloatText(c.alarmL2_Max));
    n.SetAttr("alarmL3_Min", FloatText(c.alarmL3_Min));
    n.SetAttr("alarmL3_Max", FloatText(c.alarmL3_Max));
}

void writeChannel(TXmlNode n, const TStatusChannel &c) { writeChannelCommon(n, c); }

void writeChannel(TXmlNode n, const TSensorChannel &c) {
    writeChannelCommon(n, c);
    n.SetAttr("note", c.note);
}

template <class Ch>
void writeChannels(TXmlNode group, std::vector<Ch> &list, TForm form) {
    forEachPaired(group, list, [form](TXmlNode e, Ch &ch) {
        writeGuarded(form, [&] {
            nameUnknown(ch, form);
            writeChannel(e, ch);
        });
    });
}

void writeDevice(TXmlNode de, TDevice &dv, TForm form) {
    writeGuarded(form, [&] {
        nameUnknown(dv, form);
        de.SetAttr("name", dv.name);
        de.SetAttr("id", dv.id);
        de.SetAttr("inteSec", fmtInt(dv.inteSec));
        de.SetAttr("sendMode", dv.sendMode);
        de.SetAttr("protocol", dv.protocol);
        de.SetAttr("emailSevName", dv.EMAIL_SevName);
        de.SetAttr("ftpSevName", dv.FTP_SevName);
    });
    writeChannels(de.ChildNamed("SENSOR_CHANNELS"), dv.senChs, form);
    writeChannels(de.ChildNamed("STATUS_CHANNELS"), dv.staChs, form);
}

void writeProject(TXmlNode pe, TProject &p, TForm form) {
    nameUnknown(p, form);
    pe.SetAttr("name", p.name);
    pe.SetAttr("long", FloatText(p.longitude));
    pe.SetAttr("lat", FloatText(p.lat));
    pe.SetAttr("note", p.note);
    forEachPaired(pe.ChildNamed("DEVICES"), p.devs, [form](TXmlNode de, TDevice &dv) { writeDevice(de, dv, form); });
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing all records into the document

void TConfig::Impl::writeRecords() {
    TXmlNode r = root();
    r.SetAttr("caption", v.caption);
    r.SetAttr("appName", v.appName);
    r.SetAttr("defaultPage", fmtInt(v.defaultPage));
    r.SetAttr("web1", cfgfile::Web1().stored);
    r.SetAttr("web2", cfgfile::Web2().stored);
    r.SetAttr("skin", v.skin);
    r.SetAttr("lan", v.lan);
    r.SetAttr("showHint", fmtBool(v.showHint));
    r.SetAttr("saveMem", fmtBool(v.saveMem));
    r.SetAttr("rightKey", fmtBool(v.rightKey));
    r.SetAttr("defLong", FloatText(v.defLong));
    r.SetAttr("defLat", FloatText(v.defLat));
    r.SetAttr("defZoom", fmtInt(v.defZoom));
    writeCompany(r.ChildNamed("COMPANY"), v.company);
    writeDataBase(r.ChildNamed("DATABASE"), v.db);
    forEachPaired(emlGroup(), v.eml, [](TXmlNode e, TEMailServer &s) { writeMailServer(e, s, TForm::Writer); });
    forEachPaired(ftpGroup(), v.ftp, [](TXmlNode e, TFtpServer &s) { writeFtpServer(e, s, TForm::Writer); });
    forEachPaired(prjGroup(), v.prjs, [](TXmlNode e, TProject &p) { writeProject(e, p, TForm::Writer); });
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

// ---------------------------------------------------------------------------
// Property write accessors

template <class T>
void TConfig::SetRootProperty(T TConfigValues::*field, const T &v, const char *attr, TSaveMode mode) {
    auto l = Lock();
    d->v.*field = v;
    d->root().SetAttr(attr, propertyText(v));
    if (mode == TSaveMode::AlwaysSaveReRead || !noWriteXml) d->save();
    if (mode != TSaveMode::SaveOnly && !noreadFromXml) ReadConfigFileToVars();
}

void TConfig::SetCaption(const QString &v) {
    SetRootProperty(&TConfigValues::caption, v, "caption", TSaveMode::SaveReRead);
}
void TConfig::SetAppName(const QString &v) {
    SetRootProperty(&TConfigValues::appName, v, "appName", TSaveMode::SaveReRead);
}
void TConfig::SetDefaultPage(int v) {
    SetRootProperty(&TConfigValues::defaultPage, v, "defaultPage", TSaveMode::SaveOnly);
}
void TConfig::SetSkinName(const QString &v) { SetRootProperty(&TConfigValues::skin, v, "skin", TSaveMode::SaveReRead); }
void TConfig::SetLanguage(const QString &v) { SetRootProperty(&TConfigValues::lan, v, "lan", TSaveMode::SaveReRead); }
void TConfig::SetShowHint(bool v) { SetRootProperty(&TConfigValues::showHint, v, "showHint", TSaveMode::SaveReRead); }
void TConfig::SetSaveMem(bool v) { SetRootProperty(&TConfigValues::saveMem, v, "saveMem", TSaveMode::SaveReRead); }
void TConfig::SetRightKey(bool v) { SetRootProperty(&TConfigValues::rightKey, v, "rightKey", TSaveMode::SaveReRead); }
void TConfig::SetDefLong(double v) { SetRootProperty(&TConfigValues::defLong, v, "defLong", TSaveMode::SaveReRead); }
void TConfig::SetDefLat(double v) { SetRootProperty(&TConfigValues::defLat, v, "defLat", TSaveMode::SaveReRead); }
void TConfig::SetDefZoom(int v) { SetRootProperty(&TConfigValues::defZoom, v, "defZoom", TSaveMode::SaveReRead); }
void TConfig::SetWeb1(const QString &v) {
    SetRootProperty(&TConfigValues::web1, v, "web1", TSaveMode::AlwaysSaveReRead);
}
void TConfig::SetWeb2(const QString &v) {
    SetRootProperty(&TConfigValues::web2, v, "web2", TSaveMode::AlwaysSaveReRead);
}

void TConfig::SetCompany(const TCompany &v) {
    auto l = Lock();
    d->v.company = v;
    writeCompany(d->root().ChildNamed("COMPANY"), v);
    d->save();
    ReadConfigFileToVars();
}

void TConfig::SetDataBase(const TDataBase &v) {
    auto l = Lock();
    d->v.db = v;
    writeDataBase(d->root().ChildNamed("DATABASE"), v);
    d->save();
    ReadConfigFileToVars();
}

void TConfig::SetKeyword(const TKeyword &v) {
    auto l = Lock();
    d->keyword = v;
    // Without a document (no file at start, or one that could not be read)
    // the captions live in memory only: there is nothing to write them into,
    // the cause was told at the start, and the file is neither made nor
    // written over.
    TXmlNode r = d->doc.TopNode("VARN");
    if (r.IsNull()) return;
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

// ---------------------------------------------------------------------------
// Whole arrays: the given array becomes the records and is written into the
// existing elements of its group by position (no element is added or
// removed), then saved whatever noWriteXml says and read back. Nothing is
// caught: an error leaves the records holding the given array, the document
// holding what was written before it and the file as it was.

template <class T, class Write>
static void setArray(TConfig &cfg, TConfig::Impl &d, std::vector<T> &records, const std::vector<T> &list,
                     TXmlNode (TConfig::Impl::*group)() const, Write write) {
    auto l = cfg.Lock();
    records = list;
    forEachPaired((d.*group)(), records, [write](TXmlNode e, T &r) { write(e, r, TForm::Array); });
    d.save();
    cfg.ReadConfigFileToVars();
}

void TConfig::SetEMailServers(const TEMailServers &list) {
    setArray(*this, *d, d->v.eml, list, &Impl::emlGroup, writeMailServer);
}
void TConfig::SetFtpServers(const TFtpServers &list) {
    setArray(*this, *d, d->v.ftp, list, &Impl::ftpGroup, writeFtpServer);
}
void TConfig::SetProjects(const TProjects &list) {
    setArray(*this, *d, d->v.prjs, list, &Impl::prjGroup, writeProject);
}
