#pragma once
// Small builders for households in a context: bank accounts with their primary budget and
// opening balance, further budgets, incomes and the budgets they fund, monthly bills, transfers
// and debts with line items, rates and minimum-payment rules. The reference household is built
// with them, and so are the tests' own households.
//
// Every value is set by key, through the records' own setters, with undo registration off
// while the builder lives: a household built into a new document leaves nothing to undo.

#include <QString>

#include "model/TransactionTypes.h"
#include "platform/Day.h"
#include "platform/Decimal.h"
#include "platform/Value.h"
#include "platform/store/UndoManager.h"

namespace vz {

class Context;
class ManagedAccountObject;
class ManagedDebtObject;
class ManagedLineItem;
class ManagedObject;

namespace household {

class HouseholdBuilder {
public:
    // Opening balances are dated `opened` (by default the last day of 2010).
    explicit HouseholdBuilder(Context& context, Day opened = day(2010, 12, 31));

    // A valid calendar date; a decimal from its text. Both raise std::invalid_argument on bad
    // input, so a typo in a recipe stops the build of the household.
    static Day day(int y, int m, int d);
    static Decimal money(const char* text);

    // A bank account whose primary budget holds `balance`, acting monthly (or daily) from `next`.
    ManagedAccountObject* account(const QString& name, const char* balance, Day next, bool daily = false,
                                  const char* apr = "0");
    // An income of `amount` into the account every `days` days from `next`.
    ManagedObject* income(const QString& name, ManagedObject* account, const char* amount, Day next,
                          int days = 14);
    // A budget of the account besides its primary one; add it before the account's incomes so
    // that they fund it.
    ManagedObject* budget(ManagedObject* account, const QString& name);
    // Gives `amount` of each payment of the income to the budget; the primary budget keeps the rest.
    static void fund(ManagedObject* income, const ManagedObject* budget, const char* amount);
    // A monthly bill of `amount` paid from `source` (a bank account or a credit card) from `next`.
    ManagedObject* expense(const QString& name, ManagedObject* source, const char* amount, Day next);
    // A monthly transfer of `amount` between two accounts from `next`.
    ManagedObject* transfer(const QString& name, ManagedObject* from, ManagedObject* to, const char* amount,
                            Day next);
    // A monthly debt paid from `account`, due on `due`.
    ManagedDebtObject* debt(const QString& name, ManagedObject* account, Day due);
    // A line item owing `balance` at `apr` percent a year; its minimum is `fee`, or the greater
    // of `percent` of the balance and `fee` when a percentage is given.
    ManagedLineItem* lineItem(ManagedDebtObject* debt, const QString& name, const char* balance,
                              const char* apr, const char* fee, const char* percent = "0");
    // A further rate of the line item from `start`.
    void rateChange(ManagedLineItem* item, Day start, const char* apr);

    static void set(ManagedObject* record, const QString& key, const Value& value);
    static Value ref(ManagedObject* record) { return Value(record); }

private:
    // An opening transaction of the envelope, dated the opening day.
    void opening(TransactionType type, const char* amount, ManagedObject* envelope);

    Context& context_;
    UndoRegistrationDisabler off_;
    Day opened_;
    int order_ = 0;
};

} // namespace household
} // namespace vz
