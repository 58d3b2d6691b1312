// Dialog field logic without widgets: conversion of every field before any
// assignment, the numeric key filter, the clipboard position and the join of
// a date picker with a time picker.
#include <gtest/gtest.h>

#include "config/dialogfields.h"

namespace {

// One row of the key filter's table: the field's text before the key, the caret position, the
// selection length, the key, and whether the filter must accept it.
struct KeyCase {
    const char *text;
    int selStart;
    int selLength;
    char key;
    bool accepted;
};

// "|" in the comments marks the caret, [..] the selection.
const KeyCase kKeyCases[] = {
    // Only digits, ".", "-" and backspace.
    {"", 0, 0, '5', true},
    {"", 0, 0, 'a', false},
    {"12", 2, 0, 'e', false},
    {"12", 2, 0, ' ', false},
    {"12", 2, 0, ',', false},
    {"12", 2, 0, '+', false},
    {"12", 2, 0, '\b', true},
    {"", 0, 0, '\b', true},
    // A dot: not at the start, only one.
    {"", 0, 0, '.', false},     // |
    {"0", 1, 0, '.', true},     // 0|
    {"0.5", 3, 0, '.', false},  // 0.5|
    {"12", 0, 0, '.', false},   // |12
    {"12", 1, 0, '.', true},    // 1|2
    {"1.5", 0, 3, '.', false},  // [1.5] -> rest empty, caret at start
    {"1.5", 1, 2, '.', true},   // 1[.5] -> rest "1"
    // Zeros.
    {"", 0, 0, '0', true},      // |
    {"0", 1, 0, '0', false},    // 0|  -> "00"
    {"0", 1, 0, '5', true},     // 0|  -> "05"
    {"0.", 2, 0, '0', true},    // 0.| -> "0.0"
    {"5", 0, 0, '0', false},    // |5
    {"5", 1, 0, '0', true},     // 5|  -> "50"
    {"05", 2, 0, '0', false},   // begins with 0, no dot
    {"123", 0, 3, '0', true},   // [123] -> rest empty
    {"123", 0, 1, '0', false},  // [1]23 -> caret at start of "23"
    // The minus sign: once, at the start.
    {"", 0, 0, '-', true},
    {"12.5", 0, 0, '-', true},  // |12.5 -> "-12.5"
    {"12", 1, 0, '-', false},   // 1|2
    {"12", 2, 0, '-', false},
    {"-12", 0, 0, '-', false},  // a second minus
    {"-12", 0, 1, '-', true},   // [-]12 replaced
    {"-12", 0, 0, '5', false},  // nothing in front of the sign
    {"-12", 0, 0, '.', false},
    {"-", 1, 0, '.', false},   // -|  dot at the start of the number
    {"-", 1, 0, '0', true},    // -0
    {"-0", 2, 0, '.', true},   // -0.
    {"-0", 2, 0, '0', false},  // -00
    {"-0.", 3, 0, '0', true},  // -0.0
    {"-5", 1, 0, '0', false},  // -|5 -> zero in front of a digit
    {"-5", 2, 0, '7', true},
    {"-1.5", 4, 0, '.', false},
};

}  // namespace

// Each row goes through NumericKeyAccepted with its text and key widened from Latin-1. The
// streamed message names the failing row, since the table rows carry no index.
TEST(NumericKeyFilter, TruthTable) {
    for (const KeyCase &c : kKeyCases) {
        EXPECT_EQ(
            dlg::NumericKeyAccepted(QChar::fromLatin1(c.key), QString::fromLatin1(c.text), c.selStart, c.selLength),
            c.accepted)
            << "text '" << c.text << "' caret " << c.selStart << " sel " << c.selLength << " key '" << c.key << "'";
    }
}

// A caret of 7 with length 3 on "1" acts as the caret at the end, so '5' gives "15" and is
// accepted. A caret of -4 acts as the start, where a dot is refused as for "|1".
TEST(NumericKeyFilter, OutOfRangeCaretIsClamped) {
    EXPECT_TRUE(dlg::NumericKeyAccepted(QLatin1Char('5'), QStringLiteral("1"), 7, 3));
    EXPECT_FALSE(dlg::NumericKeyAccepted(QLatin1Char('.'), QStringLiteral("1"), -4, 0));
}

TEST(ClipboardItems, SplitLikeTheDelimitedTextOfTheMapPage) {
    struct Case {
        const char *text;
        QStringList items;
    };
    // "|" and whitespace both separate items, and items are trimmed. A "|" next to another
    // delimiter or at either end yields an empty item, while a run of whitespace yields none.
    // Blank text gives no items. Double quotes keep "|" and spaces inside one item, a doubled
    // quote inside them becomes one quote, and an unclosed quote runs to the end.
    const Case cases[] = {
        {"116.4|39.9", {"116.4", "39.9"}},
        {"116.4 39.9", {"116.4", "39.9"}},
        {"  116.4  |  39.9  ", {"116.4", "39.9"}},
        {"116.4\t\r\n39.9", {"116.4", "39.9"}},
        {"116.4|39.9|", {"116.4", "39.9", ""}},
        {"a||b", {"a", "", "b"}},
        {"|a", {"", "a"}},
        {"", {}},
        {"   ", {}},
        {"\"a b|c\"|d", {"a b|c", "d"}},
        {"\"say \"\"hi\"\"\" x", {"say \"hi\"", "x"}},
        {"\"open", {"open"}},
        {"1 2 3", {"1", "2", "3"}},
    };
    for (const Case &c : cases) EXPECT_EQ(dlg::SplitClipboardItems(QString::fromUtf8(c.text)), c.items) << c.text;
}

