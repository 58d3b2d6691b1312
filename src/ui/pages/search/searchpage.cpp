#include "ui/pages/search/searchpage.h"

TSearchPage::TSearchPage(QWidget *parent) : QWidget(parent) { setObjectName("TabSheet_DatabaseSearch"); }
