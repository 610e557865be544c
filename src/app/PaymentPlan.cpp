/*
 * Turns the rows of a finished run into future transactions in a document's context and keeps the
 * plan's metadata keys in step with them. savePaymentPlan converts every row in memory through
 * PlanBuilder before it touches the document, then opens a PlanUndoStep, has deleteInStep clear
 * the old plan, creates the new transactions in slices and writes the keys through applyPlanKeys.
 * deletePaymentPlan takes the same path without the creation. Both hold the metadata lock and the
 * document's refreshing flag around the step, and the step survives only if commit() is reached
 * before it is destroyed.
 */
#include "app/PaymentPlan.h"

#include <algorithm>
#include <map>
#include <type_traits>
#include <utility>

#include <QtGlobal>

#include "app/Document.h"
#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "engine/Report.h"
#include "model/EnvelopeOwner.h"
#include "model/ManagedBudgetObject.h"
#include "model/ManagedEnvelopeObject.h"
#include "model/ManagedExpenseObject.h"
#include "model/ManagedFundingSourceObject.h"
#include "model/ManagedIncomeObject.h"
#include "model/ManagedTransactionObject.h"
#include "model/ManagedTransferObject.h"
#include "model/TransactionTypes.h"
#include "platform/Exception.h"
#include "platform/ScopeGuard.h"
#include "platform/store/Context.h"
#include "platform/store/UndoManager.h"

