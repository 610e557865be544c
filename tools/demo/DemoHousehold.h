#pragma once
// The sample household shown to a new user: a checking and a savings account with budgets,
// incomes and bills, credit cards and loans with dated rates and minimum-payment rules, and a
// ledger of the last months' transactions. The whole recipe is one function, so richer items
// join it as the model grows.

#include "platform/Day.h"

namespace vz {

class Document;

// Fills a new, empty document with the household, its ledger dated up to `today`. Writes with
// undo registration off, so the document has nothing to undo.
void buildDemoHousehold(Document& document, Day today);

} // namespace vz
