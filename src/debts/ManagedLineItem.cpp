/*
 * Models one envelope of a debt, with its own balance and two dated schedules, one of interest
 * rates and one of minimum payments. Stored transactions reach the balance through the balance
 * rule, in which a positive figure is money owed. For a run, a report copy is first seeded with
 * the audited balance and fixed lists of both schedules; interest and fee look-ups then pick the
 * entry active on a date, and charges, interest, payments and sunsets change the balance and
 * record it by day. Run look-ups are memoised under a generation number, which value changes on
 * the report copy advance. A rollback takes back the balance history and the recorded charges
 * together.
 */
#include "debts/ManagedLineItem.h"

#include <algorithm>
#include <unordered_set>

#include "debts/ManagedDebtObject.h"
#include "debts/ManagedRateObject.h"
#include "debts/PaymentSpread.h"
#include "model/ColorPalette.h"
#include "model/DocumentServices.h"
#include "model/ManagedBudgetObject.h"
#include "model/NumberValidation.h"
#include "platform/DateFormatters.h"
#include "platform/NumberFormatters.h"
#include "platform/VedazazException.h"
#include "platform/store/ModelDescription.h"
#include "platform/store/UndoManager.h"

namespace vz {

VZ_REGISTER_RECORD_CLASS("ManagedLineItem", ManagedLineItem)

namespace {

const QString kName = QStringLiteral("name");
const QString kArchived = QStringLiteral("archived");
const QString kDebt = QStringLiteral("debt");
const QString kStartDate = QStringLiteral("startDate");
const QString kNextDate = QStringLiteral("nextDate");
const QString kSunsetDestination = QStringLiteral("sunsetDestination");
const QString kSunsetDate = QStringLiteral("sunsetDate");
const QString kTransactionLineItems = QStringLiteral("transactionLineItems");
const QString kDestinationEnvelope = QStringLiteral("destinationEnvelope");
const QString kAmount = QStringLiteral("amount");

// The change a transaction makes to a line item's balance. A line item holds debt: charges
// and interest raise it, payments into it and bonuses lower it, money sent out of it raises
// it. A payment spread over the debt's line items counts only the receiving share.
TransactionEffect lineItemBalanceChange(const ManagedLineItem& item, const ManagedTransactionObject& t,
                                        const TransactionFields& f) {
    // This test comes first because the type, amount and envelopes say nothing reliable before
    // loading: the effect is reported as unknown, not as zero.
    if (!t.boolValue(QStringLiteral("loaded"))) return TransactionEffect::unknown();
    if (!t.isApplied()) return TransactionEffect::skipped();
    const Decimal& a = f.amount;
    const bool source = f.envelope == &item;
    const bool destination = f.destinationEnvelope == &item;
    switch (f.type) {
    case TransactionType::Transfer:
        // A transfer of 50 out of this line item adds 50 to the debt, one into it takes 50 off.
        // The source is tested first, so it wins if both sides name this line item.
        return TransactionEffect::counted(source ? a : destination ? -a : Decimal());
    case TransactionType::Payment: {
        const RecordSet& shares = t.toMany(kTransactionLineItems);
        if (shares.empty()) {
            // Escrow and annual fee are part of the payment but do not reduce the debt: a payment
            // of 100 with 20 escrow and a 5 fee changes the balance by -100 + 20 + 5 = -75.
            if (destination)
                return TransactionEffect::counted(-a + t.decimalValueOrZero(QStringLiteral("escrowAmount")) +
                                                  t.decimalValueOrZero(QStringLiteral("annualFeeAmount")));
            return TransactionEffect::counted(source ? a : Decimal());
        }
        // Once a payment has shares, the share alone decides what this line item receives. Being
        // the payment's destination is not enough: without a share, and unless it is the source,
        // the payment is skipped here.
        for (const ManagedObject* share : shares)
            if (share->toOne(kDestinationEnvelope) == &item)
                return TransactionEffect::counted(-share->decimalValueOrZero(kAmount));
        return source ? TransactionEffect::counted(a) : TransactionEffect::skipped();
    }
    case TransactionType::Charge:
    case TransactionType::Interest:
        // Neither side is checked for charges, interest and bonuses: the full amount counts for
        // the line item the question is asked of.
        return TransactionEffect::counted(a);
    case TransactionType::CashBackBonus:
        return TransactionEffect::counted(-a);
    case TransactionType::Invalid:
        return TransactionEffect::skipped();
    default:
        // Other types are counted with a change of zero, which differs from being skipped.
        return TransactionEffect::counted(Decimal());
    }
}

// Finds payments that reach the line item through a share and not through the envelope fields;
// countsTransaction needs it for those.
bool holdsShareOf(const ManagedLineItem& item, const ManagedTransactionObject& t) {
    for (const ManagedObject* share : t.toMany(kTransactionLineItems))
        if (share->toOne(kDestinationEnvelope) == &item) return true;
    return false;
}

} // namespace

ManagedLineItem::~ManagedLineItem() = default;

void ManagedLineItem::declareKeys(RecordKeyTable& keys) {
    keys.setter(kName, &ManagedLineItem::setName);
    keys.validator(kName, &ManagedLineItem::validateName);
    keys.setter(kSunsetDestination, &ManagedLineItem::setSunsetDestination);
    keys.validator(kSunsetDate, &ManagedLineItem::validateSunsetDate);
    keys.validator(kSunsetDestination, &ManagedLineItem::validateSunsetDestination);
    keys.setter(QStringLiteral("maximum"), &ManagedLineItem::setMaximum);
    keys.setter(QStringLiteral("adjustingBalance"), &ManagedLineItem::setAdjustingBalance);
    keys.validator(QStringLiteral("adjustingBalance"), &ManagedLineItem::validateAdjustingBalance);
    keys.getter(QStringLiteral("maximum"), &ManagedLineItem::maximum);
    keys.getter(QStringLiteral("canRemove"), &ManagedLineItem::canRemove);
    keys.getter(QStringLiteral("isComplex"), &ManagedLineItem::isComplex);
    keys.getter(QStringLiteral("extendedName"), &ManagedLineItem::extendedName);
    keys.getter(QStringLiteral("sortedRates"), &ManagedLineItem::sortedRates);
    keys.getter(QStringLiteral("sortedMinimumFees"), &ManagedLineItem::sortedMinimumFees);
    keys.getter(QStringLiteral("unarchivedSortedRates"), &ManagedLineItem::unarchivedSortedRates);
    keys.getter(QStringLiteral("unarchivedSortedMinimumFees"), &ManagedLineItem::unarchivedSortedMinimumFees);
    keys.getter(QStringLiteral("firstRate"), &ManagedLineItem::firstRate);
    keys.getter(QStringLiteral("firstMinimumFee"), &ManagedLineItem::firstMinimumFee);
    keys.getter(QStringLiteral("possibleSunsetDestinations"), &ManagedLineItem::possibleSunsetDestinations);
    // minimumFee and interestOnNextDate are non-const methods while a key getter receives a const
    // record, hence the casts in these two getters.
    keys.getter(QStringLiteral("minimumFee"), [](const ManagedObject& o) {
        return Value(const_cast<ManagedLineItem&>(static_cast<const ManagedLineItem&>(o)).minimumFee());
    });
    keys.getter(QStringLiteral("interestOnNextDate"), [](const ManagedObject& o) {
        return Value(
            const_cast<ManagedLineItem&>(static_cast<const ManagedLineItem&>(o)).interestOnNextDate());
    });
    // A derived key is announced as changed when a key it depends on changes, so a new derived
    // getter needs its entry here. The entries chain: a change of the rates reaches sortedRates,
    // then unarchivedSortedRates, then firstRate and isComplex.
    keys.dependsOn(QStringLiteral("maximum"), {QStringLiteral("balance")});
    keys.dependsOn(QStringLiteral("sortedRates"), {kRatesKey});
    keys.dependsOn(QStringLiteral("unarchivedSortedRates"), {QStringLiteral("sortedRates")});
    keys.dependsOn(QStringLiteral("firstRate"), {QStringLiteral("unarchivedSortedRates")});
    keys.dependsOn(QStringLiteral("sortedMinimumFees"), {kMinimumFeesKey});
    keys.dependsOn(QStringLiteral("minimumFee"), {kMinimumFeesKey});
    keys.dependsOn(QStringLiteral("unarchivedSortedMinimumFees"), {QStringLiteral("sortedMinimumFees")});
    keys.dependsOn(QStringLiteral("firstMinimumFee"), {QStringLiteral("unarchivedSortedMinimumFees")});
    keys.dependsOn(QStringLiteral("isComplex"),
                   {QStringLiteral("unarchivedSortedRates"), QStringLiteral("unarchivedSortedMinimumFees")});
}

ManagedDebtObject* ManagedLineItem::debt() const {
    return toOneAs<ManagedDebtObject>(kDebt);
}

// ---- creation and loading

void ManagedLineItem::createOrder() {
    // The base keeps a name already given (a new debt calls its first line item "Default").
    ManagedEnvelopeObject::createOrder();
    setDefaultRelationships();
}

// Gives a new line item one rate and one minimum payment entry. Each entry is attached to the line
// item before it is asked to choose its start date; keep that order, since the choice concerns its
// place in the owner's schedule. Without a context nothing is created.
void ManagedLineItem::setDefaultRelationships() {
    Context* context = managedObjectContext();
    if (context == nullptr) return;
    auto* rate = context->insertNewObjectAs<ManagedRateObject>(
        QString::fromLatin1(ManagedRateObject::kRateEntityName));
    addRatesObject(rate);
    rate->setStartDateToNextAvailable();
    auto* rule = context->insertNewObjectAs<ManagedRateObject>(
        QString::fromLatin1(ManagedRateObject::kMinimumPaymentEntityName));
    addMinimumFeesObject(rule);
    rule->setStartDateToNextAvailable();
}

void ManagedLineItem::awakeFromFetch() {
    ManagedEnvelopeObject::awakeFromFetch();
    // Once every record is awake (transactions set up their state while they awake): an
    // archived line item with a known balance other than zero is unarchived, so that the debt
    // counts it again; and the debt observes its line item.
    performLater([](ManagedVedazazObject& self) {
        auto& item = static_cast<ManagedLineItem&>(self);
        if (item.isArchivedObject()) {
            // An unknown audited balance leaves the archived state alone; only a known, non-zero
            // one reverses it.
            const std::optional<Decimal> audited = item.auditedBalance();
            if (audited && !audited->isZero()) {
                // The repair happens on loading, not through a user action, so it must not appear
                // as an undo step.
                UndoRegistrationDisabler off(item.undoManager());
                item.setArchived(Value(false));
            }
        }
        if (ManagedDebtObject* owner = item.debt()) owner->startObserving(&item);
    });
}

// ---- capabilities

std::optional<Decimal> ManagedLineItem::maximum() const {
    // The result is the highest balance this line item may reach before the whole debt hits its
    // limit: its own balance plus the room left. With a limit of 1000, a debt balance of 700 and
    // 300 here, that is 300 + (1000 - 700) = 600. Without a debt or a limit there is no maximum.
    // Unknown balances count as zero.
    ManagedDebtObject* owner = debt();
    if (owner == nullptr) return std::nullopt;
    const std::optional<Decimal> limit = owner->creditLimit();
    if (!limit) return std::nullopt;
    const std::optional<Decimal> mine = const_cast<ManagedLineItem*>(this)->balance();
    const std::optional<Decimal> total = owner->balance();
    return mine.value_or(Decimal()) + (*limit - total.value_or(Decimal()));
}

// A line item may go only when nothing hangs on it: it is not a report copy, not its debt's
// primary envelope, has no transactions, and its balance is known to be zero. An unknown balance
// therefore blocks removal.
bool ManagedLineItem::canRemove() const {
    if (inReportObjectContext()) return false;
    auto* self = const_cast<ManagedLineItem*>(this);
    const ManagedDebtObject* owner = debt();
    if (owner != nullptr && owner->primaryEnvelope() == this) return false;
    const std::optional<Decimal> balance = self->balance();
    return balance && balance->isZero() && self->associatedTransactions().empty();
}

// Of a debt's line items, only the one its purchaseEnvelope points to takes transactions; a line
// item without a debt takes none.
bool ManagedLineItem::canHaveTransactions() const {
    const ManagedDebtObject* owner = debt();
    return owner != nullptr && owner->toOne(QStringLiteral("purchaseEnvelope")) == this;
}

bool ManagedLineItem::validTransactionType(TransactionType type) const {
    switch (type) {
    case TransactionType::Transfer:
    case TransactionType::Payment:
    case TransactionType::Charge:
    case TransactionType::Invalid:
    case TransactionType::Interest:
    case TransactionType::CashBackBonus:
        return true;
    default:
        return false;
    }
}

// Only the primary line item of a revolving debt starts with Charge; the others, and one without a
// debt, start with Interest.
TransactionType ManagedLineItem::defaultTransactionType() const {
    const ManagedDebtObject* owner = debt();
    if (owner != nullptr && isPrimary() && owner->boolValue(QStringLiteral("isRevolving")))
        return TransactionType::Charge;
    return TransactionType::Interest;
}

bool ManagedLineItem::isComplex() const {
    const RecordSet rates = unarchivedSortedRates();
    const RecordSet rules = unarchivedSortedMinimumFees();
    // A missing schedule is checked before the sizes, so two rates with no minimum payment entry
    // still count as not complex.
    if (rates.empty() || rules.empty()) return false;
    if (rates.size() > 1 || rules.size() > 1) return true;
    return static_cast<const ManagedRateObject*>(rates.front())->isComplex() ||
           static_cast<const ManagedRateObject*>(rules.front())->isComplex();
}

std::optional<QColor> ManagedLineItem::rowColorAtIndex(int row, bool inOutline) const {
    if (const ManagedDebtObject* owner = debt()) {
        const std::optional<Decimal> limit = owner->creditLimit();
        const std::optional<Decimal> mine = const_cast<ManagedLineItem*>(this)->balance();
        // The comparison is strict: with a limit of 1000, a balance of exactly 1000 keeps the
        // ordinary colour. An unknown balance does too.
        if (limit && mine && *mine > *limit) return invalidColorAtIndex(static_cast<unsigned>(row));
    }
    return ManagedEnvelopeObject::rowColorAtIndex(row, inOutline);
}

// ---- the balance rule

TransactionEffect ManagedLineItem::effectOfTransaction(const ManagedTransactionObject& transaction,
                                                       const TransactionFields& fields) const {
    return lineItemBalanceChange(*this, transaction, fields);
}

bool ManagedLineItem::countsTransaction(const ManagedTransactionObject& transaction) const {
    // The envelope's own rule is asked first; the rest only adds payments that arrive through a
    // share. Those must still be undeleted, belong to the same context and not lie in the future.
    if (ManagedEnvelopeObject::countsTransaction(transaction)) return true;
    if (transaction.isDeleted() || transaction.managedObjectContext() != managedObjectContext()) return false;
    return !transaction.future() && holdsShareOf(*this, transaction);
}

void ManagedLineItem::didBuildAssociatedTransactions() {
    // The payments this line item holds a share of join the envelope's own transactions,
    // without a recalculation per payment.
    const RecordSet shares = toMany(kTransactionLineItems);
    if (shares.empty()) return;
    // The earlier setting is put back at the end instead of a plain true, so a caller that had
    // already suspended recalculation keeps it suspended.
    const bool couldRecalculate = canRecalculateBalance();
    setCanRecalculateBalance(false);
    for (ManagedObject* share : shares)
        if (auto* t = share->toOneAs<ManagedTransactionObject>(QStringLiteral("transaction")))
            addToAssociatedTransactions(t);
    setCanRecalculateBalance(couldRecalculate);
}

// ---- moving money

bool ManagedLineItem::applyTransaction(ManagedTransactionObject* transaction) {
    ManagedEnvelopeObject::applyTransaction(transaction);
    // The spread follows the envelope's own handling of the payment. A null transaction skips only
    // the spread, and the result is true either way.
    if (transaction != nullptr) spreadPaymentOverLineItems(*transaction, *this);
    return true;
}

// Reports what a change would do to the debt without making it. A positive delta lowers the
// balance. Going over the limit or below zero adds a message to error, but the result stays true,
// so these messages inform the caller and do not refuse the change.
bool ManagedLineItem::canDeltaFunds(const Decimal& delta, std::optional<Error>& error,
                                    std::optional<Decimal>&) {
    const ManagedDebtObject* owner = debt();
    const Decimal balance = this->balance().value_or(Decimal());
    const Decimal newBalance = balance - delta;
    const Decimal debtBalance = owner ? owner->balance().value_or(Decimal()) : balance;
    // Swaps this line item's old balance for the new one within the debt's total. With a debt of
    // 700, 300 of it here, and a delta of 50, the new figures are 250 here and 700 - 300 + 250 =
    // 650 for the debt.
    const Decimal newDebtBalance = debtBalance - balance + newBalance;
    const QString debtName = owner ? owner->stringValue(kName) : QString();
    const std::optional<Decimal> limit = owner ? owner->creditLimit() : std::nullopt;
    // A limit can only be present when there is an owner, so the owner is used here without a null
    // test. A debt that is not revolving never gets the limit message.
    if (limit && *limit < newDebtBalance && owner->isRevolving()) {
        Error::errorByAppendingMessage(
            QStringLiteral("%1 is over the limit:\nNew debt balance is %2\nLine Item (%3) balance is %4")
                .arg(debtName, formatCurrency(newDebtBalance), stringValue(kName),
                     formatCurrency(newBalance)),
            error);
    } else if (newDebtBalance.isNegative()) {
        Error::errorByAppendingMessage(
            QStringLiteral("%1 is overpaid past $0 and has a credit balance\nNew debt balance is %2")
                .arg(debtName, formatCurrency(newDebtBalance)),
            error);
    }
    return true;
}

ManagedLineItem::MoneyMove ManagedLineItem::transfer(const Decimal& amount, ManagedBudgetObject* toBudget,
                                                     const Day& date) {
    // The receiving budget's maximum is passed along; without a budget there is none to respect.
    return transferToBudget(amount, toBudget, toBudget ? toBudget->maximum() : std::nullopt, date, true);
}

ManagedLineItem::MoneyMove ManagedLineItem::pay(const Decimal& amount, EnvelopeOwner* toDebt,
                                                const Day& date) {
    return payToDebt(amount, toDebt, date);
}

ManagedLineItem::MoneyMove ManagedLineItem::adjustBalance(const Decimal& target, const Day& date,
                                                          const QString& name, bool cleared) {
    // The balance is moved by recording a transaction for the difference. From 100 to a target of
    // 130 records a Charge of 30; from 100 to 80 records a CashBackBonus of 20, its amount turned
    // positive. An unknown balance counts as zero.
    const Decimal difference = target - balance().value_or(Decimal());
    // An unchanged balance still records a Charge of 0, which no balance counts.
    if (difference.isNegative())
        return recordBalanceChange(TransactionType::CashBackBonus, -difference, date, name, cleared);
    return recordBalanceChange(TransactionType::Charge, difference, date, name, cleared);
}

// Setting this key stores no value of its own: it records an uncleared adjustment dated today. A
// null value means a target of zero.
void ManagedLineItem::setAdjustingBalance(const Value& value) {
    adjustBalance(value.toDecimal().value_or(Decimal()), todayAtMidnight(),
                  QStringLiteral("Manual Adjustment"), false);
}

bool ManagedLineItem::validateAdjustingBalance(Value& value, std::optional<Error>& error) {
    // Null becomes zero before the number check, so an emptied field is read as a balance of zero
    // and is not rejected. The caller sees the replaced value.
    if (value.isNull()) value = Value(Decimal());
    if (!validateNumberValue(value, error, this, QStringLiteral("A balance must be a number"))) return false;
    // Zero is accepted before the archive checks because an archived debt or line item may hold no
    // balance but may be brought to zero.
    if (value.toDecimal()->isZero()) return true;
    const ManagedDebtObject* owner = debt();
    if (owner != nullptr && owner->isArchivedObject()) {
        error = Error::validationError(
            QStringLiteral("Archived debts cannot have balances. Please unarchive this debt first"), this);
        return false;
    }
    if (isArchivedObject()) {
        error = Error::validationError(
            QStringLiteral("Archived line items cannot have balances. Please unarchive this line item first"),
            this);
        return false;
    }
    return true;
}

// ---- schedules

RecordSet ManagedLineItem::sortedThingsInSet(const QString& key) const {
    // Sorts a copy, so the order of the stored relationship is left alone.
    RecordSet entries = toMany(key);
    sortRecords(entries, CalculatedObject::descriptorToSortByStartDate());
    return entries;
}

// Avoids sorting again at each look-up of a run. The returned reference points either into the
// cache or at scratch, so the caller must keep scratch alive and must not hold the reference past
// a change that advances the generation.
const RecordSet& ManagedLineItem::sortedThingsInSet(const QString& key, RecordSet& scratch) const {
    if (!inRun()) {
        scratch = sortedThingsInSet(key);
        return scratch;
    }
    const std::uint64_t generation = runCacheGeneration(*this);
    // Both schedules are rebuilt together, because one generation number vouches for the pair.
    if (!runSortedSchedules_ || runSortedSchedules_->generation != generation)
        runSortedSchedules_ =
            SortedSchedules{generation, sortedThingsInSet(kRatesKey), sortedThingsInSet(kMinimumFeesKey)};
    if (key == kRatesKey) return runSortedSchedules_->rates;
    if (key == kMinimumFeesKey) return runSortedSchedules_->minimumFees;
    // A key other than the two schedules is not cached and is sorted afresh into scratch.
    scratch = sortedThingsInSet(key);
    return scratch;
}

RecordSet ManagedLineItem::unarchivedSortedThingsInSet(const QString& key) const {
    return unarchivedObjectsInArray(sortedThingsInSet(key));
}

RecordSet ManagedLineItem::unarchivedSortedRates() const {
    // During a run the answer is the list fixed at set-up, so entries added or archived later do
    // not alter a run under way.
    if (inRun()) return runRates_;
    return unarchivedSortedThingsInSet(kRatesKey);
}

RecordSet ManagedLineItem::unarchivedSortedMinimumFees() const {
    if (inRun()) return runMinimumFees_;
    return unarchivedSortedThingsInSet(kMinimumFeesKey);
}

// The first entry is the earliest one that is not archived; null when the schedule has none.
ManagedObject* ManagedLineItem::firstThingInSet(const QString& key) const {
    const RecordSet entries = unarchivedSortedThingsInSet(key);
    return entries.empty() ? nullptr : entries.front();
}

namespace {
// Runs a relationship change as one undo group and registers its inverse after the group.
template <class Change, class Inverse>
void undoableEntryChange(ManagedLineItem* item, UndoManager* undo, ManagedRateObject* entry, Change&& change,
                         Inverse inverse) {
    {
        // The inner scope closes the group before the inverse is registered below. Moving the
        // registration inside would make it part of the group it is meant to reverse.
        UndoGroupGuard group(undo);
        change();
    }
    if (undo == nullptr) return;
    // The undo action may run long after this call, so it holds record references and not raw
    // pointers.
    RecordRef self(item);
    RecordRef target(entry);
    undo->registerUndo(item, [self, target, inverse] {
        auto* i = dynamic_cast<ManagedLineItem*>(self.pointer());
        auto* e = dynamic_cast<ManagedRateObject*>(target.pointer());
        // Undo does nothing unless both records still exist and share one context; either may have
        // been removed in the meantime.
        if (i != nullptr && e != nullptr && i->managedObjectContext() != nullptr &&
            e->managedObjectContext() == i->managedObjectContext())
            inverse(i, e);
    });
}
} // namespace

void ManagedLineItem::addEntry(const QString& key, ManagedRateObject* entry) {
    if (entry == nullptr) return;
    // Earlier pending edits are processed before the undo group opens, so that they do not end up
    // inside it.
    if (Context* context = managedObjectContext()) context->processPendingChanges();
    undoableEntryChange(
        this, undoManager(), entry,
        [&] {
            startObserving(entry);
            // The inverse goes through removeEntry and not through a bare removeObject. That call
            // registers an inverse of its own, which is what makes redo work, and it keeps
            // observation in step with membership.
            addObject(entry, key);
        },
        [key](ManagedLineItem* i, ManagedRateObject* e) { i->removeEntry(key, e); });
}

void ManagedLineItem::removeEntry(const QString& key, ManagedRateObject* entry) {
    if (entry == nullptr) return;
    if (Context* context = managedObjectContext()) context->processPendingChanges();
    undoableEntryChange(
        this, undoManager(), entry,
        [&] {
            // This must be found out before the removal, as afterwards the entry is no longer in
            // the schedule.
            const bool wasFirst = firstThingInSet(key) == entry;
            stopObserving(entry);
            removeObject(entry, key);
            // Without its first entry the schedule could begin after the due date, so the entry
            // that moves up is made to cover it.
            if (wasFirst) pullFirstEntryBackToDueDate(key);
        },
        [key](ManagedLineItem* i, ManagedRateObject* e) { i->addEntry(key, e); });
}

// Moves a start back, never forward. With a due date on day 10, a first entry starting on day 40
// is moved to day 10, while one starting on day 5 stays. An entry without a start date, or without
// an owner start date to compare with, is left as it is.
void ManagedLineItem::pullFirstEntryBackToDueDate(const QString& key) {
    auto* first = dynamic_cast<ManagedRateObject*>(firstThingInSet(key));
    if (first == nullptr) return;
    const std::optional<Day> due = first->ownerStartDate();
    const std::optional<Day> start = first->startDate();
    if (due && start && *start > *due) first->setValueForKey(kStartDate, Value(*due));
}

void ManagedLineItem::startObserving(ManagedVedazazObject* record) {
    // The observer test makes a repeated call harmless: without it an entry would be subscribed
    // twice and each change announced twice. Report copies observe nothing.
    if (record == nullptr || inReportObjectContext() || record->observer() == this) return;
    ManagedEnvelopeObject::startObserving(record);
    auto* entry = dynamic_cast<ManagedRateObject*>(record);
    if (entry == nullptr) return;
    // The callback keeps a reference to the record instead of a raw this, and does nothing when
    // the line item is gone.
    const RecordRef self(this);
    observed_.push_back({RecordRef(entry),
                         observeObject(*entry, entry->monitorKeys(), [self](ManagedObject&, const QString&) {
                             // The callback does not know which schedule the entry is in, so both
                             // keys are refreshed.
                             if (auto* item = self.as<ManagedLineItem>())
                                 item->updateValueForKeys({kRatesKey, kMinimumFeesKey});
                         })});
}

void ManagedLineItem::stopObserving(ManagedVedazazObject* record) {
    if (record == nullptr || inReportObjectContext() || record->observer() != this) return;
    // The subscription is dropped before the base call. The guard above relies on the observer the
    // base keeps, so a record observed by someone else is never touched.
    observed_.erase(std::remove_if(observed_.begin(), observed_.end(),
                                   [record](const Observed& o) { return o.entry.pointer() == record; }),
                    observed_.end());
    ManagedEnvelopeObject::stopObserving(record);
}

// ---- names

QString ManagedLineItem::extendedName() const {
    const ManagedDebtObject* owner = debt();
    if (owner == nullptr) return stringValue(kName);
    // A sole line item adds nothing to tell it apart, so the debt's name is enough. With two or
    // more the form is debt/line item, such as Car Loan/Default.
    if (owner->toMany(QStringLiteral("envelopes")).size() == 1) return owner->stringValue(kName);
    return longName();
}

QString ManagedLineItem::longName() const {
    const ManagedDebtObject* owner = debt();
    return QStringLiteral("%1/%2").arg(owner ? owner->stringValue(kName) : QString(), stringValue(kName));
}

QString ManagedLineItem::targetName() const {
    const ManagedDebtObject* owner = debt();
    return owner ? owner->stringValue(kName) : QString();
}

void ManagedLineItem::setName(const Value& name) {
    // The old value has to be read before the store; charts are marked for refresh only when the
    // name really changed.
    const Value old = primitiveValueForKey(kName);
    storeValueForKey(kName, name);
    if (old == name) return;
    if (DocumentServices* services = document()) services->setChartsMayNeedRefresh(true);
}

// Names must differ within one debt, and the comparison is exact, so Fees and fees can stand side
// by side. Deleted line items do not reserve their names. A missing name or debt leaves nothing to
// compare and passes.
bool ManagedLineItem::validateName(Value& value, std::optional<Error>& error) {
    const std::optional<QString> name = value.toString();
    const ManagedDebtObject* owner = debt();
    if (!name || owner == nullptr) return true;
    for (const ManagedObject* other : owner->toMany(QStringLiteral("envelopes"))) {
        if (other != this && !other->isDeleted() && other->stringValue(kName) == *name) {
            error = Error::validationError(
                QStringLiteral("%1s must have unique names. You already have one named %2")
                    .arg(entityName(), *name),
                this);
            return false;
        }
    }
    return true;
}

// ---- archiving

bool ManagedLineItem::canBeArchivedWithReason(QString* reason) const {
    auto refuse = [reason](const char* text) {
        // Callers that need only the answer may pass null for the reason.
        if (reason != nullptr) *reason = QString::fromUtf8(text);
        return false;
    };
    if (const ManagedDebtObject* owner = debt()) {
        // Only unarchived line items are counted, so the last active one stays even when archived
        // ones exist.
        if (owner->unarchivedSortedEnvelopes().size() == 1)
            return refuse("Cannot archive - debts must have at least 1 line item");
        if (owner->toOne(QStringLiteral("purchaseEnvelope")) == this)
            return refuse("Cannot archive - Purchases line items must remain active");
    }
    const std::optional<Decimal> balance = const_cast<ManagedLineItem*>(this)->balance();
    // An unknown balance is refused like a non-zero one, since it cannot be shown that no debt
    // would disappear from the totals.
    if (!balance || !balance->isZero()) return refuse("Cannot archive line items with balances");
    return true;
}

// Stores the state without asking canBeArchivedWithReason, so callers have to check first. The
// debt is then told that its list of line items changed.
void ManagedLineItem::setArchived(const Value& archived) {
    storeValueForKey(kArchived, archived);
    if (ManagedDebtObject* owner = debt()) owner->updateValueForKey(QStringLiteral("lineItems"));
}

// ---- sunset

ManagedLineItem* ManagedLineItem::sunsetDestination() const {
    return toOneAs<ManagedLineItem>(kSunsetDestination);
}

// Writes destination and date together, because validateSunsetDate accepts both or neither.
// Choosing a destination sets the date to today, replacing an earlier date; clearing it clears the
// date.
void ManagedLineItem::setSunsetDestination(const Value& destination) {
    storeValueForKey(kSunsetDestination, destination);
    storeValueForKey(kSunsetDate, destination.toRecord() != nullptr ? Value(todayAtMidnight()) : Value());
}

// Checks the date against the destination already stored, so a destination has to be set before a
// date can be.
bool ManagedLineItem::validateSunsetDate(Value& value, std::optional<Error>& error) {
    const std::optional<Day> date = value.toDay();
    const bool hasDestination = toOne(kSunsetDestination) != nullptr;
    if (!date && hasDestination) {
        error = Error::validationError(
            QStringLiteral("Sunset dates are required with Line Items which sunset"), this);
        return false;
    }
    if (date && !hasDestination) {
        error = Error::validationError(
            QStringLiteral("Cannot set start date to %1. Please set a sunset destination first.")
                .arg(dateFormatter().stringFromDate(*date)),
            this);
        return false;
    }
    return true;
}

// No destination passes, as it simply means no sunset. Otherwise the destination must be another
// line item of the same debt whose own chain of sunsets does not lead back here.
bool ManagedLineItem::validateSunsetDestination(Value& value, std::optional<Error>& error) {
    const auto* destination = dynamic_cast<const ManagedLineItem*>(value.toRecord());
    if (destination == nullptr) return true;
    if (destination == this) {
        error = Error::validationError(QStringLiteral("A line item cannot sunset into itself."), this);
        return false;
    }
    if (destination->debt() != debt()) {
        error = Error::validationError(
            QStringLiteral(
                "%1 belongs to another debt: a line item sunsets into a line item of its own debt.")
                .arg(destination->stringValue(kName)),
            this);
        return false;
    }
    // If A sunsets into B and B into C, then C may not sunset into A: the walk from A reaches C,
    // and the balance would circle.
    if (isSunsetDestinationFor(destination)) {
        error = Error::validationError(
            QStringLiteral("Cannot sunset into %1: its balance already moves to this "
                           "line item, and sunset balances cannot go round in a circle.")
                .arg(destination->stringValue(kName)),
            this);
        return false;
    }
    return true;
}

// Follows the sunset links from other and tells whether they arrive at this line item, directly or
// through others in between. A null start gives false.
bool ManagedLineItem::isSunsetDestinationFor(const ManagedLineItem* other) const {
    // A stored cycle that does not pass here ends the walk.
    std::unordered_set<const ManagedLineItem*> visited;
    // The insert fails on a line item already seen, which is the exit from a loop among other line
    // items.
    for (const ManagedLineItem* item = other; item != nullptr && visited.insert(item).second;) {
        const ManagedLineItem* next = item->sunsetDestination();
        if (next == this) return true;
        item = next;
    }
    return false;
}

// Offers the same debt's unarchived line items, leaving out this one and those whose chain already
// ends up here, so the choices agree with validateSunsetDestination.
RecordSet ManagedLineItem::possibleSunsetDestinations() const {
    RecordSet candidates = othersLikeMeExceptMe();
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [this](ManagedObject* o) {
                                        return isSunsetDestinationFor(
                                            dynamic_cast<const ManagedLineItem*>(o));
                                    }),
                     candidates.end());
    return candidates;
}

