// The parsed form of a channel's formula (calFormula), made once when the
// formula is set on its channel record (TStatusChannel / TSensorChannel
// SetCalFormula) and kept with it. Copies of the record share it; it never
// changes once made, and a new formula replaces it whole. So a thread that
// converts with a slot's parsed form under the configuration's lock needs
// nothing more: the window's thread sets formulas under the same lock.
//
// Formula variables: "[V]" the channel's own raw value (any letter case);
// in sensor formulas also "[CH01]" to "[CH32]", the raw values of the mail's
// sensor channels, and "[F]", the channel's reference value (each tested in
// capitals, then replaced in any letter case). The parsed form holds a slot
// for each variable: slot 0 "[V]", slots 1 to 32 "[CH01]" to "[CH32]", slot
// 33 "[F]". Where the compiled form could read differently from the text
// with the numbers written in, there is none and the conversion evaluates
// the cleaned text as it always has.
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "services/calculator.h"

struct TChannelFormula {
    static constexpr int kSlotV = 0;
    static constexpr int kSlotF = 33;
    static constexpr int kSlots = kSlotF + 1;

    QString text;  // the formula, CR and LF removed, trimmed
    std::optional<TCompiledFormula> compiled;
    bool usesF = false;  // "[F]" written in capitals: the reference value is used

    // The parsed form of a status (sensor false) or sensor formula.
    static std::shared_ptr<const TChannelFormula> Parse(const QString &calFormula, bool sensor);
};

// "[CH01]" to "[CH32]" for k = 1 to 32.
const QString &ChannelVariableToken(int k);
