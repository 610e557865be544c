#pragma once
// What expenses ask of debts for their share of the household's cash output: each debt's
// yearly minimum payments. Debts live in the debts layer, above this one, and implement it.

#include "platform/Decimal.h"

namespace vz {

class Context;

class DebtMinimumFees {
public:
    virtual Decimal yearlyMinimumFees() const = 0;

protected:
    DebtMinimumFees() = default;
    DebtMinimumFees(const DebtMinimumFees&) = default;
    DebtMinimumFees& operator=(const DebtMinimumFees&) = default;
    ~DebtMinimumFees() = default;
};

// The sum over every "Debt" record of the context that gives its minimum fees.
Decimal totalYearlyMinimumFeesInContext(Context* context);

} // namespace vz