TEST(ClipboardCoordinates, TwoNumbersOrTheRightRefusal) {
    using R = dlg::TClipboardCoordinates;
    struct Case {
        const char *text;
        R::Result result;
        double lng, lat;
    };
    // Exactly two items are needed, both finite numbers with a dot as decimal mark. A trailing "|"
    // adds an empty third item, so "116.4|39.9|" is NotTwoItems. A comma decimal, nan, inf and
    // 1e999 (which overflows a double) are NotNumbers.
    const Case cases[] = {
        {"116.460917|39.9", R::Ok, 116.460917, 39.9},
        {"-73.98 40.75", R::Ok, -73.98, 40.75},
        {"  -0.5 | -33 ", R::Ok, -0.5, -33},
        {"116.4|39.9|", R::NotTwoItems, 0, 0},
        {"116.4", R::NotTwoItems, 0, 0},
        {"", R::NotTwoItems, 0, 0},
        {"1|2|3", R::NotTwoItems, 0, 0},
        {"east|39.9", R::NotNumbers, 0, 0},
        {"116.4|north", R::NotNumbers, 0, 0},
        {"116,4|39,9", R::NotNumbers, 0, 0},
        {"nan|1", R::NotNumbers, 0, 0},
        {"inf|1", R::NotNumbers, 0, 0},
        {"1e999|1", R::NotNumbers, 0, 0},
    };
    for (const Case &c : cases) {
        const R r = dlg::ParseClipboardCoordinates(QString::fromUtf8(c.text));
        EXPECT_EQ(r.result, c.result) << c.text;
        // The expected coordinates are compared only on Ok rows; the zeros in refused rows are
        // never checked.
        if (c.result == R::Ok) {
            EXPECT_DOUBLE_EQ(r.longitude, c.lng) << c.text;
            EXPECT_DOUBLE_EQ(r.lat, c.lat) << c.text;
        }
    }
}

// Whole values are written without a dot (0 gives "0"), and fractions carry no trailing zeros.
TEST(FieldConversion, FieldTextsHaveTheFormOfTheFile) {
    EXPECT_EQ(dlg::FormatFloat(116.460917), "116.460917");
    EXPECT_EQ(dlg::FormatFloat(0), "0");
    EXPECT_EQ(dlg::FormatFloat(-12.5), "-12.5");
    EXPECT_EQ(dlg::FormatInt(-3), "-3");
}

// Conversion goes on after a failure and a failed field yields 0, but only the first failure is
// kept. edt_port fails before edt_lat, so edt_port stays the failed key. Its label's trailing
// full-width colon is dropped before ": " is added.
TEST(FieldConversion, FirstFailureIsKeptAndNamed) {
    dlg::TFieldConverter c;
    EXPECT_EQ(c.Int("edt_a", "A:", "5"), 5);
    EXPECT_TRUE(c.Ok());
    EXPECT_EQ(c.Int("edt_port", "服务器端口：", "", 1, 65535), 0);
    EXPECT_DOUBLE_EQ(c.Float("edt_lat", "Lat", "x"), 0);
    EXPECT_EQ(c.Int("edt_b", "B", "9"), 9);  // later fields still convert
    EXPECT_FALSE(c.Ok());
    EXPECT_EQ(c.FailedKey(), "edt_port");
    EXPECT_EQ(c.Error(), "服务器端口: '' is not a valid integer value");
}

// The bounds are inclusive: 1..65535 accepts 1 and 65535 and refuses 0 and 65536. Each case takes
// a fresh converter so no failure carries over.
TEST(FieldConversion, RangesAndRefusals) {
    struct Case {
        const char *text;
        int min, max;
        bool ok;
    };
    const Case cases[] = {{"0", 1, 65535, false},     {"1", 1, 65535, true},   {"65535", 1, 65535, true},
                          {"65536", 1, 65535, false}, {"0", 0, INT_MAX, true}, {"-1", 0, INT_MAX, false}};
    for (const Case &k : cases) {
        dlg::TFieldConverter c;
        c.Int("f", "F", QString::fromLatin1(k.text), k.min, k.max);
        EXPECT_EQ(c.Ok(), k.ok) << k.text << " in " << k.min << ".." << k.max;
        if (!k.ok) {
            EXPECT_TRUE(c.Error().startsWith("F: ")) << c.Error().toStdString();
        }
    }
    // Refuse records a failure with a given reason and no text to convert. The second Refuse does
    // not replace the first. With an empty label the key stands in the message instead.
    dlg::TFieldConverter c;
    c.Float("f1", "F1", "1.5");
    c.Refuse("edt_max", "Max", "below the minimum");
    c.Refuse("edt_other", "Other", "second");
    EXPECT_EQ(c.FailedKey(), "edt_max");
    EXPECT_EQ(c.Error(), "Max: below the minimum");
    dlg::TFieldConverter noLabel;
    noLabel.Float("edt_x", "", "?");
    EXPECT_EQ(noLabel.Error(), "edt_x: '?' is not a valid floating point value");
}

// The date comes from the first value and the clock time from the second. Milliseconds are
// dropped, not rounded: 20:05:10.999 stays 20:05:10 and msec is 0.
TEST(PickerJoin, DateOfTheFirstTimeOfTheSecondWholeSeconds) {
    const TDateTime date = dt::Encode(2019, 1, 8, 13, 14, 15, 500);
    const TDateTime time = dt::Encode(2001, 6, 30, 20, 5, 10, 999);
    EXPECT_EQ(dt::ToText(dlg::JoinDateAndTime(date, time)), "2019/01/08 20:05:10");
    const dt::Parts p = dt::Decode(dlg::JoinDateAndTime(date, time));
    EXPECT_EQ(p.msec, 0);
}
