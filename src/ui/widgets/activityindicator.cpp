/*
 * Draws a spinner of twelve dots on a ring, with the brightness stepping round them every 80 ms.
 * SetAnimate starts the timer and shows the widget, or stops it and hides it, so the spinner is
 * visible only while it animates; a call that changes nothing returns at once.
 */
#include "ui/widgets/activityindicator.h"

#include <QPainter>
#include <QTimer>
#include <cmath>

TActivityIndicator::TActivityIndicator(QWidget *parent, int size, QColor colour)
    : QWidget(parent), fTimer(new QTimer(this)), fColour(colour) {
    setFixedSize(size, size);
    fTimer->setInterval(80);
    connect(fTimer, &QTimer::timeout, this, [this] {
        // With step s, dot s is the faintest and dot s-1 the brightest, so the bright spot moves
        // one dot per tick and goes round once every 960 ms.
        fStep = (fStep + 1) % 12;
        update();
    });
    hide();
}

bool TActivityIndicator::Animate() const { return fTimer->isActive(); }

void TActivityIndicator::SetAnimate(bool on) {
    if (on == Animate()) return;
    if (on) {
        fTimer->start();
        show();
    } else {
        fTimer->stop();
        hide();
    }
}

void TActivityIndicator::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Example for the default size 48: r is 24 and dot is 4.8, so the dots are 4.8 px across and
    // their centres sit 19.2 px from the middle.
    const double r = width() / 2.0, dot = width() / 10.0;
    for (int i = 0; i < 12; ++i) {
        const double a = i * M_PI / 6.0;
        QColor c = fColour;
        c.setAlphaF(0.15 + 0.85 * ((i - fStep + 12) % 12) / 11.0);
        p.setBrush(c);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(r + (r - dot) * std::cos(a), r + (r - dot) * std::sin(a)), dot / 2, dot / 2);
    }
}
