// Counts the paint events of the widgets it watches, and what each progress
// bar among them showed at its last paint.
#pragma once

#include <QEvent>
#include <QHash>
#include <QList>
#include <QObject>
#include <QProgressBar>
#include <QWidget>
#include <utility>

class TPaintCounter : public QObject {
public:
    explicit TPaintCounter(const QList<QWidget *> &watched) {
        for (QWidget *w : watched) w->installEventFilter(this);
    }
    void Reset() { fPaints.clear(); }
    int Paints(const QObject *w) const { return fPaints.value(w); }
    // Value and maximum of the bar at its last paint.
    std::pair<int, int> Painted(const QProgressBar *b) const { return fPainted.value(b, {-1, -1}); }

protected:
    bool eventFilter(QObject *o, QEvent *e) override {
        if (e->type() == QEvent::Paint) {
            ++fPaints[o];
            if (auto *b = qobject_cast<QProgressBar *>(o)) fPainted[b] = {b->value(), b->maximum()};
        }
        return false;
    }

private:
    QHash<const QObject *, int> fPaints;
    QHash<const QProgressBar *, std::pair<int, int>> fPainted;
};
