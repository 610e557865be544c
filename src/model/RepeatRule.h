#pragma once
// The repeat-rule engine: the next occurrence of a scheduled item from its calendar rule, its
// end condition and its weekend move, plus the cache of computed occurrences ("date infos")
// that lets a run step forward and back over the same dates without computing any twice.
//
// Everything here is plain code over a value struct (RepeatState) and a cache object
// (DateInfoCache); the stored record class RepeatDateObject feeds its attributes through it.
// All arithmetic is the Gregorian calendar in GMT on Day values; nothing allocates per step
// once a cache has grown to the length of a run.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <QString>
#include <QStringView>

#include "model/ScheduleCodes.h"
#include "platform/Day.h"
#include "platform/Value.h"

namespace vz {

namespace repeat {

// Bits of the masks that carry choices.
inline constexpr std::uint32_t kWeekdayBits = 0x7F;           // daysOfWeek: bits 0-6
inline constexpr std::uint32_t kDayBits = 0x7FFFFFFF;         // daysOfMonth: bits 0-30
inline constexpr std::uint32_t kWeekdayCodeBits = 0x0FFFFFFF; // daysOfMonth, rules 4 and 5: codes 0-27
inline constexpr std::uint32_t kMonthBits = 0xFFF;            // monthsOfYear: bits 0-11

// The calendar fields of the last day an occurrence was computed to, so that the step from it
// needs no conversion from its day count. A pure memo: the fields of a day never change.
struct DayFields {
    std::int32_t count = 0;
    bool known = false;
    int year = 0, month = 0, day = 0;
};

} // namespace repeat

// The repeat rule of one scheduled item, with its current occurrence. Masks are held as the
// store keeps them (32-bit integers); a missing optional date is null (no value).
struct RepeatState {
    repeat::Rule repeatRule = repeat::Rule::EveryDay;
    repeat::CustomRule customRepeatRule = repeat::CustomRule::EveryNDays;
    int repeatMultiplier = 1;
    std::uint32_t daysOfWeek = 0;   // bit i: weekday i (0 Sunday .. 6 Saturday)
    std::uint32_t daysOfMonth = 0;  // rules 2, 3: bit i = day i+1; rules 4, 5: bit c = weekday code c
    std::uint32_t monthsOfYear = 0; // bit i: month i+1
    repeat::WeekendMove closestWeekday = repeat::WeekendMove::None;
    repeat::Ends ends = repeat::Ends::Never;
    std::optional<Day> endDate;
    Day nextDate = Day::never();
    int dayIndex = -1;   // the slot nextDate fills; -1: derived from the date
    int repeatTimes = 0; // occurrences left after nextDate when ends is 2
    std::optional<Day> mappedEventDate;

    // The multiplier as every computation reads it: below 1 counts as 1.
    int multiplier() const noexcept { return repeatMultiplier < 1 ? 1 : repeatMultiplier; }
    bool hasEnded() const noexcept { return nextDate.isNever(); }
    // "mappedEventDate" when set, else "nextDate".
    Day eventDate() const noexcept { return mappedEventDate.value_or(nextDate); }
    bool operator==(const RepeatState&) const = default;
};

// One occurrence ("date info"): its day, the slot it fills, the occurrences left after it, the
// day it takes effect when moved, and its successor once that has been computed. Infos made by
// the cache live in it (stable addresses) until the cache is emptied; nextDateInfo() values
// carry "ends" as well. Subclasses of the record mark infos they mapped to an income day.
// "ends" holds an end-condition code, so one byte is enough; the fields pack into 32 bytes.
struct DateInfo {
    Day date = Day::never();
    std::int32_t dayIndex = -1;
    std::int32_t repeatTimes = 0;
    std::optional<Day> mappedEventDate;
    std::optional<std::int8_t> ends;
    bool mappedEventDateToIncome = false; // the key is present (and true)
    DateInfo* subsequentDateInfo = nullptr;

