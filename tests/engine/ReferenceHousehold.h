#pragma once
// The reference household of the run's tests and of bench/plan, built by one function over a
// context: 3 bank accounts (one earning daily interest), 2 gross incomes paid every 2 weeks, each
// funding a budget of its account besides the primary one, 40 monthly bills (4 charged to credit
// cards until the end of 2012), 2 monthly transfers between the accounts and 20 debts: 6 credit
// cards with percentage-of-balance minimums (3 %) and floors (two with a cash-advance line item,
// one with an introductory rate that ends), 3 car loans, 3 student loans (one with a rate
// change), a mortgage with escrow and 7 personal loans. Every date is fixed, from January 2011.
//
// Also small builders for the tests' own households.

#include <iterator>
#include <vector>

#include <QString>

#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "debts/ManagedRateObject.h"
#include "model/ManagedBudgetObject.h"
#include "model/ManagedFundingSourceObject.h"
#include "model/ManagedIncomeObject.h"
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

    // A budget of the account besides its primary one; add it before the account's incomes so
    // that they fund it.
    ManagedObject* budget(ManagedObject* account, const QString& name) {
        ManagedObject* b = context_.insertNewObject(QStringLiteral("Budget"));
        set(b, QStringLiteral("name"), Value(name));
        set(b, QStringLiteral("order"), Value(static_cast<long long>(order_++)));
        set(b, QStringLiteral("account"), ref(account));
        return b;
    }

    // Gives `amount` of each payment of the income to the budget; the primary budget keeps the rest.
    static void fund(ManagedObject* income, const ManagedObject* budget, const char* amount) {
        auto* i = dynamic_cast<ManagedIncomeObject*>(income);
        ManagedFundingSourceObject* source =
            i == nullptr ? nullptr
                         : i->fundingSourceForEnvelope(dynamic_cast<const ManagedBudgetObject*>(budget));
        if (source != nullptr) source->setValueForKey(QStringLiteral("amount"), Value(money(amount)));
    }

    // A monthly bill of `amount` paid from `source` (a bank account or a credit card) from `next`.
    ManagedObject* expense(const QString& name, ManagedObject* source, const char* amount, Day next) {
        ManagedObject* e = context_.insertNewObject(QStringLiteral("Expense"));
        set(e, QStringLiteral("name"), Value(name));
        set(e, QStringLiteral("order"), Value(static_cast<long long>(order_++)));
        set(e, QStringLiteral("nextDate"), Value(next));
        set(e, QStringLiteral("repeatRule"), Value(repeat::stored(repeat::Rule::EveryMonth)));
        set(e, QStringLiteral("amount"), Value(money(amount)));
        set(e, QStringLiteral("paymentSource"), ref(source));
        return e;
    }

    // A monthly transfer of `amount` between two accounts from `next`.
    ManagedObject* transfer(const QString& name, ManagedObject* from, ManagedObject* to, const char* amount,
                            Day next) {
        ManagedObject* t = context_.insertNewObject(QStringLiteral("Transfer"));
        set(t, QStringLiteral("name"), Value(name));
        set(t, QStringLiteral("order"), Value(static_cast<long long>(order_++)));
        set(t, QStringLiteral("nextDate"), Value(next));
        set(t, QStringLiteral("repeatRule"), Value(repeat::stored(repeat::Rule::EveryMonth)));
        set(t, QStringLiteral("overtransfer"), Value(0LL));
        set(t, QStringLiteral("amount"), Value(money(amount)));
        set(t, QStringLiteral("fromAccount"), ref(from));
        set(t, QStringLiteral("toAccount"), ref(to));
        return t;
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
    static constexpr int kBudgets = 2; // besides each account's primary budget
    static constexpr int kExpenses = 40;
    static constexpr int kCardExpenses = 4;
    static constexpr int kTransfers = 2;
    static constexpr int kDebts = 20;
};

