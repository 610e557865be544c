#pragma once
// Compound interest of one period. A scheduled item charges or earns interest once per
// occurrence, so the yearly rate is split into as many periods as the item's repeat rule has
// occurrences per year, and each occurrence applies one period's interest to the balance the
// previous ones left.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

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
    // The same interest computed afresh, with only the period's rate kept: for principals that
    // rarely repeat (a balance that moves every period), where the table costs more than it
    // saves. The table is left as it is (emptied when the schedule differs).
    Decimal periodInterest(const Decimal& principal, const Decimal& ratePercent,
                           const CompoundingSchedule& schedule) {
        // The common call repeats the schedule and rate of the last one with a principal of
        // the same sign and exponent: straight to the quick product.
        if (quickUsable_ && principal.rawHigh() == quickHigh_ && schedule == schedule_ &&
            rateAsked_->isIdenticalTo(ratePercent))
            if (Decimal quick; quickCents(principal.rawLow(), quick)) return quick;
        return computePeriodInterest(principal, ratePercent, schedule);
    }
    void clear() noexcept;
    std::size_t size() const noexcept { return size_; }

private:
    struct Key {
        Decimal principal;
        Decimal rate;
        int compounding = 0;
        bool operator==(const Key&) const = default;
    };
    static std::size_t hashOf(const Key& k) noexcept;
    // One slot of the open-addressed table; it holds an entry while its generation is the
    // table's, so emptying the table is one increment.
    struct Slot {
        Key key;
        Decimal result;
        std::uint32_t generation = 0;
    };
    // The slot of a key: the one holding it, else the free one where it belongs.
    Slot& slotFor(const Key& key, std::size_t hash) noexcept;
    void grow();
    // Empties the table and forgets the periods when the schedule is another one.
    void useSchedule(const CompoundingSchedule& schedule);
    // The schedule's periods per year, and the rate of one period at the last rate asked
    // (matched on its exact bits, so that the quotient is the one that rate gives).
    const Decimal& periodicRate(const Decimal& ratePercent);
    // roundCurrency(principal x periodicRate_), which must be present.
    Decimal periodProduct(const Decimal& principal);
    // The same product in integers where that cannot differ from the exact decimal one: the
    // coefficient times a fixed-point factor to cents, whose error bound keeps it clear of a
    // half cent. False (out left alone) when the exact path must decide.
    bool quickPeriodProduct(const Decimal& principal, Decimal& out);
    void prepareQuickProduct(const Decimal& principal);
    Decimal computePeriodInterest(const Decimal& principal, const Decimal& ratePercent,
                                  const CompoundingSchedule& schedule);
    static constexpr int kQuickFractionBits = 124;
    // The quick product for a principal of the prepared high word with this coefficient: the
    // coefficient times factor_ (the cents per unit of coefficient, truncated to 124 fraction
    // bits) is within 2^-60 cent of the exact product. The exact path rounds the product to 34
    // digits first, which moves it by less than 2^-47 cent below 2^63 cents, and then to the
    // cent: more than 2^-40 cent from a half cent, both give the nearest cent.
    bool quickCents(std::uint64_t coefficient, Decimal& out) const {
        __extension__ typedef unsigned __int128 Wide;
        constexpr int kFractionBits = kQuickFractionBits;
        constexpr Wide kHalf = Wide{1} << (kFractionBits - 1);
        constexpr Wide kMargin = Wide{1} << (kFractionBits - 40);
        constexpr std::uint64_t kLowFractionMask = (std::uint64_t{1} << (kFractionBits - 64)) - 1;
        // The 192-bit product, in three words: top, middle (high) and bottom (low).
        const Wide low = Wide{coefficient} * factorLow_;
        const Wide high = Wide{coefficient} * factorHigh_ + (low >> 64);
        const auto top = static_cast<std::uint64_t>(high >> 64);
        const auto middle = static_cast<std::uint64_t>(high);
        if (top >> (kFractionBits - 65) != 0) return false; // 2^63 cents or more
        const std::uint64_t whole = top << (128 - kFractionBits) | middle >> (kFractionBits - 64);
        const Wide fraction = Wide{middle & kLowFractionMask} << 64 | static_cast<std::uint64_t>(low);
        const Wide fromHalf = fraction > kHalf ? fraction - kHalf : kHalf - fraction;
        if (fromHalf <= kMargin) return false;
        out = Decimal::fromRaw(whole + (fraction > kHalf ? 1U : 0U), quickResultHigh_);
        return true;
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    std::uint32_t generation_ = 1;
    CompoundingSchedule schedule_; // the rule fields the entries were computed under
    std::optional<Decimal> periodsPerYear_;
    std::optional<Decimal> periodicRate_; // none: no periods (no interest) or not yet computed
    std::optional<Decimal> rateAsked_;    // the rate periodicRate_ is for
    // periodicRate_ for the quick product: its sign, exponent and coefficient; and for principals of the last
    // high word seen (one sign and exponent, the coefficient in the low word) whether the quick product
    // serves them, the coefficient's factor to cents and the high word of the result. Forgotten whenever the
    // schedule or the rate changes, so quickUsable_ means both are those of the last call.
    bool rateNegative_ = false;
    int rateExponent_ = 0;
    std::uint64_t rateCoefficientHigh_ = 0;
    std::uint64_t rateCoefficientLow_ = 0;
    bool quickKnown_ = false;
    bool quickUsable_ = false;
    std::uint64_t quickHigh_ = 0;
    std::uint64_t quickResultHigh_ = 0;
    std::uint64_t factorHigh_ = 0; // the factor to cents, in units of 2^-124
    std::uint64_t factorLow_ = 0;
};

} // namespace vz