    // The day on which the occurrence takes effect.
    Day eventDate() const noexcept { return mappedEventDate.value_or(date); }

    // By key: "date", "dayIndex", "repeatTimes", "mappedEventDate", "ends",
    // "mappedEventDateToIncome", "subsequentDateInfo" (the successor's keys as a map); null for
    // an absent key.
    Value value(QStringView key) const;
    // Sets a key of the list above ("subsequentDateInfo" excepted); null removes an optional key.
    // False for a key that is not an info key, a value of the wrong type, or an "ends" outside
    // -128..127 (the end-condition codes are 0-2).
    bool setValue(QStringView key, const Value& value);
    // The present keys and their values, without "subsequentDateInfo".
    ValueMap toMap() const;
};
static_assert(sizeof(void*) != 8 || sizeof(DateInfo) == 32, "a run caches many infos: keep them small");
// The cache builds infos over the ones a reset forgot and never destroys them.
static_assert(std::is_trivially_destructible_v<DateInfo>);

// The occurrences computed since the last reset: infos kept in creation order per date and in
// ascending date order overall, each reachable by (date, day index). Memory is kept across
// resets, so a cache that is reset and refilled to the same length allocates nothing.
//
// Infos live in chunks in creation order, each chunk twice the size of the one before (16
// infos, then 32, 64, ...), so a long run's cache is a handful of allocations. Chunks are
// carved from the thread's BlockBatch when one is open (a run's), else taken from the heap.
// A run steps forward, so creation order is almost always date order and positions are
// storage indexes; only when an info is cached before a later date does the cache keep a
// separate order of storage indexes.
class DateInfoCache {
public:
    DateInfoCache() = default;
    DateInfoCache(const DateInfoCache&) = delete;
    DateInfoCache& operator=(const DateInfoCache&) = delete;
    // A moved-from cache is empty. Infos keep their addresses in the cache they moved to.
    DateInfoCache(DateInfoCache&& other) noexcept { take(other); }
    DateInfoCache& operator=(DateInfoCache&& other) noexcept {
        if (this != &other) {
            releaseChunks();
            take(other);
        }
        return *this;
    }
    ~DateInfoCache() { releaseChunks(); }

    // Forgets every info (their addresses become free for reuse).
    void clear() noexcept;
    bool isEmpty() const noexcept { return used_ == 0; }
    std::size_t infoCount() const noexcept { return used_; }

