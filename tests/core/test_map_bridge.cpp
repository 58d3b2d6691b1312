// The map page's event addresses and the script calls made into the page,
// without a browser.
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <clocale>
#include <gtest/gtest.h>
#include <limits>

#include "services/mapbridge.h"

using namespace mapbridge;

namespace {

// The value a script string literal stands for, read back as JSON (a JSON
// string literal is a script string literal once U+2028/2029 are escaped).
QString literalValue(const QString &literal) {
    QJsonParseError err{};
    const QJsonDocument d = QJsonDocument::fromJson(("[" + literal + "]").toUtf8(), &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError) << literal.toStdString();
    return d.array().at(0).toString();
}

// Sets the process and Qt default locale for one test and restores both.
class TLocaleScope {
public:
    explicit TLocaleScope(const char *name) : fOldQt(QLocale()) {
        const char *old = std::setlocale(LC_ALL, nullptr);
        fOldC = old ? old : "C";
        fOk = std::setlocale(LC_ALL, name) != nullptr;
        QLocale::setDefault(QLocale(QString::fromLatin1(name).section('.', 0, 0)));
    }
    ~TLocaleScope() {
        std::setlocale(LC_ALL, fOldC.c_str());
        QLocale::setDefault(fOldQt);
    }
    bool ok() const { return fOk; }

private:
    std::string fOldC;
    QLocale fOldQt;
    bool fOk = false;
};

}  // namespace

TEST(MapEventAddress, MapeventMustFollowAtLeastOneCharacter) {
    EXPECT_TRUE(IsMapEventAddress("http://mapevent.invalid/MAPEVENT|MAP|0|LOADED|false"));
    EXPECT_TRUE(IsMapEventAddress("xMAPEVENT|MAP"));
    EXPECT_FALSE(IsMapEventAddress("MAPEVENT|MAP|0|LOADED|false"));  // at the very start: navigated to
    EXPECT_FALSE(IsMapEventAddress("file:///opt/varn/map.html"));
    EXPECT_FALSE(IsMapEventAddress("http://x/mapevent|MAP|0|LOADED|false"));  // letter case matters
    EXPECT_THROW(ParseMapEvent("MAPEVENT|MAP|0|LOADED|false"), TMapEventError);
}

TEST(MapEventParse, EventsAndTheirFields) {
    TMapEvent e = ParseMapEvent("http://mapevent.invalid/MAPEVENT|MAP|0|LOADED|false");
    EXPECT_EQ(e.kind, TMapEventKind::Loaded);
    EXPECT_FALSE(e.loaded);
    e = ParseMapEvent("http://mapevent.invalid/MAPEVENT|MAP|anything|LOADED|-1");
    EXPECT_EQ(e.kind, TMapEventKind::Loaded);
    EXPECT_TRUE(e.loaded);

    e = ParseMapEvent("http://h/MAPEVENT|MAP|0|ONCLICK|116.39|39.91");
    EXPECT_EQ(e.kind, TMapEventKind::MapClick);
    EXPECT_EQ(e.longitude, "116.39");
    EXPECT_EQ(e.latitude, "39.91");
    // Fields are used as they come, not converted.
    e = ParseMapEvent("http://h/MAPEVENT|MAP|0|ONMOUSEMOVE|-0.50000|abc");
    EXPECT_EQ(e.kind, TMapEventKind::MouseMove);
    EXPECT_EQ(e.longitude, "-0.50000");
    EXPECT_EQ(e.latitude, "abc");

    e = ParseMapEvent("http://h/MAPEVENT|MARKER|12|ONCLICK|RIGHT");
    EXPECT_EQ(e.kind, TMapEventKind::MarkerClick);
    EXPECT_EQ(e.markerIndex, 12);
    EXPECT_EQ(e.button, "RIGHT");
    e = ParseMapEvent("http://h/MAPEVENT|MARKER|3|ONCLICK|MIDDLE");
    EXPECT_EQ(e.kind, TMapEventKind::MarkerClick);  // sets the index, nothing else
    EXPECT_EQ(e.markerIndex, 3);
    EXPECT_EQ(e.button, "MIDDLE");
    // A marker id outside the project list still parses; the page checks it.
    e = ParseMapEvent("http://h/MAPEVENT|MARKER|-7|ONCLICK|LEFT");
    EXPECT_EQ(e.markerIndex, -7);
}

TEST(MapEventParse, OtherCombinationsAskForNothing) {
    for (const char *a : {"http://h/MAPEVENT|MAP|0|loaded|false", "http://h/MAPEVENT|map|0|LOADED|false",
                          "http://h/MAPEVENT|MAP|0|ONDBLCLICK|1|2", "http://h/MAPEVENT|MARKER|1|ONHOVER|LEFT",
                          "http://h/MAPEVENT|MARKER|x|ONHOVER", "http://h/MAPEVENT|OTHER", "http://h/MAPEVENT|"}) {
        EXPECT_EQ(ParseMapEvent(a).kind, TMapEventKind::None) << a;
    }
}