RecordSet ManagedLineItem::othersLikeMe() const {
    const ManagedDebtObject* owner = debt();
    return owner ? owner->unarchivedSortedEnvelopes() : RecordSet{};
}

RecordSet ManagedLineItem::othersLikeMeExceptMe() const {
    RecordSet others = othersLikeMe();
    others.erase(std::remove(others.begin(), others.end(), this), others.end());
    return others;
}

// ---- run set-up

void ManagedLineItem::prepForROC() {
    ManagedEnvelopeObject::prepForROC();
    charges_.clear();
    // An empty list is in order by definition. The version still has to advance, or interest
    // memoised with the old charges could match again.
    chargesInPeriodOrder_ = true;
    ++chargesVersion_;
    futureImperfect_ = false;
}

void ManagedLineItem::initializeForReportWithSortOrder(std::int64_t sortOrder, const ValueMap& options) {
    (void)options;
    const std::optional<Decimal> audited = auditedBalance();
    // A sort order of -1, or a record outside a report, gets a fresh history and no charges, but
    // keeps its balance and schedules.
    if (sortOrder != -1 && inReportObjectContext()) {
        // This look-up reads the relationship and not the fixed lists, so a second set-up picks up
        // the current schedules.
        runRates_ = unarchivedSortedThingsInSet(kRatesKey);
        runMinimumFees_ = unarchivedSortedThingsInSet(kMinimumFeesKey);
        runSchedules_ = true;
        runSortedSchedules_.reset();
        // Has to follow the new lists: answers found in the previous ones must not survive into
        // this run.
        dropRunCaches();
        setBalance(audited.value_or(Decimal()));
    }
    // The history restarts from the audited balance, with an unknown one taken as zero.
    balanceOnDate().reset(audited.value_or(Decimal()));
    dropInterestMemo();
    charges_.clear();
    chargesInPeriodOrder_ = true;
    ++chargesVersion_;
    futureImperfect_ = false;
}

