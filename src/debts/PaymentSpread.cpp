/*
 * Splits a payment that overshoots its line item into shares over the debt's line items and stores
 * each share as a record. The two-argument entry point gathers the line items and the primary one,
 * then hands over to the four-argument one, which reads the balances, asks paymentNeedsSpreading,
 * lets spreadPayment work out the amounts and writes them back. All balances are read before the
 * first record is written, and share i belongs to line item i throughout. The payment is unapplied
 * during the writing and applied again before the balances are recalculated.
 */
#include "debts/PaymentSpread.h"

#include <algorithm>

#include "debts/ManagedDebtObject.h"
#include "model/EnvelopeOwner.h"
#include "model/ManagedEnvelopeObject.h"
#include "model/ManagedTransactionObject.h"
#include "platform/store/Context.h"

namespace vz {

bool paymentNeedsSpreading(std::size_t lineItemCount, const Decimal& destinationBalance,
                           const Decimal& principal) {
    // Landing exactly on zero is not spread: with a balance of 100, a principal of 100 stays whole
    // and one of 100.01 is spread.
    return lineItemCount > 1 && (destinationBalance - principal).isNegative();
}

// For example, balances 30, 50 (primary) and 20 with a principal of 120 first give 30, 50 and 20;
// the 20 left over joins the primary share, which becomes 70. With no primary, balances 30 and 50
// and a principal of 100 give 30 and 70.
std::vector<Decimal> spreadPayment(const std::vector<SpreadLine>& lines, const Decimal& principal) {
    std::vector<Decimal> shares(lines.size());
    Decimal rest = principal;
    std::optional<std::size_t> primaryShare;
    for (std::size_t i = 0; i < lines.size() && !rest.isZero(); ++i) {
        const bool last = i + 1 == lines.size();
        const Decimal& balance = lines[i].balanceWithoutPayment;
        Decimal share;
        if (last && !primaryShare)
            share = rest;
        else if (Decimal() < balance)
            share = std::min(balance, rest);
        // Skipping here also keeps a primary line without a balance from being remembered, so the
        // last line still takes the remainder.
        if (share.isZero()) continue;
        shares[i] = share;
        if (lines[i].primary) primaryShare = i;
        rest = rest - share;
    }
    if (!rest.isZero() && primaryShare) shares[*primaryShare] = shares[*primaryShare] + rest;
    return shares;
}

Decimal principalOfPayment(const ManagedTransactionObject& payment) {
    return payment.amount() - payment.decimalValueOrZero(QStringLiteral("escrowAmount")) -
           payment.decimalValueOrZero(QStringLiteral("annualFeeAmount"));
}

namespace {

// The line item's balance from its own transactions, the payment left out: off the balance
// book, or (should that be unknown) by the straightforward computation.
Decimal balanceWithout(const ManagedEnvelopeObject& lineItem, const ManagedTransactionObject& payment) {
    if (const std::optional<Decimal> balance = lineItem.balanceWithoutTransaction(payment)) return *balance;
    std::vector<ManagedObject*> others;
    for (ManagedObject* t : lineItem.associatedTransactions())
        if (t != &payment) others.push_back(t);
    const std::optional<BalanceInfo> info = lineItem.auditedBalanceForTransactions(others);
    return info ? info->balance : Decimal();
}

} // namespace

void spreadPaymentOverLineItems(ManagedTransactionObject& payment, ManagedEnvelopeObject& destination,
                                const std::vector<ManagedEnvelopeObject*>& lineItems,
                                const ManagedEnvelopeObject* primary) {
    if (payment.future() || !payment.paymentEvent() || payment.destinationEnvelope() != &destination) return;
    Context* context = payment.managedObjectContext();
    if (context == nullptr) return;
    // The destination's own balance decides, whether or not it is among the line items.
    const Decimal principal = principalOfPayment(payment);
    if (!paymentNeedsSpreading(lineItems.size(), balanceWithout(destination, payment), principal)) return;
    std::vector<SpreadLine> lines;
    lines.reserve(lineItems.size());
    // A null `primary` matches no item, so the last line item takes whatever exceeds the balances.
    for (const ManagedEnvelopeObject* item : lineItems)
        lines.push_back({balanceWithout(*item, payment), item == primary});
    const std::vector<Decimal> shares = spreadPayment(lines, principal);

    // Left out of the audits while its shares are being written.
    payment.setIsApplied(false);
    // Counts only the shares written, so they are numbered 1, 2, 3 without gaps even when line
    // items in between get nothing.
    std::int64_t order = 0;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        if (shares[i].isZero()) continue;
        ManagedObject* share = context->insertNewObject(QStringLiteral("TransactionLineItem"));
        share->setValueForKey(QStringLiteral("amount"), Value(shares[i]));
        share->setValueForKey(QStringLiteral("order"), Value(++order));
        share->setValueForKey(QStringLiteral("destinationEnvelope"),
                              Value(static_cast<ManagedObject*>(lineItems[i])));
        share->setValueForKey(QStringLiteral("transaction"), Value(static_cast<ManagedObject*>(&payment)));
        lineItems[i]->addToAssociatedTransactions(&payment);
    }
    payment.setIsApplied(true);
    // Must follow setIsApplied(true), or the new balances would be worked out with the payment
    // still left out.
    for (ManagedEnvelopeObject* item : lineItems)
        item->recalculateAuditedBalance();
}

void spreadPaymentOverLineItems(ManagedTransactionObject& payment, ManagedEnvelopeObject& destination) {
    EnvelopeOwner* debt = destination.paymentSource();
    if (debt == nullptr || debt->isBankAccount()) return;
    // The debt's unarchived line items in its line-item order.
    const auto* record = dynamic_cast<const ManagedDebtObject*>(&debt->ownerRecord());
    if (record == nullptr) return;
    const RecordSet records = record->unarchivedSortedEnvelopes();
    std::vector<ManagedEnvelopeObject*> lineItems;
    // Position in this list is what later ties a share to its line item, so its order must stay
    // that of the records.
    for (ManagedObject* o : records)
        if (auto* item = dynamic_cast<ManagedEnvelopeObject*>(o)) lineItems.push_back(item);
    spreadPaymentOverLineItems(payment, destination, lineItems, debt->primaryEnvelope());
}

} // namespace vz
