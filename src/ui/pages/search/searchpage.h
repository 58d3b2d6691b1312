// The search page: grids of original and physical values, chart, export, re-calculation.
#pragma once

#include <QWidget>

class TSearchPage : public QWidget {
    Q_OBJECT
public:
    explicit TSearchPage(QWidget *parent = nullptr);
};
