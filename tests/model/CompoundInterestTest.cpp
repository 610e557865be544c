#include <gtest/gtest.h>

#include "model/CompoundInterest.h"

namespace vz {
namespace {

Decimal dec(const char* text) {
    return *Decimal::fromString(text);
}

constexpr int bit(int n) {
    return 1 << n;
}

// Rule fields as the repeat-rule editor keeps them.
CompoundingSchedule monthlyOnOneDay() {
    return {2, 2, 1, 0, bit(14), bit(0)};
}
CompoundingSchedule daily() {
    return {0, 0, 1, bit(3), bit(14), bit(0)};
}

TEST(CompoundInterest, InterestOfOnePeriodByRepeatRule) {
    struct Case {
        const char* what;
        CompoundingSchedule schedule;
        const char* principal;
        const char* rate;
        const char* interest;
    };
    const Case cases[] = {
        {"monthly on one day", monthlyOnOneDay(), "1000.00", "12", "10.00"},
        {"daily", daily(), "1000.00", "12", "0.33"},
        {"weekly on two weekdays", {1, 1, 1, bit(1) | bit(4), 0, 0}, "1000.00", "12", "1.15"},
        {"never repeats", {4, 4, 1, 0, 0, 0}, "1000.00", "5", "50.00"},
        {"all repeat fields 0", {0, 0, 0, 0, 0, 0}, "1000.00", "12", "1.20"},
        {"simple yearly", {3, 3, 1, 0, bit(14), bit(0)}, "1000.00", "12", "120.00"},
        {"yearly on 15 Jan and 15 Jul", {5, 3, 1, 0, bit(14), bit(0) | bit(6)}, "1000.00", "12", "60.00"},
        {"every 2 months on the 1st and 15th", {5, 2, 2, 0, bit(0) | bit(14), 0}, "1200.00", "12", "12.00"},
        {"every 3 days", {5, 0, 3, 0, 0, 0}, "1000.00", "12", "0.99"},
        {"multiplier 0 counts as 1", {2, 2, 0, 0, bit(14), 0}, "1000.00", "12", "10.00"},
        {"negative multiplier counts as 1", {5, 0, -4, 0, 0, 0}, "1000.00", "12", "0.33"},
        {"repeat rule out of range", {7, 2, 1, 0, bit(14), 0}, "1000.00", "12", "0"},
        {"custom rule out of range", {5, 9, 1, 0, bit(14), 0}, "1000.00", "12", "0"},
        {"rounding tie to the even cent (0.125)", monthlyOnOneDay(), "12.50", "12", "0.12"},
        {"rounding tie to the even cent (0.135)", monthlyOnOneDay(), "13.50", "12", "0.14"},
        {"overdrawn balance", monthlyOnOneDay(), "-250.00", "18.9", "-3.94"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CompoundInterestCache cache;
        EXPECT_EQ(cache.interest(dec(c.principal), dec(c.rate), 0, c.schedule), dec(c.interest));
        EXPECT_EQ(cache.compound(dec(c.principal), dec(c.rate), 0, c.schedule),
                  dec(c.principal) + dec(c.interest));
    }
}

TEST(CompoundInterest, PeriodsPerYearAreTheFloatQuotient) {
    EXPECT_EQ(multiplierForCompounding({5, 0, 3, 0, 0, 0}), dec("121.666664"));
    EXPECT_EQ(multiplierForCompounding({5, 1, 3, bit(0) | bit(6), 0, 0}), dec("34.666668"));
    EXPECT_EQ(multiplierForCompounding({1, 1, 1, bit(2), 0, 0}), dec("52"));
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
    EXPECT_EQ(total, dec("126.84"));
    EXPECT_EQ(principal, dec("1126.84"));
}

TEST(CompoundInterest, CacheSeparatesCodesAndEmptiesWhenFull) {
    CompoundInterestCache cache;
    const Decimal rate = dec("12");
    EXPECT_EQ(cache.interest(dec("1000"), rate, 0, monthlyOnOneDay()),
              cache.interest(dec("1000"), rate, 2, monthlyOnOneDay()));
    EXPECT_EQ(cache.size(), 2U);
    // Equal amounts are one key whatever their trailing zeros.
    cache.interest(dec("1000.00"), dec("12.0"), 0, monthlyOnOneDay());
    EXPECT_EQ(cache.size(), 2U);

    // Asked under another rule, the cache forgets what the old rule gave.
    EXPECT_EQ(cache.interest(dec("1000"), rate, 0, daily()), dec("0.33"));
    EXPECT_EQ(cache.size(), 1U);
    EXPECT_EQ(cache.interest(dec("1000"), rate, 0, monthlyOnOneDay()), dec("10.00"));

    cache.clear();
    for (int i = 1; i <= 501; ++i)
        cache.interest(Decimal(i), rate, 0, monthlyOnOneDay());
    EXPECT_EQ(cache.size(), 501U);
    cache.interest(Decimal(9999), rate, 0, monthlyOnOneDay());
    EXPECT_EQ(cache.size(), 1U);
}

} // namespace
} // namespace vz
