#pragma once
// What model code asks of the document whose main context holds its records: the flags it
// sets for the ledger and the charts, the alerts it raises, and the ledger's current filter.
//
// The application's document implements it and hands itself to its main context as the
// context's owner; ManagedVedazazObject::document() finds it there. A report object context
// and a bare context (tests, tools) have no owner, so messages to the document then have no
// effect. The main context, and so this interface, is used on the main thread only, except
// displaySheetWith, which any thread may call.

#include <optional>
#include <vector>

#include "platform/CatchBoundary.h"
#include "platform/Value.h"
#include "platform/store/Context.h"
#include "platform/store/Predicate.h"

namespace vz {

class ManagedVedazazObject;

class DocumentServices : public ContextOwner {
public:
    // true while the payment plan is being deleted, written or regenerated.
    virtual bool refreshingPaymentPlan() const noexcept = 0;
    virtual void setPaymentPlanMayBeDirty(bool dirty) = 0;
    virtual void setChartsMayNeedRefresh(bool refresh) = 0;
    // Shows an alert on the document's window (queued to the main thread from another).
    virtual void displaySheetWith(const AlertRequest& request) = 0;
    // The filter of the ledger's transaction list, which filtered balances follow; none
    // when the ledger shows every transaction.
    virtual std::optional<Predicate> currentLedgerFilter() const = 0;
    // A value of the document's metadata dictionary; null when absent (and here, for owners
    // without one).
    virtual Value metadataValueForKey(const QString& key) {
        (void)key;
        return {};
    }
    // The records behind the rows selected in the ledger's outline of payment sources and
    // envelopes (each an envelope or a payment source), gathered afresh on every call; empty
    // while the document has no ledger.
    virtual std::vector<ManagedVedazazObject*> ledgerSelection() const { return {}; }

protected:
    ~DocumentServices() override = default;
};

// The document services of a context; null when the context has none.
inline DocumentServices* documentServicesOf(const Context* context) noexcept {
    return context == nullptr ? nullptr : dynamic_cast<DocumentServices*>(context->owner());
}

// Whether the document's lists show archived items: its metadata "archivedItemsFilter" is 1.
// false without a document.
inline bool showsArchivedItems(DocumentServices* document) {
    return document != nullptr &&
           document->metadataValueForKey(QStringLiteral("archivedItemsFilter")).toInteger() == 1;
}

} // namespace vz
