/*
 * Checks how editing a repeat rule keeps its fields in step, and which proposed dates and masks
 * are accepted. The first group builds a RepeatState by hand, calls a setter on it and compares
 * the masks, slot and multiplier left behind. The second group hands proposals to the validate
 * functions, which answer yes or no and can also fill in the proposal. Mask bits count from 0:
 * Sunday for weekdays, the 1st for month days, January for months. Under the two weekday rules the
 * month-day mask holds weekday codes instead, so the expected bits depend on the rule in force.
 */
#include <gtest/gtest.h>

#include "RepeatRuleTestSupport.h"

using vz::Day;
using vz::RepeatState;
namespace repeat = vz::repeat;

namespace {

using repeat_test::bits;
using repeat_test::ymd;

// Masks, multiplier and day index keep their defaults, so a test sets the ones its rule reads.
RepeatState customRule(repeat::CustomRule rule, Day next) {
    RepeatState s;
    s.nextDate = next;
    s.repeatRule = repeat::Rule::Custom;
    s.customRepeatRule = rule;
    return s;
}

} // namespace

// The old date's bit is swapped for the new date's only in a mask that lacks the new one. Moving
// from Monday the 2nd to Wednesday the 4th changes the weekday and month-day masks, while the
// month mask already holds March. The slot belonged to the old date and goes back to -1.
TEST(RepeatRuleEditing, NextDateMovesTheSlotsItLacks) {
    RepeatState s = customRule(repeat::CustomRule::EveryNWeeks, ymd(2009, 3, 2));
    s.daysOfWeek = bits({1, 5});
    s.daysOfMonth = bits({1});
    s.monthsOfYear = bits({2});
    s.dayIndex = 1;
    repeat::setNextDate(s, ymd(2009, 3, 4), ymd(2009, 3, 2));
    EXPECT_EQ(s.daysOfWeek, bits({3, 5})); // Monday's slot moved to Wednesday
    EXPECT_EQ(s.daysOfMonth, bits({3}));
    EXPECT_EQ(s.monthsOfYear, bits({2})); // March already chosen
    EXPECT_EQ(s.dayIndex, -1);

    // Wednesday's bit has to survive this move: when the new weekday is already chosen, the old
    // one is not taken out.
    const RepeatState before = s;
    repeat::setNextDate(s, ymd(2009, 3, 6), ymd(2009, 3, 4)); // Friday, already chosen
    EXPECT_EQ(s.daysOfWeek, before.daysOfWeek);

    RepeatState fresh;
    // Without a previous date nothing says which bit to take out, so Sunday stays beside
    // Wednesday.
    fresh.daysOfWeek = bits({0});
    repeat::setNextDate(fresh, ymd(2009, 3, 4), std::nullopt); // no previous date: only added
    EXPECT_EQ(fresh.daysOfWeek, bits({0, 3}));
}

TEST(RepeatRuleEditing, NextDateMovesTheWeekdayCodeOfRule4) {
    // A weekday code is 7 * (which one - 1) + weekday, with Sunday as 0. The 2nd Tuesday is 7 + 2
    // = 9 and the 3rd is 14 + 2 = 16.
    RepeatState s = customRule(repeat::CustomRule::EveryNMonthsOnWeekday, ymd(2009, 2, 10));
    s.daysOfMonth = bits({9}); // 2nd Tuesday
    repeat::setNextDate(s, ymd(2009, 2, 17), ymd(2009, 2, 10));
    EXPECT_EQ(s.daysOfMonth, bits({16})); // 3rd Tuesday
}