// ---- queries

void ManagedLineItem::dropRunCaches() noexcept {
    // Advancing the generation outdates every memo keyed by it. The cached debt carries no
    // generation, so it needs its own reset below.
    bumpRunCacheGeneration(*this);
    runDebt_.reset();
    dropInterestMemo();
    activeRateMemo_.used = false;
    activeMinimumFeeMemo_.used = false;
    for (const QString* key : {&kRatesKey, &kMinimumFeesKey})
        for (ManagedObject* entry : toMany(*key))
            static_cast<ManagedRateObject*>(entry)->dropRunFormula();
}

void ManagedLineItem::didChangeValue(const QString& key) {
    ManagedEnvelopeObject::didChangeValue(key);
    // The cached debt would otherwise go on answering after the line item has moved to another
    // debt.
    if (key == kDebt) dropRunCaches();
    // On a report copy any changed value may feed a memoised answer, so each change outdates them
    // all without asking which key it was.
    if (inReportObjectContext()) bumpRunCacheGeneration(*this);
}

ManagedDebtObject* ManagedLineItem::runDebt() const {
    if (!inReportObjectContext()) return debt();
    // The cache is an optional around a pointer, so having no debt is remembered as an answer too
    // and is not looked up again.
    if (!runDebt_) runDebt_ = debt();
    return *runDebt_;
}

