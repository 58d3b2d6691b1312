// Skins: the 39 names each select the Fusion style with a palette of ours.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QSet>
#include <QStyle>

#include "support/ui/runfolder_fixture.h"
#include "ui/styles.h"

// Each test starts from the shared fixture's reset globals.
class Styles : public EmptyFolderTest {};

// Walks every skin name. Each one must apply with no error text, switch the application to Fusion,
// become the current skin, and install the same Window colour that SkinPalette reports for it. The
// checks at indexes 0 and 31 and at the last entry pin the order of the list.
TEST_F(Styles, ThirtyNineNamesEachApply) {
    const QStringList &names = SkinNames();
    ASSERT_EQ(names.size(), 39);
    EXPECT_EQ(names.first(), "Amakrits");
    EXPECT_EQ(names.at(31), "TabletDark");
    EXPECT_EQ(names.last(), "Windows10 SlateGray");
    // Window colours are collected as QRgb values. Requiring more than 30 distinct ones among the
    // 39 skins shows that the palettes really differ, while still letting a few skins share a
    // colour.
    QSet<QRgb> windows;
    for (const auto &n : names) {
        QString err;
        ASSERT_TRUE(ApplySkin(n, &err)) << n.toStdString();
        EXPECT_TRUE(err.isEmpty());
        EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
        EXPECT_EQ(CurrentSkin(), n);
        QPalette p;
        ASSERT_TRUE(SkinPalette(n, &p));
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), p.color(QPalette::Window));
        windows.insert(p.color(QPalette::Window).rgb());
    }
    EXPECT_GT(windows.size(), 30);  // the skins look different
}

// After a good skin is in force, a name that differs only in case fails with an error that quotes
// it. The palette and CurrentSkin both stay on the earlier skin.
TEST_F(Styles, UnknownNameIsReportedAndChangesNothing) {
    ASSERT_TRUE(ApplySkin("Windows10 Dark"));
    const QColor before = QApplication::palette().color(QPalette::Window);
    QString err;
    EXPECT_FALSE(ApplySkin("windows10 dark", &err));  // names compare exactly
    EXPECT_EQ(err, "Style 'windows10 dark' not found");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), before);
    EXPECT_EQ(CurrentSkin(), "Windows10 Dark");
}

// An empty name succeeds with no error text and installs the "Windows10" palette, even when a dark
// skin was in force before.
TEST_F(Styles, NoNameIsTheDefaultStyleSilently) {
    ASSERT_TRUE(ApplySkin("Windows10 Dark"));
    QString err;
    EXPECT_TRUE(ApplySkin("", &err));
    EXPECT_TRUE(err.isEmpty());
    QPalette def;
    ASSERT_TRUE(SkinPalette("Windows10", &def));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), def.color(QPalette::Window));
}

// The last check asks QFontInfo which family was actually matched, so the test needs a font with
// CJK in its family name to be installed, not only requested.
TEST_F(Styles, CjkFont) {
    const QFont f = UiFont(21);
    EXPECT_EQ(f.family(), "Noto Sans CJK SC");
    EXPECT_EQ(f.pixelSize(), 21);
    EXPECT_TRUE(QFontInfo(f).family().contains("CJK")) << QFontInfo(f).family().toStdString();
}
