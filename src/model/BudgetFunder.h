#pragma once
// What a bank account asks of each of its incomes when a budget joins, leaves, is archived or
// comes back: to give the budget a funding source of its own, or to take it away (its amount
// going back to the primary budget's source). Incomes implement it; accounts and budgets reach
// them through this interface only.

#include "platform/store/ManagedObject.h"

namespace vz {

class ManagedBudgetObject;

class BudgetFunder {
public:
    virtual void addFundingSourceForEnvelope(ManagedBudgetObject* budget) = 0;
    virtual void removeFundingSourceForEnvelope(ManagedBudgetObject* budget) = 0;

protected:
    ~BudgetFunder() = default;
};

// Sends every income of the account's "incomes" the addition (or removal) of the budget's
// funding source.
void updateFundingSourcesOfIncomes(const ManagedObject& account, ManagedBudgetObject* budget, bool adding);

} // namespace vz
