// The few common routines the configuration store itself needs: the program
// directory, operator messages, number texts, the text scrambler and atomic
// file saving.
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "services/utils.h"

QString AppDir;

// ---------------------------------------------------------------------------
// Messages to the operator

namespace {
std::mutex gMessageMutex;
std::function<void(const QString &)> gMessageHandler;
}  // namespace

void SetShowMessageHandler(std::function<void(const QString &)> handler) {
    std::lock_guard<std::mutex> g(gMessageMutex);
    gMessageHandler = std::move(handler);
}

QString ExceptionText(const std::exception_ptr &ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        if (!text.isEmpty()) return text;
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

void ShowMessage(const QString &text) {
    std::function<void(const QString &)> h;
    {
        std::lock_guard<std::mutex> g(gMessageMutex);
        h = gMessageHandler;
    }
    if (h) {
        h(text);
        return;
    }
    std::lock_guard<std::mutex> g(gMessageMutex);
    QByteArray b = text.toUtf8();
    std::fprintf(stderr, "%s\n", b.constData());
    std::fflush(stderr);
}

// ---------------------------------------------------------------------------
// Number texts and the encoding of an XML text

namespace {
// The trimmed text as bytes, without one leading "+". A character beyond
// ASCII never belongs to a number: its bytes stop the conversion.
QByteArray numberBytes(const QString &text) {
    QByteArray b = text.trimmed().toUtf8();
    if (b.startsWith('+')) b.remove(0, 1);
    return b;
}
}  // namespace

std::optional<int> ParseIntText(const QString &text) {
    const QByteArray b = numberBytes(text);
    const char *last = b.constData() + b.size();
    int v = 0;
    const auto r = std::from_chars(b.constData(), last, v, 10);
    if (b.isEmpty() || r.ec != std::errc() || r.ptr != last) return std::nullopt;
    return v;
}

std::optional<double> ParseFloatText(const QString &text) {
    const QByteArray b = numberBytes(text);
    const char *last = b.constData() + b.size();
    double v = 0;
    const auto r = std::from_chars(b.constData(), last, v, std::chars_format::general);
    if (b.isEmpty() || r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) return std::nullopt;
    return v;
}

QString FloatText(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    return QString::fromLatin1(buf, static_cast<int>(r.ptr - buf));
}

QString XmlDeclaredEncoding(const QByteArray &bytes) {
    QByteArray head = bytes.left(256);
    if (head.startsWith("\xEF\xBB\xBF")) head = head.mid(3);
    if (!head.startsWith("<?xml")) return {};
    const qsizetype end = head.indexOf("?>");
    if (end < 0) return {};
    static const QRegularExpression re(QStringLiteral("encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    const auto m = re.match(QString::fromLatin1(head.left(end)));
    return m.hasMatch() ? m.captured(1) : QString();
}

// ---------------------------------------------------------------------------
// Scrambled texts: a seed byte, then one byte per character, each chained to
// the byte before it and mixed with a cyclic key.

namespace {
const QString kDefaultScrambleKey = QStringLiteral("qzvdrk");

int hexPair(const QString &s, qsizetype pos) {
    QString pair = s.mid(pos, 2);
    if (pair.isEmpty()) throw std::runtime_error("Scrambled text: missing hexadecimal digits");
    int v = 0;
    for (QChar ch : pair) {
        const char16_t u = ch.unicode();
        int digit = -1;
        if (u >= '0' && u <= '9')
            digit = u - '0';
        else if (u >= 'a' && u <= 'f')
            digit = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F')
            digit = u - 'A' + 10;
        if (digit < 0)
            throw std::runtime_error(("Scrambled text: '" + pair.toStdString() + "' is not a hexadecimal number"));
        v = v * 16 + digit;
    }
    return v;
}
}  // namespace

QString UnscrambleStr(const QString &s, const QString &key) {
    const QString k = key.isEmpty() ? kDefaultScrambleKey : key;
    if (s.size() < 4) {
        // The first character's pair is missing.
        hexPair(s, 0);
        throw std::runtime_error("Scrambled text: too short");
    }
    int a = hexPair(s, 0);
    QString out;
    int keyPos = 0;
    for (qsizetype i = 2; i < s.size(); i += 2) {
        int b = hexPair(s, i);
        int kc = k.at(keyPos).unicode();
        keyPos = (keyPos + 1) % k.size();
        int c = b ^ kc;
        int code = c > a ? c - a : c - a + 255;
        out.append(QChar(static_cast<char16_t>(code)));
        a = b;
    }
    return out;
}

QString ScrambleStr(const QString &plain, const QString &key, int seed) {
    const QString k = key.isEmpty() ? kDefaultScrambleKey : key;
    for (QChar kc : k)
        if (kc.unicode() > 255) throw std::runtime_error("Scramble key: only characters up to U+00FF are allowed");
    if (seed < 0 || seed > 255) throw std::runtime_error("Scramble seed must be a byte");
    auto hex2 = [](int v) { return QString::number(v, 16).toUpper().rightJustified(2, QLatin1Char('0')); };
    QString out = hex2(seed);
    int a = seed;
    int keyPos = 0;
    for (QChar ch : plain) {
        int p = ch.unicode();
        if (p < 1 || p > 255) throw std::runtime_error("Scramble: only characters U+0001 to U+00FF can be scrambled");
        // Unscrambling gives c - a for c > a, else c - a + 255.
        int c = p + a;
        if (c > 255) c -= 255;  // then c <= a, the second case
        int kc = k.at(keyPos).unicode();
        keyPos = (keyPos + 1) % k.size();
        int b = c ^ kc;
        out += hex2(b);
        a = b;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Atomic file replacement

QStringList RemoveStaleSaveFiles(const QString &path) {
    QStringList removed;
    const QFileInfo fi(path);
    const QDir dir = fi.absoluteDir();
    const QString prefix = fi.fileName() + QStringLiteral(".tmp-");
    // mkstemp's six characters: letters and digits.
    const QRegularExpression own(QStringLiteral("^%1[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(prefix)));
    for (const QFileInfo &f :
         dir.entryInfoList({prefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden | QDir::System)) {
        if (f.isSymLink() || !f.isFile() || !own.match(f.fileName()).hasMatch()) continue;
        if (QFile::remove(f.absoluteFilePath())) removed << f.absoluteFilePath();
    }
    return removed;
}

namespace {

std::mutex gSaveHookMutex;
std::function<void(const QString &)> gSaveHook;

// Creates the temporary file beside target as target + ".tmp-" and six
// letters or digits (the pattern RemoveStaleSaveFiles knows), never
// following or reusing an existing name. The kernel applies the umask to
// createMode.
int createTemporary(const QByteArray &target, mode_t createMode, QByteArray &name) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + ".tmp-";
        for (int i = 0; i < 6; ++i) name += kChars[QRandomGenerator::system()->bounded(int(sizeof kChars) - 1)];
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

void SetAtomicSaveHook(std::function<void(const QString &temporaryPath)> hook) {
    std::lock_guard<std::mutex> g(gSaveHookMutex);
    gSaveHook = std::move(hook);
}

bool SaveFileAtomically(const QString &path, const QByteArray &content, QString *error, TFileAccess access) {
    auto setErr = [&](const QString &e) {
        if (error) *error = e;
        return false;
    };
    if (path.isEmpty()) return setErr(QStringLiteral("no file name"));
    // A link is followed: the file it points to is replaced, the link stays.
    QString real = path;
    if (QFileInfo(path).isSymLink()) {
        const QString c = QFileInfo(path).canonicalFilePath();
        if (!c.isEmpty()) real = c;
    }
    const QByteArray target = QFile::encodeName(real);
    const bool ownerOnly = access == TFileAccess::OwnerOnly;
    // The mode the file ends with; none: a new file as the umask made it.
    std::optional<mode_t> mode;
    if (ownerOnly) mode = 0600;
    struct stat st {};
    if (::stat(target.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return setErr(QStringLiteral("not a regular file"));
        // A file the operator made read-only stays untouched.
        if ((st.st_mode & 0222) == 0) return setErr(QStringLiteral("file is read-only"));
        if (::access(target.constData(), W_OK) != 0)
            return setErr(QStringLiteral("file is not writable: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        // An owner-only file loses what group and others had, and keeps a
        // stricter mode; any other file keeps its mode.
        mode = ownerOnly ? (st.st_mode & 0600) : (st.st_mode & 07777);
    }
    // An owner-only file is never readable by others, not even while it is
    // being written.
    QByteArray tmpl;
    int fd = createTemporary(target, ownerOnly ? 0600 : 0666, tmpl);
    if (fd < 0)
        return setErr(
            QStringLiteral("cannot create a temporary file: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    auto cleanup = [&](const QString &what) {
        int e = errno;
        ::close(fd);
        ::unlink(tmpl.constData());
        return setErr(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(e)));
    };
    const char *p = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return cleanup(QStringLiteral("write failed"));
        }
        p += n;
        left -= n;
    }
    if (mode && ::fchmod(fd, *mode) != 0) return cleanup(QStringLiteral("chmod failed"));
    if (::fsync(fd) != 0) return cleanup(QStringLiteral("fsync failed"));
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmpl.constData());
        return setErr(QStringLiteral("close failed: ") + QString::fromLocal8Bit(std::strerror(e)));
    }
    {
        std::function<void(const QString &)> hook;
        {
            std::lock_guard<std::mutex> g(gSaveHookMutex);
            hook = gSaveHook;
        }
        if (hook) hook(QFile::decodeName(tmpl));
    }
    if (::rename(tmpl.constData(), target.constData()) != 0) {
        int e = errno;
        ::unlink(tmpl.constData());
        return setErr(QStringLiteral("rename failed: ") + QString::fromLocal8Bit(std::strerror(e)));
    }
    // Make the rename itself durable.
    QByteArray dir = QFile::encodeName(QFileInfo(real).absolutePath());
    int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}
