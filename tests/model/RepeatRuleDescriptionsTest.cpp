/*
 * Checks the English texts and picker rows made from a repeat rule. Most cases fill a RepeatState,
 * pass it to a description function and compare the whole string; the rest call the ordinal,
 * phrase and row functions directly. The texts depend on the state's next date, masks, multiplier
 * and weekend move, and nothing is stored between calls.
 */
#include <gtest/gtest.h>

#include "RepeatRuleTestSupport.h"
#include "model/RepeatRuleDescriptions.h"

using vz::Day;
using vz::RepeatState;
using vz::Value;
namespace repeat = vz::repeat;

namespace {

using repeat_test::bits;
using repeat_test::ymd;

// The next date is fixed at Tuesday 17 March 2009. The weekend move is set afterwards, because the
// shared helper takes no argument for it.
RepeatState customRule(repeat::CustomRule rule, int n, std::uint32_t week, std::uint32_t days,
                       std::uint32_t months = 0, repeat::WeekendMove closest = repeat::WeekendMove::None) {
    RepeatState s = repeat_test::custom(rule, n, ymd(2009, 3, 17), week, days, months);
    s.closestWeekday = closest;
    return s;
}

} // namespace

TEST(RepeatRuleDescriptions, TitlesForTheNextDate) {
    RepeatState s;
    s.nextDate = ymd(2009, 3, 17);
    // The titles come in a fixed order, with the custom rule at index 5. Day, weekday and month
    // are read from the next date, as no mask is set here.
    EXPECT_EQ(repeat::repeatRules(s),
              (QStringList{"Every day", "Every week on Tuesday", "Every month on the 17th",
                           "Every year on March 17th", "Never", "Custom"}));
    s.repeatRule = repeat::Rule::Custom;
    s.repeatMultiplier = 3;
    EXPECT_EQ(repeat::repeatRules(s).at(5), "Custom...every 3 days");
    // A stored 6 matches none of the described rules, so the text falls back to the bare word,
    // even though the multiplier is still 3.
    s.customRepeatRule = repeat::fromStored<repeat::CustomRule>(6);
    EXPECT_EQ(repeat::repeatRuleCustomString(s), "Custom");
}

