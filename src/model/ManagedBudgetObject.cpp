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
    if (owner->toMany(kEnvelopes).size() == 1) return accountName;
    if (primaryEnvelope()) return QStringLiteral("%1 / %2").arg(accountName, name);
    return QStringLiteral("%1 [%2]").arg(name, accountName);
}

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
    case TransactionType::Invalid:
        return TransactionEffect::skipped();
    default:
        return TransactionEffect::counted(Decimal());
    }
}

TransactionType ManagedBudgetObject::defaultTransactionType() const {
    auto* self = const_cast<ManagedBudgetObject*>(this);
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

bool ManagedBudgetObject::canDeltaFunds(const Decimal& delta, std::optional<Error>& error,
                                        std::optional<Decimal>& correction) {
    EnvelopeOwner* owner = account();
    const Decimal balance = orZero(this->balance());
    const Decimal newBalance = balance + delta;
    const Decimal accountBalance = owner ? orZero(owner->balance()) : balance;
    const Decimal newAccountBalance = accountBalance - balance + newBalance;
    const Decimal minimum = owner ? owner->ownerRecord().decimalValueOrZero(kMinimumBalanceKey) : Decimal();
    const QString name = stringValue(kName);
    const QString accountName = owner ? owner->ownerRecord().stringValue(kName) : QString();

    // Only money coming in can overfund: a withdrawal from a budget above its maximum passes.
    const std::optional<Decimal> max = maximum();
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
    if (newAccountBalance.isNegative() && !minimum.isNegative() && !accountBalance.isNegative()) {
        Error::errorByAppendingMessage(
            QStringLiteral("%1 is overdrawn:\nNew account balance is %2\nBudget (%3) balance is %4")
                .arg(accountName, formatCurrency(newAccountBalance), name, formatCurrency(newBalance)),
            error);
        return true;
    }
    if (!(newAccountBalance < minimum)) return true;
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
    if (check.allowed && check.error)
        check.warning =
            AlertRequest{QStringLiteral("Warning"), check.error->messages().join(QLatin1Char('\n'))};
    return check;
}

Decimal ManagedBudgetObject::minimumBalance() {
    EnvelopeOwner* owner = account();
    if (owner == nullptr) return Decimal();
    const Decimal accountMinimum = owner->ownerRecord().decimalValueOrZero(kMinimumBalanceKey);
    const Decimal value = accountMinimum - orZero(owner->balance()) + orZero(balance());
    if (!(value < accountMinimum) || accountMinimum.isNegative()) return value;
    return Decimal();
}

// ---- moving money

namespace {

// Collects a move's alerts and hands each to the document as it is made.
class MoveAlerts {
public:
    MoveAlerts(ManagedBudgetObject::MoneyMove& move, DocumentServices* document)
        : move_(move), document_(document) {}
    void show(const QString& title, const QString& message) {
        AlertRequest request{title, message};
        if (document_ != nullptr) document_->displaySheetWith(request);
        move_.alerts.push_back(std::move(request));
    }
    // The error left by the creation (or the move): a warning beside a created transaction,
    // a failure otherwise.
    void showError(const std::optional<Error>& error, const QString& failureTitle) {
        if (!error) return;
        show(move_.transaction ? QStringLiteral("Warning") : failureTitle, error->messages().join('\n'));
    }

private:
    ManagedBudgetObject::MoneyMove& move_;
    DocumentServices* document_;
};

ValueMap moveValues(ManagedBudgetObject* from, TransactionType type, const QString& name,
                    const Decimal& amount, const Day& date) {
    return ValueMap{{QStringLiteral("envelope"), Value(static_cast<ManagedObject*>(from))},
                    {QStringLiteral("type"), Value(code(type))},
                    {kName, Value(name)},
                    {QStringLiteral("amount"), Value(amount)},
                    {QStringLiteral("date"), Value(date)},
                    {QStringLiteral("newlyApplied"), Value(true)}};
}

} // namespace

ManagedBudgetObject::MoneyMove ManagedBudgetObject::adjustBalance(const Decimal& target, const Day& date,
                                                                  const QString& name, bool cleared) {
    MoneyMove move;
    const Decimal balance = orZero(this->balance());
    if (target == balance) return move;
    Context* context = managedObjectContext();
    if (context == nullptr) return move;
    context->processPendingChanges();
    UndoGroupGuard group(undoManager());
    Decimal delta = target - balance;
    TransactionType type = TransactionType::Deposit;
    if (delta.isNegative()) {
        delta = Decimal() - delta;
        type = TransactionType::Withdrawal;
    }
    ValueMap values = moveValues(this, type, name, delta, date);
    values[QStringLiteral("cleared")] = Value(static_cast<std::int64_t>(cleared ? 1 : 0));
    std::optional<Error> error;
    move.transaction = ManagedTransactionObject::createTransactionWithDictionary(values, error, context);
    MoveAlerts(move, document()).showError(error, QStringLiteral("Adjustment failed"));
    return move;
}

ManagedBudgetObject::MoneyMove ManagedBudgetObject::transfer(const Decimal& requested,
                                                             ManagedBudgetObject* toBudget, const Day& date) {
    MoneyMove move;
    Context* context = managedObjectContext();
    if (context == nullptr || toBudget == nullptr) return move;
    MoveAlerts alerts(move, document());
    context->processPendingChanges();
    UndoGroupGuard group(undoManager());
    if (UndoManager* undo = undoManager()) undo->setActionName(QStringLiteral("Transfer"));
    Decimal amount = requested;
    const Decimal targetBalance = orZero(toBudget->balance());
    if (const std::optional<Decimal> max = toBudget->maximum(); max && *max < targetBalance + amount) {
        Decimal room = *max - targetBalance;
        if (room.isNegative()) room = Decimal();
        if (room.isZero()) {
            alerts.show(QStringLiteral("Transfer Canceled"),
                        QStringLiteral("Could not transfer %1 - budget is already funded to maximum of %2")
                            .arg(formatCurrency(amount), formatCurrency(*max)));
            return move;
        }
        alerts.show(
            QStringLiteral("Transfer automatically reduced"),
            QStringLiteral("Could not transfer %1 - would exceed budget maximum of %2.\nAutomatically "
                           "reduced transfer to %3")
                .arg(formatCurrency(amount), formatCurrency(*max), formatCurrency(room)));
        amount = room;
    }
    std::optional<Error> error;
    if (Decimal() < amount) {
        ValueMap values =
            moveValues(this, TransactionType::Transfer,
                       QStringLiteral("Transfer to %1").arg(toBudget->stringValue(kName)), amount, date);
        values[QStringLiteral("destinationEnvelope")] = Value(static_cast<ManagedObject*>(toBudget));
        move.transaction = ManagedTransactionObject::createTransactionWithDictionary(values, error, context);
    } else {
        Error::errorByAppendingMessage(
            QStringLiteral("Must transfer more than $0.\nAttempted to transfer %1.")
                .arg(formatCurrency(amount)),
            error);
    }
    alerts.showError(error, QStringLiteral("Transfer failed"));
    return move;
}

ManagedBudgetObject::MoneyMove ManagedBudgetObject::pay(const Decimal& requested, EnvelopeOwner* toDebt,
                                                        const Day& date) {
    MoneyMove move;
    Context* context = managedObjectContext();
    if (context == nullptr || toDebt == nullptr) return move;
    MoveAlerts alerts(move, document());
    context->processPendingChanges();
    UndoGroupGuard group(undoManager());
    if (UndoManager* undo = undoManager()) undo->setActionName(QStringLiteral("Payment"));
    Decimal amount = requested;
    const Decimal debtBalance = orZero(toDebt->balance());
    if ((debtBalance - amount).isNegative()) {
        const Decimal reduced = debtBalance.isNegative() ? Decimal() : debtBalance;
        alerts.show(
            QStringLiteral("Payment automatically reduced"),
            QStringLiteral("Could not pay %1 - would pay past $0.\nAutomatically reduced payment to %2")
                .arg(formatCurrency(amount), formatCurrency(reduced)));
        amount = reduced;
    }
    std::optional<Error> error;
    ManagedEnvelopeObject* destination = toDebt->paymentEnvelope();
    if (Decimal() < amount && destination != nullptr) {
        ValueMap values = moveValues(
            this, TransactionType::Payment,
            QStringLiteral("Payment to %1").arg(toDebt->ownerRecord().stringValue(kName)), amount, date);
        values[QStringLiteral("destinationEnvelope")] = Value(static_cast<ManagedObject*>(destination));
        move.transaction = ManagedTransactionObject::createTransactionWithDictionary(values, error, context);
    } else {
        Error::errorByAppendingMessage(
            QStringLiteral("Must pay more than $0.\nAttempted to pay %1.").arg(formatCurrency(amount)),
            error);
    }
    alerts.showError(error, QStringLiteral("Payment failed"));
    return move;
}

// ---- capabilities, presentation and archiving

bool ManagedBudgetObject::canRemove() const {
    return !inReportObjectContext() && !primaryEnvelope();
}

std::optional<QColor> ManagedBudgetObject::rowColorAtIndex(int row, bool inOutline) const {
    if (orZero(const_cast<ManagedBudgetObject*>(this)->balance()).isNegative())
        return invalidColorAtIndex(static_cast<unsigned>(row));
    return ManagedEnvelopeObject::rowColorAtIndex(row, inOutline);
}

bool ManagedBudgetObject::canBeArchivedWithReason(QString* reason) const {
    auto refuse = [reason](const char* text) {
        if (reason != nullptr) *reason = QString::fromLatin1(text);
        return false;
    };
    if (primaryEnvelope()) return refuse("Cannot archive primary budget");
    if (!orZero(const_cast<ManagedBudgetObject*>(this)->balance()).isZero())
        return refuse("Cannot archive budgets with balances");
    for (const ManagedObject* source : toMany(kFundingSources))
        if (!source->decimalValueOrZero(QStringLiteral("amount")).isZero())
            return refuse("Cannot archive funded budgets: please set income funding to $0 first");
    return true;
}

bool ManagedBudgetObject::canBeUnarchivedWithReason(QString* reason) const {
    const ManagedVedazazObject* owner = accountRecord();
    if (isArchivedObject() && owner != nullptr && owner->isArchivedObject()) {
        if (reason != nullptr)
            *reason = QStringLiteral("Cannot unarchive %1: Please unarchive account %2 first.")
                          .arg(stringValue(kName), owner->stringValue(kName));
        return false;
    }
    return ManagedEnvelopeObject::canBeUnarchivedWithReason(reason);
}

void ManagedBudgetObject::setArchived(const Value& archived) {
    const bool wasArchived = isArchivedObject();
    ManagedEnvelopeObject::setArchived(archived);
    const bool archivedNow = isArchivedObject();
    if (wasArchived == archivedNow) return;
    if (const ManagedVedazazObject* owner = accountRecord())
        updateFundingSourcesOfIncomes(*owner, this, !archivedNow);
    deletePlannedIncomingTransfers();
}

void ManagedBudgetObject::deletePlannedIncomingTransfers() {
    Context* context = managedObjectContext();
    if (context == nullptr) return;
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
    cappedAmountOnDate_.clear();
    lastAvailableFunds_.reset();
    if (!inReportObjectContext() || !isCappedInRuns()) return;
    lastAvailableFunds_ = *maximum() - orZero(auditedBalance());
}

bool ManagedBudgetObject::isCappedInRuns() const {
    return intValue(kCapType) == 1 && maximum().has_value();
}

std::optional<Decimal> ManagedBudgetObject::cappedAmountOnDate(const CapKey& key) const {
    const auto it = cappedAmountOnDate_.find(key);
    if (it == cappedAmountOnDate_.end()) return std::nullopt;
    return it->second;
}

void ManagedBudgetObject::capAmount(const Decimal& amount, const CapKey& key) {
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
            UndoRegistrationDisabler off(budget.undoManager());
            budget.setArchived(Value(false));
        }
        if (ManagedVedazazObject* owner = budget.accountRecord()) owner->startObserving(&budget);
    });
}

} // namespace vz
