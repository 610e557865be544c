#pragma once
// The sample document shown to a new user: the reference household (tools/household) with its
// schedules starting three months before the day the document is made, a ledger of those
// months (every income, bill, transfer and debt payment that came due, with the debts'
// interest, some shopping with splits and money set aside in budgets), two more budgets, every
// schedule moved on past that day, and the report pane set to the first payoff order.

#include "platform/Day.h"

namespace vz {

class Document;

// Fills a new, empty document with the household, its ledger dated up to `today` and nothing
// after it. Writes with undo registration off, so the document has nothing to undo.
void buildDemoHousehold(Document& document, Day today);

} // namespace vz