TEST(RepeatRuleDescriptions, CustomDescriptions) {
    // A multiplier of 1 drops the number, and 0 reads the same as 1. For the weekday rules a bit
    // is week times 7 plus weekday, with Sunday as 0: bit 9 is 7 + 2, the 2nd Tuesday. The
    // last-weekday rule counts weeks back from the end, so bit 26, 21 + 5, is the last Friday and
    // bit 0 the 4th to last Sunday. Days are listed in ascending bit order, and the weekend phrase
    // says "weekdays" when several days are marked.
    const struct {
        RepeatState state;
        const char* text;
    } cases[] = {
        {customRule(repeat::CustomRule::EveryNDays, 1, 0, 0), "Custom...every day"},
        {customRule(repeat::CustomRule::EveryNDays, 0, 0, 0), "Custom...every day"},
        {customRule(repeat::CustomRule::EveryNDays, 3, 0, 0), "Custom...every 3 days"},
        {customRule(repeat::CustomRule::EveryNWeeks, 2, bits({1, 3}), 0),
         "Custom...every 2 weeks on Monday, Wednesday"},
        {customRule(repeat::CustomRule::EveryNWeeks, 1, bits({0}), 0), "Custom...every week on Sunday"},
        {customRule(repeat::CustomRule::EveryNMonths, 3, 0, bits({0, 14}), 0, repeat::WeekendMove::Closest),
         "Custom...every 3 months on the weekdays closest to the 1st, 15th"},
        {customRule(repeat::CustomRule::EveryNMonths, 3, 0, bits({14}), 0, repeat::WeekendMove::Following),
         "Custom...every 3 months on the weekday following the 15th"},
        {customRule(repeat::CustomRule::EveryNMonths, 1, 0, bits({1, 2, 20, 21, 22, 30})),
         "Custom...every month on the 2nd, 3rd, 21st, 22nd, 23rd, 31st"},
        {customRule(repeat::CustomRule::EveryNYears, 1, 0, bits({14}), bits({0, 6})),
         "Custom...every year on the 15th of January, July"},
        {customRule(repeat::CustomRule::EveryNYears, 2, 0, bits({0}), bits({11}),
                    repeat::WeekendMove::ClosestInSameMonth),
         "Custom...every 2 years on the weekday in the same month closest to the 1st of December"},
        {customRule(repeat::CustomRule::EveryNMonthsOnWeekday, 1, 0, bits({9, 12})),
         "Custom...every month on the 2nd Tuesday, 2nd Friday"},
        {customRule(repeat::CustomRule::EveryNMonthsOnLastWeekday, 1, 0, bits({26, 15})),
         "Custom...every month on the 2nd to last Monday, last Friday"},
        {customRule(repeat::CustomRule::EveryNMonthsOnLastWeekday, 2, 0, bits({0})),
         "Custom...every 2 months on the 4th to last Sunday"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(repeat::repeatRuleCustomString(c.state), QString::fromUtf8(c.text));
}

TEST(RepeatRuleDescriptions, OrdinalsAndPhrases) {
    // Covers the irregular endings: 11, 12 and 13 take "th", while 21, 22 and 23 follow their last
    // digit. Both arrays are read by the same index, so they must keep equal length and order.
    const unsigned numbers[] = {1, 2, 3, 4, 11, 12, 13, 21, 22, 23, 31};
    const char* forward[] = {"1st",  "2nd",  "3rd",  "4th",  "11th", "12th",
                             "13th", "21st", "22nd", "23rd", "31st"};
    for (std::size_t i = 0; i < std::size(numbers); ++i)
        EXPECT_EQ(repeat::makeOrdinal(numbers[i]), forward[i]);
    // Counting from the end, 1 is plainly "last" without a number; from 2 on the ordinal comes
    // first.
    EXPECT_EQ(repeat::makeReverseOrdinal(1), "last");
    EXPECT_EQ(repeat::makeReverseOrdinal(2), "2nd to last");
    EXPECT_EQ(repeat::makeReverseOrdinal(3), "3rd to last");
    EXPECT_EQ(repeat::makeReverseOrdinal(4), "4th to last");
    EXPECT_EQ(repeat::makeReverseOrdinal(11), "11th to last");
    EXPECT_EQ(repeat::closestWeekdateStringForRule(repeat::WeekendMove::Previous), "previous to the");
    EXPECT_EQ(repeat::closestWeekdateStringForRule(repeat::WeekendMove::ClosestInSameMonth),
              "in the same month closest to the");
    EXPECT_FALSE(repeat::closestWeekdateStringForRule(repeat::WeekendMove::None).has_value());
    // An unknown stored move gives no phrase, just as None does, so the caller has to check for a
    // value before using it.
    EXPECT_FALSE(
        repeat::closestWeekdateStringForRule(repeat::fromStored<repeat::WeekendMove>(5)).has_value());
}

TEST(RepeatRuleDescriptions, PickerRows) {
    const vz::ValueList days = repeat::allDaysInMonth(repeat::CustomRule::EveryNMonths);
    // The size is asserted first, so a short list ends the test instead of being read past its
    // end.
    ASSERT_EQ(days.size(), 31u);
    EXPECT_EQ(days[30].toMap().at("name"), Value(31));
    const vz::ValueList codes = repeat::allDaysInMonth(repeat::CustomRule::EveryNMonthsOnLastWeekday);
    // Four weeks of seven weekdays. Row 14 is 2 times 7 plus 0 and so begins the 3rd week; each
    // row also bears its name counted from the end, so the first week is "1st" forwards and "4th"
    // backwards.
    ASSERT_EQ(codes.size(), 28u);
    EXPECT_EQ(codes[0].toMap().at("forwardName"), Value("1st"));
    EXPECT_EQ(codes[0].toMap().at("backwardName"), Value("4th"));
    // Ranks in this list count from 1, so row 27 has rank 28; the month and weekday rows below use
    // ranks from 0, equal to their index.
    EXPECT_EQ(codes[27].toMap().at("rank"), Value(28));
    EXPECT_EQ(codes[27].toMap().at("backwardName"), Value("last"));
    EXPECT_EQ(codes[14].toMap().at("forwardName"), Value("3rd"));

    const vz::ValueList months = repeat::allMonthsInYear();
    ASSERT_EQ(months.size(), 12u);
    EXPECT_EQ(months[11].toMap().at("name"), Value("Dec"));
    EXPECT_EQ(months[11].toMap().at("rank"), Value(11));
    const vz::ValueList week = repeat::allDaysInWeek();
    ASSERT_EQ(week.size(), 7u);
    // Index 4 is Thursday, counting from Sunday as 0.
    EXPECT_EQ(week[4].toMap().at("name"), Value("T"));
    EXPECT_EQ(week[0].toMap().at("rank"), Value(0));
}
