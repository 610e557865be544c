/*
 * Works out the interest of one compounding period and remembers results per principal, rate and
 * compounding number. A request first settles the schedule, then probes an open-addressed table.
 * On a miss it brings the periodic rate up to date, multiplies by a quick fixed-point route or,
 * where that does not apply, by exact Decimal arithmetic, and stores the result. The table, the
 * periods per year, the periodic rate and the quick factor each depend on the schedule, so
 * useSchedule must run before any of them is read.
 */
#include "model/CompoundInterest.h"

#include <array>
#include <bit>

namespace vz {

namespace {

// Bits from bitsUsed upwards are ignored: mask 130 has bits 1 and 7 set and counts as 1 when seven
// bits are used. bitsUsed must stay below 32, the width of the shifted value.
int setBits(int mask, unsigned bitsUsed) {
    const unsigned m = static_cast<unsigned>(mask) & ((1U << bitsUsed) - 1U);
    return std::popcount(m);
}

// The quotient is narrowed to single precision before it becomes a Decimal, so 365 / 30 keeps
// about seven significant digits. Results depend on this rounding.
Decimal fromQuotient(double value) {
    return Decimal::fromFloat(static_cast<float>(value));
}

} // namespace

Decimal multiplierForCompounding(const CompoundingSchedule& s) {
    using repeat::CustomRule;
    using repeat::Rule;
    // Must precede the clamp of the multiplier below, which would turn this 0 into 1 and give 365
    // instead of 100.
    if (s.repeatRule == Rule::EveryDay && s.repeatMultiplier == 0 &&
        s.customRepeatRule == CustomRule::EveryNDays)
        return Decimal(100);
    if (s.repeatRule == Rule::Never) return Decimal(1);
    if (!repeat::isKnown(s.repeatRule)) return Decimal();
    // A multiplier below 1 counts as 1, which also keeps the divisions below away from zero.
    const double n = s.repeatMultiplier < 1 ? 1.0 : static_cast<double>(s.repeatMultiplier);
    switch (s.customRepeatRule) {
    case CustomRule::EveryNDays:
        return fromQuotient(365.0 / n);
    case CustomRule::EveryNWeeks:
        // Every second week on three chosen days gives 52 / 2 * 3 = 78 periods a year. With no day
        // chosen the count is zero, and callers then charge no interest.
        return fromQuotient(52.0 / n * setBits(s.daysOfWeek, 7));
    case CustomRule::EveryNMonths:
    case CustomRule::EveryNMonthsOnWeekday:
    case CustomRule::EveryNMonthsOnLastWeekday:
        return fromQuotient(12.0 / n * setBits(s.daysOfMonth, 31));
    case CustomRule::EveryNYears:
        // One period per chosen day of each chosen month: 15 January and 15 July is two.
        return fromQuotient(static_cast<double>(setBits(s.monthsOfYear, 12)) * setBits(s.daysOfMonth, 31) /
                            n);
    default:
        return Decimal();
    }
}

Decimal interestForOnePeriod(const Decimal& principal, const Decimal& ratePercent,
                             const Decimal& periodsPerYear) {
    // Guards the division below. For 1000 at 12 percent and 12 periods the periodic rate is 0.01
    // and the interest 10.00.
    if (periodsPerYear.isZero()) return Decimal();
    const Decimal periodicRate = ratePercent / Decimal(100) / periodsPerYear;
    return roundCurrency(principal * periodicRate);
}

// The schedule is not part of the key or the hash, because useSchedule empties the table whenever
// it changes.
std::size_t CompoundInterestCache::hashOf(const Key& k) noexcept {
    std::size_t h = k.principal.hash();
    h ^= k.rate.hash() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<int>()(k.compounding) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

void CompoundInterestCache::clear() noexcept {
    size_ = 0;
    // Raising the generation makes every stored slot stale at once without touching it, and the
    // storage is kept for reuse. After a wrap, a slot stamped long ago could match again, hence
    // the full reset.
    if (++generation_ == 0) { // wrapped: no slot may look occupied
        for (Slot& slot : slots_)
            slot.generation = 0;
        generation_ = 1;
    }
}

namespace {

// Equal bits are equal amounts; other cohorts of the same amount compare by value.
bool sameAmount(const Decimal& a, const Decimal& b) noexcept {
    return a.isIdenticalTo(b) || a == b;
}

} // namespace

// Returns the slot holding the key or the free slot where it belongs; the caller tells them apart
// by the generation. The table must not be empty, and its size must be a power of two for the mask
// to work. The probe ends because interest keeps at least half the slots free.
CompoundInterestCache::Slot& CompoundInterestCache::slotFor(const Key& key, std::size_t hash) noexcept {
    const std::size_t mask = slots_.size() - 1;
    // The hash's high bits spread over the table (Fibonacci hashing).
    for (std::size_t i = (hash * 0x9e3779b97f4a7c15ULL) >> 32 & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.generation != generation_) return slot;
        if (slot.key.compounding == key.compounding && sameAmount(slot.key.principal, key.principal) &&
            sameAmount(slot.key.rate, key.rate))
            return slot;
    }
}

void CompoundInterestCache::grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::uint32_t oldGeneration = generation_;
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    // Must be set before slotFor runs, which judges slots by it. Stale slots are dropped and live
    // ones find new places under the larger mask, so size_ stays right.
    generation_ = 1;
    for (Slot& slot : old) {
        if (slot.generation != oldGeneration) continue;
        Slot& moved = slotFor(slot.key, hashOf(slot.key));
        moved = std::move(slot);
        moved.generation = generation_;
    }
}

