#include "model/ManagedTransactionObject.h"

#include <algorithm>

#include "model/EnvelopeOwner.h"
#include "model/ManagedEnvelopeObject.h"
#include "model/TransactionPresentation.h"
#include "platform/Settings.h"
#include "platform/ThreadDictionary.h"
#include "platform/VedazazException.h"

namespace vz {

VZ_REGISTER_RECORD_CLASS("ManagedTransactionObject", ManagedTransactionObject)

namespace {

const QString kTypeKey = QStringLiteral("type");
const QString kEnvelopeKey = QStringLiteral("envelope");
const QString kDestinationEnvelopeKey = QStringLiteral("destinationEnvelope");
const QString kClearedKey = QStringLiteral("cleared");
const QString kMemoKey = QStringLiteral("memo");
const QString kTransactionLineItemsKey = QStringLiteral("transactionLineItems");

} // namespace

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
    keys.getter(QStringLiteral("possibleDestinationEnvelopes"), [](const ManagedObject& o) {
        const auto offered = static_cast<const T&>(o).possibleDestinationEnvelopes();
        return offered ? Value(RecordSet(*offered)) : Value();
    });
    keys.getter(QStringLiteral("balance"),
                [](const ManagedObject& o) { return Value(static_cast<const T&>(o).balance()); });
    transaction_presentation::declareTransactionPresentationKeys(keys);

    for (const char* derived :
         {"withdrawalEvent", "depositEvent", "transferEvent", "chargeEvent", "interestEvent", "paymentEvent",
          "bonusEvent", "targettedEvent", "outgoingEvent", "incomingEvent", "typeName", "transactionTypes",
          "possibleDestinationEnvelopes"}) {
        keys.dependsOn(QString::fromLatin1(derived), {kTypeKey});
    }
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

// ---- stored values

namespace {
const QString kAmountKey = QStringLiteral("amount");
const QString kDateKey = QStringLiteral("date");
const QString kFutureKey = QStringLiteral("future");
} // namespace

TransactionFields TransactionFieldReader::read(const ManagedTransactionObject& transaction) {
    const EntityLayout* layout = &transaction.layout();
    if (layout != layout_) {
        layout_ = layout;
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
        return accessors_[i] ? transaction.valueForAccessor(*accessors_[i]) : Value();
    };
    TransactionFields f;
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
    const ManagedEnvelopeObject* e = envelope();
    const EnvelopeOwner* source = e ? e->paymentSource() : nullptr;
    std::vector<TransactionType> codes;
    if (source != nullptr && source->isBankAccount()) {
        if (e->shouldAllowDeposit() || type() == TransactionType::Deposit)
            codes.push_back(TransactionType::Deposit);
        if (e->shouldAllowWithdrawal() || outgoingEvent())
            codes.insert(codes.end(),
                         {TransactionType::Withdrawal, TransactionType::Transfer, TransactionType::Payment});
        return codes;
    }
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
        if (source != nullptr && source->ownerRecord().isArchivedObject()) continue;
        open.push_back(o);
    }
    return open;
}

void addOnce(std::vector<ManagedObject*>& list, ManagedObject* record) {
    if (record != nullptr && std::find(list.begin(), list.end(), record) == list.end())
        list.push_back(record);
}
} // namespace

std::vector<ManagedObject*> ManagedTransactionObject::possibleEnvelopes() const {
    const ManagedEnvelopeObject* e = envelope();
    const EnvelopeOwner* source = e ? e->paymentSource() : nullptr;
    const bool inBank = source != nullptr && source->isBankAccount();
    std::vector<ManagedObject*> offered =
        openEnvelopes(inBank ? QStringLiteral("Budget") : QStringLiteral("LineItem"), managedObjectContext());
    sortRecords(offered, ManagedEnvelopeObject::combinedNameSortDescriptor());
    return offered;
}

