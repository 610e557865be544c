#pragma once
// Compound interest of one period. A scheduled item charges or earns interest once per
// occurrence, so the yearly rate is split into as many periods as the item's repeat rule has
// occurrences per year, and each occurrence applies one period's interest to the balance the
// previous ones left.

#include <cstddef>
#include <unordered_map>

#include "model/ScheduleCodes.h"
#include "platform/Decimal.h"

namespace vz {

// The repeat-rule fields that decide the periods per year.
struct CompoundingSchedule {
    repeat::Rule repeatRule = repeat::Rule::EveryDay;
    repeat::CustomRule customRepeatRule = repeat::CustomRule::EveryNDays;
    int repeatMultiplier = 0; // every N
    int daysOfWeek = 0;       // bits 0-6
    int daysOfMonth = 0;      // bits 0-30
    int monthsOfYear = 0;     // bits 0-11
    bool operator==(const CompoundingSchedule&) const = default;
};

// Periods per year of a schedule: 100 when rule, custom rule and multiplier are all 0; 1 for a
// never-repeating rule; 0 for a rule outside 0-5 or an unknown custom rule; otherwise by the
// custom rule 365/N, 52/N per chosen weekday, 12/N per chosen day of the month, or (yearly)
// chosen months x chosen days / N. A multiplier below 1 counts as 1. The quotient is taken in
// double precision and narrowed to a float, as the stored rule's arithmetic always did.
Decimal multiplierForCompounding(const CompoundingSchedule& schedule);

// The interest of one period: principal x rate / 100 / periods, rounded to cents (banker's
// rounding). No periods (an unusable rule) give no interest.
Decimal interestForOnePeriod(const Decimal& principal, const Decimal& ratePercent,
                             const Decimal& periodsPerYear);

// Per-item cache of period interest, keyed by principal, rate and compounding code (which takes
// no part in the arithmetic; it only separates entries). It holds the schedule its entries were
// computed under and empties itself when asked with another one, so a change of the rule
// fields by any path (a setter, undo, a context rollback, a primitive write) reaches the next
// answer; the owner may also clear it. Bounded: a new key arriving while more than kLimit
// entries are held empties the cache first. Used on the thread of its item only.
class CompoundInterestCache {
public:
    static constexpr std::size_t kLimit = 500;

    Decimal interest(const Decimal& principal, const Decimal& ratePercent, int compounding,
                     const CompoundingSchedule& schedule);
    // principal + interest(...), without further rounding.
    Decimal compound(const Decimal& principal, const Decimal& ratePercent, int compounding,
                     const CompoundingSchedule& schedule);
    void clear() noexcept { entries_.clear(); }
    std::size_t size() const noexcept { return entries_.size(); }

private:
    struct Key {
        Decimal principal;
        Decimal rate;
        int compounding = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    std::unordered_map<Key, Decimal, KeyHash> entries_;
    CompoundingSchedule schedule_; // the rule fields the entries were computed under
};

} // namespace vz
