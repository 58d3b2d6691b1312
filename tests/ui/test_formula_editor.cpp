// The formula editor: pickers and buttons insert at the caret, the clipboard
// hand-over on every way of closing, and the test lines.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTimer>

#include "config/config.h"
#include "services/language.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/dialogs/formulaeditor.h"

// Lets googletest print a QString in a failure message as quoted UTF-8 text instead of as raw
// object bytes.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The system clipboard is shared by every test here, so each test sets it itself before it checks
// what the editor did with it.
QClipboard *Clip() { return QGuiApplication::clipboard(); }

// Each test gets a fresh editor, built only after the run folder is ready and destroyed before the
// base fixture tears down what it set up.
class FormulaEditor : public RunFolderTest {
protected:
    void SetUp() override {
        RunFolderTest::SetUp();
        // If the run folder could not be set up, no editor is built.
        if (HasFatalFailure()) return;
        fEditor = std::make_unique<TForm_FormulaEditor>();
    }
    void TearDown() override {
        // The editor is destroyed first, while everything the base fixture set up still exists.
        fEditor.reset();
        RunFolderTest::TearDown();
    }
    void showEditor() {
        fEditor->show();
        // Lets the events queued by show be handled, so the editor's show-time resets are done
        // before the test looks.
        QApplication::processEvents();
    }
    // The memo's text and caret; '|' marks the caret.
    QString memoWithCaret() const {
        QString t = fEditor->mmo_FormulaStr->toPlainText();
        // The caret position is an index into the plain text, so for "1+2" with the caret at 2
        // this gives "1+|2".
        t.insert(fEditor->mmo_FormulaStr->textCursor().position(), QLatin1Char('|'));
        return t;
    }
    // Sets the memo from a text with '|' at the caret, or "[" and "]" around
    // a selection.
    void setMemo(const QString &marked) {
        QString t = marked;
        QTextCursor c(fEditor->mmo_FormulaStr->document());
        // Brackets mark a selection unless the text holds the variable "[V]", so "[V]|1" is read
        // in caret form.
        if (t.contains('[') && t.contains(']') && !t.contains("[V]")) {
            const int a = t.indexOf('[');
            t.remove(a, 1);
            // The index is taken after the first bracket is removed, so it is already the end of
            // the selection in the clean text: "1[23]4" gives a=1 and b=3 in "1234", which selects
            // "23".
            const int b = t.indexOf(']');
            t.remove(b, 1);
            fEditor->mmo_FormulaStr->setPlainText(t);
            c = fEditor->mmo_FormulaStr->textCursor();
            c.setPosition(a);
            // Anchoring at a and moving to b selects the range, so whatever the editor inserts
            // next replaces it.
            c.setPosition(b, QTextCursor::KeepAnchor);
        } else {
            const int p = t.indexOf('|');
            t.remove(p, 1);
            fEditor->mmo_FormulaStr->setPlainText(t);
            c = fEditor->mmo_FormulaStr->textCursor();
            c.setPosition(p);
        }
        // A QTextCursor is a copy, so nothing moves in the memo until it is set back on the
        // widget.
        fEditor->mmo_FormulaStr->setTextCursor(c);
    }
    // The operator picks entry `entry` of a picker.
    void pick(QComboBox *picker, const QString &entry) {
        const int i = picker->findText(entry);
        ASSERT_GE(i, 0) << entry.toStdString();
        // Setting the index by code does not emit activated. The signal is emitted by hand so the
        // editor sees an operator's pick.
        picker->setCurrentIndex(i);
        emit picker->activated(i);
    }

    std::unique_ptr<TForm_FormulaEditor> fEditor;
};

}  // namespace

