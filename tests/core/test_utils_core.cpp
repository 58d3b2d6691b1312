// Number texts, scrambled texts, operator messages and atomic file saving.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "services/utils.h"

TEST(NumberTexts, ParsedWhateverTheLocale) {
    EXPECT_EQ(ParseIntText("42"), 42);
    EXPECT_EQ(ParseIntText(" -7 "), -7);
    EXPECT_EQ(ParseIntText("+3"), 3);
    EXPECT_EQ(ParseIntText("2147483647"), 2147483647);
    // 2147483648 is one past the largest 32-bit int, so an overflowing text gives no value at all
    // rather than a wrapped number.
    EXPECT_FALSE(ParseIntText("2147483648"));
    EXPECT_FALSE(ParseIntText(""));
    EXPECT_FALSE(ParseIntText("+"));
    EXPECT_FALSE(ParseIntText("1.0"));
    EXPECT_FALSE(ParseIntText("12a"));
    EXPECT_FALSE(ParseIntText("１２"));  // full-width digits
    EXPECT_DOUBLE_EQ(*ParseFloatText("116.460917"), 116.460917);
    EXPECT_DOUBLE_EQ(*ParseFloatText("-0.5"), -0.5);
    EXPECT_DOUBLE_EQ(*ParseFloatText("1e3"), 1000);
    EXPECT_FALSE(ParseFloatText(""));
    EXPECT_FALSE(ParseFloatText("-"));
    // A comma as the decimal mark is refused, so "1,5" never parses the way some locales would
    // write one and a half.
    EXPECT_FALSE(ParseFloatText("1,5"));
    // The words nan and inf are refused, so only finite numbers come back.
    EXPECT_FALSE(ParseFloatText("nan"));
    EXPECT_FALSE(ParseFloatText("inf"));
    EXPECT_EQ(FloatText(116.460917), "116.460917");
    EXPECT_EQ(FloatText(0), "0");
    EXPECT_EQ(FloatText(-12.5), "-12.5");
    // 0.1 + 0.2 is 0.30000000000000004 in binary doubles; cut to 15 significant digits it prints
    // as "0.3".
    EXPECT_EQ(FloatText(0.1 + 0.2), "0.3");  // 15 significant digits
}

// A scrambled text is hex: two digits for the seed, then two for each character, so "1030" is seed
// 0x10 followed by one scrambled byte.
TEST(Scramble, KnownVectorsFollowTheChainedXor) {
    // seed 0x10, key "a": 'A' + 0x10 = 0x51, xor 0x61 = 0x30.
    EXPECT_EQ(UnscrambleStr("1030", "a"), "A");
    // seed 0xF0: 'A' + 0xF0 wraps (minus 255) to 0x32, xor 0x61 = 0x53.
    EXPECT_EQ(UnscrambleStr("F053", "a"), "A");
    // Hex input is read in either letter case, while the next two lines show that ScrambleStr
    // writes upper case.
    EXPECT_EQ(UnscrambleStr("f053", "a"), "A");  // either letter case
    EXPECT_EQ(ScrambleStr("A", "a", 0x10), "1030");
    EXPECT_EQ(ScrambleStr("A", "a", 0xF0), "F053");
}

// The round trip runs over an empty key, one-letter and long keys, and seeds at both ends of a
// byte (0 and 0xFF).
TEST(Scramble, ScrambleIsTheExactInverse) {
    const QStringList texts = {"http://www.example.com",
                               "http://www.example.org",
                               "a",
                               "mail@example.net",
                               QString::fromLatin1("\x01\xff~ Zz09"),
                               ""};
    const QStringList keys = {"274kqv8", "519mwd3", "", "k", "abcdefghij"};
    for (const QString &t : texts)
        for (const QString &k : keys)
            for (int seed : {0, 1, 0x5A, 0xFE, 0xFF}) {
                const QString s = ScrambleStr(t, k, seed);
                // For example, "a" with any seed scrambles to 2 + 2 * 1 = 4 characters.
                EXPECT_EQ(s.size(), 2 + 2 * t.size());
                // An empty text scrambles to its two seed digits alone, and UnscrambleStr throws
                // on a text that short ("12" in the next test).
                if (t.isEmpty()) continue;  // a bare seed is too short to unscramble
                EXPECT_EQ(UnscrambleStr(s, k), t) << t.toStdString() << " key " << k.toStdString() << " seed " << seed;
            }
    // The key matters.
    EXPECT_NE(UnscrambleStr(ScrambleStr("http://www.example.com", "274kqv8"), "519mwd3"), "http://www.example.com");
}

