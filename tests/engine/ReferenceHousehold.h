#pragma once
// The reference household of the run's tests and of bench/plan, and the builders of the tests'
// own households, from the shared recipe in tools/household (which the sample document is made
// from too). Every date is fixed, from January 2011.

#include <QString>

#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "debts/ManagedRateObject.h"
#include "household/HouseholdBuilder.h"
#include "household/ReferenceHousehold.h"
#include "model/ManagedBudgetObject.h"
#include "model/ManagedFundingSourceObject.h"
#include "model/ManagedIncomeObject.h"
#include "model/ManagedTransactionObject.h"
#include "model/ScheduleCodes.h"
#include "platform/store/Context.h"
#include "platform/store/UndoManager.h"

namespace vz::test {

using household::HouseholdBuilder;
using household::ReferenceHousehold;

// Builds the reference household into the context (usually a new document's).
inline void buildReferenceHousehold(Context& context) {
    household::buildReferenceHousehold(context);
}

} // namespace vz::test
