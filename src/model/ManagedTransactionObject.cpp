/*
 * Holds ledger transactions and keeps the envelopes that count them in step with each edit. A
 * keyed edit is first checked by a validator, which asks the affected envelopes whether they can
 * take the swing in funds; the setter then opens an undo group, stores the value and has the
 * envelopes apply and recalculate. The change hook separately asks the envelopes to book the
 * transaction again, using the remembered set of those that count it. Creation sends its values
 * through the same validators and setters and attaches the envelopes last, while planned
 * transactions enter the ledger through applyToLedger and setFuture.
 */
#include "model/ManagedTransactionObject.h"

#include <algorithm>

#include "model/ActionObject.h"
#include "model/DocumentServices.h"
#include "model/EnvelopeOwner.h"
#include "model/ManagedEnvelopeObject.h"
#include "model/TransactionPresentation.h"
#include "platform/NumberFormatters.h"
#include "platform/Settings.h"
#include "platform/ThreadDictionary.h"
#include "platform/VedazazException.h"
#include "platform/store/UndoManager.h"

namespace vz {

VZ_REGISTER_RECORD_CLASS("ManagedTransactionObject", ManagedTransactionObject)
VZ_REGISTER_RECORD_CLASS("ManagedTransactionLineItemObject", ManagedTransactionLineItemObject)

namespace {

const QString kTypeKey = QStringLiteral("type");
const QString kEnvelopeKey = QStringLiteral("envelope");
const QString kDestinationEnvelopeKey = QStringLiteral("destinationEnvelope");
const QString kClearedKey = QStringLiteral("cleared");
const QString kMemoKey = QStringLiteral("memo");
const QString kTransactionLineItemsKey = QStringLiteral("transactionLineItems");

} // namespace

// Binds string keys to methods. Where a setter is declared, setValueForKey runs it with its side
// effects, while storeValueForKey writes the bare value; the setters below use the latter for
// their own key, as they would otherwise call themselves.
void ManagedTransactionObject::declareKeys(RecordKeyTable& keys) {
    using T = ManagedTransactionObject;
    keys.getter(QStringLiteral("withdrawalEvent"), &T::withdrawalEvent);
    keys.getter(QStringLiteral("depositEvent"), &T::depositEvent);
    keys.getter(QStringLiteral("transferEvent"), &T::transferEvent);
    keys.getter(QStringLiteral("paymentEvent"), &T::paymentEvent);
    keys.getter(QStringLiteral("chargeEvent"), &T::chargeEvent);
    keys.getter(QStringLiteral("interestEvent"), &T::interestEvent);
    keys.getter(QStringLiteral("bonusEvent"), &T::bonusEvent);
    keys.getter(QStringLiteral("targettedEvent"), &T::targettedEvent);
    keys.getter(QStringLiteral("outgoingEvent"), &T::outgoingEvent);
    keys.getter(QStringLiteral("incomingEvent"), &T::incomingEvent);
    keys.getter(QStringLiteral("typeName"), &T::typeName);
    keys.getter(QStringLiteral("sourceDirectedAmount"), &T::sourceDirectedAmount);
    keys.getter(QStringLiteral("destinationDirectedAmount"), &T::destinationDirectedAmount);
    // An absent default is handed out as a null value, so that it cannot be mistaken for a type
    // code.
    keys.getter(QStringLiteral("defaultTransactionType"), [](const ManagedObject& o) {
        const auto type = static_cast<const T&>(o).defaultTransactionType();
        return type ? Value(code(*type)) : Value();
    });
    keys.getter(QStringLiteral("canRemoveTransaction"), &T::canRemoveTransaction);
    keys.getter(QStringLiteral("creators"),
                [](const ManagedObject& o) { return Value(RecordSet(static_cast<const T&>(o).creators())); });
    keys.getter(QStringLiteral("transactionTypes"), [](const ManagedObject& o) {
        ValueList codes;
        for (const TransactionType type : static_cast<const T&>(o).transactionTypes())
            codes.push_back(Value(code(type)));
        return Value(std::move(codes));
    });
    keys.getter(QStringLiteral("possibleEnvelopes"), [](const ManagedObject& o) {
        return Value(RecordSet(static_cast<const T&>(o).possibleEnvelopes()));
    });
    // Null says that the type takes no destination; an empty set says that it takes one but none
    // is open.
    keys.getter(QStringLiteral("possibleDestinationEnvelopes"), [](const ManagedObject& o) {
        const auto offered = static_cast<const T&>(o).possibleDestinationEnvelopes();
        return offered ? Value(RecordSet(*offered)) : Value();
    });
    keys.getter(QStringLiteral("balance"),
                [](const ManagedObject& o) { return Value(static_cast<const T&>(o).balance()); });
    transaction_presentation::declareTransactionPresentationKeys(keys);
    declareEditingKeys(keys);

    // These values are computed from the type and not stored, so observers hear of a change only
    // through this dependency.
    for (const char* derived :
         {"withdrawalEvent", "depositEvent", "transferEvent", "chargeEvent", "interestEvent", "paymentEvent",
          "bonusEvent", "targettedEvent", "outgoingEvent", "incomingEvent", "typeName", "transactionTypes",
          "possibleDestinationEnvelopes"}) {
        keys.dependsOn(QString::fromLatin1(derived), {kTypeKey});
    }
    // The payment source of the current envelope decides whether budgets or line items are
    // offered.
    keys.dependsOn(QStringLiteral("possibleEnvelopes"), {kEnvelopeKey});
    keys.dependsOn(QStringLiteral("creators"), {kTypeKey, QStringLiteral("creator")});
    keys.dependsOn(QStringLiteral("eventColor"), {QStringLiteral("hasFundsToApply"), QStringLiteral("event"),
                                                  kTypeKey, QStringLiteral("amount")});
    // Not "amount" on "overpayment" in turn: that would be a cycle; setting the overpayment
    // stores "amount" itself.
    keys.dependsOn(QStringLiteral("overpayment"),
                   {QStringLiteral("amount"), QStringLiteral("minimumAmount")});
    keys.dependsOn(QStringLiteral("overpaymentColor"), {QStringLiteral("overpayment")});
    // The amount as each side sees it.
    keys.dependsOn(QStringLiteral("sourceDirectedAmount"), {kTypeKey, QStringLiteral("amount")});
    keys.dependsOn(QStringLiteral("destinationDirectedAmount"), {kTypeKey, QStringLiteral("amount")});
}

void ManagedTransactionObject::declareEditingKeys(RecordKeyTable& keys) {
    using T = ManagedTransactionObject;
    keys.validator(kTypeKey, &T::validateType);
    keys.setter(kTypeKey, &T::setType);
    keys.setter(QStringLiteral("name"), &T::setName);
    keys.validator(QStringLiteral("amount"), &T::validateAmount);
    keys.setter(QStringLiteral("amount"), &T::setAmount);
    keys.validator(QStringLiteral("escrowAmount"), &T::validateEscrowAmount);
    keys.setter(QStringLiteral("escrowAmount"), &T::setEscrowAmount);
    keys.validator(QStringLiteral("annualFeeAmount"), &T::validateAnnualFeeAmount);
    keys.setter(QStringLiteral("annualFeeAmount"), &T::setAnnualFeeAmount);
    keys.getter(QStringLiteral("canSetEscrowAmount"), &T::canSetEscrowAmount);
    keys.getter(QStringLiteral("canSetAnnualFeeAmount"), &T::canSetAnnualFeeAmount);
    // Overpayment has no stored value: it is read as the amount less the minimum, and written by
    // changing the amount.
    keys.getter(QStringLiteral("overpayment"),
                [](const ManagedObject& o) { return Value(static_cast<const T&>(o).overpayment()); });
    keys.setter(QStringLiteral("overpayment"), &T::setOverpayment);
    keys.validator(QStringLiteral("overpayment"), &T::validateOverpayment);
    keys.getter(QStringLiteral("canSetOverpayment"), &T::canSetOverpayment);
    keys.validator(kEnvelopeKey, &T::validateEnvelope);
    keys.setter(kEnvelopeKey, &T::setEnvelope);
    keys.validator(kDestinationEnvelopeKey, &T::validateDestinationEnvelope);
    keys.setter(kDestinationEnvelopeKey, &T::setDestinationEnvelope);
    keys.setter(QStringLiteral("creator"), &T::setCreator);
    // Plain "cleared" has a validator but no setter here. "clearedByInterface" shares that
    // validator and adds a setter that also updates the envelopes' reconciliation caches.
    keys.validator(kClearedKey, &T::validateCleared);
    keys.getter(QStringLiteral("clearedByInterface"), &T::clearedByInterface);
    keys.validator(QStringLiteral("clearedByInterface"), &T::validateCleared);
    keys.setter(QStringLiteral("clearedByInterface"), &T::setClearedByInterface);
    keys.validator(QStringLiteral("date"), &T::validateDate);
    // The lambda picks the overload that takes a Value; setDate also has one that takes a Day and
    // a flag.
    keys.setter(QStringLiteral("date"),
                [](ManagedObject& o, const Value& v) { static_cast<T&>(o).setDate(v); });
    keys.setter(QStringLiteral("future"), &T::setFuture);
    keys.getter(QStringLiteral("isComplex"), &T::isComplex);
    keys.dependsOn(QStringLiteral("clearedByInterface"), {kClearedKey});
    keys.dependsOn(QStringLiteral("isComplex"), {QStringLiteral("splits")});
}

// ---- stored values

namespace {
const QString kAmountKey = QStringLiteral("amount");
const QString kDateKey = QStringLiteral("date");
const QString kFutureKey = QStringLiteral("future");
} // namespace

// Reads the seven fields in one go. The key lookups are kept in the reader, so one reader used
// over many transactions with the same layout pays for them once.
TransactionFields TransactionFieldReader::read(const ManagedTransactionObject& transaction) {
    const EntityLayout* layout = &transaction.layout();
    // Accessors belong to one layout, so they are looked up again as soon as a transaction with
    // another layout comes along.
    if (layout != layout_) {
        layout_ = layout;
        // The positions here are the indexes that value(0) to value(6) use below; both lists must
        // be changed together.
        const QString* keys[] = {&kTypeKey,
                                 &kAmountKey,
                                 &kDateKey,
                                 &kClearedKey,
                                 &kFutureKey,
                                 &kEnvelopeKey,
                                 &kDestinationEnvelopeKey};
        for (std::size_t i = 0; i < accessors_.size(); ++i)
            accessors_[i] = layout->find(*keys[i]);
    }
    auto value = [&](std::size_t i) {
        // A key that the layout lacks reads as null and then takes the same defaults as an empty
        // field.
        return accessors_[i] ? transaction.valueForAccessor(*accessors_[i]) : Value();
    };
    TransactionFields f;
    // A missing type reads as code 0 and a missing amount as zero, but a missing date stays empty,
    // because a transaction without a date is counted in no balance.
    f.type = TransactionType{value(0).toInteger().value_or(0)};
    f.amount = value(1).toDecimal().value_or(Decimal());
    f.date = value(2).toDay();
    f.cleared = value(3).toInteger().value_or(0);
    f.future = value(4).toBool().value_or(false);
    f.envelope = value(5).toRecord();
    f.destinationEnvelope = value(6).toRecord();
    return f;
}

TransactionFields ManagedTransactionObject::fields() const {
    // Uses a fresh reader and so looks up every key again; a loop does better with one
    // TransactionFieldReader of its own.
    return TransactionFieldReader().read(*this);
}

TransactionType ManagedTransactionObject::type() const {
    return TransactionType{intValue(kTypeKey)};
}
Decimal ManagedTransactionObject::amount() const {
    return decimalValueOrZero(kAmountKey);
}
std::optional<Day> ManagedTransactionObject::date() const {
    return dayValue(kDateKey);
}
std::int64_t ManagedTransactionObject::cleared() const {
    return intValue(kClearedKey);
}
bool ManagedTransactionObject::future() const {
    return boolValue(kFutureKey);
}

ManagedEnvelopeObject* ManagedTransactionObject::envelope() const {
    return toOneAs<ManagedEnvelopeObject>(kEnvelopeKey);
}

ManagedEnvelopeObject* ManagedTransactionObject::destinationEnvelope() const {
    return toOneAs<ManagedEnvelopeObject>(kDestinationEnvelopeKey);
}

Decimal ManagedTransactionObject::directedAmountForSide(TransactionSide side) const {
    // The stored amount does not say which way the money goes; the type and the side together
    // decide how an envelope counts it.
    return transaction_types::sideDirectedAmount(amount(), type(), side);
}
Decimal ManagedTransactionObject::sourceDirectedAmount() const {
    return directedAmountForSide(TransactionSide::Source);
}
Decimal ManagedTransactionObject::destinationDirectedAmount() const {
    return directedAmountForSide(TransactionSide::Destination);
}

std::optional<TransactionType> ManagedTransactionObject::defaultTransactionType() const {
    if (const ManagedEnvelopeObject* e = envelope()) return e->defaultTransactionType();
    return std::nullopt;
}

// ---- offered choices

std::vector<TransactionType> ManagedTransactionObject::transactionTypes() const {
    // A missing envelope or payment source takes the same path as a debt that is not revolving,
    // and so offers interest and cash back bonus only.
    const ManagedEnvelopeObject* e = envelope();
    const EnvelopeOwner* source = e ? e->paymentSource() : nullptr;
    std::vector<TransactionType> codes;
    if (source != nullptr && source->isBankAccount()) {
        // The type the transaction has now stays on offer even if its envelope no longer allows
        // new ones of that kind, so the list contains the current choice.
        if (e->shouldAllowDeposit() || type() == TransactionType::Deposit)
            codes.push_back(TransactionType::Deposit);
        // The three outgoing types come and go together: one permission, or already being
        // outgoing, offers them all.
        if (e->shouldAllowWithdrawal() || outgoingEvent())
            codes.insert(codes.end(),
                         {TransactionType::Withdrawal, TransactionType::Transfer, TransactionType::Payment});
        return codes;
    }
    // Only a revolving debt takes charges, and only it can be the source of a payment or transfer.
    const bool revolving =
        source != nullptr && source->ownerRecord().boolValue(QStringLiteral("isRevolving"));
    if (revolving) codes.push_back(TransactionType::Charge);
    codes.insert(codes.end(), {TransactionType::Interest, TransactionType::CashBackBonus});
    if (revolving) codes.insert(codes.end(), {TransactionType::Payment, TransactionType::Transfer});
    return codes;
}

namespace {
// The unarchived envelopes of an entity whose payment source is not archived either.
std::vector<ManagedObject*> openEnvelopes(const QString& entity, Context* context) {
    std::vector<ManagedObject*> open;
    for (ManagedObject* o : ManagedVedazazObject::retrieveEntitiesNamed(entity, context)) {
        const auto* e = dynamic_cast<const ManagedEnvelopeObject*>(o);
        if (e == nullptr || e->isArchivedObject()) continue;
        const EnvelopeOwner* source = e->paymentSource();
        // An envelope without a payment source stays in; only an archived source rules it out.
        if (source != nullptr && source->ownerRecord().isArchivedObject()) continue;
        open.push_back(o);
    }
    return open;
}

// Skips null and records already listed, so callers can pass an optional current choice unchecked.
void addOnce(std::vector<ManagedObject*>& list, ManagedObject* record) {
    if (record != nullptr && std::find(list.begin(), list.end(), record) == list.end())
        list.push_back(record);
}
} // namespace

std::vector<ManagedObject*> ManagedTransactionObject::possibleEnvelopes() const {
    const ManagedEnvelopeObject* e = envelope();
    const EnvelopeOwner* source = e ? e->paymentSource() : nullptr;
    const bool inBank = source != nullptr && source->isBankAccount();
    // The offer stays on the current side: a bank transaction can move among budgets, any other
    // among line items. Without an envelope, line items are offered.
    std::vector<ManagedObject*> offered =
        openEnvelopes(inBank ? QStringLiteral("Budget") : QStringLiteral("LineItem"), managedObjectContext());
    sortRecords(offered, ManagedEnvelopeObject::combinedNameSortDescriptor());
    return offered;
}

std::optional<std::vector<ManagedObject*>> ManagedTransactionObject::possibleDestinationEnvelopes() const {
    // For transfers and payments the current destination is kept in the list even if it is
    // archived, since the open envelopes alone would leave it out.
    ManagedEnvelopeObject* own = envelope();
    ManagedEnvelopeObject* current = destinationEnvelope();
    std::vector<ManagedObject*> offered;
    switch (type()) {
    case TransactionType::Transfer:
        // The source budget is left out, in line with validateDestinationEnvelope, which refuses a
        // transfer to itself.
        for (ManagedObject* budget : openEnvelopes(QStringLiteral("Budget"), managedObjectContext()))
            if (budget != own) offered.push_back(budget);
        addOnce(offered, current);
        break;
    case TransactionType::Payment: {
        const EnvelopeOwner* ownSource = own ? own->paymentSource() : nullptr;
        // A payment is aimed at a debt, and each open debt is represented by its payment envelope.
        // The debt that the money comes from is skipped.
        for (ManagedObject* o : retrieveEntitiesNamed(QStringLiteral("Debt"), managedObjectContext())) {
            const auto* debt = dynamic_cast<const EnvelopeOwner*>(o);
            if (debt == nullptr || debt == ownSource || debt->ownerRecord().isArchivedObject()) continue;
            ManagedEnvelopeObject* payment = debt->paymentEnvelope();
            if (payment != nullptr && !payment->isArchivedObject()) offered.push_back(payment);
        }
        if (current != nullptr && std::find(offered.begin(), offered.end(), current) == offered.end()) {
            // The current destination stands for its debt.
            const EnvelopeOwner* debt = current->paymentSource();
            // Without this step one debt could be listed twice: if its payment envelope is P and
            // the transaction points to its line item C, P is removed and C takes its place.
            if (ManagedEnvelopeObject* payment = debt ? debt->paymentEnvelope() : nullptr)
                offered.erase(std::remove(offered.begin(), offered.end(), payment), offered.end());
            offered.push_back(current);
        }
        break;
    }
    default:
        // Other types have no destination; callers must tell this apart from an empty list.
        return std::nullopt;
    }
    sortRecords(offered, ManagedEnvelopeObject::combinedNameSortDescriptor());
    return offered;
}

// ---- creators

QString ManagedTransactionObject::entityPlusName(const ManagedObject& item) {
    return QStringLiteral("%1: %2").arg(item.entityName(), item.stringValue(QStringLiteral("name")));
}

std::vector<ManagedObject*> ManagedTransactionObject::creators() const {
    // The type decides which kinds of action item can have created the transaction.
    // clearCreatorNotOffered uses this list too, so taking a kind out also drops such creators at
    // the next change of type.
    QStringList kinds;
    switch (type()) {
    case TransactionType::Deposit:
        kinds = {QStringLiteral("Income")};
        break;
    case TransactionType::Withdrawal:
    case TransactionType::Charge:
        kinds = {QStringLiteral("Expense"), QStringLiteral("Debt")};
        break;
    // Incomes are offered for transfers as well as for deposits.
    case TransactionType::Transfer:
        kinds = {QStringLiteral("Income"), QStringLiteral("Transfer")};
        break;
    case TransactionType::Payment:
    case TransactionType::Interest:
    case TransactionType::CashBackBonus:
        kinds = {QStringLiteral("Debt")};
        break;
    default:
        // No creator suits the remaining types, so changing to one of them clears the creator.
        return {};
    }
    std::vector<std::pair<QString, ManagedObject*>> offered;
    // Fetches the action items once and filters them by kind, instead of running one fetch per
    // kind.
    for (ManagedObject* item : retrieveEntitiesNamed(QStringLiteral("ActionItem"), managedObjectContext())) {
        const bool wanted = std::any_of(kinds.begin(), kinds.end(),
                                        [item](const QString& k) { return item->isKindOfEntity(k); });
        if (wanted) offered.emplace_back(entityPlusName(*item), item);
    }
    // Sorting by the combined text groups by entity first and by name within it, so "Debt: Car"
    // comes before "Expense: Apples". The text is built once per item, and equal texts keep the
    // order of the fetch.
    std::stable_sort(offered.begin(), offered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ManagedObject*> out;
    out.reserve(offered.size());
    for (const auto& entry : offered)
        out.push_back(entry.second);
    return out;
}

// ---- the ledger's default order

const SortDescriptors& ManagedTransactionObject::defaultSortDescriptors() {
    // Built once per thread and then shared. sortInLedgerOrder below spells out the same five keys
    // by hand, so a change to one must be made to the other.
    return threadCached<SortDescriptors>(kClassName, "defaultSortDescriptors", [] {
        return SortDescriptors{
            SortDescriptor(QStringLiteral("date")), SortDescriptor(QStringLiteral("creator.classRank")),
            SortDescriptor(QStringLiteral("creator.name")), SortDescriptor(QStringLiteral("order")),
            SortDescriptor(QStringLiteral("name"))};
    });
}

void ManagedTransactionObject::sortInLedgerOrder(std::vector<ManagedObject*>& transactions) {
    // The default order, read once per record. A missing creator, or a creator that has no
    // class rank, gives null values, which sort first.
    struct Keys {
        Value date, rank, creatorName, order, name;
        ManagedObject* record;
    };
    const QString rankKey = QStringLiteral("classRank");
    const QString nameKey = QStringLiteral("name");
    std::vector<Keys> keyed;
    keyed.reserve(transactions.size());
    for (ManagedObject* t : transactions) {
        // The values are copied out up front, because a comparison sort would otherwise look them
        // up again for each pair it compares.
        Keys k{t->valueForKey(QStringLiteral("date")),
               {},
               {},
               t->valueForKey(QStringLiteral("order")),
               t->valueForKey(nameKey),
               t};
        if (const ManagedObject* creator = t->toOne(QStringLiteral("creator"))) {
            // Asking for "classRank" is guarded, as not every kind of creator has that key; the
            // name is read from any creator.
            if (creator->respondsToKey(rankKey)) k.rank = creator->valueForKey(rankKey);
            k.creatorName = creator->valueForKey(nameKey);
        }
        keyed.push_back(std::move(k));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keys& a, const Keys& b) {
        // The first field that differs decides: two transactions of one day are ordered by creator
        // rank, then creator name, and only then by their own order and name.
        for (auto field : {&Keys::date, &Keys::rank, &Keys::creatorName, &Keys::order, &Keys::name}) {
            const auto c = (a.*field).sortCompare(b.*field);
            if (c != 0) return c < 0;
        }
        // Full ties must answer false, as the sort needs a strict ordering; being stable, it then
        // leaves them in their incoming order.
        return false;
    });
    // Writes the result back in place; the number of records is unchanged.
    for (std::size_t i = 0; i < keyed.size(); ++i)
        transactions[i] = keyed[i].record;
}

// ---- values kept in memory only

void ManagedTransactionObject::setBalance(const std::optional<Decimal>& balance) {
    // A plain member and not a stored value, so setting it makes no undo step and runs no change
    // hook.
    if (balance_ != balance) balance_ = balance;
}

void ManagedTransactionObject::setIsApplied(bool applied) {
    if (isApplied_ == applied) return;
    isApplied_ = applied;
    // isApplied_ is not a stored value either, so didChangeValue does not run for it and the
    // envelopes have to be told here.
    refreshEnvelopes();
}

// ---- lifecycle

void ManagedTransactionObject::awakeFromInsert() {
    ManagedVedazazObject::awakeFromInsert();
    // Stored directly, since the keyed setter would compare dates, look for related transactions
    // and open an undo group, none of which a record just inserted needs.
    storeValueForKey(QStringLiteral("date"), Value(todayAtMidnight()));
    storeValueForKey(QStringLiteral("hasFundsToApply"), Value(0));
    storeValueForKey(QStringLiteral("probableFundsToApply"), Value(0));
    storeValueForKey(QStringLiteral("newlyAdded"), Value(true));
    isApplied_ = true;
}

void ManagedTransactionObject::awakeFromFetch() {
    ManagedVedazazObject::awakeFromFetch();
    const TransactionType kind = type();
    bool clear = false;
    // A transfer counts as cleared on loading when both of its envelopes belong to the same
    // payment source, whatever the setting says.
    if (kind == TransactionType::Transfer) {
        const ManagedEnvelopeObject* from = envelope();
        const ManagedEnvelopeObject* to = destinationEnvelope();
        clear = from != nullptr && to != nullptr && from->paymentSource() != nullptr &&
                from->paymentSource() == to->paymentSource();
    }
    // The setting covers charges, interest and cash back only. A flag that is already set is never
    // taken back here.
    if (!clear && autoClearCharges())
        clear = kind == TransactionType::Charge || kind == TransactionType::Interest ||
                kind == TransactionType::CashBackBonus;
    if (clear) storeValueForKey(kClearedKey, Value(1));
    // setName and setDate ask for a chart refresh only on records marked as loaded, so creation
    // and loading do not trigger one.
    storeValueForKey(QStringLiteral("loaded"), Value(true));
    isApplied_ = true;
    // Change hooks are quiet while a store loads; tell envelopes that counted this one already.
    refreshEnvelopes();
}

std::int64_t ManagedTransactionObject::suggestOrder() {
    // The envelope's set includes this transaction once it is attached. Alone it gets 0, and with
    // a highest order of 4 it gets 5; without an envelope, or with an empty set, it gets 1.
    const ManagedEnvelopeObject* e = envelope();
    if (e == nullptr) return 1;
    std::vector<ManagedObject*> siblings = e->toMany(QStringLiteral("transactions"));
    sortRecords(siblings, descriptorToSortInOrder());
    if (siblings.size() == 1) return 0;
    if (siblings.empty()) return 1;
    return siblings.back()->intValue(QStringLiteral("order")) + 1;
}

// ---- the automatic clearing setting

bool ManagedTransactionObject::autoClearCharges() {
    return Settings::shared().boolValue(QStringLiteral("autoClearCharges"));
}

// ---- memo, shares and simplification

QString ManagedTransactionObject::memoText() const {
    // The memo is stored as UTF-8 bytes, not as a string; writers must encode it in the same way,
    // as addMemo does.
    return QString::fromUtf8(bytesValue(kMemoKey));
}

void ManagedTransactionObject::addMemo(const QString& note) {
    const QString old = memoText();
    // An empty memo takes the note as it is; otherwise the note goes on a new line, so that
    // earlier notes are kept.
    const QString memo = old.isEmpty() ? note : old + QLatin1Char('\n') + note;
    setValueForKey(kMemoKey, Value(memo.toUtf8()));
}

void ManagedTransactionObject::dropAllTransactionLineItems() {
    // Works on a local copy of the set, because the loop cuts each share loose from the
    // relationship it is walking over.
    const RecordSet shares = toMany(kTransactionLineItemsKey);
    ManagedEnvelopeObject* destination = destinationEnvelope();
    for (ManagedObject* share : shares) {
        auto* lineItem = share->toOneAs<ManagedEnvelopeObject>(kDestinationEnvelopeKey);
        // The transaction's own destination is left associated: it is linked to the transaction
        // directly and not just through a share.
        if (lineItem != nullptr && lineItem != destination) lineItem->removeFromAssociatedTransactions(this);
        // Both links are cleared before the deletion, so the change hooks run while the share
        // still exists. A share without a context is only unlinked.
        share->setValueForKey(kDestinationEnvelopeKey, Value());
        share->setValueForKey(QStringLiteral("transaction"), Value());
        if (Context* context = share->managedObjectContext()) context->deleteObject(share);
    }
}

void ManagedTransactionObject::simplifyTransactionFor(ManagedEnvelopeObject* remaining) {
    // Turns a two-sided transaction into a one-sided one that stays with the given envelope. Other
    // types have one side already and are left untouched.
    const TransactionType kind = type();
    if (kind != TransactionType::Transfer && kind != TransactionType::Payment) return;
    ManagedEnvelopeObject* source = envelope();
    ManagedEnvelopeObject* destination = destinationEnvelope();
    // Must be read before the type changes, because the name is derived from it and the note is to
    // give the original kind.
    const QString oldName = typeName().value_or(QString());
    QString note;
    if (remaining != nullptr && remaining == destination) {
        note = QStringLiteral("Originally a %1 from %2")
                   .arg(oldName, source ? source->combinedName() : QString());
        // The destination goes first, while the type still has one. The new type is then set
        // before the envelope, so setEnvelope keeps it if the remaining envelope accepts it and
        // does not replace it with a default.
        setValueForKey(kDestinationEnvelopeKey, Value());
        setValueForKey(kTypeKey,
                       Value(code(kind == TransactionType::Transfer ? TransactionType::Deposit
                                                                    : TransactionType::CashBackBonus)));
        setValueForKey(kEnvelopeKey, Value(static_cast<ManagedObject*>(remaining)));
        // With a payment of 100, of which 20 is escrow and 5 is fees, the debt keeps a bonus of
        // 75. The parts are zeroed as well, so they cannot be subtracted a second time.
        if (kind == TransactionType::Payment) {
            // The debt took only the principal part; the bonus left behind is that part.
            const Decimal principal = amount() - decimalValueOrZero(QStringLiteral("escrowAmount")) -
                                      decimalValueOrZero(QStringLiteral("annualFeeAmount"));
            storeValueForKey(QStringLiteral("escrowAmount"), Value(Decimal()));
            storeValueForKey(QStringLiteral("annualFeeAmount"), Value(Decimal()));
            storeValueForKey(kAmountKey, Value(principal));
        }
    } else if (remaining != nullptr && remaining == source) {
        note = QStringLiteral("Originally a %1 to %2")
                   .arg(oldName, destination ? destination->combinedName() : QString());
        setValueForKey(kDestinationEnvelopeKey, Value());
        // Here the source stays and the money still leaves it: from a bank account that is a
        // withdrawal, otherwise a charge.
        setValueForKey(kTypeKey, Value(code(remaining->ofBankAccount() ? TransactionType::Withdrawal
                                                                       : TransactionType::Charge)));
    } else {
        // An envelope that is neither side, or null, is a caller's error. It is raised before
        // anything has been changed.
        PlatformException::raise(QString::fromLatin1(VedazazException::kName),
                                 QString::fromUtf8(reasons::kCannotSimplifyTransaction));
    }
    addMemo(note);
}

// ---- envelopes that count this transaction

void ManagedTransactionObject::setCountedBy(ManagedEnvelopeObject* envelope, bool counted) {
    // Two fixed slots hold the usual source and destination without an allocation; further
    // envelopes, such as the line items of a spread payment, go into countedByMore_. Both places
    // are searched before anything is added, so an envelope is held at most once.
    auto names = [envelope](const RecordRef& r) { return r.pointer() == envelope; };
    RecordRef* held = std::find_if(std::begin(countedBy_), std::end(countedBy_), names);
    if (held == std::end(countedBy_)) {
        const auto more = std::find_if(countedByMore_.begin(), countedByMore_.end(), names);
        if (more != countedByMore_.end()) {
            if (!counted) countedByMore_.erase(more);
            return;
        }
        held = nullptr;
    }
    if (!counted) {
        // Empties the slot without moving the other one; the next envelope to be added can use it.
        if (held != nullptr) *held = RecordRef();
        return;
    }
    if (held != nullptr) return;
    // A slot whose envelope has since been destroyed also reads as null, so it is reused like an
    // empty one.
    RecordRef* free = std::find_if(std::begin(countedBy_), std::end(countedBy_),
                                   [](const RecordRef& r) { return r.pointer() == nullptr; });
    if (free != std::end(countedBy_))
        *free = RecordRef(envelope);
    else
        countedByMore_.emplace_back(envelope);
}

std::vector<ManagedEnvelopeObject*> ManagedTransactionObject::countingEnvelopes() const {
    std::vector<ManagedEnvelopeObject*> all;
    auto take = [&all](const RecordRef& r) {
        // Each was made from an envelope; null once that record is gone.
        auto* e = static_cast<ManagedEnvelopeObject*>(r.pointer());
        // Envelopes that are gone or have left their context are passed over, so callers get only
        // live ones.
        if (e != nullptr && e->managedObjectContext() != nullptr) all.push_back(e);
    };
    for (const RecordRef& r : countedBy_)
        take(r);
    for (const RecordRef& r : countedByMore_)
        take(r);
    return all;
}

void ManagedTransactionObject::refreshEnvelopes() {
    // The envelopes that count it now, the ones it names and the line items of its shares
    // (a share restored by undo or redo names a line item that does not count it yet); each
    // decides for itself.
    std::vector<ManagedEnvelopeObject*> envelopes = countingEnvelopes();
    // An envelope can both count the transaction and be named by it; the search makes sure that it
    // is asked once.
    auto take = [&envelopes](ManagedEnvelopeObject* e) {
        if (e != nullptr && std::find(envelopes.begin(), envelopes.end(), e) == envelopes.end())
            envelopes.push_back(e);
    };
    take(envelope());
    take(destinationEnvelope());
    for (ManagedObject* share : toMany(kTransactionLineItemsKey))
        take(share->toOneAs<ManagedEnvelopeObject>(kDestinationEnvelopeKey));
    notifyEnvelopes(envelopes, false);
}

void ManagedTransactionObject::notifyEnvelopes(const std::vector<ManagedEnvelopeObject*>& envelopes,
                                               bool leaving) {
    // Works in two rounds: first each envelope books the change, then those that report a
    // difference are refreshed together, so the refresh starts when all the bookings are done.
    std::vector<ManagedEnvelopeObject*> changed;
    for (ManagedEnvelopeObject* e : envelopes)
        if (e->bookTransactionChange(this, leaving)) changed.push_back(e);
    if (!changed.empty()) ManagedEnvelopeObject::refreshAfterTransactionChanges(changed);
}

void ManagedTransactionObject::didChangeValue(const QString& key) {
    ManagedVedazazObject::didChangeValue(key);
    // Runs for any key. After a change of "envelope" the record already names the new one, and the
    // former one is reached only because countingEnvelopes still lists it.
    refreshEnvelopes();
}

void ManagedTransactionObject::willLeaveContext() {
    // Taken before the slots are emptied below, as this list is what tells which envelopes to
    // inform.
    const std::vector<ManagedEnvelopeObject*> envelopes = countingEnvelopes();
    const Context* context = managedObjectContext();
    if (context != nullptr && !context->isEnding()) {
        notifyEnvelopes(envelopes, true); // an undone insert: the balances go back
    } else {
        // The whole context ends: nothing is left to keep in step.
        for (ManagedEnvelopeObject* e : envelopes)
            e->contextEnding();
    }
    // Dropped only after the envelopes were told. The base class comes last, because the code
    // above still needs the context.
    countedBy_[0] = countedBy_[1] = RecordRef();
    countedByMore_.clear();
    ManagedVedazazObject::willLeaveContext();
}

// ---- line-item shares

ManagedTransactionObject* ManagedTransactionLineItemObject::transaction() const {
    return toOneAs<ManagedTransactionObject>(QStringLiteral("transaction"));
}

ManagedEnvelopeObject* ManagedTransactionLineItemObject::lineItem() const {
    return toOneAs<ManagedEnvelopeObject>(kDestinationEnvelopeKey);
}

void ManagedTransactionLineItemObject::didChangeValue(const QString& key) {
    ManagedVedazazObject::didChangeValue(key);
    // The transaction re-books itself with every envelope that counts it (the share's former
    // line item) and with the share's line item now. A change of "transaction" reaches the
    // former transaction through its own set of shares.
    if (ManagedTransactionObject* t = transaction()) t->refreshEnvelopes();
}

} // namespace vz

