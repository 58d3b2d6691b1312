// The overview page: countdowns and counters per mail server and per device.
#pragma once

#include <QWidget>

class THomePage : public QWidget {
    Q_OBJECT
public:
    explicit THomePage(QWidget *parent = nullptr);
};