std::optional<std::vector<ManagedObject*>> ManagedTransactionObject::possibleDestinationEnvelopes() const {
    ManagedEnvelopeObject* own = envelope();
    ManagedEnvelopeObject* current = destinationEnvelope();
    std::vector<ManagedObject*> offered;
    switch (type()) {
    case TransactionType::Transfer:
        for (ManagedObject* budget : openEnvelopes(QStringLiteral("Budget"), managedObjectContext()))
            if (budget != own) offered.push_back(budget);
        addOnce(offered, current);
        break;
    case TransactionType::Payment: {
        const EnvelopeOwner* ownSource = own ? own->paymentSource() : nullptr;
        for (ManagedObject* o : retrieveEntitiesNamed(QStringLiteral("Debt"), managedObjectContext())) {
            const auto* debt = dynamic_cast<const EnvelopeOwner*>(o);
            if (debt == nullptr || debt == ownSource || debt->ownerRecord().isArchivedObject()) continue;
            ManagedEnvelopeObject* payment = debt->paymentEnvelope();
            if (payment != nullptr && !payment->isArchivedObject()) offered.push_back(payment);
        }
        if (current != nullptr && std::find(offered.begin(), offered.end(), current) == offered.end()) {
            // The current destination stands for its debt.
            const EnvelopeOwner* debt = current->paymentSource();
            if (ManagedEnvelopeObject* payment = debt ? debt->paymentEnvelope() : nullptr)
                offered.erase(std::remove(offered.begin(), offered.end(), payment), offered.end());
            offered.push_back(current);
        }
        break;
    }
    default:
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
    QStringList kinds;
    switch (type()) {
    case TransactionType::Deposit:
        kinds = {QStringLiteral("Income")};
        break;
    case TransactionType::Withdrawal:
    case TransactionType::Charge:
        kinds = {QStringLiteral("Expense"), QStringLiteral("Debt")};
        break;
    case TransactionType::Transfer:
        kinds = {QStringLiteral("Income"), QStringLiteral("Transfer")};
        break;
    case TransactionType::Payment:
    case TransactionType::Interest:
    case TransactionType::CashBackBonus:
        kinds = {QStringLiteral("Debt")};
        break;
    default:
        return {};
    }
    std::vector<std::pair<QString, ManagedObject*>> offered;
    for (ManagedObject* item : retrieveEntitiesNamed(QStringLiteral("ActionItem"), managedObjectContext())) {
        const bool wanted = std::any_of(kinds.begin(), kinds.end(),
                                        [item](const QString& k) { return item->isKindOfEntity(k); });
        if (wanted) offered.emplace_back(entityPlusName(*item), item);
    }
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
        Keys k{t->valueForKey(QStringLiteral("date")),
               {},
               {},
               t->valueForKey(QStringLiteral("order")),
               t->valueForKey(nameKey),
               t};
        if (const ManagedObject* creator = t->toOne(QStringLiteral("creator"))) {
            if (creator->respondsToKey(rankKey)) k.rank = creator->valueForKey(rankKey);
            k.creatorName = creator->valueForKey(nameKey);
        }
        keyed.push_back(std::move(k));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keys& a, const Keys& b) {
        for (auto field : {&Keys::date, &Keys::rank, &Keys::creatorName, &Keys::order, &Keys::name}) {
            const auto c = (a.*field).sortCompare(b.*field);
            if (c != 0) return c < 0;
        }
        return false;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        transactions[i] = keyed[i].record;
}

// ---- values kept in memory only

void ManagedTransactionObject::setBalance(const std::optional<Decimal>& balance) {
    if (balance_ != balance) balance_ = balance;
}

void ManagedTransactionObject::setIsApplied(bool applied) {
    if (isApplied_ == applied) return;
    isApplied_ = applied;
    refreshEnvelopes();
}

// ---- lifecycle

void ManagedTransactionObject::awakeFromInsert() {
    ManagedVedazazObject::awakeFromInsert();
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
    if (kind == TransactionType::Transfer) {
        const ManagedEnvelopeObject* from = envelope();
        const ManagedEnvelopeObject* to = destinationEnvelope();
        clear = from != nullptr && to != nullptr && from->paymentSource() != nullptr &&
                from->paymentSource() == to->paymentSource();
    }
    if (!clear && autoClearCharges())
        clear = kind == TransactionType::Charge || kind == TransactionType::Interest ||
                kind == TransactionType::CashBackBonus;
    if (clear) storeValueForKey(kClearedKey, Value(1));
    storeValueForKey(QStringLiteral("loaded"), Value(true));
    isApplied_ = true;
    // Change hooks are quiet while a store loads; tell envelopes that counted this one already.
    refreshEnvelopes();
}

std::int64_t ManagedTransactionObject::suggestOrder() {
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
    return QString::fromUtf8(bytesValue(kMemoKey));
}

void ManagedTransactionObject::addMemo(const QString& note) {
    const QString old = memoText();
    const QString memo = old.isEmpty() ? note : old + QLatin1Char('\n') + note;
    setValueForKey(kMemoKey, Value(memo.toUtf8()));
}

void ManagedTransactionObject::dropAllTransactionLineItems() {
    const RecordSet shares = toMany(kTransactionLineItemsKey);
    ManagedEnvelopeObject* destination = destinationEnvelope();
    for (ManagedObject* share : shares) {
        auto* lineItem = share->toOneAs<ManagedEnvelopeObject>(kDestinationEnvelopeKey);
        if (lineItem != nullptr && lineItem != destination) lineItem->removeFromAssociatedTransactions(this);
        share->setValueForKey(kDestinationEnvelopeKey, Value());
        share->setValueForKey(QStringLiteral("transaction"), Value());
        if (Context* context = share->managedObjectContext()) context->deleteObject(share);
    }
}

void ManagedTransactionObject::simplifyTransactionFor(ManagedEnvelopeObject* remaining) {
    const TransactionType kind = type();
    if (kind != TransactionType::Transfer && kind != TransactionType::Payment) return;
    ManagedEnvelopeObject* source = envelope();
    ManagedEnvelopeObject* destination = destinationEnvelope();
    const QString oldName = typeName().value_or(QString());
    QString note;
    if (remaining != nullptr && remaining == destination) {
        note = QStringLiteral("Originally a %1 from %2")
                   .arg(oldName, source ? source->combinedName() : QString());
        setValueForKey(kDestinationEnvelopeKey, Value());
        setValueForKey(kTypeKey,
                       Value(code(kind == TransactionType::Transfer ? TransactionType::Deposit
                                                                    : TransactionType::CashBackBonus)));
        setValueForKey(kEnvelopeKey, Value(static_cast<ManagedObject*>(remaining)));
    } else if (remaining != nullptr && remaining == source) {
        note = QStringLiteral("Originally a %1 to %2")
                   .arg(oldName, destination ? destination->combinedName() : QString());
        setValueForKey(kDestinationEnvelopeKey, Value());
        setValueForKey(kTypeKey, Value(code(remaining->ofBankAccount() ? TransactionType::Withdrawal
                                                                       : TransactionType::Charge)));
    } else {
        PlatformException::raise(QString::fromLatin1(VedazazException::kName),
                                 QString::fromUtf8(reasons::kCannotSimplifyTransaction));
    }
    addMemo(note);
}

// ---- envelopes that count this transaction

void ManagedTransactionObject::setCountedBy(ManagedEnvelopeObject* envelope, bool counted) {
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
        if (held != nullptr) *held = RecordRef();
        return;
    }
    if (held != nullptr) return;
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
        if (e != nullptr && e->managedObjectContext() != nullptr) all.push_back(e);
    };
    for (const RecordRef& r : countedBy_)
        take(r);
    for (const RecordRef& r : countedByMore_)
        take(r);
    return all;
}

