// TCalculator: evaluates one formula text to a double.
//
// Names are coded before parsing: each function and word operator ("Sin",
// "Mod", "and", ...) becomes one code character, longest names first, so
// the evaluator reads single characters and reduces an infix expression
// with a stack of operators beside a stack of numbers.
//
// Callers put numbers in place of channel variables ("[V]", "[F]", "[CHnn]")
// before calling Calc. Numbers are always read with a '.' decimal point,
// whatever the process locale.
//
// Errors leave Calc as exceptions derived from std::runtime_error:
//   "Invalid Number Input!", "Invalid Parameter Input!",
//   "Invalid Operator Input!", "Error: There's no data in the Stack!",
// and, for a mathematical domain or range error of a function (Ln(0),
// ArcSin(2), an overflowing Pow), ECalcMathError with the floating-point
// error's text. Division and Mod by zero give +infinity instead.
//
// One instance serves one evaluation at a time; threads use their own
// instances (see CalcPhysicalData).
#pragma once

#include <QString>
#include <QVariant>
#include <optional>
#include <stdexcept>
#include <vector>

// Error of the evaluator or of its stack; what() is the fixed English text.
class ECalcError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A floating-point domain or range error inside a function.
class ECalcMathError : public ECalcError {
public:
    using ECalcError::ECalcError;
};

// Last-in-first-out store of variants; the last element is the top.
class TStack {
public:
    TStack() = default;
    ~TStack();

    // Appends a copy; false when the store cannot grow.
    bool Push(const QVariant &Value) noexcept;
    // Removes and returns the top; throws ECalcError when empty.
    QVariant Pop();
    // Returns the top without removing it; throws ECalcError when empty.
    QVariant Peek() const;
    int Count() const { return static_cast<int>(FList.size()); }

private:
    std::vector<QVariant> FList;
};

enum class TCalcState { csNone, csOperator, csNumber, csParam };

struct TParam {
    QString Param;
    double Value = 0;
};
using TParamArray = std::vector<TParam>;

class TCalculator {
public:
    TCalculator();
    ~TCalculator();
    TCalculator(const TCalculator &) = delete;
    TCalculator &operator=(const TCalculator &) = delete;

    // Appends a named parameter; an empty name is ignored. Look-up ignores
    // ASCII letter case; the first entry of a name wins.
    void AddParam(const QString &Param, double Value);
    // Adds "INF" (+infinity) and "PI".
    void AddDefaultParam();
    void ClearParam();

    // Removes CR and LF, trims, codes the text and evaluates it.
    double Calc(const QString &Expression);
    // Evaluates the current CalcExpression.
    double Calc();
    // Calc, then true when the result lies outside +-1e-10: of the
    // expression, or without one of the current CalcExpression.
    bool CalcBool(const QString &Expression);
    bool CalcBool();

    QString CalcExpression() const { return FCalcExpression; }
    // Codes the text (blanks removed, names replaced by codes) and keeps it.
    void SetCalcExpression(const QString &Value);

    // The operator table: 55 entries.
    struct TOperator {
        char16_t code;
        unsigned char prio;
        const char *name;    // empty for operators written as themselves
        unsigned char kind;  // 0 none, 1 one operand, 2 two operands
    };
    static constexpr int kOperatorCount = 55;
    static const TOperator Operators[kOperatorCount];

private:
    void CharStep(QChar c);
    void PlaceOperator(int p);
    void Reduce();
    double LookupParam(const QString &name) const;

    TStack *FStackOperators = nullptr;
    TStack *FStackNumbers = nullptr;
    TCalcState FCalcState = TCalcState::csNone;
    QString FCalcString;
    TParamArray FParamArray;
    QString FCalcExpression;
};

// A formula parsed once and evaluated many times with other numbers in place
// of its variables, giving bit for bit what Calc gives for the formula text
// with those numbers written in (a negative number as "(0-n)").
//
// The text handed to Compile is the formula (CR and LF removed, trimmed) with
// each variable occurrence replaced by the character SlotChar(n) of its slot
// n. Compile declines (nullopt) wherever putting the number text into the
// formula could change how the text is read: a slot next to a number or name
// character or next to another slot (the texts would run together), a slot
// right after "Log" (a number starting with 2 or 10 would make "Log2" or
// "Log10"), or a formula that holds slot characters of its own. Such formulas
// are evaluated from their text as before.
class TCompiledFormula {
public:
    static constexpr int kMaxSlots = 40;
    static constexpr char16_t kSlotBase = 0xE000;
    static QChar SlotChar(int n) { return QChar(static_cast<char16_t>(kSlotBase + n)); }

    static std::optional<TCompiledFormula> Compile(const QString &text);
    // The value for these slot numbers (slotValues[n] for slot n; every slot the
    // text holds must be given). Throws ECalcError as Calc does.
    double Evaluate(const double *slotValues) const;

private:
    enum class TStepKind : unsigned char { Number, Slot, Unary, Binary };
    struct TStep {
        TStepKind kind;
        char16_t code;  // operator code (Unary, Binary)
        int slot;       // slot number (Slot)
        double value;   // the number (Number)
    };
    std::vector<TStep> fSteps;
    int fMaxDepth = 0;
    int fFinalDepth = 0;
    // Set when the text can never be evaluated: the message Calc raises.
    const char *fError = nullptr;
};

// The main window's calculator; created by the main window. Conversions on
// worker threads do not use it (each thread has its own evaluator).
extern TCalculator *myCalculator;
