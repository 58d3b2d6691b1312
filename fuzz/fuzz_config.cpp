// Fuzz target: any bytes as config.xml. The reader either takes the whole
// file or refuses it with a reason, leaving every record as the last good
// read gave it; it never crashes and never leaves a record half filled.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "config/config.h"

namespace {

// Every stored field of the records as one text, to compare two states.
QString Snapshot(TConfig &cfg) {
    auto lock = cfg.Lock();
    QStringList out;
    out << cfg.Caption() << cfg.Language() << cfg.SkinName();
    const TDataBase db = cfg.DataBase();
    out << db.name << db.dbType << QString::number(db.poor_ConnMax) << QString::number(db.backupInteDay)
        << QString::number(db.lastBackupDT, 'g', 17);
    for (const TEMailServer &s : cfg.EMailServers())
        out << s.name << s.sevAddr << QString::number(s.sevPort) << s.user << QString::number(s.readCount)
            << QString::number(s.lastDT, 'g', 17) << QString::number(s.inteSec);
    for (const TFtpServer &s : cfg.FtpServers()) out << s.name << s.sevAddr << QString::number(s.sevPort);
    for (const TProject &p : cfg.Projects()) {
        out << p.name << QString::number(p.longitude, 'g', 17) << QString::number(p.lat, 'g', 17) << p.note;
        for (const TDevice &d : p.devs) {
            out << d.name << d.id << QString::number(d.inteSec) << d.EMAIL_SevName;
            for (const TStatusChannel &c : d.staChs) out << c.name << QString::number(c.chNum) << c.calFormula();
            for (const TSensorChannel &c : d.senChs) out << c.name << QString::number(c.chNum) << c.calFormula();
            for (const TStatusChannel &c : d.staChs_All4) out << QString::number(c.chNum) << c.calFormula();
            for (const TSensorChannel &c : d.senChs_All32) out << QString::number(c.chNum) << c.calFormula();
        }
    }
    return out.join(QChar(0x1f));
}

bool WriteFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

struct TFixture {
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<TConfig> cfg;
    QString good;
    TFixture() {
        path = dir.filePath(QStringLiteral("config.xml"));
        QFile example(QStringLiteral(VARN_SOURCE_DIR "/data/config.xml"));
        if (!example.open(QIODevice::ReadOnly) || !WriteFile(path, example.readAll())) std::abort();
        cfg = std::make_unique<TConfig>(path);
        if (cfg->LastReadFailed()) std::abort();
        cfg->noWriteXml = true;  // the fuzzer's bytes are never written back
        good = Snapshot(*cfg);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static TFixture *fx = new TFixture;
    if (!WriteFile(fx->path, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)))) std::abort();
    const bool read = fx->cfg->ReadConfigFileToVars();
    if (!read) {
        // Refused: the caller is told why, and nothing changed.
        if (!fx->cfg->LastReadFailed() || fx->cfg->LastError().isEmpty()) std::abort();
        if (Snapshot(*fx->cfg) != fx->good) std::abort();
    } else {
        if (fx->cfg->LastReadFailed()) std::abort();
        auto lock = fx->cfg->Lock();
        for (const TProject &p : fx->cfg->Projects())
            for (const TDevice &d : p.devs) {
                // The slots are rebuilt on every read: each holds its own number.
                for (size_t i = 0; i < d.staChs_All4.size(); ++i)
                    if (d.staChs_All4[i].chNum != int(i) + 1) std::abort();
                for (size_t i = 0; i < d.senChs_All32.size(); ++i)
                    if (d.senChs_All32[i].chNum != int(i) + 1) std::abort();
            }
    }
    // Back to the good file for the next input.
    QFile example(QStringLiteral(VARN_SOURCE_DIR "/data/config.xml"));
    if (!example.open(QIODevice::ReadOnly) || !WriteFile(fx->path, example.readAll()) ||
        !fx->cfg->ReadConfigFileToVars())
        std::abort();
    return 0;
}