TEST_F(FormulaEditor, ShowResetsPickersAndTestFieldsAndKeepsTheMemos) {
    fEditor->mmo_FormulaStr->setPlainText("[V]*3");
    fEditor->mmo_Result->setPlainText("old result");
    fEditor->edt_VarStr->setText("[CH01]");
    fEditor->edt_VarValue->setText("9");
    Clip()->setText("clipboard formula");
    showEditor();

    EXPECT_EQ(fEditor->mmo_FormulaStr->toPlainText(), "[V]*3");  // not loaded from the clipboard
    EXPECT_EQ(fEditor->mmo_Result->toPlainText(), "old result");
    EXPECT_EQ(fEditor->edt_VarStr->text(), "[V]");
    EXPECT_EQ(fEditor->edt_VarValue->text(), "123.45");
    EXPECT_EQ(Clip()->text(), "clipboard formula");

    struct {
        QComboBox *picker;
        QStringList entries;
    } pickers[] = {
        {fEditor->cbb_OtherOperat,
         {"Power(,)", "Mod", "ABS", "Pow", "Sqr", "Sqt", "Log2", "Log10", "Log", "Ln", "Ldexp", "Fact", "Hypot"}},
        {fEditor->cbb_AglToRad, {"RTD()", "DTR()"}},
        {fEditor->cbb_trigFun,
         {"Sin()", "Cos()", "Tan()", "Cot()", "Sec()", "Csc()", "ArcSin()", "ArcCos()", "ArcTan()", "ArcCot()",
          "ArcSec()", "ArcCsc()", "SinH()", "CosH()", "TanH()", "CotH()", "SecH()", "CscH()"}},
        {fEditor->cbb_regard, {" > ", " < ", " <= ", " >= ", " = ", " <> "}},
        {fEditor->cbb_Logic, {" And ", " Or ", " Not ", " Comma ", " BracketL ", " BracketR "}},
    };
    for (auto &p : pickers) {
        QStringList items;
        for (int i = 0; i < p.picker->count(); ++i) items << p.picker->itemText(i);
        EXPECT_EQ(items, p.entries) << p.picker->objectName().toStdString();
        // An index of -1 means no entry is shown, so the picker shows its placeholder caption.
        EXPECT_EQ(p.picker->currentIndex(), -1);
    }

    // A pick, then a second show: the picker shows its caption again.
    pick(fEditor->cbb_regard, " > ");
    // A second show must reset the picker again, not only the first show.
    fEditor->hide();
    showEditor();
    EXPECT_EQ(fEditor->cbb_regard->currentIndex(), -1);
}

TEST_F(FormulaEditor, PickerCaptionsComeFromTheKeywordsOfTheCurrentLanguage) {
    // The run folder's config names CN, so the captions come from the keyword's strCN attribute.
    myLanguage = new TLanguage(path("language.xml"));  // freed by the fixture
    ASSERT_EQ(myConfig->Language(), "CN");
    showEditor();
    EXPECT_EQ(fEditor->cbb_OtherOperat->placeholderText(), "其他运算");
    EXPECT_EQ(fEditor->cbb_Logic->placeholderText(), myLanguage->GetLanguageKeywordStr("CALC_LOGI", "strCN"));
    EXPECT_FALSE(fEditor->cbb_trigFun->placeholderText().isEmpty());
    fEditor->hide();

    // English: the captions of the other attribute.
    myConfig->noWriteXml = true;
    // The two flags are set only around the language switch and cleared straight after, so they
    // affect just that call.
    myConfig->noreadFromXml = true;
    myConfig->SetLanguage("EN");
    myConfig->noWriteXml = false;
    myConfig->noreadFromXml = false;
    showEditor();
    EXPECT_EQ(fEditor->cbb_OtherOperat->placeholderText(), "Other operators");
    EXPECT_EQ(fEditor->cbb_regard->placeholderText(), myLanguage->GetLanguageKeywordStr("CALC_RELA", "strEN"));
}

TEST_F(FormulaEditor, PickersInsertAtTheCaretAndPlaceIt) {
    showEditor();
    struct Case {
        QComboBox *picker;
        QString entry, before, after;
    };
    // Entries ending in "()" leave the caret inside the brackets. "Power(,)" inserts the
    // calculator's "Pow(,)" with the caret before ")". Comma, BracketL and BracketR insert the
    // bare character. A selection such as "[1]" (selecting "1") is replaced.
    const Case cases[] = {
        {fEditor->cbb_trigFun, "Sin()", "A|B", "ASin(|)B"},
        {fEditor->cbb_trigFun, "CscH()", "|", "CscH(|)"},
        {fEditor->cbb_AglToRad, "DTR()", "1+|", "1+DTR(|)"},
        {fEditor->cbb_OtherOperat, "Power(,)", "|", "Pow(,|)"},  // the calculator's own name
        {fEditor->cbb_OtherOperat, "Mod", "7 | 2", "7 Mod| 2"},
        {fEditor->cbb_OtherOperat, "Hypot", "|", "Hypot|"},
        {fEditor->cbb_regard, " <= ", "[V]|1", "[V] <= |1"},
        {fEditor->cbb_regard, " <> ", "|", " <> |"},
        {fEditor->cbb_Logic, " And ", "a|b", "a And |b"},
        {fEditor->cbb_Logic, " Comma ", "Pow(2|)", "Pow(2,|)"},
        {fEditor->cbb_Logic, " BracketL ", "2*|", "2*(|"},
        {fEditor->cbb_Logic, " BracketR ", "(1|", "(1)|"},      // no step back for this picker
        {fEditor->cbb_trigFun, "Cos()", "1[23]4", "1Cos(|)4"},  // replaces the selection
        {fEditor->cbb_regard, " = ", "[1]", " = |"},
    };
    for (const Case &c : cases) {
        setMemo(c.before);
        // Focus is moved off the memo before each pick, so the focus check below proves the pick
        // hands focus back to the memo.
        fEditor->edt_VarValue->setFocus();
        pick(c.picker, c.entry);
        EXPECT_EQ(memoWithCaret(), c.after) << c.entry.toStdString() << " into " << c.before.toStdString();
        EXPECT_EQ(fEditor->focusWidget(), fEditor->mmo_FormulaStr) << c.entry.toStdString();
    }
}

