#pragma once
// A debt's turn on a due date as pure functions over values: how its line items' own minimum
// payments combine into the debt's minimum, the fees that ride on every payment, the payment
// the run options and the payoff order allow (capped, checked against the escrow, rounded and
// never under the minimum or past the balance), and how a payment spreads over the line items
// in line-item order. ManagedDebtObject reads its records into these values and writes the
// results back; a benchmark or test can run a turn without any record.
//
// Money is Decimal throughout; every result that the steps round is rounded with the shared
// currency rounding (banker's, 2 places). Nothing here allocates except `spreadPayment`'s
// caller-provided span, which is written in place.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/Decimal.h"

namespace vz::debt_turn {

// "minimumComposition": how the line items' minimums combine. Any other code ignores them.
enum class MinimumComposition : int { Sum = 0, Least = 1, Greatest = 2, SumAlso = 3 };

// "minimumFeeRounding": the unit a run payment is cut to. Any other code keeps the cents.
enum class PaymentRounding : int { Cents = 0, Units = 1, Tens = 2, Hundreds = 3, Thousands = 4 };

// Payoff orders whose overpayment rule or payment sizing is special.
inline constexpr int kUserDefinedOverpaymentOrder = 15;
inline constexpr int kEvenSplitOrder = 16;
inline constexpr int kCashOnHandOrder = 17;
inline constexpr int kMinimumOnlyOrder = 21;
inline constexpr int kPayoffOrderCount = 22;

// One line item as a turn sees it: its balance and its own minimum payment.
struct LineItemMinimum {
    Decimal balance;
    Decimal minimum;
};

// The combination of the line items' minimums by composition code. The least and greatest
// codes look only at line items whose balance is above zero; no such line item (or no line
// item at all) gives zero for every code.
Decimal combineMinimums(int composition, std::span<const LineItemMinimum> items);

// The debt's minimum payment of a date: the combination, raised to the enforced minimum when
// one is set, plus the additional fees. Neither rounded again nor capped.
Decimal minimumPayment(int composition, std::span<const LineItemMinimum> items,
                       const std::optional<Decimal>& enforcedMinimum, const Decimal& additionalFees);

// The annual fee's share per due date: zero for a rule without occurrences; else the fee
// divided by the occurrences per year taken as a single-precision float, rounded.
Decimal paymentTowardsAnnualFee(const Decimal& annualFee, double repeatTimesPerYear);
// Escrow plus the annual fee's share, rounded.
Decimal additionalFees(const Decimal& escrow, const Decimal& annualFeeShare);

// The amount cut to the unit of a rounding code (truncated toward zero, in decimal arithmetic,
// so amounts beyond 32 bits keep their digits). With `upward` a fractional unit is raised to
// the next whole unit instead (a forced amount is never cut below what was asked).
Decimal roundPayment(const Decimal& amount, int roundingCode, bool upward = false);

// What the run options ask for.
enum class OfferKind {
    Funds,   // no "amount" option: what the paying account can spare
    Minimum, // "amount" = "minimum"
    Amount,  // a numeric "amount"
};

// The debt's settings that size a payment.
struct PaymentTerms {
    int payoffOrder = 0;
    std::optional<Decimal> maximumPayment;
    int roundingCode = 0;
    Decimal escrow; // as read through the debt (zero while the balance is exactly zero)
    Decimal fees;   // the additional fees of the date (escrow and the annual fee's share)
};

// The figures of one turn after the date's interest was added.
struct PaymentInput {
    Decimal minimum;       // M, priced before the date's interest
    Decimal cappedMinimum; // the debt's minimum at its due date now (capped at balance + interest)
    Decimal balance;       // B, after the date's interest
    OfferKind offerKind = OfferKind::Funds;
    Decimal offered; // the account's spare funds (Funds) or the option's value (Amount)
    bool allowOverpayment = false;
    bool payoffOutOfOrder = false;
    bool cannotBeReduced = false;
    std::int64_t outstandingDebts = 0; // only read under the even-split order
};

struct PaymentDecision {
    Decimal amount;                // A: what the account pays out (payment plus fees)
    Decimal payment;               // P: what reaches the line items
    Decimal overpayment;           // the part of A above M (zero when it cannot be reduced)
    bool escrowNotCovered = false; // A fell below the escrow before rounding: nothing else is set
    Decimal uncoveredAmount;       // A at the escrow check, for the refusal text
};

// Steps 6 to 16 of a debt's action: the offer, the pay-off flag, the overpayment rule, the
// even-split and user-defined-overpayment orders, the maximum payment, the escrow check, the
// rounding, the minimum floor and the balance cap.
PaymentDecision decidePayment(const PaymentTerms& terms, const PaymentInput& input);

// Pays `payment` over the balances in order: each positive balance takes the lesser of the
// remainder and itself. Writes the new balances and each line item's part into `paid` (same
// length); returns the remainder that found no balance (zero unless the payment was above the
// positive balances' sum).
Decimal spreadPayment(std::span<Decimal> balances, std::span<Decimal> paid, const Decimal& payment);

} // namespace vz::debt_turn
