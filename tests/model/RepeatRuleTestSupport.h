#pragma once
// Builders shared by the repeat-rule tests.
#include <initializer_list>
#include <ostream>

#include "model/RepeatRule.h"
#include "platform/DayPrinter.h"
#include "support/TestValues.h"

namespace vz::repeat {
// Codes print as the integers the store keeps.
inline void PrintTo(Rule code, std::ostream* os) {
    *os << "Rule " << stored(code);
}
inline void PrintTo(CustomRule code, std::ostream* os) {
    *os << "CustomRule " << stored(code);
}
inline void PrintTo(Ends code, std::ostream* os) {
    *os << "Ends " << stored(code);
}
inline void PrintTo(WeekendMove code, std::ostream* os) {
    *os << "WeekendMove " << stored(code);
}
} // namespace vz::repeat

namespace repeat_test {

using vz::test::ymd;

// A code as the value a record stores under its key.
template <vz::repeat::ScheduleCode Code> vz::Value code(Code c) {
    return vz::Value(vz::repeat::stored(c));
}

inline std::uint32_t bits(std::initializer_list<int> positions) {
    std::uint32_t mask = 0;
    for (const int p : positions)
        mask |= vz::repeat::maskBit(p);
    return mask;
}

// A custom rule with its masks, starting at `next`.
inline vz::RepeatState custom(vz::repeat::CustomRule rule, int n, vz::Day next, std::uint32_t week = 0,
                              std::uint32_t days = 0, std::uint32_t months = 0) {
    vz::RepeatState s;
    s.repeatRule = vz::repeat::Rule::Custom;
    s.customRepeatRule = rule;
    s.repeatMultiplier = n;
    s.daysOfWeek = week;
    s.daysOfMonth = days;
    s.monthsOfYear = months;
    s.nextDate = next;
    return s;
}

} // namespace repeat_test
