#pragma once
// An envelope: a money bucket inside a payment source, a budget of a bank account or a line
// item of a debt (abstract entity "Envelope"; records are always of a kind's entity).
//
// Its balance comes from the ledger transactions on either side of it, its associated
// transactions (future ones left out). The envelope keeps balance infos in a reconciliation
// cache: the unfiltered info under the null key and the info of each ledger filter under the
// filter's format text. Both the unfiltered info and the info of the current ledger filter
// are kept in step with every change of a transaction one transaction at a time (a change
// costs a few operations, never a pass over all transactions); the other filtered entries are
// dropped at the first change after they stop being current.
//
// Each kind says which transactions count and by how much (effectOfTransaction); the
// straightforward computation over a set of transactions in ledger order
// (auditedBalanceForTransactions) uses the same rule.
//
// Caches (each described where it is declared): the reconciliation cache (BalanceInfoCache,
// what readers get) and the balance book (EnvelopeBalanceBook, what keeps the entries of
// the unfiltered info and of the current filter in step with single changes). The getters
// are const: a reader that finds an entry missing computes and stores it, without a change
// notice of its own (nobody held an earlier value).
//
// Inside a report object context the balance is the run balance that the run writes; it
// cannot be set anywhere else.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "model/BalanceHistory.h"
#include "model/BalanceInfo.h"
#include "model/EnvelopeBalanceBook.h"
#include "model/ManagedTransactionObject.h"
#include "model/ManagedVedazazObject.h"
#include "model/MoneyProxy.h"
#include "platform/CatchBoundary.h"

namespace vz {

class EnvelopeOwner;

class ManagedEnvelopeObject : public ManagedVedazazObject {
    VZ_RECORD_CLASS(ManagedEnvelopeObject, ManagedVedazazObject)

public:
    static constexpr char kClassName[] = "ManagedEnvelopeObject";
    static constexpr char kEntityName[] = "Envelope";
    static void declareKeys(RecordKeyTable& keys);
    ~ManagedEnvelopeObject() override;

    // The row of the ledger's outline that shows this envelope, made on first request; null
    // inside a report object context.
    EnvelopeProxy* moneyProxy();

    // ---- what each kind supplies (the base raises AbstractMethodException)
    // The to-one relationship to the payment source: "account" for budgets, "debt" for line items.
    virtual QString paymentSourceKey() const;
    virtual QString longName() const;
    virtual QString combinedName() const;
    virtual TransactionType defaultTransactionType() const;
    virtual bool validTransactionType(TransactionType type) const;
    virtual bool canRemove() const;
    virtual void setBalanceFromProxy(const Decimal& balance, const Day& date, const QString& name,
                                     bool cleared);
    // What a transaction does to this envelope's balance: skipped, unknown, or counted with
    // the signed change (TransactionEffect::counted(delta); the envelope adds the date and
    // cleared state). `fields` are the transaction's own values, read once for the call.
    virtual TransactionEffect effectOfTransaction(const ManagedTransactionObject& transaction,
                                                  const TransactionFields& fields) const;
    // Whether a transaction belongs in the associated transactions: not future, and this
    // envelope is its envelope or its destination. Line items add the payments they share.
    virtual bool countsTransaction(const ManagedTransactionObject& transaction) const;

    // ---- capabilities
    virtual bool canAdd() const { return true; }
    virtual bool canHaveTransactions() const { return true; }
    virtual bool canSetMaximum() const { return true; }
    virtual bool ofBankAccount() const { return false; }
    // Whether the type choices of a transaction in this envelope offer a deposit / the
    // outgoing types; true here (a budget allows withdrawals only in a liquid account).
    virtual bool shouldAllowDeposit() const { return true; }
    virtual bool shouldAllowWithdrawal() const { return true; }
    virtual QString targetName() const { return combinedName(); }
    // false when the envelope or its payment source is archived.
    bool canSetBalance() const;

    // ---- balance
    // Inside a report object context the run balance; elsewhere the audited balance.
    std::optional<Decimal> balance() const;
    // Inside a report object context stores the run balance; elsewhere raises
    // VedazazException "Cannot setBalance outside of a ReportObjectContext.".
    void setBalance(const Decimal& balance);
    // The "balance" of the unfiltered info, computed when missing; none when it cannot be.
    std::optional<Decimal> auditedBalance() const;
    std::optional<Decimal> adjustingBalance() const { return balance(); }
    void setBalanceFromProxy(const Decimal& balance);
    void setBalanceFromProxy(const Decimal& balance, const Day& date, const QString& name);

