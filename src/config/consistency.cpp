/*
 * Builds the consistency report from a snapshot of the configuration. TakeConfigSnapshot copies
 * the server lists, projects and keywords under the configuration's lock, and CheckConsistency
 * runs a TWalk over that copy. The walk clears the report, then checks mail servers, FTP servers,
 * projects with their devices and channels, and the device ids across all projects, and finally
 * appends a summary. Every check appends progress lines to lines and each problem to errors or
 * warnings. The summary numbers those lists, so it must come last.
 */
#include "config/consistency.h"

#include "config/config.h"
#include "services/language.h"
#include "services/utils.h"

namespace {

// Lines are indented by nesting: one tab for a list, two for a server or project, three for a
// device, four for a channel.
const QChar kTab = QLatin1Char('\t');

QString num(qsizetype v) { return QString::number(v); }

// The message texts of one walk, looked up once in the current language.
struct TMessages {
    // These initializers run when a TWalk constructs M, so every text of one report comes from the
    // language current at that moment.
    QString checking = GetLanguageMessage(351);
    QString numberOf = GetLanguageMessage(352);
    QString emptyName = GetLanguageMessage(353);
    QString portOrInterval = GetLanguageMessage(354);
    QString noUser = GetLanguageMessage(355);
    QString noPass = GetLanguageMessage(356);
    QString readCount = GetLanguageMessage(357);
    QString dupServer = GetLanguageMessage(358);
    QString sameAddrUser = GetLanguageMessage(359);
    QString andText = GetLanguageMessage(360);
    QString finished = GetLanguageMessage(361);
    QString dupProject = GetLanguageMessage(362);
    QString noDevID = GetLanguageMessage(363);
    QString dupDevice = GetLanguageMessage(364);
    QString noFormula = GetLanguageMessage(365);
    QString lmtInverted = GetLanguageMessage(366);
    QString l1Inverted = GetLanguageMessage(367);
    QString l2Inverted = GetLanguageMessage(368);
    QString l3Inverted = GetLanguageMessage(369);
    QString overlap12 = GetLanguageMessage(370);
    QString overlap13 = GetLanguageMessage(371);
    QString overlap23 = GetLanguageMessage(372);
    QString staNumRange = GetLanguageMessage(373);
    QString dupChName = GetLanguageMessage(374);
    QString dupChNum = GetLanguageMessage(375);
    QString senNumRange = GetLanguageMessage(377);
    QString dupDevID = GetLanguageMessage(378);
    QString errors = GetLanguageMessage(379);
    QString warnings = GetLanguageMessage(380);
};

// Holds references to the snapshot and the report, so it must not outlive either; CheckConsistency
// uses it as a temporary.
class TWalk {
public:
    TWalk(const TConfigSnapshot &s, TConsistencyReport &r) : fSnap(s), fRep(r) {}

    // Clearing first lets a report object be reused without old lines. The call order here is the
    // order of sections in the report.
    void Run() {
        fRep.lines.clear();
        fRep.errors.clear();
        fRep.warnings.clear();
        line(M.checking);
        servers(fSnap.eMailServers, fSnap.keyword.EMailServer);
        servers(fSnap.ftpServers, fSnap.keyword.FtpServer);
        projects();
        deviceIDs();
        summary();
    }

private:
    const TConfigSnapshot &fSnap;
    TConsistencyReport &fRep;
    const TMessages M;

    void line(const QString &s) { fRep.lines << s; }
    void error(const QString &s) { fRep.errors << s; }
    void warning(const QString &s) { fRep.warnings << s; }

