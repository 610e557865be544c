#pragma once
// What incomes, expenses and scheduled transfers ask of a payment source inside a payment-plan
// run. Bank accounts and debts live in the debts layer, above this one; they implement these
// interfaces, so that the scheduled items of this layer move run money without naming them.
// Every call changes run balances only and is meant for records of a report object context.
//
// - RunPaymentSource: what an expense pays from: a bank account withdraws the payment, a debt
//   is charged with it. Both raise the run's exceptions (OutOfMoneyException, ChargeException)
//   and change nothing when they refuse.
// - RunAccount: a bank account in a run: deposits, withdrawals against its minimum balance,
//   transfers to another account, its available funds and the day of its last income.
//
// The record, its name and its balance are reached through EnvelopeOwner, which every payment
// source also implements.

#include <optional>

#include "platform/Day.h"
#include "platform/Decimal.h"
#include "platform/VedazazException.h"

namespace vz {

class RunPaymentSource {
public:
    // Takes a payment of `amount` on `date`: a withdrawal for an account, a charge for a debt.
    virtual void processPayment(const Decimal& amount, const Day& date) = 0;
    // The same, except that an account's refusal for want of money is returned (nothing
    // changed) instead of thrown; any other refusal is thrown as processPayment throws it.
    virtual std::optional<OutOfMoneyException> tryProcessPayment(const Decimal& amount, const Day& date) {
        processPayment(amount, date);
        return std::nullopt;
    }
    // The credit a debt has left; none for an account or a debt without a credit limit.
    virtual std::optional<Decimal> availableCreditInRun() const { return std::nullopt; }

protected:
    RunPaymentSource() = default;
    RunPaymentSource(const RunPaymentSource&) = default;
    RunPaymentSource& operator=(const RunPaymentSource&) = default;
    ~RunPaymentSource() = default;
};

class RunAccount : public RunPaymentSource {
public:
    virtual void deposit(const Decimal& amount, const Day& date) = 0;
    // Raises OutOfMoneyException (nothing changed) when the balance would drop below the
    // account's minimum balance.
    virtual void withdraw(const Decimal& amount, const Day& date) = 0;
    // A withdrawal here, then a deposit into `to`; nothing when `to` is this account or the
    // amount is not above zero.
    virtual void transferTo(const Decimal& amount, RunAccount& to, const Day& date) = 0;
    // The balance above the minimum balance (zero when not above it).
    virtual Decimal availableFunds() = 0;
    // `amount` when the balance is below the minimum balance, else the larger of the available
    // funds and `amount`.
    virtual Decimal availableFundsForMinimumPayment(const Decimal& amount) = 0;
    // The day of the last income (or incoming transfer) on or before `date`; `date` itself
    // when there is none.
    virtual Day lastIncomeDateBefore(const Day& date) const = 0;

protected:
    RunAccount() = default;
    RunAccount(const RunAccount&) = default;
    RunAccount& operator=(const RunAccount&) = default;
    ~RunAccount() = default;
};

} // namespace vz