TEST(RepeatRuleEditing, RepeatRuleDerivesTheCustomRuleAndMasks) {
    RepeatState s;
    // A simple rule sets the multiplier to 1 and reduces its mask to the next date's own bit: the
    // 17th leaves bit 16, and bits 2 and 5 are lost.
    s.nextDate = ymd(2009, 3, 17);
    s.daysOfMonth = bits({2, 5});
    repeat::setRepeatRule(s, repeat::Rule::EveryMonth, false);
    EXPECT_EQ(s.customRepeatRule, repeat::CustomRule::EveryNMonths);
    EXPECT_EQ(s.repeatMultiplier, 1);
    EXPECT_EQ(s.daysOfMonth, bits({16}));

    RepeatState weekly = customRule(repeat::CustomRule::EveryNWeeks, ymd(2009, 3, 2));
    weekly.daysOfWeek = bits({1, 3});
    weekly.repeatMultiplier = 3;
    repeat::setRepeatRule(weekly, repeat::Rule::EveryWeek, false);
    EXPECT_EQ(weekly.daysOfWeek, bits({1}));
    EXPECT_EQ(weekly.repeatMultiplier, 1);

    // Wednesday is put back by hand so that a rebuild would show, since it would drop that bit
    // again.
    weekly.daysOfWeek = bits({1, 3});
    repeat::setRepeatRule(weekly, repeat::Rule::EveryWeek, false); // the same rule again keeps the mask
    EXPECT_EQ(weekly.daysOfWeek, bits({1, 3}));

    // Switching to Custom writes the rule and nothing else. Comparing whole states also catches a
    // change to a field this test does not name.
    RepeatState custom = customRule(repeat::CustomRule::EveryNMonths, ymd(2009, 3, 2));
    custom.repeatRule = repeat::Rule::EveryWeek;
    custom.repeatMultiplier = 2;
    custom.daysOfMonth = bits({1, 20});
    const RepeatState before = custom;
    repeat::setRepeatRule(custom, repeat::Rule::Custom, false);
    RepeatState expected = before;
    expected.repeatRule = repeat::Rule::Custom;
    EXPECT_EQ(custom, expected);

    // 17 March 2009 is a Tuesday, which gives weekday bit 2, day bit 16 and month bit 2. The two
    // rules are different enum types, so they are compared through their stored numbers.
    RepeatState never;
    never.nextDate = ymd(2009, 3, 17);
    never.customRepeatRule = repeat::CustomRule::EveryNMonths;
    repeat::setRepeatRule(never, repeat::Rule::Never, true); // loading rebuilds every mask
    EXPECT_EQ(repeat::stored(never.customRepeatRule), repeat::stored(repeat::Rule::Never));
    EXPECT_EQ(never.daysOfWeek, bits({2}));
    EXPECT_EQ(never.daysOfMonth, bits({16}));
    EXPECT_EQ(never.monthsOfYear, bits({2}));
}

// Loading keeps a stored slot the date fills: monthly on the 31st saved on 30 April.
TEST(RepeatRuleEditing, LoadingRebuildsTheDayMaskFromAStoredSlot) {
    RepeatState s;
    s.nextDate = ymd(2009, 4, 30);
    s.customRepeatRule = repeat::CustomRule::EveryNMonths;
    // Slot 31 is what tells this 30 April from a plain 30th. Loading therefore sets bit 30 rather
    // than bit 29, and the next step reaches 31 May instead of 30 May.
    s.dayIndex = 31;
    ASSERT_TRUE(repeat::isValidSlot(s, 31));
    repeat::setRepeatRule(s, repeat::Rule::EveryMonth, true);
    EXPECT_EQ(s.daysOfMonth, bits({30}));
    vz::RepeatSchedule schedule(s);
    schedule.initializeForReport();
    EXPECT_EQ(schedule.advanceToNextDate(), ymd(2009, 5, 31));

    EXPECT_FALSE(repeat::isValidSlot(s, 30 + 2));
    s.nextDate = ymd(2009, 5, 15);
    EXPECT_FALSE(repeat::isValidSlot(s, 31)); // 15 May does not fill the 31st
    // Under the weekly rule a slot is a weekday from 0 to 6. 15 May 2009 is a Friday, yet slot 6
    // is valid, so here the range counts and not the date.
    s.customRepeatRule = repeat::CustomRule::EveryNWeeks;
    EXPECT_TRUE(repeat::isValidSlot(s, 6));
    EXPECT_FALSE(repeat::isValidSlot(s, 7));
    s.customRepeatRule = repeat::CustomRule::EveryNDays;
    EXPECT_FALSE(repeat::isValidSlot(s, 1));
}