    // The cached info of the date and day index, unchanged, when there is one; otherwise a new
    // info {date, dayIndex, repeatTimes} appended after the other infos of its date.
    DateInfo& cacheDate(Day date, int dayIndex, int repeatTimes) {
        // Stepping forward: a date later than every cached one goes last, into a free place of
        // the last chunk.
        const std::int32_t key = date.dayCount();
        if (used_ != 0 && lastDay_ < key && order_.empty() && used_ < capacity_) {
            DateInfo* info = ::new (&stored(used_++))
                DateInfo{date, dayIndex, repeatTimes, std::nullopt, std::nullopt, false, nullptr};
            lastDay_ = key;
            return *info;
        }
        return cacheDateInGeneral(date, dayIndex, repeatTimes);
    }
    // cacheDate(), and the info noted as the item's current one (noteCurrent()). A step forward
    // appends its info last, where its position is known without a look.
    DateInfo& cacheDateAsCurrent(Day date, int dayIndex, int repeatTimes) {
        const std::int32_t key = date.dayCount();
        if (used_ != 0 && lastDay_ < key && order_.empty() && used_ < capacity_) {
            const std::size_t position = used_++;
            DateInfo* info = ::new (&stored(position))
                DateInfo{date, dayIndex, repeatTimes, std::nullopt, std::nullopt, false, nullptr};
            lastDay_ = key;
            hint_ = info;
            hintPos_ = static_cast<std::ptrdiff_t>(position);
            return *info;
        }
        DateInfo& info = cacheDateInGeneral(date, dayIndex, repeatTimes);
        noteCurrent(&info);
        return info;
    }
    // The info of the date with that day index; nullptr when none. The info last noted with
    // noteCurrent() is tried first, in line: stepping asks for the occurrence it just handed out.
    DateInfo* cachedDateInfo(Day date, int dayIndex) noexcept {
        if (hint_ != nullptr && hint_->date == date && hint_->dayIndex == dayIndex) return hint_;
        return searchedDateInfo(date, dayIndex);
    }
    // Notes the item's current info. Its position is kept when it is the info after the one
    // noted before or the last one, so that position() finds it at once.
    void noteCurrent(DateInfo* info) noexcept {
        std::ptrdiff_t pos = -1;
        if (hintPos_ >= 0 && static_cast<std::size_t>(hintPos_) + 1 < used_ && &at(hintPos_ + 1) == info)
            pos = hintPos_ + 1;
        else if (used_ > 0 && &at(static_cast<std::ptrdiff_t>(used_) - 1) == info)
            pos = static_cast<std::ptrdiff_t>(used_) - 1;
        hint_ = info;
        hintPos_ = pos;
    }
    // The same with the info's position (as at() takes it).
    void noteCurrent(std::ptrdiff_t position) noexcept {
        hint_ = &at(position);
        hintPos_ = position;
    }
    const DateInfo* cachedDateInfo(Day date, int dayIndex) const noexcept;
    // The last info cached for the date; nullptr when none.
    DateInfo* cachedDateInfo(Day date) noexcept;
    bool containsDate(Day date) const noexcept;

    // Position of an info in ascending order (date, then creation); -1 when not cached.
    std::ptrdiff_t position(Day date, int dayIndex) const noexcept;
    // Position of the item's current occurrence: the exact info, else the last of its date.
    std::ptrdiff_t positionOfCurrent(Day date, int dayIndex) const noexcept {
        if (const std::ptrdiff_t noted = notedPosition(date, dayIndex); noted >= 0) return noted;
        return searchedPositionOfCurrent(date, dayIndex);
    }
    DateInfo& at(std::ptrdiff_t position) noexcept { return stored(storageIndex(position)); }
    const DateInfo& at(std::ptrdiff_t position) const noexcept { return stored(storageIndex(position)); }

    // The distinct cached dates, ascending.
    std::vector<Day> cachedDates() const;
    // The cached date just before `date` when `date` is cached and not the first; else none.
    std::optional<Day> cachedDateBefore(Day date) const noexcept;
    // The latest cached date not later than `date`; none when every cached date is later.
    std::optional<Day> latestCachedDateNotAfter(Day date) const noexcept;

    // The fields of the day last stepped to, for the next step's computation.
    repeat::DayFields& dayFields() noexcept { return dayFields_; }

private:
    // The first chunk holds 16 infos (512 bytes); chunk k holds 16 << k. 24 chunks hold more
    // infos than memory can.
    static constexpr unsigned kFirstChunkShift = 4;
    static constexpr std::size_t kFirstChunk = std::size_t{1} << kFirstChunkShift;
    static constexpr std::size_t kMaxChunks = 24;