    // Mail and FTP servers share their rules; each list is checked on its own.
    template <class S>
    void servers(const std::vector<S> &list, const QString &cap) {
        const qsizetype n = static_cast<qsizetype>(list.size());
        // Heading line, for example a tab, the checking text and the caption in brackets.
        line(kTab + M.checking + QLatin1Char('[') + cap + QLatin1Char(']'));
        line(kTab + M.numberOf + cap + QLatin1Char(':') + num(n));
        for (qsizetype i = 0; i < n; ++i) {
            const S &s = list[static_cast<size_t>(i)];
            // Position as "i/n", for example the third of five servers gives "3/5".
            const QString pos = num(i + 1) + QLatin1Char('/') + num(n);
            const QString named = pos + QStringLiteral("-[") + s.name + QLatin1Char(']');
            line(QString(2, kTab) + M.checking + cap + QLatin1Char(' ') + named);
            const QString ref = cap + named;
            // An empty name has nothing to bracket, so the error names the server by its position
            // only.
            if (s.name.isEmpty()) error(cap + pos + M.emptyName);
            // Port 0 or anything above 65535 is only a warning, not an error.
            if (s.sevPort == 0 || s.sevPort > 65535) warning(ref + M.portOrInterval);
            if (s.user.isEmpty()) warning(ref + M.noUser);
            if (s.pass.isEmpty()) warning(ref + M.noPass);
            if (s.readCount <= 1) warning(ref + M.readCount);
            // An interval below 60 seconds warns, for example 30 warns and 60 passes.
            if (s.inteSec < 60) warning(ref + M.portOrInterval + QStringLiteral("自动检测时间间隔太短"));
            // Only later servers are compared, so each unordered pair is checked once; three
            // servers sharing one name give three errors (1-2, 1-3, 2-3).
            for (qsizetype j = i + 1; j < n; ++j) {
                const S &o = list[static_cast<size_t>(j)];
                if (s.name == o.name) error(M.dupServer + QLatin1Char('[') + s.name + QLatin1Char(']'));
                // The same address with the same user warns even when the names differ.
                if (s.sevAddr == o.sevAddr && s.user == o.user)
                    warning(M.sameAddrUser + QLatin1Char('[') + s.name + QLatin1Char(']') + M.andText +
                            QLatin1Char('[') + o.name + QLatin1Char(']'));
            }
            line(QString(2, kTab) + cap + QLatin1Char(' ') + named + M.finished);
        }
        line(kTab + QLatin1Char('[') + cap + QLatin1Char(']') + M.andText);
    }

    // Same shape as servers, but each project also nests its devices between its own heading and
    // closing lines.
    void projects() {
        const TKeyword &k = fSnap.keyword;
        const TProjects &list = fSnap.projects;
        const qsizetype n = static_cast<qsizetype>(list.size());
        line(kTab + M.checking + QLatin1Char('[') + k.Project + QLatin1Char(']'));
        line(kTab + M.numberOf + k.Project + QLatin1Char(':') + num(n));
        for (qsizetype i = 0; i < n; ++i) {
            const TProject &p = list[static_cast<size_t>(i)];
            const QString pos = num(i + 1) + QLatin1Char('/') + num(n);
            line(QString(2, kTab) + M.checking + k.Project + QLatin1Char(' ') + pos + QStringLiteral("-[") + p.name +
                 QLatin1Char(']'));
            // The brackets stay empty here because the name itself is empty.
            if (p.name.isEmpty()) error(k.Project + QLatin1Char(' ') + pos + QStringLiteral("-[]") + M.emptyName);
            // Each pair of equal names yields one error, reported under the earlier project's
            // name.
            for (qsizetype j = i + 1; j < n; ++j)
                if (p.name == list[static_cast<size_t>(j)].name)
                    error(M.dupProject + QStringLiteral(":[") + p.name + QLatin1Char(']'));
            const QString prj = k.Project + QLatin1Char('[') + p.name + QLatin1Char(']');
            line(QString(2, kTab) + M.checking + prj + QLatin1Char('>') + k.Device);
            line(QString(2, kTab) + prj + QLatin1Char(',') + M.numberOf + k.Device + num(qsizetype(p.devs.size())));
            devices(p);
            line(QString(2, kTab) + prj + M.finished);
        }
        line(kTab + QLatin1Char('[') + k.Project + QLatin1Char(']') + M.finished);
    }

