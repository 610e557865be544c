/*
 * Presents one stored record to an outline as a row with a fixed set of string keys, so that
 * envelopes and payment sources can be shown and edited in the same way. Reads and writes enter
 * through valueForKey and setValueForKey, which dispatch to typed methods; the base forwards what
 * all records share, and the envelope and payment source variants supply the rest. In the other
 * direction, a change in the watched record passes through relay, which announces the changed key
 * and the balance keys to the proxy's own listeners. A proxy without a record stays usable: reads
 * give neutral answers and writes do nothing, except where a base method raises because a variant
 * has to supply it.
 */
#include "model/MoneyProxy.h"

#include <algorithm>

#include <QHash>

#include "model/DocumentServices.h"
#include "model/EnvelopeOwner.h"
#include "model/ManagedEnvelopeObject.h"
#include "model/ManagedTransactionObject.h"
#include "model/ManagedVedazazObject.h"
#include "platform/Exception.h"
#include "platform/VedazazException.h"
#include "platform/store/UndoManager.h"

namespace vz {

namespace {

const QString kName = QStringLiteral("name");
const QString kArchived = QStringLiteral("archived");
const QString kAutoArchive = QStringLiteral("autoArchive");
const QString kOrder = QStringLiteral("order");
const QString kAdjustingBalance = QStringLiteral("adjustingBalance");
const QString kMaximum = QStringLiteral("maximum");
const QString kReconciliationDate = QStringLiteral("reconciliationDate");
const QString kCapType = QStringLiteral("capType");
const QString kForceChildren = QStringLiteral("forceChildren");
const QString kEnvelopesByProxy = QStringLiteral("envelopesByProxy");

// Declared noreturn so that the base methods that end in this call need no dummy return value.
[[noreturn]] void abstractMethod(const char* reason) {
    AbstractMethodException::raise(QString::fromUtf8(reason));
}

// Ends both key dispatchers. Raising makes a misspelt key show up at once instead of reading as
// null or being dropped.
[[noreturn]] void unknownKey(const QString& key) {
    PlatformException::raise(
        QStringLiteral("NSUnknownKeyException"),
        QStringLiteral("MoneyProxy is not key value coding-compliant for the key %1.").arg(key));
}

} // namespace

// ---- ProxyObservation

ProxyObservation::ProxyObservation(ProxyObservation&& other) noexcept
    : listeners_(std::move(other.listeners_)), token_(other.token_) {
    // The moved-from handle must not keep the token, because exactly one handle may remove a given
    // listener.
    other.token_ = 0;
}

ProxyObservation& ProxyObservation::operator=(ProxyObservation&& other) noexcept {
    if (this != &other) {
        // Gives up the listener held so far before taking over the other one. Without this step
        // the old listener would stay registered with no handle left to remove it.
        reset();
        listeners_ = std::move(other.listeners_);
        token_ = other.token_;
        other.token_ = 0;
    }
    return *this;
}

// The handle holds the list weakly, so it may outlive the proxy; once the list is gone there is
// nothing to remove. A second call finds an empty pointer and does nothing.
void ProxyObservation::reset() noexcept {
    if (const std::shared_ptr<Listeners> listeners = listeners_.lock()) listeners->remove(token_);
    listeners_.reset();
    token_ = 0;
}

// ---- set-up and observation

MoneyProxy::MoneyProxy() : listeners_(std::make_shared<ProxyObservation::Listeners>()) {}

MoneyProxy::~MoneyProxy() {
    // The record's observation calls back into this proxy through a captured this, so it has to
    // end before the proxy does.
    stopObserving();
}

// Moves the proxy to another record, or detaches it when given null. The old observation ends
// first, so that changes of the former record no longer reach relay. Nothing here announces the
// new record's values; whoever swaps the record has to see that views read them again.
void MoneyProxy::setProxiedObject(ManagedVedazazObject* record) {
    if (record_ != nullptr) stopObserving();
    if (record != nullptr) startObservingProxiedObject(*record);
    record_ = record;
}

void MoneyProxy::startObservingProxiedObject(ManagedVedazazObject& record) {
    // Storing the result keeps the subscription so that stopObserving can end it later. The
    // callback ignores which object changed, since a proxy watches one record at a time.
    observations_ =
        observeObject(record, observationKeys(), [this](ManagedObject&, const QString& key) { relay(key); });
}

void MoneyProxy::stopObserving() {
    stopObservingObject(observations_);
}

// Turns one record change into 19 notices: the changed key, then nine filtered and nine unfiltered
// balance keys. The balances are announced whatever the key was, because they are computed on
// reading and have no change notice of their own.
void MoneyProxy::relay(const QString& key) {
    if (record_ == nullptr) return;
    // While the document refreshes its payment plan, changes are dropped here and not queued for
    // later. A record without a document, as in a report object context, is still relayed.
    if (const DocumentServices* document = record_->document(); document && document->refreshingPaymentPlan())
        return;
    updateValueForKey(key);
    updateValueForKeys(filteredBalanceKeys());
    updateValueForKeys(unfilteredBalanceKeys());
}

// Sends the notice even when the flag keeps its value; updateValueForKey adds the one for the
// child rows.
void MoneyProxy::setForceChildren(bool force) {
    forceChildren_ = force;
    updateValueForKey(kForceChildren);
}

// The record keys whose changes reach relay. A change under a key that is not listed here goes
// unnoticed by the proxy's listeners.
const QStringList& MoneyProxy::observationKeys() {
    static const QStringList keys{kName, kAdjustingBalance, QStringLiteral("associatedTransactions"),
                                  kCachedBalanceInfoKey, QStringLiteral("canRemove")};
    return keys;
}

// The order is part of the contract: valueForKey uses a key's position here as the index into
// BalanceInfo::keys(). "unfilteredCredits" is at position 3 and so reads the entry at index 3
// there. Reordering one list without the other would show wrong figures without raising an error.
const QStringList& MoneyProxy::unfilteredBalanceKeys() {
    static const QStringList keys{
        QStringLiteral("unfilteredBalance"),          QStringLiteral("clearedUnfilteredBalance"),
        QStringLiteral("unclearedUnfilteredBalance"), QStringLiteral("unfilteredCredits"),
        QStringLiteral("clearedUnfilteredCredits"),   QStringLiteral("unclearedUnfilteredCredits"),
        QStringLiteral("unfilteredDebits"),           QStringLiteral("clearedUnfilteredDebits"),
        QStringLiteral("unclearedUnfilteredDebits")};
    return keys;
}

// Has to run parallel to unfilteredBalanceKeys and BalanceInfo::keys(), position by position, for
// the same lookup.
const QStringList& MoneyProxy::filteredBalanceKeys() {
    static const QStringList keys{
        QStringLiteral("filteredBalance"),          QStringLiteral("clearedFilteredBalance"),
        QStringLiteral("unclearedFilteredBalance"), QStringLiteral("filteredCredits"),
        QStringLiteral("clearedFilteredCredits"),   QStringLiteral("unclearedFilteredCredits"),
        QStringLiteral("filteredDebits"),           QStringLiteral("clearedFilteredDebits"),
        QStringLiteral("unclearedFilteredDebits")};
    return keys;
}

ProxyObservation MoneyProxy::observe(Observer observer) {
    // The token identifies this one listener, so that the returned handle can remove it without
    // touching others.
    const std::uint64_t token = listeners_->add(std::move(observer));
    return ProxyObservation(listeners_, token);
}

void MoneyProxy::updateValueForKey(const QString& key) {
    // Keep the list alive while observers run: one of them may delete the record.
    const std::shared_ptr<ProxyObservation::Listeners> listeners = listeners_;
    listeners->notify(*this, key);
    // forceChildren decides whether envelopesByProxy gives a short list or none, so a change of
    // the flag also has to make the outline read its children again.
    if (key == kForceChildren) listeners->notify(*this, kEnvelopesByProxy);
}

void MoneyProxy::updateValueForKeys(const QStringList& keys) {
    for (const QString& key : keys)
        updateValueForKey(key);
}

// ---- the outline's keys

Value MoneyProxy::valueForKey(const QString& key) const {
    // Balance keys are tried first and resolved by position. For example, "clearedFilteredDebits"
    // is not in the first list (-1), is found at 7 in the second, and yields entry 7 of the
    // filtered balance info. Missing info gives a null value, not zero.
    const qsizetype unfiltered = unfilteredBalanceKeys().indexOf(key);
    if (unfiltered >= 0) {
        const std::optional<BalanceInfo> info = unfilteredBalanceInfo();
        return info ? info->value(BalanceInfo::keys()[static_cast<std::size_t>(unfiltered)]) : Value();
    }
    const qsizetype filtered = filteredBalanceKeys().indexOf(key);
    if (filtered >= 0) {
        const std::optional<BalanceInfo> info = filteredBalanceInfo();
        return info ? info->value(BalanceInfo::keys()[static_cast<std::size_t>(filtered)]) : Value();
    }
    using Getter = Value (*)(const MoneyProxy&);
    // Built once and shared by all proxies, which works because the lambdas capture nothing and
    // receive the proxy as an argument. A new readable key needs an entry here, and also a branch
    // in setValueForKey if it can be edited.
    static const QHash<QString, Getter> getters{
        {kName, [](const MoneyProxy& p) { return Value(p.name()); }},
        {kArchived, [](const MoneyProxy& p) { return Value(p.archived()); }},
        {kAutoArchive, [](const MoneyProxy& p) { return Value(p.autoArchive()); }},
        {kOrder, [](const MoneyProxy& p) { return Value(static_cast<long long>(p.order())); }},
        {kAdjustingBalance, [](const MoneyProxy& p) { return Value(p.adjustingBalance()); }},
        {kMaximum, [](const MoneyProxy& p) { return Value(p.maximum()); }},
        {kReconciliationDate, [](const MoneyProxy& p) { return Value(p.reconciliationDate()); }},
        {kCapType, [](const MoneyProxy& p) { return p.capType(); }},
        {kForceChildren, [](const MoneyProxy& p) { return Value(p.forceChildren()); }},
        {QStringLiteral("classRank"), [](const MoneyProxy& p) { return Value(p.classRank()); }},
        {QStringLiteral("ofBankAccount"), [](const MoneyProxy& p) { return Value(p.ofBankAccount()); }},
        {QStringLiteral("canRemove"), [](const MoneyProxy& p) { return Value(p.canRemove()); }},
        {QStringLiteral("canAdd"), [](const MoneyProxy& p) { return Value(p.canAdd()); }},
        {QStringLiteral("canHaveTransactions"),
         [](const MoneyProxy& p) { return Value(p.canHaveTransactions()); }},
        {QStringLiteral("canSetMaximum"), [](const MoneyProxy& p) { return Value(p.canSetMaximum()); }},
        {QStringLiteral("canEditFunds"), [](const MoneyProxy& p) { return Value(p.canEditFunds()); }},
        {QStringLiteral("canSetBalance"), [](const MoneyProxy& p) { return Value(p.canSetBalance()); }},
        {QStringLiteral("isArchivableObject"),
         [](const MoneyProxy& p) { return Value(p.isArchivableObject()); }},
        {QStringLiteral("isArchivedObject"), [](const MoneyProxy& p) { return Value(p.isArchivedObject()); }},
        {QStringLiteral("associatedTransactions"),
         [](const MoneyProxy& p) {
             const auto transactions = p.associatedTransactions();
             // Keeps "has no transaction list" (null) apart from an empty list of transactions.
             return transactions ? Value(RecordSet(*transactions)) : Value();
         }},
    };
    const auto it = getters.constFind(key);
    if (it == getters.constEnd()) unknownKey(key);
    return (*it)(*this);
}

// Accepts fewer keys than valueForKey: derived ones such as the balances or "canAdd" raise when
// written. A null, or a value that does not convert, becomes false, 0 or a zero amount for the
// flags, the order and the adjusting balance.
void MoneyProxy::setValueForKey(const QString& key, const Value& value) {
    if (key == kName) {
        // Passed on unconverted, so that setName can recognise a null and ignore it.
        setName(value);
    } else if (key == kArchived) {
        setArchived(value.toBool().value_or(false));
    } else if (key == kAutoArchive) {
        setAutoArchive(value.toBool().value_or(false));
    } else if (key == kOrder) {
        setOrder(value.toInteger().value_or(0));
    } else if (key == kAdjustingBalance) {
        setAdjustingBalance(value.toDecimal().value_or(Decimal()));
    } else if (key == kMaximum) {
        // Stays a raw value so that a null reaches the record as null and is not turned into a
        // limit of zero.
        setMaximum(value);
    } else if (key == kReconciliationDate) {
        setReconciliationDate(value.toDay());
    } else if (key == kCapType) {
        setCapType(value);
    } else if (key == kForceChildren) {
        setForceChildren(value.toBool().value_or(false));
    } else {
        unknownKey(key);
    }
}

// Checks the two amount keys, and may replace the value in place; other keys are accepted as they
// are, without asking the record.
bool MoneyProxy::validateValue(const QString& key, Value& value, std::optional<Error>& error) {
    if (key == kAdjustingBalance) return validateAdjustingBalance(value, error);
    if (key == kMaximum) return validateMaximum(value, error);
    return true;
}

// ---- forwarded to the record

bool MoneyProxy::isArchivableObject() const {
    return record_ != nullptr && record_->isArchivableObject();
}

bool MoneyProxy::isArchivedObject() const {
    return record_ != nullptr && record_->isArchivedObject();
}

// Without a record the answer is false and the reason is left untouched, so a caller cannot rely
// on a refusal having filled it.
bool MoneyProxy::canBeArchivedWithReason(QString* reason) const {
    return record_ != nullptr && record_->canBeArchivedWithReason(reason);
}

bool MoneyProxy::canBeUnarchivedWithReason(QString* reason) const {
    return record_ != nullptr && record_->canBeUnarchivedWithReason(reason);
}

bool MoneyProxy::archived() const {
    return record_ != nullptr && record_->boolValue(kArchived);
}

void MoneyProxy::setArchived(bool archived) {
    if (record_ != nullptr) record_->setValueForKey(kArchived, Value(archived));
}

namespace {
// Not every entity has this attribute, and an undefined key raises on the record. Both accessors
// therefore ask the data model first: reading then gives false, and writing is ignored.
bool hasAutoArchive(const ManagedVedazazObject* record) {
    return record != nullptr && ManagedVedazazObject::doesEntityHaveAttribute(record->entity(), kAutoArchive);
}
} // namespace

bool MoneyProxy::autoArchive() const {
    return hasAutoArchive(record_) && record_->boolValue(kAutoArchive);
}

void MoneyProxy::setAutoArchive(bool autoArchive) {
    if (hasAutoArchive(record_)) record_->setValueForKey(kAutoArchive, Value(autoArchive));
}

std::int64_t MoneyProxy::order() const {
    return record_ == nullptr ? 0 : record_->intValue(kOrder);
}

void MoneyProxy::setOrder(std::int64_t order) {
    if (record_ != nullptr) record_->setValueForKey(kOrder, Value(static_cast<long long>(order)));
}

QString MoneyProxy::name() const {
    return record_ == nullptr ? QString() : record_->stringValue(kName);
}

void MoneyProxy::setName(const Value& name) {
    // A null name is ignored and the record keeps the one it has.
    if (record_ != nullptr && !name.isNull()) record_->setValueForKey(kName, name);
}

std::optional<Decimal> MoneyProxy::adjustingBalance() const {
    return record_ == nullptr ? std::nullopt : record_->decimalValue(kAdjustingBalance);
}

// The two kinds of record share no base class that offers this list, so the type is tested at run
// time. A null record fails both casts and ends at nullopt like a record of another kind.
std::optional<std::vector<ManagedObject*>> MoneyProxy::associatedTransactions() const {
    if (const auto* envelope = dynamic_cast<const ManagedEnvelopeObject*>(record_))
        return envelope->associatedTransactions();
    if (const auto* owner = dynamic_cast<const EnvelopeOwner*>(record_))
        return owner->associatedTransactions();
    return std::nullopt;
}

std::optional<QColor> MoneyProxy::rowColorAtIndex(int row, bool inOutline) const {
    return record_ == nullptr ? std::nullopt : record_->rowColorAtIndex(row, inOutline);
}

bool MoneyProxy::ofBankAccount() const {
    // Goes through paymentSource, so an envelope row answers for the source it belongs to and a
    // payment source row for itself.
    const EnvelopeOwner* source = paymentSource();
    return source != nullptr && source->isBankAccount();
}

// ---- by kind: the base

EnvelopeOwner* MoneyProxy::paymentSource() const {
    // The base cannot know the owner. Raising here exposes a kind of proxy that lacks its own
    // version, where a null would look like a record without a payment source.
    abstractMethod(abstract_method::kMoneyProxyPaymentSource);
}

std::optional<std::vector<ManagedEnvelopeObject*>> MoneyProxy::envelopes() const {
    abstractMethod(abstract_method::kMoneyProxyEnvelopes);
}

bool MoneyProxy::isType(const QString& type) const {
    (void)type;
    return false;
}

bool MoneyProxy::validateMaximum(Value& value, std::optional<Error>& error) {
    (void)value;
    (void)error;
    return true;
}

void MoneyProxy::addAssociatedTransactionsObject(ManagedTransactionObject* transaction) {
    (void)transaction;
    abstractMethod(abstract_method::kMoneyProxyAddAssociatedTransactions);
}

void MoneyProxy::removeAssociatedTransactionsObject(ManagedTransactionObject* transaction) {
    (void)transaction;
    abstractMethod(abstract_method::kMoneyProxyRemoveAssociatedTransactions);
}

// Takes the wanted balance, not the difference. With a "balance" of 250, entering 250 writes
// nothing, while entering 300 stores 300 under "adjustingBalance". The comparison keeps an edit
// that changes nothing from reaching the record; an unknown current balance is always followed by
// a write.
void MoneyProxy::setAdjustingBalance(const Decimal& balance) {
    if (record_ == nullptr) return;
    const std::optional<Decimal> current = record_->decimalValue(QStringLiteral("balance"));
    if (current && *current == balance) return;
    record_->setValueForKey(kAdjustingBalance, Value(balance));
}

bool MoneyProxy::validateAdjustingBalance(Value& value, std::optional<Error>& error) {
    (void)error;
    // A cleared field counts as a balance of zero, so this check changes the value but never
    // refuses it.
    if (value.isNull()) value = Value(Decimal());
    return true;
}

// Returns false when there is no record, when the record is in no context, or when the cleanup
// refuses; the record is not deleted in these cases. The record and its context are copied to
// locals first because the proxy's own fields must not be read after the deletion.
bool MoneyProxy::deleteProxiedObject() {
    ManagedVedazazObject* record = record_;
    Context* context = record == nullptr ? nullptr : record->managedObjectContext();
    if (context == nullptr) return false;
    // Opened before the cleanup so that its changes and the deletion are undone in one step. The
    // guard also covers the early return below.
    UndoGroupGuard group(context->undoManager());
    if (!cleanupBeforeDelete()) return false;
    // The proxy may go with its record from here on: nothing of it is touched.
    context->deleteObject(record);
    return true;
}

// ---- envelopes

ManagedEnvelopeObject* EnvelopeProxy::envelope() const {
    // An unchecked cast: setProxiedObject takes any record, so whoever sets up this proxy must
    // give it an envelope or null. A null passes through, and the methods below test for it.
    return static_cast<ManagedEnvelopeObject*>(proxiedObject());
}

QString EnvelopeProxy::combinedName() const {
    return envelope() == nullptr ? QString() : envelope()->combinedName();
}

std::optional<BalanceInfo> EnvelopeProxy::unfilteredBalanceInfo() const {
    return envelope() == nullptr ? std::nullopt : envelope()->unfilteredCachedBalanceInfo();
}

std::optional<BalanceInfo> EnvelopeProxy::filteredBalanceInfo() const {
    return envelope() == nullptr ? std::nullopt : envelope()->filteredCachedBalanceInfo();
}

EnvelopeOwner* EnvelopeProxy::paymentSource() const {
    return envelope() == nullptr ? nullptr : envelope()->paymentSource();
}

bool EnvelopeProxy::isType(const QString& type) const {
    return type == QStringLiteral("envelope");
}

bool EnvelopeProxy::canRemove() const {
    return envelope() != nullptr && envelope()->canRemove();
}

// The envelope's own answer is not enough: an archived payment source blocks adding to all its
// envelopes. An envelope without a source is not blocked.
bool EnvelopeProxy::canAdd() const {
    const EnvelopeOwner* source = paymentSource();
    return envelope() != nullptr && envelope()->canAdd() &&
           !(source && source->ownerRecord().isArchivedObject());
}

bool EnvelopeProxy::canHaveTransactions() const {
    return envelope() != nullptr && envelope()->canHaveTransactions();
}

bool EnvelopeProxy::canSetMaximum() const {
    return envelope() != nullptr && envelope()->canSetMaximum();
}

bool EnvelopeProxy::canSetBalance() const {
    return envelope() != nullptr && envelope()->canSetBalance();
}

std::optional<Decimal> EnvelopeProxy::maximum() const {
    return envelope() == nullptr ? std::nullopt : envelope()->decimalValue(kMaximum);
}

void EnvelopeProxy::setMaximum(const Value& maximum) {
    if (envelope() != nullptr) envelope()->setValueForKey(kMaximum, maximum);
}

// The date is kept on the payment source, not on the envelope, so all envelopes of one source show
// the same date and setting it through one of them changes it for the others.
std::optional<Day> EnvelopeProxy::reconciliationDate() const {
    const EnvelopeOwner* source = paymentSource();
    return source == nullptr ? std::nullopt : source->ownerRecord().dayValue(kReconciliationDate);
}

void EnvelopeProxy::setReconciliationDate(const std::optional<Day>& date) {
    if (EnvelopeOwner* source = paymentSource())
        source->ownerRecord().setValueForKey(kReconciliationDate, Value(date));
}

Value EnvelopeProxy::capType() const {
    // canSetMaximum is false without an envelope, so testing it first also guards the dereference
    // after it. The second test is needed because not every envelope class has to know this key.
    if (!canSetMaximum() || !envelope()->respondsToKey(kCapType)) return {};
    return envelope()->valueForKey(kCapType);
}

void EnvelopeProxy::setCapType(const Value& capType) {
    // Uses the same two conditions as the getter; a value that could not be read back is dropped
    // silently.
    if (canSetMaximum() && envelope()->respondsToKey(kCapType)) envelope()->setValueForKey(kCapType, capType);
}

void EnvelopeProxy::addAssociatedTransactionsObject(ManagedTransactionObject* transaction) {
    // Adds on the "transactions" side; the recipient side is left alone.
    if (envelope() != nullptr && transaction != nullptr) envelope()->addTransactionsObject(transaction);
}

// An envelope can hold a transaction in either of two sets, so the one that contains it has to be
// found first. "transactions" is tried before "recipientTransactions" and at most one removal is
// made; a transaction in neither set changes nothing.
void EnvelopeProxy::removeAssociatedTransactionsObject(ManagedTransactionObject* transaction) {
    ManagedEnvelopeObject* own = envelope();
    if (own == nullptr || transaction == nullptr) return;
    const auto holds = [transaction](const RecordSet& set) {
        return std::find(set.begin(), set.end(), transaction) != set.end();
    };
    if (holds(own->toMany(QStringLiteral("transactions"))))
        own->removeTransactionsObject(transaction);
    else if (holds(own->toMany(QStringLiteral("recipientTransactions"))))
        own->removeRecipientTransactionsObject(transaction);
}

// Same rule of skipping an equal balance as in the base, but the current figure comes from the
// envelope's own balance method and the change goes through setBalanceFromProxy, not through the
// "adjustingBalance" key.
void EnvelopeProxy::setAdjustingBalance(const Decimal& balance) {
    ManagedEnvelopeObject* own = envelope();
    if (own == nullptr) return;
    const std::optional<Decimal> current = own->balance();
    if (current && *current == balance) return;
    own->setBalanceFromProxy(balance);
}

bool EnvelopeProxy::cleanupBeforeDelete() {
    return envelope() != nullptr && envelope()->cleanupBeforeDelete();
}

// ---- payment sources

namespace {
EnvelopeOwner* ownerOf(ManagedVedazazObject* record) {
    // A cast across to the owner interface, which the record's static type does not show. It gives
    // null for a null record and for one that is no owner, and callers test for both at once.
    return dynamic_cast<EnvelopeOwner*>(record);
}
} // namespace

std::optional<BalanceInfo> PaymentSourceProxy::unfilteredBalanceInfo() const {
    const EnvelopeOwner* owner = paymentSource();
    return owner == nullptr ? std::nullopt : owner->unfilteredCachedBalanceInfo();
}

std::optional<BalanceInfo> PaymentSourceProxy::filteredBalanceInfo() const {
    const EnvelopeOwner* owner = paymentSource();
    return owner == nullptr ? std::nullopt : owner->filteredCachedBalanceInfo();
}

EnvelopeOwner* PaymentSourceProxy::paymentSource() const {
    return ownerOf(proxiedObject());
}

// Gives all envelopes, archived ones included, unlike envelopesByProxy. No record gives nullopt,
// while a source without envelopes gives an empty list.
std::optional<std::vector<ManagedEnvelopeObject*>> PaymentSourceProxy::envelopes() const {
    if (proxiedObject() == nullptr) return std::nullopt;
    return ManagedVedazazObject::recordsOfClass<ManagedEnvelopeObject>(
        proxiedObject()->toMany(QStringLiteral("envelopes")));
}

// The child rows under a payment source. With three envelopes, two of them archived and hidden,
// one row remains and the result is nullopt, so the source stands without children. With
// forceChildren set, the same case returns the list with that one row.
std::optional<std::vector<MoneyProxy*>> PaymentSourceProxy::envelopesByProxy() const {
    if (proxiedObject() == nullptr) return std::nullopt;
    const bool showArchived = showsArchivedItems(proxiedObject()->document());
    std::vector<MoneyProxy*> rows;
    const std::vector<ManagedEnvelopeObject*> all =
        ManagedVedazazObject::recordsOfClass<ManagedEnvelopeObject>(
            proxiedObject()->toMany(QStringLiteral("envelopes")));
    for (ManagedEnvelopeObject* envelope : all) {
        if (!showArchived && envelope->isArchivedObject()) continue;
        // An envelope that has no proxy gets no row, and so does not count towards the two needed
        // below.
        if (MoneyProxy* row = envelope->moneyProxy()) rows.push_back(row);
    }
    // Counts the rows left after filtering, not the envelopes stored, so showing or hiding
    // archived items can make the children appear or vanish. When forced, even an empty list is
    // returned.
    if (rows.size() >= 2 || forceChildren()) return rows;
    return std::nullopt;
}

bool PaymentSourceProxy::isType(const QString& type) const {
    return type == QStringLiteral("paymentSource");
}

bool PaymentSourceProxy::canAdd() const {
    const EnvelopeOwner* owner = paymentSource();
    // A non-null owner comes from a non-null record, which is why the record is not tested again
    // before its archived state is read.
    return owner != nullptr && owner->isBankAccount() && !proxiedObject()->isArchivedObject();
}

bool PaymentSourceProxy::canSetMaximum() const {
    // Asked by key because the record's static type has no such method.
    return proxiedObject() != nullptr && proxiedObject()->boolValue(QStringLiteral("canSetMaximum"));
}

bool PaymentSourceProxy::canSetBalance() const {
    return proxiedObject() != nullptr && proxiedObject()->boolValue(QStringLiteral("canSetBalance"));
}

Decimal PaymentSourceProxy::classRank() const {
    if (proxiedObject() == nullptr) return Decimal();
    // A missing rank counts as zero, so the caller always has a number to work with.
    return proxiedObject()->decimalValue(QStringLiteral("classRank")).value_or(Decimal());
}

std::optional<Decimal> PaymentSourceProxy::maximum() const {
    return proxiedObject() == nullptr ? std::nullopt : proxiedObject()->decimalValue(kMaximum);
}

void PaymentSourceProxy::setMaximum(const Value& maximum) {
    // Reading uses the key "maximum", but the value is stored under "creditLimit". A source that
    // does not allow a maximum ignores the write.
    if (canSetMaximum()) proxiedObject()->setValueForKey(QStringLiteral("creditLimit"), maximum);
}

// Validates against "creditLimit", the key setMaximum will write, so that the record's rules for
// the stored attribute apply. When no maximum can be set, the value is accepted because it will
// not be stored.
bool PaymentSourceProxy::validateMaximum(Value& value, std::optional<Error>& error) {
    if (!canSetMaximum()) return true;
    return proxiedObject()->validateValue(QStringLiteral("creditLimit"), value, error);
}

std::optional<Day> PaymentSourceProxy::reconciliationDate() const {
    return proxiedObject() == nullptr ? std::nullopt : proxiedObject()->dayValue(kReconciliationDate);
}

void PaymentSourceProxy::setReconciliationDate(const std::optional<Day>& date) {
    if (proxiedObject() != nullptr) proxiedObject()->setValueForKey(kReconciliationDate, Value(date));
}

// A transaction is attached to an envelope, so one added to the source goes to its primary
// envelope. Without a primary envelope nothing is added.
void PaymentSourceProxy::addAssociatedTransactionsObject(ManagedTransactionObject* transaction) {
    const EnvelopeOwner* owner = paymentSource();
    ManagedEnvelopeObject* primary = owner == nullptr ? nullptr : owner->primaryEnvelope();
    if (primary != nullptr && transaction != nullptr) primary->addTransactionsObject(transaction);
}

void PaymentSourceProxy::removeAssociatedTransactionsObject(ManagedTransactionObject* transaction) {
    const EnvelopeOwner* owner = paymentSource();
    if (owner == nullptr || transaction == nullptr) return;
    // Tells whether one end of a transaction lies in this source. It accepts null because a
    // transaction may lack either end.
    const auto here = [owner](const ManagedEnvelopeObject* e) {
        return e != nullptr && e->paymentSource() == owner;
    };
    // Detaches at most one end, the envelope side before the destination. For a transfer between
    // two envelopes of this source only the first end is removed; for one coming in from another
    // source, the recipient end is.
    if (ManagedEnvelopeObject* source = transaction->envelope(); here(source))
        source->removeTransactionsObject(transaction);
    else if (ManagedEnvelopeObject* destination = transaction->destinationEnvelope(); here(destination))
        destination->removeRecipientTransactionsObject(transaction);
}

bool PaymentSourceProxy::cleanupBeforeDelete() {
    EnvelopeOwner* owner = paymentSource();
    // Runs as a step of deleteProxiedObject; a false result, also given when there is no owner,
    // stops the deletion.
    return owner != nullptr && owner->cleanupBeforeDelete();
}

} // namespace vz
