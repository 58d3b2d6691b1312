// Widget helpers: focus, contrast colours, drop-down widths and the memory
// of a window found by caption.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "support/ui/runfolder_fixture.h"
#include "ui/widgets/utils_form.h"

// Each test starts from the shared fixture's reset globals (the suites are
// named after the helpers they test).
class GetContrastColorsTest : public EmptyFolderTest {};
class FitComboDropDownWidthTest : public EmptyFolderTest {};
class ForceFocusWindowTest : public EmptyFolderTest {};
class GetProcessMemoryByCaptionTest : public EmptyFolderTest {};

TEST_F(GetContrastColorsTest, BothAreTheOpaqueComplement) {
    QColor a, b;
    GetContrastColors(QColor(10, 200, 255, 128), a, b);
    EXPECT_EQ(a, QColor(245, 55, 0));
    EXPECT_EQ(b, QColor(245, 55, 0));
    EXPECT_EQ(a.alpha(), 255);
    GetContrastColors(Qt::white, a, b);
    EXPECT_EQ(a, QColor(Qt::black));
}

namespace {
QComboBox *makeCombo(QWidget *parent, int items, int chars) {
    auto *combo = new QComboBox(parent);
    QFont f = combo->font();
    f.setPixelSize(12);  // 6 pixels per character
    combo->setFont(f);
    combo->setFixedWidth(100);
    combo->setMaxVisibleItems(10);
    for (int i = 0; i < items; ++i) combo->addItem(QString(chars, QChar('x' + i % 2)));
    return combo;
}
}  // namespace

TEST_F(FitComboDropDownWidthTest, Table) {
    QWidget form;
    form.resize(400, 300);
    struct Case {
        int items, chars, expected;
    };
    const Case cases[] = {
        {3, 5, 100},     // 6*5+50 = 80 fits the combo: the combo's width
        {3, 40, 290},    // 6*40+50 = 290, no scroll bar
        {12, 40, 310},   // more items than shown: room for the scroll bar
        {12, 200, 600},  // capped at 600
        {0, 0, 100},     // empty list
    };
    for (const auto &c : cases) {
        QComboBox *combo = makeCombo(&form, c.items, c.chars);
        FitComboDropDownWidth(combo);
        EXPECT_EQ(combo->view()->minimumWidth(), c.expected) << c.items << " items of " << c.chars;
        delete combo;
    }
    FitComboDropDownWidth(nullptr);  // no crash
}

TEST_F(FitComboDropDownWidthTest, KeptInsideTheScreen) {
    QWidget form;
    QComboBox *combo = makeCombo(&form, 12, 200);
    const int screenWidth = combo->screen()->geometry().width();
    combo->move(screenWidth - 300, 0);
    FitComboDropDownWidth(combo);
    EXPECT_EQ(combo->view()->minimumWidth(), 300 - 25);
}

TEST_F(ForceFocusWindowTest, FocusesTheWidget) {
    EXPECT_FALSE(ForceFocusWindow(nullptr));
    QWidget w;
    auto *layout = new QVBoxLayout(&w);
    auto *a = new QLineEdit(&w);
    auto *b = new QLineEdit(&w);
    layout->addWidget(a);
    layout->addWidget(b);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_TRUE(ForceFocusWindow(b));
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
    QTRY_VERIFY_WITH_TIMEOUT(b->hasFocus(), 2000);
    EXPECT_TRUE(b->hasFocus());
}

TEST_F(GetProcessMemoryByCaptionTest, FindsOwnWindow) {
    QWidget w;
    w.setWindowTitle("Caption 7f2c");
    w.show();
    qint64 bytes = -1;
    EXPECT_TRUE(GetProcessMemoryByCaption("Caption 7f2c", bytes));
    EXPECT_GT(bytes, 0);
    EXPECT_FALSE(GetProcessMemoryByCaption("No window has this caption", bytes));
    EXPECT_EQ(bytes, 0);
}
