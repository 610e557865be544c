#pragma once
// What the model layer asks of the payment source an envelope belongs to: a bank account or
// a debt. Those classes live in the debts layer, above this one; they implement this
// interface, so that envelopes and transactions reach their payment source without naming
// it. An envelope finds its owner through its payment-source relationship
// (ManagedEnvelopeObject::paymentSource).

#include <optional>
#include <vector>

#include "model/BalanceInfo.h"

namespace vz {

class ManagedEnvelopeObject;
class ManagedObject;
class ManagedVedazazObject;
class Predicate;

class EnvelopeOwner {
public:
    // The stored record that owns the envelopes (its name, archived flag, notices).
    virtual ManagedVedazazObject& ownerRecord() noexcept = 0;
    virtual const ManagedVedazazObject& ownerRecord() const noexcept = 0;

    // The owner's balance in the ledger or, inside a report object context, in the run;
    // none when unknown.
    virtual std::optional<Decimal> balance() const = 0;
    // true for a bank account, false for a debt.
    virtual bool isBankAccount() const = 0;
    // The envelope that takes what is not assigned elsewhere.
    virtual ManagedEnvelopeObject* primaryEnvelope() const = 0;
    // The envelope that receives payments (a debt's; null when there is none).
    virtual ManagedEnvelopeObject* paymentEnvelope() const = 0;

    // One of its envelopes refreshed its entry of this filter (null: unfiltered): the owner
    // sums its envelopes' entries of that filter again. None when the sum cannot be made.
    virtual std::optional<BalanceInfo> updateReconciliationCacheWithFilter(const Predicate* filter) = 0;
    // Both entries again (unfiltered and current filter), e.g. after an envelope joined,
    // left or changed its archived state.
    virtual const BalanceInfoCache& updateReconciliationCache() = 0;
    // updateReconciliationCache unless the owner is in a batch change.
    virtual void recalculateAuditedBalance() = 0;

    // ---- for the rows of the ledger's outline (money proxies)
    // The entry of no filter / of the document's current filter, computed when missing.
    virtual std::optional<BalanceInfo> unfilteredCachedBalanceInfo() const = 0;
    virtual std::optional<BalanceInfo> filteredCachedBalanceInfo() const = 0;
    // Every envelope's associated transactions, each once; none while the document
    // regenerates its payment plan.
    virtual std::optional<std::vector<ManagedObject*>> associatedTransactions() const = 0;
    // Prepares the owner's deletion; false (nothing changed) when it must not be deleted now.
    virtual bool cleanupBeforeDelete() = 0;

protected:
    EnvelopeOwner() = default;
    EnvelopeOwner(const EnvelopeOwner&) = default;
    EnvelopeOwner& operator=(const EnvelopeOwner&) = default;
    ~EnvelopeOwner() = default;
};

} // namespace vz
