// Fuzz target: any bytes as a retrieved mail, through decoding to its body
// text and its saved attachments. Decoding never crashes; every attachment
// is written inside the attachment folder and nowhere else, each to a file
// of its own (saving twice replaces nothing).
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "services/mimemessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static QTemporaryDir *root = new QTemporaryDir;
    const QString tmp = QDir(root->path()).filePath(QStringLiteral("TMP"));
    const QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(size));
    mail::MimeMessage m;
    QString error;
    if (!m.Parse(raw, &error)) {
        if (error.isEmpty()) std::abort();
        return 0;
    }
    const QString body = m.BodyText();
    if (!body.isEmpty() && !body.endsWith(QLatin1String("\r\n"))) std::abort();
    (void)m.Subject();
    (void)m.RawHeaderLines();
    QStringList written;
    QString saveError;
    if (mail::SaveAttachmentFiles(tmp, m.Attachments(), -1, &written, &saveError))
        mail::SaveAttachmentFiles(tmp, m.Attachments(), -1, &written, &saveError);
    if (QSet<QString>(written.begin(), written.end()).size() != written.size()) std::abort();
    const QString inside = QFileInfo(tmp).canonicalFilePath() + QLatin1Char('/');
    for (const QString &path : written) {
        const QFileInfo fi(path);
        if (!fi.exists() || !fi.canonicalFilePath().startsWith(inside)) std::abort();
        if (fi.canonicalPath() + QLatin1Char('/') != inside) std::abort();  // no sub-folder either
    }
    // Nothing appeared beside the folder.
    const QStringList rootEntries =
        QDir(root->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (rootEntries.size() > 1 || (rootEntries.size() == 1 && rootEntries.first() != QLatin1String("TMP")))
        std::abort();
    QDir(tmp).removeRecursively();
    return 0;
}
