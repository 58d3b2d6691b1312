// Look-ups over the records (not the document): device ids and names, the
// column captions of a device's values, a channel's unit, and addressing one
// item by name under the lock. Names and ids compare exactly; the first
// match in file order wins.
#include "config/config.h"
#include "config/config_impl.h"

namespace {

// The first entry named `name`, or null.
template <class List>
auto firstNamed(List &list, const QString &name) -> decltype(&list.front()) {
    for (auto &e : list)
        if (e.name == name) return &e;
    return nullptr;
}

// The first device, over all projects in order, whose id is `id`, with its
// project; nulls when there is none.
struct TDeviceWithID {
    const TProject *prj = nullptr;
    const TDevice *dev = nullptr;
};
TDeviceWithID firstWithID(const TProjects &prjs, const QString &id) {
    for (const TProject &p : prjs)
        for (const TDevice &dv : p.devs)
            if (dv.id == id) return {&p, &dv};
    return {};
}

// Column captions: the defaults, each replaced by the name of the channel
// of its number (the later of two with the same number wins).
template <class Ch>
QStringList aliases(QStringList captions, const std::vector<Ch> *channels) {
    if (channels)
        for (const Ch &c : *channels)
            if (c.chNum >= 1 && c.chNum <= captions.size()) captions[c.chNum - 1] = c.name;
    return captions;
}

}  // namespace

// ---------------------------------------------------------------------------
// Look-ups over the records

QString TConfig::GetDevIDFromPrjNameAndDevName(const QString &prjName, const QString &devName) const {
    auto l = Lock();
    for (const TProject &p : d->v.prjs)
        if (p.name == prjName)
            if (const TDevice *dv = firstNamed(p.devs, devName)) return dv->id;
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
    const TDeviceWithID f = firstWithID(d->v.prjs, id);
    return f.dev ? f.dev->name : QString();
}

QString TConfig::GetPrjNameFromDevID(const QString &id) const {
    auto l = Lock();
    const TDeviceWithID f = firstWithID(d->v.prjs, id);
    return f.prj ? f.prj->name : QString();
}

QStringList TConfig::GetStaChannelAliasList(const QString &devID) const {
    auto l = Lock();
    const TDevice *dv = firstWithID(d->v.prjs, devID).dev;
    return aliases(
        {QStringLiteral("BatVol"), QStringLiteral("ChgVol"), QStringLiteral("SigValue"), QStringLiteral("TempValue")},
        dv ? &dv->staChs : nullptr);
}

QStringList TConfig::GetSenChannelAliasList(const QString &devID) const {
    auto l = Lock();
    QStringList captions;
    for (int n = 1; n <= kSensorSlots; ++n)
        captions << QStringLiteral("CH") + QString::number(n).rightJustified(2, QLatin1Char('0'));
    const TDevice *dv = firstWithID(d->v.prjs, devID).dev;
    return aliases(captions, dv ? &dv->senChs : nullptr);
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
    TEMailServer *s = firstNamed(d->v.eml, name);
    if (s) f(*s);
    return s != nullptr;
}

bool TConfig::WithFtpServer(const QString &name, const std::function<void(TFtpServer &)> &f) {
    auto l = Lock();
    TFtpServer *s = firstNamed(d->v.ftp, name);
    if (s) f(*s);
    return s != nullptr;
}

bool TConfig::WithProject(const QString &prjName, const std::function<void(TProject &)> &f) {
    auto l = Lock();
    TProject *p = firstNamed(d->v.prjs, prjName);
    if (p) f(*p);
    return p != nullptr;
}

bool TConfig::WithDevice(const QString &prjName, const QString &devName,
                         const std::function<void(TProject &, TDevice &)> &f) {
    auto l = Lock();
    for (TProject &p : d->v.prjs)
        if (p.name == prjName)
            if (TDevice *dv = firstNamed(p.devs, devName)) {
                f(p, *dv);
                return true;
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