ManagedObject* ManagedLineItem::activeObjectInArray(const RecordSet& sorted, const Day& date) {
    const std::optional<std::size_t> i = rate_schedule::activeEntryIndex(
        sorted, date, [](const ManagedObject* entry) { return entry->dayValue(kStartDate); });
    return i ? sorted[*i] : nullptr;
}

// During a run each look-up scans the run's fixed list in place, on the start dates the
// entries keep for the run.
ManagedRateObject* ManagedLineItem::activeRunEntry(const RecordSet& sorted, const Day& date,
                                                   ActiveEntryMemo& memo) const {
    const std::uint64_t generation = runCacheGeneration(*this);
    // The memo answers for a span of days that includes its start and excludes its end; a missing
    // bound leaves that side open. With starts on days 1, 60 and 150, a look-up for day 100 is
    // kept for days 60 to 149, and day 150 scans again.
    if (memo.used && memo.generation == generation && (!memo.hasFrom || !(date < memo.from)) &&
        (!memo.hasUntil || date < memo.until))
        return memo.entry;
    const auto startOf = [](const ManagedObject* entry) {
        return static_cast<const ManagedRateObject*>(entry)->runStartDate();
    };
    const std::optional<std::size_t> i = rate_schedule::activeEntryIndex(sorted, date, startOf);
    ActiveEntryMemo found;
    // Finding no entry is not remembered, so the next look-up scans again.
    found.used = i.has_value();
    found.generation = generation;
    if (i) {
        found.entry = static_cast<ManagedRateObject*>(sorted[*i]);
        // The same entry answers from its start (any day before when it has none, or when it
        // is taken for want of an earlier one) until the earliest later start.
        const std::optional<Day> start = startOf(sorted[*i]);
        // True when the chosen entry starts only after the date, being taken because none had
        // started yet.
        const bool forWantOfAny = start && date < *start;
        if (start && !forWantOfAny) {
            found.hasFrom = true;
            found.from = *start;
        }
        // In that case the scan begins at 0, because the chosen entry's own start may end the
        // span: a single entry starting on day 60, asked for day 5, is kept until day 60 with no
        // lower bound. Entries without a start date do not end a span.
        for (std::size_t later = forWantOfAny ? 0 : *i + 1; later < sorted.size(); ++later) {
            const std::optional<Day> laterStart = startOf(sorted[later]);
            if (laterStart && (!found.hasUntil || *laterStart < found.until)) {
                found.until = *laterStart;
                found.hasUntil = true;
            }
        }
    }
    memo = found;
    return found.entry;
}

