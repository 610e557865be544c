/*
 * Tests how a repeat rule steps from one occurrence to the next, remembers the steps and goes back
 * over them. A table of walks drives a RepeatSchedule through whole sequences of dates, while
 * other tests call the calendar, counting and stepping functions directly. A schedule pairs a
 * RepeatState with a DateInfoCache: a step looks up or creates the info for the next occurrence,
 * then copies it into the state. Rolling back follows the cached infos, which is why their order
 * and fixed addresses are tested closely. An occurrence is known by its date and day index
 * together, since two chosen days can fall on one date.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QDate>

#include "RepeatRuleTestSupport.h"
#include "platform/BlockBatch.h"

using vz::DateInfo;
using vz::Day;
using vz::RepeatSchedule;
using vz::RepeatState;
namespace repeat = vz::repeat;

namespace {

using repeat_test::bits;
using repeat_test::custom;
using repeat_test::ymd;

// A simple rule 0-4 as the editing rules leave it for `next`.
RepeatState simple(repeat::Rule rule, Day next) {
    RepeatState s;
    s.nextDate = next;
    // Passing true builds the masks from `next`, so the date must be set before this call.
    repeat::setRepeatRule(s, rule, true);
    return s;
}

// Takes the state by value and returns the changed copy, so a table entry can adjust fields inside
// an expression.
RepeatState with(RepeatState s, auto&& change) {
    change(s);
    return s;
}

// -1 cannot mean "not checked", because it is the index expected under rules without a slot and
// after the end.
constexpr int kAnyIndex = -100; // the day index is not checked

// What one advance should leave in the schedule. The defaults let a table entry give just the
// date.
struct Step {
    Day date;
    // The chosen day an occurrence stands for, not the day it falls on: monthly on the 31st gives
    // 28 February with index 31. Under a weekly rule it is the weekday, with Sunday as 0.
    int dayIndex = kAnyIndex;
    // The day the occurrence takes effect once a weekend move is applied: 31 May 2009 is a Sunday
    // and acts on Friday 29 May when it must stay in its month.
    std::optional<Day> eventDate = std::nullopt; // checked when given
    int repeatTimes = -1;                        // checked when >= 0
};

// The start is not itself listed in the steps; the first step is the occurrence after it.
struct WalkCase {
    const char* name;
    RepeatState start;
    std::vector<Step> steps;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of WalkCase. Failures then show the name instead of the raw bytes of the object.
void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class RepeatWalk : public ::testing::TestWithParam<WalkCase> {};

// The date a schedule holds once its rule has run out; advancing again leaves it there. It also
// ends a walk that would pass the year 4000, as the yearly rule does after 1 June 4000.
const Day kNever = Day::never();

} // namespace

// Each case advances from its start date and meets every listed occurrence in turn.
TEST_P(RepeatWalk, AdvancesThroughTheOccurrences) {
    const WalkCase& c = GetParam();
    RepeatSchedule schedule(c.start);
    // Has to come before the first advance, as it prepares the schedule from its start state.
    schedule.initializeForReport(0);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        schedule.advanceToNextDate();
        // Steps are numbered from 1 in the trace. The checks below do not stop the walk, so one
        // wrong date can bring failures in later steps too, and the first one reported is the one
        // to look at.
        SCOPED_TRACE(testing::Message() << c.name << ", step " << i + 1);
        EXPECT_EQ(schedule.state.nextDate, step.date);
        if (step.dayIndex != kAnyIndex) {
            EXPECT_EQ(schedule.state.dayIndex, step.dayIndex);
        }
        if (step.eventDate) {
            EXPECT_EQ(schedule.state.eventDate(), *step.eventDate);
        }
        if (step.repeatTimes >= 0) {
            EXPECT_EQ(schedule.state.repeatTimes, step.repeatTimes);
        }
    }
}

// The multiplier counts only when the mask wraps: every 2 weeks on Monday and Wednesday goes from
// Monday 2 March to Wednesday the 4th, then to Monday the 16th. Every 2 months on the 1st and
// 31st, from 31 December, skips January and meets 1 February. With the 30th and 31st chosen, 30
// April comes twice, told apart by index 30 and 31. The tests are named by position, because
// GoogleTest names cannot hold the spaces of the case names, so a case added in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Rules, RepeatWalk,
    ::testing::Values(
        WalkCase{"every day",
                 simple(repeat::Rule::EveryDay, ymd(2009, 12, 31)),
                 {{ymd(2010, 1, 1)}, {ymd(2010, 1, 2)}}},
        WalkCase{"every week",
                 simple(repeat::Rule::EveryWeek, ymd(2009, 3, 17)),
                 {{ymd(2009, 3, 24), 2}, {ymd(2009, 3, 31), 2}, {ymd(2009, 4, 7), 2}}},
        WalkCase{
            "every month on the 31st",
            with(simple(repeat::Rule::EveryMonth, ymd(2009, 1, 31)), [](RepeatState&) {}),
            {{ymd(2009, 2, 28), 31}, {ymd(2009, 3, 31), 31}, {ymd(2009, 4, 30), 31}, {ymd(2009, 5, 31), 31}}},
        WalkCase{
            "every year on 29 February",
            simple(repeat::Rule::EveryYear, ymd(2008, 2, 29)),
            {{ymd(2009, 2, 28), 29}, {ymd(2010, 2, 28), 29}, {ymd(2011, 2, 28), 29}, {ymd(2012, 2, 29), 29}}},
        WalkCase{"never", simple(repeat::Rule::Never, ymd(2009, 3, 17)), {{kNever, -1}, {kNever, -1}}},
        WalkCase{"every 3 days",
                 custom(repeat::CustomRule::EveryNDays, 3, ymd(2009, 1, 30)),
                 {{ymd(2009, 2, 2), -1}, {ymd(2009, 2, 5), -1}}},
        WalkCase{"every 0 days counts as every day",
                 custom(repeat::CustomRule::EveryNDays, 0, ymd(2009, 1, 30)),
                 {{ymd(2009, 1, 31)}, {ymd(2009, 2, 1)}}},
        WalkCase{"every 2 weeks on Monday and Wednesday",
                 custom(repeat::CustomRule::EveryNWeeks, 2, ymd(2009, 3, 2), bits({1, 3})),
                 {{ymd(2009, 3, 4), 3}, {ymd(2009, 3, 16), 1}, {ymd(2009, 3, 18), 3}, {ymd(2009, 3, 30), 1}}},
        WalkCase{"weekly with an empty weekday mask keeps the weekday",
                 custom(repeat::CustomRule::EveryNWeeks, 1, ymd(2009, 3, 4)),
                 {{ymd(2009, 3, 11), 3}, {ymd(2009, 3, 18), 3}}},
        WalkCase{"monthly on the 31st",
                 custom(repeat::CustomRule::EveryNMonths, 1, ymd(2009, 1, 31), 0, bits({30})),
                 {{ymd(2009, 2, 28), 31},
                  {ymd(2009, 3, 31), 31},
                  {ymd(2009, 4, 30), 31},
                  {ymd(2009, 5, 31), 31},
                  {ymd(2009, 6, 30), 31}}},
        WalkCase{
            "monthly on the 15th and 31st",
            custom(repeat::CustomRule::EveryNMonths, 1, ymd(2009, 4, 15), 0, bits({14, 30})),
            {{ymd(2009, 4, 30), 31}, {ymd(2009, 5, 15), 15}, {ymd(2009, 5, 31), 31}, {ymd(2009, 6, 15), 15}}},
        WalkCase{
            "monthly on the 30th and 31st falls twice on a 30-day month's last day",
            custom(repeat::CustomRule::EveryNMonths, 1, ymd(2009, 4, 15), 0, bits({29, 30})),
            {{ymd(2009, 4, 30), 30}, {ymd(2009, 4, 30), 31}, {ymd(2009, 5, 30), 30}, {ymd(2009, 5, 31), 31}}},
        WalkCase{
            "monthly on the 29th to 31st falls three times on 28 February",
            custom(repeat::CustomRule::EveryNMonths, 1, ymd(2009, 2, 15), 0, bits({28, 29, 30})),
            {{ymd(2009, 2, 28), 29}, {ymd(2009, 2, 28), 30}, {ymd(2009, 2, 28), 31}, {ymd(2009, 3, 29), 29}}},
        WalkCase{
            "monthly on the 1st and 31st",
            custom(repeat::CustomRule::EveryNMonths, 1, ymd(2009, 1, 31), 0, bits({0, 30})),
            {{ymd(2009, 2, 1), 1}, {ymd(2009, 2, 28), 31}, {ymd(2009, 3, 1), 1}, {ymd(2009, 3, 31), 31}}},
        WalkCase{"every 2 months on the 31st",
                 custom(repeat::CustomRule::EveryNMonths, 2, ymd(2009, 1, 31), 0, bits({30})),
                 {{ymd(2009, 3, 31), 31}, {ymd(2009, 5, 31), 31}, {ymd(2009, 7, 31), 31}}},
        WalkCase{"every 2 months on the 1st and 31st lands in the target month",
                 custom(repeat::CustomRule::EveryNMonths, 2, ymd(2008, 12, 31), 0, bits({0, 30})),
                 {{ymd(2009, 2, 1), 1}, {ymd(2009, 2, 28), 31}, {ymd(2009, 4, 1), 1}}},
        WalkCase{"every 10 months on the 31st into a February",
                 with(custom(repeat::CustomRule::EveryNMonths, 10, ymd(2009, 4, 30), 0, bits({30})),
                      [](RepeatState& s) { s.dayIndex = 31; }),
                 {{ymd(2010, 2, 28), 31}, {ymd(2010, 12, 31), 31}}},
        WalkCase{"a start on a day not chosen does not skip the next chosen day",
                 custom(repeat::CustomRule::EveryNMonths, 1, ymd(2009, 3, 15), 0, bits({19})),
                 {{ymd(2009, 3, 20), 20}, {ymd(2009, 4, 20), 20}}},
        WalkCase{"a missing day index is derived from the date, never read as 0",
                 custom(repeat::CustomRule::EveryNMonths, 1, ymd(2009, 3, 20), 0, bits({14})),
                 {{ymd(2009, 4, 15), 15}}},
        WalkCase{"an empty day mask moves on one month from the 1st",
                 custom(repeat::CustomRule::EveryNMonths, 1, ymd(2009, 3, 1)),
                 {{ymd(2009, 4, 1), 1}, {ymd(2009, 5, 1), 1}}},
        WalkCase{"an empty day mask moves on one month from the 15th",
                 custom(repeat::CustomRule::EveryNMonths, 1, ymd(2009, 3, 15)),
                 {{ymd(2009, 4, 15), 15}}},
        WalkCase{"yearly on the 15th of January and July",
                 custom(repeat::CustomRule::EveryNYears, 1, ymd(2009, 1, 15), 0, bits({14}), bits({0, 6})),
                 {{ymd(2009, 7, 15), 15}, {ymd(2010, 1, 15), 15}, {ymd(2010, 7, 15), 15}}},
        WalkCase{"yearly from a month not chosen takes the next chosen month",
                 custom(repeat::CustomRule::EveryNYears, 1, ymd(2009, 3, 15), 0, bits({14}), bits({0, 6})),
                 {{ymd(2009, 7, 15), 15}, {ymd(2010, 1, 15), 15}}},
        WalkCase{
            "yearly on the 1st and 15th of January and July",
            custom(repeat::CustomRule::EveryNYears, 1, ymd(2009, 1, 1), 0, bits({0, 14}), bits({0, 6})),
            {{ymd(2009, 1, 15), 15}, {ymd(2009, 7, 1), 1}, {ymd(2009, 7, 15), 15}, {ymd(2010, 1, 1), 1}}},
        WalkCase{"every 2 years on 1 March",
                 custom(repeat::CustomRule::EveryNYears, 2, ymd(2009, 3, 1), 0, bits({0}), bits({2})),
                 {{ymd(2011, 3, 1), 1}, {ymd(2013, 3, 1), 1}}},
        WalkCase{"every 2 months on the 1st Monday",
                 custom(repeat::CustomRule::EveryNMonthsOnWeekday, 2, ymd(2009, 2, 2), 0, bits({1})),
                 {{ymd(2009, 4, 6), -1}, {ymd(2009, 6, 1), -1}, {ymd(2009, 8, 3), -1}}},
        WalkCase{"monthly on the 2nd Tuesday",
                 custom(repeat::CustomRule::EveryNMonthsOnWeekday, 1, ymd(2009, 1, 13), 0, bits({9})),
                 {{ymd(2009, 2, 10)}, {ymd(2009, 3, 10)}, {ymd(2009, 4, 14)}}},
        WalkCase{"4th Saturday and 4th Sunday never take a fifth-week day",
                 custom(repeat::CustomRule::EveryNMonthsOnWeekday, 1, ymd(2009, 3, 1), 0, bits({27, 21})),
                 {{ymd(2009, 3, 22)}, {ymd(2009, 3, 28)}, {ymd(2009, 4, 25)}, {ymd(2009, 4, 26)}}},
        WalkCase{"monthly on the last Friday",
                 custom(repeat::CustomRule::EveryNMonthsOnLastWeekday, 1, ymd(2009, 1, 30), 0, bits({26})),
                 {{ymd(2009, 2, 27)}, {ymd(2009, 3, 27)}, {ymd(2009, 4, 24)}, {ymd(2009, 5, 29)}}},
        // From the last day of a month the next candidate lies N months on, not in the next month.
        WalkCase{"every 4 months on the last Monday from a month's last day",
                 custom(repeat::CustomRule::EveryNMonthsOnLastWeekday, 4, ymd(2014, 3, 31), 0, bits({22})),
                 {{ymd(2014, 7, 28)}, {ymd(2014, 11, 24)}}},
        WalkCase{"every 2 months on the 4th Saturday from a month's last day",
                 custom(repeat::CustomRule::EveryNMonthsOnWeekday, 2, ymd(2015, 2, 28), 0, bits({27})),
                 {{ymd(2015, 4, 25)}, {ymd(2015, 6, 27)}}},
        WalkCase{"monthly on the 2nd to last Monday",
                 custom(repeat::CustomRule::EveryNMonthsOnLastWeekday, 1, ymd(2009, 3, 1), 0, bits({15})),
                 {{ymd(2009, 3, 23)}, {ymd(2009, 4, 20)}, {ymd(2009, 5, 18)}}},
        WalkCase{"closest weekday in the same month",
                 with(custom(repeat::CustomRule::EveryNMonths, 1, ymd(2009, 4, 30), 0, bits({30})),
                      [](RepeatState& s) { s.closestWeekday = repeat::WeekendMove::ClosestInSameMonth; }),
                 {{ymd(2009, 5, 31), 31, ymd(2009, 5, 29)},
                  {ymd(2009, 6, 30), 31, ymd(2009, 6, 30)},
                  {ymd(2009, 7, 31), 31, ymd(2009, 7, 31)},
                  {ymd(2009, 8, 31), 31, ymd(2009, 8, 31)},
                  {ymd(2009, 9, 30), 31, ymd(2009, 9, 30)},
                  {ymd(2009, 10, 31), 31, ymd(2009, 10, 30)}}},
        WalkCase{"following weekday on a yearly rule",
                 with(custom(repeat::CustomRule::EveryNYears, 1, ymd(2008, 1, 31), 0, bits({30}), bits({0})),
                      [](RepeatState& s) { s.closestWeekday = repeat::WeekendMove::Following; }),
                 {{ymd(2009, 1, 31), 31, ymd(2009, 2, 2)}, {ymd(2010, 1, 31), 31, ymd(2010, 2, 1)}}},
        WalkCase{"ends on the end date",
                 with(custom(repeat::CustomRule::EveryNMonths, 1, ymd(2009, 4, 15), 0, bits({14})),
                      [](RepeatState& s) {
                          // The end date is inclusive: 15 May is still met, and 15 June, the first
                          // occurrence after it, becomes never.
                          s.ends = repeat::Ends::OnDate;
                          s.endDate = ymd(2009, 5, 15);
                      }),
                 {{ymd(2009, 5, 15), 15}, {kNever, -1}, {kNever, -1}}},
        WalkCase{"ends after two more times",
                 with(simple(repeat::Rule::EveryMonth, ymd(2009, 4, 15)),
                      [](RepeatState& s) {
                          // The count is of occurrences still to come. It falls from 2 to 1 to 0
                          // over the two steps, and the advance made at 0 ends the rule and leaves
                          // the count at 0.
                          s.ends = repeat::Ends::AfterTimes;
                          s.repeatTimes = 2;
                      }),
                 {{ymd(2009, 5, 15), 15, std::nullopt, 1},
                  {ymd(2009, 6, 15), 15, std::nullopt, 0},
                  {kNever, -1, std::nullopt, 0}}},
        WalkCase{"every year up to the last real year ends",
                 simple(repeat::Rule::EveryYear, ymd(3999, 6, 1)),
                 {{ymd(4000, 6, 1), 1}, {kNever, -1}}},
        WalkCase{"every month up to the last real month ends",
                 simple(repeat::Rule::EveryMonth, ymd(4000, 11, 30)),
                 {{ymd(4000, 12, 30), 30}, {kNever, -1}}},
        WalkCase{"every 2 days up to the last real day ends",
                 custom(repeat::CustomRule::EveryNDays, 2, ymd(4000, 12, 28)),
                 {{ymd(4000, 12, 30), -1}, {kNever, -1}}},
        WalkCase{"every 4000 days steps far",
                 custom(repeat::CustomRule::EveryNDays, 4000, ymd(2009, 1, 30)),
                 {{ymd(2020, 1, 13), -1}, {ymd(2030, 12, 26), -1}}},
        WalkCase{"a date before 2000 is taken 2000 years on",
                 simple(repeat::Rule::EveryDay, ymd(1999, 3, 5)),
                 {{ymd(3999, 3, 6)}}}),
    [](const testing::TestParamInfo<WalkCase>& param) { return "case" + std::to_string(param.index); });

TEST(RepeatRuleCalendar, WeekdayCodesAndWeekendMoves) {
    // The 29th on a Monday: code 29, corrected 22; on a Sunday: 28, corrected 21.
    EXPECT_EQ(repeat::xthWeekdayForDate(ymd(2009, 6, 29), false), 29);
    // Correction is the default. It takes a fifth-week code down by 7 into the 4th week, 29 - 7 =
    // 22, so the result fits the codes 0 to 27 a mask uses.
    EXPECT_EQ(repeat::xthWeekdayForDate(ymd(2009, 6, 29)), 22);
    EXPECT_EQ(repeat::xthWeekdayForDate(ymd(2009, 3, 29), false), 28);
    EXPECT_EQ(repeat::xthWeekdayForDate(ymd(2009, 3, 29)), 21);
    // Day 1 of a 31-day month on a Monday: -6, corrected 1; the last Friday of February: 26.
    EXPECT_EQ(repeat::lastXthWeekdayForDate(ymd(2008, 12, 1), false), -6);
    // Counted from the end, the codes are 21 plus the weekday for the last week, then 14, 7 and 0.
    // 1 December 2008 is the 5th Monday from the end, which gives -7 + 1 = -6, and the correction
    // adds 7.
    EXPECT_EQ(repeat::lastXthWeekdayForDate(ymd(2008, 12, 1)), 1);
    // The last Friday is 21 + 5 = 26.
    EXPECT_EQ(repeat::lastXthWeekdayForDate(ymd(2009, 2, 27)), 26);

    struct Move {
        Day date;
        int move; // the stored code: 0 and 7 move nothing
        Day moved;
    };
    // 31 January and 1 August 2009 are Saturdays, 1 February and 31 May Sundays. Code 1 takes the
    // nearest weekday, 2 goes back to Friday and 3 goes on to Monday. Code 4 takes the nearest one
    // inside the month, so 31 May goes back two days to the 29th and 1 August goes on two days to
    // the 3rd. 30 January is a Friday already and stays.
    const Move moves[] = {
        {ymd(2009, 1, 31), 4, ymd(2009, 1, 30)}, {ymd(2009, 5, 31), 4, ymd(2009, 5, 29)},
        {ymd(2009, 8, 1), 4, ymd(2009, 8, 3)},   {ymd(2009, 5, 31), 1, ymd(2009, 6, 1)},
        {ymd(2009, 1, 31), 3, ymd(2009, 2, 2)},  {ymd(2009, 1, 31), 1, ymd(2009, 1, 30)},
        {ymd(2009, 2, 1), 2, ymd(2009, 1, 30)},  {ymd(2009, 1, 31), 2, ymd(2009, 1, 30)},
        {ymd(2009, 2, 1), 3, ymd(2009, 2, 2)},   {ymd(2009, 1, 31), 0, ymd(2009, 1, 31)},
        {ymd(2009, 1, 31), 7, ymd(2009, 1, 31)}, {ymd(2009, 1, 30), 1, ymd(2009, 1, 30)},
    };
    for (const Move& m : moves)
        EXPECT_EQ(repeat::closestWeekdateTo(m.date, repeat::fromStored<repeat::WeekendMove>(m.move)), m.moved)
            << m.move;

    EXPECT_EQ(repeat::advanceDateToFirstOfNextMonth(ymd(2009, 11, 15)), ymd(2009, 12, 1));
    // December also has to carry into the next year.
    EXPECT_EQ(repeat::advanceDateToFirstOfNextMonth(ymd(2009, 12, 31)), ymd(2010, 1, 1));

    // The search starts behind the given bit and wraps round below the limit: from 3 it finds 5,
    // from 5 it comes back to 1. With no other bit set the start itself is returned, even when it
    // is -1, so the caller cannot take the result for a bit that is set.
    EXPECT_EQ(repeat::nextDayAfter(3, bits({1, 5}), 7), 5);
    EXPECT_EQ(repeat::nextDayAfter(5, bits({1, 5}), 7), 1);
    EXPECT_EQ(repeat::nextDayAfter(2, 0, 7), 2);
    EXPECT_EQ(repeat::nextDayAfter(-1, 0, 31), -1);
    EXPECT_EQ(repeat::nextDayAfter(-1, bits({0}), 31), 0);
    // Against the plain scan: every start, the limits in use and the mask edges (bit 31 too).
    const auto scan = [](int start, std::uint32_t mask, int limit) {
        // First pass: the bits above the start. A negative start is harmless here only down to -1
        // in meaning, but lower ones are scanned the same way.
        for (int p = start + 1; p < limit; ++p)
            if (repeat::maskHas(mask, p)) return p;
        // The start itself is left out, so a mask holding only that bit falls through to the
        // return below. The test against the limit matters when the start lies beyond it, such as
        // 34 with a limit of 7.
        for (int p = 0; p < start && p < limit; ++p)
            if (repeat::maskHas(mask, p)) return p;
        return start;
    };
    // Seven masks, six limits and 38 starts make 1596 comparisons. Limit 0 leaves nothing to find,
    // limit 40 reaches past the 32 bits of a mask, and the starts run beyond both ends of the
    // range.
    for (const std::uint32_t mask :
         {0u, 1u, 0x80000000u, 0xFFFFFFFFu, bits({0, 6}), bits({14, 30}), 0x40000001u})
        for (const int limit : {0, 7, 12, 31, 32, 40})
            for (int start = -3; start <= 34; ++start)
                EXPECT_EQ(repeat::nextDayAfter(start, mask, limit), scan(start, mask, limit))
                    << mask << " " << limit << " " << start;
    // Index -1 stands for no day and encodes to an empty mask.
    EXPECT_EQ(repeat::encodeDay(-1), 0);
    EXPECT_EQ(repeat::encodeDay(30), 1LL << 30);
}

// The count per year may have a fraction, while the count per month is a whole number with the
// fraction dropped.
TEST(RepeatRuleCounts, PerMonthAndPerYear) {
    struct Count {
        RepeatState state;
        unsigned perMonth;
        double perYear;
    };
    RepeatState allZero;
    // A multiplier of 0 must give 0 for both counts, not a division by zero.
    allZero.repeatMultiplier = 0;
    // Every 2 weeks on two weekdays gives 52 * 2 / 2 = 52 a year. Two days in each of two months
    // give 4 a year, which is under one a month and counts as 0. Every 3 months on two days gives
    // 12 / 3 * 2 = 8 a year and again 0 a month.
    const Count counts[] = {
        {custom(repeat::CustomRule::EveryNDays, 7, ymd(2009, 1, 1)), 4, 365.0 / 7},
        {custom(repeat::CustomRule::EveryNWeeks, 2, ymd(2009, 1, 5), bits({1, 4})), 4, 52.0},
        {custom(repeat::CustomRule::EveryNWeeks, 3, ymd(2009, 1, 5), bits({1, 3, 5})), 4, 52.0},
        {custom(repeat::CustomRule::EveryNYears, 1, ymd(2009, 1, 1), 0, bits({0, 14}), bits({0, 6})), 0, 4.0},
        {custom(repeat::CustomRule::EveryNMonths, 3, ymd(2009, 1, 1), 0, bits({0, 14})), 0, 8.0},
        {custom(repeat::CustomRule::EveryNMonthsOnWeekday, 1, ymd(2009, 1, 1), 0, bits({9, 12})), 2, 24.0},
        {simple(repeat::Rule::EveryMonth, ymd(2009, 1, 1)), 1, 12.0},
        {simple(repeat::Rule::Never, ymd(2009, 1, 1)), 0, 0.0},
        {allZero, 0, 0.0},
    };
    for (const Count& c : counts) {
        EXPECT_EQ(repeat::repeatTimesPerMonth(c.state), c.perMonth)
            << repeat::stored(c.state.customRepeatRule);
        EXPECT_DOUBLE_EQ(repeat::repeatTimesPerYear(c.state), c.perYear)
            << repeat::stored(c.state.customRepeatRule);
    }
}

// The same occurrence asked for twice is the same cached info; emptying the cache computes it
// afresh.
TEST(RepeatRuleCache, RepeatedStepIsAMemoLookup) {
    // No slot is set, so the start is cached with day index -1, and the calls below must pass -1
    // to find it.
    RepeatSchedule s(custom(repeat::CustomRule::EveryNMonths, 1, ymd(2009, 4, 15), 0, bits({14, 30})));
    s.initializeForReport();
    DateInfo& first = s.dateAfter(ymd(2009, 4, 15), -1, 0);
    const std::size_t count = s.cache().infoCount();
    DateInfo& again = s.dateAfter(ymd(2009, 4, 15), -1, 0);
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(s.cache().infoCount(), count);
    // The memo is a link on the start's own info: the second request follows it and creates
    // nothing, which is why the count stays the same.
    EXPECT_EQ(s.cache().cachedDateInfo(ymd(2009, 4, 15), -1)->subsequentDateInfo, &first);
    EXPECT_EQ(first.value(u"date"), vz::Value(ymd(2009, 4, 30)));
    EXPECT_EQ(first.value(u"dayIndex"), vz::Value(31));

    // The memory is reused after a clear, so `first` and `again` must not be read from here on.
    s.cache().clear();
    EXPECT_TRUE(s.cache().isEmpty());
    const DateInfo& fresh = s.dateAfter(ymd(2009, 4, 15), -1, 0);
    EXPECT_EQ(fresh.date, ymd(2009, 4, 30));
    EXPECT_EQ(s.cache().infoCount(), 1u); // the start had no cached info of its own
}

// Infos cached out of date order (more than a chunk of them, with several per day) are found
// in ascending date order, each day's infos in creation order, at addresses that never move.
TEST(RepeatRuleCache, KeepsDateOrderWhenInfosArriveOutOfOrder) {
    vz::DateInfoCache cache;
    // Remembers the key and address of an info in creation order, independently of the cache.
    struct Made {
        int day;
        int dayIndex;
        const DateInfo* info;
    };
    std::vector<Made> made;
    // The day number doubles as the repeat count, so an info can later be checked for its contents
    // as well as its address.
    const auto add = [&](int day, int dayIndex) {
        DateInfo& info = cache.cacheDate(Day::fromDayCount(day), dayIndex, day);
        made.push_back({day, dayIndex, &info});
    };
    for (int i = 0; i < 40; ++i)
        add(1000 + 10 * i, 0); // in order first
    // Noted as current with its position, which the infos cached before it then move on.
    cache.noteCurrent(std::ptrdiff_t{20});
    // Day 1200 is 1000 + 10 * 20, hence position 20 while the infos are still in order.
    EXPECT_EQ(cache.positionOfCurrent(Day::fromDayCount(1200), 0), 20);
    // 37 and 60 share no factor, so the factor (i * 37) % 60 takes each value from 0 to 59 once,
    // in scattered order, giving days 995 to 1408. Some meet a day from the first loop: i = 15
    // gives day 1100 with index 0, an exact repeat, and i = 5 gives day 1030 with index 2, a
    // second info for that day.
    for (int i = 0; i < 60; ++i)
        add(995 + 7 * ((i * 37) % 60), i % 3); // then anywhere
    add(2000, 5);
    add(2000, 6);
    // A repeated (date, day index) is the info already cached.
    EXPECT_EQ(&cache.cacheDate(Day::fromDayCount(1000), 0, 0), made.front().info);
    // Keeps the first entry for a key and drops repeats such as day 1100 with index 0, for which
    // the cache made no new info.
    std::vector<Made> expected;
    for (const Made& m : made)
        if (std::none_of(expected.begin(), expected.end(),
                         [&](const Made& e) { return e.day == m.day && e.dayIndex == m.dayIndex; }))
            expected.push_back(m);
    // The sort has to be stable: infos of one day must keep their creation order, as they do in
    // the cache.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Made& a, const Made& b) { return a.day < b.day; });
    // A wrong size would make the positions read below meaningless, so the test stops here.
    ASSERT_EQ(cache.infoCount(), expected.size());
    std::vector<Day> days;
    std::optional<Day> before;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Made& e = expected[i];
        const Day day = Day::fromDayCount(e.day);
        EXPECT_EQ(&cache.at(static_cast<std::ptrdiff_t>(i)), e.info) << i;
        EXPECT_EQ(cache.position(day, e.dayIndex), static_cast<std::ptrdiff_t>(i)) << i;
        EXPECT_EQ(cache.cachedDateInfo(day, e.dayIndex), e.info) << i;
        EXPECT_EQ(e.info->repeatTimes, e.day) << i;
        // Asked without an index, the cache answers with the day's last info. positionOfCurrent
        // falls back to that one too when the index, here 99, is unknown.
        if (i + 1 == expected.size() || expected[i + 1].day != e.day) {
            EXPECT_EQ(cache.cachedDateInfo(day), e.info) << i; // the last of its day
            EXPECT_EQ(cache.positionOfCurrent(day, 99), static_cast<std::ptrdiff_t>(i)) << i;
        }
        // The previous day changes only when a new day begins, so infos sharing a day have the
        // same answer. This has to run before the check below it.
        if (days.empty() || days.back() != day) {
            before = days.empty() ? std::nullopt : std::optional<Day>(days.back());
            days.push_back(day);
        }
        EXPECT_EQ(cache.cachedDateBefore(day), before) << i;
    }
    EXPECT_EQ(cache.cachedDates(), days);
    // Day 1001 lies between the cached days 1000 and 1002.
    EXPECT_EQ(cache.position(Day::fromDayCount(1001), 0), -1);
    EXPECT_FALSE(cache.containsDate(Day::fromDayCount(1001)));
    EXPECT_TRUE(cache.containsDate(Day::fromDayCount(995)));
    EXPECT_EQ(cache.latestCachedDateNotAfter(Day::fromDayCount(1001)), Day::fromDayCount(1000));
    // The earliest cached day is 995, so nothing lies at or before 994.
    EXPECT_FALSE(cache.latestCachedDateNotAfter(Day::fromDayCount(994)).has_value());
    // Never sorts after the real days, so the latest cached day is the answer.
    EXPECT_EQ(cache.latestCachedDateNotAfter(Day::never()), Day::fromDayCount(2000));

    // Moved, the infos stay where they are and the source is empty.
    const DateInfo* first = &cache.at(0);
    // Taking over the storage keeps the addresses, so pointers collected before the move still
    // match. The test then moves everything back to cover assignment as well as construction.
    vz::DateInfoCache moved(std::move(cache));
    EXPECT_TRUE(cache.isEmpty()); // NOLINT(bugprone-use-after-move): a moved-from cache is empty
    EXPECT_EQ(cache.position(Day::fromDayCount(1000), 0), -1);
    EXPECT_EQ(&moved.at(0), first);
    EXPECT_EQ(moved.cachedDateInfo(Day::fromDayCount(2000), 6), made.back().info);
    cache = std::move(moved);
    EXPECT_TRUE(moved.isEmpty()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(cache.infoCount(), expected.size());
    EXPECT_EQ(cache.positionOfCurrent(Day::fromDayCount(2000), 6),
              static_cast<std::ptrdiff_t>(expected.size()) - 1);

    // Refilled after a reset, the cache is in creation order again and reuses its memory.
    cache.clear();
    const DateInfo& again = cache.cacheDate(Day::fromDayCount(5), 1, 0);
    EXPECT_EQ(&again, made.front().info);
    // Memory is handed out in creation order while positions follow the date. Day 3 therefore gets
    // the second address but position 0, and day 5 moves to position 1.
    EXPECT_EQ(&cache.cacheDate(Day::fromDayCount(3), 1, 0), made[1].info);
    EXPECT_EQ(cache.position(Day::fromDayCount(3), 1), 0);
    EXPECT_EQ(cache.position(Day::fromDayCount(5), 1), 1);
}

// A long run's cache spans many chunks: every info is found at its position across the chunk
// boundaries, keeps its address while more are added, and a cache filled inside a block
// batch outlives the batch (its memory goes with the cache) and refills after a reset in
// place.
TEST(RepeatRuleCache, ManyInfosAcrossChunksInAndOutOfABlockBatch) {
    // 4087 infos: 4080 fill the eight chunks and the other 7 open the ninth.
    constexpr int kCount = 16 * 255 + 7; // eight full chunks and part of the ninth
    for (const bool inBatch : {false, true}) {
        // Held in an optional so that the batch can be ended while the cache lives on; in the run
        // without a batch it stays empty.
        std::optional<vz::BlockBatch> batch;
        if (inBatch) batch.emplace();
        vz::DateInfoCache cache;
        std::vector<const DateInfo*> made;
        for (int i = 0; i < kCount; ++i)
            made.push_back(&cache.cacheDate(Day::fromDayCount(20000 + i), i % 7, i));
        // Ends the batch before the infos are read. On an empty optional this does nothing.
        batch.reset();
        ASSERT_EQ(cache.infoCount(), static_cast<std::size_t>(kCount));
        for (int i = 0; i < kCount; ++i) {
            const Day day = Day::fromDayCount(20000 + i);
            // Asserting stops at the first mismatch instead of reporting thousands of them.
            ASSERT_EQ(&cache.at(i), made[static_cast<std::size_t>(i)]) << inBatch << ' ' << i;
            ASSERT_EQ(cache.at(i).repeatTimes, i) << inBatch << ' ' << i;
            ASSERT_EQ(cache.position(day, i % 7), i) << inBatch << ' ' << i;
        }
        // After the clear, the i-th new info must land at the address of the i-th old one,
        // although its date and index differ.
        cache.clear();
        for (int i = 0; i < kCount; ++i)
            ASSERT_EQ(&cache.cacheDate(Day::fromDayCount(30000 + i), 0, 0),
                      made[static_cast<std::size_t>(i)]);
    }
}

// Advance a year, roll back to a middle date, advance again: the same dates and the very same
// infos come back, the end count included.
TEST(RepeatRuleRollback, ReplaysTheSameOccurrences) {
    RepeatState start = custom(repeat::CustomRule::EveryNMonths, 1, ymd(2009, 1, 15), 0, bits({14, 30}));
    start.closestWeekday = repeat::WeekendMove::Closest;
    start.ends = repeat::Ends::AfterTimes;
    // More than the 24 steps taken below, so the rule does not run out and the falling count can
    // be compared at each step.
    start.repeatTimes = 40;
    RepeatSchedule s(start);
    s.initializeForReport(3);
    struct Seen {
        RepeatState state;
        const DateInfo* info;
    };
    // Entry 0 is the start, so entry i is the state after i steps.
    std::vector<Seen> seen{{s.state, s.cache().cachedDateInfo(s.state.nextDate, s.state.dayIndex)}};
    for (int i = 0; i < 24; ++i) {
        // dateAfter only finds or creates the info; the state moves with the next call. Keeping a
        // pointer to the info is sound because cached infos do not change address.
        const DateInfo& info = s.dateAfter(s.state.nextDate, s.state.dayIndex, s.state.repeatTimes);
        s.setNextDateFromDateInfo(info);
        seen.push_back({s.state, &info});
    }
    const std::size_t infos = s.cache().infoCount();

    // Sunday 31 May takes effect on Monday 1 June, so rolling back to before 1 June stops on
    // 31 May: its predecessor, 15 May, took effect before that day.
    s.rollbackToBeforeDate(ymd(2009, 6, 1));
    EXPECT_EQ(s.state.nextDate, ymd(2009, 5, 31));
    EXPECT_EQ(s.state.eventDate(), ymd(2009, 6, 1));
    // Two occurrences a month put 31 May at entry 9: 15 January is entry 0 and 15 May entry 8. The
    // whole state must match, so the count of remaining times has to be restored along with the
    // date.
    std::size_t at = 0;
    while (seen[at].state.nextDate != ymd(2009, 5, 31))
        ++at;
    EXPECT_EQ(s.state, seen[at].state);

    for (std::size_t i = at + 1; i < seen.size(); ++i) {
        const DateInfo& info = s.dateAfter(s.state.nextDate, s.state.dayIndex, s.state.repeatTimes);
        s.setNextDateFromDateInfo(info);
        // The same address shows that the step was taken from the cache and not computed again.
        EXPECT_EQ(&info, seen[i].info) << i;
        EXPECT_EQ(s.state, seen[i].state) << i;
    }
    EXPECT_EQ(s.cache().infoCount(), infos);

    // All the way back: the first cached occurrence, from which nothing rolls back.
    s.rollbackToBeforeDate(ymd(2000, 1, 1));
    EXPECT_EQ(s.state, seen.front().state);
    EXPECT_EQ(s.rollbackToLastDate(), ymd(2009, 1, 15));
}

// Two occurrences on one day are two steps back, so a repair before that day replays both.
TEST(RepeatRuleRollback, ReplaysBothOccurrencesOfOneDay) {
    RepeatSchedule s(custom(repeat::CustomRule::EveryNMonths, 1, ymd(2009, 4, 15), 0, bits({29, 30})));
    s.initializeForReport(0);
    // Passes 30 April with index 30, then 30 April with index 31, and stops on 30 May, the first
    // date after the 29th.
    s.advancePastDate(ymd(2009, 5, 29));
    ASSERT_EQ(s.state.nextDate, ymd(2009, 5, 30));

    // Both occurrences of 30 April are undone, since neither lies before that day. The walk back
    // stops there because the one before them, 15 April, does.
    s.rollbackToBeforeDate(ymd(2009, 4, 30));
    EXPECT_EQ(s.state.nextDate, ymd(2009, 4, 30));
    EXPECT_EQ(s.state.dayIndex, 30);

    // The replay must list 30 April twice. Going by the date alone would lose one of the two.
    std::vector<Day> replay{s.state.nextDate};
    while (s.state.nextDate < ymd(2009, 5, 30))
        replay.push_back(s.advanceToNextDate());
    EXPECT_EQ(replay, (std::vector<Day>{ymd(2009, 4, 30), ymd(2009, 4, 30), ymd(2009, 5, 30)}));

    // One step back from 30 May is the second occurrence of 30 April.
    s.rollbackToLastDate();
    EXPECT_EQ(s.state.nextDate, ymd(2009, 4, 30));
    EXPECT_EQ(s.state.dayIndex, 31);
}

TEST(RepeatRuleRollback, StopsAtMappedDatesBeforeTheGivenDate) {
    // Monthly on the 1st with the closest weekday: 1 August 2009 (Saturday) takes effect on
    // 31 July. Rolling back to before 1 August keeps it as done; to before 31 July undoes it.
    RepeatState start = simple(repeat::Rule::EveryMonth, ymd(2009, 7, 1));
    start.closestWeekday = repeat::WeekendMove::Closest;
    RepeatSchedule s(start);
    s.initializeForReport(0);
    s.advancePastDate(ymd(2009, 8, 15));
    ASSERT_EQ(s.state.nextDate, ymd(2009, 9, 1));
    EXPECT_EQ(s.cache().cachedDateInfo(ymd(2009, 8, 1))->eventDate(), ymd(2009, 7, 31));
    // The returned date is still 1 September: the occurrence of 1 August took effect on 31 July,
    // which lies before 1 August.
    EXPECT_EQ(s.rollbackToBeforeDate(ymd(2009, 8, 1)), ymd(2009, 9, 1));
    // Now 31 July is no longer before the given date, so that occurrence is undone. The one of 1
    // July is, and the walk back stops.
    s.rollbackToBeforeDate(ymd(2009, 7, 31));
    EXPECT_EQ(s.state.nextDate, ymd(2009, 8, 1));
    EXPECT_EQ(s.state.eventDate(), ymd(2009, 7, 31));
}

TEST(RepeatRuleStep, MappedDateOfTheItemFollowsTheInfos) {
    RepeatState s = simple(repeat::Rule::EveryMonth, ymd(2009, 7, 1));
    // An item must already have a mapped date for applyDateInfo to carry one over, hence this
    // first value.
    s.mappedEventDate = ymd(2009, 6, 30);
    DateInfo moved;
    moved.date = ymd(2009, 8, 1);
    moved.mappedEventDate = ymd(2009, 7, 31);
    repeat::applyDateInfo(s, moved);
    EXPECT_EQ(s.mappedEventDate, ymd(2009, 7, 31));
    DateInfo plain;
    plain.date = ymd(2009, 9, 1);
    // Clears the mapped date, so eventDate() falls back to the next date. The last call shows that
    // clearing lasts: a later info with a mapped date does not bring it back.
    repeat::applyDateInfo(s, plain); // an occurrence without a mapped date acts on its own date
    EXPECT_EQ(s.eventDate(), ymd(2009, 9, 1));
    repeat::applyDateInfo(s, moved); // an item without a mapped date does not get one here
    EXPECT_FALSE(s.mappedEventDate.has_value());
}

// Months of every length, leap days and year ends, for steps of up to two years and beyond:
// each occurrence is the chosen day clamped to its month, counted from the calendar fields,
// both computed alone and stepped through a schedule (which reuses the fields it noted).
TEST(RepeatRuleStep, MonthlyStepsLandOnTheClampedDayOfTheirMonth) {
    // Clamping first means the date always exists, so the optional can be dereferenced: the 31st
    // in February 2011 becomes the 28th.
    const auto clamped = [](int y, int m, int k) {
        return *Day::fromYmd(y, m, std::min(k, QDate(y, m, 1).daysInMonth()));
    };
    const int multipliers[] = {1, 2, 5, 11, 12, 13, 23, 24, 25, 37};
    for (const int k : {1, 15, 28, 29, 30, 31}) {
        for (const int n : multipliers) {
            SCOPED_TRACE(testing::Message() << "day " << k << ", every " << n << " months");
            for (const bool yearly : {false, true}) {
                // Yearly steps run with 1, 2 and 5, which is 12, 24 and 60 months.
                if (yearly && n > 5) continue;
                // Counting in months lets one calculation predict both rules.
                const int step = yearly ? 12 * n : n;
                const repeat::CustomRule rule =
                    yearly ? repeat::CustomRule::EveryNYears : repeat::CustomRule::EveryNMonths;
                RepeatState s = custom(rule, n, clamped(2011, 2, k), 0, bits({k - 1}), bits({1}));
                // With k = 31 the start is 28 February, and the slot records which chosen day that
                // date stands for.
                s.dayIndex = k;
                RepeatSchedule schedule(s);
                schedule.initializeForReport(0);
                Day g = s.nextDate;
                int y = 2011, m = 2;
                for (int i = 0; i < 30; ++i) {
                    // Months are counted from year 0. From February 2011 with a step of 11: 2011 *
                    // 12 + 1 + 11 = 24144, which is year 2012 with remainder 0, so January 2012.
                    const int months = y * 12 + (m - 1) + step;
                    y = months / 12;
                    m = months % 12 + 1;
                    const repeat::Occurrence next = repeat::occurrenceAfter(s, g, k);
                    ASSERT_EQ(next.date, clamped(y, m, k)) << "after " << g.isoText().toStdString();
                    EXPECT_EQ(next.dayIndex, k);
                    // The direct calculation and the schedule have to agree at each step; this one
                    // also goes through the cache and the fields noted there.
                    ASSERT_EQ(schedule.advanceToNextDate(), next.date);
                    EXPECT_EQ(schedule.state.dayIndex, k);
                    g = next.date;
                }
            }
        }
    }
    // Within the month the next chosen day comes first.
    const RepeatState twice = custom(repeat::CustomRule::EveryNMonths, 3, ymd(2012, 2, 10), 0, bits({9, 30}));
    EXPECT_EQ(repeat::occurrenceAfter(twice, ymd(2012, 2, 10), 10).date, ymd(2012, 2, 29));
    EXPECT_EQ(repeat::occurrenceAfter(twice, ymd(2012, 2, 29), 31).date, ymd(2012, 5, 10));
    // A schedule standing before its one chosen day meets it in its own month first, whatever
    // its slot says; without a slot, a month's last day stands for a later chosen day.
    struct Start {
        Day next;
        int dayIndex;
        int day; // the one chosen day
        std::vector<Day> steps;
    };
    // 30 April without a slot counts as the 31st already met, so the next one is 31 May. In the
    // same way 29 February 2012 counts as the 30th. 15 April does not fill slot 31, so the 31st of
    // its own month, 30 April, is still to come.
    const Start starts[] = {
        {ymd(2011, 3, 10), -1, 20, {ymd(2011, 3, 20), ymd(2011, 4, 20)}},
        {ymd(2011, 3, 10), 10, 20, {ymd(2011, 3, 20), ymd(2011, 4, 20)}},
        {ymd(2011, 4, 15), 31, 31, {ymd(2011, 4, 30), ymd(2011, 5, 31)}}, // a slot the date does not fill
        {ymd(2011, 4, 30), -1, 31, {ymd(2011, 5, 31), ymd(2011, 6, 30), ymd(2011, 7, 31)}},
        {ymd(2012, 2, 29), -1, 30, {ymd(2012, 3, 30), ymd(2012, 4, 30)}},
    };
    for (const Start& start : starts) {
        RepeatState s = custom(repeat::CustomRule::EveryNMonths, 1, start.next, 0, bits({start.day - 1}));
        s.dayIndex = start.dayIndex;
        RepeatSchedule schedule(s);
        schedule.initializeForReport(0);
        for (const Day expected : start.steps)
            EXPECT_EQ(schedule.advanceToNextDate(), expected)
                << "from " << start.next.isoText().toStdString();
    }
}

// The calendar fields a step notes for a day outlive the cache and the rule: a rule changed
// since steps from the same day by its own slot, not by the one the fields were noted with.
TEST(RepeatRuleStep, NotedFieldsServeARuleChangedSince) {
    vz::DateInfoCache cache;
    const RepeatState mid = custom(repeat::CustomRule::EveryNMonths, 1, ymd(2011, 3, 15), 0, bits({14}));
    // This step lands on 15 April with slot 15, the day the second rule starts from with slot 31.
    ASSERT_EQ(repeat::dateAfter(mid, cache, ymd(2011, 3, 15), 15, 0).date, ymd(2011, 4, 15));
    // Removes the cached infos, so the result below cannot come from a remembered step.
    cache.clear();
    const RepeatState end = custom(repeat::CustomRule::EveryNMonths, 1, ymd(2011, 4, 15), 0, bits({30}));
    // Slot 31 is not the 15th's: the 31st of April is its month's last day.
    EXPECT_EQ(repeat::occurrenceAfter(end, ymd(2011, 4, 15), 31).date, ymd(2011, 4, 30));
    // The direct calculation above used no cache and gives the date this call must match.
    const DateInfo& next = repeat::dateAfter(end, cache, ymd(2011, 4, 15), 31, 0);
    EXPECT_EQ(next.date, ymd(2011, 4, 30));
    EXPECT_EQ(next.dayIndex, 31);
    EXPECT_EQ(repeat::dateAfter(end, cache, next.date, next.dayIndex, 0).date, ymd(2011, 5, 31));
}

TEST(RepeatRuleStep, AdvancingPastNeverStops) {
    RepeatSchedule s(simple(repeat::Rule::EveryMonth, ymd(2009, 1, 15)));
    s.initializeForReport();
    // The result lies strictly after the given date, so the occurrence on 15 March itself is
    // passed as well.
    EXPECT_EQ(s.advancePastDate(ymd(2009, 3, 15)), ymd(2009, 4, 15));
    s.state.ends = repeat::Ends::OnDate;
    s.state.endDate = ymd(2009, 4, 20);
    // No date lies after never, so the loop has to stop at the rule's end: 15 May would be past 20
    // April.
    EXPECT_EQ(s.advancePastDate(Day::never()), Day::never());
    EXPECT_EQ(s.advanceToNextDate(), Day::never());
}

TEST(RepeatRuleInfo, KeysByName) {
    RepeatState s = simple(repeat::Rule::EveryMonth, ymd(2009, 7, 1));
    s.ends = repeat::Ends::AfterTimes;
    s.repeatTimes = 3;
    DateInfo info = repeat::nextDateInfo(s);
    // The end condition is given out as its stored number, 2 for ending after a number of times.
    EXPECT_EQ(info.value(u"ends"), vz::Value(2));
    EXPECT_EQ(info.value(u"repeatTimes"), vz::Value(3));
    EXPECT_TRUE(info.value(u"mappedEventDate").isNull());
    EXPECT_TRUE(info.setValue(u"mappedEventDate", vz::Value(ymd(2009, 6, 30))));
    EXPECT_TRUE(info.setValue(u"mappedEventDateToIncome", vz::Value(true)));
    // A value of the wrong type is refused, and so is an unknown key on the next line.
    EXPECT_FALSE(info.setValue(u"date", vz::Value(QStringLiteral("x"))));
    EXPECT_FALSE(info.setValue(u"amount", vz::Value(1)));
    const vz::ValueMap map = info.toMap();
    EXPECT_EQ(map.size(), 6u);
    EXPECT_EQ(map.at(QStringLiteral("mappedEventDate")), vz::Value(ymd(2009, 6, 30)));
    // Null is accepted for an optional field and empties it.
    EXPECT_TRUE(info.setValue(u"mappedEventDate", vz::Value()));
    EXPECT_FALSE(info.mappedEventDate.has_value());
}

// "ends" is an end-condition code held in one byte: values that do not fit are refused and
// leave it as it was; null removes it.
TEST(RepeatRuleInfo, EndsKeepsItsValueWithinItsRange) {
    DateInfo info;
    struct Case {
        long long value;
        bool accepted;
        int after;
    };
    // The cases share one info and depend on their order: after -128 is stored, three refusals
    // must leave it there. 1 << 32 has 32 zero low bits and would be stored as 0 if it were
    // narrowed before the range check.
    for (const Case& c :
         {Case{2, true, 2}, Case{127, true, 127}, Case{-128, true, -128}, Case{128, false, -128},
          Case{-129, false, -128}, Case{1LL << 32, false, -128}, Case{0, true, 0}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(info.setValue(u"ends", vz::Value(c.value)), c.accepted);
        EXPECT_EQ(info.value(u"ends"), vz::Value(c.after));
        EXPECT_EQ(info.toMap().at(QStringLiteral("ends")), vz::Value(c.after));
    }
    // A string is refused even when it holds digits.
    EXPECT_FALSE(info.setValue(u"ends", vz::Value(QStringLiteral("2"))));
    EXPECT_TRUE(info.setValue(u"ends", vz::Value()));
    EXPECT_TRUE(info.value(u"ends").isNull());
    // A removed value has no entry in the map at all, rather than an entry holding null.
    EXPECT_EQ(info.toMap().count(QStringLiteral("ends")), 0u);
}
