// MIME decoding of sample mails: date, subject, header lines, body text in
// the usual encodings and character sets, attachments saved safely.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <thread>

#include "services/mimemessage.h"
#include "support/files.h"

using mail::MimeMessage;

namespace {

QByteArray Sample(const char *name) { return ReadFileBytes(TestDataPath(QStringLiteral("mails/raw/") + name)); }

const QString kBody = QStringLiteral(
    "Device ID\tA01\r\nBATV\tCHGV\tSIG\tTEMP\r\n12\t13\t14\t25\r\nTIME\tCH01\tCH02\tCH03\r\n"
    "2019-01-29 12:00:00\t100\t200\t300\r\n");

TDateTime Utc(int y, int mo, int d, int h, int mi, int s) {
    return dt::FromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toLocalTime());
}

}  // namespace

TEST(MimeMessage, DecodesBodiesInTheirEncodingsAndCharsets) {
    struct Case {
        const char *file;
        QString subject;
        QString body;
        TDateTime date;
    };
    const Case cases[] = {
        {"utf8_qp_single.eml", QStringLiteral("数据 A01 报告"), QStringLiteral("温度报告 Chinese text\r\n") + kBody,
         Utc(2019, 1, 29, 4, 34, 56)},
        {"gb2312_mixed_attachment.eml", QStringLiteral("设备 A01"), QStringLiteral("设备数据\r\n") + kBody,
         Utc(2019, 1, 30, 0, 0, 0)},
        {"alternative_plain_html.eml", QStringLiteral("A02 alt"), QString(kBody).replace("A01", "A02"),
         Utc(2019, 1, 31, 9, 10, 11)},
        {"gbk_8bit.eml", QStringLiteral("报告 A01 鍩"), QStringLiteral("鍩 GBK\r\n") + kBody,
         Utc(2019, 1, 29, 4, 34, 56)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray raw = Sample(c.file);
        ASSERT_FALSE(raw.isEmpty());
        MimeMessage m;
        ASSERT_TRUE(m.Parse(raw));
        EXPECT_EQ(m.Subject(), c.subject);
        EXPECT_EQ(m.BodyText(), c.body);
        ASSERT_TRUE(m.Date().has_value());
        EXPECT_NEAR(*m.Date(), c.date, dt::kOneSecond / 2);
    }
}

TEST(MimeMessage, LastPlainTextPartIsTheBody) {
    const QByteArray raw =
        "Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"M\"\r\n\r\n"
        "--M\r\nContent-Type: text/plain\r\n\r\nfirst plain\r\n"
        "--M\r\nContent-Type: multipart/alternative; boundary=\"A\"\r\n\r\n"
        "--A\r\nContent-Type: text/plain\r\n\r\nsecond plain\r\n"
        "--A\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--A--\r\n"
        "--M--\r\n";
    MimeMessage m;
    ASSERT_TRUE(m.Parse(raw));
    EXPECT_EQ(m.BodyText(), QStringLiteral("second plain\r\n"));

    const QByteArray htmlOnly =
        "Subject: x\r\nContent-Type: multipart/alternative; boundary=\"A\"\r\n\r\n"
        "--A\r\nContent-Type: text/html\r\n\r\n<p>only html</p>\r\n--A--\r\n";
    ASSERT_TRUE(m.Parse(htmlOnly));
    EXPECT_EQ(m.BodyText(), QStringLiteral("<p>only html</p>\r\n"));
}

TEST(MimeMessage, HeaderLinesAreUnfoldedInOrder) {
    MimeMessage m;
    ASSERT_TRUE(m.Parse(Sample("cst_folded.eml")));
    const QStringList h = m.RawHeaderLines();
    ASSERT_EQ(h.size(), 4);
    EXPECT_EQ(h[0], QStringLiteral("From: logger@example.com"));
    EXPECT_EQ(h[1], QStringLiteral("Subject: A01 folded part"));
    EXPECT_EQ(h[2], QStringLiteral("Date: Tue, 29 Jan 2019 12:34:56 +0800 (CST)"));
    EXPECT_EQ(h[3], QStringLiteral("X-Note: plain"));
    EXPECT_EQ(m.BodyText(), kBody);
}

TEST(MimeMessage, MissingOrUnreadableDateGivesNoDate) {
    MimeMessage m;
    ASSERT_TRUE(m.Parse(Sample("no_date.eml")));
    EXPECT_FALSE(m.Date().has_value());
    ASSERT_TRUE(m.Parse("Subject: A01\r\nDate: not a date at all\r\n\r\nbody\r\n"));
    EXPECT_FALSE(m.Date().has_value());
    // A header only, as TOP n 0 gives it.
    ASSERT_TRUE(m.Parse("Subject: =?UTF-8?B?5rWL6K+V?=\r\nDate: Tue, 29 Jan 2019 12:34:56 +0000\r\n\r\n"));
    EXPECT_EQ(m.Subject(), QStringLiteral("测试"));
    EXPECT_TRUE(m.Date().has_value());
    EXPECT_TRUE(m.BodyText().isEmpty());
}

TEST(MimeMessage, AttachmentsAreSavedUnderASafeNameInsideTheFolder) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = tmp.filePath("TMP");
    MimeMessage m;
    ASSERT_TRUE(m.Parse(Sample("gb2312_mixed_attachment.eml")));
    ASSERT_EQ(m.Attachments().size(), 1);
    QStringList written;
    QString err;
    ASSERT_TRUE(mail::SaveAttachmentFiles(dir, m.Attachments(), -1, &written, &err)) << err.toStdString();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0], QDir(dir).filePath("evil.bin"));
    QFile f(written[0]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray expected;
    for (int i = 0; i < 256; ++i) expected += char(i);
    EXPECT_EQ(f.readAll(), expected);
    // Saving again never replaces a file: the name gets a number.
    ASSERT_TRUE(mail::SaveAttachmentFiles(dir, m.Attachments(), -1, &written, &err));
    EXPECT_EQ(written.last(), QDir(dir).filePath("evil_1.bin"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 2);
    EXPECT_FALSE(QFile::exists(tmp.filePath("evil.bin")));
}

// A name that is taken (by an earlier attachment, any other file, a dangling
// link) gets the next free number before its extension; the count cap
// leaves the rest unsaved.
TEST(MimeMessage, AttachmentFilesNeverReplaceAFile) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = tmp.filePath("TMP");
    ASSERT_TRUE(QDir().mkpath(dir));
    {
        QFile f(QDir(dir).filePath("config.xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    ASSERT_TRUE(QFile::link(tmp.filePath("nowhere"), QDir(dir).filePath("config_1.xml")));
    const QList<mail::MimeAttachment> list = {{"config.xml", "a"}, {"config.xml", "b"}, {"noext", "c"},
                                              {"noext", "d"},      {".hidden", "e"},    {"x.txt", "f"}};
    QStringList written;
    QString err;
    ASSERT_TRUE(mail::SaveAttachmentFiles(dir, list, 5, &written, &err)) << err.toStdString();
    const QDir d(dir);
    EXPECT_EQ(written, (QStringList{d.filePath("config_2.xml"), d.filePath("config_3.xml"), d.filePath("noext"),
                                    d.filePath("noext_1"), d.filePath(".hidden")}));
    QFile keep(d.filePath("config.xml"));
    ASSERT_TRUE(keep.open(QIODevice::ReadOnly));
    EXPECT_EQ(keep.readAll(), "keep");
    EXPECT_FALSE(QFile::exists(tmp.filePath("nowhere")));  // nothing written through the link
    EXPECT_FALSE(QFile::exists(d.filePath("x.txt")));      // past the cap
}

TEST(MimeMessage, SanitisedNames) {
    const std::pair<QString, QString> cases[] = {
        {"report.csv", "report.csv"},
        {"../../etc/passwd", "passwd"},
        {"C:\\dir\\a.txt", "a.txt"},
        {"..", "attachment"},
        {".", "attachment"},
        {"", "attachment"},
        {"a\nb\x01.txt", "a_b_.txt"},
        {"dir/", "attachment"},
        {QStringLiteral("数据.xls"), QStringLiteral("数据.xls")},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(MimeMessage::SanitiseFileName(in), out) << in.toStdString();
    EXPECT_LE(MimeMessage::SanitiseFileName(QString(300, QChar(0x6570))).toUtf8().size(), 200);
}

TEST(MimeMessage, ParsesOnSeveralThreadsAtOnce) {
    const QByteArray raw = Sample("gb2312_mixed_attachment.eml");
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                MimeMessage m;
                if (m.Parse(raw) && m.Subject() == QStringLiteral("设备 A01")) ++good;
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(good.load(), 200);
}

// A NUL byte in the subject does not end it: what follows (a device id) is
// still there, and the headers after it are read.
TEST(MimeMessage, SubjectWithANulByteIsReadWhole) {
    struct Case {
        const char *name;
        QByteArray subjectField;
        QString subject;
    };
    const Case cases[] = {
        {"plain", QByteArray("report\0 A01", 11), QStringLiteral("report") + QChar(0) + QStringLiteral(" A01")},
        {"encoded word after the NUL",
         QByteArray("x\0=?UTF-8?B?", 12) + QStringLiteral("设备 B02").toUtf8().toBase64() + "?=",
         QStringLiteral("x") + QChar(0) + QStringLiteral("设备 B02")},
        {"folded", QByteArray("a\0\r\n b A01", 10), QStringLiteral("a") + QChar(0) + QStringLiteral(" b A01")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray raw = "From: x@example.com\r\nSubject: " + c.subjectField +
                               "\r\nDate: Tue, 29 Jan 2019 04:00:00 +0000\r\n\r\nbody\r\n";
        MimeMessage m;
        ASSERT_TRUE(m.Parse(raw));
        EXPECT_EQ(m.Subject(), c.subject);
        ASSERT_TRUE(m.Date().has_value());
        EXPECT_NEAR(*m.Date(), Utc(2019, 1, 29, 4, 0, 0), dt::kOneSecond / 2);
    }
}