    // Checks each device of one project, then hands its status and sensor channels to channels
    // with their own number limits.
    void devices(const TProject &p) {
        const TKeyword &k = fSnap.keyword;
        const qsizetype n = static_cast<qsizetype>(p.devs.size());
        for (qsizetype i = 0; i < n; ++i) {
            const TDevice &d = p.devs[static_cast<size_t>(i)];
            const QString named =
                num(i + 1) + QLatin1Char('/') + num(n) + QStringLiteral("-[") + d.name + QLatin1Char(']');
            line(QString(3, kTab) + M.checking + k.Device + QLatin1Char(' ') + named);
            const QString ref =
                k.Project + QLatin1Char('[') + p.name + QStringLiteral("]->") + k.Device + QLatin1Char(' ') + named;
            if (d.name.isEmpty()) error(ref + M.emptyName);
            // A device without an id is an error; the cross-project id comparison happens
            // separately in deviceIDs.
            if (d.id.isEmpty()) error(ref + M.noDevID);
            for (qsizetype j = i + 1; j < n; ++j)
                if (d.name == p.devs[static_cast<size_t>(j)].name)
                    error(M.dupDevice + QStringLiteral(":[") + p.name + QStringLiteral("]->[") + d.name +
                          QLatin1Char(']'));
            const QString path =
                k.Project + QLatin1Char('[') + p.name + QStringLiteral("]->[") + d.name + QLatin1Char(']');
            line(QString(3, kTab) + M.checking + path + QLatin1Char('>') + k.StatusChannel);
            line(QString(3, kTab) + path + QLatin1Char(',') + M.numberOf + k.StatusChannel + QLatin1Char(' ') +
                 num(qsizetype(d.staChs.size())));
            // Status channel numbers must lie in 1..4.
            channels(p, d, d.staChs, k.StatusChannel, 4, M.staNumRange);
            line(QString(3, kTab) + M.checking + path + QLatin1Char('>') + k.SensorChannel);
            line(QString(3, kTab) + path + QLatin1Char(',') + M.numberOf + k.SensorChannel + QLatin1Char(' ') +
                 num(qsizetype(d.senChs.size())));
            // Sensor channel numbers must lie in 1..32.
            channels(p, d, d.senChs, k.SensorChannel, 32, M.senNumRange);
        }
    }

    // Checks one channel list of one device; maxNum is the highest allowed channel number and
    // rangeMsg the text used when a number falls outside 1..maxNum.
    template <class Ch>
    void channels(const TProject &p, const TDevice &d, const std::vector<Ch> &list, const QString &cap, int maxNum,
                  const QString &rangeMsg) {
        const qsizetype n = static_cast<qsizetype>(list.size());
        for (qsizetype i = 0; i < n; ++i) {
            const Ch &c = list[static_cast<size_t>(i)];
            const QString named = cap + QLatin1Char(' ') + num(i + 1) + QLatin1Char('/') + num(n) + QLatin1Char('[') +
                                  c.name + QLatin1Char(']');
            line(QString(4, kTab) + M.checking + named);
            const QString path =
                QLatin1Char('[') + p.name + QStringLiteral("]->[") + d.name + QStringLiteral("]->") + named;
            if (c.name.isEmpty()) error(path + M.emptyName);
            // A channel without a calculation formula is an error.
            if (c.calFormula().isEmpty()) error(path + M.noFormula);
            // Inverted limits and alarm ranges (max below min) are warnings only.
            if (c.lmtMax < c.lmtMin) warning(path + M.lmtInverted);
            if (c.alarmL1_Max < c.alarmL1_Min) warning(path + M.l1Inverted);
            if (c.alarmL2_Max < c.alarmL2_Min) warning(path + M.l2Inverted);
            if (c.alarmL3_Max < c.alarmL3_Min) warning(path + M.l3Inverted);
            // Each of the three pairs of alarm ranges is tested with RangesOverlap, and each pair
            // gives its own warning.
            if (RangesOverlap(c.alarmL1_Min, c.alarmL1_Max, c.alarmL2_Min, c.alarmL2_Max)) warning(path + M.overlap12);
            if (RangesOverlap(c.alarmL1_Min, c.alarmL1_Max, c.alarmL3_Min, c.alarmL3_Max)) warning(path + M.overlap13);
            if (RangesOverlap(c.alarmL2_Min, c.alarmL2_Max, c.alarmL3_Min, c.alarmL3_Max)) warning(path + M.overlap23);
            // For example, status channel number 5 is an error because maxNum is 4 there.
            if (c.chNum == 0 || c.chNum > maxNum) error(path + rangeMsg);
            for (qsizetype j = i + 1; j < n; ++j) {
                const Ch &o = list[static_cast<size_t>(j)];
                // Name and number are compared independently, so two channels equal in both give
                // two errors.
                if (c.name == o.name) error(M.dupChName + path);
                if (c.chNum == o.chNum) error(M.dupChNum + path + M.andText + o.name);
            }
        }
    }