    // ---- balance infos
    // The straightforward computation over exactly these transactions, in ledger order.
    std::optional<BalanceInfo>
    auditedBalanceForTransactions(const std::vector<ManagedObject*>& transactions) const;
    // The balance over the associated transactions with `transaction` left out, read off the
    // balance book (in step with every change, whatever the recalculation switch says): a
    // few operations, no pass over the transactions. None while the info is unknown.
    std::optional<Decimal> balanceWithoutTransaction(const ManagedTransactionObject& transaction) const;
    // Over the associated transactions, or (true) over every transaction on either side,
    // future ones included (not cached).
    std::optional<BalanceInfo> auditedBalanceForTransactionsWithPaymentPlan(bool withPaymentPlan) const;
    // The entry of no filter / of the document's current filter, computed when missing.
    std::optional<BalanceInfo> unfilteredCachedBalanceInfo() const;
    std::optional<BalanceInfo> filteredCachedBalanceInfo() const;
    void recalculateAuditedBalance();
    const BalanceInfoCache& updateReconciliationCache();
    std::optional<BalanceInfo> updateUnfilteredReconciliationCache();
    std::optional<BalanceInfo> updateFilteredReconciliationCache();
    // Refreshes the entry of one filter (null: unfiltered) and, with bubbling up, the payment
    // source's entry of the same filter. None when nothing was done (a refresh already
    // running, or the info is unknown).
    std::optional<BalanceInfo> updateReconciliationCacheWithFilter(const Predicate* filter,
                                                                   bool bubbleUp = true);
    static FilterKey hashKeyForPredicate(const Predicate* filter);
    // The ledger's current transaction filter of the record's document; none without a
    // document (inside report object contexts) or without a filter.
    static std::optional<Predicate> currentLedgerFilter(const ManagedVedazazObject& record);

    const BalanceInfoCache& cachedBalanceInfo() const noexcept { return cache_; }
    void setCachedBalanceInfo(BalanceInfoCache cache) { cache_ = std::move(cache); }
    const std::optional<Decimal>& rocBalance() const noexcept { return rocBalance_; }
    void setRocBalance(const std::optional<Decimal>& balance) { rocBalance_ = balance; }
    bool canRecalculateBalance() const;
    void setCanRecalculateBalance(bool on) noexcept {
        awoken_ = true;
        canRecalculateBalance_ = on;
    }
    bool isRecalculatingBalance() const noexcept { return isRecalculatingBalance_; }
    void setIsRecalculatingBalance(bool on) noexcept { isRecalculatingBalance_ = on; }

    // ---- inside report object contexts
    // Seeds the run balance and the balance history with the audited balance.
    void prepForROC() override;
    // The run's balance history.
    BalanceHistory& balanceOnDate() noexcept { return balanceOnDate_; }
    const BalanceHistory& balanceOnDate() const noexcept { return balanceOnDate_; }

    // ---- transactions
    // The non-future transactions on either side; built on first use, then kept in step.
    const std::vector<ManagedObject*>& associatedTransactions() const;
    // Every transaction on either side, future ones included, built afresh.
    std::vector<ManagedObject*> allAssociatedTransactions() const;
    // Keep the associated transactions in step, tell observers and recalculate when needed.
    void addToAssociatedTransactions(ManagedTransactionObject* transaction);
    void removeFromAssociatedTransactions(ManagedTransactionObject* transaction);
    // Undoable relationship changes, each one undo group with its inverse registered.
    void addTransactionsObject(ManagedTransactionObject* transaction);
    void removeTransactionsObject(ManagedTransactionObject* transaction);
    void addRecipientTransactionsObject(ManagedTransactionObject* transaction);
    void removeRecipientTransactionsObject(ManagedTransactionObject* transaction);
    void addTransactionLineItemsObject(ManagedObject* share);
    void removeTransactionLineItemsObject(ManagedObject* share);
    // A transaction changed in a way that may move money: re-reads its effect and membership.
    // `leaving`: it is about to leave the context (an undone insert) and no longer counts.
    void transactionDidChange(ManagedTransactionObject* transaction, bool leaving = false);
    // The same in two steps for a change that reaches several envelopes at once: each books
    // it (true when its entries are to be refreshed), then the refresh of all of them and of
    // their payment sources, each once.
    bool bookTransactionChange(ManagedTransactionObject* transaction, bool leaving = false);
    static void refreshAfterTransactionChanges(const std::vector<ManagedEnvelopeObject*>& envelopes);
    // Its context is going away with every record: drops the bookkeeping without a word.
    void contextEnding();

