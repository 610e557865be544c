/*
 * Checks the interest of one compounding period and the table that remembers it. A schedule is
 * turned into a number of periods per year, the yearly interest is divided by that number and the
 * result is rounded to the cent, ties to even. Fixed cases pin the figures down, and a seeded
 * random run then compares the table's own calculation with the plain decimal one. Further tests
 * cover what makes two requests the same entry and when entries are thrown away.
 */
#include <random>

#include <gtest/gtest.h>

#include "model/CompoundInterest.h"
#include "support/TestValues.h"

namespace vz {
namespace {

using repeat::CustomRule;
using repeat::Rule;
using test::dec;

constexpr int bit(int n) {
    // Masks count from bit 0, so bit(14) is the 15th of the month and bit(6) as a month is July.
    return 1 << n;
}

CompoundingSchedule schedule(Rule rule, CustomRule custom, int n, int week = 0, int days = 0,
                             int months = 0) {
    return {rule, custom, n, week, days, months};
}
// A rule or custom rule outside the listed codes, as a damaged store may hold.
CompoundingSchedule unknown(int rule, int custom) {
    return schedule(repeat::fromStored<Rule>(rule), repeat::fromStored<CustomRule>(custom), 1, 0, bit(14));
}

// Rule fields as the repeat-rule editor keeps them.
CompoundingSchedule monthlyOnOneDay() {
    return schedule(Rule::EveryMonth, CustomRule::EveryNMonths, 1, 0, bit(14), bit(0));
}
CompoundingSchedule daily() {
    // The weekday, day and month masks are set although a daily rule must ignore them: the
    // expected 0.33 is 120 / 365, with no mask multiplying the periods.
    return schedule(Rule::EveryDay, CustomRule::EveryNDays, 1, bit(3), bit(14), bit(0));
}

TEST(CompoundInterest, InterestOfOnePeriodByRepeatRule) {
    struct Case {
        const char* what;
        CompoundingSchedule schedule;
        const char* principal;
        const char* rate;
        const char* interest;
    };
    // Interest is principal * rate / 100 / periods per year. Two weekdays give 104 periods, so 120
    // / 104 = 1.1538 becomes 1.15; every 2 months on two days gives 12 / 2 * 2 = 12; every 3 days
    // gives 120 / 121.666664 = 0.986, so 0.99. With all repeat fields 0 the expected 1.20 means
    // 100 periods, whereas a multiplier of 0 beside a chosen day counts as 1. A code outside the
    // enums yields no interest.
    const Case cases[] = {
        {"monthly on one day", monthlyOnOneDay(), "1000.00", "12", "10.00"},
        {"daily", daily(), "1000.00", "12", "0.33"},
        {"weekly on two weekdays", schedule(Rule::EveryWeek, CustomRule::EveryNWeeks, 1, bit(1) | bit(4)),
         "1000.00", "12", "1.15"},
        {"never repeats",
         schedule(Rule::Never, repeat::fromStored<CustomRule>(repeat::stored(Rule::Never)), 1), "1000.00",
         "5", "50.00"},
        {"all repeat fields 0", schedule(Rule::EveryDay, CustomRule::EveryNDays, 0), "1000.00", "12", "1.20"},
        {"simple yearly", schedule(Rule::EveryYear, CustomRule::EveryNYears, 1, 0, bit(14), bit(0)),
         "1000.00", "12", "120.00"},
        {"yearly on 15 Jan and 15 Jul",
         schedule(Rule::Custom, CustomRule::EveryNYears, 1, 0, bit(14), bit(0) | bit(6)), "1000.00", "12",
         "60.00"},
        {"every 2 months on the 1st and 15th",
         schedule(Rule::Custom, CustomRule::EveryNMonths, 2, 0, bit(0) | bit(14)), "1200.00", "12", "12.00"},
        {"every 3 days", schedule(Rule::Custom, CustomRule::EveryNDays, 3), "1000.00", "12", "0.99"},
        {"multiplier 0 counts as 1", schedule(Rule::EveryMonth, CustomRule::EveryNMonths, 0, 0, bit(14)),
         "1000.00", "12", "10.00"},
        {"negative multiplier counts as 1", schedule(Rule::Custom, CustomRule::EveryNDays, -4), "1000.00",
         "12", "0.33"},
        {"repeat rule out of range", unknown(7, 2), "1000.00", "12", "0"},
        {"custom rule out of range", unknown(5, 9), "1000.00", "12", "0"},
        {"rounding tie to the even cent (0.125)", monthlyOnOneDay(), "12.50", "12", "0.12"},
        {"rounding tie to the even cent (0.135)", monthlyOnOneDay(), "13.50", "12", "0.14"},
        {"overdrawn balance", monthlyOnOneDay(), "-250.00", "18.9", "-3.94"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new table for each case, so that no answer can come from an entry left by an earlier
        // one.
        CompoundInterestCache cache;
        EXPECT_EQ(cache.interest(dec(c.principal), dec(c.rate), 0, c.schedule), dec(c.interest));
        // compound() gives the new balance, not the interest alone: 1000.00 at 12 percent monthly
        // becomes 1010.00.
        EXPECT_EQ(cache.compound(dec(c.principal), dec(c.rate), 0, c.schedule),
                  dec(c.principal) + dec(c.interest));
    }
}

TEST(CompoundInterest, PeriodsPerYearAreTheFloatQuotient) {
    // 365 / 3 and 104 / 3 are rounded to the nearest float before they become decimals. A quotient
    // taken in double or decimal would have more correct digits and fail here.
    EXPECT_EQ(multiplierForCompounding(schedule(Rule::Custom, CustomRule::EveryNDays, 3)), dec("121.666664"));
    EXPECT_EQ(multiplierForCompounding(schedule(Rule::Custom, CustomRule::EveryNWeeks, 3, bit(0) | bit(6))),
              dec("34.666668"));
    EXPECT_EQ(multiplierForCompounding(schedule(Rule::EveryWeek, CustomRule::EveryNWeeks, 1, bit(2))),
              dec("52"));
}

TEST(CompoundInterest, TwelveMonthlyPeriodsCompoundToTheCent) {
    // Each period's interest is rounded to the cent and added to the principal.
    CompoundInterestCache cache;
    Decimal principal = dec("1000.00");
    Decimal total;
    for (int month = 0; month < 12; ++month) {
        const Decimal interest = cache.interest(principal, dec("12"), 0, monthlyOnOneDay());
        total += interest;
        principal = principal + interest;
    }
    // Rounding each month matters: 1000 * 1.01^12 is 1126.825, which rounded once at the end would
    // give 126.82 or 126.83 instead of 126.84.
    EXPECT_EQ(total, dec("126.84"));
    EXPECT_EQ(principal, dec("1126.84"));
}

TEST(CompoundInterest, CacheSeparatesCodesAndEmptiesWhenFull) {
    CompoundInterestCache cache;
    const Decimal rate = dec("12");
    EXPECT_EQ(cache.interest(dec("1000"), rate, 0, monthlyOnOneDay()),
              cache.interest(dec("1000"), rate, 2, monthlyOnOneDay()));
    // The third argument is part of the key: codes 0 and 2 give equal interest here but take two
    // entries.
    EXPECT_EQ(cache.size(), 2U);
    // Equal amounts are one key whatever their trailing zeros.
    cache.interest(dec("1000.00"), dec("12.0"), 0, monthlyOnOneDay());
    EXPECT_EQ(cache.size(), 2U);

    // Asked under another rule, the cache forgets what the old rule gave.
    EXPECT_EQ(cache.interest(dec("1000"), rate, 0, daily()), dec("0.33"));
    EXPECT_EQ(cache.size(), 1U);
    EXPECT_EQ(cache.interest(dec("1000"), rate, 0, monthlyOnOneDay()), dec("10.00"));

    cache.clear();
    // 501 distinct principals fit without anything being dropped. The next new key finds the table
    // full, empties it and is then stored alone, hence the size of 1.
    for (int i = 1; i <= 501; ++i)
        cache.interest(Decimal(i), rate, 0, monthlyOnOneDay());
    EXPECT_EQ(cache.size(), 501U);
    cache.interest(Decimal(9999), rate, 0, monthlyOnOneDay());
    EXPECT_EQ(cache.size(), 1U);
}

TEST(CompoundInterest, PeriodInterestHasTheBitsOfTheExactProduct) {
    // Principals of every sign, size and exponent (zeros, half-cent ties under the short rates,
    // balances of many digits) against the decimal product rounded as interestForOnePeriod
    // rounds it: the same value in the same representation.
    const CompoundingSchedule schedules[] = {
        daily(),
        schedule(Rule::EveryDay, CustomRule::EveryNDays, 0),
        monthlyOnOneDay(),
        schedule(Rule::EveryWeek, CustomRule::EveryNWeeks, 1, bit(1) | bit(4)),
        schedule(Rule::Custom, CustomRule::EveryNDays, 3),
        schedule(Rule::Never, repeat::fromStored<CustomRule>(repeat::stored(Rule::Never)), 1)};
    const char* const rates[] = {"1.5", "0.5", "12", "18.9", "5", "0", "24.99", "100", "1200"};
    // The fixed seed and the plain remainder make the same principals on every platform; the
    // standard distributions may differ between libraries.
    std::mt19937_64 random(18);
    for (const CompoundingSchedule& s : schedules) {
        for (const char* rateText : rates) {
            const Decimal rate = dec(rateText);
            const Decimal periods = multiplierForCompounding(s);
            CompoundInterestCache cache;
            for (int i = 0; i < 3000; ++i) {
                const int digits = static_cast<int>(random() % 19);
                // The digit count runs from 0 to 18. With 0 the limit stays 1 and the coefficient
                // becomes 0, which gives zeros of either sign; with 18 the coefficient is left
                // uncut, anywhere below 2^62.
                std::uint64_t coefficient = random() % (std::uint64_t{1} << 62);
                if (digits < 18) {
                    std::uint64_t limit = 1;
                    for (int d = 0; d < digits; ++d)
                        limit *= 10;
                    coefficient %= limit;
                }
                const int exponent = -static_cast<int>(random() % 7);
                const Decimal principal = Decimal::fromParts({random() % 2 == 0, 0, coefficient, exponent});
                const Decimal expected = interestForOnePeriod(principal, rate, periods);
                const Decimal got = cache.periodInterest(principal, rate, s);
                // Equality is not enough here, because 1.5 equals 1.50 though their exponents
                // differ; isIdenticalTo also compares the representation.
                ASSERT_TRUE(got.isIdenticalTo(expected)) << principal.toString() << " at " << rateText << ": "
                                                         << got.toString() << " for " << expected.toString();
                // The table answers equal principals alike, whatever their trailing zeros.
                ASSERT_EQ(cache.interest(principal, rate, 0, s), expected);
            }
        }
    }
    // One cache asked for the same principal under each rate with every schedule in turn, and
    // the other way round, answers for the schedule and rate of each call.
    CompoundInterestCache shared;
    const auto check = [&](const char* principal, const CompoundingSchedule& s, const char* rateText) {
        // ASSERT returns from the lambda only, so after a failure the loops below go on with the
        // next combination.
        ASSERT_TRUE(shared.periodInterest(dec(principal), dec(rateText), s)
                        .isIdenticalTo(
                            interestForOnePeriod(dec(principal), dec(rateText), multiplierForCompounding(s))))
            << principal << " at " << rateText;
    };
    // The first pair of loops changes the schedule on each call and the second the rate, so a
    // value kept from the previous call for either one would show up as a wrong result.
    for (const char* principal : {"8000.00", "-250.00"}) {
        for (const char* rateText : rates)
            for (const CompoundingSchedule& s : schedules)
                check(principal, s, rateText);
        for (const CompoundingSchedule& s : schedules)
            for (const char* rateText : rates)
                check(principal, s, rateText);
    }
}

} // namespace
} // namespace vz