namespace vz {

PlanRunResult PlanRunResult::fromRun(const Report& report, std::optional<ReportRows> rows, int sortOrder,
                                     const ValueMap& options, std::optional<Day> endDate, bool cancelled) {
    PlanRunResult result;
    // Missing rows and a reported error both count as failure. Rows that came together with an
    // error are still kept in the result, but canBeSaved() then refuses them.
    result.failed = !rows || report.reportError().has_value();
    if (rows) result.rows = std::move(*rows);
    result.sortOrder = sortOrder;
    result.options = options;
    // Erased from the result's copy, so the caller's map keeps both entries; erasing a key that is
    // absent does nothing.
    result.options.erase(QStringLiteral("roc"));
    result.options.erase(QStringLiteral("useCachedReports"));
    result.endDate = endDate;
    result.debtFreeDate = report.outtaDebtOnDate();
    result.totalInterest = report.totalInterestPaid();
    result.cancelled = cancelled;
    return result;
}

namespace paymentplan {
namespace {

// Pending changes are processed once per this many rows or deletions: listeners hear of a
// long plan in a few notices, and no notice grows huge.
constexpr std::size_t kSliceRows = 250;

const QString kPaymentPlan = QStringLiteral("paymentPlan");
const QString kParameters = QStringLiteral("paymentPlanParameters");
const QString kPlanDate = QStringLiteral("paymentPlanDate");
const QString kPayOffDate = QStringLiteral("paymentPlanPayOffDate");
const QString kInterestPaid = QStringLiteral("paymentPlanTotalInterestPaid");
const QString kUpgradedWarning = QStringLiteral("applicationUpgradedPaymentPlanWarning");

// The keys that undo has to restore together. currentPlanKeys takes its snapshot from this list
// and applyPlanKeys touches only the keys it is handed, so a key that savePaymentPlan sets but
// this list lacks would keep its new value after an undo.
const QStringList& planKeys() {
    static const QStringList keys{kPaymentPlan, kParameters,   kPlanDate,
                                  kPayOffDate,  kInterestPaid, kUpgradedWarning};
    return keys;
}

// Every plan key gets an entry, even one the document lacks, so that applying the snapshot later
// also clears keys that were set in the meantime.
ValueMap currentPlanKeys(Document& document) {
    ValueMap values;
    for (const QString& key : planKeys())
        values[key] = document.metadataValueForKey(key);
    return values;
}

// Sets the plan keys (null removes one) and registers the inverse, which in turn registers
// this change again, so that undo and redo move the keys with the plan's transactions.
void applyPlanKeys(Document& document, const ValueMap& values, const ValueMap& previous) {
    for (const auto& [key, value] : values)
        document.setMetadataValue(value, key);
    // The maps are captured by value because the registration outlives the caller's locals. The
    // document is captured by address and must therefore outlive the registration.
    Document* doc = &document;
    document.undoManager()->registerUndo(doc,
                                         [doc, values, previous] { applyPlanKeys(*doc, previous, values); });
}

// One undo step for a plan change. Committed, it closes as a step of its own; otherwise
// everything it did is taken back and neither undo stack keeps a trace of it, and the flag
// that the deletion clears comes back.
class PlanUndoStep {
public:
    // The dirty flag is read here, so the step has to be constructed before deleteInStep sets the
    // flag to false.
    explicit PlanUndoStep(Document& document)
        : document_(document), undo_(document.undoManager()), mayBeDirty_(document.paymentPlanMayBeDirty()) {
        undo_->beginUserAction();
    }
    // Runs on normal exit and while an exception unwinds, so nothing may escape it: an exception
    // leaving a destructor ends the program.
    ~PlanUndoStep() {
        try {
            if (committed_) {
                undo_->endUserAction();
                return;
            }
            undo_->discardUndoGrouping();
            // Processed here so that listeners hear of the restored plan while the caller's
            // metadata lock and refreshing flag, both declared before the step, are still in
            // place.
            document_.managedObjectContext()->processPendingChanges();
        } catch (const std::exception& e) {
            // A change that cannot be taken back stays; the step is closed all the same.
            qWarning("A payment plan change could not be closed or taken back: %s", e.what());
        }
        // Stands outside the try block so that the flag comes back even when taking the change
        // back has thrown. The undo registrations of applyPlanKeys cover metadata keys, not this
        // flag.
        if (!committed_) document_.setPaymentPlanMayBeDirty(mayBeDirty_);
    }
    PlanUndoStep(const PlanUndoStep&) = delete;
    PlanUndoStep& operator=(const PlanUndoStep&) = delete;
    // Only marks the step; the destructor closes it. Work that must be taken back on failure has
    // to come before this call.
    void commit() noexcept { committed_ = true; }

private:
    Document& document_;
    UndoManager* undo_;
    bool mayBeDirty_;
    bool committed_ = false;
};

// Expects an open PlanUndoStep in the caller, which takes the deletion back if anything here
// throws. `addingBack` influences nothing but the size of the progress steps.
std::size_t deleteInStep(Document& document, const ProgressRecorder& recorder, std::size_t addingBack) {
    Context* context = document.managedObjectContext();
    // Changes made earlier are processed first, which keeps them out of the first slice's notice.
    context->processPendingChanges();
    const std::vector<ManagedTransactionObject*> plan = futureTransactions(context);
    // Deleting and adding back share one scale. With 300 old transactions and 200 to come, each
    // step is 1/500, so the deletion ends at 0.6 and savePaymentPlan reports the rest. The lower
    // bound of 1 avoids a division by zero when there is nothing to do.
    const float step = 1.0F / static_cast<float>(std::max<std::size_t>(1, plan.size() + addingBack));
    std::size_t deleted = 0;
    // Newest first: each leaves the end of its budget's and its creator's lists of
    // transactions, which they were added to in creation order, so no deletion searches or
    // shifts a long list.
    for (auto it = plan.rbegin(); it != plan.rend();) {
        // One batch lives for one pass of the outer loop, and only the inner loop advances the
        // iterator: 600 deletions go as 250, 250 and 100.
        const Context::ChangeBatch batch(context);
        for (std::size_t n = 0; n < kSliceRows && it != plan.rend(); ++n, ++it) {
            context->deleteObject(*it);
            // The test is needed because calling an empty std::function throws, which would take
            // the whole step back.
            if (recorder) recorder(step);
            ++deleted;
        }
    }
    // Three keys are set to null and the other three are written again with the values they
    // already have, so the registered inverse holds the complete set of plan keys.
    ValueMap keys = currentPlanKeys(document);
    const ValueMap previous = keys;
    keys[kPaymentPlan] = Value();
    keys[kParameters] = Value();
    keys[kPlanDate] = Value();
    applyPlanKeys(document, keys, previous);
    document.setPaymentPlanMayBeDirty(false);
    return deleted;
}

// ---- turning rows into creation dictionaries

[[noreturn]] void missing(const QString& what) {
    // Never returns, which lets callers use a pointer straight after testing it. savePaymentPlan
    // catches the exception around the build and returns its reason as the error text.
    PlatformException::raise(kGenericExceptionName, what);
}

// Looks up the records that rows name and makes one creation dictionary per transaction. Its
// caches hold plain record pointers and answers read once, so a builder must not be kept beyond a
// change to the context; savePaymentPlan uses a temporary for a single build.
class PlanBuilder {
public:
    explicit PlanBuilder(Context* context) : context_(context) {}

