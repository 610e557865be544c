#include "model/RepeatRule.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <utility>

#include "platform/BlockBatch.h"

namespace vz {

namespace {

constexpr bool isLeapYear(int y) noexcept {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Static, so that a step does not build the table on the stack at every call.
constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr int daysInMonth(int y, int m) noexcept {
    return m == 2 && isLeapYear(y) ? 29 : kDaysInMonth[m - 1];
}

// Weekday index of a real day from its count (1970-01-01 was a Thursday).
constexpr int weekdayOfCount(std::int32_t count) noexcept {
    int w = static_cast<int>((static_cast<long long>(count) + 4) % 7);
    return w < 0 ? w + 7 : w;
}

// A calendar date built from fields that may lie past the last real year: those saturate.
Day dayFromFields(long long y, int m, int d) noexcept {
    if (y > 4000) return Day::never();
    if (y < 1) return Day::distantPast();
    return *Day::fromYmd(static_cast<int>(y), m, d);
}

// Year and month `months` after (y, m), as one month count.
inline void addMonthsToFields(long long& y, int& m, long long months) noexcept {
    const long long total = y * 12 + (m - 1) + months;
    y = total / 12;
    m = static_cast<int>(total % 12) + 1;
}

// The first day of the month `months` after the month of (y, m).
Day firstOfMonthAfter(long long y, int m, long long months) noexcept {
    addMonthsToFields(y, m, months);
    return dayFromFields(y, m, 1);
}

// Moves (y, m) on by `months` months, adding each month's length to `count`: for the few
// months a step spans, cheaper than building the day from its fields.
inline void countMonthsOn(long long& count, int& y, int& m, long long months) noexcept {
    for (long long i = 0; i < months; ++i) {
        count += daysInMonth(y, m);
        if (++m == 13) {
            m = 1;
            ++y;
        }
    }
}

// Steps of up to this many months count the months' lengths on from the day count.
constexpr long long kMonthsCountedOn = 24;

// Notes a real day's calendar fields.
inline void noteFields(repeat::DayFields* fields, Day day, int y, int m, int d) noexcept {
    if (fields == nullptr || day.isSentinel()) return;
    *fields = {day.dayCount(), true, y, m, d};
}

// Custom rules 2 and 3: the next chosen day after G's slot in G's month, else the first chosen
// day of the next month of the rule (N months on, or the next chosen month), each clamped to
// the month's last day.
repeat::Occurrence monthlyOccurrence(const RepeatState& s, Day g, int dayIndex, int n,
                                     repeat::DayFields* fields) noexcept {
    int y = 0, m = 0, d = 0;
    if (fields != nullptr && fields->known && fields->count == g.dayCount() && !g.isSentinel()) {
        y = fields->year;
        m = fields->month;
        d = fields->day;
    } else {
        g.ymd(y, m, d);
    }
    const int lastDay = daysInMonth(y, m);
    std::uint32_t days = s.daysOfMonth & repeat::kDayBits;
    // A stored slot counts only when G fills it (slot 31 on 30 April).
    int slot = dayIndex >= 1 && dayIndex <= 31 && std::min(dayIndex, lastDay) == d ? dayIndex : -1;
    if (days == 0) days = repeat::maskBit((slot > 0 ? slot : d) - 1);
    if (slot < 0) {
        // G's own day; on a month's last day, the first chosen day beyond it that G stands for.
        slot = d;
        if (d == lastDay && !repeat::maskHas(days, d - 1)) {
            const int later = repeat::nextDayAfter(d - 2, days, 31) + 1;
            if (later > d) slot = later;
        }
    }
    // A bill on one day of the month has only its own slot chosen: the search finds it again.
    const int k = days == repeat::maskBit(slot - 1) ? slot : repeat::nextDayAfter(slot - 1, days, 31) + 1;
    // A sentinel's fields are those of a distant date, not of its count.
    const bool real = !g.isSentinel();
    if (slot < k) {
        const int day = std::min(k, lastDay);
        if (!real) return {dayFromFields(y, m, day), k};
        const Day next = Day::fromDayCount(g.dayCount() + (day - d));
        noteFields(fields, next, y, m, day);
        return {next, k};
    }

    long long months = n;
    if (s.customRepeatRule == repeat::CustomRule::EveryNYears) {
        const int c = m - 1;
        std::uint32_t monthMask = s.monthsOfYear & repeat::kMonthBits;
        if (monthMask == 0) monthMask = repeat::maskBit(c);
        const int x = repeat::nextDayAfter(c, monthMask, 12);
        months = x > c ? x - c : 12LL * n - c + x;
    }
    if (real && months <= kMonthsCountedOn) {
        // Counted on from the day before the first of G's month.
        long long count = g.dayCount() - d;
        int ry = y, rm = m;
        countMonthsOn(count, ry, rm, months);
        if (ry > 4000) return {Day::never(), -1};
        const int day = std::min(k, daysInMonth(ry, rm));
        const Day next = Day::fromDayCount(static_cast<std::int32_t>(count + day));
        noteFields(fields, next, ry, rm, day);
        return {next, k};
    }
    long long ry = y;
    int rm = m;
    addMonthsToFields(ry, rm, months);
    if (ry > 4000) return {Day::never(), -1};
    const int day = std::min(k, daysInMonth(static_cast<int>(ry), rm));
    const Day next = dayFromFields(ry, rm, day);
    noteFields(fields, next, static_cast<int>(ry), rm, day);
    return {next, k};
}

// Custom rules 4 and 5: the first following day whose weekday code is chosen, moving on to
// the month N months later at the end of each month. Every candidate is tested with its
// uncorrected code, so a fifth-week day never matches a "4th" choice already used that month.
// From the last day of a month the search starts N months on, not in the following month.
repeat::Occurrence weekdayCodeOccurrence(const RepeatState& s, Day g, int n, bool fromEnd) noexcept {
    std::uint32_t codes = s.daysOfMonth;
    if (codes == 0)
        codes = repeat::maskBit(fromEnd ? repeat::lastXthWeekdayForDate(g) : repeat::xthWeekdayForDate(g));
    // Every month holds each of the codes 0-27; a mask without any of them never matches.
    if ((codes & repeat::kWeekdayCodeBits) == 0) return {Day::never(), -1};

    Day c = g.addingDays(1);
    if (c.isSentinel()) return {Day::never(), -1};
    int y = 0, m = 0, d = 0;
    c.ymd(y, m, d);
    if (d == 1 && n > 1) {
        int gy = 0, gm = 0, gd = 0;
        g.ymd(gy, gm, gd);
        c = firstOfMonthAfter(gy, gm, n);
        if (c.isSentinel()) return {Day::never(), -1};
        c.ymd(y, m, d);
    }
    int lastDay = daysInMonth(y, m);
    std::int32_t count = c.dayCount();
    int w = weekdayOfCount(count);
    for (;;) {
        const int code = fromEnd ? w + 21 - 7 * ((lastDay - d) / 7) : w + 7 * ((d - 1) / 7);
        if (repeat::maskHas(codes, code)) return {Day::fromDayCount(count), -1};
        if ((!fromEnd && code >= 28) || d == lastDay) {
            const Day first = firstOfMonthAfter(y, m, n);
            if (first.isSentinel()) return {Day::never(), -1};
            first.ymd(y, m, d);
            lastDay = daysInMonth(y, m);
            count = first.dayCount();
            w = weekdayOfCount(count);
        } else {
            ++d;
            ++count;
            w = w == 6 ? 0 : w + 1;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Date infos

Value DateInfo::value(QStringView key) const {
    if (key == u"date") return Value(date);
    if (key == u"dayIndex") return Value(static_cast<int>(dayIndex));
    if (key == u"repeatTimes") return Value(static_cast<int>(repeatTimes));
    if (key == u"mappedEventDate") return mappedEventDate ? Value(*mappedEventDate) : Value();
    if (key == u"ends") return ends ? Value(static_cast<int>(*ends)) : Value();
    if (key == u"mappedEventDateToIncome") return mappedEventDateToIncome ? Value(true) : Value();
    if (key == u"subsequentDateInfo")
        return subsequentDateInfo ? Value(subsequentDateInfo->toMap()) : Value();
    return {};
}

bool DateInfo::setValue(QStringView key, const Value& v) {
    const auto asInt = [&v](std::int32_t& field) {
        const auto i = v.toInteger();
        if (!i) return false;
        field = static_cast<std::int32_t>(*i);
        return true;
    };
    if (key == u"date") {
        const auto d = v.toDay();
        if (!d) return false;
        date = *d;
        return true;
    }
    if (key == u"dayIndex") return asInt(dayIndex);
    if (key == u"repeatTimes") return asInt(repeatTimes);
    if (key == u"mappedEventDate") {
        if (v.isNull()) {
            mappedEventDate.reset();
            return true;
        }
        const auto d = v.toDay();
        if (!d) return false;
        mappedEventDate = *d;
        return true;
    }
    if (key == u"ends") {
        if (v.isNull()) {
            ends.reset();
            return true;
        }
        const auto e = v.toInteger();
        if (!e || *e < std::numeric_limits<std::int8_t>::min() ||
            *e > std::numeric_limits<std::int8_t>::max())
            return false;
        ends = static_cast<std::int8_t>(*e);
        return true;
    }
    if (key == u"mappedEventDateToIncome") {
        if (v.isNull()) {
            mappedEventDateToIncome = false;
            return true;
        }
        const auto b = v.toBool();
        if (!b) return false;
        mappedEventDateToIncome = *b;
        return true;
    }
    return false;
}

ValueMap DateInfo::toMap() const {
    ValueMap map;
    map.emplace(QStringLiteral("date"), Value(date));
    map.emplace(QStringLiteral("dayIndex"), Value(static_cast<int>(dayIndex)));
    map.emplace(QStringLiteral("repeatTimes"), Value(static_cast<int>(repeatTimes)));
    if (mappedEventDate) map.emplace(QStringLiteral("mappedEventDate"), Value(*mappedEventDate));
    if (ends) map.emplace(QStringLiteral("ends"), Value(static_cast<int>(*ends)));
    if (mappedEventDateToIncome) map.emplace(QStringLiteral("mappedEventDateToIncome"), Value(true));
    return map;
}

// ---------------------------------------------------------------------------------------------
// Cache

void DateInfoCache::clear() noexcept {
    used_ = 0;
    hint_ = nullptr;
    hintPos_ = -1;
    order_.clear();
}

void DateInfoCache::take(DateInfoCache& other) noexcept {
    chunks_ = std::exchange(other.chunks_, {});
    used_ = std::exchange(other.used_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    lastChunk_ = std::exchange(other.lastChunk_, nullptr);
    lastChunkStart_ = std::exchange(other.lastChunkStart_, ~std::size_t{0});
    order_ = std::move(other.order_);
    other.order_.clear();
    firstDay_ = other.firstDay_;
    lastDay_ = other.lastDay_;
    hint_ = std::exchange(other.hint_, nullptr);
    hintPos_ = std::exchange(other.hintPos_, -1);
}

void DateInfoCache::releaseChunks() noexcept {
    for (DateInfo*& chunk : chunks_) {
        if (chunk == nullptr) break;
        BlockBatch::release(chunk);
        chunk = nullptr;
    }
    capacity_ = 0;
    used_ = 0;
    lastChunk_ = nullptr;
    lastChunkStart_ = ~std::size_t{0};
}

void DateInfoCache::addChunk() {
    // capacity_ is 16 (2^k - 1) for k chunks.
    const auto k = static_cast<std::size_t>(std::bit_width(capacity_ >> kFirstChunkShift));
    if (k == kMaxChunks) throw std::length_error("DateInfoCache: too many infos");
    const std::size_t infos = kFirstChunk << k;
    // Infos are built in place as they are used; the memory is not touched before. The cache
    // lives as long as its record, not as the run's rows.
    chunks_[k] =
        static_cast<DateInfo*>(BlockBatch::allocate(infos * sizeof(DateInfo), BlockBatch::Lifetime::Store));
    lastChunk_ = chunks_[k];
    lastChunkStart_ = capacity_;
    capacity_ += infos;
}

DateInfo* DateInfoCache::allocate(Day date, int dayIndex, int repeatTimes) {
    if (used_ == capacity_) addChunk();
    DateInfo* info = ::new (&stored(used_))
        DateInfo{date, dayIndex, repeatTimes, std::nullopt, std::nullopt, false, nullptr};
    ++used_;
    return info;
}

template <class Before> std::size_t DateInfoCache::search(Before&& before) const noexcept {
    std::size_t first = 0, count = used_;
    const auto probe = [&](auto&& dayOfPosition) {
        while (count > 0) {
            const std::size_t half = count / 2;
            if (before(dayOfPosition(first + half))) {
                first += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
    };
    if (order_.empty())
        probe([this](std::size_t i) { return stored(i).date.dayCount(); });
    else
        probe([this](std::size_t i) { return stored(order_[i]).date.dayCount(); });
    return first;
}

std::size_t DateInfoCache::lowerBound(std::int32_t day) const noexcept {
    return search([day](std::int32_t d) { return d < day; });
}

std::size_t DateInfoCache::upperBound(std::int32_t day) const noexcept {
    return search([day](std::int32_t d) { return !(day < d); });
}

std::ptrdiff_t DateInfoCache::position(Day date, int dayIndex) const noexcept {
    const std::int32_t key = date.dayCount();
    const std::size_t n = used_;
    // The common case: the current info, noted with its position.
    if (const std::ptrdiff_t noted = notedPosition(date, dayIndex); noted >= 0) return noted;
    if (n == 0 || key > lastDay_ || key < firstDay_) return -1;
    if (key == lastDay_) {
        // The common case: the latest occurrence. Scan its date's group backwards.
        for (std::size_t i = n; i > 0; --i) {
            const DateInfo& info = at(static_cast<std::ptrdiff_t>(i - 1));
            if (info.date.dayCount() != key) break;
            if (info.dayIndex == dayIndex) return static_cast<std::ptrdiff_t>(i - 1);
        }
        return -1;
    }
    for (std::size_t i = lowerBound(key); i < n; ++i) {
        const DateInfo& info = at(static_cast<std::ptrdiff_t>(i));
        if (info.date.dayCount() != key) break;
        if (info.dayIndex == dayIndex) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

std::ptrdiff_t DateInfoCache::searchedPositionOfCurrent(Day date, int dayIndex) const noexcept {
    const std::ptrdiff_t exact = position(date, dayIndex);
    if (exact >= 0) return exact;
    const std::int32_t key = date.dayCount();
    const std::size_t end = upperBound(key);
    if (end == 0 || dayAt(end - 1) != key) return -1;
    return static_cast<std::ptrdiff_t>(end) - 1;
}

DateInfo& DateInfoCache::cacheDateInGeneral(Day date, int dayIndex, int repeatTimes) {
    const std::int32_t key = date.dayCount();
    const std::size_t n = used_;
    // Stepping forward: a date later than every cached one is new and goes last.
    if (n == 0 || lastDay_ < key) {
        DateInfo* info = allocate(date, dayIndex, repeatTimes);
        if (!order_.empty()) order_.push_back(static_cast<std::uint32_t>(n));
        if (n == 0) firstDay_ = key;
        lastDay_ = key;
        return *info;
    }
    if (DateInfo* found = cachedDateInfo(date, dayIndex)) return *found;
    const bool goesLast = lastDay_ <= key;
    const std::size_t at = goesLast ? n : upperBound(key);
    if (key < firstDay_) firstDay_ = key;
    DateInfo* info = allocate(date, dayIndex, repeatTimes);
    if (!goesLast && order_.empty()) {
        // The first info out of creation order: from now on the order is kept apart.
        order_.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            order_[i] = static_cast<std::uint32_t>(i);
    }
    if (!order_.empty())
        order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint32_t>(n));
    // The noted position moved when the new info went before it.
    if (hintPos_ >= static_cast<std::ptrdiff_t>(at)) hintPos_ = -1;
    return *info;
}

DateInfo* DateInfoCache::searchedDateInfo(Day date, int dayIndex) noexcept {
    const std::ptrdiff_t pos = position(date, dayIndex);
    return pos < 0 ? nullptr : &at(pos);
}

const DateInfo* DateInfoCache::cachedDateInfo(Day date, int dayIndex) const noexcept {
    const std::ptrdiff_t pos = position(date, dayIndex);
    return pos < 0 ? nullptr : &at(pos);
}

DateInfo* DateInfoCache::cachedDateInfo(Day date) noexcept {
    const std::int32_t key = date.dayCount();
    const std::size_t end = upperBound(key);
    if (end == 0 || dayAt(end - 1) != key) return nullptr;
    return &at(static_cast<std::ptrdiff_t>(end) - 1);
}

bool DateInfoCache::containsDate(Day date) const noexcept {
    const std::size_t at = lowerBound(date.dayCount());
    return at < used_ && dayAt(at) == date.dayCount();
}

std::vector<Day> DateInfoCache::cachedDates() const {
    std::vector<Day> dates;
    dates.reserve(used_);
    for (std::size_t i = 0; i < used_; ++i) {
        const std::int32_t d = dayAt(i);
        if (dates.empty() || dates.back().dayCount() != d) dates.push_back(Day::fromDayCount(d));
    }
    return dates;
}

std::optional<Day> DateInfoCache::cachedDateBefore(Day date) const noexcept {
    const std::size_t at = lowerBound(date.dayCount());
    if (at >= used_ || dayAt(at) != date.dayCount() || at == 0) return std::nullopt;
    return Day::fromDayCount(dayAt(at - 1));
}

std::optional<Day> DateInfoCache::latestCachedDateNotAfter(Day date) const noexcept {
    const std::size_t end = upperBound(date.dayCount());
    if (end == 0) return std::nullopt;
    return Day::fromDayCount(dayAt(end - 1));
}

// ---------------------------------------------------------------------------------------------
// Calendar operations

namespace repeat {

int weekdayIndex(Day date) noexcept {
    return date.isSentinel() ? date.weekday() - 1 : weekdayOfCount(date.dayCount());
}

int xthWeekdayForDate(Day date, bool corrected) noexcept {
    const int code = weekdayIndex(date) + 7 * ((date.day() - 1) / 7);
    return corrected && code >= 28 ? code - 7 : code;
}

int lastXthWeekdayForDate(Day date, bool corrected) noexcept {
    int y = 0, m = 0, d = 0;
    date.ymd(y, m, d);
    const int code = weekdayIndex(date) + 21 - 7 * ((daysInMonth(y, m) - d) / 7);
    return corrected && code < 0 ? code + 7 : code;
}

std::int64_t encodeDay(int p) noexcept {
    return p < 0 || p > 62 ? 0 : std::int64_t{1} << p;
}

int nextDayAfter(int start, std::uint32_t mask, int limit) noexcept {
    // Positions at or beyond 32 are never chosen; the two scans are bit searches.
    const int end = std::clamp(limit, 0, 32);
    const std::uint64_t chosen = mask & ((std::uint64_t{1} << end) - 1);
    const int from = std::max(start + 1, 0);
    if (from < end) {
        const std::uint64_t above = chosen & ~((std::uint64_t{1} << from) - 1);
        if (above != 0) return std::countr_zero(above);
    }
    const int before = std::min(start, end);
    if (before > 0) {
        const std::uint64_t below = chosen & ((std::uint64_t{1} << before) - 1);
        if (below != 0) return std::countr_zero(below);
    }
    return start;
}

Day closestWeekdateTo(Day date, WeekendMove move) noexcept {
    const int w = weekdayIndex(date);
    if (w != 0 && w != 6) return date;
    const bool saturday = w == 6;
    switch (move) {
    case WeekendMove::None:
        return date;
    case WeekendMove::Closest:
        return date.addingDays(saturday ? -1 : 1);
    case WeekendMove::Previous:
        return date.addingDays(saturday ? -1 : -2);
    case WeekendMove::Following:
        return date.addingDays(saturday ? 2 : 1);
    case WeekendMove::ClosestInSameMonth: {
        const Day first = date.addingDays(saturday ? -1 : 1);
        if (first.month() == date.month()) return first;
        return date.addingDays(saturday ? 2 : -2);
    }
    default:
        return date;
    }
}

Day advanceDateToFirstOfNextMonth(Day date) noexcept {
    int y = 0, m = 0, d = 0;
    date.ymd(y, m, d);
    return firstOfMonthAfter(y, m, 1);
}

int daySlot(Day date, CustomRule customRule) noexcept {
    if (customRule == CustomRule::EveryNMonthsOnWeekday) return xthWeekdayForDate(date);
    if (customRule == CustomRule::EveryNMonthsOnLastWeekday) return lastXthWeekdayForDate(date);
    return date.day() - 1;
}

namespace {

// The rule counts treat an empty mask as one choice (G's own slot), as the computation does.
int chosenCount(std::uint32_t mask) noexcept {
    const int c = std::popcount(mask);
    return c == 0 ? 1 : c;
}

// (per month, per year); both 0 for a rule without occurrences.
void ruleCounts(const RepeatState& s, double& perMonth, double& perYear) noexcept {
    perMonth = 0;
    perYear = 0;
    if (s.repeatRule == Rule::EveryDay && s.repeatMultiplier == 0 &&
        s.customRepeatRule == CustomRule::EveryNDays)
        return;
    if (!isKnown(s.repeatRule) || s.repeatRule == Rule::Never) return;
    const double n = s.multiplier();
    const int weekdays = chosenCount(s.daysOfWeek & kWeekdayBits);
    const int days = chosenCount(s.daysOfMonth & kDayBits);
    const int months = chosenCount(s.monthsOfYear & kMonthBits);
    switch (s.customRepeatRule) {
    case CustomRule::EveryNDays:
        perMonth = 30.0 / n;
        perYear = 365.0 / n;
        break;
    case CustomRule::EveryNWeeks:
        perMonth = 4.0 * weekdays / n;
        perYear = 52.0 * weekdays / n;
        break;
    case CustomRule::EveryNMonths:
    case CustomRule::EveryNMonthsOnWeekday:
    case CustomRule::EveryNMonthsOnLastWeekday:
        perMonth = days / n;
        perYear = 12.0 * days / n;
        break;
    case CustomRule::EveryNYears:
        perYear = static_cast<double>(months) * days / n;
        break;
    default:
        break;
    }
}

} // namespace

unsigned repeatTimesPerMonth(const RepeatState& state) noexcept {
    double perMonth = 0, perYear = 0;
    ruleCounts(state, perMonth, perYear);
    return static_cast<unsigned>(perMonth);
}

double repeatTimesPerYear(const RepeatState& state) noexcept {
    double perMonth = 0, perYear = 0;
    ruleCounts(state, perMonth, perYear);
    return perYear;
}

// ---------------------------------------------------------------------------------------------
// Occurrences

namespace {

Occurrence occurrenceAfter(const RepeatState& s, Day g, int dayIndex, DayFields* fields) noexcept {
    if (s.repeatRule == Rule::Never || !isKnown(s.repeatRule)) return {Day::never(), -1};
    if (g.isNever()) return {Day::never(), -1};
    const int n = s.multiplier();
    switch (s.customRepeatRule) {
    case CustomRule::EveryNDays:
        return {g.addingDays(n), -1};
    case CustomRule::EveryNWeeks: {
        const int w = weekdayIndex(g);
        std::uint32_t weekdays = s.daysOfWeek & kWeekdayBits;
        if (weekdays == 0) weekdays = maskBit(w);
        const int k = nextDayAfter(w, weekdays, 7);
        const Day r = g.addingDays(w < k ? k - w : k - w + 7LL * n);
        return {r, r.isNever() ? -1 : k};
    }
    case CustomRule::EveryNMonths:
    case CustomRule::EveryNYears:
        return monthlyOccurrence(s, g, dayIndex, n, fields);
    case CustomRule::EveryNMonthsOnWeekday:
        return weekdayCodeOccurrence(s, g, n, false);
    case CustomRule::EveryNMonthsOnLastWeekday:
        return weekdayCodeOccurrence(s, g, n, true);
    default:
        return {Day::never(), -1};
    }
}

// The occurrence of rule "every N days" after G, as occurrenceAfter gives it: while G and the
// step lie far inside the calendar's range the day count is simply counted on, without the
// saturation at the distant dates that Day::addingDays applies.
inline Occurrence daysOccurrenceAfter(const RepeatState& s, Day g) noexcept {
    if (s.repeatRule == Rule::Never || !isKnown(s.repeatRule) || g.isNever()) return {Day::never(), -1};
    const int n = s.multiplier();
    // About 1,900 years either side of 1970 plus ten years of steps stay clear of years 1 and 4001.
    constexpr std::int32_t kFar = 700000;
    constexpr int kLongestStep = 3660;
    const std::int32_t count = g.dayCount();
    if (count > -kFar && count < kFar && n <= kLongestStep) return {Day::fromDayCount(count + n), -1};
    return {g.addingDays(n), -1};
}

// The occurrence of "every N months on day K" (K the one chosen day) after G, as
// monthlyOccurrence gives it, when G is that day's occurrence (its day is K, or its month's
// last day in a shorter month) and G's calendar fields are the noted ones: day K, clamped to
// the month, N months on. False for any other rule or G. The common monthly bill: no slot
// search and no conversion from the day count.
inline bool monthlyOnOneDayAfter(const RepeatState& s, Day g, int dayIndex, DayFields& fields,
                                 Occurrence& next) noexcept {
    if (s.customRepeatRule != CustomRule::EveryNMonths || !fields.known || fields.count != g.dayCount() ||
        dayIndex < 1 || dayIndex > 31 || (s.daysOfMonth & kDayBits) != maskBit(dayIndex - 1))
        return false;
    if (s.repeatRule == Rule::Never || !isKnown(s.repeatRule)) return false;
    // Noted fields are a real day's: G is no sentinel.
    int y = fields.year, m = fields.month;
    const int d = fields.day;
    if (d != dayIndex && (d > dayIndex || d != daysInMonth(y, m))) return false;
    const int n = s.multiplier();
    if (n > kMonthsCountedOn) return false;
    long long count = g.dayCount() - d;
    countMonthsOn(count, y, m, n);
    if (y > 4000) {
        next = {Day::never(), -1};
        return true;
    }
    const int day = std::min(dayIndex, daysInMonth(y, m));
    const auto dayCount = static_cast<std::int32_t>(count + day);
    next = {Day::fromDayCount(dayCount), dayIndex};
    fields = {dayCount, true, y, m, day};
    return true;
}

} // namespace

Occurrence occurrenceAfter(const RepeatState& s, Day g, int dayIndex) noexcept {
    return occurrenceAfter(s, g, dayIndex, nullptr);
}

Occurrence occurrenceAfter(const RepeatState& s, Day g, int dayIndex, DayFields& fields) noexcept {
    return occurrenceAfter(s, g, dayIndex, &fields);
}

Day movedOutOfThePast(Day date) noexcept {
    if (!isTooFarInPast(date)) return date;
    int y = 0, m = 0, d = 0;
    date.ymd(y, m, d);
    return dayFromFields(y + 2000LL, m, d); // 2000 years keep every leap day
}

DateInfo& computedDateAfter(const RepeatState& s, DateInfoCache& cache, DateInfo* from, Day g, int dayIndex,
                            int repeatTimes) {
    // Daily and N-day rules, the most frequent in a run, are stepped in line.
    Occurrence next;
    if (s.customRepeatRule == CustomRule::EveryNDays)
        next = daysOccurrenceAfter(s, g);
    else if (!monthlyOnOneDayAfter(s, g, dayIndex, cache.dayFields(), next))
        next = occurrenceAfter(s, g, dayIndex, cache.dayFields());
    int count = repeatTimes;
    if (s.ends == Ends::AfterTimes) {
        if (count == 0)
            next = {Day::never(), -1};
        else
            --count;
    } else if (s.ends == Ends::OnDate && s.endDate && next.date > *s.endDate) {
        next = {Day::never(), -1};
    }

    DateInfo& info = cache.cacheDateAsCurrent(next.date, next.dayIndex, count);
    // An info already mapped to an income day keeps that mapping.
    if ((s.customRepeatRule == CustomRule::EveryNMonths || s.customRepeatRule == CustomRule::EveryNYears) &&
        stored(s.closestWeekday) > 0 && !info.mappedEventDateToIncome)
        info.mappedEventDate = closestWeekdateTo(next.date, s.closestWeekday);
    if (from != nullptr) from->subsequentDateInfo = &info;
    return info;
}

DateInfo nextDateInfo(const RepeatState& s) {
    DateInfo info;
    info.date = s.nextDate;
    info.dayIndex = s.dayIndex;
    info.repeatTimes = s.repeatTimes;
    info.mappedEventDate = s.mappedEventDate;
    info.ends = static_cast<std::int8_t>(stored(s.ends));
    return info;
}

void applyDateInfo(RepeatState& s, const DateInfo& info) noexcept {
    s.nextDate = info.date;
    s.dayIndex = info.dayIndex;
    if (s.mappedEventDate) s.mappedEventDate = info.mappedEventDate;
    if (s.ends == Ends::AfterTimes) s.repeatTimes = info.repeatTimes;
}

void initializeCache(RepeatState& s, DateInfoCache& cache, int sortOrder) {
    cache.clear();
    DateInfo& current = cache.cacheDate(s.nextDate, s.dayIndex, s.repeatTimes);
    if (sortOrder == -1) return;
    if ((s.customRepeatRule == CustomRule::EveryNMonths || s.customRepeatRule == CustomRule::EveryNYears) &&
        stored(s.closestWeekday) > 0) {
        const Day moved = closestWeekdateTo(s.nextDate, s.closestWeekday);
        current.mappedEventDate = moved;
        s.mappedEventDate = moved;
    }
}

// ---------------------------------------------------------------------------------------------
// Editing

namespace {

// Moves a mask's chosen slot from `from` to `to` unless `to` is already chosen.
void moveSlot(std::uint32_t& mask, std::optional<int> from, int to) noexcept {
    if (maskHas(mask, to)) return;
    if (from) mask &= ~maskBit(*from);
    mask |= maskBit(to);
}

bool fillsMonthSlot(Day date, int slot) noexcept {
    return slot >= 1 && slot <= 31 && std::min(slot, date.daysInMonth()) == date.day();
}

} // namespace

void setNextDate(RepeatState& s, Day date, std::optional<Day> previous) {
    s.nextDate = date;
    s.dayIndex = -1;
    const auto slotOf = [&previous](auto&& slot) {
        return previous ? std::optional<int>(slot(*previous)) : std::nullopt;
    };
    const CustomRule rule = s.customRepeatRule;
    moveSlot(s.daysOfMonth, slotOf([rule](Day d) { return daySlot(d, rule); }), daySlot(date, rule));
    moveSlot(s.daysOfWeek, slotOf([](Day d) { return weekdayIndex(d); }), weekdayIndex(date));
    moveSlot(s.monthsOfYear, slotOf([](Day d) { return d.month() - 1; }), date.month() - 1);
}

void setRepeatRule(RepeatState& s, Rule rule, bool changeDays) {
    const Rule previous = s.repeatRule;
    s.repeatRule = rule;
    if (rule == Rule::Custom) return;
    // A simple rule computes as the custom rule of the same number.
    setCustomRepeatRule(s, fromStored<CustomRule>(stored(rule)), rule == Rule::Never);
    s.repeatMultiplier = 1;
    int y = 0, m = 0, d = 0;
    s.nextDate.ymd(y, m, d);
    if ((rule == Rule::EveryMonth || rule == Rule::EveryYear) && changeDays &&
        fillsMonthSlot(s.nextDate, s.dayIndex))
        d = s.dayIndex;
    if (changeDays || (rule == Rule::EveryWeek && previous != Rule::EveryWeek))
        s.daysOfWeek = maskBit(weekdayIndex(s.nextDate));
    if (changeDays || (rule == Rule::EveryMonth && previous != Rule::EveryMonth))
        s.daysOfMonth = maskBit(d - 1);
    if (changeDays || (rule == Rule::EveryYear && previous != Rule::EveryYear)) {
        s.daysOfMonth = maskBit(d - 1);
        s.monthsOfYear = maskBit(m - 1);
    }
}

void setCustomRepeatRule(RepeatState& s, CustomRule rule, bool isNever) {
    const CustomRule previous = s.customRepeatRule;
    s.customRepeatRule = rule;
    if (isNever) return;
    if (rule == CustomRule::EveryNMonthsOnWeekday && previous != CustomRule::EveryNMonthsOnWeekday)
        s.daysOfMonth = maskBit(xthWeekdayForDate(s.nextDate));
    else if (rule == CustomRule::EveryNMonthsOnLastWeekday &&
             previous != CustomRule::EveryNMonthsOnLastWeekday)
        s.daysOfMonth = maskBit(lastXthWeekdayForDate(s.nextDate));
    else if (rule == CustomRule::EveryNMonths && previous != CustomRule::EveryNMonths)
        s.daysOfMonth = maskBit(s.nextDate.day() - 1);
}

void setEnds(RepeatState& s, Ends ends) {
    s.ends = ends;
    if (ends != Ends::Never)
        s.endDate = s.nextDate;
    else
        s.endDate.reset();
}

NextDateVerdict validateNextDate(Day proposed, bool archived, Day today) noexcept {
    int y = 0, m = 0, d = 0;
    proposed.ymd(y, m, d);
    if (y <= 99) return {true, dayFromFields(y + 2000LL, m, d)};
    if (y < today.year() - 1 && !archived) return {false, proposed};
    return {true, proposed};
}

bool validateDaysOfWeek(const RepeatState& s, std::uint32_t& proposed) noexcept {
    if (s.hasEnded()) return true;
    if (proposed == 0) proposed = s.daysOfWeek;
    if (s.customRepeatRule != CustomRule::EveryNWeeks) return true;
    return maskHas(proposed & kWeekdayBits, weekdayIndex(s.nextDate));
}

bool validateDaysOfMonth(const RepeatState& s, std::uint32_t& proposed) noexcept {
    if (s.hasEnded()) return true;
    if (proposed == 0) proposed = s.daysOfMonth;
    const std::uint32_t days = proposed & kDayBits;
    int y = 0, m = 0, d = 0;
    s.nextDate.ymd(y, m, d);
    const int largest = days == 0 ? 0 : 32 - std::countl_zero(days); // the largest chosen number
    const bool monthEnd = (m == 2 && (d == 28 || d == 29) && largest >= 29) ||
                          ((m == 4 || m == 6 || m == 9 || m == 11) && d == 30 && largest == 31);
    const CustomRule rule = s.customRepeatRule;
    if (!monthEnd && (rule == CustomRule::EveryNMonths || rule == CustomRule::EveryNYears) &&
        !maskHas(days, d - 1))
        return false;
    if (s.repeatRule != Rule::Never) {
        if (rule == CustomRule::EveryNMonthsOnWeekday && !maskHas(days, xthWeekdayForDate(s.nextDate)))
            return false;
        if (rule == CustomRule::EveryNMonthsOnLastWeekday &&
            !maskHas(days, lastXthWeekdayForDate(s.nextDate)))
            return false;
    }
    return true;
}

bool validateMonthsOfYear(const RepeatState& s, std::uint32_t& proposed) noexcept {
    if (s.hasEnded()) return true;
    if (proposed == 0) proposed = s.monthsOfYear;
    if (s.customRepeatRule != CustomRule::EveryNYears) return true;
    return maskHas(proposed & kMonthBits, s.nextDate.month() - 1);
}

bool isValidSlot(const RepeatState& s, int dayIndex) noexcept {
    switch (s.customRepeatRule) {
    case CustomRule::EveryNWeeks:
        return dayIndex >= 0 && dayIndex <= 6;
    case CustomRule::EveryNMonths:
    case CustomRule::EveryNYears:
        return !s.nextDate.isNever() && fillsMonthSlot(s.nextDate, dayIndex);
    default:
        return false;
    }
}

} // namespace repeat

// ---------------------------------------------------------------------------------------------
// Schedule

DateInfo& RepeatSchedule::dateAfter(Day date, int dayIndex, int repeatTimes) {
    return repeat::dateAfter(state, cache_, repeat::movedOutOfThePast(date), dayIndex, repeatTimes);
}

Day RepeatSchedule::advanceToNextDate() {
    const DateInfo& info = dateAfter(state.nextDate, state.dayIndex, state.repeatTimes);
    repeat::applyDateInfo(state, info);
    return state.nextDate;
}

Day RepeatSchedule::advancePastDate(Day date) {
    while (!(date < state.nextDate) && !state.hasEnded())
        advanceToNextDate();
    return state.nextDate;
}

Day RepeatSchedule::rollbackToLastDate() noexcept {
    const std::ptrdiff_t pos = cache_.positionOfCurrent(state.nextDate, state.dayIndex);
    if (pos <= 0) return state.nextDate;
    cache_.noteCurrent(pos - 1);
    repeat::applyDateInfo(state, cache_.at(pos - 1));
    return state.nextDate;
}

Day RepeatSchedule::rollbackToBeforeDate(Day date) noexcept {
    repeat::rollbackWhileNotBefore(
        cache_, date,
        [this] {
            return std::pair{state.nextDate, state.dayIndex};
        },
        [this] { rollbackToLastDate(); });
    return state.nextDate;
}

} // namespace vz