ManagedRateObject* ManagedLineItem::activeRateOnDate(const Day& date) const {
    if (inRun()) return activeRunEntry(runRates_, date, activeRateMemo_);
    return static_cast<ManagedRateObject*>(activeObjectInArray(unarchivedSortedThingsInSet(kRatesKey), date));
}

ManagedRateObject* ManagedLineItem::activeMinimumFeeOnDate(const Day& date) const {
    if (inRun()) return activeRunEntry(runMinimumFees_, date, activeMinimumFeeMemo_);
    return static_cast<ManagedRateObject*>(
        activeObjectInArray(unarchivedSortedThingsInSet(kMinimumFeesKey), date));
}

Decimal ManagedLineItem::currentBalance() {
    return balance().value_or(Decimal());
}

// Marks the slots unused without clearing them; the used flag is tested before anything else in a
// slot is read.
void ManagedLineItem::dropInterestMemo() noexcept {
    for (InterestMemo& memo : interestMemo_)
        memo.used = false;
}

Decimal ManagedLineItem::interestOnDate(const Day& date, const Decimal& amount) {
    // The test is on the current balance, not on the amount passed in: a line item that owes
    // nothing or is in credit earns no interest whatever the amount.
    if (currentBalance().sign() <= 0) return Decimal();
    Decimal base = amount;
    // Without recorded charges no amount is in a grace window: the debt's periods are not read.
    const ManagedDebtObject* owner = charges_.empty() ? nullptr : runDebt();
    Decimal period;
    Decimal grace;
    if (owner != nullptr) owner->billingAndGracePeriods(period, grace);
    const bool memoised = inRun();
    const std::uint64_t generation = memoised ? runCacheGeneration(*this) : 0;
    if (memoised) {
        for (const InterestMemo& memo : interestMemo_) {
            // A slot matches only if everything the result depends on is the same: generation,
            // charges, date, amount and whether charges took part. An input added to the
            // computation below must be added here and to the stored slot.
            if (!memo.used || memo.generation != generation || memo.charges != chargesVersion_ ||
                !(memo.date == date) || !memo.amount.isIdenticalTo(amount) ||
                memo.withCharges != (owner != nullptr))
                continue;
            // The periods are compared only when charges are involved; otherwise they were never
            // read and both stay at their initial value.
            if (owner != nullptr && (!memo.period.isIdenticalTo(period) || !memo.grace.isIdenticalTo(grace)))
                continue;
            return memo.interest;
        }
    }
    if (owner != nullptr) {
        // A span only views charges_, so narrowing it to the tail copies nothing. When the charges
        // are out of period order the whole list is examined instead.
        std::span<const rate_schedule::ChargeRecord> charges = charges_;
        // Charges recorded in period order: only the tail can still be in its grace window.
        if (chargesInPeriodOrder_) charges = rate_schedule::chargesInGraceWindow(charges, period, grace);
        base = rate_schedule::interestBearingBase(amount, charges, period, grace);
    }
    const ManagedRateObject* rate = activeRateOnDate(date);
    // Without an active rate the interest is zero. The rate sees the reduced base and not the full
    // amount.
    const Decimal interest = rate ? rate->interestAndFeeForAmount(base, date) : Decimal();
    // The computation reads no state the key leaves out; should it change the generation, the
    // answer is kept under the number it was read under and is never matched again.
    if (memoised) {
        InterestMemo& memo = interestMemo_[interestMemoNext_];
        // The slots are used in turn, so a new answer replaces the one stored longest ago.
        interestMemoNext_ = (interestMemoNext_ + 1) % interestMemo_.size();
        memo = {true, owner != nullptr, date, amount, period, grace, generation, chargesVersion_, interest};
    }
    return interest;
}

