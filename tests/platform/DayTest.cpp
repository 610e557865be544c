#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "DayPrinter.h"
#include "platform/Day.h"
#include "support/TestValues.h"

using vz::Day;
using vz::Instant;

namespace {

using vz::test::ymd;

Instant utc(int y, int m, int d, int h, int min) {
    return Instant::fromQDateTime(QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone::utc()));
}

// Restores the system clock and zone after each test.
class DayClockTest : public ::testing::Test {
protected:
    void TearDown() override {
        vz::clock::setNowForTesting({});
        vz::clock::setLocalTimeZoneForTesting(std::nullopt);
    }
};

} // namespace

// Every day of nine centuries against Qt's calendar: fields, weekday, day of year, month length
// and the conversions to and from QDate.
TEST(Day, CalendarFieldsMatchQDateOverNineCenturies) {
    QDate q(1600, 1, 1);
    int mismatches = 0;
    for (Day d = ymd(1600, 1, 1); d <= ymd(2500, 12, 31); d = d.addingDays(1), q = q.addDays(1)) {
        int y = 0, m = 0, dd = 0;
        d.ymd(y, m, dd);
        const bool same = y == q.year() && m == q.month() && dd == q.day() &&
                          d.weekday() == q.dayOfWeek() % 7 + 1 && // 1 Sunday .. 7 Saturday
                          d.dayOfYear() == q.dayOfYear() && d.daysInMonth() == q.daysInMonth() &&
                          d.toQDate() == q && Day::fromQDate(q) == d;
        if (!same && ++mismatches <= 5) ADD_FAILURE() << q.toString(Qt::ISODate).toStdString();
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(Day().isoText(), QStringLiteral("1970-01-01"));
    EXPECT_EQ(ymd(2009, 3, 5).weekday(), 5); // a Thursday
    EXPECT_EQ(ymd(1969, 12, 31).dayCount(), -1);
}

// Every real day, 0001-01-02 to 4000-12-31: fields round-trip and follow the previous day's.
TEST(Day, EveryRealDayRoundTrips) {
    int py = 1, pm = 1, pd = 1, pdim = 31, mismatches = 0;
    for (Day d = ymd(1, 1, 2); !d.isNever(); d = d.addingDays(1)) {
        int y = 0, m = 0, dd = 0;
        d.ymd(y, m, dd);
        const bool nextDay = y == py && m == pm && dd == pd + 1;
        const bool nextMonth = y == py && m == pm + 1 && dd == 1 && pd == pdim;
        const bool nextYear = y == py + 1 && m == 1 && dd == 1 && pm == 12 && pd == 31;
        if ((!(nextDay || nextMonth || nextYear) || Day::fromYmd(y, m, dd) != d) && ++mismatches <= 5) {
            ADD_FAILURE() << y << "-" << m << "-" << dd;
        }
        py = y, pm = m, pd = dd, pdim = d.daysInMonth();
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(py * 10000 + pm * 100 + pd, 40001231);
}

TEST(Day, RejectsInvalidDates) {
    const int invalid[][3] = {{2009, 2, 29}, {2008, 2, 30}, {1900, 2, 29}, {2009, 4, 31}, {2009, 13, 1},
                              {2009, 0, 1},  {2009, 1, 0},  {2009, 1, 32}, {2009, -1, 1}};
    for (const auto& c : invalid)
        EXPECT_FALSE(Day::fromYmd(c[0], c[1], c[2]).has_value()) << c[0] << c[1] << c[2];
    EXPECT_TRUE(Day::fromYmd(2000, 2, 29).has_value());
    EXPECT_EQ(Day::fromQDate(QDate()), Day::never());
}

TEST(Day, SentinelsSaturateAndStandForTheDistantDates) {
    const Day never = Day::never();
    const Day past = Day::distantPast();
    EXPECT_EQ(never.isoText(), QStringLiteral("never"));
    EXPECT_EQ(past.isoText(), QStringLiteral("distantPast"));
    EXPECT_EQ(never.toQDate(), QDate(4001, 1, 1));
    EXPECT_EQ(past.toQDate(), QDate(1, 1, 1));
    EXPECT_EQ(never.year(), 4001);
    EXPECT_EQ(past.day(), 1);
    EXPECT_TRUE(past < ymd(1, 1, 2) && ymd(4000, 12, 31) < never);

    for (const Day s : {never, past}) {
        EXPECT_EQ(s.addingDays(-5), s);
        EXPECT_EQ(s.addingDays(5), s);
        EXPECT_EQ(s.addingMonths(-1), s);
        EXPECT_EQ(s.addingYears(1), s);
        EXPECT_EQ(s.adding(1, -1, 1), s);
        EXPECT_EQ(vz::firstOfMonthForDate(s), s);
        EXPECT_EQ(s.midnight().dateAtMidnight(), s);
    }
    // Reaching a distant date, by construction or arithmetic, gives its sentinel.
    EXPECT_EQ(Day::fromYmd(4001, 1, 1), never);
    EXPECT_EQ(Day::fromYmd(9999, 6, 1), never);
    EXPECT_EQ(Day::fromYmd(1, 1, 1), past);
    EXPECT_EQ(Day::fromYmd(-50, 1, 1), past);
    EXPECT_EQ(ymd(4000, 12, 31).addingDays(1), never);
    EXPECT_EQ(ymd(4000, 12, 1).addingMonths(1), never);
    EXPECT_EQ(ymd(1, 1, 2).addingDays(-1), past);
    EXPECT_EQ(ymd(1, 2, 1).addingMonths(-1), past);
    const Day today = ymd(2009, 3, 5);
    EXPECT_EQ(today.addingDays(LLONG_MAX), never);
    EXPECT_EQ(today.addingDays(LLONG_MIN), past);
    EXPECT_EQ(today.addingMonths(LLONG_MAX), never);
    EXPECT_EQ(today.addingMonths(LLONG_MIN), past);
    EXPECT_EQ(today.addingYears(LLONG_MAX), never);
    EXPECT_EQ(today.addingYears(LLONG_MIN), past);
    EXPECT_EQ(Instant::fromMSecsSinceEpoch(INT64_MAX).dateAtMidnight(), never);
    EXPECT_EQ(Instant::fromMSecsSinceEpoch(INT64_MIN).dateAtMidnight(), past);
    EXPECT_EQ(Instant::fromQDateTime(QDateTime()).dateAtMidnight(), never);
    EXPECT_EQ(never.daysSince(ymd(4000, 12, 31)), 1);
}

TEST(Day, MonthAndYearArithmeticClampsToTheMonthsLastDay) {
    struct Case {
        Day from;
        int years, months, days;
        Day expected;
    };
    const Case cases[] = {
        {ymd(2009, 1, 31), 0, 1, 0, ymd(2009, 2, 28)},
        {ymd(2008, 1, 31), 0, 1, 0, ymd(2008, 2, 29)},
        {ymd(2009, 3, 31), 0, -1, 0, ymd(2009, 2, 28)},
        {ymd(2009, 5, 31), 0, 1, 0, ymd(2009, 6, 30)},
        {ymd(2009, 12, 15), 0, 1, 0, ymd(2010, 1, 15)},
        {ymd(2009, 1, 15), 0, -13, 0, ymd(2007, 12, 15)},
        {ymd(2008, 2, 29), 0, 12, 0, ymd(2009, 2, 28)},
        {ymd(2008, 2, 29), 4, 0, 0, ymd(2012, 2, 29)},
        {ymd(2008, 2, 29), -1, 0, 0, ymd(2007, 2, 28)},
        // Field by field: the year step clamps before the month step.
        {ymd(2008, 2, 29), 1, 1, 0, ymd(2009, 3, 28)},
        // Months before days.
        {ymd(2009, 1, 31), 0, 1, 1, ymd(2009, 3, 1)},
        {ymd(2009, 3, 1), 0, 0, -1, ymd(2009, 2, 28)},
        {ymd(1969, 12, 31), 0, 0, 1, ymd(1970, 1, 1)},
        {ymd(2009, 3, 5), 0, 0, 0, ymd(2009, 3, 5)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.from.adding(c.years, c.months, c.days), c.expected)
            << c.from.isoText().toStdString() << " " << c.years << "/" << c.months << "/" << c.days;
        EXPECT_EQ(
            vz::dateByAddingComponents(vz::deltaDateComponentWithYears(c.years, c.months, c.days), c.from),
            c.expected);
    }
    // Against Qt's own clamping month arithmetic, for every day of three years.
    for (Day d = ymd(1999, 1, 1); d <= ymd(2001, 12, 31); d = d.addingDays(1)) {
        for (int months = -30; months <= 30; months += 7) {
            ASSERT_EQ(d.addingMonths(months).toQDate(), d.toQDate().addMonths(months));
        }
    }
    EXPECT_EQ(ymd(2009, 3, 5).daysSince(ymd(2008, 3, 5)), 365);
    EXPECT_EQ(ymd(2008, 3, 5).daysSince(ymd(2009, 3, 5)), -365);
}

TEST(Day, MonthBoundaries) {
    const struct {
        Day day;
        int lastDay;
    } cases[] = {{ymd(2009, 1, 1), 31},  {ymd(2009, 1, 31), 31}, {ymd(2008, 1, 31), 31},
                 {ymd(2008, 2, 10), 29}, {ymd(2009, 2, 10), 28}, {ymd(2009, 4, 30), 30},
                 {ymd(2000, 2, 1), 29},  {ymd(1900, 2, 1), 28},  {ymd(2009, 12, 31), 31}};
    for (const auto& c : cases) {
        EXPECT_EQ(vz::lastDayOfMonthForDate(c.day), c.lastDay) << c.day.isoText().toStdString();
        EXPECT_EQ(vz::firstOfMonthForDate(c.day), ymd(c.day.year(), c.day.month(), 1));
    }
    // The day of an instant at any time of day is its GMT date.
    EXPECT_EQ(vz::firstOfMonthForDate(vz::dateAtMidnight(utc(2009, 3, 15, 23, 59))), ymd(2009, 3, 1));
    EXPECT_EQ(vz::dateAtMidnight(Instant::fromMSecsSinceEpoch(-1)), ymd(1969, 12, 31));
    EXPECT_EQ(ymd(2009, 3, 5).midnight(), utc(2009, 3, 5, 0, 0));
}

TEST_F(DayClockTest, TodayIsTheLocalCalendarDateOfTheClock) {
    const struct {
        Instant now;
        int zoneOffsetHours;
        Day today;
    } cases[] = {
        // 23:30 on 31 December five hours behind GMT is 04:30 GMT on 1 January.
        {utc(2010, 1, 1, 4, 30), -5, ymd(2009, 12, 31)},
        {utc(2010, 1, 1, 5, 0), -5, ymd(2010, 1, 1)},
        {utc(2009, 12, 31, 20, 0), 10, ymd(2010, 1, 1)},
        {utc(2009, 12, 31, 20, 0), 0, ymd(2009, 12, 31)},
    };
    for (const auto& c : cases) {
        vz::clock::setNowForTesting([now = c.now] { return now; });
        vz::clock::setLocalTimeZoneForTesting(QTimeZone(c.zoneOffsetHours * 3600));
        EXPECT_EQ(vz::todayAtMidnight(), c.today) << c.zoneOffsetHours;
        EXPECT_EQ(vz::clock::localTimeZone(), QTimeZone(c.zoneOffsetHours * 3600));
        // The GMT day of the same instant ignores the user's zone.
        EXPECT_EQ(vz::dateAtMidnight(Instant::now()), c.now.dateAtMidnight());
    }
    EXPECT_EQ(vz::dateAtMidnight(utc(2009, 12, 31, 23, 30)), ymd(2009, 12, 31));

    // Restored, the clock follows the system again (the tests run with TZ=UTC).
    vz::clock::setNowForTesting({});
    vz::clock::setLocalTimeZoneForTesting(std::nullopt);
    const Instant before = Instant::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch());
    const Instant now = Instant::now();
    EXPECT_LE(before, now);
    EXPECT_LT(now.msecsSinceEpoch() - before.msecsSinceEpoch(), 60000);
    EXPECT_EQ(vz::todayAtMidnight(), Day::fromQDate(QDate::currentDate()));
}

TEST(Day, DeltaComponentsAreSharedPerThread) {
    const vz::DateComponents* a = &vz::deltaDateComponentWithYears(0, 1, 0);
    EXPECT_EQ(a, &vz::deltaDateComponentWithYears(0, 1, 0, 0, 0, 0));
    EXPECT_NE(a, &vz::deltaDateComponentWithYears(0, 0, 1));
    EXPECT_NE(a, &vz::deltaDateComponentWithYears(0, 1, 0, 0, 0, 1));
    EXPECT_EQ(a->months, 1);
    EXPECT_EQ(a->years + a->days + a->hours + a->minutes + a->seconds, 0);

    const vz::DateComponents* other = nullptr;
    std::thread([&] { other = &vz::deltaDateComponentWithYears(0, 1, 0); }).join();
    EXPECT_NE(a, other);
}

TEST(Day, TimeFieldsOfDeltasMoveByWholeDays) {
    const Day d = ymd(2009, 3, 5);
    EXPECT_EQ(vz::dateByAddingComponents(vz::deltaDateComponentWithYears(0, 0, 0, 23, 59, 59), d), d);
    EXPECT_EQ(vz::dateByAddingComponents(vz::deltaDateComponentWithYears(0, 0, 0, 25, 0, 0), d),
              ymd(2009, 3, 6));
    EXPECT_EQ(vz::dateByAddingComponents(vz::deltaDateComponentWithYears(0, 0, 0, 0, 0, -1), d),
              ymd(2009, 3, 4));
}
