#pragma once
// The payment plan on a document: the future transactions a saved run left in its main
// context, with the plan's description in the metadata.
//
// - Saving turns a finished run's rows into the plan's future transactions on the main thread,
//   in one call with no event processing. Every row's item and envelope is looked up first; when
//   one is missing nothing changes and the error names it. Then, in one undo step, the old plan
//   is deleted, the new one written and the plan's metadata keys set from the run's own result;
//   the document is saved last. A failure while writing takes the step back: the old plan, its
//   keys and both undo stacks are as they were, and nothing is saved.
// - Undo and redo of a save or a deletion also put the plan's metadata keys back, although
//   metadata changes are otherwise never undone.
// - Main thread only. A save or a deletion is one undo step of its own (begun inside another
//   user action, a part of that one).

#include <functional>
#include <optional>
#include <vector>

#include "model/ReportRow.h"
#include "platform/Day.h"
#include "platform/Decimal.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace vz {

class Context;
class Document;
class ManagedDebtObject;
class ManagedAccountObject;
class ManagedObject;
class ManagedTransactionObject;
class Report;

// What a finished run leaves for saving: its rows and its own parameters, so that saving
// never reads whatever a later run recorded.
struct PlanRunResult {
    ReportRows rows;
    int sortOrder = 0;
    ValueMap options; // without "roc" and "useCachedReports"
    std::optional<Day> endDate;
    std::optional<Day> debtFreeDate;
    std::optional<Decimal> totalInterest;
    bool cancelled = false;
    bool failed = false;

    // The result of `report`'s last run, which returned `rows` (none: it could not run).
    static PlanRunResult fromRun(const Report& report, std::optional<ReportRows> rows, int sortOrder,
                                 const ValueMap& options, std::optional<Day> endDate, bool cancelled);
    // Only a run that finished without error can become the plan.
    bool canBeSaved() const noexcept { return !cancelled && !failed; }
};

namespace paymentplan {

// Called with the fraction of the whole work each step makes.
using ProgressRecorder = std::function<void(float step)>;

// The plan transactions ("future" true) of a context.
std::vector<ManagedTransactionObject*> futureTransactions(Context* context);
bool hasPaymentPlan(Document& document);

// Deletes the plan's transactions in one undo step and removes "paymentPlan",
// "paymentPlanParameters" and "paymentPlanDate" (the pay-off date and interest stay);
// paymentPlanMayBeDirty becomes false. Returns how many were deleted. An exception part way
// (the recorder's, a listener's) takes the deletion back, leaving the plan, its keys and both
// undo stacks as they were, and propagates.
std::size_t deletePaymentPlan(Document& document, const ProgressRecorder& recorder = {},
                              std::size_t addingBack = 0);

// Replaces the plan by the run's rows and saves the document. An error, with nothing changed,
// when the run cannot be saved or an item or envelope a row needs is missing; an error after
// the plan was written when only the file could not be written.
[[nodiscard]] std::optional<Error> savePaymentPlan(Document& document, const PlanRunResult& run,
                                                   const ProgressRecorder& recorder = {});

// The accounts (by name), then the debts (by name). With `revolving` only liquid accounts and
// revolving debts; without `archived` only unarchived ones.
std::vector<ManagedObject*> debtsAndAccounts(Document& document, bool archived = false,
                                             bool revolving = true);

} // namespace paymentplan
} // namespace vz
