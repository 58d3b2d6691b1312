// The formula evaluator: precedence, functions, special values, errors.
#include <gtest/gtest.h>

#include <QLocale>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/calculator.h"

namespace {

// The cases expect plus infinity for every division by zero, including 0/0 and (0-5)/0, and for
// factorial overflow.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;

struct ValueCase {
    const char *formula;
    double expected;
};

// Googletest finds this through argument-dependent lookup and names a failing case by its quoted
// formula.
void PrintTo(const ValueCase &c, std::ostream *os) { *os << '"' << c.formula << '"'; }

class CalcValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(CalcValue, Evaluates) {
    TCalculator calc;
    const ValueCase &c = GetParam();
    double v = 0;
    ASSERT_NO_THROW(v = calc.Calc(QString::fromUtf8(c.formula))) << c.formula;
    // Infinite expectations are compared exactly, because a tolerance scaled by infinity cannot
    // compare them; other cases allow a relative error of 1e-9 with an absolute floor of 1e-9,
    // e.g. 1.2e-7 for 120.
    if (std::isinf(c.expected))
        EXPECT_EQ(v, c.expected) << c.formula;
    else
        EXPECT_NEAR(v, c.expected, 1e-9 * std::max(1.0, std::fabs(c.expected))) << c.formula;
}

// The cases fix the evaluator's rules: there is no unary minus, so negatives are written 0-x;
// spaces inside a number vanish ("1 0" is 10); ^ groups left to right (2^3^2 is 8^2); % rounds its
// operands half to even, so 7.6%3 is 8%3 and 7%0.5 divides by 0; Fact rounds likewise and returns
// 0 or below unchanged; a function name takes only the next operand (Sin2+1 is sin(2)+1); an
// unclosed bracket is accepted; results of 1e-10 or smaller read as 0, while 2e-10 stays.
INSTANTIATE_TEST_SUITE_P(
    Formulas, CalcValue,
    ::testing::Values(
        // empty and blank
        ValueCase{"", 0}, ValueCase{"   ", 0}, ValueCase{"\r\n", 0},
        // precedence and associativity
        ValueCase{"2+3*4", 14}, ValueCase{"(2+3)*4", 20}, ValueCase{"2^3^2", 64}, ValueCase{"8-3-2", 3},
        ValueCase{"2*3^2", 18}, ValueCase{"10/4", 2.5}, ValueCase{"1 0 + 1", 11}, ValueCase{"1+\r\n2", 3},
        ValueCase{"\t 7 \t", 7}, ValueCase{"2Plus3Sub1", 4}, ValueCase{"9Div3", 3},
        // Mod and division by zero
        ValueCase{"7Mod3", 1}, ValueCase{"7.6%3", 2}, ValueCase{"(0-7)%3", -1}, ValueCase{"7%(0-3)", 1},
        ValueCase{"7%0.5", kInf}, ValueCase{"5/0", kInf}, ValueCase{"0/0", kInf}, ValueCase{"5/0.0000000000001", kInf},
        ValueCase{"(0-5)/0", kInf}, ValueCase{"5/0+1", kInf}, ValueCase{"2.5%7", 2}, ValueCase{"3.5%7", 4},
        // comparisons and logic
        ValueCase{"0.1+0.2=0.3", 1}, ValueCase{"1<>1.00000000001", 0}, ValueCase{"3>2", 1}, ValueCase{"2>3", 0},
        ValueCase{"2<=2", 1}, ValueCase{"3>=4", 0}, ValueCase{"1<>2", 1}, ValueCase{"1 and (0-1)", 0},
        ValueCase{"1 and 2", 1}, ValueCase{"0 or 0.5", 1}, ValueCase{"(0-1) or 0", 0}, ValueCase{"not(0-1)", 0},
        ValueCase{"not 0", 1}, ValueCase{"1+1=2 and 3>2", 1},
        // factorial
        ValueCase{"Fact(5)", 120}, ValueCase{"Fact(3.6)", 24}, ValueCase{"Fact(2.5)", 2}, ValueCase{"Fact(0)", 0},
        ValueCase{"Fact(0-3)", -3}, ValueCase{"Fact(200)", kInf}, ValueCase{"Fact(170)>1", 1},
        ValueCase{"Fact(1000000000000)", kInf},
        // other functions
        ValueCase{"Sqt(0-16)", 4}, ValueCase{"Sqr3", 9}, ValueCase{"Log(2,8)", 3}, ValueCase{"Ldexp(3,2)", 12},
        ValueCase{"Hypot(3,4)", 5}, ValueCase{"Pow(2+1,3)", 27}, ValueCase{"Pow(2,3)", 8}, ValueCase{"2Pow3", 8},
        ValueCase{"ABS(0-2.5)", 2.5}, ValueCase{"Log2(8)", 3}, ValueCase{"Log10(1000)", 3}, ValueCase{"Ln(1)", 0},
        ValueCase{"ArcSin(1)", kPi / 2}, ValueCase{"SinH(0)", 0}, ValueCase{"sin(0)", 0}, ValueCase{"SIN(0)", 0},
        ValueCase{"Sin2+1", 1.9092974268256817}, ValueCase{"Cos(0)", 1}, ValueCase{"Tan(0)", 0},
        ValueCase{"Cot(1)", 1 / 1.5574077246549023}, ValueCase{"Sec(0)", 1}, ValueCase{"Csc(DTR(90))", 1},
        ValueCase{"ArcCos(1)", 0}, ValueCase{"ArcTan(1)", kPi / 4}, ValueCase{"ArcCot(0)", kPi / 2},
        ValueCase{"ArcCot(1)", kPi / 4}, ValueCase{"ArcSec(0)", kInf}, ValueCase{"ArcSec(1)", 0},
        ValueCase{"ArcCsc(0)", kInf}, ValueCase{"ArcCsc(1)", kPi / 2}, ValueCase{"Cosh(0)", 1}, ValueCase{"Tanh(0)", 0},
        ValueCase{"CotH(1)", 1 / 0.7615941559557649}, ValueCase{"SecH(0)", 1},
        ValueCase{"CscH(1)", 1 / 1.1752011936438014}, ValueCase{"ArcCosh(1)", 0}, ValueCase{"ArcSinh(0)", 0},
        ValueCase{"ArcTanh(0)", 0}, ValueCase{"ArcTanh(1)", kInf}, ValueCase{"ArcTanh(0-1)", -kInf},
        ValueCase{"ArcCotH(1)", kInf}, ValueCase{"ArcCotH(0-1)", -kInf}, ValueCase{"ArcCotH(2)", 0.5493061443340549},
        ValueCase{"ArcSecH(0)", kInf}, ValueCase{"ArcSecH(1)", 0}, ValueCase{"ArcSecH(0.5)", 1.3169578969248166},
        ValueCase{"ArcCscH(0)", kInf}, ValueCase{"ArcCscH(1)", 0.881373587019543}, ValueCase{"DTR(180)", kPi},
        ValueCase{"RTD(DTR(90))", 90}, ValueCase{"RTD(1)", 57.29577951308232},
        // brackets
        ValueCase{"(2+3", 5}, ValueCase{"((1+2)*(3+4))", 21}, ValueCase{"(2)(3)", 0},
        // results near zero and number forms
        ValueCase{"0.00000000001", 0}, ValueCase{"0.0000000001", 0}, ValueCase{"0.0000000002", 2e-10},
        ValueCase{"5.", 5}, ValueCase{".5", 0.5}, ValueCase{"0-5", -5}, ValueCase{"(0-5)/10", -0.5},
        ValueCase{"12345678901234567890", 12345678901234567890.0}));

// A formula Calc must reject; a message is compared with what() character for character.
struct ErrorCase {
    const char *formula;
    const char *message;  // nullptr: a floating-point error (ECalcMathError)
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << '"' << c.formula << '"'; }

class CalcError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CalcError, Raises) {
    TCalculator calc;
    const ErrorCase &c = GetParam();
    // A formula that returns fails the case with its value; an exception of another type escapes,
    // and googletest reports it as a failure.
    try {
        double v = calc.Calc(QString::fromUtf8(c.formula));
        ADD_FAILURE() << c.formula << " gave " << v;
    } catch (const ECalcMathError &e) {
        EXPECT_EQ(c.message, nullptr) << c.formula << ": " << e.what();
    } catch (const ECalcError &e) {
        // A message error where a math error was expected ends the case here.
        ASSERT_NE(c.message, nullptr) << c.formula << ": " << e.what();
        EXPECT_STREQ(e.what(), c.message) << c.formula;
    }
}

