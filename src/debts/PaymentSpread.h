#pragma once
// Spreading a payment that pays a debt's line item past zero over the debt's other line
// items, as "TransactionLineItem" shares.
//
// The arithmetic is a pure function over values: each line item's balance without the
// payment (its audit with the payment left out, read off its balance book, which follows
// every change whatever the recalculation switch says, so that stale cached infos after an
// edit never enter), in the debt's line-item order, and which one
// is the debt's primary line item (taken once, before the loop). The payment's principal
// part (amount minus escrow and fee) fills the line items in order, each up to its balance;
// a line item at 0 or below gets nothing, except the last, which takes everything left when
// no primary share exists yet; what is left beyond every balance joins the primary share.
//
// The record side rebuilds the shares of one payment from those values. It is what a line
// item's applyTransaction does after the envelope base has dropped the old shares, each time
// an entered payment is applied again (a change of its amount, escrow, fee, type, future
// flag or envelopes); undo and redo restore the shares themselves.

#include <optional>
#include <vector>

#include "platform/Decimal.h"

namespace vz {

class EnvelopeOwner;
class ManagedEnvelopeObject;
class ManagedTransactionObject;

struct SpreadLine {
    Decimal balanceWithoutPayment;
    bool primary = false;
};

// Whether a payment of `principal` into the line item with `destinationBalance` (without the
// payment) is spread at all: only over two line items or more, and only past zero.
bool paymentNeedsSpreading(std::size_t lineItemCount, const Decimal& destinationBalance,
                           const Decimal& principal);

// One share per line, in order (zero where the line gets none). The shares add up to
// `principal` whenever some line can take the remainder.
std::vector<Decimal> spreadPayment(const std::vector<SpreadLine>& lines, const Decimal& principal);

// The principal part of a payment: amount minus escrow and fee (absent parts count 0).
Decimal principalOfPayment(const ManagedTransactionObject& payment);

// Writes the shares of an entered Payment into `destination`, one of `lineItems` (the
// debt's unarchived line items in order), when it takes `destination` past zero; each line
// item that gets a share counts the payment. Nothing for another kind of transaction, a
// planned one, one line item, or a payment that leaves the balance at zero or above. The old
// shares must be gone already.
void spreadPaymentOverLineItems(ManagedTransactionObject& payment, ManagedEnvelopeObject& destination,
                                const std::vector<ManagedEnvelopeObject*>& lineItems,
                                const ManagedEnvelopeObject* primary);

// The same with the debt's own line items and primary line item.
void spreadPaymentOverLineItems(ManagedTransactionObject& payment, ManagedEnvelopeObject& destination);

} // namespace vz
