// Who may read the files the program writes. config.xml holds every mail
// server's password, so every file that holds the configuration (config.xml
// itself, an export, the backup made on import and the temporary file of each
// save) is owner-only whatever the umask; an existing file keeps a stricter
// mode and is never widened. Files without secrets follow the umask.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

#include "config/config.h"
#include "config/treecommands.h"
#include "services/language.h"
#include "services/utils.h"
#include "support/config_fixture.h"

namespace {

// The permission bits of a file; 07777 when it does not exist.
mode_t modeOf(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

void setMode(const QString &path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }

std::string octal(mode_t m) { return QString::number(m, 8).toStdString(); }

// Sets the process's umask for a scope.
struct UmaskScope {
    mode_t old;
    explicit UmaskScope(mode_t mask) : old(::umask(mask)) {}
    ~UmaskScope() { ::umask(old); }
    UmaskScope(const UmaskScope &) = delete;
    UmaskScope &operator=(const UmaskScope &) = delete;
};

// The mode of every temporary file an atomic save wrote, taken just before
// it replaced its file.
struct TemporaryModes {
    std::vector<std::pair<QString, mode_t>> seen;
    TemporaryModes() {
        SetAtomicSaveHook([this](const QString &p) { seen.emplace_back(p, modeOf(p)); });
    }
    ~TemporaryModes() { SetAtomicSaveHook(nullptr); }
    TemporaryModes(const TemporaryModes &) = delete;
    TemporaryModes &operator=(const TemporaryModes &) = delete;
};

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}  // namespace

// The table: each way the configuration is written, under each umask, as a
// config.xml shipped 0644 would meet it.
TEST(FileModes, EveryFileThatHoldsTheConfigurationIsOwnerOnly) {
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002), mode_t(0)}) {
        SCOPED_TRACE("umask " + octal(mask));
        UmaskScope um(mask);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QString cfgPath = WriteTestConfig(tmp.path());
        setMode(cfgPath, 0644);
        // A file someone handed over, readable by all.
        const QString chosen = tmp.filePath("handed-over.xml");
        writeFile(chosen, ExampleConfigText().toUtf8());
        setMode(chosen, 0644);

        TemporaryModes temps;
        TConfig cfg(cfgPath);
        ASSERT_FALSE(cfg.LastReadFailed()) << cfg.LastError().toStdString();
        struct Row {
            const char *what;
            QString path;
        };
        std::vector<Row> rows;

        ASSERT_TRUE(cfg.WriteConfigFileFromVars(false));
        EXPECT_EQ(modeOf(cfgPath), 0600u) << "save";
        rows.push_back({"save", cfgPath});

        const QString exported = tmp.filePath("config_20261212080910.xml.export");
        QString err;
        ASSERT_TRUE(treecmd::ExportConfig(cfg, exported, &err)) << err.toStdString();
        rows.push_back({"export", exported});

        // The import's backup copies a config.xml that is 0644 again (put
        // back by hand), and config.xml becomes the handed-over file.
        setMode(cfgPath, 0644);
        const treecmd::TImportResult r = treecmd::ImportConfigFile(cfg, chosen, dt::Encode(2026, 12, 12, 8, 9, 10));
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        rows.push_back({"import backup", r.backupPath});
        rows.push_back({"config.xml after import", cfgPath});

        for (const Row &row : rows) EXPECT_EQ(octal(modeOf(row.path)), "600") << row.what;
        // save, export, the import's check copy, backup and replacement.
        ASSERT_GE(temps.seen.size(), 5u);
        for (const auto &[path, mode] : temps.seen)
            EXPECT_EQ(octal(mode), "600") << "temporary file " << path.toStdString();
        // No temporary file stays behind.
        EXPECT_TRUE(QDir(tmp.path()).entryList({"*.tmp-*"}, QDir::Files | QDir::Hidden).isEmpty());
    }
}

TEST(FileModes, AnExistingFileIsNeverWidened) {
    UmaskScope um(0);
    struct Case {
        mode_t before;
        mode_t ownerOnly;    // a file that holds the configuration
        mode_t followUmask;  // any other file keeps its mode
    };
    const Case cases[] = {
        {0644, 0600, 0644}, {0666, 0600, 0666}, {0640, 0600, 0640}, {0604, 0600, 0604},
        {0600, 0600, 0600}, {0755, 0600, 0755}, {0200, 0200, 0200},  // write-only stays stricter
    };
    QTemporaryDir tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE("before " + octal(c.before));
        const QString a = tmp.filePath("a-" + QString::number(c.before, 8));
        const QString b = tmp.filePath("b-" + QString::number(c.before, 8));
        for (const QString &p : {a, b}) {
            writeFile(p, "old");
            setMode(p, c.before);
        }
        QString err;
        ASSERT_TRUE(SaveFileAtomically(a, "new", &err, TFileAccess::OwnerOnly)) << err.toStdString();
        ASSERT_TRUE(SaveFileAtomically(b, "new", &err, TFileAccess::FollowUmask)) << err.toStdString();
        EXPECT_EQ(octal(modeOf(a)), octal(c.ownerOnly));
        EXPECT_EQ(octal(modeOf(b)), octal(c.followUmask));
    }
}

TEST(FileModes, NewFilesWithoutSecretsFollowTheUmask) {
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002), mode_t(027)}) {
        SCOPED_TRACE("umask " + octal(mask));
        UmaskScope um(mask);
        QTemporaryDir tmp;
        const QString plain = tmp.filePath("plain.txt");
        const QString secret = tmp.filePath("secret.xml");
        ASSERT_TRUE(SaveFileAtomically(plain, "x", nullptr, TFileAccess::FollowUmask));
        ASSERT_TRUE(SaveFileAtomically(secret, "x"));  // owner-only unless told otherwise
        EXPECT_EQ(octal(modeOf(plain)), octal(0666 & ~mask));
        EXPECT_EQ(octal(modeOf(secret)), "600");
    }
}

// language.xml holds no secret: a save keeps the mode the operator gave it.
TEST(FileModes, TheLanguageFileKeepsItsMode) {
    UmaskScope um(077);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("language.xml");
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/language.xml", path));
    setMode(path, 0644);
    TLanguage l(path);
    ASSERT_TRUE(l.Loaded()) << l.LoadError().toStdString();
    QString err;
    ASSERT_TRUE(l.Save(&err)) << err.toStdString();
    EXPECT_EQ(octal(modeOf(path)), "644");
}

// The build lays config.xml into the run folder owner-only; the other data
// files keep their modes.
TEST(FileModes, TheRunFolderGetsConfigXmlOwnerOnly) {
    const QString cmake = QStandardPaths::findExecutable("cmake");
    ASSERT_FALSE(cmake.isEmpty()) << "cmake is needed to lay out the run folder";
    UmaskScope um(022);
    QTemporaryDir src, dst;
    writeFile(src.filePath("config.xml"), ExampleConfigText().toUtf8());
    writeFile(src.filePath("language.xml"), "<LANGUAGE />");
    setMode(src.filePath("config.xml"), 0644);
    setMode(src.filePath("language.xml"), 0644);
    QProcess p;
    p.start(cmake, {"-DSRC=" + src.path(), "-DDST=" + dst.path(), "-P",
                    qEnvironmentVariable("VARN_SOURCE_DIR") + "/cmake/layout_run.cmake"});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(octal(modeOf(dst.filePath("config.xml"))), "600");
    EXPECT_EQ(octal(modeOf(dst.filePath("language.xml"))), "644");
}
