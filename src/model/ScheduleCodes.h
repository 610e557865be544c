#pragma once
// The codes of a scheduled item's repeat rule, one enum family: the rule, the custom rule it
// computes, the end condition and the weekend move. The enumerators carry the integers the
// store keeps ("repeatRule", "customRepeatRule", "ends", "closestWeekday"), which never change;
// the record class converts at its edge with stored() and fromStored(). A value read from a
// store may lie outside the listed codes (a damaged or foreign document): it is kept as it is,
// and the engine treats it as the Parts say for an unknown code.

#include <type_traits>

namespace vz::repeat {

// "repeatRule"
enum class Rule : int {
    EveryDay = 0,
    EveryWeek = 1,
    EveryMonth = 2,
    EveryYear = 3,
    Never = 4,
    Custom = 5,
};

// "customRepeatRule", the rule actually computed (N = "repeatMultiplier").
enum class CustomRule : int {
    EveryNDays = 0,                // every N days
    EveryNWeeks = 1,               // every N weeks on the chosen weekdays
    EveryNMonths = 2,              // every N months on the chosen days
    EveryNYears = 3,               // every N years on the chosen days of the chosen months
    EveryNMonthsOnWeekday = 4,     // chosen weekdays counted from the month's start
    EveryNMonthsOnLastWeekday = 5, // chosen weekdays counted from the month's end
};

// "ends"
enum class Ends : int {
    Never = 0,      // the schedule never ends
    OnDate = 1,     // the last occurrence may fall on "endDate"
    AfterTimes = 2, // "repeatTimes" more occurrences after "nextDate"
};

// "closestWeekday": the weekend move of monthly and yearly occurrences.
enum class WeekendMove : int {
    None = 0,
    Closest = 1,
    Previous = 2,
    Following = 3,
    ClosestInSameMonth = 4,
};

template <class Code>
concept ScheduleCode = std::is_same_v<Code, Rule> || std::is_same_v<Code, CustomRule> ||
    std::is_same_v<Code, Ends> || std::is_same_v<Code, WeekendMove>;

// The integer the store keeps for a code.
template <ScheduleCode Code> constexpr int stored(Code code) noexcept {
    return static_cast<int>(code);
}

// The code of a stored integer, kept as it is when it lies outside the listed codes.
template <ScheduleCode Code> constexpr Code fromStored(int value) noexcept {
    return static_cast<Code>(value);
}

// Whether a code is one of the listed ones (a rule or custom rule 0-5, ends 0-2, a move 0-4).
constexpr bool isKnown(Rule r) noexcept {
    return stored(r) >= 0 && stored(r) <= stored(Rule::Custom);
}
constexpr bool isKnown(CustomRule r) noexcept {
    return stored(r) >= 0 && stored(r) <= stored(CustomRule::EveryNMonthsOnLastWeekday);
}
constexpr bool isKnown(Ends e) noexcept {
    return stored(e) >= 0 && stored(e) <= stored(Ends::AfterTimes);
}
constexpr bool isKnown(WeekendMove m) noexcept {
    return stored(m) >= 0 && stored(m) <= stored(WeekendMove::ClosestInSameMonth);
}

} // namespace vz::repeat