    void take(DateInfoCache& other) noexcept;
    void releaseChunks() noexcept;
    void addChunk();
    DateInfo* allocate(Day date, int dayIndex, int repeatTimes);
    DateInfo& cacheDateInGeneral(Day date, int dayIndex, int repeatTimes);
    // The position of the noted current info when it is the one of the date and day index;
    // -1 otherwise.
    std::ptrdiff_t notedPosition(Day date, int dayIndex) const noexcept {
        if (hintPos_ < 0 || hint_->date != date || hint_->dayIndex != dayIndex) return -1;
        return hintPos_;
    }
    std::ptrdiff_t searchedPositionOfCurrent(Day date, int dayIndex) const noexcept;
    DateInfo* searchedDateInfo(Day date, int dayIndex) noexcept;
    std::size_t storageIndex(std::ptrdiff_t position) const noexcept {
        const auto p = static_cast<std::size_t>(position);
        return order_.empty() ? p : order_[p];
    }
    // Index i lives in chunk k = floor(log2(i + 16)) - 4, at i + 16 - 2^(k + 4). The last
    // chunk, which holds at least half of the infos and the newest ones, is tried first.
    DateInfo& stored(std::size_t index) noexcept {
        if (index >= lastChunkStart_) return lastChunk_[index - lastChunkStart_];
        const std::size_t t = index + kFirstChunk;
        const unsigned top = static_cast<unsigned>(std::bit_width(t)) - 1;
        return chunks_[top - kFirstChunkShift][t - (std::size_t{1} << top)];
    }
    const DateInfo& stored(std::size_t index) const noexcept {
        return const_cast<DateInfoCache*>(this)->stored(index);
    }
    std::int32_t dayAt(std::size_t position) const noexcept {
        return at(static_cast<std::ptrdiff_t>(position)).date.dayCount();
    }
    // First position whose day is not before (lowerBound) / after (upperBound) `day`.
    template <class Before> std::size_t search(Before&& before) const noexcept;
    std::size_t lowerBound(std::int32_t day) const noexcept;
    std::size_t upperBound(std::int32_t day) const noexcept;