// kNoData is also what an empty TStack raises, as StackReportsEmpty checks.
const char *const kNoData = "Error: There's no data in the Stack!";
const char *const kNumber = "Invalid Number Input!";
const char *const kParam = "Invalid Parameter Input!";

// Missing operands, unary minus and an unmatched closing bracket all give the empty-stack message;
// a malformed number or a letter before digits ("x5") gives kNumber; an unknown name, an unset
// parameter or a tab before an operator gives kParam. A 1 followed by over 300 zeros does not fit
// a double and is a number error. By contrast, 10^400 overflows while being computed and raises
// ECalcMathError. So do domain errors, further arithmetic on an infinity from a division by zero,
// and 99999999999999999999%3, whose dividend exceeds the 64-bit integer range.
INSTANTIATE_TEST_SUITE_P(
    Malformed, CalcError,
    ::testing::Values(
        ErrorCase{"2+", kNoData}, ErrorCase{"-5", kNoData}, ErrorCase{"2*-3", kNoData}, ErrorCase{"(-5)", kNoData},
        ErrorCase{"2+3)", kNoData}, ErrorCase{")", kNoData}, ErrorCase{"Sin", kNoData}, ErrorCase{"Pow(2)", kNoData},
        ErrorCase{"1.2.3", kNumber}, ErrorCase{".", kNumber}, ErrorCase{"1+.", kNumber}, ErrorCase{"x5", kNumber},
        ErrorCase{"[5]1", kNumber}, ErrorCase{"x", kParam}, ErrorCase{"[V]", kParam}, ErrorCase{"[V]*2", kParam},
        ErrorCase{"[ch01]+1", kParam}, ErrorCase{"1\t+1", kParam}, ErrorCase{"5x", kParam},
        ErrorCase{"\xe6\xb8\xa9\xe5\xba\xa6", kParam},
        // an over-long number does not fit a double
        ErrorCase{"1"
                  "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "0000000000000000000000",
                  kNumber},
        // floating-point domain and range errors
        ErrorCase{"Ln(0)", nullptr}, ErrorCase{"Ln(0-1)", nullptr}, ErrorCase{"ArcSin(2)", nullptr},
        ErrorCase{"ArcCos(0-2)", nullptr}, ErrorCase{"Pow(10,400)", nullptr}, ErrorCase{"10^400", nullptr},
        ErrorCase{"Log2(0)", nullptr}, ErrorCase{"Log10(0-5)", nullptr}, ErrorCase{"Log(1,8)", nullptr},
        ErrorCase{"Log(2,0)", nullptr}, ErrorCase{"Cot(0)", nullptr}, ErrorCase{"Csc(0)", nullptr},
        ErrorCase{"CotH(0)", nullptr}, ErrorCase{"CscH(0)", nullptr}, ErrorCase{"ArcCosh(0.5)", nullptr},
        ErrorCase{"ArcTanh(2)", nullptr}, ErrorCase{"ArcSec(0.5)", nullptr}, ErrorCase{"ArcSecH(2)", nullptr},
        ErrorCase{"ArcCotH(0)", nullptr}, ErrorCase{"Cosh(1000)", nullptr}, ErrorCase{"Sqr(10^200)", nullptr},
        ErrorCase{"Pow(0-8,0.5)", nullptr}, ErrorCase{"5/0-5/0", nullptr}, ErrorCase{"(5/0)*0", nullptr},
        ErrorCase{"Fact(5/0)", nullptr}, ErrorCase{"Sin(5/0)", nullptr}, ErrorCase{"Ldexp(1,5000)", nullptr},
        ErrorCase{"99999999999999999999%3", nullptr}));

