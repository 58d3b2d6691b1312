#include "ui/pages/map/mappage.h"

TMapPage::TMapPage(QWidget *parent) : QWidget(parent) { setObjectName("TabSheet_Map"); }
