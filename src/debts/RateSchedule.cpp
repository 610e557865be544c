/*
 * Computes a period's charge from an entry's terms and the part of an amount that bears interest.
 * interestAndFee takes the factor from percentageFactor and passes it to interestAndFeeWithFactor,
 * which a caller holding a factor can call directly. Nothing is stored between calls.
 */
#include "debts/RateSchedule.h"

namespace vz::rate_schedule {

Decimal interestAndFee(const EntryTerms& terms, const Decimal& amount, const Decimal& pendingInterest,
                       const Decimal& periodsPerYear) {
    return interestAndFeeWithFactor(terms, percentageFactor(terms, periodsPerYear), amount, pendingInterest);
}

std::optional<Decimal> percentageFactor(const EntryTerms& terms, const Decimal& periodsPerYear) {
    if (terms.kind == EntryKind::MinimumPayment) return terms.apr / Decimal(100);
    // One period of the yearly rate, as interestForOnePeriod takes it.
    if (periodsPerYear.isZero()) return std::nullopt;
    return terms.apr / Decimal(100) / periodsPerYear;
}

Decimal interestAndFeeWithFactor(const EntryTerms& terms, const std::optional<Decimal>& factor,
                                 const Decimal& amount, const Decimal& pendingInterest) {
    // Pending interest enters exactly once, here or in the base. With amount 1000, pending 20, a
    // 12 percent rate over 12 periods, fee 5 and Sum, the result is 10.20 + 5 = 15.20 when not
    // accrued, and 10 + 5 + 20 = 35 when accrued.
    const Decimal heldBack = terms.interestAccrued ? pendingInterest : Decimal();
    const Decimal base = terms.interestAccrued ? amount : amount + pendingInterest;
    const Decimal part = factor ? roundCurrency(base * *factor) : Decimal();
    Decimal combined;
    switch (terms.composition) {
    case static_cast<int>(Composition::Sum):
        combined = terms.monthlyFee + part;
        break;
    case static_cast<int>(Composition::Lesser):
        combined = part < terms.monthlyFee ? part : terms.monthlyFee;
        break;
    case static_cast<int>(Composition::Greater):
        combined = part > terms.monthlyFee ? part : terms.monthlyFee;
        break;
    default:
        break;
    }
    return roundCurrency(combined + heldBack);
}

bool isComplex(const EntryTerms& terms) {
    if (terms.interestAccrued) return true;
    return terms.kind == EntryKind::MinimumPayment ? !terms.apr.isZero() : !terms.monthlyFee.isZero();
}

std::span<const ChargeRecord> chargesInGraceWindow(std::span<const ChargeRecord> charges,
                                                   const Decimal& billingPeriod,
                                                   const Decimal& gracePeriods) {
    std::size_t start = charges.size();
    // Stops at the first charge outside its window, so an earlier one still inside would be missed
    // if billing periods fell along the list.
    while (start > 0 && billingPeriod < charges[start - 1].billingPeriod + gracePeriods)
        --start;
    return charges.subspan(start);
}

Decimal interestBearingBase(const Decimal& amount, std::span<const ChargeRecord> charges,
                            const Decimal& billingPeriod, const Decimal& gracePeriods) {
    Decimal base = amount;
    for (const ChargeRecord& charge : charges) {
        if (!(billingPeriod < charge.billingPeriod + gracePeriods)) continue;
        base -= charge.amount;
        // Clamping inside the loop makes the order matter: 50 less charges of 80 and -20 goes to
        // 0, then 20, where a single clamp at the end would give 0.
        if (base.isNegative()) base = Decimal();
    }
    return base;
}

} // namespace vz::rate_schedule
