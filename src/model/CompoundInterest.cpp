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

std::size_t CompoundInterestCache::KeyHash::operator()(const Key& k) const noexcept {
    std::size_t h = k.principal.hash();
    h ^= k.rate.hash() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<int>()(k.compounding) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

Decimal CompoundInterestCache::interest(const Decimal& principal, const Decimal& ratePercent, int compounding,
                                        const CompoundingSchedule& schedule) {
    if (!(schedule == schedule_)) {
        entries_.clear();
        schedule_ = schedule;
    }
    Key key{principal, ratePercent, compounding};
    if (const auto it = entries_.find(key); it != entries_.end()) return it->second;
    if (entries_.size() > kLimit) entries_.clear();
    const Decimal result = interestForOnePeriod(principal, ratePercent, multiplierForCompounding(schedule));
    entries_.emplace(std::move(key), result);
    return result;
}

Decimal CompoundInterestCache::compound(const Decimal& principal, const Decimal& ratePercent, int compounding,
                                        const CompoundingSchedule& schedule) {
    return principal + interest(principal, ratePercent, compounding, schedule);
}

} // namespace vz