// After each kind of failure (a bad number, a missing operand inside unclosed brackets, a math
// error), the same object gives a correct result, so none leaves state behind.
TEST(Calc, FailureDoesNotAffectNextFormula) {
    TCalculator calc;
    EXPECT_THROW(calc.Calc("1.2.3+4"), ECalcError);
    EXPECT_DOUBLE_EQ(calc.Calc("2+2"), 4);
    EXPECT_THROW(calc.Calc("(((2+"), ECalcError);
    EXPECT_DOUBLE_EQ(calc.Calc("7"), 7);
    EXPECT_THROW(calc.Calc("Ln(0)"), ECalcMathError);
    EXPECT_DOUBLE_EQ(calc.Calc("3*3"), 9);
}

TEST(Calc, CodingReplacesLongestNamesFirst) {
    TCalculator calc;
    // Names are coded into one letter each, longest first, so ArcSinh is not read as ArcSin
    // followed by h, nor Log10 as Log followed by 10; spaces are dropped.
    calc.SetCalcExpression("ArcSinh(1) + ArcSin(1) + Sinh(1) + Sin(1) + Log10(1) + Log2(1) + Log(1)");
    EXPECT_EQ(calc.CalcExpression(), "e(1)+R(1)+Y(1)+L(1)+F(1)+E(1)+G(1)");
    // Comparison and logic words become single symbols as well, e.g. <= becomes l and "and"
    // becomes &.
    calc.SetCalcExpression("a<=b>=c<>d and e or not f");
    EXPECT_EQ(calc.CalcExpression(), "albmcnd&e|!f");
    // Every code letter is an operator wherever it stands.
    EXPECT_THROW(calc.Calc("A"), ECalcError);
}

