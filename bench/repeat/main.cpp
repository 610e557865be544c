// Steps 10,000 scheduled items of mixed repeat rules through 50 years each, as a run does:
// first computing every occurrence (and caching it), then rolling each item back to its start
// and replaying the same 50 years from the cache. Prints the steps per second of both.
#include <chrono>
#include <cstdio>
#include <vector>

#include "model/RepeatRule.h"

namespace {

using vz::Day;
using vz::RepeatSchedule;
using vz::RepeatState;
namespace repeat = vz::repeat;

constexpr int kItems = 10000;
constexpr int kYears = 50;

std::uint32_t bit(int p) {
    return repeat::maskBit(p);
}

// The item's rule, from a fixed mix of every rule and custom rule.
RepeatState itemRule(int i) {
    RepeatState s;
    s.nextDate = *Day::fromYmd(2009 + i % 4, 1 + i % 12, 1 + i % 28);
    const int kind = i % 14;
    if (kind < 4) { // the simple rules: day, week, month, year
        repeat::setRepeatRule(s, repeat::fromStored<repeat::Rule>(kind), true);
        return s;
    }
    s.repeatRule = repeat::Rule::Custom;
    s.repeatMultiplier = 1 + i % 3;
    switch (kind) {
    case 4:
        s.customRepeatRule = repeat::CustomRule::EveryNDays;
        s.repeatMultiplier = 3 + i % 12;
        break;
    case 5:
        s.customRepeatRule = repeat::CustomRule::EveryNWeeks;
        s.daysOfWeek = bit(1) | bit(3) | bit(5);
        break;
    case 6:
        s.customRepeatRule = repeat::CustomRule::EveryNMonths;
        s.daysOfMonth = bit(0) | bit(14) | bit(30);
        s.closestWeekday = repeat::fromStored<repeat::WeekendMove>(1 + i % 4);
        break;
    case 7:
        s.customRepeatRule = repeat::CustomRule::EveryNYears;
        s.daysOfMonth = bit(0) | bit(14);
        s.monthsOfYear = bit(0) | bit(6);
        break;
    case 8:
        s.customRepeatRule = repeat::CustomRule::EveryNMonthsOnWeekday;
        s.daysOfMonth = bit(1) | bit(19);
        break;
    case 9:
        s.customRepeatRule = repeat::CustomRule::EveryNMonthsOnLastWeekday;
        s.daysOfMonth = bit(26);
        break;
    case 10: // monthly on the 30th and 31st, ending on a date
        s.customRepeatRule = repeat::CustomRule::EveryNMonths;
        s.daysOfMonth = bit(29) | bit(30);
        s.ends = repeat::Ends::OnDate;
        s.endDate = s.nextDate.addingYears(30);
        break;
    case 11: // weekly, ending after a count
        s.customRepeatRule = repeat::CustomRule::EveryNWeeks;
        s.daysOfWeek = bit(0) | bit(6);
        s.ends = repeat::Ends::AfterTimes;
        s.repeatTimes = 1000;
        break;
    case 12:
        s.customRepeatRule = repeat::CustomRule::EveryNDays;
        s.repeatMultiplier = 1;
        break;
    default:
        s.customRepeatRule = repeat::CustomRule::EveryNMonths;
        s.daysOfMonth = bit(4);
        break;
    }
    repeat::setNextDate(s, s.nextDate, std::nullopt); // the start's own slots, as editing leaves them
    return s;
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main() {
    std::vector<RepeatState> items;
    items.reserve(kItems);
    for (int i = 0; i < kItems; ++i)
        items.push_back(itemRule(i));

    // One schedule serves every item in turn: its cache keeps its memory across resets.
    RepeatSchedule schedule;
    long long computed = 0;
    long long replayed = 0;
    long long checksum = 0;
    std::chrono::steady_clock::duration computing{};
    std::chrono::steady_clock::duration replaying{};

    for (const RepeatState& item : items) {
        const Day start = item.nextDate;
        const Day horizon = start.addingYears(kYears);
        schedule.state = item;

        auto t0 = std::chrono::steady_clock::now();
        schedule.initializeForReport(0);
        while (schedule.state.nextDate < horizon) {
            schedule.advanceToNextDate();
            ++computed;
        }
        auto t1 = std::chrono::steady_clock::now();
        computing += t1 - t0;
        checksum += schedule.state.nextDate.dayCount();

        schedule.rollbackToBeforeDate(start);
        t0 = std::chrono::steady_clock::now();
        while (schedule.state.nextDate < horizon) {
            schedule.advanceToNextDate();
            ++replayed;
        }
        t1 = std::chrono::steady_clock::now();
        replaying += t1 - t0;
        checksum -= schedule.state.nextDate.dayCount();
    }

    std::printf("repeat-rule engine: %d items, %d years each\n", kItems, kYears);
    std::printf("  computing: %lld steps in %.3f s = %.2f million steps/s\n", computed, seconds(computing),
                static_cast<double>(computed) / seconds(computing) / 1e6);
    std::printf("  replaying: %lld steps in %.3f s = %.2f million steps/s\n", replayed, seconds(replaying),
                static_cast<double>(replayed) / seconds(replaying) / 1e6);
    std::printf("  (checksum %lld)\n", checksum);
    return checksum == 0 && computed == replayed ? 0 : 1;
}
