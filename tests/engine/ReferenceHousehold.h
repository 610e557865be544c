#pragma once
// The reference household of the run's tests and of bench/plan, built by one function over a
// context: 3 bank accounts (one earning daily interest), 2 incomes paid every 2 weeks (net of
// the household's bills) and 20 debts: 6 credit
// cards with percentage-of-balance minimums (3 %) and floors (two with a cash-advance line item,
// one with an introductory rate that ends), 3 car loans, 3 student loans (one with a rate
// change), a mortgage with escrow and 7 personal loans. Every date is fixed, from January 2011.
//
// Also small builders for the tests' own households.

#include <QString>

#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "debts/ManagedRateObject.h"
#include "model/ManagedTransactionObject.h"
#include "model/ScheduleCodes.h"
#include "platform/store/Context.h"
#include "platform/store/UndoManager.h"

namespace vz::test {

class HouseholdBuilder {
public:
    explicit HouseholdBuilder(Context& context) : context_(context), off_(context.undoManager()) {}

    static Day day(int y, int m, int d) { return *Day::fromYmd(y, m, d); }
    static Decimal money(const char* text) { return *Decimal::fromString(QString::fromLatin1(text)); }

    // A bank account whose primary budget holds `balance`, acting monthly (or daily) from `next`.
    ManagedAccountObject* account(const QString& name, const char* balance, Day next, bool daily = false,
                                  const char* apr = "0") {
        auto* a = context_.insertNewObjectAs<ManagedAccountObject>(QStringLiteral("Account"));
        set(a, QStringLiteral("name"), Value(name));
        set(a, QStringLiteral("order"), Value(static_cast<long long>(order_++)));
        set(a, QStringLiteral("nextDate"), Value(next));
        set(a, QStringLiteral("repeatRule"),
            Value(repeat::stored(daily ? repeat::Rule::EveryDay : repeat::Rule::EveryMonth)));
        set(a, QStringLiteral("apr"), Value(money(apr)));
        ManagedObject* budget = context_.insertNewObject(QStringLiteral("Budget"));
        set(budget, QStringLiteral("name"), Value(QStringLiteral("Debts and Expenses")));
        set(budget, QStringLiteral("primaryEnvelope"), Value(true));
        set(budget, QStringLiteral("account"), Value(static_cast<ManagedObject*>(a)));
        transaction(TransactionType::Deposit, balance, budget);
        return a;
    }

    // An income of `amount` into the account every `days` days from `next`.
    ManagedObject* income(const QString& name, ManagedObject* account, const char* amount, Day next,
                          int days = 14) {
        ManagedObject* i = context_.insertNewObject(QStringLiteral("Income"));
        set(i, QStringLiteral("name"), Value(name));
        set(i, QStringLiteral("order"), Value(static_cast<long long>(order_++)));
        set(i, QStringLiteral("nextDate"), Value(next));
        set(i, QStringLiteral("repeatRule"), Value(repeat::stored(repeat::Rule::Custom)));
        set(i, QStringLiteral("customRepeatRule"), Value(static_cast<long long>(0)));
        set(i, QStringLiteral("repeatMultiplier"), Value(static_cast<long long>(days)));
        set(i, QStringLiteral("amount"), Value(money(amount)));
        set(i, QStringLiteral("account"), ref(account));
        return i;
    }

    // A monthly debt paid from `account`, due on `due`.
    ManagedDebtObject* debt(const QString& name, ManagedObject* account, Day due) {
        auto* d = context_.insertNewObjectAs<ManagedDebtObject>(QStringLiteral("Debt"));
        set(d, QStringLiteral("name"), Value(name));
        set(d, QStringLiteral("order"), Value(static_cast<long long>(order_++)));
        set(d, QStringLiteral("nextDate"), Value(due));
        set(d, QStringLiteral("repeatRule"), Value(repeat::stored(repeat::Rule::EveryMonth)));
        set(d, QStringLiteral("billingPeriod"), Value(Decimal(1)));
        set(d, QStringLiteral("account"), ref(account));
        return d;
    }

    // A line item owing `balance` at `apr` percent a year; its minimum is `fee`, or the greater
    // of `percent` of the balance and `fee` when a percentage is given.
    ManagedLineItem* lineItem(ManagedDebtObject* debt, const QString& name, const char* balance,
                              const char* apr, const char* fee, const char* percent = "0") {
        auto* item = context_.insertNewObjectAs<ManagedLineItem>(QStringLiteral("LineItem"));
        set(item, QStringLiteral("name"), Value(name));
        debt->addEnvelopesObject(item);
        item->setDefaultOrder();
        item->firstRate()->setValueForKey(QStringLiteral("apr"), Value(money(apr)));
        ManagedObject* rule = item->firstMinimumFee();
        rule->setValueForKey(QStringLiteral("monthlyFee"), Value(money(fee)));
        rule->setValueForKey(QStringLiteral("apr"), Value(money(percent)));
        if (money(percent) > Decimal()) rule->setValueForKey(QStringLiteral("composition"), Value(2LL));
        transaction(TransactionType::Charge, balance, item);
        return item;
    }

    // A further rate of the line item from `start`.
    void rateChange(ManagedLineItem* item, Day start, const char* apr) {
        auto* e = context_.insertNewObjectAs<ManagedRateObject>(QStringLiteral("Rate"));
        set(e, QStringLiteral("startDate"), Value(start));
        set(e, QStringLiteral("apr"), Value(money(apr)));
        item->addRatesObject(e);
    }

