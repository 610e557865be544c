#pragma once
// The next change of a debt's quantity (its effective interest rate, its interest and fees or
// its minimum payment) as a value: the day the change takes effect, or never when the quantity
// never changes, and the value from that day on (the current value when it never changes).
// Ordered for the payoff orders: the sooner change first, and on the same day the larger new
// value first; never-changing debts sort last.

#include <compare>

#include "platform/Day.h"
#include "platform/Decimal.h"

namespace vz {

class RateComparisonObject {
public:
    RateComparisonObject() = default;
    RateComparisonObject(Day date, Decimal amount) : date_(date), amount_(amount) {}

    Day date() const noexcept { return date_; }
    void setDate(Day date) noexcept { date_ = date; }
    const Decimal& amount() const noexcept { return amount_; }
    void setAmount(const Decimal& amount) { amount_ = amount; }

    // -1 when this one sorts first, 1 when `other` does, 0 when they are alike.
    int compare(const RateComparisonObject& other) const noexcept {
        if (date_ != other.date_) return date_ < other.date_ ? -1 : 1;
        if (amount_ == other.amount_) return 0;
        return other.amount_ < amount_ ? -1 : 1;
    }
    bool operator==(const RateComparisonObject&) const = default;

private:
    Day date_ = Day::never();
    Decimal amount_;
};

} // namespace vz