TEST(Scramble, MalformedTextsFail) {
    // Each of these throws std::runtime_error: texts under four characters, an odd length, non-hex
    // digits, a sign or a space.
    for (const char *bad : {"", "1", "12", "123", "zz12", "12zz", "12-1", "12 1", "120x"})
        EXPECT_THROW(UnscrambleStr(bad, "k"), std::runtime_error) << bad;
    // Characters beyond one byte, and the NUL character, cannot be scrambled and throw as well.
    EXPECT_THROW(ScrambleStr(QString::fromUtf8("中"), "k"), std::runtime_error);
    EXPECT_THROW(ScrambleStr(QString(QChar(0)), "k"), std::runtime_error);
}

TEST(ShowMessage, HandlerGetsEveryMessageFromAnyThread) {
    std::atomic<int> count{0};
    QString last;
    // The handler is called from the worker threads too, so count is atomic; last is only written
    // for "hello", which is sent from this thread alone.
    SetShowMessageHandler([&](const QString &t) {
        if (t == "hello") last = t;
        ++count;
    });
    ShowMessage("hello");
    EXPECT_EQ(last, "hello");
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([] {
            for (int j = 0; j < 100; ++j) ShowMessage("x");
        });
    for (auto &t : ts) t.join();
    // One "hello" plus 4 threads times 100 messages each gives 401, so no message from any thread
    // was lost or doubled.
    EXPECT_EQ(count.load(), 401);
    SetShowMessageHandler(nullptr);
    ShowMessage("goes to stderr");  // must not crash without a handler
}

TEST(SaveFileAtomically, ReplacesAndLeavesNothingBeside) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("a.txt");
    QString err;
    ASSERT_TRUE(SaveFileAtomically(path, "first", &err)) << err.toStdString();
    ASSERT_TRUE(SaveFileAtomically(path, "second", &err)) << err.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "second");
    // Hidden entries are listed too, so any leftover file beside a.txt, even a dot-named one,
    // would make this fail.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"a.txt"}));
    EXPECT_FALSE(SaveFileAtomically(tmp.filePath("no/such/dir/a.txt"), "x", &err));
    EXPECT_FALSE(err.isEmpty());
    // The error pointer may be left out; an empty path fails without it.
    EXPECT_FALSE(SaveFileAtomically(QString(), "x"));
}

TEST(SaveFileAtomically, ReadOnlyFileIsLeftAlone) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("ro.txt");
    ASSERT_TRUE(SaveFileAtomically(path, "keep"));
    // With the owner's write permission gone, the save must fail and leave "keep" in place rather
    // than replace the file.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    EXPECT_FALSE(SaveFileAtomically(path, "lost"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "keep");
}

TEST(SaveFileAtomically, ALinkKeepsPointingToTheSavedFile) {
    QTemporaryDir tmp;
    const QString real = tmp.filePath("real.xml");
    const QString link = tmp.filePath("link.xml");
    ASSERT_TRUE(SaveFileAtomically(real, "one"));
    ASSERT_TRUE(QFile::link(real, link));
    // Saving through the link must write to its target and leave link.xml a symbolic link, not
    // turn it into a regular file.
    ASSERT_TRUE(SaveFileAtomically(link, "two"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    QFile f(real);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "two");
}

// Only temporary files of the atomic save's own pattern beside that file go.
TEST(AtomicSave, StaleTemporaryFilesOfOurPatternAreRemoved) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cfg = dir.filePath("config.xml");
    // Stale names are the file's full name, then ".tmp-", then exactly six letters or digits.
    const QStringList stale = {"config.xml.tmp-Ab3xY9", "config.xml.tmp-000000"};
    // Each kept name misses that pattern once: five or seven characters, an underscore, another
    // file's name, another suffix, or a longer name.
    const QStringList kept = {"config.xml",
                              "config.xml.tmp-Ab3xY",
                              "config.xml.tmp-Ab3xY90",
                              "config.xml.tmp-Ab_xY9",
                              "language.xml.tmp-Ab3xY9",
                              "config.xml.bak",
                              "xconfig.xml.tmp-Ab3xY9"};
    for (const QString &n : stale + kept) {
        QFile f(dir.filePath(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // A folder that matches the pattern is not removed.
    ASSERT_TRUE(QDir(dir.path()).mkdir("config.xml.tmp-Dir123"));
    QStringList removed = RemoveStaleSaveFiles(cfg);
    // The removed entries are reduced to file names and sorted, so the check depends on neither
    // full paths nor order.
    for (QString &r : removed) r = QFileInfo(r).fileName();
    removed.sort();
    EXPECT_EQ(removed, (QStringList{"config.xml.tmp-000000", "config.xml.tmp-Ab3xY9"}));
    for (const QString &n : kept) EXPECT_TRUE(QFileInfo::exists(dir.filePath(n))) << n.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath("config.xml.tmp-Dir123")).isDir());
}
