/*
 * Does calendar arithmetic on day counts: a date is split into year, month and day only where its
 * fields are needed, and joined again into a count. 1 January of year 1 and of year 4001 stand for
 * the two sentinels; results at or beyond them saturate, and adding to a sentinel leaves it as it
 * is. Instants are milliseconds in GMT and become days by rounding down. The clock and the local
 * time zone can be replaced, which todayAtMidnight() follows. Delta components are cached per
 * thread and applied to days at the end.
 */
#include "platform/Day.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vz {

namespace {

// Civil calendar <-> day count (days since 1970-01-01, proleptic Gregorian) for the years 1 to
// 4001, in 32-bit unsigned arithmetic without branches or true divisions (Neri and Schneider's
// Euclidean affine forms; the year is shifted by 82 eras so that every value is positive).
constexpr std::uint32_t kEraShift = 82;
constexpr std::uint32_t kYearShift = 400 * kEraShift;
// 719468 days run from 1 March of year 0 to 1970-01-01, and an era of 400 years has 146097 days.
constexpr std::uint32_t kDayShift = 719468 + 146097 * kEraShift;

struct Civil {
    int year;
    int month;
    int day;
};

// Counts in years that start on 1 March, so that a leap day comes last. For 14308 the shifted
// count n is 12713730, which gives century 348, year 9 of it and day 4 from 1 March; n3 is then
// 206477, so month 3 and day 4 + 1. The year is 34800 + 9 - 32800, and the result 2009-03-05.
constexpr Civil civilFromDays(long long count) noexcept {
    const std::uint32_t n = static_cast<std::uint32_t>(count) + kDayShift;
    const std::uint32_t n1 = 4 * n + 3;
    const std::uint32_t century = n1 / 146097;
    const std::uint32_t n2 = (n1 % 146097) / 4 * 4 + 3;
    // 2939745 is 2^32 / 1461 rounded up, so the high half of the product is n2 / 1461 (the year)
    // and the low half holds the remainder, scaled.
    const std::uint64_t p2 = std::uint64_t{2939745} * n2;
    const auto yearOfCentury = static_cast<std::uint32_t>(p2 >> 32);
    const std::uint32_t dayOfYear = static_cast<std::uint32_t>(p2) / 2939745 / 4; // from 1 March
    const std::uint32_t n3 = 2141 * dayOfYear + 197913;
    const std::uint32_t month = n3 >> 16; // 3..14
    const std::uint32_t day = (n3 & 0xFFFF) / 2141;
    // Day 306 from 1 March is 1 January, where the civil year moves on and months 13 and 14 become
    // 1 and 2.
    const std::uint32_t january = dayOfYear >= 306 ? 1 : 0;
    return Civil{static_cast<int>(100 * century + yearOfCentury + january) - static_cast<int>(kYearShift),
                 static_cast<int>(january != 0 ? month - 12 : month), static_cast<int>(day + 1)};
}

// Year 1 to 4001; month and day valid.
constexpr long long daysFromCivil(int year, int month, int day) noexcept {
    // January and February count as months 13 and 14 of the year before. 2000-02-29 is thus month
    // 14 of 1999, with 337 days from 1 March to the start of that month and 28 more to the day.
    const std::uint32_t beforeMarch = month <= 2 ? 1 : 0;
    const std::uint32_t y = static_cast<std::uint32_t>(year) + kYearShift - beforeMarch;
    const std::uint32_t m = static_cast<std::uint32_t>(month) + 12 * beforeMarch;
    const std::uint32_t century = y / 100;
    const std::uint32_t n =
        1461 * y / 4 - century + century / 4 + (979 * m - 2919) / 32 + static_cast<std::uint32_t>(day - 1);
    // The unsigned difference wraps for dates before 1970; the signed cast turns it back into a
    // negative count.
    return static_cast<std::int32_t>(n - kDayShift);
}

constexpr bool isLeapYear(int y) noexcept {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int daysInMonthOf(int y, int m) noexcept {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// The platform's distant dates: every real day lies strictly between them.
constexpr long long kNeverCount = daysFromCivil(4001, 1, 1);
constexpr long long kDistantPastCount = daysFromCivil(1, 1, 1);
static_assert(kDistantPastCount == -719162);
static_assert(civilFromDays(0).year == 1970 && civilFromDays(0).month == 1 && civilFromDays(0).day == 1);
static_assert(civilFromDays(kNeverCount).year == 4001);
static_assert(civilFromDays(kDistantPastCount).year == 1 && civilFromDays(-1).day == 31);
static_assert(daysFromCivil(2009, 3, 5) == 14308 && daysFromCivil(2000, 2, 29) == 11016);

// Steps larger than these leave the range of real days from any real day.
constexpr long long kMaxDayStep = 2 * (kNeverCount - kDistantPastCount);
// No month is shorter than 28 days, so this many months cover at least kMaxDayStep days.
constexpr long long kMaxMonthStep = kMaxDayStep / 28 + 1;

constexpr long long kMSecsPerDay = 86400000LL;
constexpr long long kJulianDayOfEpoch = 2440588;

// Rounds toward minus infinity, where plain division rounds toward zero: one millisecond before
// 1970 gives day -1, not day 0.
constexpr long long floorDiv(long long a, long long b) noexcept {
    const long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A count at or beyond a distant date saturates to that sentinel.
constexpr Day dayFromCount(long long count) noexcept {
    // The last real day is 4000-12-31, count 741807; 741808 is already never().
    if (count >= kNeverCount) return Day::never();
    if (count <= kDistantPastCount) return Day::distantPast();
    return Day::fromDayCount(static_cast<std::int32_t>(count));
}

// The day count a day stands for: sentinels count as their distant dates.
constexpr long long effectiveCount(const Day& day) noexcept {
    if (day.isNever()) return kNeverCount;
    if (day.isDistantPast()) return kDistantPastCount;
    return day.dayCount();
}

} // namespace

std::optional<Day> Day::fromYmd(int year, int month, int day) {
    // The month is tested first because daysInMonthOf() indexes its table with it. Validity comes
    // before the year limits, so 31 April 5000 has no value rather than being never().
    if (month < 1 || month > 12 || day < 1 || day > daysInMonthOf(year, month)) return std::nullopt;
    if (year >= 4001) return never();
    if (year < 1) return distantPast();
    return dayFromCount(daysFromCivil(year, month, day));
}

Day Day::fromQDate(const QDate& date) {
    // An invalid date has no Julian day to convert, so it maps to never().
    if (!date.isValid()) return never();
    return dayFromCount(date.toJulianDay() - kJulianDayOfEpoch);
}

void Day::ymd(int& year, int& month, int& day) const noexcept {
    const Civil c = civilFromDays(effectiveCount(*this));
    year = c.year;
    month = c.month;
    day = c.day;
}

int Day::year() const noexcept {
    return civilFromDays(effectiveCount(*this)).year;
}
int Day::month() const noexcept {
    return civilFromDays(effectiveCount(*this)).month;
}
int Day::day() const noexcept {
    return civilFromDays(effectiveCount(*this)).day;
}

int Day::weekday() const noexcept {
    // 1970-01-01 was a Thursday (5 when Sunday is 1).
    long long w = (effectiveCount(*this) + 4) % 7;
    // The remainder takes the sign of the dividend. 1969-12-27, count -5, gives -1, which becomes
    // 6 and then 7, a Saturday.
    if (w < 0) w += 7;
    return static_cast<int>(w) + 1;
}

int Day::dayOfYear() const noexcept {
    const long long count = effectiveCount(*this);
    const Civil c = civilFromDays(count);
    return static_cast<int>(count - daysFromCivil(c.year, 1, 1) + 1);
}

int Day::daysInMonth() const noexcept {
    const Civil c = civilFromDays(effectiveCount(*this));
    return daysInMonthOf(c.year, c.month);
}

Day Day::addingDays(long long days) const noexcept {
    if (isSentinel() || days == 0) return *this;
    // Testing the step first also keeps the sum below from overflowing for huge arguments.
    if (days > kMaxDayStep) return never();
    if (days < -kMaxDayStep) return distantPast();
    return dayFromCount(days_ + days);
}

// Keeps the day of the month where it exists, else takes the month's last day: 31 January 2009
// plus one month has total 24109, so year 2009 and month 2, and the day drops to 28. Going back
// one month then gives 28 January, so steps cannot be undone in general.
Day Day::addingMonths(long long months) const noexcept {
    if (isSentinel() || months == 0) return *this;
    if (months > kMaxMonthStep) return never();
    if (months < -kMaxMonthStep) return distantPast();
    const Civil c = civilFromDays(days_);
    // Months since January of year 0; below 12 is before year 1.
    const long long total = c.year * 12LL + (c.month - 1) + months;
    if (total < 12) return distantPast();
    const auto year = static_cast<int>(static_cast<std::uint32_t>(total) / 12);
    const auto m = static_cast<int>(static_cast<std::uint32_t>(total) % 12) + 1;
    if (year >= 4001) return never();
    return dayFromCount(daysFromCivil(year, m, std::min(c.day, daysInMonthOf(year, m))));
}

Day Day::addingYears(long long years) const noexcept {
    // The limits are tested before the multiplication by 12, which could overflow otherwise.
    if (years > kMaxMonthStep / 12) return isSentinel() ? *this : never();
    if (years < -kMaxMonthStep / 12) return isSentinel() ? *this : distantPast();
    return addingMonths(years * 12);
}

// Field by field, as the platform calendar adds: years (clamped), then months (clamped), then days.
Day Day::adding(int years, int months, int days) const noexcept {
    // The order shows in the result: 29 February 2008 plus one year and one month goes through 28
    // February 2009 to 28 March, while 13 months at once would give 29 March. A step that reaches
    // a sentinel stays there whatever the later fields are.
    return addingYears(years).addingMonths(months).addingDays(days);
}

long long Day::daysSince(const Day& other) const noexcept {
    return effectiveCount(*this) - effectiveCount(other);
}

QDate Day::toQDate() const {
    // A sentinel becomes its distant date, which fromQDate() turns back into the same sentinel.
    return QDate::fromJulianDay(effectiveCount(*this) + kJulianDayOfEpoch);
}

Instant Day::midnight() const {
    return Instant::fromMSecsSinceEpoch(effectiveCount(*this) * kMSecsPerDay);
}

QString Day::isoText() const {
    if (isNever()) return QStringLiteral("never");
    if (isDistantPast()) return QStringLiteral("distantPast");
    const Civil c = civilFromDays(days_);
    return QString::asprintf("%04d-%02d-%02d", c.year, c.month, c.day);
}

// ---------------------------------------------------------------------------------------------
// Instants

Instant Instant::fromQDateTime(const QDateTime& dateTime) {
    if (!dateTime.isValid()) return Day::never().midnight();
    return Instant(dateTime.toMSecsSinceEpoch());
}

QDateTime Instant::toQDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(ms_, QTimeZone::utc());
}

Day Instant::dateAtMidnight() const noexcept {
    return dayFromCount(floorDiv(ms_, kMSecsPerDay));
}

// ---------------------------------------------------------------------------------------------
// Clock and local time zone

namespace {

// The mutex guards the function and the zone. The flags let readers skip the lock while nothing is
// replaced, so each setter must update its flag together with the value.
struct ClockOverrides {
    std::mutex mutex;
    std::shared_ptr<const std::function<Instant()>> now;
    std::optional<QTimeZone> zone;
    std::atomic<bool> nowSet{false};
    std::atomic<bool> zoneSet{false};
};

ClockOverrides& overrides() {
    static ClockOverrides o;
    return o;
}

} // namespace

Instant Instant::now() {
    ClockOverrides& o = overrides();
    if (o.nowSet.load(std::memory_order_acquire)) {
        std::shared_ptr<const std::function<Instant()>> now;
        {
            std::lock_guard lock(o.mutex);
            now = o.now;
        }
        // The override may have been cleared between the flag test and the lock, hence the second
        // test. It is called outside the lock, so it may use the clock functions itself.
        if (now) return (*now)();
    }
    return Instant(QDateTime::currentMSecsSinceEpoch());
}

namespace clock {

void setNowForTesting(std::function<Instant()> now) {
    ClockOverrides& o = overrides();
    std::lock_guard lock(o.mutex);
    o.now = now ? std::make_shared<const std::function<Instant()>>(std::move(now)) : nullptr;
    o.nowSet.store(o.now != nullptr, std::memory_order_release);
}

void setLocalTimeZoneForTesting(std::optional<QTimeZone> zone) {
    ClockOverrides& o = overrides();
    std::lock_guard lock(o.mutex);
    o.zone = std::move(zone);
    o.zoneSet.store(o.zone.has_value(), std::memory_order_release);
}

QTimeZone localTimeZone() {
    ClockOverrides& o = overrides();
    if (o.zoneSet.load(std::memory_order_acquire)) {
        std::lock_guard lock(o.mutex);
        if (o.zone) return *o.zone;
    }
    return QTimeZone::systemTimeZone();
}

} // namespace clock

Day todayAtMidnight() {
    const std::int64_t ms = Instant::now().msecsSinceEpoch();
    ClockOverrides& o = overrides();
    if (o.zoneSet.load(std::memory_order_acquire)) {
        // The day is the one on the local calendar: at 23:30 GMT on 5 March, a zone two hours
        // ahead already gives 6 March.
        return Day::fromQDate(QDateTime::fromMSecsSinceEpoch(ms, clock::localTimeZone()).date());
    }
    // The system zone through the C library's local time: cheap, and follows TZ.
    return Day::fromQDate(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date());
}

Day firstOfMonthForDate(const Day& day) noexcept {
    if (day.isSentinel()) return day; // the distant dates are firsts of their months
    return day.addingDays(1 - day.day());
}

int lastDayOfMonthForDate(const Day& day) noexcept {
    return day.daysInMonth();
}

// ---------------------------------------------------------------------------------------------
// Delta components

namespace {

// The fields are compared as given, without carrying, so 12 months and 1 year are separate
// entries.
struct DeltaKey {
    int values[6];
    bool operator==(const DeltaKey& other) const noexcept = default;
};

struct DeltaKeyHash {
    std::size_t operator()(const DeltaKey& key) const noexcept {
        std::size_t h = 0;
        for (int v : key.values)
            h = h * 1000003u ^ static_cast<std::size_t>(static_cast<unsigned>(v));
        return h;
    }
};

} // namespace

const DateComponents& deltaDateComponentWithYears(int years, int months, int days) {
    return deltaDateComponentWithYears(years, months, days, 0, 0, 0);
}

const DateComponents& deltaDateComponentWithYears(int years, int months, int days, int hours, int minutes,
                                                  int seconds) {
    // Per thread; unordered_map nodes never move, so handed-out references stay valid for the
    // life of the thread.
    thread_local std::unordered_map<DeltaKey, DateComponents, DeltaKeyHash> cache;
    const DeltaKey key{{years, months, days, hours, minutes, seconds}};
    auto it = cache.find(key);
    if (it == cache.end()) {
        it = cache.emplace(key, DateComponents{years, months, days, hours, minutes, seconds}).first;
    }
    return it->second;
}

Day dateByAddingComponents(const DateComponents& delta, const Day& day) noexcept {
    Day result = day.adding(delta.years, delta.months, delta.days);
    // Time fields, counted from the day's midnight, move it by the whole days they cover.
    const long long seconds = delta.hours * 3600LL + delta.minutes * 60LL + delta.seconds;
    // Rounding down makes minus one hour reach the previous day, while 25 hours add one day and 23
    // hours none.
    if (seconds != 0) result = result.addingDays(floorDiv(seconds, 86400));
    return result;
}

} // namespace vz
