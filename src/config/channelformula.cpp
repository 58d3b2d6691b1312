#include "config/channelformula.h"

#include <array>

#include "config/records.h"

namespace {

// Removes CR and LF, then blanks and control characters at both ends.
QString cleanFormula(const QString &f) {
    QString s = f;
    s.remove(QLatin1Char('\r'));
    s.remove(QLatin1Char('\n'));
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20) ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20) --e;
    return s.mid(b, e - b);
}

const QString kTokV = QStringLiteral("[V]");
const QString kTokF = QStringLiteral("[F]");
const QString kTokCh = QStringLiteral("[CH");

bool holdsSlotCharacters(const QString &s) {
    for (QChar c : s)
        if (c.unicode() >= TCompiledFormula::kSlotBase && c.unicode() < TCompiledFormula::kSlotBase + 0x100)
            return true;
    return false;
}

std::shared_ptr<const TChannelFormula> parse(const QString &calFormula, bool sensor) {
    auto f = std::make_shared<TChannelFormula>();
    f->text = cleanFormula(calFormula);
    QString t = f->text;
    const bool compilable = !holdsSlotCharacters(t);
    t.replace(kTokV, TCompiledFormula::SlotChar(TChannelFormula::kSlotV), Qt::CaseInsensitive);
    if (sensor) {
        // The same tests, in the same order, as the conversion makes when it
        // writes the numbers into the text.
        if (t.contains(kTokCh, Qt::CaseSensitive)) {
            for (int k = 1; k <= 32; ++k) {
                const QString &tok = ChannelVariableToken(k);
                if (t.contains(tok, Qt::CaseSensitive))
                    t.replace(tok, TCompiledFormula::SlotChar(k), Qt::CaseInsensitive);
            }
        }
        if (t.contains(kTokF, Qt::CaseSensitive)) {
            f->usesF = true;
            t.replace(kTokF, TCompiledFormula::SlotChar(TChannelFormula::kSlotF), Qt::CaseInsensitive);
        }
    }
    if (compilable) f->compiled = TCompiledFormula::Compile(t);
    return f;
}

}  // namespace

const QString &ChannelVariableToken(int k) {
    static const std::array<QString, 32> toks = [] {
        std::array<QString, 32> t;
        for (int n = 1; n <= 32; ++n) t[n - 1] = QStringLiteral("[CH%1]").arg(n, 2, 10, QLatin1Char('0'));
        return t;
    }();
    return toks[static_cast<size_t>(k - 1)];
}

std::shared_ptr<const TChannelFormula> TChannelFormula::Parse(const QString &calFormula, bool sensor) {
    // The slots' default formula, set on every slot of every device at each
    // read of the file, is parsed once.
    static const std::shared_ptr<const TChannelFormula> defaults[2] = {parse(kTokV, false), parse(kTokV, true)};
    if (calFormula == kTokV) return defaults[sensor ? 1 : 0];
    return parse(calFormula, sensor);
}

// ---------------------------------------------------------------------------
// The channel record's formula

const TChannelFormula &TChannel::EmptyFormula() {
    static const std::shared_ptr<const TChannelFormula> empty = TChannelFormula::Parse(QString(), false);
    return *empty;
}

void TChannel::setCalFormula(const QString &text, bool sensor) {
    // A record keeps its kind, so the same text gives the same parsed form.
    if (fParsed && text == fCalFormula) return;
    fParsed = TChannelFormula::Parse(text, sensor);
    fCalFormula = text;
}
