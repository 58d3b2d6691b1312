#include "ui/widgets/barvalue.h"

#include <QProgressBar>
#include <algorithm>

namespace {

// Holds the bar's updates while it lives; then one ordinary update is
// scheduled (setUpdatesEnabled(true) calls update()). A bar whose updates
// are held already (by itself or by a parent) is left as it is: it paints
// nothing now, and whoever holds it schedules its paint.
class TPaintLater {
public:
    explicit TPaintLater(QProgressBar *bar) : fBar(bar->updatesEnabled() ? bar : nullptr) {
        if (fBar) fBar->setUpdatesEnabled(false);
    }
    ~TPaintLater() {
        if (fBar) fBar->setUpdatesEnabled(true);
    }
    TPaintLater(const TPaintLater &) = delete;
    TPaintLater &operator=(const TPaintLater &) = delete;

private:
    QProgressBar *fBar;
};

}  // namespace

void SetBarRange(QProgressBar *bar, int minimum, int maximum) {
    if (!bar || (bar->minimum() == minimum && bar->maximum() == std::max(minimum, maximum))) return;
    TPaintLater later(bar);
    bar->setRange(minimum, maximum);
}

void SetBarValue(QProgressBar *bar, int value) {
    if (!bar || bar->value() == value) return;
    TPaintLater later(bar);
    bar->setValue(value);
}
