#include "platform/Day.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vz {

namespace {

// Civil calendar <-> day count (days since 1970-01-01, proleptic Gregorian), in plain integer
// arithmetic over 400-year eras. Exact for every year an int holds.
constexpr long long daysFromCivil(long long y, unsigned m, unsigned d) noexcept {
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);                   // 0..399
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;    // 0..365
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;             // 0..146096
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

struct Civil {
    int year;
    int month;
    int day;
};

constexpr Civil civilFromDays(long long z) noexcept {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);                  // 0..146096
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; // 0..399
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);              // 0..365
    const unsigned mp = (5 * doy + 2) / 153;                                   // 0..11, March first
    const auto d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const long long y = static_cast<long long>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    return Civil{static_cast<int>(y), m, d};
}

constexpr bool isLeapYear(long long y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int daysInMonthOf(long long y, int m) noexcept {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// The platform's distant dates: every real day lies strictly between them.
constexpr long long kNeverCount = daysFromCivil(4001, 1, 1);
constexpr long long kDistantPastCount = daysFromCivil(1, 1, 1);
static_assert(kDistantPastCount == -719162);
static_assert(civilFromDays(0).year == 1970 && civilFromDays(0).month == 1 && civilFromDays(0).day == 1);
static_assert(civilFromDays(kNeverCount).year == 4001);

// Steps larger than these leave the range of real days from any real day.
constexpr long long kMaxDayStep = 2 * (kNeverCount - kDistantPastCount);
constexpr long long kMaxMonthStep = kMaxDayStep / 28 + 1;

constexpr long long kMSecsPerDay = 86400000LL;
constexpr long long kJulianDayOfEpoch = 2440588;

constexpr long long floorDiv(long long a, long long b) noexcept {
    const long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A count at or beyond a distant date saturates to that sentinel.
constexpr Day dayFromCount(long long count) noexcept {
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
    if (month < 1 || month > 12 || day < 1 || day > daysInMonthOf(year, month)) return std::nullopt;
    return dayFromCount(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
}

Day Day::fromQDate(const QDate& date) {
    if (!date.isValid()) return never();
    return dayFromCount(date.toJulianDay() - kJulianDayOfEpoch);
}

void Day::ymd(int& year, int& month, int& day) const noexcept {
    const Civil c = civilFromDays(effectiveCount(*this));
    year = c.year;
    month = c.month;
    day = c.day;
}

int Day::year() const noexcept { return civilFromDays(effectiveCount(*this)).year; }
int Day::month() const noexcept { return civilFromDays(effectiveCount(*this)).month; }
int Day::day() const noexcept { return civilFromDays(effectiveCount(*this)).day; }

int Day::weekday() const noexcept {
    // 1970-01-01 was a Thursday (5 when Sunday is 1).
    long long w = (effectiveCount(*this) + 4) % 7;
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
    if (days > kMaxDayStep) return never();
    if (days < -kMaxDayStep) return distantPast();
    return dayFromCount(days_ + days);
}

Day Day::addingMonths(long long months) const noexcept {
    if (isSentinel() || months == 0) return *this;
    if (months > kMaxMonthStep) return never();
    if (months < -kMaxMonthStep) return distantPast();
    const Civil c = civilFromDays(days_);
    const long long total = c.year * 12LL + (c.month - 1) + months;
    const long long y = floorDiv(total, 12);
    const auto m = static_cast<int>(total - y * 12 + 1);
    if (y >= 4001) return never();
    if (y < 1) return distantPast();
    const int d = std::min(c.day, daysInMonthOf(y, m));
    return dayFromCount(daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)));
}

Day Day::addingYears(long long years) const noexcept {
    if (years > kMaxMonthStep / 12) return isSentinel() ? *this : never();
    if (years < -kMaxMonthStep / 12) return isSentinel() ? *this : distantPast();
    return addingMonths(years * 12);
}

// Field by field, as the platform calendar adds: years (clamped), then months (clamped), then days.
Day Day::adding(int years, int months, int days) const noexcept {
    return addingYears(years).addingMonths(months).addingDays(days);
}

long long Day::daysSince(const Day& other) const noexcept { return effectiveCount(*this) - effectiveCount(other); }

QDate Day::toQDate() const { return QDate::fromJulianDay(effectiveCount(*this) + kJulianDayOfEpoch); }

Instant Day::midnight() const { return Instant::fromMSecsSinceEpoch(effectiveCount(*this) * kMSecsPerDay); }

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

QDateTime Instant::toQDateTime() const { return QDateTime::fromMSecsSinceEpoch(ms_, QTimeZone::utc()); }

Day Instant::dateAtMidnight() const noexcept { return dayFromCount(floorDiv(ms_, kMSecsPerDay)); }

// ---------------------------------------------------------------------------------------------
// Clock and local time zone

namespace {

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
        return Day::fromQDate(QDateTime::fromMSecsSinceEpoch(ms, clock::localTimeZone()).date());
    }
    // The system zone through the C library's local time: cheap, and follows TZ.
    return Day::fromQDate(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date());
}

Day firstOfMonthForDate(const Day& day) noexcept {
    if (day.isSentinel()) return day; // the distant dates are firsts of their months
    return day.addingDays(1 - day.day());
}

int lastDayOfMonthForDate(const Day& day) noexcept { return day.daysInMonth(); }

// ---------------------------------------------------------------------------------------------
// Delta components

namespace {

struct DeltaKey {
    int values[6];
    bool operator==(const DeltaKey& other) const noexcept = default;
};

struct DeltaKeyHash {
    std::size_t operator()(const DeltaKey& key) const noexcept {
        std::size_t h = 0;
        for (int v : key.values) h = h * 1000003u ^ static_cast<std::size_t>(static_cast<unsigned>(v));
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
    if (seconds != 0) result = result.addingDays(floorDiv(seconds, 86400));
    return result;
}

} // namespace vz
