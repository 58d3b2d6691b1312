// An animated activity indicator: a ring of dots that turns while animating.
#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

class TActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit TActivityIndicator(QWidget *parent = nullptr, int size = 48, QColor colour = Qt::white);
    bool Animate() const;
    void SetAnimate(bool on);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QTimer *fTimer;
    QColor fColour;
    int fStep = 0;
};