    // Drops the transaction's line-item shares; true. Line items extend it.
    virtual bool applyTransaction(ManagedTransactionObject* transaction);
    // true; budgets and line items check the change of funds.
    virtual bool canDeltaFunds(const Decimal& delta, std::optional<Error>& error,
                               std::optional<Decimal>& correction);
    bool canDeltaFunds(const Decimal& delta, std::optional<Error>& error);
    // ---- moving money
    // Each move is one undo step made of one created transaction (or none). Its alerts (a
    // reduced or cancelled move, a refusal, the envelopes' warnings) go to the document's
    // window and are also returned, in the order shown.
    struct MoneyMove {
        ManagedTransactionObject* transaction = nullptr; // null when nothing was created
        std::vector<AlertRequest> alerts;
    };

    // "date" ascending, a new list on every call.
    SortDescriptors descriptorToSortTransactions() const { return {SortDescriptor(QStringLiteral("date"))}; }

    // ---- payment source, names, presentation
    // The record under paymentSourceKey, as the model layer sees it; null when none.
    EnvelopeOwner* paymentSource() const;
    void setPaymentSource(EnvelopeOwner* paymentSource);
    bool isPrimary() const;
    // "%@ / %@": payment source name, envelope name.
    QString fullName() const;
    QString qifString() const override;
    std::int64_t suggestOrder() override;
    // "combinedName" ascending, built once per thread.
    static const SortDescriptors& combinedNameSortDescriptor();

    // ---- lifecycle
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    // Moves the envelope's transactions to the primary envelope and deletes the transfers
    // between the two; false (and nothing done) for the primary envelope itself.
    virtual bool cleanupBeforeDelete();

protected:
    // The moves both kinds offer, from this envelope. A transfer into `budget` (whose
    // maximum, if any, is `budgetMaximum`) is reduced to the room below the maximum, or
    // cancelled when there is none; a payment to `debt`'s payment envelope is reduced to the
    // debt's balance. Each names its undo action ("Transfer", "Payment") when `nameAction`.
    MoneyMove transferToBudget(const Decimal& amount, ManagedEnvelopeObject* budget,
                               const std::optional<Decimal>& budgetMaximum, const Day& date, bool nameAction);
    MoneyMove payToDebt(const Decimal& amount, EnvelopeOwner* debt, const Day& date);
    // Records a change of this envelope's balance as one transaction of `type` for `amount`
    // (no undo action name).
    MoneyMove recordBalanceChange(TransactionType type, const Decimal& amount, const Day& date,
                                  const QString& name, bool cleared);

    // Sent once the associated transactions are first built (a kind adds further members).
    virtual void didBuildAssociatedTransactions() {}
    void prepareForDeletion() override;
    void willLeaveContext() override;
    void didChangeValue(const QString& key) override;

private:
    void ensureAssociatedTransactions() const;
    TransactionEffect effectOf(const ManagedTransactionObject& transaction) const;
    TransactionEffect effectOf(const ManagedTransactionObject& transaction,
                               const TransactionFields& fields) const;
    void forgetAssociatedTransactions();
    void dropStaleFilteredEntries();
    const QString* paymentSourceRelationship() const;
    QString paymentSourceName() const;
    std::optional<BalanceInfo> computeForFilter(const Predicate* filter, const FilterKey& key) const;
    // A reader's way to an entry: the cached one, else computed and stored.
    std::optional<BalanceInfo> entryFor(const Predicate* filter) const;
    // Computes and stores one entry, then (with `bubbleUp`) has the payment source sum the
    // same filter again, and for the unfiltered entry marks the payment plan as possibly out
    // of date. None when nothing was done (a refresh already running, or the info unknown).
    // The "auditedBalance" notice is left to updateReconciliationCacheWithFilter.
    std::optional<BalanceInfo> refreshEntry(const Predicate* filter, bool bubbleUp) const;
    void changeAssociatedTransactions(ManagedTransactionObject* transaction, bool adding);
    void changeTransactionSet(const QString& key, ManagedTransactionObject* transaction, bool adding);

    mutable BalanceInfoCache cache_;
    std::optional<Decimal> rocBalance_;
    BalanceHistory balanceOnDate_;
    mutable bool canRecalculateBalance_ = false;
    mutable bool isRecalculatingBalance_ = false;
    mutable bool associatedBuilt_ = false;
    mutable bool awoken_ = false; // inserted or fetched (or first used in a report object context)
    mutable EnvelopeBalanceBook book_;
    std::unique_ptr<EnvelopeProxy> moneyProxy_;
};

} // namespace vz