const Decimal& CompoundInterestCache::periodicRate(const Decimal& ratePercent) {
    if (!periodsPerYear_) {
        periodsPerYear_ = multiplierForCompounding(schedule_);
        rateAsked_.reset();
    }
    // Compared by representation, not by value, since the exponent and coefficient taken below may
    // differ between equal amounts. A new rate also voids the quick factor, which was built from
    // the old one.
    if (!rateAsked_ || !rateAsked_->isIdenticalTo(ratePercent)) {
        periodicRate_.reset();
        quickKnown_ = false;
        quickUsable_ = false;
        if (!periodsPerYear_->isZero()) {
            periodicRate_ = ratePercent / Decimal(100) / *periodsPerYear_;
            const Decimal::Parts parts = periodicRate_->parts();
            rateNegative_ = parts.negative;
            rateExponent_ = parts.exponent;
            rateCoefficientHigh_ = parts.coefficientHigh;
            rateCoefficientLow_ = parts.coefficientLow;
        }
        rateAsked_ = ratePercent;
    }
    static const Decimal none;
    // periodicRate_ stays empty when the schedule has no periods; callers in this class test it
    // directly.
    return periodicRate_ ? *periodicRate_ : none;
}

void CompoundInterestCache::useSchedule(const CompoundingSchedule& schedule) {
    if (schedule == schedule_) return;
    clear();
    schedule_ = schedule;
    periodsPerYear_.reset();
    rateAsked_.reset();
    quickKnown_ = false;
    quickUsable_ = false;
}

namespace {

// An unsigned integer of 256 bits, for working out the quick product's factor once.
struct Wide256 {
    std::array<std::uint64_t, 4> words{}; // least significant first

    bool bit(int i) const noexcept {
        return ((words[static_cast<std::size_t>(i / 64)] >> (i % 64)) & 1U) != 0;
    }
    void setBit(int i) noexcept { words[static_cast<std::size_t>(i / 64)] |= std::uint64_t{1} << (i % 64); }
    // False when the result would not fit.
    bool shiftLeftOne(bool in) noexcept {
        if ((words[3] >> 63) != 0) return false;
        // Runs from the top word down, so each word takes the carry bit of a neighbour not yet
        // shifted.
        for (std::size_t i = 3; i > 0; --i)
            words[i] = words[i] << 1 | words[i - 1] >> 63;
        words[0] = words[0] << 1 | (in ? 1U : 0U);
        return true;
    }
    bool timesTen() noexcept {
        __extension__ typedef unsigned __int128 Wide;
        std::uint64_t carry = 0;
        for (std::uint64_t& w : words) {
            const Wide product = Wide{w} * 10 + carry;
            w = static_cast<std::uint64_t>(product);
            carry = static_cast<std::uint64_t>(product >> 64);
        }
        return carry == 0;
    }
    bool operator>=(const Wide256& other) const noexcept {
        for (std::size_t i = 4; i-- > 0;)
            if (words[i] != other.words[i]) return words[i] > other.words[i];
        return true;
    }
    // Needs this value to be at least the other; scaledQuotient checks that first.
    void subtract(const Wide256& other) noexcept {
        std::uint64_t borrow = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::uint64_t w = words[i];
            const std::uint64_t take = other.words[i] + borrow;
            // The first test catches a word of all ones plus a borrow: take wraps to 0, the word
            // stays as it is and the borrow passes on.
            borrow = (take < borrow || w < take) ? 1U : 0U;
            words[i] = w - take;
        }
    }
};

