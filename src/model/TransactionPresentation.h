#pragma once
// What the ledger shows of a transaction beyond its stored values: the tint of its row and
// the tooltip that explains it, its text colour, the tooltip of the plan's apply button, the
// colour of a changed overpayment, and its amount as seen from what the user selected in the
// ledger's outline of payment sources and envelopes (a transfer between two selected budgets
// nets to zero; a payment is money going out from its budget's row and coming in on its
// debt's). All of it is derived on request and changes nothing.
//
// The functions take the ledger selection as a value; the keys of the record (declared by
// declareTransactionPresentationKeys) read it afresh from the document on every request. A
// transaction without a document (a report object context) has an empty selection.

#include <optional>
#include <vector>

#include <QColor>
#include <QString>

#include "platform/Decimal.h"

namespace vz {

class ManagedEnvelopeObject;
class ManagedObject;
class ManagedTransactionObject;
class ManagedVedazazObject;
class RecordKeyTable;

// The records behind the selected rows of the ledger's outline: envelopes (budgets, line
// items) and payment sources (accounts, debts).
class LedgerSelection {
public:
    LedgerSelection() = default;
    explicit LedgerSelection(std::vector<const ManagedVedazazObject*> rows) : rows_(std::move(rows)) {}
    // The selection of the ledger of the record's document; empty without one.
    static LedgerSelection of(const ManagedVedazazObject& record);

    // Whether the selection holds the record; with `onlyThis`, whether it is its one member.
    bool selectedObjectsContains(const ManagedObject* record, bool onlyThis = false) const;
    // Every selected envelope, and every envelope of each selected payment source.
    std::vector<const ManagedEnvelopeObject*> selectedEnvelopes() const;

private:
    std::vector<const ManagedVedazazObject*> rows_;
};

namespace transaction_presentation {

// The amount as the selected envelopes see it: zero when they hold both its envelope and its
// destination; the destination's signed amount when they do not hold its envelope; else the
// envelope's.
Decimal directedAmount(const ManagedTransactionObject& transaction, const LedgerSelection& selection);
// The amount of the first line-item share (by order) whose line item is the selection's one
// member; zero when none.
Decimal transactionLineItemAmount(const ManagedTransactionObject& transaction,
                                  const LedgerSelection& selection);
// Whether one of its line-item shares goes to the selection's one member.
bool shouldDisplayLineItemInfo(const ManagedTransactionObject& transaction, const LedgerSelection& selection);

// The row's tint, the first that applies: a planned transaction without the funds to apply
// it (invalid colour), one dated before today (warning), one with the funds (valid), a newly
// applied one (applied colour); none otherwise. The shade alternates with the row's parity.
std::optional<QColor> rowColorAtIndex(const ManagedTransactionObject& transaction, int row);
// The text that explains the row's tint; none without a tint.
std::optional<QString> tooltip(const ManagedTransactionObject& transaction);
QString paymentPlanApplyButtonToolTip(const ManagedTransactionObject& transaction);
// The text colour: none when the row is tinted (the tint speaks), gray for a zero amount,
// black for a past-due plan entry, else by type and by which side the selection holds.
std::optional<QColor> eventColor(const ManagedTransactionObject& transaction,
                                 const LedgerSelection& selection);
// Black while a plan payment's overpayment is what the plan computed, blue once changed.
QColor overpaymentColor(const ManagedTransactionObject& transaction);

// The keys above on the transaction record ("directedAmount", "transactionLineItemAmount",
// "shouldDisplayLineItemInfo", "tooltip", "paymentPlanApplyButtonToolTip", "eventColor",
// "overpaymentColor"; colours as [r, g, b, a] lists), each with the document's selection.
void declareTransactionPresentationKeys(RecordKeyTable& keys);

} // namespace transaction_presentation

} // namespace vz