    // Every dictionary the rows make, in order; raises naming the first missing item.
    std::vector<ValueMap> build(const ReportRows& rows) {
        std::vector<ValueMap> out;
        // An estimate only: a row can make no dictionary, one or several, and the vector still
        // grows when the estimate is too low.
        out.reserve(rows.size() + rows.size() / 2);
        for (const ReportRow& row : rows)
            addRow(row, out);
        return out;
    }

private:
    ManagedObject* item(const QString& entity, const ReportRow& row) {
        const QString name = row.nameLookup.value_or(QString());
        // Records are cached by entity and then by name, so an income and a funding source of the
        // same name stay apart. A null answer is cached as well, and the callers' casts pass null
        // through, so one test covers both a missing record and one of the wrong class.
        auto& byName = found_[entity];
        if (auto it = byName.find(name); it != byName.end()) return it->second;
        ManagedObject* record = ManagedVedazazObject::retrieveEntity(entity, name, context_);
        byName.emplace(name, record);
        return record;
    }
    // Nothing changes while the rows are turned into dictionaries: what an item answers once
    // (its name, its budgets) holds for all its rows.
    template <class Key, class T, class Make>
    static const T& once(std::map<Key, T>& cache, const std::type_identity_t<Key>& key, Make make) {
        // `make` runs only on a miss, and if it throws nothing is cached. References into a
        // std::map stay valid while other entries are added, so addRow can hold a name across
        // further lookups. The key type is deduced from the cache alone, which lets callers pass a
        // pointer that merely converts to it.
        if (auto it = cache.find(key); it != cache.end()) return it->second;
        return cache.emplace(key, make()).first->second;
    }
    static EnvelopeOwner* owner(ManagedObject* record, const QString& of) {
        // The cast also yields null for a null record, so an item without an account raises here
        // too. `of` is used only in the message.
        auto* source = dynamic_cast<EnvelopeOwner*>(record);
        if (!source) missing(QStringLiteral("Cannot find the account of %1").arg(of));
        return source;
    }
    // owner() raises inside the lookup, before anything is cached. An account without a primary
    // envelope is cached as null and raises on each request, naming the item that asked.
    ManagedEnvelopeObject* primary(ManagedObject* record, const QString& of) {
        ManagedEnvelopeObject* envelope =
            once(primaries_, record, [&] { return owner(record, of)->primaryEnvelope(); });
        if (!envelope) missing(QStringLiteral("Cannot find the primary budget of %1").arg(of));
        return envelope;
    }
    const QString& nameOf(const ManagedObject* record) {
        return once(names_, record, [record] { return record->stringValue(QStringLiteral("name")); });
    }
    // The cast to the base pointer lets transfers, incomes, funding sources and expenses share one
    // cache.
    template <class Item> const QString& eventName(const Item* item) {
        return once(eventNames_, static_cast<const ManagedObject*>(item),
                    [item] { return item->transactionEventName(); });
    }

    // The fields shared by all plan transactions. `envelope` is the side the transaction is booked
    // on; types that move money between two envelopes add "destinationEnvelope" afterwards.
    static ValueMap base(const ReportRow& row, TransactionType type, const QString& name,
                         const Decimal& amount, ManagedObject* envelope, ManagedObject* creator) {
        ValueMap values{
            {QStringLiteral("future"), Value(true)},       {QStringLiteral("fromPaymentPlan"), Value(true)},
            {QStringLiteral("type"), Value(code(type))},   {QStringLiteral("name"), Value(name)},
            {QStringLiteral("amount"), Value(amount)},     {QStringLiteral("originalAmount"), Value(amount)},
            {QStringLiteral("envelope"), Value(envelope)}, {QStringLiteral("creator"), Value(creator)}};
        // A date the row lacks leaves its key out altogether instead of storing a null.
        if (row.date) values[QStringLiteral("date")] = Value(*row.date);
        if (row.unmappedEventDate) values[QStringLiteral("eventDate")] = Value(*row.unmappedEventDate);
        return values;
    }