// floor(coefficient x 2^shift / 10^power) when it is below 2^128; false otherwise (and when
// 10^power or the numerator passes 256 bits).
bool scaledQuotient(std::uint64_t coefficientHigh, std::uint64_t coefficientLow, int shift, int power,
                    std::uint64_t& high, std::uint64_t& low) {
    Wide256 divisor;
    divisor.words[0] = 1;
    for (int i = 0; i < power; ++i)
        if (!divisor.timesTen()) return false;
    Wide256 numerator;
    numerator.words[0] = coefficientLow;
    numerator.words[1] = coefficientHigh;
    for (int i = 0; i < shift; ++i)
        if (!numerator.shiftLeftOne(false)) return false;
    // Long division, one bit at a time; the remainder stays below the divisor.
    Wide256 quotient;
    Wide256 remainder;
    for (int i = 255; i >= 0; --i) {
        if (!remainder.shiftLeftOne(numerator.bit(i))) return false;
        if (remainder >= divisor) {
            remainder.subtract(divisor);
            // A quotient bit at 128 or above would not fit the two result words.
            if (i >= 128) return false;
            quotient.setBit(i);
        }
    }
    high = quotient.words[1];
    low = quotient.words[0];
    return true;
}

} // namespace

void CompoundInterestCache::prepareQuickProduct(const Decimal& principal) {
    quickHigh_ = principal.rawHigh();
    // Set before the early returns, so a principal the quick route refuses is not examined again
    // until its high word, the rate or the schedule changes.
    quickKnown_ = true;
    quickUsable_ = false;
    const Decimal::Parts p = principal.parts();
    // Only a coefficient held in the low word: then every principal of this high word has its
    // coefficient there, with this sign and exponent.
    if (p.coefficientHigh != 0 || p.coefficientLow != principal.rawLow()) return;
    // A product whose exponent reaches the cents is returned unrounded: exact path. (Its
    // coefficient could only be cut to 34 digits, raising the exponent, past 10^31.)
    if (p.exponent + rateExponent_ >= -2) return;
    // The power is the number of digits to drop to reach cents: exponents -2 and -3 add up to -5,
    // so the product of the coefficients is divided by 10^3. Folding that division into the factor
    // leaves none per principal.
    if (!scaledQuotient(rateCoefficientHigh_, rateCoefficientLow_, kQuickFractionBits,
                        -2 - (p.exponent + rateExponent_), factorHigh_, factorLow_))
        return;
    // A zero with exponent -2 supplies the high word for results in cents, negative when the signs
    // of principal and rate differ.
    quickResultHigh_ = Decimal::fromParts({p.negative != rateNegative_, 0, 0, -2}).rawHigh();
    quickUsable_ = true;
}

bool CompoundInterestCache::quickPeriodProduct(const Decimal& principal, Decimal& out) {
    if (!quickKnown_ || principal.rawHigh() != quickHigh_) prepareQuickProduct(principal);
    return quickUsable_ && quickCents(principal.rawLow(), out);
}

// Call only after periodicRate has run for this rate and periodicRate_ holds a value: both routes
// use that state, and the exact one dereferences it.
Decimal CompoundInterestCache::periodProduct(const Decimal& principal) {
    if (Decimal quick; quickPeriodProduct(principal, quick)) return quick;
    return roundCurrency(principal * *periodicRate_);
}

// Neither reads nor fills the table, but still reuses the kept periodic rate and quick factor.
Decimal CompoundInterestCache::computePeriodInterest(const Decimal& principal, const Decimal& ratePercent,
                                                     const CompoundingSchedule& schedule) {
    useSchedule(schedule);
    periodicRate(ratePercent);
    return periodicRate_ ? periodProduct(principal) : Decimal();
}

Decimal CompoundInterestCache::interest(const Decimal& principal, const Decimal& ratePercent, int compounding,
                                        const CompoundingSchedule& schedule) {
    useSchedule(schedule);
    const Key key{principal, ratePercent, compounding};
    const std::size_t hash = hashOf(key);
    // A table without slots cannot be probed, as slotFor would read past its end.
    if (!slots_.empty()) {
        const Slot& found = slotFor(key, hash);
        if (found.generation == generation_) return found.result;
    }
    // Past the limit everything is dropped at once rather than one entry at a time.
    if (size_ > kLimit) clear();
    // Same quotient and rounding as interestForOnePeriod, with the period's rate kept.
    periodicRate(ratePercent);
    const Decimal result = periodicRate_ ? periodProduct(principal) : Decimal();
    // Keeps the table at most half full: the first entry creates 16 slots, and the ninth, with 18
    // > 16, doubles them to 32.
    if ((size_ + 1) * 2 > slots_.size()) grow();
    // Probed again because clear or grow may have changed where the key belongs.
    Slot& slot = slotFor(key, hash);
    slot.key = key;
    slot.result = result;
    slot.generation = generation_;
    ++size_;
    return result;
}

Decimal CompoundInterestCache::compound(const Decimal& principal, const Decimal& ratePercent, int compounding,
                                        const CompoundingSchedule& schedule) {
    // For a schedule without periods the interest is a default Decimal.
    return principal + interest(principal, ratePercent, compounding, schedule);
}

} // namespace vz