TEST_F(FormulaEditor, PickersInsertNothingWhenCodeSelectsOrTheEditorIsHidden) {
    showEditor();
    setMemo("x|");
    // Index changes made by code emit no activated, so neither picker inserts anything.
    fEditor->cbb_trigFun->setCurrentIndex(2);  // not the operator's pick
    fEditor->cbb_Logic->setCurrentIndex(0);
    EXPECT_EQ(memoWithCaret(), "x|");
    fEditor->hide();
    setMemo("x|");
    // The editor is hidden, so even an activated signal must leave the memo as it is.
    emit fEditor->cbb_trigFun->activated(0);
    EXPECT_EQ(fEditor->mmo_FormulaStr->toPlainText(), "x");
}

TEST_F(FormulaEditor, CharacterButtonsTypeAtTheCaret) {
    showEditor();
    struct Case {
        QPushButton *button;
        QString before, after;
    };
    const Case cases[] = {
        {fEditor->btn_Add, "1|2", "1+|2"}, {fEditor->btn_Sub, "|", "-|"},    {fEditor->btn_Mul, "a|", "a*|"},
        {fEditor->btn_Div, "[a]b", "/|b"}, {fEditor->btn_ParL, "x|", "x(|"}, {fEditor->btn_ParR, "(x|", "(x)|"},
    };
    for (const Case &c : cases) {
        setMemo(c.before);
        c.button->click();
        EXPECT_EQ(memoWithCaret(), c.after) << c.button->objectName().toStdString();
    }
}

TEST_F(FormulaEditor, ClipboardButtons) {
    showEditor();
    fEditor->mmo_FormulaStr->setPlainText("old");
    Clip()->setText("[V]*2\n+1");
    fEditor->btn_Paste->click();
    EXPECT_EQ(fEditor->mmo_FormulaStr->toPlainText(), "[V]*2\n+1");

    fEditor->mmo_FormulaStr->setPlainText("Sqr([V])");
    fEditor->btn_Copy->click();
    EXPECT_EQ(Clip()->text(), "Sqr([V])");

    fEditor->btn_Clear->click();
    EXPECT_EQ(fEditor->mmo_FormulaStr->toPlainText(), "");

    // Clipboard contents that are not text paste as an empty formula.
    fEditor->mmo_FormulaStr->setPlainText("kept?");
    auto *data = new QMimeData;
    data->setData("application/octet-stream", QByteArray("\x01\x02", 2));
    // The clipboard takes ownership of the mime data. It holds no text, so Paste reads an empty
    // text and empties the memo.
    Clip()->setMimeData(data);
    fEditor->btn_Paste->click();
    EXPECT_EQ(fEditor->mmo_FormulaStr->toPlainText(), "");
}

TEST_F(FormulaEditor, EveryWayOfClosingHandsTheFormulaOver) {
    // The window's close button.
    showEditor();
    fEditor->mmo_FormulaStr->setPlainText("[V]/10");
    Clip()->setText("channel formula");
    fEditor->close();
    EXPECT_FALSE(fEditor->isVisible());
    EXPECT_EQ(Clip()->text(), "[V]/10");

    // Esc (reject).
    showEditor();
    fEditor->mmo_FormulaStr->setPlainText("[V]/20");
    fEditor->reject();
    EXPECT_EQ(Clip()->text(), "[V]/20");

    // Modal, as the channel dialogs open it; an empty memo gives an empty text.
    fEditor->mmo_FormulaStr->clear();
    Clip()->setText("channel formula");
    // The zero-delay timer fires only once exec's own event loop runs, so it closes the modal
    // editor the way a user would.
    QTimer::singleShot(0, fEditor.get(), [this] { fEditor->close(); });
    fEditor->exec();
    // Even an empty memo is handed over, overwriting what the clipboard held.
    EXPECT_EQ(Clip()->text(), "");
}

