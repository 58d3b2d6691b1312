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

// Reads a raw mail from the test data folder under "mails/raw/". A missing file gives empty bytes,
// which is why callers assert the result is not empty before parsing it.
QByteArray Sample(const char *name) { return ReadFileBytes(TestDataPath(QStringLiteral("mails/raw/") + name)); }

// The logger's tab-separated table that the sample bodies end with. Its lines end in CR LF, so a
// decoded body must keep CR LF ends to compare equal, down to the final CR LF.
const QString kBody = QStringLiteral(
    "Device ID\tA01\r\nBATV\tCHGV\tSIG\tTEMP\r\n12\t13\t14\t25\r\nTIME\tCH01\tCH02\tCH03\r\n"
    "2019-01-29 12:00:00\t100\t200\t300\r\n");

// Builds the expected instant from UTC fields and converts it to local time before making a
// TDateTime. Because every date check compares against this value, MimeMessage::Date must also
// give local time.
TDateTime Utc(int y, int mo, int d, int h, int mi, int s) {
    return dt::FromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toLocalTime());
}

}  // namespace

// Each sample file must give exactly the subject and body listed. Its date must match within half
// a second, since TDateTime is compared as a number with a tolerance.
TEST(MimeMessage, DecodesBodiesInTheirEncodingsAndCharsets) {
    struct Case {
        const char *file;
        QString subject;
        QString body;
        TDateTime date;
    };
    // The alternative mail's expected body is kBody with its device id changed to A02, so the
    // plain part is the body and not the html one.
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
        // Adds the file name to every failure message raised inside this loop iteration.
        SCOPED_TRACE(c.file);
        const QByteArray raw = Sample(c.file);
        ASSERT_FALSE(raw.isEmpty());
        MimeMessage m;
        // ASSERT_TRUE inside this loop ends the whole test on a failed parse, so the cases after
        // it are not checked; the EXPECT lines that follow only record a failure and go on.
        ASSERT_TRUE(m.Parse(raw));
        EXPECT_EQ(m.Subject(), c.subject);
        EXPECT_EQ(m.BodyText(), c.body);
        ASSERT_TRUE(m.Date().has_value());
        EXPECT_NEAR(*m.Date(), c.date, dt::kOneSecond / 2);
    }
}

// The body is the last text/plain part in document order, even when it sits inside a nested
// multipart/alternative. A mail with no plain part falls back to its html text, which is returned
// as it is.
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
    // "first plain" comes earlier at the top level, and "second plain" inside the nested
    // alternative wins because it is found later.
    EXPECT_EQ(m.BodyText(), QStringLiteral("second plain\r\n"));

    const QByteArray htmlOnly =
        "Subject: x\r\nContent-Type: multipart/alternative; boundary=\"A\"\r\n\r\n"
        "--A\r\nContent-Type: text/html\r\n\r\n<p>only html</p>\r\n--A--\r\n";
    // The same MimeMessage is reused, so Parse must replace the earlier body rather than keep
    // "second plain".
    ASSERT_TRUE(m.Parse(htmlOnly));
    EXPECT_EQ(m.BodyText(), QStringLiteral("<p>only html</p>\r\n"));
}

TEST(MimeMessage, HeaderLinesAreUnfoldedInOrder) {
    MimeMessage m;
    ASSERT_TRUE(m.Parse(Sample("cst_folded.eml")));
    const QStringList h = m.RawHeaderLines();
    // Exactly four lines: folded continuations are joined into their field and do not show up as
    // lines of their own.
    ASSERT_EQ(h.size(), 4);
    EXPECT_EQ(h[0], QStringLiteral("From: logger@example.com"));
    EXPECT_EQ(h[1], QStringLiteral("Subject: A01 folded part"));
    // RawHeaderLines gives the unfolded text as written, with the trailing zone comment kept, not
    // a decoded value.
    EXPECT_EQ(h[2], QStringLiteral("Date: Tue, 29 Jan 2019 12:34:56 +0800 (CST)"));
    EXPECT_EQ(h[3], QStringLiteral("X-Note: plain"));
    EXPECT_EQ(m.BodyText(), kBody);
}