TEST(Calc, OperatorTableHas55EntriesWithDistinctCodes) {
    std::set<char16_t> codes;
    // The set keeps one entry per distinct code, so 55 means 55 different codes; the index checks
    // pin the entries at positions 35 and 50.
    for (const auto &op : TCalculator::Operators) codes.insert(op.code);
    EXPECT_EQ(codes.size(), 55u);
    EXPECT_EQ(TCalculator::Operators[50].code, u'|');
    EXPECT_STREQ(TCalculator::Operators[35].name, "ArcCosh");
}

TEST(Calc, CalcBoolCountsNegativeAsTrue) {
    struct Case {
        const char *formula;
        bool expected;
    };
    // Negative results and an infinite quotient count as true; results at or below the near-zero
    // limit and the empty formula count as false.
    const Case cases[] = {
        {"0-1", true},          {"0.00000000001", false}, {"3>2", true}, {"3<2", false},
        {"0.0000000002", true}, {"(0-1) and 1", false},   {"", false},   {"5/0", true},
    };
    for (const Case &c : cases) {
        // A fresh calculator per case, so the argumentless call can only see the formula just
        // given.
        TCalculator calc;
        EXPECT_EQ(calc.CalcBool(c.formula), c.expected) << c.formula;
        // Without an argument: the expression kept from the last one...
        EXPECT_EQ(calc.CalcBool(), c.expected) << c.formula;
        // ...or set directly, after another formula on the same instance.
        TCalculator other;
        // other first holds the opposite answer, so the later argumentless call proves that
        // SetCalcExpression replaced the kept expression.
        EXPECT_EQ(other.CalcBool(c.expected ? "0" : "1"), !c.expected) << c.formula;
        other.SetCalcExpression(c.formula);
        EXPECT_EQ(other.CalcBool(), c.expected) << c.formula;
    }
    // Errors of the current expression are raised on every evaluation.
    TCalculator calc;
    calc.SetCalcExpression("2+");
    // Calling twice shows that a failing expression is kept and evaluated again, not cleared or
    // replaced by a stored result.
    EXPECT_THROW(calc.CalcBool(), ECalcError);
    EXPECT_THROW(calc.CalcBool(), ECalcError);
}