// ---- editing

namespace vz {

namespace {

const QString kNameKey = QStringLiteral("name");
const QString kCreatorKey = QStringLiteral("creator");
const QString kEscrowKey = QStringLiteral("escrowAmount");
const QString kAnnualFeeKey = QStringLiteral("annualFeeAmount");
const QString kMinimumAmountKey = QStringLiteral("minimumAmount");
const QString kOriginalAmountKey = QStringLiteral("originalAmount");
const QString kEventDateKey = QStringLiteral("eventDate");
const QString kLoadedKey = QStringLiteral("loaded");
const QString kNewlyAppliedKey = QStringLiteral("newlyApplied");
const QString kSplitsKey = QStringLiteral("splits");

bool refuse(std::optional<Error>& error, const QString& message, ManagedObject* record) {
    // Always returns false, so a validator can set its error and refuse in one statement.
    error = Error::validationError(message, record);
    return false;
}

// The counted change of one type on a side: Invalid counts nothing.
Decimal countedAmount(const Decimal& amount, TransactionType type, TransactionSide side) {
    if (type == TransactionType::Invalid) return Decimal();
    return transaction_types::sideDirectedAmount(amount, type, side);
}

ManagedEnvelopeObject* envelopeOf(const Value& value) {
    // Null comes back both for an empty value and for a record that is no envelope;
    // refuseForeignEnvelope runs first in the validators to tell these cases apart.
    return dynamic_cast<ManagedEnvelopeObject*>(value.toRecord());
}

} // namespace

bool ManagedTransactionObject::isUndoingOrRedoing() const {
    const UndoManager* undo = undoManager();
    // A record without an undo manager counts as neither undoing nor redoing.
    return undo != nullptr && (undo->isUndoing() || undo->isRedoing());
}

void ManagedTransactionObject::showWarning(const std::optional<Error>& warning) const {
    // Validators call this after they have accepted a value: the edit goes ahead and the text is
    // only shown. Without a document the warning is dropped.
    if (!warning) return;
    if (DocumentServices* services = document())
        services->displaySheetWith(AlertRequest{QStringLiteral("Warning"), warning->messages().join('\n')});
}

void ManagedTransactionObject::reapply() {
    // Undo and redo put the recorded values back themselves; applying the transaction on top of
    // that would produce further changes in the middle of the replay.
    if (isUndoingOrRedoing()) return;
    if (ManagedEnvelopeObject* e = envelope()) e->applyTransaction(this);
    if (ManagedEnvelopeObject* e = destinationEnvelope()) e->applyTransaction(this);
}

void ManagedTransactionObject::recalculate() {
    // Unlike reapply this has no undo guard: setType and setAmount rely on it to bring the audited
    // balances up to date during a replay.
    if (ManagedEnvelopeObject* e = envelope()) e->recalculateAuditedBalance();
    if (ManagedEnvelopeObject* e = destinationEnvelope()) e->recalculateAuditedBalance();
}

void ManagedTransactionObject::processPendingChanges() {
    // Setters call this before they open their undo group, so that changes already waiting are
    // handled outside that group.
    if (Context* context = managedObjectContext()) context->processPendingChanges();
}

bool ManagedTransactionObject::refuseForeignEnvelope(const Value& value, std::optional<Error>& error) {
    // The answer is the reverse of a validator's: true means refused and the error is set, which
    // is why refuse is negated below. Null is accepted, since an envelope can be cleared.
    if (value.isNull()) return false;
    const ManagedEnvelopeObject* proposed = envelopeOf(value);
    if (proposed == nullptr)
        return !refuse(error, QStringLiteral("A transaction's envelope must be a budget or a line item"),
                       this);
    if (proposed->managedObjectContext() != managedObjectContext())
        return !refuse(error,
                       QStringLiteral("The envelope %1 belongs to another document")
                           .arg(proposed->stringValue(kNameKey)),
                       this);
    return false;
}

// ---- type

bool ManagedTransactionObject::validateType(Value& value, std::optional<Error>& error) {
    if (value.isNull()) return true; // reads as 0
    const std::optional<std::int64_t> proposedCode = value.toInteger();
    // A Bool is turned away explicitly, even if it would convert to a number.
    if (!proposedCode || value.type() == Value::Type::Bool)
        return refuse(error, QStringLiteral("Transaction types must be a number"), this);
    const TransactionType proposed{*proposedCode};
    const TransactionType current = type();
    // Keeping the type needs no check of funds, so an existing record passes even if its envelope
    // is already short.
    if (proposed == current) return true;
    std::optional<Error> found;
    bool allowed = true;
    // The source envelope notices a new type only if the direction changes; between two outgoing
    // types its balance stays the same.
    if (directionOfType(proposed) != directionOfType(current)) {
        // If 40 was counted as -40 and now counts as 40, the envelope is asked about a swing of
        // 80, not 40.
        const Decimal a = amount();
        // The swing on the envelope from the old counted change to the new one.
        const Decimal delta = countedAmount(a, proposed, TransactionSide::Source) -
                              countedAmount(a, current, TransactionSide::Source);
        if (ManagedEnvelopeObject* e = envelope(); e != nullptr && !delta.isZero())
            allowed = e->canDeltaFunds(delta, found);
    }
    // A destination that the new type no longer has loses what it received.
    ManagedEnvelopeObject* destination = destinationEnvelope();
    if (destination != nullptr && !transaction_types::isTargettedType(proposed)) {
        const Decimal loss = Decimal() - destinationDirectedAmount();
        // canDeltaFunds stands before "&& allowed" so that it still runs after the source has
        // refused, and found can take in what both envelopes have to say.
        if (!loss.isZero()) allowed = destination->canDeltaFunds(loss, found) && allowed;
    }
    if (!allowed) {
        error = found;
        return false;
    }
    showWarning(found);
    return true;
}

void ManagedTransactionObject::setType(const Value& value) {
    const TransactionType proposed{value.toInteger().value_or(0)};
    const TransactionType old = type();
    processPendingChanges();
    UndoGroupGuard group(undoManager());
    if (proposed == old) {
        // During a replay the type may already be in place when the setter runs; the balances
        // still have to follow.
        if (isUndoingOrRedoing() && !amount().isZero()) recalculate();
        return;
    }
    // The transaction leaves its destination on any real change from a valid type, even when the
    // new type takes a destination too. This happens while the old type is still stored.
    if (old != TransactionType::Invalid)
        if (ManagedEnvelopeObject* destination = destinationEnvelope())
            destination->removeRecipientTransactionsObject(this);
    storeValueForKey(kTypeKey, Value(code(proposed)));
    // Has to follow the store, because creators() goes by the current type.
    clearCreatorNotOffered();
    reapply();
    // A zero amount moves no balance, so there is nothing to recalculate.
    if (!amount().isZero()) recalculate();
}

void ManagedTransactionObject::clearCreatorNotOffered() {
    ManagedObject* current = creator();
    if (current == nullptr) return;
    const std::vector<ManagedObject*> offered = creators();
    // Clears the creator through its setter, so this becomes part of the undo group that the
    // caller has open.
    if (std::find(offered.begin(), offered.end(), current) == offered.end()) setCreator(Value());
}

// ---- name

void ManagedTransactionObject::setName(const Value& value) {
    if (valueForKey(kNameKey) == value) return;
    storeValueForKey(kNameKey, value);
    // Values set during creation come before the loaded mark, so they do not ask for a refresh.
    if (boolValue(kLoadedKey))
        if (DocumentServices* services = document()) services->setChartsMayNeedRefresh(true);
}

// ---- amount

bool ManagedTransactionObject::validateAmount(Value& value, std::optional<Error>& error) {
    if (value.isNull())
        return refuse(error, QStringLiteral("Transaction amounts are a required value"), this);
    const std::optional<Decimal> number = value.toDecimal();
    if (!number || value.type() == Value::Type::Bool)
        return refuse(error, QStringLiteral("Transaction amounts must be a number"), this);
    const Decimal proposed = *number;
    // Hands the plain decimal back to the caller, so the setter receives a number even if text was
    // typed.
    value = Value(proposed);
    // The stored value itself passes (a save re-validates every record as it stands).
    if (decimalValue(kAmountKey) == proposed) return true;
    const TransactionType kind = type();
    // The sign comes from the type, so the amount itself stays at zero or above; only the invalid
    // type is exempt.
    if (proposed.isNegative() && kind != TransactionType::Invalid)
        return refuse(error, QStringLiteral("Transaction amounts cannot be negative"), this);
    // Rounding serves as a test only: 12.30 equals its rounded form and passes, while 12.345
    // differs from it and is refused, not silently rounded.
    if (proposed.rounded(2, Decimal::Rounding::Bankers) != proposed)
        return refuse(error, QStringLiteral("Transaction amounts cannot have more than 2 decimal places"),
                      this);
    // With splits of 30 and 20 only 50 is accepted; to change the total, the splits have to be
    // edited.
    if (isComplex() && proposed != sumOfSplits())
        return refuse(error, QStringLiteral("The amount of a split transaction is the sum of its splits"),
                      this);
    if (kind == TransactionType::Payment) {
        // The parts must still fit after the change: with 20 in escrow and 5 in fees, a payment of
        // 100 can be lowered to 25 but not to 24.
        const Decimal parts = decimalValueOrZero(kEscrowKey) + decimalValueOrZero(kAnnualFeeKey);
        if (proposed < parts)
            return refuse(error,
                          QStringLiteral("The amount escrowed cannot be greater than the payment of %1")
                              .arg(formatCurrency(proposed)),
                          this);
    }
    // Only the difference is put to the envelopes. If the source goes from -40 to -60, delta is
    // -20, and the destination is asked about the opposite, 20.
    const Decimal delta =
        directedAmount(proposed, directionOfType(sourceTypeForType(kind))) - sourceDirectedAmount();
    std::optional<Error> found;
    bool allowed = true;
    if (ManagedEnvelopeObject* e = envelope()) allowed = e->canDeltaFunds(delta, found);
    // Asked even if the source has refused, so that found can hold the messages of both sides.
    if (ManagedEnvelopeObject* d = destinationEnvelope())
        allowed = d->canDeltaFunds(Decimal() - delta, found) && allowed;
    if (!allowed) {
        error = found;
        return false;
    }
    showWarning(found);
    return true;
}

void ManagedTransactionObject::setAmount(const Value& value) {
    // Normalizes to a decimal where possible; a value that is not a number is stored as it came,
    // since the setter itself refuses nothing.
    const Value proposed = value.toDecimal() ? Value(*value.toDecimal()) : value;
    processPendingChanges();
    UndoGroupGuard group(undoManager());
    // An unchanged amount ends here, which also stops needless work when splits add up to the same
    // sum again. During undo or redo the balances are still brought up to date.
    if (decimalValue(kAmountKey) == proposed.toDecimal()) {
        if (isUndoingOrRedoing()) recalculate();
        return;
    }
    storeValueForKey(kAmountKey, proposed);
    // Comes before the recalculation, because applying can change how a payment is spread over
    // line items, and the balances should reflect the new spread.
    reapply();
    recalculate();
}

// ---- escrow and fee parts

bool ManagedTransactionObject::validatePart(Value& value, std::optional<Error>& error, const QString& key,
                                            const QString& otherKey, const char* message) {
    // A cleared part counts as zero, unlike a cleared amount, which validateAmount refuses.
    if (value.isNull()) value = Value(Decimal());
    const std::optional<Decimal> number = value.toDecimal();
    if (!number || value.type() == Value::Type::Bool)
        return refuse(error, QStringLiteral("Payment parts must be a number"), this);
    value = Value(*number);
    if (value == valueForKey(key)) return true; // the stored value itself passes
    // A negative other part is taken as zero, so it cannot make room for more than the payment
    // holds.
    const Decimal other = std::max(Decimal(), decimalValueOrZero(otherKey));
    const Decimal total = amount();
    // Both parts must fit into the payment: with 100 in all and 30 in the other part, 70 is
    // accepted and 71 refused. The message gives the whole payment, not the room left.
    if (number->isNegative() || total < *number + other)
        return refuse(error, QString::fromLatin1(message).arg(formatCurrency(total)), this);
    return true;
}

bool ManagedTransactionObject::validateEscrowAmount(Value& value, std::optional<Error>& error) {
    // Both parts share one rule with the keys swapped, so each is checked against what the other
    // has taken.
    return validatePart(value, error, kEscrowKey, kAnnualFeeKey,
                        "The amount escrowed cannot be greater than the payment of %1");
}

bool ManagedTransactionObject::validateAnnualFeeAmount(Value& value, std::optional<Error>& error) {
    return validatePart(value, error, kAnnualFeeKey, kEscrowKey,
                        "The amount paid towards fees cannot be greater than the payment of %1");
}

void ManagedTransactionObject::setEscrowAmount(const Value& value) {
    UndoGroupGuard group(undoManager());
    // Compared before the store, as the old value is gone afterwards.
    const bool changed = !(primitiveValueForKey(kEscrowKey) == value);
    storeValueForKey(kEscrowKey, value);
    // The principal part changed: a spread payment is spread again.
    if (changed) reapply();
    // Only the destination is recalculated: the total paid is unchanged, so the source's balance
    // is not affected.
    if (ManagedEnvelopeObject* d = destinationEnvelope()) d->recalculateAuditedBalance();
}

void ManagedTransactionObject::setAnnualFeeAmount(const Value& value) {
    UndoGroupGuard group(undoManager());
    const bool changed = !(primitiveValueForKey(kAnnualFeeKey) == value);
    storeValueForKey(kAnnualFeeKey, value);
    // The principal part changed: a spread payment is spread again.
    if (changed) reapply();
    if (ManagedEnvelopeObject* d = destinationEnvelope()) d->recalculateAuditedBalance();
}

namespace {
bool debtHasNonZero(const ManagedTransactionObject& t, const QString& key) {
    // A part can be edited only on a payment to a debt that has such a part itself. Kinds of debt
    // without the key are sorted out by respondsToKey before the value is read.
    if (!t.paymentEvent()) return false;
    const ManagedEnvelopeObject* d = t.destinationEnvelope();
    const EnvelopeOwner* debt = d ? d->paymentSource() : nullptr;
    if (debt == nullptr || !debt->ownerRecord().respondsToKey(key)) return false;
    return !debt->ownerRecord().decimalValueOrZero(key).isZero();
}
} // namespace

bool ManagedTransactionObject::canSetEscrowAmount() const {
    return debtHasNonZero(*this, QStringLiteral("escrowAmount"));
}

bool ManagedTransactionObject::canSetAnnualFeeAmount() const {
    // The key is looked up on the debt, where it is "annualFee"; the transaction's own share of it
    // is "annualFeeAmount".
    return debtHasNonZero(*this, QStringLiteral("annualFee"));
}

// ---- overpayment of a plan payment

bool ManagedTransactionObject::canSetOverpayment() const {
    // Without a minimum there is nothing to measure against, so overpayment is neither shown nor
    // open to editing.
    return paymentEvent() && !decimalValueOrZero(kMinimumAmountKey).isZero();
}

std::optional<Decimal> ManagedTransactionObject::overpayment() const {
    if (!canSetOverpayment()) return std::nullopt;
    // A payment of 120 on a minimum of 100 gives 20; one of 90 gives -10, so the result can be
    // negative.
    return amount() - decimalValueOrZero(kMinimumAmountKey);
}

void ManagedTransactionObject::setOverpayment(const Value& value) {
    const Decimal over = value.toDecimal().value_or(Decimal());
    // Written through the keyed amount setter, so the envelopes apply the change: an overpayment
    // of 20 on a minimum of 100 stores 120. A value that is not a number counts as 0.
    setValueForKey(kAmountKey, Value(over + decimalValueOrZero(kMinimumAmountKey)));
}

bool ManagedTransactionObject::validateOverpayment(Value& value, std::optional<Error>&) {
    // Clearing the field goes back to the planned overpayment: with an original amount of 130 and
    // a minimum of 100 it becomes 30. Nothing is refused here; limits on the resulting amount
    // belong to validateAmount.
    if (!value.isNull()) return true;
    const Decimal minimum = decimalValueOrZero(kMinimumAmountKey);
    value = Value(minimum.isZero() ? Decimal() : decimalValueOrZero(kOriginalAmountKey) - minimum);
    return true;
}

// ---- envelope

bool ManagedTransactionObject::validateEnvelope(Value& value, std::optional<Error>& error) {
    if (refuseForeignEnvelope(value, error)) return false;
    ManagedEnvelopeObject* proposed = envelopeOf(value);
    ManagedEnvelopeObject* current = envelope();
    if (proposed == current) return true;
    // The type the move leaves the transaction with.
    TransactionType kind = type();
    // Must make the same choice as setEnvelope, since the new envelope is asked about the amount
    // as the resulting type will count it.
    if (current != nullptr && proposed != nullptr && !proposed->validTransactionType(kind))
        kind = proposed->defaultTransactionType();
    std::optional<Error> found;
    bool allowed = true;
    // The old envelope loses what it counted: an amount counted there as -40 comes back as 40.
    if (current != nullptr) allowed = current->canDeltaFunds(Decimal() - sourceDirectedAmount(), found);
    // The new envelope is asked about the full signed amount, not a difference, because it did not
    // count the transaction as its source before.
    if (proposed != nullptr)
        allowed =
            proposed->canDeltaFunds(
                transaction_types::sideDirectedAmount(amount(), kind, TransactionSide::Source), found) &&
            allowed;
    if (!allowed) {
        error = found;
        return false;
    }
    showWarning(found);
    return true;
}

void ManagedTransactionObject::setEnvelope(const Value& value) {
    ManagedEnvelopeObject* proposed = envelopeOf(value);
    processPendingChanges();
    UndoGroupGuard group(undoManager());
    ManagedEnvelopeObject* old = envelope();
    // Setting the same envelope again ends here, before any type switch is considered.
    if (proposed == old) return;
    // Only a move between envelopes switches the type: a transaction that gets its first
    // envelope keeps the type it was given.
    bool switched = false;
    if (old != nullptr && proposed != nullptr && !proposed->validTransactionType(type())) {
        // Stored directly, because setType would also reapply at once, while the old envelope is
        // still in place.
        storeValueForKey(kTypeKey, Value(code(proposed->defaultTransactionType())));
        switched = true;
    }
    storeValueForKey(kEnvelopeKey, Value(static_cast<ManagedObject*>(proposed)));
    // creators() looks at the type alone, so only a switched type can make the present creator
    // unsuitable.
    if (switched) clearCreatorNotOffered();
    reapply();
}

// ---- destination envelope

bool ManagedTransactionObject::validateDestinationEnvelope(Value& value, std::optional<Error>& error) {
    if (refuseForeignEnvelope(value, error)) return false;
    ManagedEnvelopeObject* proposed = envelopeOf(value);
    ManagedEnvelopeObject* current = destinationEnvelope();
    if (proposed == current) return true;
    // Funds are checked only for types that have a destination. For the others the setter guards
    // the value and takes nothing but null outside undo and redo.
    if (!targettedEvent()) return true;
    // An already empty destination has passed as unchanged above; validateTarget catches that case
    // when the record is saved.
    if (proposed == nullptr)
        return refuse(error, QStringLiteral("Transfer transactions must specify a destination budget"), this);
    if (proposed == envelope())
        return refuse(error, QStringLiteral("You cannot transfer to the same budget"), this);
    std::optional<Error> found;
    bool allowed = true;
    // The old destination gives up the amount and the new one receives it. Both are asked, so
    // found can collect either one's message.
    if (current != nullptr) allowed = current->canDeltaFunds(Decimal() - destinationDirectedAmount(), found);
    allowed = proposed->canDeltaFunds(destinationDirectedAmount(), found) && allowed;
    if (!allowed) {
        error = found;
        return false;
    }
    showWarning(found);
    return true;
}

void ManagedTransactionObject::setDestinationEnvelope(const Value& value) {
    ManagedEnvelopeObject* proposed = envelopeOf(value);
    processPendingChanges();
    UndoGroupGuard group(undoManager());
    if (proposed == destinationEnvelope()) return;
    // Raised before the store, so the old destination stays in place. During undo and redo the
    // check is off, as the destination may be restored before the type that permits it.
    if (proposed != nullptr && !targettedEvent() && !isUndoingOrRedoing())
        PlatformException::raise(QString::fromLatin1(VedazazException::kName),
                                 QString::fromUtf8(reasons::kNonTargettedDestination));
    storeValueForKey(kDestinationEnvelopeKey, Value(static_cast<ManagedObject*>(proposed)));
    reapply();
}

// ---- creator

void ManagedTransactionObject::setCreator(const Value& value) {
    ManagedObject* proposed = value.toRecord();
    processPendingChanges();
    UndoGroupGuard group(undoManager());
    if (proposed == creator()) return;
    // A transaction that has no amount yet takes over the action item's, provided it is not zero
    // and passes validation. A refusal is dropped: the creator is still set and the amount stays
    // zero. An amount already entered is left alone.
    if (amount().isZero())
        if (const auto* item = dynamic_cast<const ActionObject*>(proposed)) {
            Value offered(item->transactionAmount());
            std::optional<Error> error;
            if (!item->transactionAmount().isZero() && validateAmount(offered, error)) setAmount(offered);
        }
    storeValueForKey(kCreatorKey, Value(proposed));
}

// ---- cleared state

bool ManagedTransactionObject::validateCleared(Value& value, std::optional<Error>&) {
    // Only -1, the partly cleared state, is examined. It makes sense if two sides can clear
    // separately; otherwise it is turned into 1. The check never refuses a value.
    if (value.toInteger() != std::optional<std::int64_t>(-1)) return true;
    const ManagedEnvelopeObject* source = envelope();
    const ManagedEnvelopeObject* destination = destinationEnvelope();
    bool partly = destination != nullptr;
    // A payment can be partly cleared only if it goes to a revolving debt.
    if (partly && paymentEvent()) {
        const EnvelopeOwner* debt = destination->paymentSource();
        partly = debt != nullptr && debt->ownerRecord().boolValue(QStringLiteral("isRevolving"));
    } else if (partly && transferEvent()) {
        // Two budgets of the same payment source clear together, so a transfer between them
        // becomes fully cleared. A missing source envelope counts as a different source.
        partly = source == nullptr || source->paymentSource() != destination->paymentSource();
    }
    if (!partly) value = Value(1);
    return true;
}

void ManagedTransactionObject::setClearedByInterface(const Value& value) {
    UndoGroupGuard group(undoManager());
    // The value is stored first, so both reconciliation caches are updated from the new state.
    setValueForKey(kClearedKey, value);
    if (ManagedEnvelopeObject* e = envelope()) e->updateReconciliationCache();
    if (ManagedEnvelopeObject* e = destinationEnvelope()) e->updateReconciliationCache();
}

// ---- date

bool ManagedTransactionObject::validateDate(Value& value, std::optional<Error>& error) {
    if (value.isNull()) return true; // no date: counted in no balance
    const std::optional<Day> day = value.toDay();
    // The two special days that stand for no real date convert to a Day, so they have to be ruled
    // out by name.
    if (!day || *day == Day::never() || *day == Day::distantPast())
        return refuse(error, QStringLiteral("Transaction dates must be a calendar date"), this);
    return true;
}

void ManagedTransactionObject::setDate(const Value& value) {
    const std::optional<Day> day = value.toDay();
    if (!day) {
        // Not a day (damaged data, or a cleared field): stored as given, counted nowhere.
        if (valueForKey(kDateKey) != value) storeValueForKey(kDateKey, value);
        return;
    }
    if (day == date()) return;
    // The future flag doubles as the request to move related transactions: a planned one takes
    // along what its creator planned for the same day, and one already in the ledger moves alone.
    setDate(*day, future());
}

void ManagedTransactionObject::setDate(const Day& day, bool changeRelatedTransactions) {
    const std::optional<Day> old = dayValue(kDateKey);
    if (old == day) return;
    processPendingChanges();
    UndoGroupGuard group(undoManager());
    // The related transactions of the old date, found before this one leaves it.
    std::vector<ManagedTransactionObject*> related;
    if (changeRelatedTransactions && old) related = relatedTransactionsOnDate(*old);
    storeValueForKey(kDateKey, Value(day));
    // This record has left the old date by now, which ends the recursion. If A, B and C are
    // planned for one day, A moves, B then moves itself and C, and the loop's own call for C finds
    // the date already set and returns.
    for (ManagedTransactionObject* t : related)
        t->setDate(Value(day));
    if (boolValue(kLoadedKey))
        if (DocumentServices* services = document()) services->setChartsMayNeedRefresh(true);
}

bool ManagedTransactionObject::validateTarget(std::optional<Error>& error) {
    // Catches records that never had a destination set, which the key's own validator does not see
    // as a change.
    if (!targettedEvent() || destinationEnvelope() != nullptr) return true;
    // Adds to an error that may already be there, so what the base class found is kept.
    Error::errorByAppendingDictionary(
        Error::validationError(QStringLiteral("Transfer transactions must specify a destination budget"),
                               this)
            .userInfo(),
        error);
    return false;
}

bool ManagedTransactionObject::validateForInsert(std::optional<Error>& error) {
    const bool valid = ManagedVedazazObject::validateForInsert(error);
    // validateTarget stands first so that it runs even if the base class has refused, and both
    // problems are reported.
    return validateTarget(error) && valid;
}

bool ManagedTransactionObject::validateForUpdate(std::optional<Error>& error) {
    const bool valid = ManagedVedazazObject::validateForUpdate(error);
    return validateTarget(error) && valid;
}

// ---- splits

bool ManagedTransactionObject::isComplex() const {
    return !toMany(kSplitsKey).empty();
}

// Adds up the direct children only; a split with subsplits already carries their sum.
Decimal ManagedTransactionObject::sumOfSplits() const {
    Decimal sum;
    for (const ManagedObject* split : toMany(kSplitsKey))
        sum = sum + split->decimalValueOrZero(kAmountKey);
    return sum;
}

void ManagedTransactionObject::addSplitsObject(ManagedObject* split) {
    UndoGroupGuard group(undoManager());
    // Attaching a split leaves the amount as it is; it follows when a split's amount is set.
    addObjectToMany(kSplitsKey, split);
}

void ManagedTransactionObject::removeSplitsObject(ManagedObject* split) {
    UndoGroupGuard group(undoManager());
    removeObjectFromMany(kSplitsKey, split);
    // After the last split is removed the transaction is no longer complex, so it keeps its
    // amount: 50 stays 50 and does not drop to 0.
    learnFromChildren();
}

void ManagedTransactionObject::learnFromChildren() {
    if (!isComplex()) return;
    // Goes through setAmount, so envelopes are applied and recalculated. It skips validateAmount,
    // whose funds check therefore does not run for sums coming from splits.
    setValueForKey(kAmountKey, Value(sumOfSplits()));
}

} // namespace vz