TEST(RepeatRuleEditing, CustomRuleSeedsTheDayMaskOfANewRule) {
    RepeatState s = customRule(repeat::CustomRule::EveryNMonths, ymd(2009, 2, 27));
    s.daysOfMonth = bits({26});
    repeat::setCustomRepeatRule(s, repeat::CustomRule::EveryNMonthsOnLastWeekday, false);
    EXPECT_EQ(s.daysOfMonth, bits({26})); // code 26: the last Friday

    // The Mondays of March 2009 are the 2nd, 9th, 16th, 23rd and 30th. Counted from the end, the
    // last one has code 21 + 1 and the one before it 14 + 1 = 15. Counted from the start, the 23rd
    // is the 4th, 21 + 1 = 22.
    s = customRule(repeat::CustomRule::EveryNDays, ymd(2009, 3, 23)); // a Monday
    repeat::setCustomRepeatRule(s, repeat::CustomRule::EveryNMonthsOnLastWeekday, false);
    EXPECT_EQ(s.daysOfMonth, bits({15})); // the 2nd to last Monday
    repeat::setCustomRepeatRule(s, repeat::CustomRule::EveryNMonthsOnWeekday, false);
    EXPECT_EQ(s.daysOfMonth, bits({22})); // the 4th Monday
    s.daysOfMonth = bits({1});
    repeat::setCustomRepeatRule(s, repeat::CustomRule::EveryNMonthsOnWeekday,
                                false); // the same rule keeps it
    EXPECT_EQ(s.daysOfMonth, bits({1}));
    // The 23rd as a plain day is bit 22 too, the same number as the 4th Monday's code. The mask
    // was set to {1} above, so bit 22 here shows that it was seeded again.
    repeat::setCustomRepeatRule(s, repeat::CustomRule::EveryNMonths, false);
    EXPECT_EQ(s.daysOfMonth, bits({22})); // the 23rd
    s.daysOfMonth = bits({3});
    repeat::setCustomRepeatRule(s, repeat::CustomRule::EveryNYears, false); // rules 0, 1 and 3 seed nothing
    EXPECT_EQ(s.daysOfMonth, bits({3}));
    // With the last argument true the mask is kept even though the rule changes from years to
    // months.
    repeat::setCustomRepeatRule(s, repeat::CustomRule::EveryNMonths, true);
    EXPECT_EQ(s.daysOfMonth, bits({3}));
}

TEST(RepeatRuleEditing, EndsSetsOrClearsTheEndDate) {
    RepeatState s;
    s.nextDate = ymd(2009, 3, 17);
    // The end date starts out as the next date, here even for an end that counts times.
    repeat::setEnds(s, repeat::Ends::AfterTimes);
    EXPECT_EQ(s.endDate, ymd(2009, 3, 17));
    repeat::setEnds(s, repeat::Ends::Never);
    EXPECT_FALSE(s.endDate.has_value());
}

TEST(RepeatRuleValidation, NextDate) {
    // With today in 2025, 31 December 2023 is refused and 1 January 2024 accepted, so the bound is
    // the start of the previous year; the true flag lifts it. Years 9 and 4 become 2009 and 2004
    // and pass although they lie before that bound.
    const Day today = ymd(2025, 6, 1);
    const auto twoDigit = repeat::validateNextDate(ymd(9, 3, 5), false, today);
    EXPECT_TRUE(twoDigit.accepted);
    EXPECT_EQ(twoDigit.date, ymd(2009, 3, 5));
    EXPECT_TRUE(repeat::validateNextDate(ymd(4, 2, 29), false, today).accepted);
    EXPECT_EQ(repeat::validateNextDate(ymd(4, 2, 29), false, today).date, ymd(2004, 2, 29));
    EXPECT_FALSE(repeat::validateNextDate(ymd(2023, 12, 31), false, today).accepted);
    EXPECT_TRUE(repeat::validateNextDate(ymd(2023, 12, 31), true, today).accepted);
    EXPECT_TRUE(repeat::validateNextDate(ymd(2024, 1, 1), false, today).accepted);
    EXPECT_TRUE(repeat::validateNextDate(ymd(2030, 1, 1), false, today).accepted);
}

