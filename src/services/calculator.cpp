/*
 * Evaluates arithmetic and logical formulas given as text. The text is first coded: blanks are
 * dropped and each operator name becomes the one-character code of its entry in
 * TCalculator::Operators, so the scan sees every operator as a single character. Calc then scans
 * the coded text with two TStacks, one of operator table positions and one of numbers, and reduces
 * by the table's priorities, where a smaller number binds tighter; parameters are looked up by
 * name. TCompiledFormula runs the same scan once over a text that holds slot characters and keeps
 * the reductions as stack steps, which Evaluate replays with the slot values. Syntax faults throw
 * ECalcError and arithmetic faults throw ECalcMathError.
 */
#include "services/calculator.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

TCalculator *myCalculator = nullptr;

namespace {

// raise throws the first four messages as ECalcError; raiseMath throws the last three as
// ECalcMathError, for faults of the arithmetic itself.
const char *const kMsgNoData = "Error: There's no data in the Stack!";
const char *const kMsgNumber = "Invalid Number Input!";
const char *const kMsgParam = "Invalid Parameter Input!";
const char *const kMsgOperator = "Invalid Operator Input!";
const char *const kMsgInvalidOp = "Invalid floating point operation";
const char *const kMsgOverflow = "Floating point overflow";
const char *const kMsgZeroDivide = "Floating point division by zero";

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;
constexpr double kZero = 1e-10;  // results and truth values
constexpr double kPole = 1e-12;  // divisors and special points

}  // namespace

// pos, code, prio, name, kind
const TCalculator::TOperator TCalculator::Operators[TCalculator::kOperatorCount] = {
    {u'^', 20, "", 2},        {u'*', 30, "", 2},        {u'/', 30, "Div", 2},     {u'%', 30, "Mod", 2},
    {u'+', 40, "Plus", 2},    {u'-', 40, "Sub", 2},     {u'A', 10, "ABS", 1},     {u'B', 10, "Pow", 2},
    {u'C', 10, "Sqr", 1},     {u'D', 10, "Sqt", 1},     {u'E', 10, "Log2", 1},    {u'F', 10, "Log10", 1},
    {u'G', 10, "Log", 2},     {u'H', 10, "Ln", 1},      {u'I', 10, "Ldexp", 2},   {u'J', 10, "Fact", 1},
    {u'K', 10, "Hypot", 2},   {u'L', 10, "Sin", 1},     {u'M', 10, "Cos", 1},     {u'N', 10, "Tan", 1},
    {u'O', 10, "Cot", 1},     {u'P', 10, "Sec", 1},     {u'Q', 10, "Csc", 1},     {u'R', 10, "ArcSin", 1},
    {u'S', 10, "ArcCos", 1},  {u'T', 10, "ArcTan", 1},  {u'U', 10, "ArcCot", 1},  {u'V', 10, "ArcSec", 1},
    {u'W', 10, "ArcCsc", 1},  {u'X', 10, "Cosh", 1},    {u'Y', 10, "Sinh", 1},    {u'Z', 10, "Tanh", 1},
    {u'a', 10, "CotH", 1},    {u'b', 10, "SecH", 1},    {u'c', 10, "CscH", 1},    {u'd', 10, "ArcCosh", 1},
    {u'e', 10, "ArcSinh", 1}, {u'f', 10, "ArcTanh", 1}, {u'g', 10, "ArcCotH", 1}, {u'h', 10, "ArcSecH", 1},
    {u'i', 10, "ArcCscH", 1}, {u'j', 10, "RTD", 1},     {u'k', 10, "DTR", 1},     {u'>', 50, "", 2},
    {u'<', 50, "", 2},        {u'l', 50, "<=", 2},      {u'm', 50, ">=", 2},      {u'=', 60, "", 2},
    {u'n', 60, "<>", 2},      {u'&', 87, "and", 2},     {u'|', 88, "or", 2},      {u'!', 15, "not", 1},
    {u',', 99, "", 0},        {u'(', 0, "", 0},         {u')', 100, "", 0},
};

