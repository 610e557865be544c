#pragma once
// Texts of repeat rules: the titles of the repeat-rule menu (worded for the item's next date),
// the description of a custom rule, ordinals, weekend-move phrases, and the rows of the day,
// month and weekday pickers. English, in the GMT calendar; they change nothing.

#include <optional>

#include <QString>
#include <QStringList>

#include "model/RepeatRule.h"
#include "platform/Value.h"

namespace vz::repeat {

// "1st", "2nd", "3rd", "4th", "11th" ... "21st", "31st".
QString makeOrdinal(unsigned n);
// "last", "2nd to last", "3rd to last", "4th to last" ...
QString makeReverseOrdinal(unsigned n);
// 1 "closest to the", 2 "previous to the", 3 "following the", 4 "in the same month closest to
// the"; none for any other code.
std::optional<QString> closestWeekdateStringForRule(WeekendMove move);

// The six titles, indexed by repeat rule 0-5: "Every day", "Every week on Tuesday", "Every
// month on the 17th", "Every year on March 17th", "Never", and the custom description.
QStringList repeatRules(const RepeatState& state);
// "Custom...every 2 weeks on Monday, Wednesday" and the like; "Custom" unless the repeat rule
// is 5 with a custom rule 0-5.
QString repeatRuleCustomString(const RepeatState& state);

// Picker rows: 31 {"rank", "name"} day rows for custom rules 2 and 3, else 28 {"rank",
// "forwardName", "backwardName"} weekday-code rows.
ValueList allDaysInMonth(CustomRule customRule);
// 12 {"rank" 0-11, "name" "Jan" .. "Dec"} rows.
ValueList allMonthsInYear();
// 7 {"rank" 0-6, "name" "S", "M", "T", "W", "T", "F", "S"} rows, Sunday first.
ValueList allDaysInWeek();

} // namespace vz::repeat
