#include "DemoHousehold.h"

#include <stdexcept>

#include "app/Document.h"
#include "debts/ManagedLineItem.h"
#include "model/ScheduleCodes.h"
#include "model/TransactionTypes.h"
#include "platform/Decimal.h"
#include "platform/Value.h"
#include "platform/store/Context.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/UndoManager.h"

namespace vz {

namespace {

Decimal money(const char* text) {
    const std::optional<Decimal> d = Decimal::fromString(QString::fromLatin1(text));
    if (!d) throw std::invalid_argument(text);
    return *d;
}

Value rule(repeat::Rule r) {
    return Value(static_cast<long long>(repeat::stored(r)));
}

// Inserts records and sets their values by key, through the records' own setters.
class Recipe {
public:
    explicit Recipe(Context& context) : context_(context) {}

    ManagedObject* add(const QString& entity, std::initializer_list<std::pair<QString, Value>> values) {
        ManagedObject* record = context_.insertNewObject(entity);
        for (const auto& [key, value] : values)
            record->setValueForKey(key, value);
        return record;
    }

    // A ledger transaction on `envelope` (and `destination` for transfers and payments).
    void transaction(TransactionType type, const char* name, const char* amount, Day date,
                     ManagedObject* envelope, ManagedObject* destination = nullptr) {
        ManagedObject* t = add(QStringLiteral("Transaction"),
                               {{QStringLiteral("type"), Value(static_cast<long long>(code(type)))},
                                {QStringLiteral("name"), Value(QString::fromUtf8(name))},
                                {QStringLiteral("amount"), Value(money(amount))},
                                {QStringLiteral("date"), Value(date)},
                                {QStringLiteral("cleared"), Value(1LL)}});
        t->setValueForKey(QStringLiteral("envelope"), Value(envelope));
        if (destination != nullptr)
            t->setValueForKey(QStringLiteral("destinationEnvelope"), Value(destination));
    }