void ManagedTransactionObject::refreshEnvelopes() {
    // The envelopes that count it now and the ones it names; each decides for itself.
    std::vector<ManagedEnvelopeObject*> envelopes = countingEnvelopes();
    for (ManagedEnvelopeObject* e : {envelope(), destinationEnvelope()})
        if (e != nullptr && std::find(envelopes.begin(), envelopes.end(), e) == envelopes.end())
            envelopes.push_back(e);
    notifyEnvelopes(envelopes, false);
}

void ManagedTransactionObject::notifyEnvelopes(const std::vector<ManagedEnvelopeObject*>& envelopes,
                                               bool leaving) {
    std::vector<ManagedEnvelopeObject*> changed;
    for (ManagedEnvelopeObject* e : envelopes)
        if (e->bookTransactionChange(this, leaving)) changed.push_back(e);
    if (!changed.empty()) ManagedEnvelopeObject::refreshAfterTransactionChanges(changed);
}

void ManagedTransactionObject::didChangeValue(const QString& key) {
    ManagedVedazazObject::didChangeValue(key);
    refreshEnvelopes();
}

void ManagedTransactionObject::willLeaveContext() {
    const std::vector<ManagedEnvelopeObject*> envelopes = countingEnvelopes();
    const Context* context = managedObjectContext();
    if (context != nullptr && !context->isEnding()) {
        notifyEnvelopes(envelopes, true); // an undone insert: the balances go back
    } else {
        // The whole context ends: nothing is left to keep in step.
        for (ManagedEnvelopeObject* e : envelopes)
            e->contextEnding();
    }
    countedBy_[0] = countedBy_[1] = RecordRef();
    countedByMore_.clear();
    ManagedVedazazObject::willLeaveContext();
}

} // namespace vz