    void set(ManagedObject* record, const QString& key, const Value& value) {
        record->setValueForKey(key, value);
    }
    static Value ref(ManagedObject* record) { return Value(record); }

private:
    void transaction(TransactionType type, const char* amount, ManagedObject* envelope) {
        ManagedObject* t = context_.insertNewObject(QStringLiteral("Transaction"));
        set(t, QStringLiteral("type"), Value(static_cast<long long>(code(type))));
        set(t, QStringLiteral("amount"), Value(money(amount)));
        set(t, QStringLiteral("date"), Value(day(2010, 12, 31)));
        set(t, QStringLiteral("loaded"), Value(true));
        set(t, QStringLiteral("envelope"), ref(envelope));
    }

    Context& context_;
    UndoRegistrationDisabler off_;
    int order_ = 0;
};

struct ReferenceHousehold {
    static constexpr int kAccounts = 3;
    static constexpr int kIncomes = 2;
    static constexpr int kDebts = 20;
};

// Builds the reference household into the context (usually a new document's).
inline void buildReferenceHousehold(Context& context) {
    HouseholdBuilder h(context);
    using H = HouseholdBuilder;
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "6000", H::day(2011, 1, 31));
    h.account(QStringLiteral("Savings"), "8000", H::day(2011, 1, 1), true, "1.5");
    ManagedAccountObject* joint =
        h.account(QStringLiteral("Joint"), "5000", H::day(2011, 1, 31), false, "0.5");
    h.income(QStringLiteral("Paycheck"), checking, "2400", H::day(2011, 1, 7));
    h.income(QStringLiteral("Partner's pay"), joint, "1900", H::day(2011, 1, 14));

    struct Card {
        const char* name;
        const char* balance;
        const char* apr;
        const char* limit;
        int due;
    };
    const Card cards[] = {
        {"Blue card", "4200", "19.99", "6000", 3}, {"Gold card", "7800", "22.49", "10000", 8},
        {"Store card", "1200", "0", "2500", 12},   {"Travel card", "9500", "17.24", "12000", 15},
        {"Gas card", "850", "24.99", "1500", 20},  {"Rewards card", "3100", "15.99", "8000", 25}};
    int index = 0;
    for (const Card& c : cards) {
        ManagedDebtObject* d =
            h.debt(QString::fromLatin1(c.name), index % 2 == 0 ? checking : joint, H::day(2011, 1, c.due));
        d->setValueForKey(QStringLiteral("isRevolving"), Value(true));
        d->setValueForKey(QStringLiteral("creditLimit"), Value(H::money(c.limit)));
        ManagedLineItem* purchases = h.lineItem(d, QStringLiteral("Purchases"), c.balance, c.apr, "25", "3");
        if (index == 1 || index == 3)
            h.lineItem(d, QStringLiteral("Cash advance"), "900", "26.99", "10", "3");
        if (index == 2) h.rateChange(purchases, H::day(2011, 7, 1), "21.99"); // the introductory rate ends
        ++index;
    }
    struct Loan {
        const char* name;
        const char* balance;
        const char* apr;
        const char* payment;
        int due;
        bool joint;
    };
    const Loan loans[] = {
        {"Car loan", "18500", "5.9", "355", 5, false},
        {"Truck loan", "22000", "7.25", "440", 10, true},
        {"Second car", "14000", "4.9", "320", 18, false},
        {"Student loan A", "35000", "6.8", "380", 1, false},
        {"Student loan B", "18000", "5.0", "200", 14, true},
        {"Student loan C", "24000", "4.5", "260", 21, false},
        {"Mortgage", "180000", "4.25", "885.49", 1, true},
        {"Personal loan 1", "12000", "11.5", "300", 6, false},
        {"Personal loan 2", "8000", "9.99", "210", 9, true},
        {"Personal loan 3", "5000", "14.0", "150", 11, false},
        {"Personal loan 4", "3000", "15.5", "120", 16, true},
        {"Personal loan 5", "6500", "12.75", "180", 22, false},
        {"Personal loan 6", "9000", "10.25", "240", 26, true},
        {"Personal loan 7", "4500", "13.0", "140", 28, false},
    };
    for (const Loan& l : loans) {
        ManagedDebtObject* d =
            h.debt(QString::fromLatin1(l.name), l.joint ? joint : checking, H::day(2011, 1, l.due));
        ManagedLineItem* principal = h.lineItem(d, QStringLiteral("Principal"), l.balance, l.apr, l.payment);
        if (QLatin1String(l.name) == QLatin1String("Student loan C"))
            h.rateChange(principal, H::day(2013, 1, 1), "6.25");
        // Two loans take a fixed extra payment under the user-defined overpayment plan.
        if (QLatin1String(l.name) == QLatin1String("Car loan") ||
            QLatin1String(l.name) == QLatin1String("Personal loan 1"))
            d->setValueForKey(QStringLiteral("maximumPayment"), Value(H::money("700")));
        if (QLatin1String(l.name) == QLatin1String("Mortgage"))
            d->setValueForKey(QStringLiteral("escrowAmount"), Value(H::money("250")));
    }
}

} // namespace vz::test