    std::array<DateInfo*, kMaxChunks> chunks_{};
    std::size_t used_ = 0;
    std::size_t capacity_ = 0; // infos the chunks hold
    DateInfo* lastChunk_ = nullptr;
    std::size_t lastChunkStart_ = ~std::size_t{0}; // the index of its first info
    // Storage indexes in ascending order; empty while creation order is ascending order.
    std::vector<std::uint32_t> order_;
    std::int32_t firstDay_ = 0; // the days of the first and last positions, while not empty
    std::int32_t lastDay_ = 0;
    DateInfo* hint_ = nullptr;
    // The position of hint_ when known, else -1. An info cached out of order before it moves
    // the positions after it: then it is forgotten (-1).
    std::ptrdiff_t hintPos_ = -1;
    repeat::DayFields dayFields_;
};

namespace repeat {

// Weekday index in the GMT calendar: 0 Sunday .. 6 Saturday.
int weekdayIndex(Day date) noexcept;
// Weekday code counted from the month's start: w + 7 x floor((d - 1) / 7); corrected, the
// fifth week (28-34) folds into the fourth (21-27).
int xthWeekdayForDate(Day date, bool corrected = true) noexcept;
// Last-weekday code counted from the month's end: w + 21 - 7 x floor((L - d) / 7); corrected,
// a fifth-to-last week (-7..-1) folds into the fourth to last (0-6).
int lastXthWeekdayForDate(Day date, bool corrected = true) noexcept;
// 2 to the power p; 0 for a negative p.
std::int64_t encodeDay(int p) noexcept;
// Whether mask position p is chosen (a position outside 0-31 never is).
constexpr bool maskHas(std::uint32_t mask, int p) noexcept {
    return p >= 0 && p < 32 && (mask & (std::uint32_t{1} << static_cast<unsigned>(p))) != 0;
}
constexpr std::uint32_t maskBit(int p) noexcept {
    return p >= 0 && p < 32 ? std::uint32_t{1} << static_cast<unsigned>(p) : 0;
}
// The next chosen position after `start` (start+1 .. limit-1, then 0 .. start-1); `start`
// itself when none is chosen.
int nextDayAfter(int start, std::uint32_t mask, int limit) noexcept;
// The date moved off a weekend by a weekend-move code; weekdays and other codes stay.
Day closestWeekdateTo(Day date, WeekendMove move) noexcept;
// First day of the month after the date's month.
Day advanceDateToFirstOfNextMonth(Day date) noexcept;

// The slot of a date in the day mask under a custom rule: rule 4 its corrected weekday code,
// rule 5 its corrected last-weekday code, any other rule its day of the month - 1.
int daySlot(Day date, CustomRule customRule) noexcept;

// How often the rule occurs per month (truncated) and per year.
unsigned repeatTimesPerMonth(const RepeatState& state) noexcept;
double repeatTimesPerYear(const RepeatState& state) noexcept;

// The occurrence that follows date G in slot I, before the end condition: rule dispatch only,
// no cache. Day index -1 for rules that derive none and for the never date.
struct Occurrence {
    Day date;
    int dayIndex;
};
Occurrence occurrenceAfter(const RepeatState& state, Day g, int dayIndex) noexcept;
// The same, reading G's calendar fields from `fields` when they are G's, and leaving there
// those of the occurrence when they are known on the way.
Occurrence occurrenceAfter(const RepeatState& state, Day g, int dayIndex, DayFields& fields) noexcept;

// The date a computation starts from: a date in 1999 or earlier moves to the same month and
// day 2000 years later (the caller tells the user); others stay.
constexpr bool isTooFarInPast(Day date) noexcept {
    constexpr std::int32_t k2000 = 10957; // 2000-01-01
    return !date.isNever() && date.dayCount() < k2000;
}
Day movedOutOfThePast(Day date) noexcept;

// dateAfter past its memo: the occurrence computed, cached and linked from `from` (G's info,
// or nullptr when G is not cached).
DateInfo& computedDateAfter(const RepeatState& state, DateInfoCache& cache, DateInfo* from, Day g,
                            int dayIndex, int repeatTimes);

// The info of the occurrence after G (memo, rule, end condition, weekend move, link). G must
// already be out of the past (movedOutOfThePast). The info lives in the cache. A step taken
// again after a rollback follows the link in line.
inline DateInfo& dateAfter(const RepeatState& state, DateInfoCache& cache, Day g, int dayIndex,
                           int repeatTimes) {
    DateInfo* from = cache.cachedDateInfo(g, dayIndex);
    if (from != nullptr && from->subsequentDateInfo != nullptr) {
        DateInfo* next = from->subsequentDateInfo;
        cache.noteCurrent(next);
        return *next;
    }
    return computedDateAfter(state, cache, from, g, dayIndex, repeatTimes);
}

// A new info for the current state: "date", "dayIndex", "repeatTimes", "ends" and, when set,
// "mappedEventDate".
DateInfo nextDateInfo(const RepeatState& state);
// Makes an info the current state: next date, day index, mapped date (replaced when both have
// one and they differ, cleared when the info has none) and, when ends is 2, the repeat count.
void applyDateInfo(RepeatState& state, const DateInfo& info) noexcept;

// Empties the cache and caches the current occurrence; in a run (sortOrder != -1) a monthly or
// yearly custom rule with a weekend move also maps the current occurrence.
void initializeCache(RepeatState& state, DateInfoCache& cache, int sortOrder);

// Editing. Each edit changes the state as the record's setter does; the record writes the
// fields that changed through key-value coding.

// A new next date: day index -1, and each mask gets the new date's slot (moved from the
// previous date's slot) unless it already holds it. No previous date: slots are only added.
void setNextDate(RepeatState& state, Day date, std::optional<Day> previous);
// A new repeat rule. For rules 0-4 the custom rule follows (4 without seeding), the multiplier
// becomes 1 and the masks of the rule's own kind are rebuilt from the next date when the rule
// changes, or all of them when `changeDays` (loading): then a monthly or yearly rule keeps the
// day of a valid stored slot (31 on 30 April). Rule 5 derives nothing.
void setRepeatRule(RepeatState& state, Rule rule, bool changeDays);
// A new custom rule; unless `isNever`, a newly chosen rule 2, 4 or 5 seeds the day mask with
// the next date's slot.
void setCustomRepeatRule(RepeatState& state, CustomRule rule, bool isNever);
// "ends", with "endDate" set to the next date for 1 and 2 and cleared for 0.
void setEnds(RepeatState& state, Ends ends);

// Validation of a proposed next date: a year of 99 or less becomes the same day 2000 years
// later and is accepted; a year before last year is refused unless the item is archived.
struct NextDateVerdict {
    bool accepted;
    Day date; // the value to store (replaced for a two-digit year)
};
NextDateVerdict validateNextDate(Day proposed, bool archived, Day today) noexcept;
// Validation of proposed masks against the next date. An empty proposal is replaced by the
// current mask first; an ended schedule accepts anything.
bool validateDaysOfWeek(const RepeatState& state, std::uint32_t& proposed) noexcept;
bool validateDaysOfMonth(const RepeatState& state, std::uint32_t& proposed) noexcept;
bool validateMonthsOfYear(const RepeatState& state, std::uint32_t& proposed) noexcept;

// Whether a stored day index is a slot the rule can hold for its next date: a weekday 0-6 for
// the weekly rule, a day 1-31 that the date fills (31 on 30 April) for monthly and yearly rules.
bool isValidSlot(const RepeatState& state, int dayIndex) noexcept;

// Rolls back while the occurrence before the current one takes effect on or after `date`,
// one cached info at a time. `current()` gives the (date, day index) of the current
// occurrence and `stepBack()` moves it one info back.
template <class Current, class StepBack>
void rollbackWhileNotBefore(const DateInfoCache& cache, Day date, Current&& current, StepBack&& stepBack) {
    auto [day, index] = current();
    std::ptrdiff_t pos = cache.positionOfCurrent(day, index);
    while (pos > 0) {
        if (cache.at(pos - 1).eventDate() < date) break;
        stepBack();
        auto [nextDay, nextIndex] = current();
        const std::ptrdiff_t now = cache.positionOfCurrent(nextDay, nextIndex);
        if (now < 0 || now >= pos) break;
        pos = now;
    }
}

} // namespace repeat

// A repeat rule with its cache, stepped as a run steps a scheduled item: advance, roll back,
// walk past a date. The record class drives the same engine through its attributes.
class RepeatSchedule {
public:
    RepeatSchedule() = default;
    explicit RepeatSchedule(const RepeatState& s) : state(s) {}

