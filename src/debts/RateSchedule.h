#pragma once
// The arithmetic of a line item's two dated schedules, interest rates and minimum-payment
// rules, as pure functions over values: the formula that turns an amount into a period's
// interest and fee (a rate) or into a minimum payment (a rule), the choice of the entry active
// on a date, the check of a proposed start date, and the interest-bearing base that leaves out
// charges still inside their grace window. The record classes (ManagedRateObject,
// ManagedLineItem) read their stored values into these types and call in here.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "platform/Day.h"
#include "platform/Decimal.h"

namespace vz {

namespace rate_schedule {

// Which schedule an entry belongs to: entity "Rate" or "MinimumPayment".
enum class EntryKind { Rate, MinimumPayment };

// "composition": how the percentage part and the fixed fee combine. Any other stored code
// makes the combined result zero.
enum class Composition : int { Sum = 0, Lesser = 1, Greater = 2 };

// The stored terms of one entry; missing numbers read as zero.
struct EntryTerms {
    EntryKind kind = EntryKind::Rate;
    Decimal apr;        // percent: a yearly rate, or the share of the amount a minimum payment takes
    Decimal monthlyFee; // a fixed amount per period
    int composition = static_cast<int>(Composition::Sum);
    bool interestAccrued = false; // pending interest goes onto the result instead of the base
};

// The formula. With "interestAccrued" the pending interest is held back and added to the
// result, otherwise it joins the amount first. The percentage part is base x apr / 100 for a
// minimum-payment rule and one period's interest at apr for a rate (the yearly rate split over
// `periodsPerYear`; no periods give none); it is rounded to cents, combined with the fee by the
// composition code, and the sum with what was held back is rounded to cents again.
Decimal interestAndFee(const EntryTerms& terms, const Decimal& amount, const Decimal& pendingInterest,
                       const Decimal& periodsPerYear);

// What the percentage part multiplies its base by: apr / 100 for a minimum-payment rule, one
// period's share of the yearly rate for a rate; none for a rate without periods. Computed with
// the formula's own operations, so a run may keep it per entry and get the same results.
std::optional<Decimal> percentageFactor(const EntryTerms& terms, const Decimal& periodsPerYear);
// The formula with the factor already taken.
Decimal interestAndFeeWithFactor(const EntryTerms& terms, const std::optional<Decimal>& factor,
                                 const Decimal& amount, const Decimal& pendingInterest);

// An entry is complex when its pending interest is accrued, or when a minimum-payment rule
// takes a percentage, or a rate charges a fee.
bool isComplex(const EntryTerms& terms);

// Index of the entry active on `date` among entries sorted by start date ascending: the last
// one starting on or before the date, or the first when every entry starts later. A missing
// start counts as earlier than every day. None for an empty list.
template <class Entry, class StartOf>
std::optional<std::size_t> activeEntryIndex(const std::vector<Entry>& sorted, const Day& date,
                                            StartOf startOf) {
    if (sorted.empty()) return std::nullopt;
    for (std::size_t i = sorted.size(); i-- > 0;) {
        const std::optional<Day> start = startOf(sorted[i]);
        if (!start || *start <= date) return i;
    }
    return 0;
}

// One charge of a run that may still be inside its grace window.
struct ChargeRecord {
    Decimal amount;
    Day date;
    Decimal billingPeriod; // the debt's billing period when the charge was made
};

// The amount that bears interest: `amount` less every charge still in its grace window (the
// debt's billing period is below the charge's period plus `gracePeriods`), never below zero
// after any one charge. Charges are only read.
Decimal interestBearingBase(const Decimal& amount, std::span<const ChargeRecord> charges,
                            const Decimal& billingPeriod, const Decimal& gracePeriods);
// The charges still in their grace window when their billing periods never fall along the
// list: those form its tail, found from the end without reading the older charges.
std::span<const ChargeRecord> chargesInGraceWindow(std::span<const ChargeRecord> charges,
                                                   const Decimal& billingPeriod, const Decimal& gracePeriods);

} // namespace rate_schedule
} // namespace vz