    // Appends what one row makes, in booking order. An entity that matches none of the branches
    // adds nothing and raises nothing.
    void addRow(const ReportRow& row, std::vector<ValueMap>& out) {
        const QString entity = row.entity.value_or(QString());
        const Decimal amount = row.amount.value_or(Decimal());
        const QString interestAccrued = QStringLiteral("Interest accrued");
        if (entity == QLatin1String("Account")) {
            ManagedObject* account = item(entity, row);
            // An account row carries interest and a fee independently. Interest 4 with amount 10
            // makes a deposit of 4 and a withdrawal of 10; interest -3 with amount 0 makes one
            // withdrawal of 3, because the sign moves into the type.
            const Decimal interest = row.interest.value_or(Decimal());
            if (interest > Decimal())
                out.push_back(base(row, TransactionType::Deposit, interestAccrued, interest,
                                   primary(account, nameOf(account)), account));
            else if (interest < Decimal()) // overdraft interest leaves the account too
                out.push_back(base(row, TransactionType::Withdrawal, interestAccrued, -interest,
                                   primary(account, nameOf(account)), account));
            if (amount > Decimal())
                out.push_back(base(row, TransactionType::Withdrawal, QStringLiteral("Maintenance fee"),
                                   amount, primary(account, nameOf(account)), account));
        } else if (entity == QLatin1String("Transfer")) {
            // One transaction holds both envelopes of a transfer, so a second one for the deposit
            // row would move the money twice. A row whose flag is unset is skipped too.
            if (row.isTransferWithdrawal != true) return;
            auto* transfer = dynamic_cast<ManagedTransferObject*>(item(entity, row));
            if (!transfer) missing(QStringLiteral("Cannot find Transfer named %1").arg(*row.nameLookup));
            const QString& name = nameOf(transfer);
            ValueMap values = base(row, TransactionType::Transfer, eventName(transfer), amount,
                                   primary(transfer->fromAccount(), name), transfer);
            values[QStringLiteral("destinationEnvelope")] = Value(primary(transfer->toAccount(), name));
            out.push_back(std::move(values));
        } else if (entity == QLatin1String("Income")) {
            // Tested before the funding case, so a notational funding row is skipped without
            // looking up its source.
            if (row.isNotational == true) return;
            if (row.isFunding == true) {
                // The row's entity is "Income", but here its name belongs to a funding source,
                // hence the different entity for the lookup.
                auto* funding =
                    dynamic_cast<ManagedFundingSourceObject*>(item(QStringLiteral("FundingSource"), row));
                ManagedIncomeObject* income = funding ? funding->income() : nullptr;
                if (!income || !funding->envelope())
                    missing(QStringLiteral("Cannot find FundingSource named %1")
                                .arg(row.nameLookup.value_or("")));
                // The money leaves the primary budget of the income's account for the source's
                // envelope. The event name comes from the funding source, while the creator is the
                // income.
                ValueMap values = base(row, TransactionType::Transfer, eventName(funding), amount,
                                       primary(income->account(), nameOf(income)), income);
                values[QStringLiteral("destinationEnvelope")] =
                    Value(static_cast<ManagedObject*>(funding->envelope()));
                out.push_back(std::move(values));
            } else {
                auto* income = dynamic_cast<ManagedIncomeObject*>(item(entity, row));
                if (!income)
                    missing(QStringLiteral("Cannot find Income named %1").arg(row.nameLookup.value_or("")));
                out.push_back(base(row, TransactionType::Deposit, eventName(income), amount,
                                   primary(income->account(), nameOf(income)), income));
            }
        } else if (entity == QLatin1String("Expense")) {
            auto* expense = dynamic_cast<ManagedExpenseObject*>(item(entity, row));
            if (!expense)
                missing(QStringLiteral("Cannot find Expense named %1").arg(row.nameLookup.value_or("")));
            // The kind of payment source decides the type: a bank account is withdrawn from,
            // anything else is charged. The envelope is the source's primary budget in both cases.
            EnvelopeOwner* source = owner(expense->paymentSource(), nameOf(expense));
            const TransactionType type =
                source->isBankAccount() ? TransactionType::Withdrawal : TransactionType::Charge;
            out.push_back(base(row, type, eventName(expense), amount,
                               primary(expense->paymentSource(), nameOf(expense)), expense));
        } else if (entity == QLatin1String("Debt")) {
            auto* debt = dynamic_cast<ManagedDebtObject*>(item(entity, row));
            if (!debt) missing(QStringLiteral("Cannot find Debt named %1").arg(row.nameLookup.value_or("")));
            const QString& name = nameOf(debt);
            const ReportRowDetails& details = row.details();
            if (details.interestDictionary) {
                for (const auto& [lineItem, interest] : *details.interestDictionary) {
                    // Interest comes before the payment, one transaction per line item that has
                    // any. With interest 5 on one line item, 0 on another and a payment of 50, the
                    // row makes two dictionaries. The line item with 0 is not even looked up, so
                    // its absence raises nothing.
                    if (interest == Decimal()) continue;
                    // The key includes the debt because two debts can have line items of the same
                    // name.
                    ManagedLineItem* envelope = once(lineItems_, std::make_pair(debt, lineItem),
                                                     [&] { return debt->envelopeWithName(lineItem); });
                    if (!envelope) missing(QStringLiteral("Cannot find LineItem named %1").arg(lineItem));
                    out.push_back(
                        base(row, TransactionType::Interest, interestAccrued, interest, envelope, debt));
                }
            }
            ManagedEnvelopeObject* payment =
                once(payments_, debt, [debt] { return debt->paymentEnvelope(); });
            if (!payment) missing(QStringLiteral("Cannot find the payment budget of %1").arg(name));
            // The payment runs from the primary budget of the account the debt is paid from to the
            // debt's payment envelope.
            ValueMap values = base(row, TransactionType::Payment, QStringLiteral("Payment for %1").arg(name),
                                   amount, primary(debt->account(), name), debt);
            values[QStringLiteral("destinationEnvelope")] = Value(payment);
            // The fee parts are stored only when the row has them, so an absent part stays
            // distinct from a zero one.
            if (details.minimumFee) values[QStringLiteral("minimumAmount")] = Value(*details.minimumFee);
            if (details.escrowAmount) values[QStringLiteral("escrowAmount")] = Value(*details.escrowAmount);
            if (details.additionalFees)
                values[QStringLiteral("annualFeeAmount")] = Value(*details.additionalFees);
            out.push_back(std::move(values));
        }
        // Transfer deposits, notational funding and the failure row make nothing.
    }