    RepeatState state;

    DateInfoCache& cache() noexcept { return cache_; }
    const DateInfoCache& cache() const noexcept { return cache_; }

    void initializeForReport(int sortOrder = -1) { repeat::initializeCache(state, cache_, sortOrder); }
    // The info after a date (a date before 2000 is first moved 2000 years on).
    DateInfo& dateAfter(Day date, int dayIndex, int repeatTimes);
    DateInfo& dateAfterDateInfo(const DateInfo& info) {
        return dateAfter(info.date, info.dayIndex, info.repeatTimes);
    }
    DateInfo nextDateInfo() const { return repeat::nextDateInfo(state); }
    void setNextDateFromDateInfo(const DateInfo& info) noexcept { repeat::applyDateInfo(state, info); }

    // Moves to the next occurrence and returns the new next date.
    Day advanceToNextDate();
    // Advances while the next date is on or before `date`; returns the next date.
    Day advancePastDate(Day date);
    // Back to the cached occurrence before the current one; returns the next date.
    Day rollbackToLastDate() noexcept;
    // Back to the first occurrence whose predecessor takes effect before `date`.
    Day rollbackToBeforeDate(Day date) noexcept;

    unsigned repeatTimesPerMonth() const noexcept { return repeat::repeatTimesPerMonth(state); }
    double repeatTimesPerYear() const noexcept { return repeat::repeatTimesPerYear(state); }

private:
    DateInfoCache cache_;
};

} // namespace vz