namespace {

// Table positions of ',', '(' and ')' in Operators, counted from 0; they must change along with
// the table. The scan stores positions, not codes, on its operator stack.
constexpr int kPosComma = 52;
constexpr int kPosOpen = 53;
constexpr int kPosClose = 54;

// Code character -> table position (-1: not an operator). All codes are ASCII.
struct CodeIndex {
    // Indexed by the code character itself, so pos['('] is 53; every entry that no code sets stays
    // -1.
    std::array<int, 128> pos{};
    CodeIndex() {
        pos.fill(-1);
        for (int i = 0; i < TCalculator::kOperatorCount; ++i) pos[TCalculator::Operators[i].code] = i;
    }
};
const CodeIndex &codeIndex() {
    static const CodeIndex idx;
    return idx;
}

// Characters from 128 on, slot characters among them, are never operators.
inline int operatorPos(char16_t c) { return c < 128 ? codeIndex().pos[c] : -1; }
// Only digits and '.': a sign is always read as the '+' or '-' operator, so a bare "-3" leaves '-'
// without a left operand and throws the no-data error.
inline bool isNumberChar(char16_t c) { return c == u'.' || (c >= u'0' && c <= u'9'); }

// The named entries, longest name first, equal lengths in table order.
struct NameOrder {
    struct Entry {
        std::u16string name;
        char16_t code = 0;
    };
    std::vector<Entry> entries;
    NameOrder() {
        std::vector<int> order;
        for (int i = 0; i < TCalculator::kOperatorCount; ++i)
            if (std::strlen(TCalculator::Operators[i].name) > 0) order.push_back(i);
        // stable_sort keeps table order among names of equal length. Longest first matters because
        // one name can contain another: "ArcSinh" must be coded before "ArcSin", "Sinh" and "Sin",
        // and "Log10" before "Log", or the shorter name would split the longer one.
        std::stable_sort(order.begin(), order.end(), [](int a, int b) {
            return std::strlen(TCalculator::Operators[a].name) > std::strlen(TCalculator::Operators[b].name);
        });
        for (int i : order) {
            Entry e;
            for (const char *p = TCalculator::Operators[i].name; *p; ++p) e.name.push_back(static_cast<char16_t>(*p));
            e.code = TCalculator::Operators[i].code;
            entries.push_back(std::move(e));
        }
    }
};
const NameOrder &nameOrder() {
    static const NameOrder n;
    return n;
}

// Only A to Z are folded, so names match regardless of ASCII case, while any other character must
// match exactly.
inline char16_t asciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Replaces every occurrence of name (ASCII letter case ignored) by code.
void replaceAllNoCase(std::u16string &text, const std::u16string &name, char16_t code) {
    // Matches are taken left to right and never overlap: with name "Sin" and code 'L',
    // "sinSIN+sin" becomes "LL+L".
    const size_t n = name.size();
    if (text.size() < n) return;
    const char16_t first = asciiLower(name[0]);
    size_t i = 0;
    // Find the first match before building a new text.
    auto matchAt = [&](size_t at) {
        for (size_t k = 0; k < n; ++k)
            if (asciiLower(text[at + k]) != asciiLower(name[k])) return false;
        return true;
    };
    for (; i + n <= text.size(); ++i)
        if (asciiLower(text[i]) == first && matchAt(i)) break;
    if (i + n > text.size()) return;
    std::u16string out;
    out.reserve(text.size());
    // The part before the first match is copied as it stands, and the loop resumes matching at
    // that first match.
    out.append(text, 0, i);
    while (i < text.size()) {
        if (i + n <= text.size() && asciiLower(text[i]) == first && matchAt(i)) {
            out.push_back(code);
            i += n;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    text.swap(out);
}

[[noreturn]] void raise(const char *msg) { throw ECalcError(msg); }
[[noreturn]] void raiseMath(const char *msg) { throw ECalcMathError(msg); }

// A result computed from finite operands must itself be a number and finite,
// as the floating-point unit with its exceptions unmasked would insist.
inline double checked(double r, bool operandsFinite) {
    // NaN is an invalid operation whatever the operands. Infinity is accepted only when an operand
    // was already infinite, so INF+1 gives infinity while 1e308*10 throws an overflow.
    if (std::isnan(r)) raiseMath(kMsgInvalidOp);
    if (operandsFinite && std::isinf(r)) raiseMath(kMsgOverflow);
    return r;
}

// 1/x as the functions of reciprocals need it: a zero divisor is an error.
inline double recip(double x) {
    // A zero divisor throws, while 1/INF gives 0 without an error.
    if (x == 0.0) raiseMath(kMsgZeroDivide);
    return checked(1.0 / x, std::isfinite(x));
}

// The integer nearest to v, a half going to the even neighbour.
inline int64_t rnd(double v) {
    // The negated test also catches NaN, because every comparison with NaN is false. Magnitudes of
    // 2^63 or more cannot fit an int64_t and throw an invalid operation. For example, rnd(2.5) is
    // 2 and rnd(3.5) is 4.
    if (!(std::fabs(v) < 9223372036854775808.0)) raiseMath(kMsgInvalidOp);
    return static_cast<int64_t>(std::nearbyint(v));
}

inline double logChecked(double x, double (*f)(double)) {
    // Zero throws a division by zero and a negative argument throws an invalid operation; NaN
    // passes here and is caught afterwards by checked.
    if (x == 0.0) raiseMath(kMsgZeroDivide);
    if (x < 0.0) raiseMath(kMsgInvalidOp);
    return f(x);
}

double fact(double x) {
    // The argument is rounded first, so Fact(4.4) is 24 and Fact(2.5) is 2. Zero and negatives
    // come back as the rounded value itself, so Fact(-2.6) gives -3. The product does not go
    // through checked, so from 171 on the result is +infinity with no overflow error.
    const int64_t n = rnd(x);
    if (n <= 0) return static_cast<double>(n);
    double r = 1.0;
    for (int64_t i = 2; i <= n; ++i) {
        r *= static_cast<double>(i);
        if (std::isinf(r)) break;  // stays +infinity from 171 on
    }
    return r;
}

double applyUnary(char16_t code, double x) {
    // fin tells checked whether an infinite result counts as an overflow. Each case is the code of
    // an Operators entry of kind 1.
    const bool fin = std::isfinite(x);
    switch (code) {
    case u'A': return std::fabs(x);
    case u'C': return checked(x * x, fin);
    // The root is taken of the magnitude, so Sqt(-9) is 3 rather than an error.
    case u'D': return checked(std::sqrt(std::fabs(x)), fin);
    case u'E': return checked(logChecked(x, std::log2), fin);
    case u'F': return checked(logChecked(x, std::log10), fin);
    case u'H': return checked(logChecked(x, std::log), fin);
    case u'J': return fact(x);
    case u'L': return checked(std::sin(x), fin);
    case u'M': return checked(std::cos(x), fin);
    case u'N': return checked(std::tan(x), fin);
    // The base function is applied first and its result is then inverted: Cot(0) gets tan 0 = 0,
    // so recip throws a division by zero.
    case u'O': return recip(checked(std::tan(x), fin));
    case u'P': return recip(checked(std::cos(x), fin));
    case u'Q': return recip(checked(std::sin(x), fin));
    case u'R': return checked(std::asin(x), fin);
    case u'S': return checked(std::acos(x), fin);
    case u'T': return checked(std::atan(x), fin);
    case u'U':
        // Within kPole of zero the result is pi/2 outright, which avoids dividing by a near-zero
        // x.
        if (std::fabs(x) <= kPole) return kPi / 2;
        return checked(std::atan(1.0 / x), fin);
    case u'V':
        // Near zero the result is +infinity. For 0 < |x| < 1, 1/x lies outside [-1, 1], so acos
        // yields NaN and checked throws an invalid operation.
        if (std::fabs(x) <= kPole) return kInf;
        return checked(std::acos(1.0 / x), fin);
    case u'W':
        if (std::fabs(x) <= kPole) return kInf;
        return checked(std::asin(1.0 / x), fin);
    case u'X': return checked(std::cosh(x), fin);
    case u'Y': return checked(std::sinh(x), fin);
    case u'Z': return checked(std::tanh(x), fin);
    case u'a': return recip(checked(std::tanh(x), fin));
    case u'b': return recip(checked(std::cosh(x), fin));
    case u'c': return recip(checked(std::sinh(x), fin));
    case u'd': return checked(std::acosh(x), fin);
    case u'e': return checked(std::asinh(x), fin);
    case u'f':
    case u'g': {
        // ArcCotH works on 1/x. Within kPole of 1 or -1 the result is plus or minus infinity
        // rather than the pole's large finite value, and a y beyond that range gives NaN and
        // throws.
        double y = code == u'f' ? x : recip(x);
        if (std::fabs(y - 1.0) <= kPole) return kInf;
        if (std::fabs(y + 1.0) <= kPole) return -kInf;
        return checked(std::atanh(y), std::isfinite(y));
    }
    case u'h':
        if (std::fabs(x) <= kPole) return kInf;
        // An x at 1 gives exactly 0, which is the value acosh has at 1.
        if (std::fabs(x - 1.0) <= kPole) return 0.0;
        return checked(std::acosh(1.0 / x), fin);
    case u'i':
        if (std::fabs(x) <= kPole) return kInf;
        return checked(std::asinh(1.0 / x), fin);
    // The factor is 180/pi, and 'k' uses its inverse.
    case u'j': return checked(x * 57.295779513082320877, fin);
    case u'k': return checked(x * 0.017453292519943295769, fin);
    // Any value more than kZero from zero, on either side, counts as true, so "not" of -5 is 0.
    case u'!': return std::fabs(x) <= kZero ? 1.0 : 0.0;
    default: return 0.0;
    }
}

double applyBinary(char16_t code, double l, double r) {
    // fin is true only when both operands are finite.
    const bool fin = std::isfinite(l) && std::isfinite(r);
    switch (code) {
    case u'^':
    case u'B': return checked(std::pow(l, r), fin);
    case u'*': return checked(l * r, fin);
    case u'/':
        // A divisor within kPole of zero gives +infinity rather than an error, whatever the sign
        // of l: 0/0 and -1/0 both give +infinity.
        if (std::fabs(r) <= kPole) return kInf;
        return checked(l / r, fin);
    case u'%': {
        // Both operands are rounded half to even first, so 7.6 % 2.5 becomes 8 % 2, which is 0.
        // The remainder takes the sign of the left operand, so -7 % 3 gives -1. The divisor is
        // rounded first, so a zero divisor returns +infinity before the left operand is checked.
        const int64_t b = rnd(r);
        if (b == 0) return kInf;
        const int64_t a = rnd(l);
        if (b == -1) return 0.0;  // also keeps INT64_MIN % -1 defined
        return static_cast<double>(a % b);
    }
    case u'+': return checked(l + r, fin);
    case u'-': return checked(l - r, fin);
    case u'G': {
        // Log(l, r) is the logarithm of r to base l, computed as ln r / ln l, so Log(2, 8) is 3.
        // Base 1 gives a zero denominator: that is an invalid operation when r is also 1, and a
        // division by zero otherwise.
        const double num = logChecked(r, std::log);
        const double den = logChecked(l, std::log);
        if (den == 0.0) raiseMath(num == 0.0 ? kMsgInvalidOp : kMsgZeroDivide);
        return checked(num / den, fin);
    }
    // The rounded exponent is clamped so that its cast to int cannot overflow. An exponent
    // anywhere near the clamp already gives 0 or infinity, and an infinite result from finite
    // operands throws.
    case u'I': return checked(std::ldexp(l, static_cast<int>(std::clamp<int64_t>(rnd(r), -100000, 100000))), fin);
    case u'K': return checked(std::hypot(l, r), fin);
    case u'>': return l > r ? 1.0 : 0.0;
    case u'<': return l < r ? 1.0 : 0.0;
    case u'l': return l <= r ? 1.0 : 0.0;
    case u'm': return l >= r ? 1.0 : 0.0;
    // Values count as equal within kZero. The l == r test makes INF = INF true, since INF - INF
    // would be NaN.
    case u'=': return (l == r || std::fabs(l - r) <= kZero) ? 1.0 : 0.0;
    case u'n': return (l == r || std::fabs(l - r) <= kZero) ? 0.0 : 1.0;
    // Only values above kZero count as true here, so a negative operand is false: -1 and 1 gives
    // 0.
    case u'&': return (l > kZero && r > kZero) ? 1.0 : 0.0;
    case u'|': return (l > kZero || r > kZero) ? 1.0 : 0.0;
    default: return 0.0;
    }
}

// Reads a number token with a '.' decimal point, whatever the locale.
double readNumber(const QString &token) {
    // The token is copied to chars so that from_chars can read it. Any character other than a
    // digit or '.' fails, and so does a token longer than the 4096-byte buffer.
    const int n = static_cast<int>(token.size());
    if (n == 0 || n > 4096) raise(kMsgNumber);
    char buf[4097];
    for (int i = 0; i < n; ++i) {
        const char16_t c = token.at(i).unicode();
        if (!isNumberChar(c)) raise(kMsgNumber);
        buf[i] = static_cast<char>(c);
    }
    double v = 0;
    // Fixed format accepts no exponent or sign, and from_chars ignores the locale. The whole token
    // must be consumed: "1.2.3" stops at the second '.', so it is an invalid number.
    const auto res = std::from_chars(buf, buf + n, v, std::chars_format::fixed);
    if (res.ptr != buf + n) raise(kMsgNumber);
    // For example, "0." followed by 400 zeros and a 1 is out of range with only zeros before the
    // point, so it reads as 0; a 400-digit integer has a nonzero digit there and throws.
    if (res.ec == std::errc::result_out_of_range) {
        // Too small to hold is zero; too large is not a number we can read.
        for (int i = 0; i < n && buf[i] != '.'; ++i)
            if (buf[i] != '0') raise(kMsgNumber);
        return 0.0;
    }
    if (res.ec != std::errc()) raise(kMsgNumber);
    return v;
}

// Every character at or below U+0020, control characters included, is trimmed from either end of
// an expression.
inline bool isTrimmed(QChar c) { return c.unicode() <= 0x20; }

}  // namespace

// ---------------------------------------------------------------------------
// TStack

TStack::~TStack() = default;

// A failed allocation is reported as false rather than thrown; callers turn it into the operator
// error.
bool TStack::Push(const QVariant &Value) noexcept {
    try {
        FList.push_back(Value);
        return true;
    } catch (...) {
        return false;
    }
}

QVariant TStack::Pop() {
    // An empty stack means an operator lacked an operand or a ')' had no '(' to match; either way
    // the no-data error is thrown.
    if (FList.empty()) raise(kMsgNoData);
    QVariant v = std::move(FList.back());
    FList.pop_back();
    return v;
}

QVariant TStack::Peek() const {
    if (FList.empty()) raise(kMsgNoData);
    return FList.back();
}

// ---------------------------------------------------------------------------
// TCalculator

TCalculator::TCalculator() {
    // A new calculator knows only INF and PI.
    ClearParam();
    AddDefaultParam();
}

TCalculator::~TCalculator() {
    ClearParam();
    // Both stacks are null outside Calc, because Calc's scope frees and clears them, and deleting
    // null does nothing.
    delete FStackOperators;
    delete FStackNumbers;
}

// Empty names are ignored. A repeated name is appended rather than replaced, and LookupParam finds
// the earliest entry, so the first value given for a name wins. A name must contain no operator
// code character and no operator name, because the expression is coded before lookup: a parameter
// named "X" or "Sinus" never matches.
void TCalculator::AddParam(const QString &Param, double Value) {
    if (Param.isEmpty()) return;
    FParamArray.push_back({Param, Value});
}

void TCalculator::AddDefaultParam() {
    AddParam(QStringLiteral("INF"), kInf);
    AddParam(QStringLiteral("PI"), kPi);
}

void TCalculator::ClearParam() { FParamArray.clear(); }

namespace {
// Coding: blanks removed, every name replaced by its code, longest first.
std::u16string codeText(const QString &Value) {
    // Only U+0020 blanks are dropped; tabs and other blanks stay and become part of tokens.
    std::u16string text;
    text.reserve(Value.size());
    for (QChar c : Value)
        if (c.unicode() != u' ') text.push_back(c.unicode());
    // Which (ASCII-folded) characters the text holds, so that names that
    // cannot occur are skipped; codes that replacements insert are added.
    std::array<bool, 128> present{};
    // For example, "sin(x)" marks s, i, n, x, '(' and ')', so "Cos" and every other name with a
    // letter not in that set is never searched for.
    for (char16_t c : text)
        if (c < 128) present[asciiLower(c)] = true;
    for (const auto &e : nameOrder().entries) {
        bool possible = true;
        for (char16_t c : e.name) possible = possible && present[asciiLower(c)];
        if (!possible) continue;
        const size_t before = text.size();
        replaceAllNoCase(text, e.name, e.code);
        // A change in length means the code was inserted, and it is marked so that a later name
        // containing that character is still searched for.
        if (text.size() != before) present[asciiLower(e.code)] = true;
    }
    return text;
}
}  // namespace

void TCalculator::SetCalcExpression(const QString &Value) {
    // The coded text is kept, and the parameterless Calc and CalcBool evaluate it.
    FCalcExpression = QString::fromStdU16String(codeText(Value));
}

double TCalculator::Calc(const QString &Expression) {
    QString s = Expression;
    // Line breaks are removed anywhere in the text, so a formula may span lines; other control
    // characters are trimmed only at the ends.
    s.remove(QLatin1Char('\r'));
    s.remove(QLatin1Char('\n'));
    qsizetype b = 0, e = s.size();
    while (b < e && isTrimmed(s.at(b))) ++b;
    while (e > b && isTrimmed(s.at(e - 1))) --e;
    SetCalcExpression(s.mid(b, e - b));
    return Calc();
}

// Names are compared case-insensitively in ASCII, first by length and then character by character,
// and the earliest entry wins. An unknown name throws the parameter error.
double TCalculator::LookupParam(const QString &name) const {
    for (const auto &p : FParamArray)
        if (p.Param.size() == name.size()) {
            bool same = true;
            for (qsizetype i = 0; i < name.size() && same; ++i)
                same = asciiLower(p.Param.at(i).unicode()) == asciiLower(name.at(i).unicode());
            if (same) return p.Value;
        }
    raise(kMsgParam);
}

double TCalculator::Calc() {
    // Fresh stacks, state and token for every evaluation; freed on any exit.
    struct Scope {
        TCalculator &c;
        explicit Scope(TCalculator &calc) : c(calc) {
            delete c.FStackOperators;
            delete c.FStackNumbers;
            c.FStackOperators = new TStack;
            c.FStackNumbers = new TStack;
            c.FCalcState = TCalcState::csNone;
            c.FCalcString.clear();
        }
        // Runs on return and on any throw, so after Calc the stack pointers are always null.
        ~Scope() {
            delete c.FStackOperators;
            delete c.FStackNumbers;
            c.FStackOperators = nullptr;
            c.FStackNumbers = nullptr;
            c.FCalcString.clear();
        }
    } scope(*this);

    // Each character advances the scan. The comma appended after the text flushes the last token
    // and reduces back to the outermost open '('; the loop then reduces whatever remains, and
    // Reduce discards any unmatched '('.
    for (QChar c : std::as_const(FCalcExpression)) CharStep(c);
    CharStep(QChar(u','));
    while (FStackOperators->Count() > 0) Reduce();

    double result = 0.0;
    // A well-formed formula leaves exactly one number. Any other count gives 0 rather than an
    // error: "(1,2)" leaves two numbers, and an empty expression leaves none.
    if (FStackNumbers->Count() == 1) result = FStackNumbers->Pop().toDouble();
    // Results within kZero of zero come back as exactly 0, so Sin(PI) is 0.
    if (std::fabs(result) <= kZero) result = 0.0;
    return result;
}

// True when the result is nonzero after Calc has rounded tiny values to zero.
bool TCalculator::CalcBool(const QString &Expression) { return std::fabs(Calc(Expression)) > kZero; }

bool TCalculator::CalcBool() { return std::fabs(Calc()) > kZero; }

void TCalculator::CharStep(QChar ch) {
    const char16_t c = ch.unicode();
    const int p = operatorPos(c);
    // Each character is either an operator code, part of a number or part of a parameter name; a
    // token takes the kind of its last character.
    TCalcState k = p >= 0 ? TCalcState::csOperator : (isNumberChar(c) ? TCalcState::csNumber : TCalcState::csParam);
    // SetState records this character's kind on every exit, throws included, so the next operator
    // knows what kind of token came before it.
    struct SetState {
        TCalcState &s;
        TCalcState k;
        ~SetState() { s = k; }
    } setState{FCalcState, k};

    if (k != TCalcState::csOperator) {
        FCalcString.append(ch);
        return;
    }
    // A token is pushed only when this operator ends it. After another operator or at the start
    // nothing is pushed, so "((" or a leading '-' pushes no number.
    if (FCalcState == TCalcState::csNumber) {
        // Push fails only when memory runs out, and that is reported as the operator error.
        if (!FStackNumbers->Push(readNumber(FCalcString))) raise(kMsgOperator);
    } else if (FCalcState == TCalcState::csParam) {
        if (!FStackNumbers->Push(LookupParam(FCalcString))) raise(kMsgOperator);
    }
    FCalcString.clear();
    PlaceOperator(p);
}

void TCalculator::PlaceOperator(int p) {
    // The operator stack holds positions in Operators, stored in QVariants.
    auto topPos = [this]() { return FStackOperators->Peek().toInt(); };
    // A comma ends an argument: it reduces everything back to the nearest '(' and is never stacked
    // itself.
    if (p == kPosComma) {
        while (FStackOperators->Count() > 0 && topPos() != kPosOpen) Reduce();
        return;
    }
    // Reduction continues while the top's priority number is no greater than the new one's, which
    // makes equal priorities left-associative: 2^3^2 is (2^3)^2 = 64, and 8-3-2 is 3. A '(' on top
    // stops the reduction. '(' has priority 0, so it never triggers one, and ')' has 100, so it
    // reduces everything back to its '('.
    const int prio = Operators[p].prio;
    while (FStackOperators->Count() > 0) {
        const int t = topPos();
        if (t == kPosOpen || prio < Operators[t].prio) break;
        Reduce();
    }
    if (p == kPosClose) {
        // The loop has reduced back to the matching '(', which is dropped here; if no '(' is left
        // the stack is empty and Pop throws the no-data error.
        FStackOperators->Pop();
        return;
    }
    if (!FStackOperators->Push(p)) raise(kMsgOperator);
}

void TCalculator::Reduce() {
    const int p = FStackOperators->Pop().toInt();
    // An unmatched '(' left at the end is discarded; ')' is never pushed.
    if (p == kPosOpen || p == kPosClose) return;
    const TOperator &op = Operators[p];
    double v = 0.0;
    // Kind 1 takes one operand and kind 2 takes two, the right one popped first, so Pow(a,b) keeps
    // the same operand order as a^b. Any other kind pops nothing and pushes 0.
    if (op.kind == 1) {
        const double x = FStackNumbers->Pop().toDouble();
        v = applyUnary(op.code, x);
    } else if (op.kind == 2) {
        const double r = FStackNumbers->Pop().toDouble();
        const double l = FStackNumbers->Pop().toDouble();
        v = applyBinary(op.code, l, r);
    }
    if (!FStackNumbers->Push(v)) raise(kMsgOperator);
}

// ---------------------------------------------------------------------------
// TCompiledFormula

namespace {
inline bool isSlotChar(char16_t c) {
    // Slot characters are the kMaxSlots codes starting at kSlotBase, and a slot's index is its
    // distance from kSlotBase.
    return c >= TCompiledFormula::kSlotBase && c < TCompiledFormula::kSlotBase + TCompiledFormula::kMaxSlots;
}
}  // namespace

std::optional<TCompiledFormula> TCompiledFormula::Compile(const QString &text) {
    // Slots as the formula has them, counted before coding (a formula with
    // characters of that range of its own is left to the text).
    int slotsSeen = 0;
    // Any character among the 256 codes from kSlotBase that lies beyond the slots makes the
    // formula uncompilable.
    for (QChar c : text)
        if (c.unicode() >= kSlotBase && c.unicode() < kSlotBase + 0x100) {
            if (!isSlotChar(c.unicode())) return std::nullopt;
            ++slotsSeen;
        }
    // A number written after "Log" could join it into "Log2" or "Log10".
    {
        QString blankless = text;
        blankless.remove(QLatin1Char(' '));
        // The check runs on the text with blanks removed, since coding removes them too, so "Log"
        // followed by a blank and then a slot is refused as well.
        for (qsizetype i = 3; i < blankless.size(); ++i)
            if (isSlotChar(blankless.at(i).unicode()) &&
                blankless.mid(i - 3, 3).compare(QLatin1String("log"), Qt::CaseInsensitive) == 0)
                return std::nullopt;
    }
    const std::u16string coded = codeText(text);
    // Every slot stands between operators (or at an end), so its number
    // text is a token of its own whatever the number.
    for (size_t i = 0; i < coded.size(); ++i) {
        if (!isSlotChar(coded[i])) continue;
        if (i > 0 && operatorPos(coded[i - 1]) < 0) return std::nullopt;
        if (i + 1 < coded.size() && operatorPos(coded[i + 1]) < 0) return std::nullopt;
    }

    // The scan of Calc, run once: the operators reduce in an order that
    // depends on the text alone, so it is written down as steps on a stack
    // of numbers. Whatever would fail whatever the numbers (a token that is
    // no number, an unknown parameter, too few operands) makes the formula
    // fail always.
    TCompiledFormula f;
    // ops mirrors Calc's operator stack as table positions, and depth counts the numbers the stack
    // would hold, so a step that would pop from an empty number stack is caught here rather than
    // at evaluation.
    std::vector<int> ops;
    int depth = 0;
    // A failure keeps no steps but sets fError, so the formula still compiles and Evaluate throws
    // the same message on every call, as Calc would for any values.
    auto fail = [&f](const char *msg) {
        f.fSteps.clear();
        f.fError = msg;
        return f;
    };
    auto push = [&](TStep s) {
        f.fSteps.push_back(s);
        // fMaxDepth is the greatest depth reached, which is the stack size Evaluate needs.
        f.fMaxDepth = std::max(f.fMaxDepth, ++depth);
    };
    // Reduce: false when it would pop from an empty stack.
    auto reduce = [&]() {
        if (ops.empty()) return false;
        const int p = ops.back();
        ops.pop_back();
        // A '(' found here is an unmatched one left at the end, and it is dropped as Reduce drops
        // it.
        if (p == kPosOpen || p == kPosClose) return true;
        const TCalculator::TOperator &op = TCalculator::Operators[p];
        if (op.kind == 1) {
            // Mirrors Reduce: a unary step leaves depth unchanged, a binary step takes two numbers
            // and leaves one, and any other kind pushes a 0.
            if (depth < 1) return false;
            f.fSteps.push_back({TStepKind::Unary, op.code, 0, 0.0});
        } else if (op.kind == 2) {
            if (depth < 2) return false;
            f.fSteps.push_back({TStepKind::Binary, op.code, 0, 0.0});
            --depth;
        } else {
            push({TStepKind::Number, 0, 0, 0.0});
        }
        return true;
    };
    QString token;
    TCalcState state = TCalcState::csNone;
    int slotsCoded = 0;
    std::u16string input = coded;
    input.push_back(u',');
    for (char16_t c : input) {
        if (isSlotChar(c)) {
            // A slot stands in for a whole token, so the operator after it must push nothing more;
            // the state set here ensures that.
            push({TStepKind::Slot, 0, c - kSlotBase, 0.0});
            ++slotsCoded;
            state = TCalcState::csOperator;  // as after the ")" of "(0-n)"
            continue;
        }
        const int p = operatorPos(c);
        if (p < 0) {
            token.append(QChar(c));
            state = isNumberChar(c) ? TCalcState::csNumber : TCalcState::csParam;
            continue;
        }
        // A number token becomes a constant step, and one that cannot be read fails the formula.
        // Only INF and PI are known as parameters, because the steps are evaluated without any
        // calculator's parameter list; any other name fails with the parameter error.
        if (state == TCalcState::csNumber) {
            try {
                push({TStepKind::Number, 0, 0, readNumber(token)});
            } catch (const ECalcError &) {
                return fail(kMsgNumber);
            }
        } else if (state == TCalcState::csParam) {
            // The parameters every calculator starts with.
            if (token.compare(QLatin1String("INF"), Qt::CaseInsensitive) == 0)
                push({TStepKind::Number, 0, 0, kInf});
            else if (token.compare(QLatin1String("PI"), Qt::CaseInsensitive) == 0)
                push({TStepKind::Number, 0, 0, kPi});
            else
                return fail(kMsgParam);
        }
        token.clear();
        state = TCalcState::csOperator;
        // As in PlaceOperator, the comma reduces back to '(' and is not stacked.
        if (p == kPosComma) {
            while (!ops.empty() && ops.back() != kPosOpen)
                if (!reduce()) return fail(kMsgNoData);
            continue;
        }
        while (!ops.empty() && ops.back() != kPosOpen &&
               TCalculator::Operators[p].prio >= TCalculator::Operators[ops.back()].prio)
            if (!reduce()) return fail(kMsgNoData);
        // A ')' with no '(' left fails, just as Calc's Pop would throw.
        if (p == kPosClose) {
            if (ops.empty()) return fail(kMsgNoData);
            ops.pop_back();
        } else {
            ops.push_back(p);
        }
    }
    // Mirrors Calc's final loop, although the comma appended to input has already reduced
    // everything outside parentheses.
    while (!ops.empty())
        if (!reduce()) return fail(kMsgNoData);
    if (slotsCoded != slotsSeen) return std::nullopt;  // a slot went into a name
    // Evaluate yields a value only when this is 1, just as Calc needs exactly one number left.
    f.fFinalDepth = depth;
    return f;
}

// slotValues is indexed by slot index with no bound, so it must cover every slot the formula uses.
double TCompiledFormula::Evaluate(const double *slotValues) const {
    // A formula that failed in Compile throws its message as ECalcError on every call.
    if (fError) raise(fError);
    // Up to 32 numbers fit on the local array, and a deeper formula uses a vector of fMaxDepth.
    // Depth was checked at compile time, so no step reads below the bottom of the stack.
    constexpr int kSmall = 32;
    double small[kSmall];
    std::vector<double> large;
    double *st = small;
    if (fMaxDepth > kSmall) {
        large.resize(static_cast<size_t>(fMaxDepth));
        st = large.data();
    }
    int n = 0;
    for (const TStep &step : fSteps) {
        switch (step.kind) {
        case TStepKind::Number: st[n++] = step.value; break;
        case TStepKind::Slot: st[n++] = slotValues[step.slot]; break;
        // Operators apply in compile order through the same applyUnary and applyBinary that Calc
        // uses, so math errors are thrown just as they are there.
        case TStepKind::Unary: st[n - 1] = applyUnary(step.code, st[n - 1]); break;
        case TStepKind::Binary:
            st[n - 2] = applyBinary(step.code, st[n - 2], st[n - 1]);
            --n;
            break;
        }
    }
    // As in Calc, a leftover count other than one gives 0, and results within kZero of zero become
    // exactly 0.
    double result = fFinalDepth == 1 ? st[0] : 0.0;
    if (std::fabs(result) <= kZero) result = 0.0;
    return result;
}
