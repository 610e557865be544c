#pragma once
// Moving the run events of an expense, a scheduled transfer or a debt back to the payday that
// pays for them: the last income (or incoming transfer) day of the bank account the money
// comes from, never earlier than the item's previous occurrence. One helper for every kind,
// so that the run set-up and the step to the next occurrence follow the same rule.

#include "model/RepeatDateObject.h"

namespace vz {

class RunAccount;

namespace income_mapping {

// Whether the item's "mapEventDateToIncome" or the run options' "mapEventDateToIncome" is true.
bool isRequested(const ManagedObject& item, const ValueMap& options);
// Whether the run options' "mapEventDateToIncome" is true.
bool isRequestedByOptions(const ValueMap& options);

// Run set-up: the current occurrence (its cached info and the item's "mappedEventDate") moves
// to the account's last income day on or before "nextDate". Nothing without an account.
void mapCurrentOccurrence(RepeatDateObject& item, const RunAccount* account);

// The step to the next occurrence: an info not mapped yet gets the account's last income day
// before its (mapped) date as its "mappedEventDate", unless that day lies before the cached
// occurrence just before it; without an account (a debt pays) the mapped date is removed. The
// info is marked as mapped either way and mapped only once.
DateInfo& mapOccurrence(RepeatDateObject& item, DateInfo& info, const RunAccount* account);

} // namespace income_mapping
} // namespace vz