// ---- creating, applying and relating

namespace vz {

// The order matters, because creation sets the keys in this sequence. "future" comes before
// "creator", so setFuture finds no item whose next date it would move. "type" comes before
// "creator", which setType could clear, and before "amount", whose checks depend on it. "amount"
// follows "creator" and so replaces an amount taken from the item, and it precedes the two parts
// that must fit into it.
const QStringList& ManagedTransactionObject::creationKeys() {
    return threadCached<QStringList>(kClassName, "creationKeys", [] {
        return QStringList{QStringLiteral("future"),         QStringLiteral("fromPaymentPlan"),
                           QStringLiteral("type"),           QStringLiteral("creator"),
                           QStringLiteral("name"),           QStringLiteral("amount"),
                           QStringLiteral("originalAmount"), QStringLiteral("eventDate"),
                           QStringLiteral("newlyApplied"),   QStringLiteral("memo"),
                           QStringLiteral("cleared"),        QStringLiteral("minimumAmount"),
                           QStringLiteral("escrowAmount"),   QStringLiteral("annualFeeAmount")};
    });
}

ManagedTransactionObject::ApplyCheck ManagedTransactionObject::canApplyTransactionWithError(
    std::optional<Error>& error, ManagedEnvelopeObject* source, ManagedEnvelopeObject* destination) {
    // Only reports and changes nothing on the record: the caller decides whether to store the
    // correction and the memo.
    ApplyCheck result;
    bool answer = true;
    if (source != nullptr) {
        std::optional<Decimal> unused;
        // A refusal by the source is final, so its possible correction is ignored; the destination
        // is still asked, to complete the messages.
        answer = source->canDeltaFunds(sourceDirectedAmount(), error, unused);
    }
    if (destination != nullptr) {
        std::optional<Decimal> correction;
        if (!destination->canDeltaFunds(destinationDirectedAmount(), error, correction)) {
            // A destination that refuses but names a smaller amount does not block the
            // transaction: if 100 is too much but 60 fits, the answer carries 60 and a note.
            // Without a correction the refusal stands.
            if (!correction) {
                result.returnCode = false;
                return result;
            }
            const QString note =
                QStringLiteral("Budget %1 would be overfunded. Automatically reducing funding "
                               "of %2 to %3")
                    .arg(destination->stringValue(kNameKey), formatCurrency(amount()),
                         formatCurrency(*correction));
            const QString memo = memoText();
            // The whole new memo is prepared, old text first, since the caller overwrites the
            // stored one with it.
            result.memo = (memo.isEmpty() ? note : memo + QLatin1Char('\n') + note).toUtf8();
            result.correction = correction;
        }
    }
    result.returnCode = answer;
    return result;
}

ManagedTransactionObject*
ManagedTransactionObject::createTransactionWithDictionary(const ValueMap& values, std::optional<Error>& error,
                                                          Context* context) {
    // Null is returned without an error here, and also if the insert yields no transaction; every
    // later refusal sets one.
    if (context == nullptr) return nullptr;
    context->processPendingChanges();
    UndoGroupGuard group(context->undoManager());
    auto valueOf = [&values](const QString& key) {
        const auto it = values.find(key);
        return it == values.end() ? Value() : it->second;
    };
    auto* t =
        dynamic_cast<ManagedTransactionObject*>(context->insertNewObject(QString::fromLatin1(kEntityName)));
    if (t == nullptr) return nullptr;
    // Every value goes through its validator first: a refused one creates nothing.
    // A refused creation leaves no undo step behind (its insert and values are taken back).
    auto discard = [&] {
        context->deleteObject(t);
        if (UndoManager* undo = context->undoManager()) undo->removeAllActionsWithTarget(t);
        return nullptr;
    };
    // The values a user could have typed wrong are validated (the envelope checks wait for
    // the apply check: no envelope is attached yet); the others are set as given.
    const QStringList validated = {kTypeKey, kAmountKey, kEscrowKey, kAnnualFeeKey};
    for (const QString& key : creationKeys()) {
        Value value = valueOf(key);
        // Missing values are skipped, so what awakeFromInsert and the entity set up stays in
        // place.
        if (value.isNull()) continue;
        if (validated.contains(key)) {
            // Collected separately, so the caller's error is touched only if the value is refused.
            std::optional<Error> refusal;
            if (!t->validateValue(key, value, refusal)) {
                error = refusal;
                return discard();
            }
        }
        t->setValueForKey(key, value);
    }
    Value date = valueOf(kDateKey);
    {
        std::optional<Error> refusal;
        // A date is required here, although validateDate alone accepts an empty one; the message
        // for that case is added below.
        if (!date.toDay() || !t->validateDate(date, refusal)) {
            if (!refusal)
                refusal =
                    Error::validationError(QStringLiteral("Transaction dates must be a calendar date"), t);
            error = refusal;
            return discard();
        }
    }
    // The false keeps this from moving other transactions: the creator is already set, and its
    // planned ones on the insert's default date are not meant to follow.
    t->setDate(*date.toDay(), false);

    const Value envelopeValue = valueOf(kEnvelopeKey);
    const Value destinationValue = valueOf(kDestinationEnvelopeKey);
    {
        std::optional<Error> refusal;
        if (t->refuseForeignEnvelope(envelopeValue, refusal) ||
            t->refuseForeignEnvelope(destinationValue, refusal)) {
            error = refusal;
            return discard();
        }
    }
    ManagedEnvelopeObject* source = envelopeOf(envelopeValue);
    ManagedEnvelopeObject* destination = envelopeOf(destinationValue);
    // The three checks on the destination stand in for the envelope validators, which have not run
    // because nothing is attached yet. A wrong choice ends in an error here and not in an
    // exception from the setter.
    if (destination != nullptr && !t->targettedEvent()) {
        error = Error::validationError(QString::fromUtf8(reasons::kNonTargettedDestination), t);
        return discard();
    }
    if (t->targettedEvent() && destination == nullptr) {
        error = Error::validationError(
            QStringLiteral("Transfer transactions must specify a destination budget"), t);
        return discard();
    }
    if (t->targettedEvent() && destination == source) {
        error = Error::validationError(QStringLiteral("You cannot transfer to the same budget"), t);
        return discard();
    }
    // Counted before the new transaction joins: an envelope holding 3 gives it order 4, and
    // without a source it gets 1.
    const std::size_t siblings = source ? source->toMany(QStringLiteral("transactions")).size() : 0;
    t->storeValueForKey(QStringLiteral("order"), Value(static_cast<std::int64_t>(siblings + 1)));

    std::optional<Error> warning;
    // A planned transaction is not checked against funds yet; applyToLedger does that when its
    // turn comes.
    if (!t->future()) {
        // The envelopes are passed in because the transaction does not name them yet. A refusal
        // can therefore be discarded without an envelope having counted it.
        const ApplyCheck check = t->canApplyTransactionWithError(warning, source, destination);
        if (!check.returnCode) {
            error = warning;
            return discard();
        }
    }
    if (source != nullptr) source->addTransactionsObject(t);
    if (destination != nullptr) destination->addRecipientTransactionsObject(t);
    // Set last, after the values and envelopes are in place, so that from here on edits of name
    // and date ask for a chart refresh.
    t->storeValueForKey(kLoadedKey, Value(true));
    if (!t->future()) {
        // Entered at once: the envelopes apply it (a line item spreads an overpaying payment).
        t->reapply();
        t->recalculate();
    }
    // An error can thus come back together with a transaction. Callers must tell success by the
    // returned pointer, not by an empty error.
    if (warning) error = warning;
    return t;
}

void ManagedTransactionObject::setFuture(const Value& value) {
    const bool old = future();
    const bool planned = value.toBool().value_or(false);
    processPendingChanges();
    UndoGroupGuard group(undoManager());
    if (planned == old) return;
    storeValueForKey(kFutureKey, Value(planned));
    // Only a creator with repeating dates has a schedule to adjust; for others just the flag
    // changes.
    if (auto* item = dynamic_cast<RepeatDateObject*>(creator())) {
        // The scheduled day counts, not the day the user may have moved the transaction to; the
        // date and then today are used only where no event date is stored.
        const Day event = dayValue(kEventDateKey).value_or(date().value_or(todayAtMidnight()));
        // With the next occurrence on 1 April, taking back the one of 1 March moves the schedule
        // to 1 March, while taking back one of 1 May leaves it alone.
        if (planned) {
            // Back to the earliest planned occurrence, with that occurrence's day index.
            if (event < item->upcomingDate()) {
                // The cached information sets the whole state of the occurrence; if there is none,
                // only the date can be restored.
                if (const DateInfo* info = item->cachedDateInfoForDate(event))
                    item->setNextDateFromDateInfo(*info);
                else
                    item->storeValueForKey(QStringLiteral("nextDate"), Value(event));
            }
        } else {
            // Moves the schedule past this occurrence, so the item does not plan it a second time.
            item->advancePastDate(event);
        }
    }
    // True after entering the ledger and false after going back to planned.
    storeValueForKey(kNewlyAppliedKey, Value(!planned));
    reapply();
}

bool ManagedTransactionObject::applyToLedger() {
    std::optional<Error> error;
    const ApplyCheck check = canApplyTransactionWithError(error);
    // On refusal nothing has been changed; the error stays local, so the caller learns only that
    // it failed.
    if (!check.returnCode) return false;
    UndoGroupGuard group(undoManager());
    // The reduced amount and its note are stored before setFuture, so the envelopes apply the
    // corrected figure. The group makes it all one undo step.
    if (check.correction) {
        setValueForKey(kAmountKey, Value(*check.correction));
        setValueForKey(kMemoKey, Value(*check.memo));
    }
    setFuture(Value(false));
    return true;
}

std::vector<ManagedTransactionObject*>
ManagedTransactionObject::relatedTransactionsOnDate(const Day& day) const {
    std::vector<ManagedTransactionObject*> related;
    const ManagedObject* item = creator();
    if (item == nullptr) return related;
    // Planned and entered transactions are kept apart: one already in the ledger is not related to
    // another still planned for the same day.
    const bool planned = future();
    for (ManagedObject* o : item->toMany(QStringLiteral("createdTransactions"))) {
        auto* t = dynamic_cast<ManagedTransactionObject*>(o);
        // Deleted records can still be in the relationship, so they are filtered out along with
        // this one.
        if (t == nullptr || t == this || t->isDeleted()) continue;
        if (t->date() == day && t->future() == planned) related.push_back(t);
    }
    return related;
}

std::vector<ManagedTransactionObject*> ManagedTransactionObject::relatedTransactions() const {
    const std::optional<Day> day = date();
    // Without a date there is no shared day, so transactions without dates are not treated as
    // related to each other.
    if (!day) return {};
    return relatedTransactionsOnDate(*day);
}

std::vector<ManagedObject*>
ManagedTransactionObject::relatedTransactionsInArray(const std::vector<ManagedObject*>& sorted) const {
    std::vector<ManagedObject*> related;
    const ManagedObject* item = creator();
    // The list must be sorted by date. Starting from this record, the search goes outward both
    // ways and stops at the first other day, so it reads just the neighbours. A record that is not
    // in the list has no result.
    const auto at = std::find(sorted.begin(), sorted.end(), this);
    if (item == nullptr || at == sorted.end()) return related;
    const Value day = valueForKey(kDateKey);
    const bool planned = future();
    // The answer says whether to go on, not whether the record was taken: another creator's
    // transaction on the same day is skipped without ending the search.
    auto take = [&](ManagedObject* o) {
        if (o->valueForKey(kDateKey) != day) return false;
        if (o->toOne(kCreatorKey) == item && o->boolValue(kFutureKey) == planned) related.push_back(o);
        return true;
    };
    // With days 1, 2, 2, 2, 3 and this record at index 2, this loop takes index 1 and stops at 0;
    // the next one takes index 3 and stops at 4. Earlier records are thus listed nearest first.
    for (auto it = at; it != sorted.begin();)
        if (!take(*--it)) break;
    for (auto it = at + 1; it != sorted.end(); ++it)
        if (!take(*it)) break;
    return related;
}

ValueMap ManagedTransactionObject::valuesDictionaryWithChanges(const ValueMap& changes) const {
    ValueMap values;
    // These four starting values are overwritten by changes with the same key; other keys in
    // changes are simply added.
    for (const QString& key : {kEnvelopeKey, kAmountKey, kTypeKey, kDestinationEnvelopeKey})
        values[key] = valueForKey(key);
    for (const auto& [key, value] : changes)
        values[key] = value;
    // Removed after the merge, so a null in changes takes a value out: a null destination leaves
    // the result without that key. erase returns the following position, which keeps the iterator
    // valid.
    for (auto it = values.begin(); it != values.end();)
        it = it->second.isNull() ? values.erase(it) : std::next(it);
    return values;
}

} // namespace vz
