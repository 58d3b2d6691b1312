/*
 * Window and widget helpers: raising and focusing a window, a colour's complement, sizing a combo
 * box's drop-down list from the length of its items, and finding a program window by title to
 * report the program's own memory.
 */
#include "ui/widgets/utils_form.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QScreen>
#include <QWidget>
#include <cmath>
#include <cstdlib>

#include "services/procprobe.h"

bool ForceFocusWindow(QWidget *window) {
    if (!window) return false;
    QWidget *top = window->window();
    if (top->isMinimized()) top->showNormal();
    top->raise();
    top->activateWindow();
    window->setFocus(Qt::ActiveWindowFocusReason);
    return true;
}

void GetContrastColors(const QColor &color, QColor &first, QColor &second) {
    const QColor c = color.toRgb();
    // The alpha is left at its default, so the result is opaque even when the input colour is not.
    const QColor inverse(255 - c.red(), 255 - c.green(), 255 - c.blue());
    first = inverse;
    second = inverse;
}

void FitComboDropDownWidth(QComboBox *combo) {
    if (!combo) return;
    QAbstractItemView *view = combo->view();
    // Estimated character width: half the font's pixel height.
    const int charWidth = static_cast<int>(std::lround(std::abs(QFontInfo(combo->font()).pixelSize()) / 2.0));
    const int count = combo->count();
    int w = 0;
    for (int i = 0; i < count; ++i) {
        const int itemWidth = charWidth * static_cast<int>(combo->itemText(i).size());
        // Example: a 16 px font gives 8 px per character, so a 20-character item is 160 px wide
        // and w becomes 210.
        if (itemWidth > w) w = itemWidth + 50;
    }
    const bool scrolls = count > combo->maxVisibleItems();
    if (scrolls) w += 20;  // room for the scroll bar
    // When the combo box is already as wide as the list needs, the list just matches the combo
    // box.
    if (combo->width() >= w) {
        view->setMinimumWidth(combo->width());
        return;
    }
    if (scrolls) {
        if (w > 600) w = 600;
        // A scrolling list is capped at 600 px and pulled in so that it ends 25 px short of the
        // screen's width, measured from the combo's x in its window.
        const int left = combo->mapTo(combo->window(), QPoint(0, 0)).x();
        const QScreen *screen = combo->screen();
        const int screenWidth = screen ? screen->geometry().width() : 0;
        if (screenWidth > 0 && left + w > screenWidth - 25) w = screenWidth - left - 25;
        view->setMinimumWidth(std::max(combo->width(), w));
    } else {
        view->setMinimumWidth(w);
    }
}

bool GetProcessMemoryByCaption(const QString &caption, qint64 &bytes) {
    bytes = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isWindow() && w->windowTitle() == caption) {
            // The window that is found does not change the figure: it is always this process's own
            // memory.
            bytes = GetSelfMemory();
            return true;
        }
    }
    return false;
}