    // A line item of a debt with its first rate and minimum-payment rule set.
    ManagedObject* lineItem(ManagedObject* debt, const char* name, const char* apr,
                            const char* minimumPercent, const char* minimumFee, Day since) {
        auto* item = dynamic_cast<ManagedLineItem*>(
            add(QStringLiteral("LineItem"), {{QStringLiteral("debt"), Value(debt)}}));
        if (item == nullptr) throw std::logic_error("a line item record is not a ManagedLineItem");
        item->setValueForKey(QStringLiteral("name"), Value(QString::fromUtf8(name)));
        item->setDefaultOrder();
        if (ManagedObject* rate = item->firstRate()) {
            rate->setValueForKey(QStringLiteral("startDate"), Value(since));
            rate->setValueForKey(QStringLiteral("apr"), Value(money(apr)));
        }
        if (ManagedObject* minimum = item->firstMinimumFee()) {
            minimum->setValueForKey(QStringLiteral("startDate"), Value(since));
            minimum->setValueForKey(QStringLiteral("apr"), Value(money(minimumPercent)));
            minimum->setValueForKey(QStringLiteral("monthlyFee"), Value(money(minimumFee)));
        }
        return item;
    }

private:
    Context& context_;
};

} // namespace

void buildDemoHousehold(Document& document, Day today) {
    Context& context = *document.managedObjectContext();
    UndoRegistrationDisabler off(context.undoManager());
    Recipe r(context);
    const auto s = [](const char* text) { return Value(QString::fromUtf8(text)); };
    const Day firstOfMonth = today.addingDays(1 - today.day());
    const Day nextMonth = firstOfMonth.addingMonths(1);
    const Day start = firstOfMonth.addingMonths(-3);

    // Accounts: the new document's own account becomes the checking account.
    ManagedObject* checking = nullptr;
    for (ManagedObject* account : context.fetch(QStringLiteral("Account"))) {
        checking = account;
        break;
    }
    if (checking == nullptr)
        checking = r.add(QStringLiteral("Account"), {{QStringLiteral("order"), Value(0LL)}});
    checking->setValueForKey(QStringLiteral("name"), s("Checking"));
    checking->setValueForKey(QStringLiteral("nextDate"), Value(nextMonth));
    checking->setValueForKey(QStringLiteral("repeatRule"), rule(repeat::Rule::EveryMonth));
    checking->setValueForKey(QStringLiteral("minimumBalance"), Value(money("250")));
    ManagedObject* savings =
        r.add(QStringLiteral("Account"), {{QStringLiteral("name"), s("Savings")},
                                          {QStringLiteral("order"), Value(1LL)},
                                          {QStringLiteral("apr"), Value(money("2.1"))},
                                          {QStringLiteral("nextDate"), Value(nextMonth)},
                                          {QStringLiteral("repeatRule"), rule(repeat::Rule::EveryMonth)}});

    // Budgets: each account's primary budget, and envelopes for planned spending and saving.
    ManagedObject* spending =
        r.add(QStringLiteral("Budget"), {{QStringLiteral("name"), s("Debts and Expenses")},
                                         {QStringLiteral("primaryEnvelope"), Value(true)},
                                         {QStringLiteral("order"), Value(0LL)},
                                         {QStringLiteral("account"), Value(checking)}});
    ManagedObject* groceries =
        r.add(QStringLiteral("Budget"), {{QStringLiteral("name"), s("Groceries")},
                                         {QStringLiteral("order"), Value(1LL)},
                                         {QStringLiteral("maximum"), Value(money("600"))},
                                         {QStringLiteral("account"), Value(checking)}});
    ManagedObject* holiday =
        r.add(QStringLiteral("Budget"), {{QStringLiteral("name"), s("Summer holiday")},
                                         {QStringLiteral("order"), Value(2LL)},
                                         {QStringLiteral("maximum"), Value(money("1800"))},
                                         {QStringLiteral("account"), Value(checking)}});
    ManagedObject* reserve =
        r.add(QStringLiteral("Budget"), {{QStringLiteral("name"), s("Emergency fund")},
                                         {QStringLiteral("primaryEnvelope"), Value(true)},
                                         {QStringLiteral("order"), Value(0LL)},
                                         {QStringLiteral("account"), Value(savings)}});

    // Incomes and bills.
    r.add(QStringLiteral("Income"), {{QStringLiteral("name"), s("Salary")},
                                     {QStringLiteral("amount"), Value(money("3850"))},
                                     {QStringLiteral("nextDate"), Value(nextMonth)},
                                     {QStringLiteral("repeatRule"), rule(repeat::Rule::EveryMonth)},
                                     {QStringLiteral("account"), Value(checking)}});
    r.add(QStringLiteral("Income"), {{QStringLiteral("name"), s("Freelance design")},
                                     {QStringLiteral("amount"), Value(money("420"))},
                                     {QStringLiteral("nextDate"), Value(nextMonth.addingDays(14))},
                                     {QStringLiteral("repeatRule"), rule(repeat::Rule::EveryMonth)},
                                     {QStringLiteral("account"), Value(checking)}});
    struct Bill {
        const char* name;
        const char* amount;
        int day;
    };
    for (const Bill& bill :
         {Bill{"Rent", "1350", 1}, Bill{"Electricity", "95.40", 12}, Bill{"Internet", "49.99", 18},
          Bill{"Phone", "38", 20}, Bill{"Car insurance", "112.75", 25}}) {
        r.add(QStringLiteral("Expense"),
              {{QStringLiteral("name"), s(bill.name)},
               {QStringLiteral("amount"), Value(money(bill.amount))},
               {QStringLiteral("nextDate"), Value(nextMonth.addingDays(bill.day - 1))},
               {QStringLiteral("repeatRule"), rule(repeat::Rule::EveryMonth)},
               {QStringLiteral("paymentSource"), Value(checking)}});
    }

    r.add(QStringLiteral("Transfer"), {{QStringLiteral("name"), s("Monthly saving")},
                                       {QStringLiteral("amount"), Value(money("300"))},
                                       {QStringLiteral("nextDate"), Value(nextMonth.addingDays(2))},
                                       {QStringLiteral("repeatRule"), rule(repeat::Rule::EveryMonth)},
                                       {QStringLiteral("fromAccount"), Value(checking)},
                                       {QStringLiteral("toAccount"), Value(savings)}});

    // Debts: two credit cards, a car loan and a student loan, paid from checking.
    struct DebtRecipe {
        const char* name;
        bool revolving;
        const char* limit;
        int dueDay;
        const char* item;
        const char* apr;
        const char* minimumPercent;
        const char* minimumFee;
        const char* balance;
    };
    for (const DebtRecipe& d :
         {DebtRecipe{"Visa card", true, "8000", 15, "Purchases", "19.99", "2", "25", "4215.60"},
          DebtRecipe{"Store card", true, "2500", 22, "Purchases", "24.9", "3", "15", "980.25"},
          DebtRecipe{"Car loan", false, nullptr, 5, "Principal", "6.4", "0", "289", "11850"},
          DebtRecipe{"Student loan", false, nullptr, 28, "Principal", "4.5", "0", "210", "18400"}}) {
        ManagedObject* debt = r.add(QStringLiteral("Debt"),
                                    {{QStringLiteral("name"), s(d.name)},
                                     {QStringLiteral("isRevolving"), Value(d.revolving)},
                                     {QStringLiteral("nextDate"), Value(nextMonth.addingDays(d.dueDay - 1))},
                                     {QStringLiteral("repeatRule"), rule(repeat::Rule::EveryMonth)},
                                     {QStringLiteral("account"), Value(checking)}});
        if (d.limit != nullptr) debt->setValueForKey(QStringLiteral("creditLimit"), Value(money(d.limit)));
        ManagedObject* item = r.lineItem(debt, d.item, d.apr, d.minimumPercent, d.minimumFee, start);
        r.transaction(TransactionType::Charge, "Opening balance", d.balance, start, item);
    }
    ManagedObject* visa = nullptr;
    for (ManagedObject* item : context.fetch(QStringLiteral("LineItem"))) {
        ManagedObject* debt = item->toOne(QStringLiteral("debt"));
        if (debt != nullptr && debt->stringValue(QStringLiteral("name")) == QLatin1String("Visa card"))
            visa = item;
    }

    // The ledger: opening money, then three months of pay, bills, groceries and card use.
    r.transaction(TransactionType::Deposit, "Opening balance", "2140.18", start, spending);
    r.transaction(TransactionType::Deposit, "Opening balance", "3200", start, reserve);
    for (int month = 0; month < 3; ++month) {
        const Day m = start.addingMonths(month);
        r.transaction(TransactionType::Deposit, "Salary", "3850", m, spending);
        r.transaction(TransactionType::Withdrawal, "Rent", "1350", m, spending);
        r.transaction(TransactionType::Withdrawal, "Electricity", month == 1 ? "102.10" : "95.40",
                      m.addingDays(11), spending);
        r.transaction(TransactionType::Withdrawal, "Internet", "49.99", m.addingDays(17), spending);
        r.transaction(TransactionType::Transfer, "Groceries envelope", "550", m.addingDays(1), spending,
                      groceries);
        r.transaction(TransactionType::Transfer, "Holiday savings", "150", m.addingDays(1), spending,
                      holiday);
        r.transaction(TransactionType::Withdrawal, "Farmers market", "64.35", m.addingDays(6), groceries);
        r.transaction(TransactionType::Withdrawal, "Supermarket", "187.92", m.addingDays(9), groceries);
        r.transaction(TransactionType::Withdrawal, "Supermarket", "203.40", m.addingDays(23), groceries);
        if (visa != nullptr) {
            r.transaction(TransactionType::Charge, "Fuel", "58.20", m.addingDays(8), visa);
            r.transaction(TransactionType::Charge, "Restaurant", "72.80", m.addingDays(19), visa);
            r.transaction(TransactionType::Payment, "Visa card payment", "250", m.addingDays(14), spending,
                          visa);
        }
    }
    context.processPendingChanges();
}

} // namespace vz