// Both a missing Date field and one that cannot be read give no value at all, rather than a
// default time.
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

// The target folder "TMP" does not exist beforehand, unlike in the next test, so
// SaveAttachmentFiles must create it.
TEST(MimeMessage, AttachmentsAreSavedUnderASafeNameInsideTheFolder) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = tmp.filePath("TMP");
    MimeMessage m;
    ASSERT_TRUE(m.Parse(Sample("gb2312_mixed_attachment.eml")));
    ASSERT_EQ(m.Attachments().size(), 1);
    QStringList written;
    QString err;
    // The third argument is the count cap (5 in the next test). Here it is -1, and the one
    // attachment is written. On failure, err is printed with the assertion.
    ASSERT_TRUE(mail::SaveAttachmentFiles(dir, m.Attachments(), -1, &written, &err)) << err.toStdString();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0], QDir(dir).filePath("evil.bin"));
    QFile f(written[0]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray expected;
    // The expected content is every byte value from 0 to 255 in order. Any text conversion or
    // line-end translation on writing would therefore show as a mismatch.
    for (int i = 0; i < 256; ++i) expected += char(i);
    EXPECT_EQ(f.readAll(), expected);
    // Saving again never replaces a file: the name gets a number.
    ASSERT_TRUE(mail::SaveAttachmentFiles(dir, m.Attachments(), -1, &written, &err));
    // Reads written.last(), so the check holds whether the list is appended to or refilled.
    EXPECT_EQ(written.last(), QDir(dir).filePath("evil_1.bin"));
    // Two files: the first save is left untouched, and the second save wrote a numbered copy
    // beside it.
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
    // Here the folder already exists, so the name clashes come from files placed in it beforehand.
    ASSERT_TRUE(QDir().mkpath(dir));
    {
        QFile f(QDir(dir).filePath("config.xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    ASSERT_TRUE(QFile::link(tmp.filePath("nowhere"), QDir(dir).filePath("config_1.xml")));
    // Six attachments against a cap of 5. The two config.xml files become config_2 and config_3
    // past the existing names. The second "noext" gets "_1" with no extension after it. ".hidden"
    // is free and keeps its name. The sixth file, x.txt, is not written.
    const QList<mail::MimeAttachment> list = {{"config.xml", "a"}, {"config.xml", "b"}, {"noext", "c"},
                                              {"noext", "d"},      {".hidden", "e"},    {"x.txt", "f"}};
    QStringList written;
    QString err;
    // Reaching the count cap is not a failure: the call still returns true.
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

// Only the last path component is kept, for both '/' and '\' separators. Names that are empty,
// ".", "..", or end in a separator become "attachment". Control characters such as newline and
// 0x01 become '_'. Non-ASCII letters are kept.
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
    // 300 copies of one non-ASCII character. The limit is on UTF-8 bytes (at most 200), not on
    // characters.
    EXPECT_LE(MimeMessage::SanitiseFileName(QString(300, QChar(0x6570))).toUtf8().size(), 200);
}

// Four threads each parse the same shared bytes 50 times, each into its own MimeMessage. All 200
// parses must succeed with the right subject, so Parse must keep no shared mutable state between
// instances.
TEST(MimeMessage, ParsesOnSeveralThreadsAtOnce) {
    const QByteArray raw = Sample("gb2312_mixed_attachment.eml");
    std::vector<std::thread> threads;
    // Atomic because all four threads increment it at once.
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
        // The Date field after the subject is still found, which shows header reading went past
        // the NUL.
        EXPECT_NEAR(*m.Date(), Utc(2019, 1, 29, 4, 0, 0), dt::kOneSecond / 2);
    }
}

// A plain text mail is read without the message parser: its body, date and
// subject are what the parser gives for the same mail (which it reads when
// a Content-Disposition header is there), whatever its line ends, charset
// and transfer encoding.
TEST(MimeMessage, PlainMailsReadAsTheMessageParserReadsThem) {
    // The first nine heads are plain mails, including a folded charset parameter, mixed-case type
    // names and an unknown charset. The rest are not plain. The last one is 42 bytes long so that
    // it keeps a NUL inside the charset name.
    const QByteArray heads[] = {
        "",
        "Content-Type: text/plain\r\n",
        "Content-Type: TEXT/Plain; charset=us-ascii\r\n",
        "Content-Type: text/plain; charset=\"gb2312\"\r\n",
        "Content-Type: text/plain;\r\n charset=gbk\r\n",
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n",
        "Content-Transfer-Encoding: 7BIT\r\n",
        "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: binary\r\n",
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=no-such-set\r\n",
        // Not plain: read by the parser either way.
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n",
        "Content-Type: text/html; charset=utf-8\r\n",
        "Content-Type: text/plain; charset=utf-8; format=flowed\r\n",
        "Content-Type: text/plain; name=a.txt\r\n",
        "Content-Type: text/plain\r\nContent-Type: text/plain\r\n",
        "not a header\r\n",
        QByteArray("Content-Type: text/plain; charset=utf\0-8\r\n", 42),
    };
    // Line-end and content edge cases: no final line end, LF only, trailing empty lines, an empty
    // body, a lone CR, UTF-8 bytes, non-UTF-8 bytes, trailing blanks, and text that looks like a
    // quoted-printable escape or an escaped "From". Both paths must treat each of them alike.
    const QByteArray bodies[] = {
        "Device ID\tA01\r\nline2\r\n",
        "Device ID\tA01\r\nline2",
        "a\nb\n",
        "a\r\n\r\n\r\n",
        "",
        "x\ry\r\n",
        "caf\xc3\xa9 \xe6\x95\xb0\xe6\x8d\xae\r\n",
        "\xca\xfd\xbe\xdd A01\r\n",
        "trailing  \r\n\r\n  \r\n",
        "=41 ..x\r\n>From\r\n",
    };
    int compared = 0;
    for (const QByteArray &head : heads)
        for (const QByteArray &body : bodies)
            for (const bool lf : {false, true}) {
                QByteArray raw =
                    "Subject: data A01 \r\nDate: Thu, 10 Dec 2026 08:00:00 +0800\r\n" + head + "\r\n" + body;
                // The LF variant rewrites every CR LF, in the header and the body alike. Bodies
                // that already use bare LF are left unchanged.
                if (lf) raw.replace("\r\n", "\n");
                SCOPED_TRACE(raw.toStdString());
                MimeMessage plain, parsed;
                const bool ok = plain.Parse(raw);
                // Prefixing a Content-Disposition field sends the same mail through the message
                // parser. Both paths must agree on success before their results are compared.
                ASSERT_EQ(ok, parsed.Parse("Content-Disposition: inline\r\n" + raw));
                if (!ok) continue;
                ++compared;
                EXPECT_EQ(plain.BodyText(), parsed.BodyText());
                EXPECT_EQ(plain.Subject(), QStringLiteral("data A01"));
                EXPECT_EQ(plain.Date(), parsed.Date());
                EXPECT_EQ(plain.Attachments().size(), parsed.Attachments().size());
            }
    // 16 heads, 10 bodies and 2 line-end styles give 320, so every combination must parse.
    EXPECT_EQ(compared, int(std::size(heads) * std::size(bodies) * 2));
    MimeMessage gb;
    ASSERT_TRUE(gb.Parse("Subject: x\r\nContent-Type: text/plain; charset=gb2312\r\n\r\n\xca\xfd\xbe\xdd"));
    // The body has no final line end, yet the expected text ends in CR LF, so one is added.
    EXPECT_EQ(gb.BodyText(), QStringLiteral("数据\r\n"));
}

// The header alone (a TOP answer) gives the date, subject and header lines
// the whole mail gives: folded and encoded fields, blanks around a value,
// the last of two fields of a name.
TEST(MimeMessage, HeaderAloneReadsAsTheWholeMail) {
    struct Case {
        const char *name;
        QByteArray header;
        QString subject;
        std::optional<TDateTime> date;
    };
    // At 08:00 in +0800 this is midnight UTC, the same instant that the +0000 and GMT cases give.
    const TDateTime at = Utc(2026, 12, 10, 0, 0, 0);
    const Case cases[] = {
        {"plain", "Subject: data A01\r\nDate: Thu, 10 Dec 2026 08:00:00 +0800\r\n", QStringLiteral("data A01"), at},
        {"blanks around", "Subject:   data A01 \t\r\nDate:  Thu, 10 Dec 2026 00:00:00 +0000  \r\n",
         QStringLiteral("data A01"), at},
        {"folded", "Subject: data\r\n\tA01\r\nDate: Thu,\r\n 10 Dec 2026 00:00:00 GMT\r\n", QStringLiteral("data\tA01"),
         at},
        {"encoded words over two lines", "Subject: =?UTF-8?B?5pWw5o2u?=\r\n =?UTF-8?B?IEEwMQ==?=\r\n",
         QStringLiteral("数据 A01"), std::nullopt},
        {"GB2312 word", "Subject: =?gb2312?B?yv2+3SBBMDE=?=\r\nDate: garbage\r\n", QStringLiteral("数据 A01"),
         std::nullopt},
        {"raw UTF-8", "Subject: \xe6\x95\xb0\xe6\x8d\xae A01\r\n", QStringLiteral("数据 A01"), std::nullopt},
        {"the last of two",
         "Subject: first\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\nSubject: data A01\r\n"
         "Date: Thu, 10 Dec 2026 00:00:00 +0000\r\n",
         QStringLiteral("data A01"), at},
        {"none", "From: a@example.com\r\n", QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MimeMessage head, whole;
        // The header ends with its empty line, as a TOP answer does. ParseHeader's result is not
        // checked.
        head.ParseHeader(c.header + "\r\n");
        ASSERT_TRUE(whole.Parse(c.header + "\r\nDevice ID\tA01\r\n"));
        EXPECT_EQ(head.Subject(), c.subject);
        EXPECT_EQ(whole.Subject(), c.subject);
        EXPECT_EQ(head.Date().has_value(), c.date.has_value());
        if (c.date && head.Date()) {
            EXPECT_NEAR(*head.Date(), *c.date, dt::kOneSecond / 2);
        }
        EXPECT_EQ(head.Date(), whole.Date());
        EXPECT_EQ(head.RawHeaderLines(), whole.RawHeaderLines());
    }
}

// A mail sent by a server that adds its own CR to lines ending in CR LF (every
// line ends in CR CR LF) reads as its CR LF twin: the same date, subject,
// body and attachments, as a whole mail and as a header alone. A mail whose
// header lines end in CR LF is left as it is, whatever its body holds.
TEST(MimeMessage, DoubledCarriageReturnsReadAsTheCrLfTwin) {
    const char *samples[] = {"utf8_qp_single.eml", "gb2312_mixed_attachment.eml", "alternative_plain_html.eml",
                             "gbk_8bit.eml", "cst_folded.eml"};
    for (const char *file : samples) {
        SCOPED_TRACE(file);
        QByteArray twin = Sample(file);
        // Normalises the sample to CR LF everywhere: CR LF first becomes LF, then every LF becomes
        // CR LF, so bare LFs in the file end up as CR LF too.
        twin.replace("\r\n", "\n").replace("\n", "\r\n");
        QByteArray doubled = twin;
        doubled.replace("\r\n", "\r\r\n");
        EXPECT_EQ(mail::SingleCrLineEnds(doubled), twin);
        MimeMessage a, b;
        ASSERT_TRUE(a.Parse(twin));
        ASSERT_TRUE(b.Parse(doubled));
        EXPECT_EQ(b.Subject(), a.Subject());
        EXPECT_EQ(b.Date(), a.Date());
        EXPECT_EQ(b.BodyText(), a.BodyText());
        EXPECT_TRUE(b.BodyText().contains("Device ID\tA0"));
        ASSERT_EQ(b.Attachments().size(), a.Attachments().size());
        // Attachment contents are compared byte for byte, so the undoubling must not touch decoded
        // binary data.
        for (qsizetype i = 0; i < a.Attachments().size(); ++i)
            EXPECT_EQ(b.Attachments()[i].data, a.Attachments()[i].data);
        // A TOP answer: the header and its empty line.
        const QByteArray head = doubled.left(doubled.indexOf("\r\r\n\r\r\n") + 6);
        MimeMessage h;
        h.ParseHeader(head);
        EXPECT_EQ(h.Subject(), a.Subject());
        EXPECT_EQ(h.Date(), a.Date());
        EXPECT_EQ(h.RawHeaderLines(), a.RawHeaderLines());
        // A delivery agent's lines in front, with CR LF ends of their own.
        for (const QByteArray &front :
             {QByteArray("Return-Path: <logger@example.com>\r\n"),
              QByteArray("Return-Path: <logger@example.com>\r\nDelivered-To: centre@example.com\r\n")}) {
            SCOPED_TRACE(front.toStdString());
            // Leading lines that end in a single CR LF do not stop the conversion: the doubled
            // lines after them are still undoubled, and the front lines are kept as they are.
            EXPECT_EQ(mail::SingleCrLineEnds(front + doubled), front + twin);
            MimeMessage f;
            ASSERT_TRUE(f.Parse(front + doubled));
            EXPECT_EQ(f.Subject(), a.Subject());
            EXPECT_EQ(f.Date(), a.Date());
            EXPECT_EQ(f.BodyText(), a.BodyText());
            MimeMessage fh;
            fh.ParseHeader(front + head);
            EXPECT_EQ(fh.Date(), a.Date());
            // Each front line ends in one '\n', so skipping that many unfolded lines leaves
            // exactly the mail's own header lines.
            EXPECT_EQ(fh.RawHeaderLines().mid(front.count('\n')), a.RawHeaderLines());
        }
    }
    // Left alone: CR LF headers with CR CR LF in the body, LF lines, one
    // doubled line among CR LF ones, a CR LF line after doubled ones, a CR LF
    // empty line after doubled lines.
    const QByteArray crlfHead = "Subject: A01\r\nDate: Tue, 29 Jan 2019 12:34:56 +0800\r\n\r\nx\r\r\ny\r\r\n";
    const QByteArray lf = "Subject: A01\nDate: Tue, 29 Jan 2019 12:34:56 +0800\n\nx\r\r\n";
    const QByteArray mixed = "Subject: A01\r\r\nDate: Tue, 29 Jan 2019 12:34:56 +0800\r\n\r\nx\r\r\n";
    const QByteArray lastDoubled = "Subject: A01\r\nDate: Tue, 29 Jan 2019 12:34:56 +0800\r\r\n\r\nx\r\r\n";
    const QByteArray emptyLineCrLf = "Subject: A01\r\r\nDate: Tue, 29 Jan 2019 12:34:56 +0800\r\r\n\r\nx\r\r\n";
    // The empty input and a lone CR CR LF line are also returned unchanged.
    for (const QByteArray &raw : {crlfHead, lf, mixed, lastDoubled, emptyLineCrLf, QByteArray(), QByteArray("\r\r\n")})
        EXPECT_EQ(mail::SingleCrLineEnds(raw), raw) << raw.toStdString();
}

// Whether a mail has a text part: a mail whose every part is an attachment
// has none.
TEST(MimeMessage, TellsAMailWithoutATextPart) {
    const QByteArray head = "From: a@example.com\r\nSubject: A01\r\nDate: Tue, 29 Jan 2019 12:34:56 +0800\r\n";
    struct Case {
        const char *why;
        QByteArray raw;
        bool text;
    };
    const Case cases[] = {
        {"plain", head + "\r\nDevice ID\tA01\r\n", true},
        {"html only", head + "MIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n", true},
        {"one attachment",
         head + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n"
                "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.bin\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--B--\r\n",
         false},
        {"a single part that is an attachment",
         head +
             "MIME-Version: 1.0\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n",
         false},
        {"text and attachment",
         head +
             "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n"
             "Content-Type: text/plain\r\n\r\nDevice ID\tA01\r\n--B\r\nContent-Type: application/octet-stream\r\n\r\nx\r\n"
             "--B--\r\n",
         true},
    };
    for (const Case &c : cases) {
        MimeMessage m;
        ASSERT_TRUE(m.Parse(c.raw)) << c.why;
        EXPECT_EQ(m.HasTextPart(), c.text) << c.why;
    }
}
