/*
 * Works out what a transaction does to a budget's balance, judges whether a change of funds is
 * acceptable, and carries out money moves and archiving. The checks often weigh the budget against
 * its account, which may be null, and an unknown balance counts as zero. canDeltaFunds makes the
 * judgement and checkDeltaFunds turns its result into a refusal or a warning. Archiving runs in a
 * fixed order: the flag is stored first, then income funding and planned transfers are adjusted,
 * and last the remaining balance goes to the primary budget.
 */
#include "model/ManagedBudgetObject.h"

#include "model/BudgetFunder.h"
#include "model/ColorPalette.h"
#include "model/DocumentServices.h"
#include "model/EnvelopeOwner.h"
#include "model/NumberValidation.h"
#include "platform/NumberFormatters.h"
#include "platform/store/UndoManager.h"

VZ_REGISTER_RECORD_CLASS("ManagedBudgetObject", vz::ManagedBudgetObject)

namespace vz {

namespace {

const QString kName = QStringLiteral("name");
const QString kPrimaryEnvelope = QStringLiteral("primaryEnvelope");
const QString kMaximum = QStringLiteral("maximum");
const QString kCapType = QStringLiteral("capType");
const QString kEnvelopes = QStringLiteral("envelopes");
const QString kFundingSources = QStringLiteral("fundingSources");
const QString kRecipientTransactions = QStringLiteral("recipientTransactions");
const QString kLiquid = QStringLiteral("liquid");
const QString kMinimumBalanceKey = QStringLiteral("minimumBalance");

Decimal orZero(const std::optional<Decimal>& value) {
    return value.value_or(Decimal());
}

} // namespace

void ManagedBudgetObject::declareKeys(RecordKeyTable& keys) {
    using B = ManagedBudgetObject;
    keys.setter(kName, &B::setName);
    keys.validator(kName, &B::validateName);
    keys.validator(kMaximum, &B::validateMaximum);
    keys.getter(QStringLiteral("canSetMaximum"), &B::canSetMaximum);
    keys.getter(QStringLiteral("canRemove"), &B::canRemove);
    keys.getter(QStringLiteral("ofBankAccount"), &B::ofBankAccount);
    keys.getter(QStringLiteral("shouldAllowDeposit"), &B::shouldAllowDeposit);
    keys.getter(QStringLiteral("shouldAllowWithdrawal"), &B::shouldAllowWithdrawal);
    // minimumBalance is not const while a getter receives a const record, hence the cast.
    keys.getter(kMinimumBalanceKey, [](const ManagedObject& o) {
        return Value(const_cast<B&>(static_cast<const B&>(o)).minimumBalance());
    });
    keys.dependsOn(QStringLiteral("combinedName"), {kName});
}

bool ManagedBudgetObject::primaryEnvelope() const {
    return boolValue(kPrimaryEnvelope);
}

ManagedVedazazObject* ManagedBudgetObject::accountRecord() const {
    EnvelopeOwner* owner = account();
    return owner == nullptr ? nullptr : &owner->ownerRecord();
}

// ---- names

QString ManagedBudgetObject::combinedName() const {
    const ManagedVedazazObject* owner = accountRecord();
    const QString name = stringValue(kName);
    if (owner == nullptr) return name;
    const QString accountName = owner->stringValue(kName);
    // In an account "Checking" whose only envelope is this one, the account name is enough. With
    // more envelopes, a primary budget "Main" reads "Checking / Main" and another one "Food
    // [Checking]".
    if (owner->toMany(kEnvelopes).size() == 1) return accountName;
    if (primaryEnvelope()) return QStringLiteral("%1 / %2").arg(accountName, name);
    return QStringLiteral("%1 [%2]").arg(name, accountName);
}

// Names have to be unique only within one account, and the comparison is exact, so "Food" and
// "food" can coexist. A value without text, or a budget without an account, passes.
bool ManagedBudgetObject::validateName(Value& value, std::optional<Error>& error) {
    const std::optional<QString> name = value.toString();
    const ManagedVedazazObject* owner = accountRecord();
    if (!name || owner == nullptr) return true;
    for (const ManagedObject* other : owner->toMany(kEnvelopes)) {
        if (other != this && other->valueForKey(kName).toString() == name) {
            error = Error::validationError(
                QStringLiteral("%1s must have unique names. You already have one named %2")
                    .arg(QString::fromLatin1(kEntityName), *name),
                this);
            return false;
        }
    }
    return true;
}

void ManagedBudgetObject::setName(const Value& name) {
    // An unchanged name returns before anything is stored, so it does not mark the charts for a
    // refresh either.
    if (valueForKey(kName) == name) return;
    storeValueForKey(kName, name);
    if (DocumentServices* document = this->document()) document->setChartsMayNeedRefresh(true);
}

bool ManagedBudgetObject::validateMaximum(Value& value, std::optional<Error>& error) {
    return validateNumberValue(value, error, this, QStringLiteral("A budget maximum must be a number"),
                               QStringLiteral("A budget maximum cannot be negative"));
}

// ---- balance and transactions

TransactionEffect ManagedBudgetObject::effectOfTransaction(const ManagedTransactionObject&,
                                                           const TransactionFields& fields) const {
    const Decimal& amount = fields.amount;
    switch (fields.type) {
    // The type sets the direction: an amount of 50 counts as 50 for a deposit and as -50 for a
    // withdrawal or payment.
    case TransactionType::Deposit:
        return TransactionEffect::counted(amount);
    case TransactionType::Withdrawal:
    case TransactionType::Payment:
        return TransactionEffect::counted(-amount);
    case TransactionType::Transfer:
        // The source side is tested first: a transfer to itself takes the money out.
        if (fields.envelope == this) return TransactionEffect::counted(-amount);
        if (fields.destinationEnvelope == this) return TransactionEffect::counted(amount);
        return TransactionEffect::counted(Decimal());
    // Invalid transactions are skipped, which is a different result from the counted zero that
    // unrelated transfers and unlisted types get.
    case TransactionType::Invalid:
        return TransactionEffect::skipped();
    default:
        return TransactionEffect::counted(Decimal());
    }
}

TransactionType ManagedBudgetObject::defaultTransactionType() const {
    auto* self = const_cast<ManagedBudgetObject*>(this);
    // Withdrawal is proposed only when the account permits it and the balance is above zero; an
    // empty, overdrawn or unknown balance leads to Deposit.
    if (shouldAllowWithdrawal() && Decimal() < orZero(self->balance())) return TransactionType::Withdrawal;
    return TransactionType::Deposit;
}

bool ManagedBudgetObject::validTransactionType(TransactionType type) const {
    switch (type) {
    case TransactionType::Deposit:
    case TransactionType::Withdrawal:
    case TransactionType::Transfer:
    case TransactionType::Payment:
    case TransactionType::Invalid:
        return true;
    default:
        return false;
    }
}

bool ManagedBudgetObject::shouldAllowWithdrawal() const {
    const ManagedVedazazObject* owner = accountRecord();
    return owner != nullptr && owner->boolValue(kLiquid);
}

// There are three outcomes: false with an error refuses the change, true with an error lets it
// pass with a warning, and true without a new message is plain approval. The correction is set
// only on a refusal, as the amount that would still fit. Callers therefore have to look at the
// error even when the result is true.
bool ManagedBudgetObject::canDeltaFunds(const Decimal& delta, std::optional<Error>& error,
                                        std::optional<Decimal>& correction) {
    EnvelopeOwner* owner = account();
    const Decimal balance = orZero(this->balance());
    const Decimal newBalance = balance + delta;
    // Without an account the budget's own balance takes its place, so the checks below still work.
    const Decimal accountBalance = owner ? orZero(owner->balance()) : balance;
    // The account moves by the same delta: with 500 in the account and 80 in the budget, a delta
    // of -100 gives 500 - 80 - 20 = 400.
    const Decimal newAccountBalance = accountBalance - balance + newBalance;
    const Decimal minimum = owner ? owner->ownerRecord().decimalValueOrZero(kMinimumBalanceKey) : Decimal();
    const QString name = stringValue(kName);
    const QString accountName = owner ? owner->ownerRecord().stringValue(kName) : QString();

    // Only money coming in can overfund: a withdrawal from a budget above its maximum passes.
    const std::optional<Decimal> max = maximum();
    // With a maximum of 100 and a balance of 80, adding 30 is refused and the correction is 20. If
    // the balance is already 120, the room is -20 and no correction is offered.
    if (max && Decimal() < delta && *max < newBalance) {
        const Decimal room = *max - balance;
        if (!room.isNegative()) correction = room;
        Error::errorByAppendingMessage(
            QStringLiteral("%1 would be overfunded:\nCurrent balance is %2\nYou can fund "
                           "at most %3")
                .arg(name, formatCurrency(balance), formatCurrency(room)),
            error);
        return false;
    }
    // Warns only at the step that takes the account from zero or above to below zero. A negative
    // minimum means the account may go below zero, so that case is left to the minimum check
    // further down.
    if (newAccountBalance.isNegative() && !minimum.isNegative() && !accountBalance.isNegative()) {
        Error::errorByAppendingMessage(
            QStringLiteral("%1 is overdrawn:\nNew account balance is %2\nBudget (%3) balance is %4")
                .arg(accountName, formatCurrency(newAccountBalance), name, formatCurrency(newBalance)),
            error);
        return true;
    }
    if (!(newAccountBalance < minimum)) return true;
    // An account that was already below its minimum gives no new warning. With a minimum of 100,
    // going from 150 to 70 warns, and going on from 70 to 60 does not.
    if (accountBalance < minimum) return true;
    Error::errorByAppendingMessage(
        QStringLiteral("%1 has dropped below minimum balance of %2\nNew account balance is "
                       "%3\nBudget (%4) balance is %5")
            .arg(accountName, formatCurrency(minimum), formatCurrency(newAccountBalance), name,
                 formatCurrency(newBalance)),
        error);
    return true;
}

ManagedBudgetObject::FundsCheck ManagedBudgetObject::checkDeltaFunds(const Decimal& delta) {
    FundsCheck check;
    check.allowed = canDeltaFunds(delta, check.error, check.correction);
    // An allowed change that still left messages becomes an alert with one message per line; a
    // refused one carries only its error and correction.
    if (check.allowed && check.error)
        check.warning =
            AlertRequest{QStringLiteral("Warning"), check.error->messages().join(QLatin1Char('\n'))};
    return check;
}

Decimal ManagedBudgetObject::minimumBalance() {
    EnvelopeOwner* owner = account();
    if (owner == nullptr) return Decimal();
    const Decimal accountMinimum = owner->ownerRecord().decimalValueOrZero(kMinimumBalanceKey);
    // The budget balance at which the account would stand exactly at its minimum, with its other
    // money unchanged. A minimum of 100, an account of 500 and a budget of 300 give -100, which is
    // returned as zero. With a negative minimum the value is returned as it is: -200, 100 and 100
    // give -200.
    const Decimal value = accountMinimum - orZero(owner->balance()) + orZero(balance());
    if (!(value < accountMinimum) || accountMinimum.isNegative()) return value;
    return Decimal();
}

// ---- moving money

ManagedBudgetObject::MoneyMove ManagedBudgetObject::adjustBalance(const Decimal& target, const Day& date,
                                                                  const QString& name, bool cleared) {
    const Decimal balance = orZero(this->balance());
    // Nothing to change, so an empty result is returned and no transaction is recorded.
    if (target == balance) return {};
    // The amount is passed on as positive and the type carries the direction: going from 80 to 50
    // records a withdrawal of 30.
    const Decimal delta = target - balance;
    if (delta.isNegative())
        return recordBalanceChange(TransactionType::Withdrawal, -delta, date, name, cleared);
    return recordBalanceChange(TransactionType::Deposit, delta, date, name, cleared);
}

ManagedBudgetObject::MoneyMove ManagedBudgetObject::transfer(const Decimal& amount,
                                                             ManagedBudgetObject* toBudget, const Day& date) {
    // The limit that applies is the recipient's maximum, not this budget's. A null recipient is
    // passed on with no maximum. The last argument is true here because the transfer is a step of
    // its own, unlike in handBalanceToPrimaryBudget.
    return transferToBudget(amount, toBudget, toBudget ? toBudget->maximum() : std::nullopt, date, true);
}

ManagedBudgetObject::MoneyMove ManagedBudgetObject::pay(const Decimal& amount, EnvelopeOwner* toDebt,
                                                        const Day& date) {
    return payToDebt(amount, toDebt, date);
}

// ---- capabilities, presentation and archiving

bool ManagedBudgetObject::canRemove() const {
    return !inReportObjectContext() && !primaryEnvelope();
}

std::optional<QColor> ManagedBudgetObject::rowColorAtIndex(int row, bool inOutline) const {
    // A negative balance takes precedence over the usual row colour.
    if (orZero(const_cast<ManagedBudgetObject*>(this)->balance()).isNegative())
        return invalidColorAtIndex(static_cast<unsigned>(row));
    return ManagedEnvelopeObject::rowColorAtIndex(row, inOutline);
}

bool ManagedBudgetObject::canBeArchivedWithReason(QString* reason) const {
    // The reason is optional, so callers that only want the answer can pass null. The first test
    // that fails supplies the text.
    auto refuse = [reason](const char* text) {
        if (reason != nullptr) *reason = QString::fromLatin1(text);
        return false;
    };
    if (primaryEnvelope()) return refuse("Cannot archive primary budget");
    // The balance has to be exactly zero, so an overdrawn budget is refused as well.
    if (!orZero(const_cast<ManagedBudgetObject*>(this)->balance()).isZero())
        return refuse("Cannot archive budgets with balances");
    for (const ManagedObject* source : toMany(kFundingSources))
        if (!source->decimalValueOrZero(QStringLiteral("amount")).isZero())
            return refuse("Cannot archive funded budgets: please set income funding to $0 first");
    return true;
}

bool ManagedBudgetObject::canBeUnarchivedWithReason(QString* reason) const {
    const ManagedVedazazObject* owner = accountRecord();
    // The account has to come back first; an archived budget cannot be reopened inside an archived
    // account.
    if (isArchivedObject() && owner != nullptr && owner->isArchivedObject()) {
        if (reason != nullptr)
            *reason = QStringLiteral("Cannot unarchive %1: Please unarchive account %2 first.")
                          .arg(stringValue(kName), owner->stringValue(kName));
        return false;
    }
    return ManagedEnvelopeObject::canBeUnarchivedWithReason(reason);
}

void ManagedBudgetObject::setArchived(const Value& archived) {
    // The flag is read before and after the base call, so the follow-up steps run only when the
    // state really changed. Setting the same state again has no side effects here.
    const bool wasArchived = isArchivedObject();
    ManagedEnvelopeObject::setArchived(archived);
    const bool archivedNow = isArchivedObject();
    if (wasArchived == archivedNow) return;
    if (const ManagedVedazazObject* owner = accountRecord())
        updateFundingSourcesOfIncomes(*owner, this, !archivedNow);
    // Runs in both directions, so unarchiving removes the planned incoming transfers too.
    deletePlannedIncomingTransfers();
    if (archivedNow) handBalanceToPrimaryBudget();
}

// A surplus goes to the primary budget and a deficit is covered by it: with a balance of -30, the
// primary is asked to transfer 30 to this one. The maximum passed along is that of whichever
// budget receives the money.
void ManagedBudgetObject::handBalanceToPrimaryBudget() {
    const Decimal balance = orZero(this->balance());
    EnvelopeOwner* owner = account();
    if (balance.isZero() || owner == nullptr) return;
    // The cast gives null when there is no primary envelope or it is not a budget. The primary
    // budget itself has nowhere to hand its money, so it keeps it.
    auto* primary = dynamic_cast<ManagedBudgetObject*>(owner->primaryEnvelope());
    if (primary == nullptr || primary == this) return;
    // Part of the archiving step, so the step keeps its own undo action name.
    if (balance.isNegative())
        primary->transferToBudget(-balance, this, maximum(), todayAtMidnight(), false);
    else
        transferToBudget(balance, primary, primary->maximum(), todayAtMidnight(), false);
}

void ManagedBudgetObject::deletePlannedIncomingTransfers() {
    Context* context = managedObjectContext();
    if (context == nullptr) return;
    // Collected first and deleted afterwards, because a deletion can change the relationship being
    // walked.
    std::vector<ManagedObject*> planned;
    for (ManagedObject* t : toMany(kRecipientTransactions))
        if (t->boolValue(QStringLiteral("future"))) planned.push_back(t);
    for (ManagedObject* t : planned)
        context->deleteObject(t);
}

// ---- runs

void ManagedBudgetObject::initializeForReportWithSortOrder(int sortOrder, const ValueMap& options) {
    (void)sortOrder;
    (void)options;
    // State left by an earlier run is dropped before the early return, so a budget that is no
    // longer capped keeps no old amounts.
    cappedAmountOnDate_.clear();
    lastAvailableFunds_.reset();
    if (!inReportObjectContext() || !isCappedInRuns()) return;
    // isCappedInRuns has already checked that a maximum exists, so it can be dereferenced. A
    // maximum of 200 with an audited balance of 150 leaves 50; a balance above the maximum gives a
    // negative figure.
    lastAvailableFunds_ = *maximum() - orZero(auditedBalance());
}

bool ManagedBudgetObject::isCappedInRuns() const {
    // Both conditions are needed: a maximum with another cap type does not limit runs.
    return intValue(kCapType) == 1 && maximum().has_value();
}

std::optional<Decimal> ManagedBudgetObject::cappedAmountOnDate(const CapKey& key) const {
    // None means that no amount was recorded for the key, which differs from a recorded zero.
    const auto it = cappedAmountOnDate_.find(key);
    if (it == cappedAmountOnDate_.end()) return std::nullopt;
    return it->second;
}

void ManagedBudgetObject::capAmount(const Decimal& amount, const CapKey& key) {
    // A later amount for the same key replaces the earlier one instead of adding to it.
    cappedAmountOnDate_.insert_or_assign(key, amount);
}

// ---- lifecycle

void ManagedBudgetObject::awakeFromFetch() {
    ManagedEnvelopeObject::awakeFromFetch();
    // Once the whole store is loaded (never inside the fetch, never in a report object
    // context): a budget that holds money cannot stay archived, and its account observes it.
    performLater([](ManagedVedazazObject& record) {
        auto& budget = static_cast<ManagedBudgetObject&>(record);
        if (budget.isArchivedObject() && !orZero(budget.auditedBalance()).isZero()) {
            // Keeps this correction off the undo stack, as the user did not make it. It still goes
            // through setArchived, so income funding is updated and planned incoming transfers are
            // deleted as in any unarchiving.
            UndoRegistrationDisabler off(budget.undoManager());
            budget.setArchived(Value(false));
        }
        if (ManagedVedazazObject* owner = budget.accountRecord()) owner->startObserving(&budget);
    });
}

} // namespace vz
