/*
 * Words a RepeatState in English and builds the rows the pickers show. repeatRules makes the menu
 * titles from the next date and takes its last title from repeatRuleCustomString, which unpacks
 * the day, week and month masks into number lists and joins their names after a common head.
 * Sentences and picker rows must agree on numbering: days and weekday codes count from 1, months
 * and weekdays from 0. Nothing is shared but constant name tables, so the results depend on the
 * arguments alone.
 */
#include "model/RepeatRuleDescriptions.h"

#include <array>

#include "model/ValueTransformers.h"

namespace vz::repeat {

namespace {

// The position is the weekday index, 0 for Sunday. Week masks, weekday codes and weekdayIndex all
// point into this table, so its order must not change.
constexpr std::array<const char*, 7> kWeekdayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonthNames{"January",   "February", "March",    "April",
                                                  "May",       "June",     "July",     "August",
                                                  "September", "October",  "November", "December"};

QString joined(const QStringList& parts) {
    return parts.join(QStringLiteral(", "));
}

// "every %@" with the singular word for N of 1 or less, else "%d <plural>".
QString every(int n, const char* singular, const char* plural) {
    return n <= 1 ? QString::fromLatin1(singular) : QStringLiteral("%1 %2").arg(n).arg(QLatin1String(plural));
}

QStringList ordinals(const std::vector<int>& numbers) {
    QStringList parts;
    for (const int n : numbers)
        parts.append(makeOrdinal(static_cast<unsigned>(n)));
    return parts;
}

// "weekday%@ %@ " when a weekend move applies: "weekdays closest to the ".
QString weekdayPhrase(const RepeatState& s, std::size_t dayCount) {
    // The empty phrase lets the callers put the day ordinals straight after "on the ".
    if (stored(s.closestWeekday) <= 0) return {};
    return QStringLiteral("weekday%1 %2 ")
        .arg(dayCount >= 2 ? QStringLiteral("s") : QString())
        .arg(closestWeekdateStringForRule(s.closestWeekday).value_or(QString()));
}

// The chosen weekday codes of rules 4 and 5, each as "<ordinal> <weekday>".
QString weekdayCodes(const RepeatState& s, bool fromEnd) {
    QStringList parts;
    for (const int number : transformers::monthMaskToList(s.daysOfMonth)) {
        // The list counts from 1 and the code from 0, so that code / 7 is the week and code % 7
        // the weekday. Number 10 gives code 9: week 9 / 7 + 1 = 2 and weekday 9 % 7 = 2, "2nd
        // Tuesday". Counted from the end it is (27 - 9) / 7 + 1 = 3, "3rd to last Tuesday".
        const int code = number - 1;
        const QString ordinal = fromEnd ? makeReverseOrdinal(static_cast<unsigned>((27 - code) / 7 + 1))
                                        : makeOrdinal(static_cast<unsigned>(code / 7 + 1));
        parts.append(QStringLiteral("%1 %2").arg(
            ordinal, QLatin1String(kWeekdayNames[static_cast<std::size_t>(code % 7)])));
    }
    return joined(parts);
}

ValueMap row(std::initializer_list<std::pair<const char*, Value>> entries) {
    ValueMap map;
    for (const auto& [key, value] : entries)
        map.emplace(QString::fromLatin1(key), value);
    return map;
}

} // namespace

QString makeOrdinal(unsigned n) {
    // 11, 12 and 13 take "th" although they end in 1, 2 and 3, so these are settled before the
    // last digit is looked at.
    if (n >= 10 && n <= 20) return QStringLiteral("%1th").arg(n);
    switch (n % 10) {
    case 1:
        return QStringLiteral("%1st").arg(n);
    case 2:
        return QStringLiteral("%1nd").arg(n);
    case 3:
        return QStringLiteral("%1rd").arg(n);
    default:
        return QStringLiteral("%1th").arg(n);
    }
}

QString makeReverseOrdinal(unsigned n) {
    if (n >= 10 && n <= 20) return QStringLiteral("%1th to last").arg(n);
    switch (n % 10) {
    case 1:
        return QStringLiteral("last");
    case 2:
        return QStringLiteral("%1nd to last").arg(n);
    case 3:
        return QStringLiteral("%1rd to last").arg(n);
    default:
        return QStringLiteral("%1th to last").arg(n);
    }
}

std::optional<QString> closestWeekdateStringForRule(WeekendMove move) {
    switch (move) {
    case WeekendMove::Closest:
        return QStringLiteral("closest to the");
    case WeekendMove::Previous:
        return QStringLiteral("previous to the");
    case WeekendMove::Following:
        return QStringLiteral("following the");
    case WeekendMove::ClosestInSameMonth:
        return QStringLiteral("in the same month closest to the");
    // No phrase is told apart from an empty one here; weekdayPhrase is the caller that turns it
    // into empty text.
    default:
        return std::nullopt;
    }
}

QStringList repeatRules(const RepeatState& s) {
    int y = 0, m = 0, d = 0;
    s.nextDate.ymd(y, m, d);
    const QString weekday = QLatin1String(kWeekdayNames[static_cast<std::size_t>(weekdayIndex(s.nextDate))]);
    // ymd counts months from 1 and the table from 0, while the weekday index above needs no shift.
    const QString month = QLatin1String(kMonthNames[static_cast<std::size_t>(m - 1)]);
    const QString ordinal = makeOrdinal(static_cast<unsigned>(d));
    // A title's position is its repeat rule, so the order is part of the contract. The last entry
    // is the plain "Custom" while another rule is set.
    return {QStringLiteral("Every day"),
            QStringLiteral("Every week on %1").arg(weekday),
            QStringLiteral("Every month on the %1").arg(ordinal),
            QStringLiteral("Every year on %1 %2").arg(month, ordinal),
            QStringLiteral("Never"),
            repeatRuleCustomString(s)};
}

QString repeatRuleCustomString(const RepeatState& s) {
    // Turning away unknown custom rules here lets the default branch below stand for the one rule
    // left, weekdays counted from the end of the month.
    if (s.repeatRule != Rule::Custom || !isKnown(s.customRepeatRule)) return QStringLiteral("Custom");
    const int n = s.repeatMultiplier;
    const QString head = QStringLiteral("Custom...every ");
    switch (s.customRepeatRule) {
    case CustomRule::EveryNDays:
        return head + every(n, "day", "days");
    case CustomRule::EveryNWeeks: {
        QStringList names;
        // These numbers index the weekday names directly, with Sunday as 0, unlike the day list,
        // which counts from 1.
        for (const int w : transformers::weekMaskToList(s.daysOfWeek))
            names.append(QLatin1String(kWeekdayNames[static_cast<std::size_t>(w)]));
        return head + every(n, "week", "weeks") + QStringLiteral(" on ") + joined(names);
    }
    case CustomRule::EveryNMonths: {
        // The list is kept because its length also decides between "weekday" and "weekdays". Days
        // 1 and 15 every 2 months with the closest move give "Custom...every 2 months on the
        // weekdays closest to the 1st, 15th".
        const std::vector<int> days = transformers::monthMaskToList(s.daysOfMonth);
        return head + every(n, "month", "months") + QStringLiteral(" on the ") +
               weekdayPhrase(s, days.size()) + joined(ordinals(days));
    }
    case CustomRule::EveryNYears: {
        const std::vector<int> days = transformers::monthMaskToList(s.daysOfMonth);
        QStringList months;
        for (const int m : transformers::yearMaskToList(s.monthsOfYear))
            months.append(QLatin1String(kMonthNames[static_cast<std::size_t>(m)]));
        // With multiplier 1, day 4, month index 6 and no weekend move this reads "Custom...every
        // year on the 4th of July".
        return head + every(n, "year", "years") + QStringLiteral(" on the ") + weekdayPhrase(s, days.size()) +
               QStringLiteral("%1 of %2").arg(joined(ordinals(days)), joined(months));
    }
    case CustomRule::EveryNMonthsOnWeekday:
        return head + every(n, "month", "months") + QStringLiteral(" on the ") + weekdayCodes(s, false);
    default:
        return head + every(n, "month", "months") + QStringLiteral(" on the ") + weekdayCodes(s, true);
    }
}

ValueList allDaysInMonth(CustomRule customRule) {
    ValueList rows;
    // These two rules choose plain dates, so the name is the bare number. The other rules choose a
    // week and a weekday together and get the rows below.
    if (customRule == CustomRule::EveryNMonths || customRule == CustomRule::EveryNYears) {
        for (int n = 1; n <= 31; ++n)
            rows.emplace_back(row({{"rank", n}, {"name", n}}));
        return rows;
    }
    constexpr std::array<const char*, 4> kForward{"1st", "2nd", "3rd", "4th"};
    constexpr std::array<const char*, 4> kBackward{"4th", "3rd", "2nd", "last"};
    for (int n = 1; n <= 28; ++n) {
        // The split into weeks must match the one in weekdayCodes. Rank 8 starts the second week:
        // (8 - 1) / 7 = 1, "2nd" from the front and "3rd" from the back.
        const auto week = static_cast<std::size_t>((n - 1) / 7);
        rows.emplace_back(
            row({{"rank", n}, {"forwardName", kForward[week]}, {"backwardName", kBackward[week]}}));
    }
    return rows;
}

ValueList allMonthsInYear() {
    constexpr std::array<const char*, 12> kShort{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    ValueList rows;
    // The rank starts at 0 to match the month indices that repeatRuleCustomString reads from the
    // year mask.
    for (int i = 0; i < 12; ++i)
        rows.emplace_back(row({{"rank", i}, {"name", kShort[static_cast<std::size_t>(i)]}}));
    return rows;
}

ValueList allDaysInWeek() {
    constexpr std::array<const char*, 7> kLetters{"S", "M", "T", "W", "T", "F", "S"};
    ValueList rows;
    for (int i = 0; i < 7; ++i)
        rows.emplace_back(row({{"rank", i}, {"name", kLetters[static_cast<std::size_t>(i)]}}));
    return rows;
}

} // namespace vz::repeat