TEST_F(FormulaEditor, TestLines) {
    showEditor();
    struct Case {
        QString formula, var, value;
        QString cleaned;
        QStringList lines;
        QString message;  // empty: none
    };
    // The memo is cleaned of surrounding whitespace and line breaks. The variable text is replaced
    // regardless of case, so "[v] + 1" with "[V]"=1 becomes "1 + 1". An evaluation error leaves
    // only the first two lines and shows one message box. "Power" is not known to the calculator,
    // while "Pow" is.
    const Case cases[] = {
        {"[V]*2", "[V]", "123.45", "[V]*2", {"公式为：【[V]*2】", "转换为：【123.45*2】", "结果为：【246.9】"}, ""},
        {"  [v] + 1\r\n", "[V]", "1", "[v] + 1", {"公式为：【[v] + 1】", "转换为：【1 + 1】", "结果为：【2】"}, ""},
        {"1+\n[V]+\r\n[V]",
         "[V]",
         "2",
         "1+[V]+[V]",
         {"公式为：【1+[V]+[V]】", "转换为：【1+2+2】", "结果为：【5】"},
         ""},
        {"[V]*[CH02]",
         "[V]",
         "3",
         "[V]*[CH02]",
         {"公式为：【[V]*[CH02]】", "转换为：【3*[CH02]】"},
         "计算【3*[CH02]】时发生错误"},
        // An empty variable text replaces nothing.
        {"[V]*2", "", "5", "[V]*2", {"公式为：【[V]*2】", "转换为：【[V]*2】"}, "计算【[V]*2】时发生错误"},
        {"12", "", "5", "12", {"公式为：【12】", "转换为：【12】", "结果为：【12】"}, ""},
        {"Power(2,3)",
         "[V]",
         "1",
         "Power(2,3)",
         {"公式为：【Power(2,3)】", "转换为：【Power(2,3)】"},
         "计算【Power(2,3)】时发生错误"},
        {"Pow([V],3)",
         "[V]",
         "2",
         "Pow([V],3)",
         {"公式为：【Pow([V],3)】", "转换为：【Pow(2,3)】", "结果为：【8】"},
         ""},
        {"[V]/4", "[V]", "1", "[V]/4", {"公式为：【[V]/4】", "转换为：【1/4】", "结果为：【0.25】"}, ""},
    };
    for (const Case &c : cases) {
        boxes.clear();
        fEditor->mmo_FormulaStr->setPlainText(c.formula);
        fEditor->edt_VarStr->setText(c.var);
        fEditor->edt_VarValue->setText(c.value);
        // The stale text shows that each test run replaces the result memo rather than appending
        // to it.
        fEditor->mmo_Result->setPlainText("stale");
        fEditor->btn_Test->click();
        EXPECT_EQ(fEditor->mmo_FormulaStr->toPlainText(), c.cleaned) << c.formula.toStdString();
        EXPECT_EQ(fEditor->mmo_Result->toPlainText().split('\n'), c.lines) << c.formula.toStdString();
        // Only cases whose evaluation fails show a box, and then exactly one.
        EXPECT_EQ(boxes, c.message.isEmpty() ? QStringList() : QStringList{c.message}) << c.formula.toStdString();
    }
}

TEST_F(FormulaEditor, FormulaBuiltFromPickersAndButtonsEvaluates) {
    showEditor();
    // The memo goes "Pow|", "Pow(|", "Pow([V],|", "Pow([V],2)|", "Pow([V],2)+|" and then
    // "Pow([V],2)+Pow(,|)" before "1" is typed.
    setMemo("|");
    pick(fEditor->cbb_OtherOperat, "Pow");
    pick(fEditor->cbb_Logic, " BracketL ");
    fEditor->mmo_FormulaStr->insertPlainText("[V]");
    pick(fEditor->cbb_Logic, " Comma ");
    fEditor->mmo_FormulaStr->insertPlainText("2");
    pick(fEditor->cbb_Logic, " BracketR ");
    fEditor->btn_Add->click();
    pick(fEditor->cbb_OtherOperat, "Power(,)");  // Pow(,|)
    fEditor->mmo_FormulaStr->insertPlainText("1");
    EXPECT_EQ(fEditor->mmo_FormulaStr->toPlainText(), "Pow([V],2)+Pow(,1)");
    QTextCursor c = fEditor->mmo_FormulaStr->textCursor();
    // Puts the caret just after the second "Pow(", so "3" fills the empty first argument, giving
    // Pow(3,1).
    c.setPosition(QString("Pow([V],2)+Pow(").size());
    fEditor->mmo_FormulaStr->setTextCursor(c);
    fEditor->mmo_FormulaStr->insertPlainText("3");
    fEditor->edt_VarStr->setText("[V]");
    fEditor->edt_VarValue->setText("4");
    fEditor->btn_Test->click();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    // With [V]=4 this is 4²+3¹ = 16+3 = 19. Line index 2 is the result line, after the formula and
    // converted lines.
    EXPECT_EQ(fEditor->mmo_Result->toPlainText().split('\n').value(2), "结果为：【19】");
}