std::optional<Decimal> ManagedLineItem::interestOnNextDate() {
    const ManagedDebtObject* owner = runDebt();
    if (owner == nullptr) return std::nullopt;
    // A debt without a next date is asked about a day that never comes, not about today.
    return interestOnDate(owner->dayValue(kNextDate).value_or(Day::never()));
}

Decimal ManagedLineItem::minimumFeeOnDate(const Day& date, const Decimal& amount,
                                          const Decimal& pendingInterest) const {
    // Nothing owed means no minimum fee, and the schedule is not searched. Otherwise the rule also
    // receives the interest still pending, which the amount does not include by itself.
    if (amount.sign() <= 0) return Decimal();
    const ManagedRateObject* rule = activeMinimumFeeOnDate(date);
    return rule ? rule->interestAndFeeForAmount(amount, date, pendingInterest) : Decimal();
}

std::optional<Decimal> ManagedLineItem::minimumFee() {
    const ManagedDebtObject* owner = debt();
    if (owner == nullptr) return std::nullopt;
    return minimumFeeOnDate(owner->dayValue(kNextDate).value_or(Day::never()));
}

// ---- balance changes

Decimal ManagedLineItem::applyInterest(const Decimal& amount, const Day& date) {
    const Decimal before = currentBalance();
    // A zero balance takes no interest and leaves no record in the history. The return value is
    // what was really added, so a caller can total it.
    if (before.isZero()) return Decimal();
    setBalance(before + amount);
    saveAmount(currentBalance(), date);
    return amount;
}

