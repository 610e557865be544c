/*
 * Works out one debt payment in steps that the caller chains, with no state kept between calls.
 * combineMinimums feeds minimumPayment, whose result enters decidePayment as the minimum, while
 * the sum from additionalFees enters as the terms' fees. decidePayment settles what leaves the
 * account and what reaches the debt, and spreadPayment divides that second figure over the line
 * items.
 */
#include "debts/DebtTurn.h"

namespace vz::debt_turn {

Decimal combineMinimums(int composition, std::span<const LineItemMinimum> items) {
    switch (composition) {
    case static_cast<int>(MinimumComposition::Sum):
    case static_cast<int>(MinimumComposition::SumAlso): {
        Decimal sum;
        for (const LineItemMinimum& item : items)
            sum += item.minimum;
        return sum;
    }
    case static_cast<int>(MinimumComposition::Least):
    case static_cast<int>(MinimumComposition::Greatest): {
        const bool least = composition == static_cast<int>(MinimumComposition::Least);
        std::optional<Decimal> best;
        for (const LineItemMinimum& item : items) {
            // A cleared item is left out, or its minimum of 0 would win under Least: minimums of 0
            // (cleared), 25 and 40 give 25.
            if (item.balance.sign() <= 0) continue;
            if (!best || (least ? item.minimum < *best : item.minimum > *best)) best = item.minimum;
        }
        return best.value_or(Decimal());
    }
    default:
        return Decimal();
    }
}

Decimal minimumPayment(int composition, std::span<const LineItemMinimum> items,
                       const std::optional<Decimal>& enforcedMinimum, const Decimal& additionalFees) {
    Decimal minimum = combineMinimums(composition, items);
    if (enforcedMinimum && *enforcedMinimum > minimum) minimum = *enforcedMinimum;
    return minimum + additionalFees;
}

Decimal paymentTowardsAnnualFee(const Decimal& annualFee, double repeatTimesPerYear) {
    if (repeatTimesPerYear == 0.0) return Decimal();
    return roundCurrency(annualFee / Decimal::fromFloat(static_cast<float>(repeatTimesPerYear)));
}

Decimal additionalFees(const Decimal& escrow, const Decimal& annualFeeShare) {
    return roundCurrency(escrow + annualFeeShare);
}

Decimal roundPayment(const Decimal& amount, int roundingCode, bool upward) {
    int places = 0; // the unit as a power of ten
    switch (roundingCode) {
    case static_cast<int>(PaymentRounding::Units):
        places = 0;
        break;
    case static_cast<int>(PaymentRounding::Tens):
        places = 1;
        break;
    case static_cast<int>(PaymentRounding::Hundreds):
        places = 2;
        break;
    case static_cast<int>(PaymentRounding::Thousands):
        places = 3;
        break;
    default:
        return amount;
    }
    // Away from zero when raising, toward zero when cutting.
    const bool negative = amount.isNegative();
    const Decimal::Rounding mode = upward != negative ? Decimal::Rounding::Up : Decimal::Rounding::Down;
    // Negative places count left of the decimal point: with Tens, 127.50 becomes 120 when cutting
    // and 130 when raising.
    return amount.rounded(-places, mode);
}

PaymentDecision decidePayment(const PaymentTerms& terms, const PaymentInput& input) {
    const Decimal& m = input.minimum;
    const Decimal& b = input.balance;
    const Decimal& f = terms.fees;
    PaymentDecision d;

    Decimal a = input.offerKind == OfferKind::Minimum ? m : input.offered;
    if (a < m) a = m;
    // Paying off costs the balance and the fees.
    const bool payOff = input.payoffOutOfOrder && !(a < b + f);
    const bool funds = input.offerKind == OfferKind::Funds;
    // payOff was taken from the full offer above, so lowering a here does not cancel it.
    if (funds && !input.allowOverpayment) a = m;
    // An "amount" option is the run's own figure: the orders that size their offer leave it.
    if (funds && terms.payoffOrder == kEvenSplitOrder) {
        // With both minimums at 50, an offer of 350 and 3 debts, a becomes 50 + 300 / 3 = 150.
        // With no debts it becomes 0, which avoids dividing by zero; the floor after rounding
        // lifts it to m unless the escrow check returns first.
        const Decimal extra = a - input.cappedMinimum;
        if (extra.sign() > 0) {
            a = input.outstandingDebts == 0 ? Decimal()
                                            : m + roundCurrency(extra / Decimal(input.outstandingDebts));
        }
    } else if (funds && terms.payoffOrder == kUserDefinedOverpaymentOrder) {
        a = terms.maximumPayment.value_or(m);
    }
    // A maximum below the capped minimum gives way to m: with 40 against 50, m is paid.
    if (terms.maximumPayment && a > *terms.maximumPayment)
        a = *terms.maximumPayment < input.cappedMinimum ? m : *terms.maximumPayment;
    if (a < terms.escrow) {
        d.escrowNotCovered = true;
        d.uncoveredAmount = a;
        return d;
    }
    a = roundPayment(a, terms.roundingCode, input.cannotBeReduced);
    // Cutting to the unit can drop a below m: 58 cut to tens is 50, under a minimum of 55.
    if (a < m) a = m;
    Decimal p = a - f;
    // With a at 120, f at 10 and b at 100, p would be 110, so p becomes 100 and a 110.
    if (payOff || p > b) {
        p = b;
        a = b + f;
    }
    d.amount = a;
    d.payment = p;
    d.overpayment = (a > m && !input.cannotBeReduced) ? a - m : Decimal();
    return d;
}

Decimal spreadPayment(std::span<Decimal> balances, std::span<Decimal> paid, const Decimal& payment) {
    Decimal remainder = payment;
    for (std::size_t i = 0; i < balances.size(); ++i) {
        // Zeroed first so that a skipped item keeps no old entry: 70 over balances of 50, 0 and 40
        // gives parts of 50, 0 and 20.
        paid[i] = Decimal();
        if (balances[i].sign() <= 0) continue;
        const Decimal part = remainder < balances[i] ? remainder : balances[i];
        balances[i] -= part;
        remainder -= part;
        paid[i] = part;
    }
    return remainder;
}

} // namespace vz::debt_turn
