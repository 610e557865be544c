/*
 * Sums the balance infos of a payment source's unarchived envelopes into one info per ledger
 * filter and keeps the sums in cache_, whose unfiltered entry supplies auditedBalance. Reads go
 * through entryFor, which fills a missing entry silently, while the update methods sum again and
 * announce a changed figure. The sums draw on the envelopes' own caches, so an envelope that
 * cannot give a figure leaves no sum instead of a partial one. In a report object context the
 * balance is rocBalance_ instead, seeded by prepForROC. The rest merges the envelopes' transaction
 * lists and detaches transactions before a deletion.
 */
#include "debts/ManagedPaymentSourceObject.h"

#include <algorithm>

#include "model/DocumentServices.h"
#include "model/ManagedEnvelopeObject.h"
#include "model/ManagedTransactionObject.h"
#include "model/MoneyProxy.h"
#include "platform/ThreadDictionary.h"
#include "platform/VedazazException.h"

namespace vz {

VZ_REGISTER_RECORD_CLASS("ManagedPaymentSourceObject", ManagedPaymentSourceObject)

namespace {

const QString kEnvelopesKey = QStringLiteral("envelopes");
const QString kAuditedBalanceKey = QStringLiteral("auditedBalance");
const QString kAdjustingBalanceKey = QStringLiteral("adjustingBalance");

// Being noreturn lets the methods below that have a return type end without a return statement.
[[noreturn]] void abstractMethod(const char* reason) {
    AbstractMethodException::raise(QString::fromUtf8(reason));
}

} // namespace

// The header only forward-declares PaymentSourceProxy, and unique_ptr needs the complete type to
// destroy it, so both members are defined here and not inline.
ManagedPaymentSourceObject::ManagedPaymentSourceObject() = default;
ManagedPaymentSourceObject::~ManagedPaymentSourceObject() = default;

PaymentSourceProxy* ManagedPaymentSourceObject::moneyProxy() {
    if (inReportObjectContext()) return nullptr;
    if (!moneyProxy_) {
        moneyProxy_ = std::make_unique<PaymentSourceProxy>();
        // The proxy gets its back pointer once, at creation. moneyProxy_ owns the proxy, so
        // callers must not delete the returned pointer or keep it longer than this record.
        moneyProxy_->setProxiedObject(this);
    }
    return moneyProxy_.get();
}

void ManagedPaymentSourceObject::declareKeys(RecordKeyTable& keys) {
    using P = ManagedPaymentSourceObject;
    keys.getter(QStringLiteral("balance"), &P::balance);
    keys.getter(kAuditedBalanceKey, &P::auditedBalance);
    keys.getter(kAdjustingBalanceKey, &P::adjustingBalance);
    keys.setter(kAdjustingBalanceKey, &P::setAdjustingBalance);
    keys.validator(kAdjustingBalanceKey, &P::validateAdjustingBalance);
    keys.getter(QStringLiteral("canSetBalance"), &P::canSetBalance);
    keys.getter(QStringLiteral("canSetMaximum"), &P::canSetMaximum);
    keys.getter(QStringLiteral("maximum"), &P::maximum);
    keys.getter(QStringLiteral("longName"), &P::longName);
    keys.getter(QStringLiteral("isBankAccount"), &P::isBankAccount);
    // The value is the record itself. The const_cast is needed because the getter receives a const
    // record and Value is built here from a mutable pointer.
    keys.getter(QStringLiteral("paymentSource"),
                [](const ManagedObject& o) { return Value(const_cast<ManagedObject*>(&o)); });
    keys.dependsOn(kAdjustingBalanceKey, {kAuditedBalanceKey});
    // Together with the line above this forms a chain: a change of the unfiltered info reaches
    // auditedBalance and, through it, adjustingBalance.
    keys.dependsOn(kAuditedBalanceKey, {QStringLiteral("unfilteredCachedBalanceInfo")});
}

// ---- what each kind supplies

bool ManagedPaymentSourceObject::isBankAccount() const {
    abstractMethod(abstract_method::kPaymentSourceIsBankAccount);
}
ManagedEnvelopeObject* ManagedPaymentSourceObject::paymentEnvelope() const {
    abstractMethod(abstract_method::kPaymentSourcePaymentEnvelope);
}
ManagedEnvelopeObject* ManagedPaymentSourceObject::primaryEnvelope() const {
    abstractMethod(abstract_method::kPaymentSourcePrimaryEnvelope);
}
void ManagedPaymentSourceObject::processPayment(const Decimal&, const Day&) {
    abstractMethod(abstract_method::kPaymentSourceProcessPayment);
}

// ---- balance

std::optional<Decimal> ManagedPaymentSourceObject::balance() const {
    if (inReportObjectContext()) return rocBalance_;
    return auditedBalance();
}

void ManagedPaymentSourceObject::setBalance(const Decimal& balance) {
    if (!inReportObjectContext())
        VedazazException::raise(QString::fromUtf8(reasons::kSetBalanceOutsideReportContext));
    rocBalance_ = balance;
}

void ManagedPaymentSourceObject::prepForROC() {
    ActionObject::prepForROC();
    // The seed may be none: when no sum can be formed, this also clears a run balance left from
    // before.
    if (inReportObjectContext()) rocBalance_ = auditedBalance();
}

// Only the primary envelope absorbs the change. With a balance of 100, a primary envelope at 30
// and a target of 120, the difference is 20 and the primary envelope is set to 50, while the other
// envelopes keep their figures. A null target counts as zero, and without a primary envelope
// nothing happens.
void ManagedPaymentSourceObject::setAdjustingBalance(const Value& value) {
    const Decimal target = value.toDecimal().value_or(Decimal());
    ManagedEnvelopeObject* primary = primaryEnvelope();
    if (primary == nullptr) return;
    const Decimal difference = target - balance().value_or(Decimal());
    primary->setBalanceFromProxy(primary->balance().value_or(Decimal()) + difference);
}

bool ManagedPaymentSourceObject::validateAdjustingBalance(Value& value, std::optional<Error>&) {
    if (value.isNull()) value = Value(Decimal());
    return true;
}

// ---- envelopes and transactions

std::vector<ManagedEnvelopeObject*> ManagedPaymentSourceObject::envelopes() const {
    return recordsOfClass<ManagedEnvelopeObject>(toMany(kEnvelopesKey));
}

namespace {
bool regeneratingPlan(const ManagedVedazazObject& record) {
    // A record without a document counts as not regenerating, so its transaction lists stay
    // available.
    const DocumentServices* document = record.document();
    return document != nullptr && document->refreshingPaymentPlan();
}

// Compares pointers and keeps the order of first appearance: [a, b] with [b, c] appended gives [a,
// b, c]. Each addition searches the whole list, so the cost grows with the product of the two
// lengths.
void appendUnique(std::vector<ManagedObject*>& into, const std::vector<ManagedObject*>& from) {
    for (ManagedObject* o : from)
        if (std::find(into.begin(), into.end(), o) == into.end()) into.push_back(o);
}
} // namespace

std::optional<std::vector<ManagedObject*>> ManagedPaymentSourceObject::associatedTransactions() const {
    // None means "not now" and differs from an empty list, which means that the envelopes have no
    // transactions.
    if (regeneratingPlan(*this)) return std::nullopt;
    std::vector<ManagedObject*> all;
    for (ManagedEnvelopeObject* e : envelopes()) {
        // The first non-empty list is copied whole, without a search for duplicates; later lists
        // add just what is not there yet. Since the result is a copy, appending leaves the
        // envelope's own list alone.
        const auto& own = e->associatedTransactions();
        // A transfer between two envelopes of this payment source is listed once.
        if (all.empty())
            all = own;
        else
            appendUnique(all, own);
    }
    return all;
}

std::optional<std::vector<ManagedObject*>> ManagedPaymentSourceObject::allAssociatedTransactions() const {
    if (regeneratingPlan(*this)) return std::nullopt;
    std::vector<ManagedObject*> all;
    for (ManagedEnvelopeObject* e : envelopes())
        appendUnique(all, e->allAssociatedTransactions());
    return all;
}

// Reads the stored relationship of each envelope directly. Unlike the two methods above, it also
// answers while the payment plan is being regenerated.
std::vector<ManagedObject*> ManagedPaymentSourceObject::transactions() const {
    std::vector<ManagedObject*> all;
    for (const ManagedEnvelopeObject* e : envelopes())
        appendUnique(all, e->toMany(QStringLiteral("transactions")));
    return all;
}

const Predicate& ManagedPaymentSourceObject::clearedTransactionsPredicate() {
    return threadCached<Predicate>(kClassName, "clearedTransactionsPredicate", [] {
        return Predicate::compare(QStringLiteral("cleared"), Predicate::NotEqual, Value(0));
    });
}

const Predicate& ManagedPaymentSourceObject::unclearedTransactionsPredicate() {
    return threadCached<Predicate>(kClassName, "unclearedTransactionsPredicate", [] {
        return Predicate::compare(QStringLiteral("cleared"), Predicate::Equal, Value(0));
    });
}

// Works in two passes: planned transactions are deleted first, then the remaining transfers are
// reduced to the side that survives. The check for a regenerating plan has to come before both,
// because a refusal promises that nothing was changed.
bool ManagedPaymentSourceObject::cleanupBeforeDelete() {
    DocumentServices* document = this->document();
    if (document != nullptr && document->refreshingPaymentPlan()) return false;
    // A missing envelope belongs nowhere, so a transaction without a source is treated as having
    // no source here.
    auto belongsHere = [this](const ManagedEnvelopeObject* e) {
        return e != nullptr && e->paymentSource() == this;
    };

    // The plan's future transactions with a side here would be left half attached.
    std::vector<ManagedObject*> planned;
    // Collected in a list of their own before the first deletion, so that deleting cannot alter
    // the envelope lists while they are walked. A planned transfer between two envelopes of this
    // payment source turns up twice and must be deleted once.
    for (ManagedEnvelopeObject* e : envelopes())
        for (ManagedObject* o : e->allAssociatedTransactions())
            if (o->boolValue(QStringLiteral("future")) &&
                std::find(planned.begin(), planned.end(), o) == planned.end())
                planned.push_back(o);
    if (Context* context = managedObjectContext())
        for (ManagedObject* o : planned)
            context->deleteObject(o);
    if (!planned.empty() && document != nullptr) document->setPaymentPlanMayBeDirty(true);

    const std::optional<std::vector<ManagedObject*>> applied = associatedTransactions();
    // associatedTransactions gives none just while the plan regenerates, which was ruled out at
    // the top, so this exit is a guard on the dereference below.
    if (!applied) return true;
    const std::vector<ManagedObject*> list = *applied; // simplifying changes the envelopes' sets
    for (ManagedObject* o : list) {
        auto* t = dynamic_cast<ManagedTransactionObject*>(o);
        if (t == nullptr || t->isDeleted()) continue;
        ManagedEnvelopeObject* source = t->envelope();
        ManagedEnvelopeObject* destination = t->destinationEnvelope();
        // Without a destination the transaction is already one-sided.
        if (destination == nullptr) continue;
        // The side outside this payment source is the one kept. Money coming from another source's
        // envelope A into B here is reduced to A; money going from B to A is reduced to A as well,
        // through the other branch. With both sides here, the destination branch applies too. A
        // transaction into B that has no source is left as it is.
        if (belongsHere(destination) && !belongsHere(source)) {
            if (source != nullptr) t->simplifyTransactionFor(source);
        } else {
            t->simplifyTransactionFor(destination);
        }
    }
    return true;
}

// ---- balance infos

FilterKey ManagedPaymentSourceObject::hashKeyForPredicate(const Predicate* filter) {
    // Uses the envelopes' own key function, so that a key made here finds the matching entries in
    // their caches.
    return ManagedEnvelopeObject::hashKeyForPredicate(filter);
}

// Gives the sum over all unarchived envelopes or none at all. Envelopes at 100 and 50 beside an
// archived one at 30 give a balance of 150; if the second cannot supply an info, the result is
// none, not 100.
std::optional<BalanceInfo>
ManagedPaymentSourceObject::auditedBalanceForTransactionsWithFilter(const Predicate* filter,
                                                                    bool allTransactions) const {
    const FilterKey key = hashKeyForPredicate(filter);
    std::vector<BalanceInfo> infos;
    for (ManagedEnvelopeObject* e : envelopes()) {
        // This test must precede the next one: an archived envelope in the middle of a batch
        // change must not block the sum.
        if (e->isArchivedObject()) continue;
        // An envelope in the middle of a batch change has figures not to be trusted.
        if (!e->canRecalculateBalance()) return std::nullopt;
        std::optional<BalanceInfo> info;
        if (allTransactions) {
            info = e->auditedBalanceForTransactionsWithPaymentPlan(true);
        } else if (const BalanceInfo* cached = e->cachedBalanceInfo().find(key)) {
            info = *cached;
        } else {
            // The envelope fills its own entry, which is then read back from its cache. The second
            // lookup can still miss, and info then stays empty.
            e->updateReconciliationCacheWithFilter(filter, false);
            if (const BalanceInfo* computed = e->cachedBalanceInfo().find(key)) info = *computed;
        }
        // An envelope without an info would make the sum too small: no sum at all then.
        if (!info) return std::nullopt;
        infos.push_back(std::move(*info));
    }
    return BalanceInfo::sumOf(infos);
}

std::optional<BalanceInfo>
ManagedPaymentSourceObject::updateReconciliationCacheWithFilter(const Predicate* filter) {
    std::optional<BalanceInfo> info = auditedBalanceForTransactionsWithFilter(filter, false);
    if (!info) return std::nullopt;
    const FilterKey key = hashKeyForPredicate(filter);
    // Copied before the store, which replaces the entry that previous points to when the key is
    // the unfiltered one. If 100 was remembered, a new sum of 100 announces nothing, while 120
    // does; so does a first sum with nothing remembered.
    std::optional<Decimal> remembered;
    if (const BalanceInfo* previous = cache_.find(std::nullopt)) remembered = previous->balance;
    cache_.store(key, *info);
    // Observers of "adjustingBalance" hear this too: it depends on "auditedBalance".
    if (!key && (!remembered || !(*remembered == info->balance))) updateValueForKey(kAuditedBalanceKey);
    // The outline's row re-reads every balance figure.
    if (moneyProxy_) updateValueForKey(MoneyProxy::kCachedBalanceInfoKey);
    return info;
}

std::optional<BalanceInfo> ManagedPaymentSourceObject::updateUnfilteredReconciliationCache() {
    return updateReconciliationCacheWithFilter(nullptr);
}

std::optional<BalanceInfo> ManagedPaymentSourceObject::updateFilteredReconciliationCache() {
    const std::optional<Predicate> filter = ManagedEnvelopeObject::currentLedgerFilter(*this);
    // The pointer refers into the local optional, so it is valid for this call only. Without a
    // current filter, null selects the unfiltered entry.
    return updateReconciliationCacheWithFilter(filter ? &*filter : nullptr);
}

const BalanceInfoCache& ManagedPaymentSourceObject::updateReconciliationCache() {
    updateUnfilteredReconciliationCache();
    updateFilteredReconciliationCache();
    return cache_;
}

// Outside a run the answer is false until the record has been inserted or fetched.
// setCanRecalculateBalance also sets awoken_, so an explicit false given inside a run is not
// overturned here.
bool ManagedPaymentSourceObject::canRecalculateBalance() const {
    // The records of a report object context are copies that never go through a fetch: they
    // are ready on first use.
    if (!awoken_ && inReportObjectContext()) {
        awoken_ = true;
        canRecalculateBalance_ = true;
    }
    return canRecalculateBalance_;
}

void ManagedPaymentSourceObject::recalculateAuditedBalance() {
    // While recalculation is off, the cached entries stay as they were. Switching it on again does
    // not refresh them, so the caller has to ask for that separately.
    if (canRecalculateBalance()) updateReconciliationCache();
}

std::optional<BalanceInfo> ManagedPaymentSourceObject::entryFor(const Predicate* filter) const {
    const FilterKey key = hashKeyForPredicate(filter);
    if (const BalanceInfo* info = cache_.find(key)) return *info;
    std::optional<BalanceInfo> info = auditedBalanceForTransactionsWithFilter(filter, false);
    // A failed sum is not stored, so the next read tries again. Storing from a const method works
    // because cache_ is mutable.
    if (info) cache_.store(key, *info);
    return info;
}

std::optional<BalanceInfo> ManagedPaymentSourceObject::unfilteredCachedBalanceInfo() const {
    return entryFor(nullptr);
}

std::optional<BalanceInfo> ManagedPaymentSourceObject::filteredCachedBalanceInfo() const {
    const std::optional<Predicate> filter = ManagedEnvelopeObject::currentLedgerFilter(*this);
    return entryFor(filter ? &*filter : nullptr);
}

std::optional<Decimal> ManagedPaymentSourceObject::auditedBalance() const {
    if (const auto info = unfilteredCachedBalanceInfo()) return info->balance;
    return std::nullopt;
}

// ---- lifecycle

void ManagedPaymentSourceObject::awakeFromInsert() {
    ActionObject::awakeFromInsert();
    // Must come before the recalculation, which does nothing while the flag is still false.
    setCanRecalculateBalance(true);
    recalculateAuditedBalance();
}

void ManagedPaymentSourceObject::awakeFromFetch() {
    ActionObject::awakeFromFetch();
    // The sums are computed on first use, once every record of the store is awake.
    setCanRecalculateBalance(true);
}

void ManagedPaymentSourceObject::didChangeValue(const QString& key) {
    ActionObject::didChangeValue(key);
    // An envelope joined or left: the sums follow.
    if (key.size() == kEnvelopesKey.size() && key == kEnvelopesKey) recalculateAuditedBalance();
}

} // namespace vz
