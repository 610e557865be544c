#include "model/CompoundInterest.h"

#include <bit>

namespace vz {

namespace {

int setBits(int mask, unsigned bitsUsed) {
    const unsigned m = static_cast<unsigned>(mask) & ((1U << bitsUsed) - 1U);
    return std::popcount(m);
}

Decimal fromQuotient(double value) {
    return Decimal::fromFloat(static_cast<float>(value));
}

} // namespace

Decimal multiplierForCompounding(const CompoundingSchedule& s) {
    using repeat::CustomRule;
    using repeat::Rule;
    if (s.repeatRule == Rule::EveryDay && s.repeatMultiplier == 0 &&
        s.customRepeatRule == CustomRule::EveryNDays)
        return Decimal(100);
    if (s.repeatRule == Rule::Never) return Decimal(1);
    if (!repeat::isKnown(s.repeatRule)) return Decimal();
    const double n = s.repeatMultiplier < 1 ? 1.0 : static_cast<double>(s.repeatMultiplier);
    switch (s.customRepeatRule) {
    case CustomRule::EveryNDays:
        return fromQuotient(365.0 / n);
    case CustomRule::EveryNWeeks:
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
    if (periodsPerYear.isZero()) return Decimal();
    const Decimal periodicRate = ratePercent / Decimal(100) / periodsPerYear;
    return roundCurrency(principal * periodicRate);
}

std::size_t CompoundInterestCache::hashOf(const Key& k) noexcept {
    std::size_t h = k.principal.hash();
    h ^= k.rate.hash() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<int>()(k.compounding) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

void CompoundInterestCache::clear() noexcept {
    size_ = 0;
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
    if (!rateAsked_ || !rateAsked_->isIdenticalTo(ratePercent)) {
        periodicRate_.reset();
        quickKnown_ = false;
        quickUsable_ = false;
        if (!periodsPerYear_->isZero()) {
            periodicRate_ = ratePercent / Decimal(100) / *periodsPerYear_;
            const Decimal::Parts parts = periodicRate_->parts();
            rateNegative_ = parts.negative;
            rateExponent_ = parts.exponent;
            __extension__ typedef unsigned __int128 Wide;
            rateCoefficient_ =
                static_cast<double>(static_cast<Wide>(parts.coefficientHigh) << 64 | parts.coefficientLow);
        }
        rateAsked_ = ratePercent;
    }
    static const Decimal none;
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

// The powers of ten a double holds exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kLargestExactPow10 = 22;

// value x 10^power with at most two roundings; false when the power is out of that reach.
bool scaledByPowerOfTen(double value, int power, double& out) {
    if (power >= 0) {
        if (power > kLargestExactPow10) return false;
        out = value * kExactPow10[power];
        return true;
    }
    power = -power;
    if (power <= kLargestExactPow10) {
        out = value / kExactPow10[power];
        return true;
    }
    if (power > 2 * kLargestExactPow10) return false;
    out = value / kExactPow10[kLargestExactPow10] / kExactPow10[power - kLargestExactPow10];
    return true;
}

} // namespace

void CompoundInterestCache::prepareQuickProduct(const Decimal& principal) {
    quickHigh_ = principal.rawHigh();
    quickKnown_ = true;
    quickUsable_ = false;
    const Decimal::Parts p = principal.parts();
    // Only a coefficient held in the low word: then every principal of this high word has its
    // coefficient there, with this sign and exponent.
    if (p.coefficientHigh != 0 || p.coefficientLow != principal.rawLow()) return;
    // A product whose exponent reaches the cents is returned unrounded: exact path. (Its
    // coefficient could only be cut to 34 digits, raising the exponent, past 10^31.)
    if (p.exponent + rateExponent_ >= -2) return;
    if (!scaledByPowerOfTen(rateCoefficient_, rateExponent_ + p.exponent + 2, factor_)) return;
    quickResultHigh_ = Decimal::fromParts({p.negative != rateNegative_, 0, 0, -2}).rawHigh();
    quickUsable_ = true;
}

bool CompoundInterestCache::quickPeriodProduct(const Decimal& principal, Decimal& out) {
    if (!quickKnown_ || principal.rawHigh() != quickHigh_) prepareQuickProduct(principal);
    return quickUsable_ && quickCents(principal.rawLow(), out);
}

Decimal CompoundInterestCache::periodProduct(const Decimal& principal) {
    if (Decimal quick; quickPeriodProduct(principal, quick)) return quick;
    return roundCurrency(principal * *periodicRate_);
}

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
    if (!slots_.empty()) {
        const Slot& found = slotFor(key, hash);
        if (found.generation == generation_) return found.result;
    }
    if (size_ > kLimit) clear();
    // Same quotient and rounding as interestForOnePeriod, with the period's rate kept.
    periodicRate(ratePercent);
    const Decimal result = periodicRate_ ? periodProduct(principal) : Decimal();
    if ((size_ + 1) * 2 > slots_.size()) grow();
    Slot& slot = slotFor(key, hash);
    slot.key = key;
    slot.result = result;
    slot.generation = generation_;
    ++size_;
    return result;
}

Decimal CompoundInterestCache::compound(const Decimal& principal, const Decimal& ratePercent, int compounding,
                                        const CompoundingSchedule& schedule) {
    return principal + interest(principal, ratePercent, compounding, schedule);
}

} // namespace vz