TEST(Calc, ParametersIgnoreCaseAndFirstWins) {
    TCalculator calc;
    // Names match regardless of case, so x_t in the formula takes the first value 2, giving 6.
    calc.AddParam("x_t", 2);
    calc.AddParam("X_T", 5);  // never replaces the first
    calc.AddParam("", 9);     // ignored
    // "x", "_", "t"... are not operator codes (lower-case o to z are free).
    EXPECT_DOUBLE_EQ(calc.Calc("x_t*3"), 6);
    // ClearParam drops every parameter; the name is then unknown, and Calc throws.
    calc.ClearParam();
    EXPECT_THROW(calc.Calc("x_t"), ECalcError);
}

TEST(Calc, NumbersUseAPointUnderADecimalCommaLocale) {
    // The process locale may be de_DE (decimal comma); formulas still read '.'.
    const char *old = std::setlocale(LC_ALL, nullptr);
    // The string setlocale returns for a query may be overwritten by later setlocale calls, so it
    // is copied before the switch.
    std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    // Qt's default locale is switched too, so both C-library and QLocale number handling would see
    // a decimal comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TCalculator calc;
    EXPECT_DOUBLE_EQ(calc.Calc("1.5*2"), 3.0);
    EXPECT_DOUBLE_EQ(calc.Calc("7.25"), 7.25);
    // A failed EXPECT does not leave the test, so both locales are restored here for later tests.
    std::setlocale(LC_ALL, saved.c_str());
    QLocale::setDefault(QLocale::system());
}

TEST(Calc, StackReportsEmpty) {
    TStack s;
    EXPECT_EQ(s.Count(), 0);
    EXPECT_THROW(s.Pop(), ECalcError);
    EXPECT_THROW(s.Peek(), ECalcError);
    // Push returns true, and the stack holds numbers and strings alike; Peek and Pop give the last
    // one pushed first.
    EXPECT_TRUE(s.Push(3.5));
    EXPECT_TRUE(s.Push(QString("a")));
    EXPECT_EQ(s.Peek().toString(), "a");
    EXPECT_EQ(s.Pop().toString(), "a");
    EXPECT_DOUBLE_EQ(s.Pop().toDouble(), 3.5);
    // The empty-stack message equals the calculator's no-data text.
    try {
        s.Pop();
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), kNoData);
    }
}

TEST(Calc, DeepNestingAndLongInputFinish) {
    TCalculator calc;
    // 20000 nested brackets, and below a 10001-character sum ("1" and then "+1" 5000 times, worth
    // 5001), must finish with the right value.
    QString open(20000, QLatin1Char('(')), close(20000, QLatin1Char(')'));
    EXPECT_DOUBLE_EQ(calc.Calc(open + "1+2" + close), 3);
    QString sum = "1";
    for (int i = 0; i < 5000; ++i) sum += "+1";
    EXPECT_DOUBLE_EQ(calc.Calc(sum), 5001);
}

TEST(Calc, SeparateInstancesOnThreadsAgree) {
    std::vector<std::thread> ts;
    // Atomic because all four threads increment it; it is read only after every join.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([t, &wrong] {
            TCalculator calc;
            for (int i = 0; i < 2000; ++i) {
                QString f = QString::number(i) + "*2+" + QString::number(t);
                // Exact comparison holds because each expected value, at most 1999*2+3 = 4001, is
                // an integer a double represents exactly.
                if (calc.Calc(f) != i * 2 + t) ++wrong;
            }
        });
    for (auto &th : ts) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
