// The map page: a marker per project on the map in the embedded browser.
#pragma once

#include <QWidget>

class TMapPage : public QWidget {
    Q_OBJECT
public:
    explicit TMapPage(QWidget *parent = nullptr);
};
