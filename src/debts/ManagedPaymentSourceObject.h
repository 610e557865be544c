#pragma once
// A payment source: where money lives, a bank account or a debt (abstract entity
// "PaymentSource"; records are "Account" or "Debt"). It is a scheduled item, because accounts
// and debts act on their own dates in a run, and it owns envelopes: an account's budgets, a
// debt's line items.
//
// Its audited balance is what the ledger says it holds: the key-by-key sum of the balance
// infos of its unarchived envelopes, cached per ledger filter like the envelopes' own. Each
// envelope that refreshes one of its entries asks the payment source to sum that entry again
// (a sum over the envelopes' cached entries, never a pass over transactions). "auditedBalance"
// is announced only when the unfiltered balance really changes (compared by value).
//
// Inside a report object context `balance` is the run balance the run writes; it cannot be
// set anywhere else.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "model/ActionObject.h"
#include "model/BalanceInfo.h"
#include "model/EnvelopeOwner.h"

namespace vz {

class ManagedEnvelopeObject;
class PaymentSourceProxy;

class ManagedPaymentSourceObject : public ActionObject, public EnvelopeOwner {
    VZ_RECORD_CLASS(ManagedPaymentSourceObject, ActionObject)

public:
    static constexpr char kClassName[] = "ManagedPaymentSourceObject";
    static constexpr char kEntityName[] = "PaymentSource";
    static void declareKeys(RecordKeyTable& keys);
    ManagedPaymentSourceObject();
    ~ManagedPaymentSourceObject() override;

    // The row of the ledger's outline that shows this payment source, made on first request;
    // null inside a report object context.
    PaymentSourceProxy* moneyProxy();

    // A payment source is its own payment source.
    ManagedPaymentSourceObject* paymentSource() noexcept { return this; }

    ManagedVedazazObject& ownerRecord() noexcept override { return *this; }
    const ManagedVedazazObject& ownerRecord() const noexcept override { return *this; }

    // ---- what each kind supplies (the base raises AbstractMethodException)
    bool isBankAccount() const override;
    ManagedEnvelopeObject* paymentEnvelope() const override;
    ManagedEnvelopeObject* primaryEnvelope() const override;
    virtual void processPayment(const Decimal& amount, const Day& date);

    // ---- balance
    // Inside a report object context the run balance (none until the run sets it);
    // elsewhere the audited balance.
    std::optional<Decimal> balance() const override;
    // Inside a report object context stores the run balance; elsewhere raises
    // VedazazException "Cannot setBalance outside of a ReportObjectContext.".
    void setBalance(const Decimal& balance);
    const std::optional<Decimal>& rocBalance() const noexcept { return rocBalance_; }
    void setRocBalance(const std::optional<Decimal>& balance) { rocBalance_ = balance; }
    // Seeds the run balance with the audited balance (accounts seed it from their primary budget).
    void prepForROC() override;
    std::optional<Decimal> adjustingBalance() const { return balance(); }
    // Records the difference to the current balance as a manual adjustment of the primary
    // envelope.
    void setAdjustingBalance(const Value& balance);
    // A null value becomes zero; always true.
    bool validateAdjustingBalance(Value& value, std::optional<Error>& error);
    bool canSetBalance() const { return !isArchivedObject(); }
    virtual bool canSetMaximum() const { return false; }
    virtual std::optional<Decimal> maximum() const { return std::nullopt; }
    QString longName() const { return stringValue(QStringLiteral("name")); }

    // ---- envelopes and transactions
    std::vector<ManagedEnvelopeObject*> envelopes() const;
    // Every envelope's associated transactions (applied ones), as a new list; none while the
    // document regenerates its payment plan.
    std::optional<std::vector<ManagedObject*>> associatedTransactions() const override;
    // The same with the future transactions of the payment plan.
    std::optional<std::vector<ManagedObject*>> allAssociatedTransactions() const;
    // The transactions whose source side is one of the envelopes, future ones included.
    std::vector<ManagedObject*> transactions() const;
    // "cleared != 0" and "cleared == 0", built once per thread.
    static const Predicate& clearedTransactionsPredicate();
    static const Predicate& unclearedTransactionsPredicate();

    // Prepares deletion: transfers and payments with a side in another payment source become
    // one-sided transactions of that side (see ManagedTransactionObject::simplifyTransactionFor);
    // the payment plan's future transactions with a side here are deleted and the plan marked
    // as possibly out of date. Refused (false, nothing changed) while the document regenerates
    // its payment plan.
    bool cleanupBeforeDelete() override;

    // ---- balance infos
    static FilterKey hashKeyForPredicate(const Predicate* filter);
    // The "balance" of the unfiltered entry, computed when missing; none when it cannot be.
    std::optional<Decimal> auditedBalance() const;
    void recalculateAuditedBalance() override;
    const BalanceInfoCache& updateReconciliationCache() override;
    std::optional<BalanceInfo> updateUnfilteredReconciliationCache();
    std::optional<BalanceInfo> updateFilteredReconciliationCache();
    // Sums the envelopes' entries of one filter (null: unfiltered) and stores the result; none
    // (the entry kept) when an unarchived envelope is mid-batch or has no entry.
    std::optional<BalanceInfo> updateReconciliationCacheWithFilter(const Predicate* filter) override;
    // The entry of no filter / of the document's current filter; a missing one is computed
    // and stored (without a change notice: nobody held an earlier value).
    std::optional<BalanceInfo> unfilteredCachedBalanceInfo() const override;
    std::optional<BalanceInfo> filteredCachedBalanceInfo() const override;
    std::optional<BalanceInfo> auditedBalanceForTransactions() const {
        return auditedBalanceForTransactionsWithFilter(nullptr);
    }
    std::optional<BalanceInfo> auditedBalanceForTransactionsWithFilter(const Predicate* filter) const {
        return auditedBalanceForTransactionsWithFilter(filter, false);
    }
    std::optional<BalanceInfo> auditedBalanceForTransactionsWithPaymentPlan(bool withPaymentPlan) const {
        return auditedBalanceForTransactionsWithFilter(nullptr, withPaymentPlan);
    }
    // The sum over the unarchived envelopes: their cached entries for the filter, or (with
    // `allTransactions`, unfiltered only) their infos over every transaction, future ones
    // included. Nothing is stored.
    std::optional<BalanceInfo> auditedBalanceForTransactionsWithFilter(const Predicate* filter,
                                                                       bool allTransactions) const;

    const BalanceInfoCache& cachedBalanceInfo() const noexcept { return cache_; }
    void setCachedBalanceInfo(BalanceInfoCache cache) { cache_ = std::move(cache); }
    bool canRecalculateBalance() const;
    void setCanRecalculateBalance(bool on) noexcept {
        awoken_ = true;
        canRecalculateBalance_ = on;
    }

    // ---- lifecycle
    void awakeFromInsert() override;
    void awakeFromFetch() override;

protected:
    void didChangeValue(const QString& key) override;

private:
    std::optional<BalanceInfo> entryFor(const Predicate* filter) const;

    // The reconciliation cache (see BalanceInfoCache): the sums of the envelopes' entries.
    mutable BalanceInfoCache cache_;
    std::optional<Decimal> rocBalance_;
    mutable bool canRecalculateBalance_ = false;
    mutable bool awoken_ = false; // inserted or fetched (or first used in a report object context)
    std::unique_ptr<PaymentSourceProxy> moneyProxy_;
};

} // namespace vz