    // Equal device ids, each unordered pair once, the earlier device first.
    void deviceIDs() {
        const TProjects &ps = fSnap.projects;
        auto dev = [](const TProject &p, const TDevice &d) {
            return QLatin1Char('[') + p.name + QStringLiteral("]->[") + d.name + QLatin1Char(']');
        };
        // Within a project only later devices are compared (ei > di), and across projects only
        // later projects (qi > pi), so no pair is reported twice.
        for (size_t pi = 0; pi < ps.size(); ++pi) {
            const TProject &p = ps[pi];
            for (size_t di = 0; di < p.devs.size(); ++di) {
                const TDevice &d = p.devs[di];
                for (size_t ei = di + 1; ei < p.devs.size(); ++ei)
                    if (d.id == p.devs[ei].id) error(M.dupDevID + dev(p, d) + M.andText + dev(p, p.devs[ei]));
                for (size_t qi = pi + 1; qi < ps.size(); ++qi)
                    for (const TDevice &e : ps[qi].devs)
                        if (d.id == e.id) error(M.dupDevID + dev(p, d) + M.andText + dev(ps[qi], e));
            }
        }
    }

    // Runs after every check, so the counts are final. A blank line then separates the errors,
    // numbered from 1, from the warnings, numbered from 1; for example two errors give the errors
    // text followed by 1 and by 2.
    void summary() {
        line(M.finished + kTab + M.errors + num(fRep.errors.size()) + kTab + M.warnings + num(fRep.warnings.size()));
        line(QString());
        for (qsizetype i = 0; i < fRep.errors.size(); ++i) line(M.errors + num(i + 1) + kTab + fRep.errors[i]);
        line(QString());
        for (qsizetype i = 0; i < fRep.warnings.size(); ++i) line(M.warnings + num(i + 1) + kTab + fRep.warnings[i]);
    }
};

}  // namespace

// The guard lives to the end of the function, so all four copies come from one state of the
// configuration.
TConfigSnapshot TakeConfigSnapshot(TConfig &cfg) {
    // The lock is taken before any list is read.
    auto lock = cfg.Lock();
    TConfigSnapshot s;
    s.eMailServers = cfg.EMailServers();
    s.ftpServers = cfg.FtpServers();
    s.projects = cfg.Projects();
    s.keyword = cfg.Keyword();
    return s;
}

// Each call builds a fresh report, so no lines from an earlier check carry over.
TConsistencyReport CheckConsistency(const TConfigSnapshot &snap) {
    TConsistencyReport r;
    TWalk(snap, r).Run();
    return r;
}

// Convenience form: takes the snapshot under the lock, and the walk then runs without the lock.
TConsistencyReport CheckConsistency(TConfig &cfg) { return CheckConsistency(TakeConfigSnapshot(cfg)); }
