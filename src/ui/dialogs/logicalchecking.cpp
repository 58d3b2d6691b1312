/*
 * Builds the consistency-check window in code: a caption row with the start button above a
 * plain-text report area between two narrow side frames. Pressing the button clears the area and,
 * when a configuration is loaded, fills it with the text of the consistency report. An exception
 * from the check leaves the area empty and shows an error box instead.
 */
#include "ui/dialogs/logicalchecking.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <exception>

#include "config/config.h"
#include "config/consistency.h"
#include "ui/msgbox.h"

// The destructor resets this only while it still points at the instance being destroyed.
TForm_LogicalChecking *Form_LogicalChecking = nullptr;

TForm_LogicalChecking::TForm_LogicalChecking(QWidget *parent) : TFormBase(parent) {
    setObjectName(QStringLiteral("Form_LogicalChecking"));
    setWindowTitle(QStringLiteral("逻辑关系检查"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setSizeGripEnabled(true);
    resize(900, 640);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Label1 = new QLabel(QStringLiteral("检查当前部署参数是否正确，存在哪些逻辑错误"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    btn_startCheck = new QPushButton(QStringLiteral("开始检查"), Panel1);
    btn_startCheck->setObjectName(QStringLiteral("btn_startCheck"));
    btn_startCheck->setDefault(true);
    auto *top = new QHBoxLayout(Panel1);
    top->addWidget(Label1, 1);
    top->addWidget(btn_startCheck);

    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel3 = new QFrame(Panel2);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFixedWidth(24);
    Panel4 = new QFrame(Panel2);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Panel4->setFixedWidth(24);
    redt_checkResult = new QTextEdit(Panel2);
    redt_checkResult->setObjectName(QStringLiteral("redt_checkResult"));
    redt_checkResult->setAcceptRichText(false);
    // No wrapping, with an always-on scroll bar, keeps each report line on one screen line.
    redt_checkResult->setLineWrapMode(QTextEdit::NoWrap);
    redt_checkResult->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab stops are four spaces wide in the edit's font, so tab-indented report lines align.
    redt_checkResult->setTabStopDistance(redt_checkResult->fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 4);
    auto *mid = new QHBoxLayout(Panel2);
    mid->setContentsMargins(0, 0, 0, 0);
    mid->setSpacing(0);
    mid->addWidget(Panel3);
    mid->addWidget(redt_checkResult, 1);
    mid->addWidget(Panel4);

    auto *main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 8);
    main->addWidget(Panel1);
    main->addWidget(Panel2, 1);

    connect(btn_startCheck, &QPushButton::clicked, this, &TForm_LogicalChecking::btn_startCheckClick);
}

TForm_LogicalChecking::~TForm_LogicalChecking() {
    if (Form_LogicalChecking == this) Form_LogicalChecking = nullptr;
}

// Each showing starts empty, so an earlier report is not taken for a current one.
void TForm_LogicalChecking::FormShow() { redt_checkResult->clear(); }

void TForm_LogicalChecking::btn_startCheckClick() {
    redt_checkResult->clear();
    // Without a configuration the area stays empty and no message appears.
    if (!myConfig) return;
    try {
        redt_checkResult->setPlainText(CheckConsistency(*myConfig).Text());
    } catch (const std::exception &e) {
        ShowMessageBox(this, QString::fromUtf8(e.what()), TMsgKind::Error);
    }
}