    Context* context_;
    std::map<QString, std::map<QString, ManagedObject*>> found_;
    std::map<const ManagedObject*, QString> names_;
    std::map<const ManagedObject*, QString> eventNames_;
    std::map<ManagedObject*, ManagedEnvelopeObject*> primaries_;
    std::map<const ManagedDebtObject*, ManagedEnvelopeObject*> payments_;
    std::map<std::pair<const ManagedDebtObject*, QString>, ManagedLineItem*> lineItems_;
};

} // namespace

std::vector<ManagedTransactionObject*> futureTransactions(Context* context) {
    // Whatever the fetch throws passes to the caller; during a save or deletion that takes the
    // undo step back.
    const FetchRequest request = context->fetchRequestFromTemplate(QStringLiteral("futureTransactions"),
                                                                   {{QStringLiteral("future"), Value(true)}});
    return ManagedVedazazObject::recordsOfClass<ManagedTransactionObject>(context->fetch(request));
}

// Judged by the transactions themselves, not by the "paymentPlan" key, and fetches all of them to
// find out.
bool hasPaymentPlan(Document& document) {
    return !futureTransactions(document.managedObjectContext()).empty();
}

std::size_t deletePaymentPlan(Document& document, const ProgressRecorder& recorder, std::size_t addingBack) {
    // The order of these locals matters: they are destroyed in reverse, so the undo step closes
    // first, then the refreshing flag clears and the lock goes last.
    Document::MetadataLock lock(&document);
    document.setRefreshingPaymentPlan(true);
    ScopeExit clear([&document] { document.setRefreshingPaymentPlan(false); });
    PlanUndoStep step(document);
    const std::size_t deleted = deleteInStep(document, recorder, addingBack);
    step.commit();
    return deleted;
}

std::optional<Error> savePaymentPlan(Document& document, const PlanRunResult& run,
                                     const ProgressRecorder& recorder) {
    if (!run.canBeSaved())
        return Error::validationError(
            QStringLiteral("Only a payment plan that ran to its end can be saved."));
    Context* context = document.managedObjectContext();
    std::vector<ValueMap> plan;
    try {
        // Done before the undo step opens, so a missing item needs no rollback. Exceptions of
        // other kinds are not caught here and reach the caller.
        plan = PlanBuilder(context).build(run.rows);
    } catch (const PlatformException& e) {
        return Error::validationError(e.reason());
    }

    try {
        Document::MetadataLock lock(&document);
        document.setRefreshingPaymentPlan(true);
        ScopeExit clear([&document] { document.setRefreshingPaymentPlan(false); });
        PlanUndoStep step(document);
        // Taken before deleteInStep, which nulls three of these keys; a later snapshot would make
        // undo bring back nulls.
        const ValueMap previous = currentPlanKeys(document);
        const std::size_t deleted = deleteInStep(document, recorder, plan.size());
        // The divisor equals the one deleteInStep used, so the steps of both halves add up to 1.
        const float share = 1.0F / static_cast<float>(std::max<std::size_t>(1, deleted + plan.size()));
        for (auto it = plan.begin(); it != plan.end();) {
            const Context::ChangeBatch batch(context);
            for (std::size_t n = 0; n < kSliceRows && it != plan.end(); ++n, ++it) {
                // Creation refuses only past transactions, and every plan transaction is
                // future: what it reports is a warning.
                std::optional<Error> warning;
                ManagedTransactionObject::createTransactionWithDictionary(*it, warning, context);
                if (recorder) recorder(share);
            }
        }
        // Every key of planKeys() is given, so nothing of the old plan's description survives
        // under the new plan.
        ValueMap keys{
            {kPaymentPlan, Value(run.sortOrder)},
            {kParameters, Value(Report::lastReportRunValue(run.sortOrder, run.options, run.endDate))},
            {kPlanDate, Value(Instant::now())},
            {kPayOffDate, Value(run.debtFreeDate)},
            {kInterestPaid, Value(run.totalInterest)},
            {kUpgradedWarning, Value(false)}};
        // The deletion registered its own inverse; this one also goes back to the keys before
        // the whole step.
        applyPlanKeys(document, keys, previous);
        // Undo runs the newest registration first, so both inverses end on the old keys. Redo then
        // runs the deletion's change before this one and ends on the new keys.
        step.commit();
    } catch (const std::exception& e) {
        // By now unwinding has destroyed the step, so the old plan is already back when the error
        // is returned.
        return Error::validationError(
            QStringLiteral("The payment plan could not be saved: %1").arg(QString::fromUtf8(e.what())));
    }
    // Runs after the step has closed and the lock is released. A failure here is returned as it is
    // and the new plan stays in the context.
    return document.save();
}

std::vector<ManagedObject*> debtsAndAccounts(Document& document, bool archived, bool revolving) {
    Context* context = document.managedObjectContext();
    const ValueMap variables{{QStringLiteral("archived"), Value(archived)}};
    // The two templates share "archived" but name their second variable differently, so its name
    // is passed in along with the template's.
    auto fetchSorted = [&](const char* templateName, const char* flag) -> std::vector<ManagedObject*> {
        try {
            ValueMap v = variables;
            v[QString::fromLatin1(flag)] = Value(revolving);
            FetchRequest request = context->fetchRequestFromTemplate(QString::fromLatin1(templateName), v);
            request.sortDescriptors = {SortDescriptor(QStringLiteral("name"))};
            return context->fetch(request);
        } catch (const std::exception&) {
            // A failed fetch empties only its own half of the result; the other half is still
            // returned.
            return {};
        }
    };
    std::vector<ManagedObject*> out = fetchSorted("liquidAccounts", "liquid");
    const std::vector<ManagedObject*> debts = fetchSorted("revolvingDebts", "isRevolving");
    out.insert(out.end(), debts.begin(), debts.end());
    return out;
}

} // namespace paymentplan
} // namespace vz