TEST(MapEventParse, MalformedEventsThrow) {
    for (const char *a : {
             "http://h/MAPEVENT",                          // no field 1
             "http://h/MAPEVENT|MAP|0",                    // no field 3
             "http://h/MAPEVENT|MAP|0|LOADED",             // no Boolean
             "http://h/MAPEVENT|MAP|0|LOADED|maybe",       // unreadable Boolean
             "http://h/MAPEVENT|MAP|0|LOADED|",            // empty Boolean
             "http://h/MAPEVENT|MAP|0|ONCLICK|116.39",     // no latitude
             "http://h/MAPEVENT|MAP|0|ONMOUSEMOVE",        // no position
             "http://h/MAPEVENT|MARKER|abc|ONCLICK|LEFT",  // id is no integer
             "http://h/MAPEVENT|MARKER|1.5|ONCLICK|LEFT",
             "http://h/MAPEVENT|MARKER|99999999999|ONCLICK|LEFT",  // beyond an integer
             "http://h/MAPEVENT|MARKER|1|ONCLICK",                 // no button
         }) {
        EXPECT_THROW(ParseMapEvent(a), TMapEventError) << a;
    }
}

TEST(MapEventParse, BooleanTexts) {
    struct {
        const char *text;
        bool value;
    } cases[] = {{"0", false},     {"-1", true},     {"1", true}, {"TRUE", true}, {"true", true}, {"tRuE", true},
                 {"False", false}, {"FALSE", false}, {"2", true}, {"0.0", false}, {"-0", false},  {"0.5", true}};
    for (const auto &c : cases) EXPECT_EQ(MapBooleanText(c.text), c.value) << c.text;
    for (const char *bad : {"", "yes", "no", "t", "1x", "nan", " "})
        EXPECT_THROW(MapBooleanText(bad), TMapEventError) << bad;
}

TEST(MapScript, StringsAreJsonLiteralsThatKeepTheirText) {
    const QString nasty[] = {
        QStringLiteral("Dam \"North\" 'B'"),
        QStringLiteral("</script><script>alert(1)</script>"),
        QStringLiteral("line one\nline two\r\nthree\ttab"),
        QStringLiteral("back\\slash\\\"quote"),
        QStringLiteral("\");location.href='http://x/MAPEVENT|MARKER|0|ONCLICK|LEFT';(\""),
        QString::fromUtf16(u"水库 \u2028 sep \u2029 end \u0001\u007f"),
        QStringLiteral("%1 %2 %3"),
        QString(),
    };
    for (const QString &s : nasty) {
        const QString lit = ScriptString(s);
        EXPECT_EQ(literalValue(lit), s) << lit.toStdString();
        // Nothing in it could end the literal, the line or a script element.
        for (const QChar c : {QChar('\n'), QChar('\r'), QChar('<'), QChar('>'), QChar(0x2028), QChar(0x2029)})
            EXPECT_FALSE(lit.contains(c)) << lit.toStdString();
        EXPECT_EQ(lit.front(), '"');
        EXPECT_EQ(lit.back(), '"');
    }
}

TEST(MapScript, CallsHaveTheirArgumentsInOrder) {
    EXPECT_EQ(AddLabelScript("Dam A", 116.391, 39.9), "addLabel(\"Dam A\", 116.391, 39.9)");
    EXPECT_EQ(AddMarkerScript("Note of A", "0", -73.5, -0.25), "addMarker(\"Note of A\", \"0\", -73.5, -0.25)");
    EXPECT_EQ(SetCenterScript(116.404, 39.915, 10), "setcenter2(116.404, 39.915, 10)");
    EXPECT_EQ(SetCenterScript("Beijing", 5), "setcenter(\"Beijing\", 5)");
    // A "%1" inside a text is not taken for a placeholder.
    EXPECT_EQ(SetCenterScript("%1%2", 7), "setcenter(\"%1%2\", 7)");
    EXPECT_EQ(AddMarkerScript("%2", "%1", 1, 2), "addMarker(\"%2\", \"%1\", 1, 2)");
    // Quotes in a name stay inside the first argument.
    EXPECT_EQ(AddLabelScript("a\"b", 1, 2), "addLabel(\"a\\\"b\", 1, 2)");
}

TEST(MapScript, NumbersAreCLocaleWhateverTheProcessLocale) {
    TLocaleScope de("de_DE.UTF-8");
    if (!de.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale (scripts/deps makes it)";
    ASSERT_EQ(QLocale().decimalPoint(), ",");
    EXPECT_EQ(ScriptNumber(116.391), "116.391");
    EXPECT_EQ(ScriptNumber(-0.5), "-0.5");
    EXPECT_EQ(ScriptNumber(1234567.125), "1234567.125");
    EXPECT_EQ(ScriptNumber(0.1 + 0.2), "0.30000000000000004");  // exact, not rounded to fewer digits
    EXPECT_EQ(ScriptNumber(1e21), "1e+21");
    EXPECT_EQ(AddMarkerScript("A", "1", 116.391, 39.9), "addMarker(\"A\", \"1\", 116.391, 39.9)");
    EXPECT_EQ(SetCenterScript(1.5, 2.25, 4), "setcenter2(1.5, 2.25, 4)");
}

TEST(MapScript, NonFiniteNumbersBecomeNaN) {
    EXPECT_EQ(ScriptNumber(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(ScriptNumber(std::numeric_limits<double>::infinity()), "NaN");
    EXPECT_EQ(ScriptNumber(-std::numeric_limits<double>::infinity()), "NaN");
}

TEST(MapScript, ClipboardPositionJoinsWithABar) { EXPECT_EQ(ClipboardPosition("116.39", "39.91"), "116.39|39.91"); }
