/*
 * Derives an envelope's balance from its transactions and moves money by creating new ones. The
 * transactions are read once, on first use, into a book of effects; balance infos computed from
 * the book are cached per ledger filter, with the unfiltered one serving as the audited balance.
 * When a relationship or a transaction changes, the book is corrected first, then the cache, then
 * the payment source, which sums up after its envelopes. In a report object context the balance is
 * instead a plain stored figure that starts from the audited one. Rules that differ between kinds
 * of envelope are virtual methods that raise here until a kind overrides them.
 */
#include "model/ManagedEnvelopeObject.h"

#include <algorithm>
#include <typeinfo>

#include "model/DocumentServices.h"
#include "model/EnvelopeOwner.h"
#include "model/ManagedTransactionObject.h"
#include "model/MoneyProxy.h"
#include "platform/NumberFormatters.h"
#include "platform/ScopeGuard.h"
#include "platform/ThreadDictionary.h"
#include "platform/VedazazException.h"
#include "platform/store/UndoManager.h"

namespace vz {

VZ_REGISTER_RECORD_CLASS("ManagedEnvelopeObject", ManagedEnvelopeObject)

namespace {

// The first two keys are the two sides of a transaction: "transactions" holds those whose
// "envelope" is this record, "recipientTransactions" those whose "destinationEnvelope" is.
// "associatedTransactions" is the derived union of both without future ones, so it is announced by
// hand whenever it changes.
const QString kTransactionsKey = QStringLiteral("transactions");
const QString kRecipientTransactionsKey = QStringLiteral("recipientTransactions");
const QString kTransactionLineItemsKey = QStringLiteral("transactionLineItems");
const QString kAssociatedTransactionsKey = QStringLiteral("associatedTransactions");
const QString kAuditedBalanceKey = QStringLiteral("auditedBalance");

// Being [[noreturn]], it lets the value-returning methods below end without a return statement.
[[noreturn]] void abstractMethod(const char* reason) {
    AbstractMethodException::raise(QString::fromUtf8(reason));
}

} // namespace

ManagedEnvelopeObject::~ManagedEnvelopeObject() = default;

// Makes the proxy on first request and keeps it for the envelope's lifetime; the envelope owns it,
// so callers must not delete it. The result is null in a report object context. Whether a proxy
// exists also decides if a refresh announces the cached balance info.
EnvelopeProxy* ManagedEnvelopeObject::moneyProxy() {
    if (inReportObjectContext()) return nullptr;
    if (!moneyProxy_) {
        moneyProxy_ = std::make_unique<EnvelopeProxy>();
        moneyProxy_->setProxiedObject(this);
    }
    return moneyProxy_.get();
}

// Getters given as pointers to virtual methods run the kind's override, so a kind that leaves one
// out raises when the key is read. The balance dependencies form a chain: the unfiltered info
// feeds the audited balance, which feeds the adjusting balance.
void ManagedEnvelopeObject::declareKeys(RecordKeyTable& keys) {
    keys.getter(QStringLiteral("balance"), &ManagedEnvelopeObject::balance);
    keys.getter(kAuditedBalanceKey, &ManagedEnvelopeObject::auditedBalance);
    keys.getter(QStringLiteral("adjustingBalance"), &ManagedEnvelopeObject::adjustingBalance);
    keys.getter(QStringLiteral("paymentSource"), [](const ManagedObject& o) {
        EnvelopeOwner* source = static_cast<const ManagedEnvelopeObject&>(o).paymentSource();
        return Value(source ? static_cast<ManagedObject*>(&source->ownerRecord()) : nullptr);
    });
    // An envelope has no sub-envelopes.
    keys.getter(QStringLiteral("envelopes"), [](const ManagedObject&) { return Value(); });
    keys.getter(QStringLiteral("isPrimary"), &ManagedEnvelopeObject::isPrimary);
    keys.getter(QStringLiteral("fullName"), &ManagedEnvelopeObject::fullName);
    keys.getter(QStringLiteral("canSetBalance"), &ManagedEnvelopeObject::canSetBalance);
    keys.getter(QStringLiteral("longName"), &ManagedEnvelopeObject::longName);
    keys.getter(QStringLiteral("combinedName"), &ManagedEnvelopeObject::combinedName);
    keys.getter(QStringLiteral("targetName"), &ManagedEnvelopeObject::targetName);
    keys.dependsOn(QStringLiteral("canRemove"), {kAssociatedTransactionsKey, QStringLiteral("balance")});
    keys.dependsOn(kAuditedBalanceKey, {QStringLiteral("unfilteredCachedBalanceInfo")});
    keys.dependsOn(QStringLiteral("adjustingBalance"), {kAuditedBalanceKey});
}

// ---- what each kind supplies

QString ManagedEnvelopeObject::paymentSourceKey() const {
    abstractMethod(abstract_method::kEnvelopePaymentSourceKey);
}
QString ManagedEnvelopeObject::longName() const {
    abstractMethod(abstract_method::kEnvelopeLongName);
}
QString ManagedEnvelopeObject::combinedName() const {
    abstractMethod(abstract_method::kEnvelopeCombinedName);
}
TransactionType ManagedEnvelopeObject::defaultTransactionType() const {
    abstractMethod(abstract_method::kEnvelopeDefaultTransactionType);
}
bool ManagedEnvelopeObject::validTransactionType(TransactionType) const {
    abstractMethod(abstract_method::kEnvelopeValidTransactionType);
}
bool ManagedEnvelopeObject::canRemove() const {
    abstractMethod(abstract_method::kEnvelopeCanRemove);
}
void ManagedEnvelopeObject::setBalanceFromProxy(const Decimal&, const Day&, const QString&, bool) {
    abstractMethod(abstract_method::kEnvelopeSetBalanceFromProxy);
}
TransactionEffect ManagedEnvelopeObject::effectOfTransaction(const ManagedTransactionObject&,
                                                             const TransactionFields&) const {
    abstractMethod(abstract_method::kEnvelopeAuditedBalanceForTransactions);
}

// The membership rule for one transaction, matching what the first build of the book takes in: not
// future, and this envelope on either side. A deleted transaction or one of another context is
// turned away before its fields are read.
bool ManagedEnvelopeObject::countsTransaction(const ManagedTransactionObject& transaction) const {
    if (transaction.isDeleted() || transaction.managedObjectContext() != managedObjectContext()) return false;
    const TransactionFields fields = transaction.fields();
    return !fields.future && (fields.envelope == this || fields.destinationEnvelope == this);
}

// An envelope without a payment source can have its balance set; one whose payment source is
// archived cannot, even when the envelope itself is not archived.
bool ManagedEnvelopeObject::canSetBalance() const {
    if (isArchivedObject()) return false;
    const EnvelopeOwner* source = paymentSource();
    return source == nullptr || !source->ownerRecord().isArchivedObject();
}

// ---- balance

std::optional<Decimal> ManagedEnvelopeObject::balance() const {
    // A run moves money on its own copy of the figure, which prepForROC seeds, so the audited
    // balance stays what the transactions gave.
    if (inReportObjectContext()) return rocBalance_;
    return auditedBalance();
}

void ManagedEnvelopeObject::setBalance(const Decimal& balance) {
    if (!inReportObjectContext())
        VedazazException::raise(QString::fromUtf8(reasons::kSetBalanceOutsideReportContext));
    rocBalance_ = balance;
}

std::optional<Decimal> ManagedEnvelopeObject::auditedBalance() const {
    // No value means that no info could be had, for example because the balance is being computed
    // at this moment. Callers must not read that as zero.
    if (const auto info = unfilteredCachedBalanceInfo()) return info->balance;
    return std::nullopt;
}

void ManagedEnvelopeObject::setBalanceFromProxy(const Decimal& balance) {
    setBalanceFromProxy(balance, todayAtMidnight(), QStringLiteral("Manual Adjustment"));
}

void ManagedEnvelopeObject::setBalanceFromProxy(const Decimal& balance, const Day&, const QString&) {
    setBalanceFromProxy(balance, todayAtMidnight(), QStringLiteral("Manual Adjustment"), false);
}

// ---- balance infos

TransactionEffect ManagedEnvelopeObject::effectOf(const ManagedTransactionObject& transaction) const {
    return effectOf(transaction, transaction.fields());
}

// Completes the kind's verdict with what the ledger needs: the kind says whether and by how much
// the transaction counts, and the date and cleared state are added here. An effect the kind does
// not count is passed on unchanged.
TransactionEffect ManagedEnvelopeObject::effectOf(const ManagedTransactionObject& transaction,
                                                  const TransactionFields& fields) const {
    const TransactionEffect effect = effectOfTransaction(transaction, fields);
    if (!effect.isCounted()) return effect;
    // An amount of zero leaves no trace; a transaction without a date (damaged data) has no
    // place in the ledger order.
    if (fields.amount.isZero() || !fields.date) return TransactionEffect::skipped();
    return effect.placed(*fields.date, fields.isCleared());
}

std::optional<BalanceInfo>
ManagedEnvelopeObject::auditedBalanceForTransactions(const std::vector<ManagedObject*>& transactions) const {
    // Computes from scratch over the given list and leaves the book and the cache alone. Records
    // that are not transactions are dropped first, which the static_cast further down relies on.
    // Sorting comes before the effects are collected, because they are handed over as a sequence
    // in ledger order.
    std::vector<ManagedObject*> ordered;
    ordered.reserve(transactions.size());
    for (ManagedObject* o : transactions)
        if (dynamic_cast<ManagedTransactionObject*>(o) != nullptr) ordered.push_back(o);
    ManagedTransactionObject::sortInLedgerOrder(ordered);
    std::vector<TransactionEffect> effects;
    effects.reserve(ordered.size());
    for (ManagedObject* o : ordered)
        effects.push_back(effectOf(*static_cast<ManagedTransactionObject*>(o)));
    return computeBalanceInfo(effects);
}

std::optional<BalanceInfo>
ManagedEnvelopeObject::auditedBalanceForTransactionsWithPaymentPlan(bool withPaymentPlan) const {
    // With the payment plan, future transactions take part, which the book never holds, so both
    // relationships are read and computed anew on each call. Without it, the book answers.
    if (withPaymentPlan) return auditedBalanceForTransactions(allAssociatedTransactions());
    ensureAssociatedTransactions();
    return book_.unfilteredInfo();
}

std::optional<Decimal>
ManagedEnvelopeObject::balanceWithoutTransaction(const ManagedTransactionObject& transaction) const {
    ensureAssociatedTransactions();
    const std::optional<BalanceInfo> info = book_.unfilteredInfo();
    if (!info) return std::nullopt;
    // Takes the transaction's effect back out of the balance. With a balance of 120 and a
    // withdrawal of 30 (delta -30) the result is 150; for a transaction the book does not hold or
    // count it stays 120.
    const TransactionEffect* effect = book_.effectOf(&transaction);
    if (effect == nullptr || !effect->isCounted()) return info->balance;
    return info->balance - effect->delta;
}

std::optional<BalanceInfo> ManagedEnvelopeObject::entryFor(const Predicate* filter) const {
    // A cached entry is returned as it stands. A miss computes one and also brings the payment
    // source up to date, so a plain read can have effects beyond this envelope.
    if (const BalanceInfo* info = cache_.find(hashKeyForPredicate(filter))) return *info;
    return refreshEntry(filter, true);
}

std::optional<BalanceInfo> ManagedEnvelopeObject::unfilteredCachedBalanceInfo() const {
    return entryFor(nullptr);
}

std::optional<BalanceInfo> ManagedEnvelopeObject::filteredCachedBalanceInfo() const {
    const std::optional<Predicate> filter = currentLedgerFilter(*this);
    // The filter is held in a local variable because entryFor takes a bare pointer, which must
    // stay valid for the whole call.
    return entryFor(filter ? &*filter : nullptr);
}

// The gate that recalculateAuditedBalance and refreshAfterTransactionChanges ask before they work.
// Waking opens it, and cleanupBeforeDelete closes it while transactions are being moved. Reading a
// balance does not pass through it.
bool ManagedEnvelopeObject::canRecalculateBalance() const {
    // The records of a report object context are copies that never go through a fetch: they
    // are ready on first use.
    if (!awoken_ && inReportObjectContext()) {
        awoken_ = true;
        canRecalculateBalance_ = true;
    }
    return canRecalculateBalance_;
}

void ManagedEnvelopeObject::recalculateAuditedBalance() {
    if (canRecalculateBalance()) updateReconciliationCache();
}

const BalanceInfoCache& ManagedEnvelopeObject::updateReconciliationCache() {
    updateUnfilteredReconciliationCache();
    // Report object contexts have no ledger filter, so the unfiltered entry is all there is to
    // refresh.
    if (!inReportObjectContext()) updateFilteredReconciliationCache();
    return cache_;
}

std::optional<BalanceInfo> ManagedEnvelopeObject::updateUnfilteredReconciliationCache() {
    return updateReconciliationCacheWithFilter(nullptr);
}

std::optional<BalanceInfo> ManagedEnvelopeObject::updateFilteredReconciliationCache() {
    const std::optional<Predicate> filter = currentLedgerFilter(*this);
    return updateReconciliationCacheWithFilter(filter ? &*filter : nullptr);
}

// No value is the key of the unfiltered entry. A filter is known by its text, so two predicates
// that format alike share one entry.
FilterKey ManagedEnvelopeObject::hashKeyForPredicate(const Predicate* filter) {
    if (filter == nullptr) return std::nullopt;
    return filter->formatText();
}

std::optional<Predicate> ManagedEnvelopeObject::currentLedgerFilter(const ManagedVedazazObject& record) {
    // No document inside report object contexts: run threads never ask.
    const DocumentServices* document = record.document();
    return document == nullptr ? std::nullopt : document->currentLedgerFilter();
}

void ManagedEnvelopeObject::prepForROC() {
    ManagedVedazazObject::prepForROC();
    if (!inReportObjectContext()) return;
    // The run's balance starts at the audited one, and the balances by date start from the same
    // figure, or from zero when there is none. The audited balance has to be read before the reset
    // that uses it.
    rocBalance_ = auditedBalance();
    balanceOnDate_.reset(rocBalance_.value_or(Decimal()));
}

std::optional<BalanceInfo> ManagedEnvelopeObject::computeForFilter(const Predicate* filter,
                                                                   const FilterKey& key) const {
    ensureAssociatedTransactions();
    // The missing key is handled first because the filter pointer is null in that case and is
    // dereferenced below. The book keeps one live filter at a time: asking for another replaces
    // it, while asking for the same one again reuses what the book already has.
    if (!key) return book_.unfilteredInfo();
    if (!book_.hasLiveFilter() || book_.liveFilterKey() != *key) book_.setLiveFilter(*key, *filter);
    return book_.liveFilterInfo();
}

std::optional<BalanceInfo> ManagedEnvelopeObject::refreshEntry(const Predicate* filter, bool bubbleUp) const {
    // Guards against recursion. Refreshing reaches out to the payment source, and a request that
    // comes back to this envelope meanwhile gets no value instead of starting over. FlagScope
    // covers the whole rest of the method, including the early return.
    if (isRecalculatingBalance_) return std::nullopt;
    const FlagScope recalculating(isRecalculatingBalance_, true);
    const FilterKey key = hashKeyForPredicate(filter);
    std::optional<BalanceInfo> info = computeForFilter(filter, key);
    if (!info) return std::nullopt;
    // The entry is stored before the payment source is told, so that a source reading this
    // envelope finds the new figure and not the old one.
    cache_.store(key, *info);
    if (bubbleUp) {
        if (EnvelopeOwner* source = paymentSource()) source->updateReconciliationCacheWithFilter(filter);
    }
    // A balance under a filter is a matter of display; the unfiltered one is the real money, so
    // its refresh alone marks the payment plan as possibly out of date.
    if (!key) {
        if (DocumentServices* document = this->document()) document->setPaymentPlanMayBeDirty(true);
    }
    return info;
}

std::optional<BalanceInfo> ManagedEnvelopeObject::updateReconciliationCacheWithFilter(const Predicate* filter,
                                                                                      bool bubbleUp) {
    if (isRecalculatingBalance_) return std::nullopt;
    // The old balance is copied out before the refresh overwrites its entry. The audited balance
    // is then announced if it differs or had no entry: 100 becoming 130 is announced, 100 staying
    // 100 is not. A refresh under a filter never announces it.
    std::optional<Decimal> remembered;
    if (const BalanceInfo* previous = cache_.find(std::nullopt)) remembered = previous->balance;
    std::optional<BalanceInfo> info = refreshEntry(filter, bubbleUp);
    if (info && filter == nullptr && (!remembered || !(*remembered == info->balance)))
        updateValueForKey(kAuditedBalanceKey);
    // The outline's row re-reads every balance figure.
    if (info && moneyProxy_) updateValueForKey(MoneyProxy::kCachedBalanceInfoKey);
    return info;
}

// ---- transactions

void ManagedEnvelopeObject::ensureAssociatedTransactions() const {
    if (associatedBuilt_) return;
    // Set before the work starts, so that a call coming back here during the build returns at once
    // instead of building a second time. Until addAll has run, such a call sees a book without the
    // new members.
    associatedBuilt_ = true;
    // The current ledger filter becomes live at once, so that each transaction is read in
    // one go: its values, its filter match and its link back here.
    if (!inReportObjectContext()) {
        if (const std::optional<Predicate> filter = currentLedgerFilter(*this))
            book_.setLiveFilter(filter->formatText(), *filter);
    }
    std::vector<EnvelopeBalanceBook::NewMember> members;
    // Money sent and money received are separate relationships, and a transfer from this envelope
    // to itself is in both. The second pass skips what has this envelope as its source, so such a
    // transfer is counted once.
    const RecordSet& own = toMany(kTransactionsKey);
    const RecordSet& received = toMany(kRecipientTransactionsKey);
    members.reserve(own.size() + received.size());
    TransactionFieldReader reader;
    // The back-links name the envelope, and a kind may add further members.
    auto* self = const_cast<ManagedEnvelopeObject*>(this);
    auto takeAll = [&](const RecordSet& set, bool skipOwn) {
        for (std::size_t i = 0; i < set.size(); ++i) {
            ManagedObject::prefetchForReading(set, i);
            ManagedObject* o = set[i];
            // The class is final: the exact type test is the whole test (and a dynamic_cast
            // per transaction is a noticeable part of a cold build).
            if (o == nullptr || typeid(*o) != typeid(ManagedTransactionObject)) continue;
            auto* t = static_cast<ManagedTransactionObject*>(o);
            const TransactionFields fields = reader.read(*t);
            if (fields.future) continue;
            if (skipOwn && fields.envelope == this) continue; // a transfer to itself is taken once
            members.push_back({t, effectOf(*t, fields), book_.matchesLiveFilter(t)});
            t->setCountedBy(self, true);
        }
    };
    takeAll(own, false);
    takeAll(received, true);
    // Members are collected first and added in one batch. The hook for kinds comes last, when the
    // book is filled, so an override can add further members to it.
    book_.addAll(members);
    self->didBuildAssociatedTransactions();
}

void ManagedEnvelopeObject::forgetAssociatedTransactions() {
    // The back-links are taken down while the book still lists its members; clearing the book
    // first would leave transactions pointing at an envelope that no longer counts them. The next
    // use builds everything again.
    for (ManagedObject* t : book_.members())
        static_cast<ManagedTransactionObject*>(t)->setCountedBy(this, false);
    book_.clear();
    associatedBuilt_ = false;
}

// Returns the book's own list, so later changes to the book show through it. Copy it before a loop
// that adds, removes or re-points transactions.
const std::vector<ManagedObject*>& ManagedEnvelopeObject::associatedTransactions() const {
    ensureAssociatedTransactions();
    return book_.members();
}

// Future transactions are included, and a transfer to itself appears once. Each received
// transaction is searched for in the whole list, so the cost grows with the product of both
// counts; avoid it on paths that run often.
std::vector<ManagedObject*> ManagedEnvelopeObject::allAssociatedTransactions() const {
    std::vector<ManagedObject*> all = toMany(kTransactionsKey);
    for (ManagedObject* o : toMany(kRecipientTransactionsKey))
        if (std::find(all.begin(), all.end(), o) == all.end()) all.push_back(o);
    return all;
}

// Adds or removes one member; true when the book changed. Tells the envelope's and the
// payment source's observers either way.
void ManagedEnvelopeObject::changeAssociatedTransactions(ManagedTransactionObject* transaction, bool adding) {
    bool changed = false;
    if (adding) {
        // Building first can already pick up the transaction, since its relationship may have been
        // set before this call. That is why a transaction already in the book is updated rather
        // than added twice. Removing needs no build: a book not yet built holds nothing to remove.
        ensureAssociatedTransactions();
        changed =
            book_.contains(transaction)
                ? book_.update(transaction, effectOf(*transaction), book_.matchesLiveFilter(transaction))
                : book_.add(transaction, effectOf(*transaction), book_.matchesLiveFilter(transaction));
        if (changed) transaction->setCountedBy(this, true);
    } else if (book_.remove(transaction)) {
        transaction->setCountedBy(this, false);
        changed = true;
    }
    updateValueForKey(kAssociatedTransactionsKey);
    if (EnvelopeOwner* source = paymentSource())
        source->ownerRecord().updateValueForKey(kAssociatedTransactionsKey);
    if (changed) dropStaleFilteredEntries();
}

void ManagedEnvelopeObject::dropStaleFilteredEntries() {
    // Only the live filter's entry is kept in step (the current filter's, once refreshed).
    cache_.dropFilteredEntriesExcept(book_.hasLiveFilter() ? FilterKey(book_.liveFilterKey()) : FilterKey());
}

// A future transaction is left out altogether. Within a run, or for an amount of zero, the book
// takes the transaction but no balance is recomputed.
void ManagedEnvelopeObject::addToAssociatedTransactions(ManagedTransactionObject* transaction) {
    if (transaction == nullptr || transaction->future()) return;
    changeAssociatedTransactions(transaction, true);
    if (inReportObjectContext() || transaction->amount().isZero()) return;
    recalculateAuditedBalance();
}

void ManagedEnvelopeObject::removeFromAssociatedTransactions(ManagedTransactionObject* transaction) {
    if (transaction == nullptr) return;
    changeAssociatedTransactions(transaction, false);
    // Unlike when adding, the future test comes after the book is changed: a transaction that was
    // counted and has since become future must still be taken out.
    if (inReportObjectContext() || transaction->amount().isZero() || transaction->future()) return;
    recalculateAuditedBalance();
}

bool ManagedEnvelopeObject::bookTransactionChange(ManagedTransactionObject* transaction, bool leaving) {
    // With no book there is nothing to correct, because the first build reads the transaction as
    // it then is.
    if (!associatedBuilt_ || transaction == nullptr) return false;
    // Compares what should be in the book with what is there. Belonging but not held is added,
    // held but no longer belonging is removed, and both means that its effect or filter match may
    // have changed. A transaction moved to another envelope therefore takes the second case here.
    // The result tells the caller whether balances need refreshing.
    const bool belongs = !leaving && countsTransaction(*transaction);
    const bool held = book_.contains(transaction);
    bool changed = false;
    bool membership = false;
    if (belongs && !held) {
        changed = book_.add(transaction, effectOf(*transaction), book_.matchesLiveFilter(transaction));
        transaction->setCountedBy(this, true);
        membership = true;
    } else if (!belongs && held) {
        changed = book_.remove(transaction);
        transaction->setCountedBy(this, false);
        membership = true;
    } else if (belongs) {
        changed = book_.update(transaction, effectOf(*transaction), book_.matchesLiveFilter(transaction));
    }
    if (membership) {
        updateValueForKey(kAssociatedTransactionsKey);
        if (EnvelopeOwner* source = paymentSource())
            source->ownerRecord().updateValueForKey(kAssociatedTransactionsKey);
    }
    // An update that leaves the book as it was ends here, which spares the cache and the payment
    // source.
    if (!changed) return false;
    dropStaleFilteredEntries();
    // A run moves money without recomputing audited balances.
    return !(membership && inReportObjectContext());
}

void ManagedEnvelopeObject::refreshAfterTransactionChanges(
    const std::vector<ManagedEnvelopeObject*>& envelopes) {
    // Every envelope first, then each payment source once, so that a sum never mixes an
    // envelope's new entry with another's old one.
    std::vector<EnvelopeOwner*> sources;
    for (ManagedEnvelopeObject* e : envelopes) {
        if (!e->canRecalculateBalance()) continue;
        // Passing false keeps the envelope from telling its payment source, which happens in the
        // second loop. For a transfer between two budgets of one account, both budgets are
        // refreshed and then the account once.
        e->updateReconciliationCacheWithFilter(nullptr, false);
        if (!e->inReportObjectContext()) {
            if (const std::optional<Predicate> filter = currentLedgerFilter(*e))
                e->updateReconciliationCacheWithFilter(&*filter, false);
        }
        EnvelopeOwner* source = e->paymentSource();
        if (source != nullptr && std::find(sources.begin(), sources.end(), source) == sources.end())
            sources.push_back(source);
    }
    for (EnvelopeOwner* source : sources)
        source->updateReconciliationCache();
}

void ManagedEnvelopeObject::contextEnding() {
    // Every member leaves too; none of them needs to hear of it.
    if (!associatedBuilt_) return;
    book_.clear();
    associatedBuilt_ = false;
}

// The short way for a single envelope. A caller whose change touches several can book them all
// first and pass them to refreshAfterTransactionChanges together.
void ManagedEnvelopeObject::transactionDidChange(ManagedTransactionObject* transaction, bool leaving) {
    if (bookTransactionChange(transaction, leaving)) refreshAfterTransactionChanges({this});
}

namespace {
// One undo group around a relationship change; its inverse is registered after the group.
template <class Change, class Inverse>
void undoableChange(ManagedEnvelopeObject* envelope, UndoManager* undo, ManagedObject* object,
                    Change&& change, Inverse inverse) {
    {
        UndoGroupGuard group(undo);
        change();
    }
    if (undo == nullptr) return;
    // The undo step can run long after this call, so it keeps record references rather than bare
    // pointers. It does nothing unless both records can still be found and are in the same
    // context.
    RecordRef self(envelope);
    RecordRef target(object);
    undo->registerUndo(envelope, [self, target, inverse] {
        auto* e = dynamic_cast<ManagedEnvelopeObject*>(self.pointer());
        ManagedObject* o = target.pointer();
        if (e != nullptr && o != nullptr && e->managedObjectContext() != nullptr &&
            o->managedObjectContext() == e->managedObjectContext())
            inverse(e, o);
    });
}
} // namespace

// Adds to or removes from "transactions" or "recipientTransactions", keeping the associated
// transactions in step (a recipient leaves them before the set, the others after it).
void ManagedEnvelopeObject::changeTransactionSet(const QString& key, ManagedTransactionObject* transaction,
                                                 bool adding) {
    if (transaction == nullptr) return;
    undoableChange(
        this, undoManager(), transaction,
        [&] {
            if (adding) {
                addObject(transaction, key);
                addToAssociatedTransactions(transaction);
            } else if (key == kRecipientTransactionsKey) {
                removeFromAssociatedTransactions(transaction);
                removeObject(transaction, key);
            } else {
                removeObject(transaction, key);
                removeFromAssociatedTransactions(transaction);
            }
        },
        [key, adding](ManagedEnvelopeObject* e, ManagedObject* o) {
            // The inverse comes back through this method, so it is grouped and registers its own
            // inverse in turn.
            e->changeTransactionSet(key, static_cast<ManagedTransactionObject*>(o), !adding);
        });
}

void ManagedEnvelopeObject::addTransactionsObject(ManagedTransactionObject* transaction) {
    changeTransactionSet(kTransactionsKey, transaction, true);
}
void ManagedEnvelopeObject::removeTransactionsObject(ManagedTransactionObject* transaction) {
    changeTransactionSet(kTransactionsKey, transaction, false);
}
void ManagedEnvelopeObject::addRecipientTransactionsObject(ManagedTransactionObject* transaction) {
    changeTransactionSet(kRecipientTransactionsKey, transaction, true);
}
void ManagedEnvelopeObject::removeRecipientTransactionsObject(ManagedTransactionObject* transaction) {
    changeTransactionSet(kRecipientTransactionsKey, transaction, false);
}

void ManagedEnvelopeObject::addTransactionLineItemsObject(ManagedObject* share) {
    if (share == nullptr) return;
    undoableChange(
        this, undoManager(), share,
        [&] {
            addObject(share, kTransactionLineItemsKey);
            // A share brings its whole transaction into the associated ones; a share that has no
            // transaction yet changes the relationship and nothing else.
            if (auto* t = share->toOneAs<ManagedTransactionObject>(QStringLiteral("transaction")))
                addToAssociatedTransactions(t);
        },
        [](ManagedEnvelopeObject* e, ManagedObject* o) { e->removeTransactionLineItemsObject(o); });
}

void ManagedEnvelopeObject::removeTransactionLineItemsObject(ManagedObject* share) {
    if (share == nullptr) return;
    // Pending changes are processed before the undo group opens, so they are not handled inside
    // it.
    if (Context* context = managedObjectContext()) context->processPendingChanges();
    undoableChange(
        this, undoManager(), share,
        [&] {
            removeObject(share, kTransactionLineItemsKey);
            auto* t = share->toOneAs<ManagedTransactionObject>(QStringLiteral("transaction"));
            // The transaction stays when this envelope is also its destination: losing the share
            // does not end the money coming in on that side.
            if (t != nullptr && t->destinationEnvelope() != this) removeFromAssociatedTransactions(t);
        },
        [](ManagedEnvelopeObject* e, ManagedObject* o) { e->addTransactionLineItemsObject(o); });
}

// The base rule accepts every transaction, null included, and clears its line items on the way.
bool ManagedEnvelopeObject::applyTransaction(ManagedTransactionObject* transaction) {
    if (transaction != nullptr) transaction->dropAllTransactionLineItems();
    return true;
}

// No limit by default, and error and correction are left untouched. A budget overrides this to
// enforce its maximum.
bool ManagedEnvelopeObject::canDeltaFunds(const Decimal&, std::optional<Error>&, std::optional<Decimal>&) {
    return true;
}

bool ManagedEnvelopeObject::canDeltaFunds(const Decimal& delta, std::optional<Error>& error) {
    std::optional<Decimal> correction;
    return canDeltaFunds(delta, error, correction);
}

// ---- moving money

namespace {

// Collects a move's alerts and hands each to the document as it is made.
class MoveAlerts {
public:
    MoveAlerts(ManagedEnvelopeObject::MoneyMove& move, DocumentServices* document)
        : move_(move), document_(document) {}
    void show(const QString& title, const QString& message) {
        // The request is shown first and then moved into the list, as it is empty afterwards.
        // Without a document nothing is shown, but the move still carries the alert for its
        // caller.
        AlertRequest request{title, message};
        if (document_ != nullptr) document_->displaySheetWith(request);
        move_.alerts.push_back(std::move(request));
    }
    // The error left by the creation (or the move): a warning beside a created transaction,
    // a failure otherwise.
    void showError(const std::optional<Error>& error, const QString& failureTitle) {
        if (!error) return;
        // The title depends on whether the move has a transaction, so this must be called after
        // the creation's result has been stored in the move.
        show(move_.transaction ? QStringLiteral("Warning") : failureTitle, error->messages().join('\n'));
    }

private:
    ManagedEnvelopeObject::MoneyMove& move_;
    DocumentServices* document_;
};

// The values that transfers, payments and adjustments have in common; the callers add
// "destinationEnvelope" or "cleared". The amount goes in as given, with the type telling the
// direction.
ValueMap moveValues(ManagedEnvelopeObject* from, TransactionType type, const QString& name,
                    const Decimal& amount, const Day& date) {
    return ValueMap{{QStringLiteral("envelope"), Value(static_cast<ManagedObject*>(from))},
                    {QStringLiteral("type"), Value(code(type))},
                    {QStringLiteral("name"), Value(name)},
                    {QStringLiteral("amount"), Value(amount)},
                    {QStringLiteral("date"), Value(date)},
                    {QStringLiteral("newlyApplied"), Value(true)}};
}

} // namespace

ManagedEnvelopeObject::MoneyMove
ManagedEnvelopeObject::transferToBudget(const Decimal& requested, ManagedEnvelopeObject* budget,
                                        const std::optional<Decimal>& maximum, const Day& date,
                                        bool nameAction) {
    MoneyMove move;
    Context* context = managedObjectContext();
    // Without a context or a target the move comes back empty: no transaction and no alert, so a
    // caller cannot expect a message in this case.
    if (context == nullptr || budget == nullptr) return move;
    MoveAlerts alerts(move, document());
    context->processPendingChanges();
    UndoGroupGuard group(undoManager());
    if (UndoManager* undo = undoManager(); undo != nullptr && nameAction)
        undo->setActionName(QStringLiteral("Transfer"));
    Decimal amount = requested;
    const Decimal targetBalance = budget->balance().value_or(Decimal());
    // Cuts the amount to the room left below the maximum. With a maximum of 500 and a balance of
    // 450, a request for 100 would reach 550, so 50 is sent. At a balance of 520 the room of -20
    // becomes zero and the transfer is canceled. An unknown balance counts as zero.
    if (maximum && *maximum < targetBalance + amount) {
        Decimal room = *maximum - targetBalance;
        if (room.isNegative()) room = Decimal();
        if (room.isZero()) {
            alerts.show(QStringLiteral("Transfer Canceled"),
                        QStringLiteral("Could not transfer %1 - budget is already funded to maximum of %2")
                            .arg(formatCurrency(amount), formatCurrency(*maximum)));
            return move;
        }
        alerts.show(
            QStringLiteral("Transfer automatically reduced"),
            QStringLiteral("Could not transfer %1 - would exceed budget maximum of %2.\nAutomatically "
                           "reduced transfer to %3")
                .arg(formatCurrency(amount), formatCurrency(*maximum), formatCurrency(room)));
        amount = room;
    }
    std::optional<Error> error;
    // An amount of zero or less never becomes a transaction; it leaves an error that is shown as a
    // failed transfer.
    if (Decimal() < amount) {
        ValueMap values = moveValues(
            this, TransactionType::Transfer,
            QStringLiteral("Transfer to %1").arg(budget->stringValue(QStringLiteral("name"))), amount, date);
        values[QStringLiteral("destinationEnvelope")] = Value(static_cast<ManagedObject*>(budget));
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

ManagedEnvelopeObject::MoneyMove ManagedEnvelopeObject::payToDebt(const Decimal& requested,
                                                                  EnvelopeOwner* debt, const Day& date) {
    MoneyMove move;
    Context* context = managedObjectContext();
    if (context == nullptr || debt == nullptr) return move;
    MoveAlerts alerts(move, document());
    context->processPendingChanges();
    UndoGroupGuard group(undoManager());
    if (UndoManager* undo = undoManager()) undo->setActionName(QStringLiteral("Payment"));
    Decimal amount = requested;
    const Decimal debtBalance = debt->balance().value_or(Decimal());
    // A payment may bring the debt to zero but not past it. Paying 100 on a balance of 80 would
    // give -20, so 80 is paid. A balance already below zero reduces the payment to zero, and
    // unlike in a transfer the method goes on and also reports the failure below.
    if ((debtBalance - amount).isNegative()) {
        const Decimal reduced = debtBalance.isNegative() ? Decimal() : debtBalance;
        alerts.show(
            QStringLiteral("Payment automatically reduced"),
            QStringLiteral("Could not pay %1 - would pay past $0.\nAutomatically reduced payment to %2")
                .arg(formatCurrency(amount), formatCurrency(reduced)));
        amount = reduced;
    }
    std::optional<Error> error;
    ManagedEnvelopeObject* destination = debt->paymentEnvelope();
    if (Decimal() < amount && destination != nullptr) {
        ValueMap values = moveValues(
            this, TransactionType::Payment,
            QStringLiteral("Payment to %1").arg(debt->ownerRecord().stringValue(QStringLiteral("name"))),
            amount, date);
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

ManagedEnvelopeObject::MoneyMove
ManagedEnvelopeObject::recordBalanceChange(TransactionType type, const Decimal& amount, const Day& date,
                                           const QString& name, bool cleared) {
    MoneyMove move;
    Context* context = managedObjectContext();
    if (context == nullptr) return move;
    context->processPendingChanges();
    UndoGroupGuard group(undoManager());
    ValueMap values = moveValues(this, type, name, amount, date);
    // Stored as the integer 1 or 0, not as a boolean.
    values[QStringLiteral("cleared")] = Value(static_cast<std::int64_t>(cleared ? 1 : 0));
    std::optional<Error> error;
    move.transaction = ManagedTransactionObject::createTransactionWithDictionary(values, error, context);
    // Called after the transaction is stored in the move, so an error beside a created transaction
    // is titled "Warning" and one without is titled "Adjustment failed".
    MoveAlerts(move, document()).showError(error, QStringLiteral("Adjustment failed"));
    return move;
}

// ---- payment source, names, presentation

// The kind's to-one relationship to a payment source, read from the data model ("account" of
// a budget, "debt" of a line item): the key paymentSourceKey names, found without asking the
// kind, so that every envelope record answers.
const QString* ManagedEnvelopeObject::paymentSourceRelationship() const {
    static const QString paymentSourceEntity = QStringLiteral("PaymentSource");
    // The first to-one relationship that leads to a payment source wins, so a kind should have
    // just one. The result points at the name inside the data model and is not the caller's to
    // free.
    for (const RelationshipDescription* r : entity().relationships())
        if (!r->isToMany() && r->destinationEntity().isKindOfEntity(paymentSourceEntity)) return &r->name();
    return nullptr;
}

EnvelopeOwner* ManagedEnvelopeObject::paymentSource() const {
    const QString* key = paymentSourceRelationship();
    // The relationship yields a managed object, so the owner's interface has to be reached by a
    // dynamic_cast; an empty relationship, or a record that is no owner, gives null.
    return key ? dynamic_cast<EnvelopeOwner*>(toOne(*key)) : nullptr;
}

void ManagedEnvelopeObject::setPaymentSource(EnvelopeOwner* paymentSource) {
    // Writing uses the key the kind names, so it raises for a kind that does not supply one,
    // whereas reading works for every envelope.
    setValueForKey(
        paymentSourceKey(),
        Value(paymentSource ? static_cast<ManagedObject*>(&paymentSource->ownerRecord()) : nullptr));
}

bool ManagedEnvelopeObject::isPrimary() const {
    const EnvelopeOwner* source = paymentSource();
    return source != nullptr && source->primaryEnvelope() == this;
}

QString ManagedEnvelopeObject::paymentSourceName() const {
    const EnvelopeOwner* source = paymentSource();
    return source ? source->ownerRecord().stringValue(QStringLiteral("name")) : QString();
}

QString ManagedEnvelopeObject::fullName() const {
    // Both names are passed to one arg call, which fills the two places in a single pass, so a
    // "%2" inside an account name is not replaced. Without a payment source the part before the
    // slash is empty.
    return QStringLiteral("%1 / %2").arg(paymentSourceName(), stringValue(QStringLiteral("name")));
}

QString ManagedEnvelopeObject::qifString() const {
    // One category entry in QIF form: the header line, the name after "N", and "^" as the end of
    // the record. A budget Food of the account Checking gives "NChecking/Food".
    return QStringLiteral("!Type:Cat\nN%1/%2\n^\n")
        .arg(paymentSourceName(), stringValue(QStringLiteral("name")));
}

std::int64_t ManagedEnvelopeObject::suggestOrder() {
    const EnvelopeOwner* source = paymentSource();
    if (source == nullptr) return 1;
    // Works on a copy, so sorting leaves the relationship as it is. A sole envelope gets 0; with
    // several, the last in sort order decides, so orders 0, 1 and 4 suggest 5. No payment source,
    // or one without envelopes, gives 1.
    std::vector<ManagedObject*> envelopes = source->ownerRecord().toMany(QStringLiteral("envelopes"));
    sortRecords(envelopes, descriptorToSortInOrder());
    if (envelopes.size() == 1) return 0;
    if (envelopes.empty()) return 1;
    return envelopes.back()->intValue(QStringLiteral("order")) + 1;
}

const SortDescriptors& ManagedEnvelopeObject::combinedNameSortDescriptor() {
    return threadCached<SortDescriptors>(kClassName, "combinedNameSortDescriptor", [] {
        return SortDescriptors{SortDescriptor(QStringLiteral("combinedName"))};
    });
}

// ---- lifecycle

void ManagedEnvelopeObject::awakeFromInsert() {
    ManagedVedazazObject::awakeFromInsert();
    // The gate is opened first, because recalculateAuditedBalance does nothing while it is closed.
    setCanRecalculateBalance(true);
    recalculateAuditedBalance();
}

void ManagedEnvelopeObject::awakeFromFetch() {
    ManagedVedazazObject::awakeFromFetch();
    // The infos are computed on first use, once every record of the store is awake (the
    // transactions set up their cleared state and "loaded" flag while they awake).
    setCanRecalculateBalance(true);
}

void ManagedEnvelopeObject::prepareForDeletion() {
    ManagedVedazazObject::prepareForDeletion();
    // The transactions the envelope counted leave with it; an undone deletion builds the
    // set again on first use.
    forgetAssociatedTransactions();
    // Without this, a cached info would go on answering for transactions that have just left.
    cache_.clear();
}

// The book goes while the context can still be asked. An ordinary departure takes down each
// transaction's back-link; an ending context, or none at all, just drops the book. The base class
// has its turn last.
void ManagedEnvelopeObject::willLeaveContext() {
    const Context* context = managedObjectContext();
    if (context != nullptr && !context->isEnding())
        forgetAssociatedTransactions();
    else
        contextEnding();
    ManagedVedazazObject::willLeaveContext();
}

void ManagedEnvelopeObject::didChangeValue(const QString& key) {
    ManagedVedazazObject::didChangeValue(key);
    // The payment source's sum leaves out archived envelopes.
    if (key == QLatin1String("archived")) {
        if (EnvelopeOwner* source = paymentSource()) source->recalculateAuditedBalance();
    }
}

bool ManagedEnvelopeObject::cleanupBeforeDelete() {
    EnvelopeOwner* source = paymentSource();
    ManagedEnvelopeObject* primary = source ? source->primaryEnvelope() : nullptr;
    // The primary envelope refuses, since it is the one that takes over the transactions of the
    // others.
    if (primary == this) return false;
    if (primary == nullptr) return true; // nowhere to move anything
    UndoGroupGuard group(undoManager());
    std::vector<ManagedEnvelopeObject*> touched{this, primary};
    // While the gate is closed, recalculateAuditedBalance does nothing, although the associated
    // transactions still follow each step. This keeps half-moved states out of the balances. Each
    // envelope closed here or by touch must be reopened in the last loop, so do not add a return
    // in between.
    primary->setCanRecalculateBalance(false);
    setCanRecalculateBalance(false);
    auto touch = [&touched](ManagedEnvelopeObject* envelope) {
        if (envelope == nullptr || std::find(touched.begin(), touched.end(), envelope) != touched.end())
            return;
        touched.push_back(envelope);
        envelope->setCanRecalculateBalance(false);
    };
    Context* context = managedObjectContext();
    // Re-pointing goes through the relationships, so that every envelope's associated
    // transactions follow (each side's change hook moves the transaction).
    const RecordSet sent = toMany(kTransactionsKey);
    for (ManagedObject* o : sent) {
        auto* t = dynamic_cast<ManagedTransactionObject*>(o);
        if (t == nullptr) continue;
        // Re-pointed, a transfer to the primary envelope would run from the primary to itself, so
        // it is deleted. The totals still hold: with a deposit of 100 here and 25 of it sent on,
        // the balances are 75 and 25; afterwards the primary has the deposit alone, 100.
        if (t->destinationEnvelope() == primary) {
            removeTransactionsObject(t);
            if (context != nullptr) context->deleteObject(t);
        } else {
            touch(t->destinationEnvelope());
            t->setValueForKey(QStringLiteral("envelope"), Value(static_cast<ManagedObject*>(primary)));
        }
    }
    const RecordSet received = toMany(kRecipientTransactionsKey);
    for (ManagedObject* o : received) {
        auto* t = dynamic_cast<ManagedTransactionObject*>(o);
        if (t == nullptr) continue;
        // The same case from the other side. It also catches a transfer of this envelope to
        // itself: the first loop made the primary its source, so it is deleted here.
        if (t->envelope() == primary) {
            primary->removeTransactionsObject(t);
            if (context != nullptr) context->deleteObject(t);
        } else {
            touch(t->envelope());
            t->setValueForKey(QStringLiteral("destinationEnvelope"),
                              Value(static_cast<ManagedObject*>(primary)));
        }
    }
    for (ManagedEnvelopeObject* envelope : touched) {
        // Each envelope is reopened before its recalculation, which would otherwise be skipped.
        // This runs after all transactions have found their new place.
        envelope->setCanRecalculateBalance(true);
        envelope->recalculateAuditedBalance();
    }
    return true;
}

} // namespace vz