// Builds the reference household into the context (usually a new document's).
inline void buildReferenceHousehold(Context& context) {
    HouseholdBuilder h(context);
    using H = HouseholdBuilder;
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "6000", H::day(2011, 1, 31));
    ManagedAccountObject* savings =
        h.account(QStringLiteral("Savings"), "8000", H::day(2011, 1, 1), true, "1.5");
    ManagedAccountObject* joint =
        h.account(QStringLiteral("Joint"), "5000", H::day(2011, 1, 31), false, "0.5");
    ManagedObject* groceries = h.budget(checking, QStringLiteral("Groceries"));
    ManagedObject* holidays = h.budget(joint, QStringLiteral("Holidays"));
    ManagedObject* pay = h.income(QStringLiteral("Paycheck"), checking, "3900", H::day(2011, 1, 7));
    ManagedObject* partner = h.income(QStringLiteral("Partner's pay"), joint, "3000", H::day(2011, 1, 14));
    H::fund(pay, groceries, "150");
    H::fund(partner, holidays, "100");
    h.transfer(QStringLiteral("Savings top-up"), checking, savings, "200", H::day(2011, 1, 8));
    h.transfer(QStringLiteral("Household share"), checking, joint, "400", H::day(2011, 1, 9));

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
    std::vector<ManagedDebtObject*> cardDebts;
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
        d->setValueForKey(QStringLiteral("purchaseEnvelope"), Value(static_cast<ManagedObject*>(purchases)));
        cardDebts.push_back(d);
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

    // The bills: `source` 0 is Checking, 1 Joint, 2 and up the card cards[source - 2].
    struct Bill {
        const char* name;
        const char* amount;
        int day;
        int source;
    };
    const Bill bills[] = {
        {"Electricity", "140", 4, 0},
        {"Gas heating", "85", 6, 0},
        {"Water", "45", 12, 1},
        {"Sewer", "30", 12, 1},
        {"Trash", "25", 15, 1},
        {"Internet", "65", 3, 0},
        {"Mobile phones", "120", 17, 0},
        {"Home phone", "30", 17, 1},
        {"Television", "55", 20, 1},
        {"Car insurance", "160", 2, 0},
        {"Home insurance", "95", 2, 1},
        {"Life insurance", "70", 5, 0},
        {"Health insurance", "320", 1, 1},
        {"Dental plan", "40", 1, 1},
        {"Fuel", "220", 10, 0},
        {"Parking", "60", 1, 0},
        {"Transit passes", "90", 1, 1},
        {"Car servicing", "50", 19, 0},
        {"Childcare", "650", 1, 1},
        {"School lunches", "80", 8, 1},
        {"Music lessons", "120", 11, 1},
        {"Sports club", "45", 13, 0},
        {"Gym", "50", 14, 0},
        {"Streaming", "15", 21, 3},
        {"Magazines", "12", 23, 7},
        {"Cloud storage", "10", 24, 7},
        {"Dining out", "150", 22, 5},
        {"Clothing", "100", 18, 0},
        {"Haircuts", "40", 16, 1},
        {"Pharmacy", "35", 9, 1},
        {"Pet food", "60", 7, 0},
        {"Veterinary plan", "25", 7, 0},
        {"Charity", "50", 27, 0},
        {"Gifts", "60", 25, 1},
        {"Household goods", "90", 26, 1},
        {"Garden service", "70", 28, 1},
        {"Property tax", "310", 15, 1},
        {"Bank fees", "12", 28, 0},
        {"Allowances", "80", 5, 1},
        {"Union dues", "35", 20, 0},
    };
    static_assert(std::size(bills) == ReferenceHousehold::kExpenses);
    for (const Bill& b : bills) {
        ManagedObject* source = b.source == 0   ? static_cast<ManagedObject*>(checking)
                                : b.source == 1 ? static_cast<ManagedObject*>(joint)
                                                : cardDebts[static_cast<std::size_t>(b.source - 2)];
        ManagedObject* e = h.expense(QString::fromLatin1(b.name), source, b.amount, H::day(2011, 1, b.day));
        // A card charged every month would never be paid off: the card bills stop after two years.
        if (b.source >= 2) {
            h.set(e, QStringLiteral("ends"), Value(repeat::stored(repeat::Ends::OnDate)));
            h.set(e, QStringLiteral("endDate"), Value(H::day(2012, 12, 31)));
        }
    }
}

} // namespace vz::test
