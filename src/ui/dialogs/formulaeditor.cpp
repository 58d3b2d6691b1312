/*
 * Builds the formula editor. It has an editing memo that buttons and pickers write into at the
 * caret, and a test area that puts a sample value in place of one variable and evaluates the
 * result with the form's own TCalculator. Each show refills the five pickers, taking their
 * captions from the language service, and resets the variable name and sample value. Each hide
 * that is not the window system's own copies the formula to the clipboard. InsertedText maps
 * picker entries to the text inserted, and entries ending in ')' leave the caret inside their
 * parentheses.
 */
#include "ui/dialogs/formulaeditor.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include "config/config.h"
#include "config/dialogfields.h"
#include "services/language.h"
#include "ui/msgbox.h"
#include "ui/styles.h"

TForm_FormulaEditor *Form_FormulaEditor = nullptr;

namespace {

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption) {
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    // With autoDefault off, Enter pressed in the dialog does not trigger these buttons.
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::NoFocus);  // the caret stays in the memo
    return b;
}

QComboBox *makePicker(QWidget *parent, const char *name) {
    auto *c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->setMinimumWidth(150);
    c->setMaxVisibleItems(20);
    return c;
}

}  // namespace

// The calculator is owned by the form and lives as long as it does. Every test click reuses it.
TForm_FormulaEditor::TForm_FormulaEditor(QWidget *parent) : TFormBase(parent), myCal(std::make_unique<TCalculator>()) {
    setObjectName(QStringLiteral("Form_FormulaEditor"));
    setWindowTitle(QStringLiteral("公式编辑器"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    buildLayout();
}

TForm_FormulaEditor::~TForm_FormulaEditor() {
    // The global is cleared only when it points at this form, so destroying another instance
    // leaves it alone.
    if (Form_FormulaEditor == this) Form_FormulaEditor = nullptr;
}

void TForm_FormulaEditor::buildLayout() {
    Label1 = new QLabel(QStringLiteral("公式编辑与验证"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    QFont titleFont = Label1->font();
    titleFont = ScaledFont(titleFont, 1.4);
    titleFont.setBold(true);
    Label1->setFont(titleFont);

    // Editing.
    GroupBox1 = new QGroupBox(QStringLiteral("公式编辑"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    Label2 = new QLabel(QStringLiteral("公式字符串"), GroupBox1);
    Label2->setObjectName(QStringLiteral("Label2"));
    btn_Paste = makeButton(GroupBox1, "btn_Paste", QStringLiteral("粘贴"));
    btn_Copy = makeButton(GroupBox1, "btn_Copy", QStringLiteral("复制"));
    btn_Clear = makeButton(GroupBox1, "btn_Clear", QStringLiteral("清空"));
    mmo_FormulaStr = new QPlainTextEdit(GroupBox1);
    mmo_FormulaStr->setObjectName(QStringLiteral("mmo_FormulaStr"));
    // With input methods off, keys reach the memo directly as characters, without an input-method
    // composition step.
    mmo_FormulaStr->setAttribute(Qt::WA_InputMethodEnabled, false);
    mmo_FormulaStr->setMinimumWidth(560);
    mmo_FormulaStr->setFixedHeight(110);
    btn_Add = makeButton(GroupBox1, "btn_Add", QStringLiteral("+"));
    btn_Sub = makeButton(GroupBox1, "btn_Sub", QStringLiteral("-"));
    btn_Mul = makeButton(GroupBox1, "btn_Mul", QStringLiteral("*"));
    btn_Div = makeButton(GroupBox1, "btn_Div", QStringLiteral("/"));
    btn_ParL = makeButton(GroupBox1, "btn_ParL", QStringLiteral("("));
    btn_ParR = makeButton(GroupBox1, "btn_ParR", QStringLiteral(")"));
    cbb_OtherOperat = makePicker(GroupBox1, "cbb_OtherOperat");
    cbb_AglToRad = makePicker(GroupBox1, "cbb_AglToRad");
    cbb_trigFun = makePicker(GroupBox1, "cbb_trigFun");
    cbb_regard = makePicker(GroupBox1, "cbb_regard");
    cbb_Logic = makePicker(GroupBox1, "cbb_Logic");

    auto *clipRow = new QHBoxLayout;
    clipRow->addWidget(Label2);
    clipRow->addStretch(1);
    clipRow->addWidget(btn_Paste);
    clipRow->addWidget(btn_Copy);
    clipRow->addWidget(btn_Clear);
    auto *charRow = new QHBoxLayout;
    // The six character buttons share one fixed width so the row lines up.
    for (QPushButton *b : {btn_Add, btn_Sub, btn_Mul, btn_Div, btn_ParL, btn_ParR}) {
        b->setFixedWidth(48);
        charRow->addWidget(b);
    }
    charRow->addStretch(1);
    auto *pickers = new QGridLayout;
    pickers->addWidget(cbb_OtherOperat, 0, 0);
    pickers->addWidget(cbb_AglToRad, 0, 1);
    pickers->addWidget(cbb_trigFun, 0, 2);
    pickers->addWidget(cbb_regard, 1, 0);
    pickers->addWidget(cbb_Logic, 1, 1);
    auto *edit = new QVBoxLayout(GroupBox1);
    edit->addLayout(clipRow);
    edit->addWidget(mmo_FormulaStr);
    edit->addLayout(charRow);
    edit->addLayout(pickers);

    // Testing.
    GroupBox2 = new QGroupBox(QStringLiteral("公式验证"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    Label3 = new QLabel(QStringLiteral("公式中"), GroupBox2);
    Label3->setObjectName(QStringLiteral("Label3"));
    edt_VarStr = new QLineEdit(GroupBox2);
    edt_VarStr->setObjectName(QStringLiteral("edt_VarStr"));
    edt_VarStr->setFixedWidth(90);
    Label4 = new QLabel(QStringLiteral("为变量"), GroupBox2);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label5 = new QLabel(QStringLiteral("假设变量="), GroupBox2);
    Label5->setObjectName(QStringLiteral("Label5"));
    edt_VarValue = new QLineEdit(GroupBox2);
    edt_VarValue->setObjectName(QStringLiteral("edt_VarValue"));
    edt_VarValue->setFixedWidth(120);
    btn_Test = new QPushButton(QStringLiteral("验证"), GroupBox2);
    btn_Test->setObjectName(QStringLiteral("btn_Test"));
    btn_Test->setAutoDefault(false);
    mmo_Result = new QPlainTextEdit(GroupBox2);
    mmo_Result->setObjectName(QStringLiteral("mmo_Result"));
    mmo_Result->setFixedHeight(110);
    auto *varRow = new QHBoxLayout;
    varRow->addWidget(Label3);
    varRow->addWidget(edt_VarStr);
    varRow->addWidget(Label4);
    varRow->addSpacing(16);
    varRow->addWidget(Label5);
    varRow->addWidget(edt_VarValue);
    varRow->addStretch(1);
    varRow->addWidget(btn_Test);
    auto *test = new QVBoxLayout(GroupBox2);
    test->addLayout(varRow);
    test->addWidget(mmo_Result);

    auto *main = new QVBoxLayout(this);
    main->addWidget(Label1);
    main->addWidget(GroupBox1);
    main->addWidget(GroupBox2);
    // Together with the fixed heights above, this makes the dialog take exactly its layout's size,
    // which the operator cannot change.
    main->setSizeConstraint(QLayout::SetFixedSize);

    connect(btn_Test, &QPushButton::clicked, this, &TForm_FormulaEditor::btn_TestClick);
    connect(btn_Paste, &QPushButton::clicked, this, &TForm_FormulaEditor::btn_PasteClick);
    connect(btn_Copy, &QPushButton::clicked, this, &TForm_FormulaEditor::btn_CopyClick);
    connect(btn_Clear, &QPushButton::clicked, this, &TForm_FormulaEditor::btn_ClearClick);
    connect(btn_Add, &QPushButton::clicked, this, &TForm_FormulaEditor::btn_AddClick);
    connect(btn_Sub, &QPushButton::clicked, this, &TForm_FormulaEditor::btn_SubClick);
    connect(btn_Mul, &QPushButton::clicked, this, &TForm_FormulaEditor::btn_MulClick);
    connect(btn_Div, &QPushButton::clicked, this, &TForm_FormulaEditor::btn_DivClick);
    connect(btn_ParL, &QPushButton::clicked, this, &TForm_FormulaEditor::btn_ParLClick);
    connect(btn_ParR, &QPushButton::clicked, this, &TForm_FormulaEditor::btn_ParRClick);
    // Only the operator's pick inserts (activated is not sent when code
    // fills or selects).
    connect(cbb_OtherOperat, &QComboBox::activated, this, &TForm_FormulaEditor::cbb_OtherOperatChange);
    connect(cbb_AglToRad, &QComboBox::activated, this, &TForm_FormulaEditor::cbb_AglToRadChange);
    connect(cbb_trigFun, &QComboBox::activated, this, &TForm_FormulaEditor::cbb_trigFunChange);
    connect(cbb_regard, &QComboBox::activated, this, &TForm_FormulaEditor::cbb_regardChange);
    connect(cbb_Logic, &QComboBox::activated, this, &TForm_FormulaEditor::cbb_LogicChange);
}

// ---------------------------------------------------------------------------
// Picker entries

QStringList TForm_FormulaEditor::OtherOperatEntries() {
    // These strings are what the picker shows. "Power(,)" is shown but inserts "Pow(,)", and the
    // other entries insert exactly as shown.
    return {"Power(,)", "Mod", "ABS", "Pow", "Sqr", "Sqt", "Log2", "Log10", "Log", "Ln", "Ldexp", "Fact", "Hypot"};
}

QStringList TForm_FormulaEditor::AglToRadEntries() { return {"RTD()", "DTR()"}; }

QStringList TForm_FormulaEditor::TrigFunEntries() {
    return {"Sin()",    "Cos()",    "Tan()",    "Cot()",  "Sec()",  "Csc()",  "ArcSin()", "ArcCos()", "ArcTan()",
            "ArcCot()", "ArcSec()", "ArcCsc()", "SinH()", "CosH()", "TanH()", "CotH()",   "SecH()",   "CscH()"};
}

// The spaces around each relation are inserted too, which keeps the operator apart from its
// operands.
QStringList TForm_FormulaEditor::RegardEntries() { return {" > ", " < ", " <= ", " >= ", " = ", " <> "}; }

QStringList TForm_FormulaEditor::LogicEntries() {
    // The last three entries are words in the list and are inserted as single characters by
    // InsertedText.
    return {" And ", " Or ", " Not ", " Comma ", " BracketL ", " BracketR "};
}

// For example, " Comma " gives "," and " BracketL " gives "(". An entry with no mapping, such as
// "Sin()", is returned unchanged.
QString TForm_FormulaEditor::InsertedText(const QString &entry) {
    if (entry == QLatin1String("Power(,)")) return QStringLiteral("Pow(,)");
    if (entry == QLatin1String(" Comma ")) return QStringLiteral(",");
    if (entry == QLatin1String(" BracketL ")) return QStringLiteral("(");
    if (entry == QLatin1String(" BracketR ")) return QStringLiteral(")");
    return entry;
}

// ---------------------------------------------------------------------------
// Show and close

void TForm_FormulaEditor::FormShow() {
    // The attribute name picks which language's caption is read. Without a language service, all
    // five captions stay empty.
    const bool cn = !myConfig || myConfig->Language() == QLatin1String("CN");
    const QString att = cn ? QStringLiteral("strCN") : QStringLiteral("strEN");
    QString operat, a2r, trig, rela, logi;
    if (myLanguage) {
        operat = myLanguage->GetLanguageKeywordStr("CALC_OPERAT", att);
        a2r = myLanguage->GetLanguageKeywordStr("CALC_A2R", att);
        trig = myLanguage->GetLanguageKeywordStr("CALC_TRIG", att);
        rela = myLanguage->GetLanguageKeywordStr("CALC_RELA", att);
        logi = myLanguage->GetLanguageKeywordStr("CALC_LOGI", att);
    }
    fillPicker(cbb_OtherOperat, OtherOperatEntries(), operat);
    fillPicker(cbb_AglToRad, AglToRadEntries(), a2r);
    fillPicker(cbb_trigFun, TrigFunEntries(), trig);
    fillPicker(cbb_regard, RegardEntries(), rela);
    fillPicker(cbb_Logic, LogicEntries(), logi);
    // The test area returns to these sample values on each show, whatever was typed last time.
    edt_VarStr->setText(QStringLiteral("[V]"));
    edt_VarValue->setText(QStringLiteral("123.45"));
}

// Clearing and refilling sends no activated signal, so refilling on a show never inserts anything
// into the formula.
void TForm_FormulaEditor::fillPicker(QComboBox *picker, const QStringList &entries, const QString &caption) {
    picker->clear();
    picker->addItems(entries);
    // The caption stands in the box until the operator picks an entry.
    picker->setPlaceholderText(caption);
    // With no current item, the placeholder caption is what the box shows.
    picker->setCurrentIndex(-1);
}

void TForm_FormulaEditor::hideEvent(QHideEvent *event) {
    // Every way of closing (the window's close button, Esc, code) hands the
    // formula over; a minimised window is not closed.
    if (!event->spontaneous()) QGuiApplication::clipboard()->setText(mmo_FormulaStr->toPlainText());
    QDialog::hideEvent(event);
}

// ---------------------------------------------------------------------------
// Editing

void TForm_FormulaEditor::insertAtCaret(const QString &text, bool caretBeforeClose) {
    // The buttons never take focus, so the memo's caret and selection are still where the operator
    // left them. insertText replaces any selected text.
    mmo_FormulaStr->setFocus();
    QTextCursor c = mmo_FormulaStr->textCursor();
    c.insertText(text);
    // For example, picking "Power(,)" at the end of "a+" gives "a+Pow(,)" with the caret between
    // "," and ")". "Mod" or "Sqr" do not end in ')', so the caret stays after them.
    if (caretBeforeClose && text.endsWith(QLatin1Char(')'))) c.movePosition(QTextCursor::PreviousCharacter);
    mmo_FormulaStr->setTextCursor(c);
}

void TForm_FormulaEditor::pickerChange(QComboBox *picker, int index, bool caretBeforeClose) {
    // Index -1, which means the placeholder is showing, and indexes outside the list insert
    // nothing. Nothing is inserted while the form is hidden.
    if (!isVisible() || index < 0 || index >= picker->count()) return;
    insertAtCaret(InsertedText(picker->itemText(index)), caretBeforeClose);
}

void TForm_FormulaEditor::cbb_OtherOperatChange(int index) { pickerChange(cbb_OtherOperat, index, true); }
void TForm_FormulaEditor::cbb_AglToRadChange(int index) { pickerChange(cbb_AglToRad, index, true); }
void TForm_FormulaEditor::cbb_trigFunChange(int index) { pickerChange(cbb_trigFun, index, true); }
// Relations and logic words leave the caret after the inserted text.
void TForm_FormulaEditor::cbb_regardChange(int index) { pickerChange(cbb_regard, index, false); }
void TForm_FormulaEditor::cbb_LogicChange(int index) { pickerChange(cbb_Logic, index, false); }

void TForm_FormulaEditor::btn_AddClick() { insertAtCaret(QStringLiteral("+"), false); }
void TForm_FormulaEditor::btn_SubClick() { insertAtCaret(QStringLiteral("-"), false); }
void TForm_FormulaEditor::btn_MulClick() { insertAtCaret(QStringLiteral("*"), false); }
void TForm_FormulaEditor::btn_DivClick() { insertAtCaret(QStringLiteral("/"), false); }
void TForm_FormulaEditor::btn_ParLClick() { insertAtCaret(QStringLiteral("("), false); }
void TForm_FormulaEditor::btn_ParRClick() { insertAtCaret(QStringLiteral(")"), false); }

// Replaces the whole formula rather than inserting at the caret.
void TForm_FormulaEditor::btn_PasteClick() {
    // Contents that are not text paste as an empty formula.
    mmo_FormulaStr->setPlainText(QGuiApplication::clipboard()->text());
}

// Does the same as closing the form, without closing it.
void TForm_FormulaEditor::btn_CopyClick() { QGuiApplication::clipboard()->setText(mmo_FormulaStr->toPlainText()); }

void TForm_FormulaEditor::btn_ClearClick() { mmo_FormulaStr->clear(); }

// ---------------------------------------------------------------------------
// Test

void TForm_FormulaEditor::btn_TestClick() {
    // Line breaks are removed and the ends trimmed, then the cleaned text is written back, so the
    // memo shows exactly the formula being tested. For example, "1+\r\n2 " becomes "1+2".
    QString formula = mmo_FormulaStr->toPlainText();
    formula.remove(QLatin1Char('\r'));
    formula.remove(QLatin1Char('\n'));
    formula = formula.trimmed();
    mmo_FormulaStr->setPlainText(formula);

    // Only this one variable is replaced; an empty variable text replaces
    // nothing.
    const QString var = edt_VarStr->text();
    const QString value = edt_VarValue->text();
    QString converted = formula;
    // Every occurrence is replaced, ignoring case. With "[V]" and "123.45", "[v]*2" becomes
    // "123.45*2". The value goes in as typed, unchecked.
    if (!var.isEmpty()) converted.replace(var, value, Qt::CaseInsensitive);

    mmo_Result->clear();
    // The formula and its converted form are listed before evaluation, so both stay visible even
    // when the calculation fails.
    mmo_Result->appendPlainText(QStringLiteral("公式为：【") + formula + QStringLiteral("】"));
    mmo_Result->appendPlainText(QStringLiteral("转换为：【") + converted + QStringLiteral("】"));
    try {
        // Only exceptions derived from std::exception are caught here, and they are shown in a box
        // that names the converted text. Any other exception leaves this handler.
        const double result = myCal->Calc(converted);
        mmo_Result->appendPlainText(QStringLiteral("结果为：【") + dlg::FormatFloat(result) + QStringLiteral("】"));
    } catch (const std::exception &) {
        ShowMessageBox(this, QStringLiteral("计算【") + converted + QStringLiteral("】时发生错误"), TMsgKind::Error);
    }
}
