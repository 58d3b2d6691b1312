// Data-mail bodies and date headers.
#include <gtest/gtest.h>

#include <QFile>
#include <QStringDecoder>
#include <cstdlib>

#include "acquisition/mailparser.h"
#include "config/config.h"
#include "support/config_fixture.h"
#include "support/files.h"

#include <QTemporaryDir>

namespace {

// Loads a sample under the mails folder of the test data as raw bytes; each caller decodes it
// itself, so one test can read a body as UTF-8 and another through a different codec.
QByteArray readSample(const char *name) { return ReadFileBytes(TestDataPath(QStringLiteral("mails/") + name)); }

// Dates are compared as text in the "yyyy/MM/dd hh:mm:ss" form the expectations use, so a failing
// check prints a readable stamp instead of a bare TDateTime number.
QString dtText(TDateTime t) { return dt::ToText(t); }

// A body in the usual layout, built from its lines joined by CR LF.
QString crlf(std::initializer_list<const char *> lines) {
    // Every line, the last one included, gets its CR LF, so a body built here never ends in an
    // unterminated line; cases that need a last line without a line end write their string by
    // hand.
    QString s;
    for (const char *l : lines) s += QString::fromUtf8(l) + "\r\n";
    return s;
}

// TIME followed by four channel names; placed after the status lines, it lets the next line be
// read as a time stamp and channel values.
const char *const kChHeader = "TIME\tCH01\tCH02\tCH03\tCH04";

TEST(Parser, StandardSample) {
    const QByteArray raw = readSample("standard.txt");
    ASSERT_FALSE(raw.isEmpty());
    TMonitorDataSource r;
    // The standard sample must decode in full: id, the four status values, the stamp and the
    // channel values.
    ASSERT_TRUE(ParseDataMailBody(QString::fromUtf8(raw), r));
    EXPECT_EQ(r.devID, "A01");
    EXPECT_EQ(r.batVol, 3612);
    EXPECT_EQ(r.chgVol, 4105);
    EXPECT_EQ(r.sigValue, -71);
    EXPECT_EQ(r.temperature, -5);
    EXPECT_EQ(dtText(r.datetime), "2019/01/29 12:00:00");
    EXPECT_EQ(r.chValue[0], 100);
    EXPECT_EQ(r.chValue[3], 400);
    // The sample carries four channel values (100 to 400), so the fifth channel stays at 0.
    EXPECT_EQ(r.chValue[4], 0);
}

TEST(Parser, AllThirtyTwoChannels) {
    TMonitorDataSource r;
    ASSERT_TRUE(ParseDataMailBody(QString::fromUtf8(readSample("full32.txt")), r));
    EXPECT_EQ(r.devID, "SITE-7");
    EXPECT_EQ(dtText(r.datetime), "2026/12/12 08:30:15");
    // Channel k holds (k + 1) * 10, so index 0 is 10 and index 31 is 320; streaming k names the
    // index that failed.
    for (int k = 0; k < 32; ++k) EXPECT_EQ(r.chValue[k], (k + 1) * 10) << k;
    EXPECT_EQ(r.temperature, 25);
}

TEST(Parser, BodiesThatCameAsBase64AndGb2312) {
    // Both samples are stored base64-encoded; one decodes as UTF-8 and the other as GB2312, and
    // both must give the same record.
    QByteArray gb = QByteArray::fromBase64(readSample("gb2312_base64.txt"));
    QByteArray u8 = QByteArray::fromBase64(readSample("utf8_base64.txt"));
    ASSERT_FALSE(u8.isEmpty());
    QStringDecoder dec("GB2312");
    std::vector<QString> bodies{QString::fromUtf8(u8)};
    // The GB2312 body is checked only where the Qt build offers that codec, since isValid is false
    // otherwise; the UTF-8 body is checked either way.
    if (dec.isValid()) bodies.push_back(dec.decode(gb));
    for (const QString &body : bodies) {
        TMonitorDataSource r;
        ASSERT_TRUE(ParseDataMailBody(body, r));
        EXPECT_EQ(r.devID, QString::fromUtf8("测站A01"));
        EXPECT_EQ(r.batVol, 3590);
        EXPECT_EQ(r.sigValue, -80);
        EXPECT_EQ(r.temperature, 12);
        EXPECT_EQ(r.chValue[0], 11);
        EXPECT_EQ(r.chValue[1], 22);
        EXPECT_EQ(dtText(r.datetime), "2020/02/03 04:05:06");
    }
}

TEST(Parser, LfOnlyBodyReadsLikeCrLf) {
    QString body = QString::fromUtf8(readSample("standard.txt"));
    // Removing every CR turns each CR LF of the sample into a bare LF.
    body.remove(QLatin1Char('\r'));
    TMonitorDataSource r;
    ASSERT_TRUE(ParseDataMailBody(body, r));
    EXPECT_EQ(r.devID, "A01");
    EXPECT_EQ(r.temperature, -5);
    EXPECT_EQ(r.chValue[3], 400);
    // An LF-only body whose channel header is broken is refused like a CR LF one.
    TMonitorDataSource r2;
    // CH02 sits on a line of its own, so the channel header is split across lines as in the
    // BrokenHeader case of RefusedBodiesStayReset.
    EXPECT_FALSE(ParseDataMailBody("Device ID\tA\nBATV\tCHGV\n1\t2\t3\t4\nTIME\tCH01\nCH02\n", r2));
}

// Each case starts from a record filled with stale values and checks that a refusal wipes them:
// devID empty, batVol and channel 6 at 0, and the refusal kind as listed.
TEST(Parser, RefusedBodiesStayReset) {
    struct Case {
        const char *why;
        QString body;
        TBodyRefusal::Kind kind;
    };
    // A missing "Device ID" label, an empty body and free text all give NoData; a label followed
    // by blanks only gives NoDeviceId; "CH" runs that do not form one channel header give
    // BrokenHeader.
    const std::vector<Case> cases{
        {"no Device ID", crlf({"Device: A01", "BATV\tCHGV", "1\t2\t3\t4", kChHeader, "2019-01-29 12:00:00\t1\t2\t"}),
         TBodyRefusal::NoData},
        {"empty", "", TBodyRefusal::NoData},
        {"a person's note", crlf({"Hello,", "the logger at the weir is back online.", "Regards"}),
         TBodyRefusal::NoData},
        // Header holds only CH01 after a status header with "CH": no third "CH".
        {"no third CH",
         crlf({"Device ID\tA01", "BATV\tCHGV\tS\tT", "1\t2\t3\t4", "TIME\tCH01", "2019-01-29 12:00:00\t5\t"}),
         TBodyRefusal::BrokenHeader},
        {"channel header broken across lines",
         crlf({"Device ID\tA01", "BATV\tCHGV\tS\tT", "1\t2\t3\t4", "TIME\tCH01", "CH02", "2019-01-29 12:00:00\t5\t"}),
         TBodyRefusal::BrokenHeader},
        {"no id after the TAB", crlf({"Device ID\t  ", "BATV", "1\t2\t3\t4"}), TBodyRefusal::NoDeviceId},
    };
    for (const Case &c : cases) {
        TMonitorDataSource r;
        r.devID = "stale";
        r.batVol = 9;
        r.chValue[5] = 9;
        // Taken just before the call; the five-second tolerance on datetime allows for a slow run
        // while still ruling out a stale or zero stamp.
        const TDateTime before = dt::Now();
        TBodyRefusal why;
        EXPECT_FALSE(ParseDataMailBody(c.body, r, &why)) << c.why;
        EXPECT_EQ(why.kind, c.kind) << c.why;
        EXPECT_TRUE(r.devID.isEmpty()) << c.why;
        EXPECT_EQ(r.batVol, 0) << c.why;
        EXPECT_EQ(r.chValue[5], 0) << c.why;
        EXPECT_NEAR(r.datetime, before, 5 * dt::kOneSecond) << c.why;
    }
}

TEST(Parser, NoSecondChIsAccepted) {
    // Fewer than two "CH": nothing to check, the body is decoded.
    TMonitorDataSource r;
    // This body holds no "CH" at all, so no header check applies and the status line is still
    // read.
    EXPECT_TRUE(ParseDataMailBody(crlf({"Device ID\tB7", "BATV", "1\t2\t3\t4"}), r));
    EXPECT_EQ(r.devID, "B7");
    // The fourth field of the line after BATV, 4, is the temperature.
    EXPECT_EQ(r.temperature, 4);
}

// Each row is a whole one-line body. An empty expected id means the call must fail with NoDeviceId
// and leave devID empty; any other id means success with kind None.
TEST(Parser, IdentificationLine) {
    struct Case {
        QString line;
        QString id;  // empty: refused, no device id
    } cases[] = {
        {"Device ID\tA01\r\n", "A01"},
        {"Device ID A01\r\n", "Device ID A01"},  // no TAB: the whole line before CR
        {"Device ID\tA01", ""},                  // last line without CR: no id
        {"Device ID\t A 01 \r\n", "A 01"},       // blanks around the id are not its
        {"Device ID\tA01 \t  \r\n", "A01"},      // nor are blanks and tabs after it
        {"X\rDevice ID\tA01\r\n", "A01"},        // a lone CR ends a line
        {"Device ID\tA01\r", "A01"},             // ... also the last one
        {"Device ID\t\r\n", ""},
        {"Device ID\t \t \r\n", ""},  // blanks only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        TMonitorDataSource r;
        TBodyRefusal why;
        // The return value must agree with whether an id was found, so an id is never reported
        // together with a failure.
        EXPECT_EQ(ParseDataMailBody(c.line, r, &why), !c.id.isEmpty());
        EXPECT_EQ(r.devID, c.id);
        EXPECT_EQ(why.kind, c.id.isEmpty() ? TBodyRefusal::NoDeviceId : TBodyRefusal::None);
    }
}

// Loggers and gateways that end lines in a lone CR: read as CR LF, never as
// one long line that gives a row of zeros.
TEST(Parser, CrOnlyBodyReadsLikeCrLf) {
    QString body = QString::fromUtf8(readSample("standard.txt"));
    // Checks that the sample really uses CR LF, so the replace below produces a CR-only body
    // instead of leaving an LF sample untouched.
    ASSERT_TRUE(body.contains("\r\n"));
    body.replace("\r\n", "\r");
    TMonitorDataSource r;
    ASSERT_TRUE(ParseDataMailBody(body, r));
    EXPECT_EQ(r.devID, "A01");
    EXPECT_EQ(r.batVol, 3612);
    EXPECT_EQ(r.temperature, -5);
    EXPECT_EQ(r.chValue[3], 400);
    EXPECT_EQ(dtText(r.datetime), "2019/01/29 12:00:00");
    // Line ends of all three kinds in one body.
    TMonitorDataSource m;
    // Here CR ends the id line, LF the status header, CR LF the status values, and CR both the
    // channel header and the data line; since 8 is followed by a CR it is kept as channel 2.
    ASSERT_TRUE(
        ParseDataMailBody("Device ID\tB2\rBATV\tCHGV\n1\t2\t3\t4\r\nTIME\tCH01\tCH02\r2019-01-29 12:00:00\t7\t8\r", m));
    EXPECT_EQ(m.devID, "B2");
    EXPECT_EQ(m.temperature, 4);
    EXPECT_EQ(m.chValue[1], 8);
    // Line ends converted twice (CR CR LF) are one line end each.
    QString twice = QString::fromUtf8(readSample("standard.txt"));
    // Each CR LF becomes CR CR LF; the status and channel values must still come out as in the
    // plain sample.
    twice.replace("\r\n", "\r\r\n");
    TMonitorDataSource t;
    ASSERT_TRUE(ParseDataMailBody(twice, t));
    EXPECT_EQ(t.devID, "A01");
    EXPECT_EQ(t.temperature, -5);
    EXPECT_EQ(t.chValue[3], 400);
}

TEST(Parser, StatusLines) {
    struct Case {
        const char *why;
        QString body;
        int bat, chg, sig, tmp;
        int badLine = 0;  // refused: the line and the field named
        const char *badField = "";
        const char *badText = "";
    };
    const QString id = "Device ID\tA\r\nBATV\r\n";
    const std::vector<Case> cases{
        {"plain", id + "12\t13\t14\t25\r\n", 12, 13, 14, 25},
        {"last line without line end", id + "12\t13\t14\t25", 12, 13, 14, 25},
        {"blanks after the last value", id + "14018\t15018\t58\t318   \r\n", 14018, 15018, 58, 318},
        {"blanks and tabs around values", id + " 12 \t13  \t 14\t25 \t \r\n", 12, 13, 14, 25},
        {"five fields, then a later BATV line", id + "12\t13\t14\t25\t26\r\nBATV again\r\n1\t2\t3\t4\r\n", 1, 2, 3, 4},
        {"signs", id + "-1\t+2\t-3\t-40\r\n", -1, 2, -3, -40},
        {"min int", id + "-2147483648\t0\t0\t0\r\n", -2147483647 - 1, 0, 0, 0},
        {"no next line", "Device ID\tA\r\nBATV", 0, 0, 0, 0},
        {"five fields", id + "12\t13\t14\t25\t26\r\n", 0, 0, 0, 0, 3, "TempValue", "25\t26"},
        {"decimal point", id + "3.6\t13\t14\t25\r\n", 0, 0, 0, 0, 3, "BatVol", "3.6"},
        {"out of 32 bits", id + "2147483648\t13\t14\t25\r\n", 0, 0, 0, 0, 3, "BatVol", "2147483648"},
        {"empty field", id + "1\t\t3\t4\r\n", 0, 0, 0, 0, 3, "ChgVol", ""},
        {"three fields", id + "12\t13\t14\r\n", 0, 0, 0, 0, 3, "TempValue", ""},
        {"a word", id + "12\t13\tn/a\t25\r\n", 0, 0, 0, 0, 3, "SigValue", "n/a"},
        {"the first bad line is named", id + "1\t2\t3\tx\r\nBATV\r\n1\t2\t3\ty\r\n", 0, 0, 0, 0, 3, "TempValue", "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        TMonitorDataSource r;
        TBodyRefusal why;
        EXPECT_EQ(ParseDataMailBody(c.body, r, &why), c.badLine == 0);
        EXPECT_EQ(r.batVol, c.bat);
        EXPECT_EQ(r.chgVol, c.chg);
        EXPECT_EQ(r.sigValue, c.sig);
        EXPECT_EQ(r.temperature, c.tmp);
        // Only refusals fill why, so successful rows stop here.
        if (c.badLine == 0) continue;
        EXPECT_EQ(why.kind, TBodyRefusal::BadNumber);
        EXPECT_EQ(why.line, c.badLine);
        EXPECT_EQ(why.field, c.badField);
        EXPECT_EQ(why.text, c.badText);
        EXPECT_TRUE(r.devID.isEmpty());  // nothing half-read
    }
}

TEST(Parser, ChannelLines) {
    const QString head = QString("Device ID\tA\r\nBATV\tCHGV\r\n1\t2\t3\t4\r\n") + kChHeader + "\r\n";
    struct Case {
        const char *why;
        QString line;
        std::vector<int> channels;  // expected values of the first channels
        QString time;               // empty: the time of decoding
    };
    // Six digit runs in the stamp plus 40 values make 46 runs; only the first 32 values are
    // expected to land in channels.
    QString many = "2019-01-29 12:00:00";
    for (int i = 1; i <= 40; ++i) many += "\t" + QString::number(i);
    many += "\r\n";
    std::vector<int> first32;
    for (int i = 1; i <= 32; ++i) first32.push_back(i);
    // The first six digit runs are taken as the stamp and the following runs as channels. With
    // "2019-01-29 12:00" only five runs come first, so 100 becomes the sixth stamp run, the stamp
    // fails and keeps the time of decoding, and 200 becomes channel 1. Signs and decimal points
    // only separate runs, so "7.25" gives 7 and 25, and fullwidth digits are not digits, so "２３"
    // gives nothing.
    const std::vector<Case> cases{
        {"signs and points only separate",
         "2019-01-29 12:00:00\t100\t-5\t7.25\r",
         {100, 5, 7, 25},
         "2019/01/29 12:00:00"},
        {"last value without line end is lost", "2019-01-29 12:00:00\t100\t200", {100, 0}, "2019/01/29 12:00:00"},
        {"blanks after values",
         "2019-01-29 12:00:00\t100  \t200 \t 300   \r\n",
         {100, 200, 300},
         "2019/01/29 12:00:00"},
        {"runs are counted, not columns", "2019-01-29 12:00\t100\t200\r\n", {200, 0}, ""},
        {"more than 38 runs: the first 32 channels", many, first32, "2019/01/29 12:00:00"},
        {"slashes and dots in the stamp", "2019.01.29 12:00:00\t1\t\r\n", {1}, "2019/01/29 12:00:00"},
        {"bad stamp keeps now", "2019-13-45 12:00:00\t1\t2\r\n", {1, 2}, ""},
        {"short line", "12\r\n", {0}, ""},
        {"no values", "2019-01-29 12:00:00\r\n", {0}, "2019/01/29 12:00:00"},
        // Any character but the digits 0-9 separates values.
        {"units after the values", "2019-12-02 00:00:00\t10mm\t20mm\t30mm\r\n", {10, 20, 30}, "2019/12/02 00:00:00"},
        {"a word between values", "2019-01-29 12:00:00\t100\tabc\t300\r\n", {100, 300, 0}, "2019/01/29 12:00:00"},
        {"a word first", "2019-01-29 12:00:00\terr\t100\r\n", {100, 0}, "2019/01/29 12:00:00"},
        {"letters and digits mixed", "2019-01-29 12:00:00\tL1=5\tN/A\t1e5\r\n", {1, 5, 1, 5}, "2019/01/29 12:00:00"},
        {"digits of another script",
         QStringLiteral("2019-01-29 12:00:00\t1\t２３\t4\r\n"),
         {1, 4, 0},
         "2019/01/29 12:00:00"},
        {"largest 32-bit value", "2019-01-29 12:00:00\t2147483647\t0\r\n", {2147483647, 0}, "2019/01/29 12:00:00"},
    };
    for (const Case &c : cases) {
        TMonitorDataSource r;
        const TDateTime before = dt::Now();
        ASSERT_TRUE(ParseDataMailBody(head + c.line, r)) << c.why;
        for (size_t k = 0; k < c.channels.size(); ++k)
            EXPECT_EQ(r.chValue[k], c.channels[k]) << c.why << " ch" << k + 1;
        // An empty expected time means the stamp did not decode and datetime must lie within five
        // seconds of before.
        if (c.time.isEmpty())
            EXPECT_NEAR(r.datetime, before, 5 * dt::kOneSecond) << c.why;
        else
            EXPECT_EQ(dtText(r.datetime), c.time) << c.why;
    }
}

// A run of digits too large for 32 bits leaves its channel at 0 and is
// named with its line; the channels before and after it keep their places
// and values, and the mail's other values stand.
TEST(Parser, ChannelValuesTooLargeFor32Bits) {
    // Same shape as the ChannelLines prefix, but with batVol 7, so a check can show that status
    // values stand when a channel value is too large.
    const QString head = QString("Device ID\tA\r\nBATV\tCHGV\r\n7\t2\t3\t4\r\n") + kChHeader + "\r\n";
    struct Case {
        const char *why;
        QString line;
        std::vector<int> channels;
        std::vector<std::pair<const char *, const char *>> tooLarge;  // field, text
    };
    const std::vector<Case> cases{
        {"second channel",
         "2019-01-29 12:00:00\t1\t99999999999999999999\t3\r\n",
         {1, 0, 3},
         {{"CH02", "99999999999999999999"}}},
        {"one past the largest", "2019-01-29 12:00:00\t2147483648\t5\r\n", {0, 5}, {{"CH01", "2147483648"}}},
        {"after a unit", "2019-01-29 12:00:00\t10mm\t4294967296mm\t6mm\r\n", {10, 0, 6}, {{"CH02", "4294967296"}}},
        {"two of them",
         "2019-01-29 12:00:00\t4294967296\t8\t9999999999\t9\r\n",
         {0, 8, 0, 9},
         {{"CH01", "4294967296"}, {"CH03", "9999999999"}}},
        {"none", "2019-01-29 12:00:00\t2147483647\t1\r\n", {2147483647, 1}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        TMonitorDataSource r;
        TBodyRefusal why;
        // The list starts with a stale entry, so the size check below shows the call replaced its
        // contents instead of appending to them.
        QList<TValueTooLarge> large = {{1, "stale", "1"}};
        // Too-large channel values do not refuse the body: the call still returns true with kind
        // None.
        ASSERT_TRUE(ParseDataMailBody(head + c.line, r, &why, &large));
        EXPECT_EQ(why.kind, TBodyRefusal::None);
        EXPECT_EQ(r.devID, "A");
        EXPECT_EQ(r.batVol, 7);
        EXPECT_EQ(dtText(r.datetime), "2019/01/29 12:00:00");
        for (size_t k = 0; k < c.channels.size(); ++k) EXPECT_EQ(r.chValue[k], c.channels[k]) << "ch" << k + 1;
        ASSERT_EQ(large.size(), qsizetype(c.tooLarge.size()));
        for (size_t k = 0; k < c.tooLarge.size(); ++k) {
            EXPECT_EQ(large[k].line, 5);
            EXPECT_EQ(large[k].field, c.tooLarge[k].first);
            EXPECT_EQ(large[k].text, c.tooLarge[k].second);
        }
    }
}

TEST(Parser, TruncatedBodies) {
    const QString full = QString::fromUtf8(readSample("standard.txt"));
    ASSERT_FALSE(full.isEmpty());
    // Every prefix decodes without harm; values that were cut are 0, never
    // read past the end.
    for (qsizetype n = 0; n <= full.size(); ++n) {
        TMonitorDataSource r;
        ParseDataMailBody(full.left(n), r);
        for (int v : r.chValue) EXPECT_TRUE(v == 0 || v == 100 || v == 200 || v == 300 || v == 400) << n;
    }
    // Cut inside the last channel value: that value is not taken.
    TMonitorDataSource r;
    // Keeps "40" of the last value with no line end after it, so channel 4 stays 0 while channel
    // 3, followed by a separator, keeps 300.
    const qsizetype cut = full.indexOf("400") + 2;
    ASSERT_TRUE(ParseDataMailBody(full.left(cut), r));
    EXPECT_EQ(r.chValue[2], 300);
    EXPECT_EQ(r.chValue[3], 0);
}

TEST(Parser, CstDateHeader) {
    struct Case {
        const char *line;
        const char *expected;
    } ok[] = {
        {"Date: Tue, 29 Jan 2019 12:34:56 +0800 (CST)", "2019/01/29 12:34:56"},
        {"Date: Mon, 3 Dec 2018 08:05:09 CST", "2018/12/03 08:05:09"},
        {"Date: 1 Mar 2019 01:02:03 Jan CST", "2019/01/01 01:02:03"},  // January found first
        {"Date: 5 xyz 2019 01:02:03 CST", "2019/12/05 01:02:03"},      // no month name: December
        {"Date: Sat, 12 Dec 2026 10:11:12 CST", "2026/12/12 10:11:12"},
        {"CST 29 Jan 2019 12:34:56", "2019/01/29 12:34:56"},  // a final run counts
    };
    for (const Case &c : ok) {
        // Starts at 0 so the variable holds a known value even if the parse throws.
        TDateTime t = 0;
        ASSERT_NO_THROW(t = ParseCstDateHeader(c.line)) << c.line;
        EXPECT_EQ(dtText(t), c.expected) << c.line;
    }
    // No seconds, an empty line, "CST" alone, 31 February, hour 25 and an oversized day must each
    // throw std::runtime_error instead of returning a date.
    for (const char *bad : {"Date: 29 Jan 2019 12:34 CST", "", "CST", "Date: 31 Feb 2019 12:00:00 CST",
                            "Date: 29 Jan 2019 25:00:00 CST", "Date: 99999999999 Jan 2019 1:2:3 CST"})
        EXPECT_THROW(ParseCstDateHeader(bad), std::runtime_error) << bad;
}

TEST(Parser, MailDateRepairOnlyForOldDates) {
    const QStringList headers{"Subject: A01", "Date: Tue, 29 Jan 2019 12:34:56 +0800 (CST)", "X: CST 1 Feb 2020 1:1:1"};
    const TDateTime good = dt::Encode(2025, 5, 6, 7, 8, 9);
    // A date in 2025 is returned unchanged and the headers are not consulted.
    EXPECT_EQ(DataMailDate(good, headers), good);
    // A 1999 date is replaced by the time from the Date header, not by the later CST stamp in the
    // X header.
    EXPECT_EQ(dtText(DataMailDate(dt::Encode(1999, 1, 1), headers)), "2019/01/29 12:34:56");
    // With no usable date in the headers the old date comes back unchanged.
    EXPECT_EQ(DataMailDate(dt::Encode(1999, 1, 1), QStringList{"Date: x"}), dt::Encode(1999, 1, 1));
    // Here the header parse failure is thrown instead of falling back to the given date.
    EXPECT_THROW(DataMailDate(0, QStringList{"Date: CST"}), std::runtime_error);
}

// Which mails are data mails: the subject holds a configured id.
TEST(Parser, SubjectAndConfigurationLookups) {
    QTemporaryDir tmp;
    QString xml = ExampleConfigText();
    ASSERT_TRUE(xml.contains("id=\"VARN0002\""));
    // The second device gets an id of two blanks, so the configuration holds one real id and one
    // blank-only id.
    xml.replace("id=\"VARN0002\"", "id=\"  \"");
    TConfig cfg(WriteTestConfig(tmp.path(), xml));
    cfg.noWriteXml = true;
    EXPECT_TRUE(SubjectHasDeviceID(cfg, "Data of VARN0001 at noon"));
    EXPECT_TRUE(SubjectHasDeviceID(cfg, "VARN0001"));
    EXPECT_FALSE(SubjectHasDeviceID(cfg, "data of varn0001"));  // case matters
    EXPECT_FALSE(SubjectHasDeviceID(cfg, "VARN000"));
    // The subject contains two blanks and so holds the blank-only id as a substring, yet it must
    // not match.
    EXPECT_FALSE(SubjectHasDeviceID(cfg, "two  blanks"));  // a blank id never matches
    EXPECT_FALSE(SubjectHasDeviceID(cfg, ""));
    EXPECT_TRUE(AnyProjectNamed(cfg));
    EXPECT_TRUE(AnyDeviceWithID(cfg));

    // Without names and ids.
    QString bare = ExampleConfigText();
    // Clears the first id, leaves the second as two blanks and empties the project name.
    bare.replace("id=\"VARN0001\"", "id=\"\"").replace("id=\"VARN0002\"", "id=\"  \"");
    bare.replace(QString::fromUtf8("PRJ_XXX name=\"示例工程\""), "PRJ_XXX name=\"\"");
    QTemporaryDir tmp2;
    TConfig cfg2(WriteTestConfig(tmp2.path(), bare));
    cfg2.noWriteXml = true;
    EXPECT_FALSE(AnyProjectNamed(cfg2));
    EXPECT_TRUE(AnyDeviceWithID(cfg2));  // "  " is not empty
    EXPECT_FALSE(SubjectHasDeviceID(cfg2, "  "));
    // With both ids empty AnyDeviceWithID turns false, which shows that only a truly empty id
    // counts as missing.
    bare.replace("id=\"  \"", "id=\"\"");
    QTemporaryDir tmp3;
    TConfig cfg3(WriteTestConfig(tmp3.path(), bare));
    EXPECT_FALSE(AnyDeviceWithID(cfg3));
}

}  // namespace
