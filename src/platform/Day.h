#pragma once
// Days and instants. A Day is a calendar date at midnight GMT, held as a count of days since
// 1970-01-01; "never" (the distant future) and the distant past are saturating sentinels:
// adding to them leaves them as they are. They stand for the platform's distant dates,
// 4001-01-01 and 0001-01-01: every real day lies strictly between them, and a date, instant or
// sum that reaches either one becomes that sentinel. All schedule arithmetic is Gregorian in
// GMT, in plain integer code (no allocation, no QDate).
// An Instant is a moment with time of day (milliseconds since the epoch, UTC).

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace vz {

class Instant;

class Day {
public:
    constexpr Day() noexcept = default; // 1970-01-01
    static constexpr Day fromDayCount(std::int32_t days) noexcept { return Day(days); }
    // The day of a valid Gregorian date (one at or beyond a distant date gives that sentinel);
    // no value for an invalid date.
    static std::optional<Day> fromYmd(int year, int month, int day);
    static Day fromQDate(const QDate& date); // an invalid QDate gives never
    static constexpr Day never() noexcept { return Day(kNever); }
    static constexpr Day distantPast() noexcept { return Day(kDistantPast); }

    constexpr std::int32_t dayCount() const noexcept { return days_; }
    constexpr bool isNever() const noexcept { return days_ == kNever; }
    constexpr bool isDistantPast() const noexcept { return days_ == kDistantPast; }
    constexpr bool isSentinel() const noexcept { return isNever() || isDistantPast(); }

    // Calendar fields in GMT. For a sentinel they are those of 4001-01-01 (never) and
    // 0001-01-01 (distant past), the platform's distant dates.
    int year() const noexcept;
    int month() const noexcept;     // 1..12
    int day() const noexcept;       // 1..31
    int weekday() const noexcept;   // 1 Sunday .. 7 Saturday, as the platform calendar counts
    int dayOfYear() const noexcept; // 1..366
    int daysInMonth() const noexcept;
    void ymd(int& year, int& month, int& day) const noexcept;

    // Calendar arithmetic; sentinels saturate. Adding months or years clamps the day to the
    // target month's last day (31 January + 1 month = 28/29 February).
    Day addingDays(long long days) const noexcept;
    Day addingMonths(long long months) const noexcept;
    Day addingYears(long long years) const noexcept;
    // The platform calendar's dateByAddingComponents: years, then months (each clamped to the
    // month's last day), then days.
    Day adding(int years, int months, int days) const noexcept;
    // Whole days from `other` to this day (this - other).
    long long daysSince(const Day& other) const noexcept;

    QDate toQDate() const;    // GMT calendar date (sentinels as their distant dates)
    Instant midnight() const; // 00:00 GMT of this day
    // ISO text "2009-03-05", "never" and "distantPast" for the sentinels (for tests and logs).
    QString isoText() const;

    constexpr bool operator==(const Day&) const noexcept = default;
    constexpr auto operator<=>(const Day&) const noexcept = default;

    static constexpr std::int32_t kNever = INT32_MAX;
    static constexpr std::int32_t kDistantPast = INT32_MIN;

private:
    constexpr explicit Day(std::int32_t days) noexcept : days_(days) {}
    std::int32_t days_ = 0;
};

class Instant {
public:
    constexpr Instant() noexcept = default;
    static constexpr Instant fromMSecsSinceEpoch(std::int64_t ms) noexcept { return Instant(ms); }
    static Instant fromQDateTime(const QDateTime& dateTime); // an invalid one gives never's midnight
    // The current instant from the injectable clock.
    static Instant now();

    constexpr std::int64_t msecsSinceEpoch() const noexcept { return ms_; }
    QDateTime toQDateTime() const; // in UTC
    // The day that holds this instant in GMT.
    Day dateAtMidnight() const noexcept;

    constexpr bool operator==(const Instant&) const noexcept = default;
    constexpr auto operator<=>(const Instant&) const noexcept = default;

private:
    constexpr explicit Instant(std::int64_t ms) noexcept : ms_(ms) {}
    std::int64_t ms_ = 0;
};

// The clock and the user's time zone behind "today"; tests replace them.
namespace clock {
void setNowForTesting(std::function<Instant()> now);            // an empty function restores the system clock
void setLocalTimeZoneForTesting(std::optional<QTimeZone> zone); // nullopt restores the system zone
QTimeZone localTimeZone();
} // namespace clock

// Today: the local calendar date of the current instant, as a Day. Never cached.
Day todayAtMidnight();
// The GMT day of an instant.
inline Day dateAtMidnight(const Instant& instant) noexcept {
    return instant.dateAtMidnight();
}
// First day of the GMT month of a day.
Day firstOfMonthForDate(const Day& day) noexcept;
// Number of the last day of the GMT month of a day (28..31).
int lastDayOfMonthForDate(const Day& day) noexcept;

// Signed calendar deltas for the GMT calendar's addition. The same six values on one thread
// give the same object (callers only read it).
struct DateComponents {
    int years = 0, months = 0, days = 0, hours = 0, minutes = 0, seconds = 0;
};
const DateComponents& deltaDateComponentWithYears(int years, int months, int days);
const DateComponents& deltaDateComponentWithYears(int years, int months, int days, int hours, int minutes,
                                                  int seconds);
// dateByAddingComponents:toDate: of the GMT calendar for a day: years, months and days as in
// Day::adding; the time fields, counted from midnight, move the day by the whole days they cover.
Day dateByAddingComponents(const DateComponents& delta, const Day& day) noexcept;

} // namespace vz

template <> struct std::hash<vz::Day> {
    std::size_t operator()(const vz::Day& d) const noexcept {
        return std::hash<std::int32_t>()(d.dayCount());
    }
};