// Changes the balance and its history only. The charge takes part in the grace window solely
// through recordCharge, which in turn leaves the balance alone.
void ManagedLineItem::chargeAmount(const Decimal& amount, const Day& date) {
    setBalance(currentBalance() + amount);
    saveAmount(currentBalance(), date);
}

void ManagedLineItem::makePayment(const Decimal& amount, const Day& date) {
    const Decimal before = currentBalance();
    // Paying exactly the balance is allowed and leaves zero: with 100 owed, 100 passes and 100.01
    // raises. The check stands before the change, so a refused payment leaves balance and history
    // as they were.
    if (amount > before)
        OverpaymentException::raise(
            formatReason(reasons::kCannotOverpayLineItem, {currencyFormatter().format(Decimal())}));
    setBalance(before - amount);
    saveAmount(currentBalance(), date);
}

// Moves the whole balance to the sunset destination once the sunset day is reached. The first date
// decides whether it is due, while recordDate is the day both histories are written under.
void ManagedLineItem::sunsetOnDate(const Day& date, const Day& recordDate) {
    ManagedLineItem* destination = sunsetDestination();
    // An archived destination is never paid by its debt: the balance stays here.
    if (destination == nullptr || destination->isArchivedObject()) return;
    const std::optional<Day> sunset = dayValue(kSunsetDate);
    // The sunset day itself already counts as reached.
    if (!sunset || date < *sunset) return;
    const Decimal moving = currentBalance();
    // Only money owed moves; a zero or credit balance stays here.
    if (moving <= Decimal()) return;
    // The debt's total is unchanged by the move: 50 here and 200 there become 0 and 250. Both
    // sides are recorded, or a later rollback would restore only one of them.
    destination->setBalance(destination->currentBalance() + moving);
    setBalance(Decimal());
    destination->saveAmount(destination->currentBalance(), recordDate);
    saveAmount(Decimal(), recordDate);
}