TEST(RepeatRuleValidation, DayMasksAgainstTheNextDate) {
    struct Case {
        repeat::CustomRule rule;
        Day next;
        std::uint32_t proposed;
        bool accepted;
    };
    // A chosen day beyond the month's end is met by the month's last day: bit 30 fits 30 April and
    // 28 February, but not 30 January, because January has a 31st. Code 10 is the 2nd Wednesday
    // and fails on the 2nd Tuesday; code 19 is the 2nd to last Friday and fails on the last. The
    // weekly rule does not test this mask.
    const Case cases[] = {
        {repeat::CustomRule::EveryNMonths, ymd(2009, 4, 30), bits({30}), true},
        {repeat::CustomRule::EveryNMonths, ymd(2009, 2, 28), bits({30}), true},
        {repeat::CustomRule::EveryNMonths, ymd(2008, 2, 29), bits({30}), true},
        {repeat::CustomRule::EveryNMonths, ymd(2009, 1, 30), bits({30}), false},
        {repeat::CustomRule::EveryNMonths, ymd(2009, 2, 28), bits({29}), true},
        {repeat::CustomRule::EveryNMonths, ymd(2009, 4, 30), bits({29}), true},
        {repeat::CustomRule::EveryNMonths, ymd(2009, 2, 28), bits({14}), false},
        {repeat::CustomRule::EveryNYears, ymd(2009, 3, 15), bits({14}), true},
        {repeat::CustomRule::EveryNMonthsOnWeekday, ymd(2009, 2, 10), bits({9}), true},
        {repeat::CustomRule::EveryNMonthsOnWeekday, ymd(2009, 2, 10), bits({10}), false},
        {repeat::CustomRule::EveryNMonthsOnWeekday, ymd(2009, 3, 29), bits({21}),
         true}, // fifth Sunday as the 4th
        {repeat::CustomRule::EveryNMonthsOnLastWeekday, ymd(2009, 2, 27), bits({26}), true},
        {repeat::CustomRule::EveryNMonthsOnLastWeekday, ymd(2009, 2, 27), bits({19}), false},
        {repeat::CustomRule::EveryNWeeks, ymd(2009, 2, 27), bits({3}), true},
    };
    for (const Case& c : cases) {
        RepeatState s = customRule(c.rule, c.next);
        // The validator takes the proposal by reference and may rewrite it, so it gets a copy, not
        // the constant table entry.
        std::uint32_t proposed = c.proposed;
        EXPECT_EQ(repeat::validateDaysOfMonth(s, proposed), c.accepted)
            << repeat::stored(c.rule) << " " << c.next.isoText().toStdString();
    }

    // The never rule skips the weekday-code tests; an ended schedule accepts anything.
    RepeatState never = customRule(repeat::CustomRule::EveryNMonthsOnWeekday, ymd(2009, 2, 10));
    // Code 3 is the 1st Wednesday and does not match 10 February, the 2nd Tuesday; it passes only
    // because the rule is Never.
    never.repeatRule = repeat::Rule::Never;
    std::uint32_t any = bits({3});
    EXPECT_TRUE(repeat::validateDaysOfMonth(never, any));
    RepeatState ended = customRule(repeat::CustomRule::EveryNMonths, Day::never());
    EXPECT_TRUE(repeat::validateDaysOfMonth(ended, any));
    EXPECT_TRUE(repeat::validateDaysOfWeek(ended, any));
    EXPECT_TRUE(repeat::validateMonthsOfYear(ended, any));

    // An empty proposal keeps the current mask and is then tested.
    RepeatState monthly = customRule(repeat::CustomRule::EveryNMonths, ymd(2009, 3, 15));
    monthly.daysOfMonth = bits({14});
    // Zero is replaced by the current mask {14}, which passes because the next date is the 15th.
    std::uint32_t empty = 0;
    EXPECT_TRUE(repeat::validateDaysOfMonth(monthly, empty));
    EXPECT_EQ(empty, bits({14}));
}

TEST(RepeatRuleValidation, WeekdayAndMonthMasks) {
    RepeatState weekly = customRule(repeat::CustomRule::EveryNWeeks, ymd(2009, 3, 2)); // a Monday
    weekly.daysOfWeek = bits({1, 5});
    std::uint32_t proposed = 0;
    EXPECT_TRUE(repeat::validateDaysOfWeek(weekly, proposed));
    EXPECT_EQ(proposed, bits({1, 5}));
    proposed = bits({2});
    EXPECT_FALSE(repeat::validateDaysOfWeek(weekly, proposed));
    // The proposal still holds Tuesday, just refused for a Monday; under a monthly rule the
    // weekday mask is not tested.
    weekly.customRepeatRule = repeat::CustomRule::EveryNMonths;
    EXPECT_TRUE(repeat::validateDaysOfWeek(weekly, proposed));

    RepeatState yearly = customRule(repeat::CustomRule::EveryNYears, ymd(2009, 3, 2));
    // January and July are refused because the next date lies in March, bit 2.
    proposed = bits({0, 6});
    EXPECT_FALSE(repeat::validateMonthsOfYear(yearly, proposed));
    proposed = bits({2});
    EXPECT_TRUE(repeat::validateMonthsOfYear(yearly, proposed));
}
