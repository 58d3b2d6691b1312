#include "ui/pages/home/homepage.h"

THomePage::THomePage(QWidget *parent) : QWidget(parent) { setObjectName("TabSheet_HomePage"); }