// ---- history and recorded charges

void ManagedLineItem::saveAmount(const Decimal& amount, const Day& date) {
    // The first record after a rollback drops whatever the history still holds from that day
    // on. The charges recorded since the rollback stay: the rollback itself dropped the old ones.
    const bool prune = futureImperfect_;
    futureImperfect_ = false;
    balanceOnDate().record(date, amount, prune);
}

void ManagedLineItem::restoreAmountFromBeforeDate(const Day& date) {
    // With no balance known from before the date, the current one is kept.
    if (const std::optional<Decimal> before = balanceOnDate().balanceBefore(date)) setBalance(*before);
    // What was recorded on or after the date belongs to the future the run takes back.
    balanceOnDate().dropFrom(date);
    // Charges dated on the day itself go too, matching the history. The order flag needs no
    // update, since removing charges cannot put an ordered list out of order, and the version
    // moves only if something was removed, so memos stay usable otherwise.
    if (std::erase_if(charges_, [&date](const rate_schedule::ChargeRecord& c) { return c.date >= date; }) > 0)
        ++chargesVersion_;
}

void ManagedLineItem::setMyCharges(std::vector<rate_schedule::ChargeRecord> charges) {
    charges_ = std::move(charges);
    // Replacing the list means judging its order anew. Equal periods next to each other count as
    // ordered.
    chargesInPeriodOrder_ =
        std::is_sorted(charges_.begin(), charges_.end(),
                       [](const auto& a, const auto& b) { return a.billingPeriod < b.billingPeriod; });
    ++chargesVersion_;
}

void ManagedLineItem::recordCharge(const Decimal& amount, const Day& date) {
    const ManagedDebtObject* owner = debt();
    // The charge keeps the billing period the debt has at this moment; without a debt it is filed
    // under period zero.
    recordCharge(amount, date, owner ? owner->billingPeriod() : Decimal());
}

void ManagedLineItem::recordCharge(const Decimal& amount, const Day& date, const Decimal& period) {
    // Comparing with the last charge is enough, because the flag, once false, stays false until
    // the list is reset or replaced. Periods 3, 3, 4 keep it true, and a following 2 clears it.
    // The test has to precede the push, or the charge would be compared with itself.
    if (!charges_.empty() && period < charges_.back().billingPeriod) chargesInPeriodOrder_ = false;
    charges_.push_back({amount, date, period});
    ++chargesVersion_;
}

} // namespace vz
