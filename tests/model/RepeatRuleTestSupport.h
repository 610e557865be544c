#pragma once
// Builders shared by the repeat-rule tests.
#include <initializer_list>

#include "model/RepeatRule.h"
#include "platform/DayPrinter.h"

namespace repeat_test {

inline vz::Day ymd(int y, int m, int d) {
    return vz::Day::fromYmd(y, m, d).value_or(vz::Day());
}

inline std::uint32_t bits(std::initializer_list<int> positions) {
    std::uint32_t mask = 0;
    for (const int p : positions)
        mask |= vz::repeat::maskBit(p);
    return mask;
}

// A custom rule with its masks, starting at `next`.
inline vz::RepeatState custom(int rule, int n, vz::Day next, std::uint32_t week = 0, std::uint32_t days = 0,
                              std::uint32_t months = 0) {
    vz::RepeatState s;
    s.repeatRule = vz::repeat::kCustom;
    s.customRepeatRule = rule;
    s.repeatMultiplier = n;
    s.daysOfWeek = week;
    s.daysOfMonth = days;
    s.monthsOfYear = months;
    s.nextDate = next;
    return s;
}

} // namespace repeat_test
