/*
 * Inserts the records of a household into a context and fills them by key, one method for each
 * kind of record. The methods share a running order number, which follows the order of the calls,
 * and the opening date used for starting balances. Balances are not stored as numbers but arise
 * from opening transactions. Calls build on each other: accounts come first, then their budgets,
 * then the incomes that fund them, and a debt comes before its line items.
 */
#include "household/HouseholdBuilder.h"

#include <stdexcept>

#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "debts/ManagedRateObject.h"
#include "model/ManagedBudgetObject.h"
#include "model/ManagedFundingSourceObject.h"
#include "model/ManagedIncomeObject.h"
#include "model/ScheduleCodes.h"
#include "platform/store/Context.h"

namespace vz::household {

// Undo registration goes off before the first record is inserted and stays off until the builder
// is destroyed. The context is held by reference and has to outlive the builder.
HouseholdBuilder::HouseholdBuilder(Context& context, Day opened)
    : context_(context), off_(context.undoManager()), opened_(opened) {}

// A date such as 30 February has no result and raises the error instead of sliding into March.
Day HouseholdBuilder::day(int y, int m, int d) {
    const std::optional<Day> result = Day::fromYmd(y, m, d);
    if (!result) throw std::invalid_argument("not a calendar date");
    return *result;
}

// The offending text itself becomes the error's message, which points straight at the wrong amount
// in a recipe.
Decimal HouseholdBuilder::money(const char* text) {
    const std::optional<Decimal> result = Decimal::fromString(QString::fromLatin1(text));
    if (!result) throw std::invalid_argument(text);
    return *result;
}

void HouseholdBuilder::set(ManagedObject* record, const QString& key, const Value& value) {
    record->setValueForKey(key, value);
}

ManagedAccountObject* HouseholdBuilder::account(const QString& name, const char* balance, Day next,
                                                bool daily, const char* apr) {
    auto* a = context_.insertNewObjectAs<ManagedAccountObject>(QStringLiteral("Account"));
    set(a, QStringLiteral("name"), Value(name));
    set(a, QStringLiteral("order"), Value(static_cast<long long>(order_++)));
    set(a, QStringLiteral("nextDate"), Value(next));
    set(a, QStringLiteral("repeatRule"),
        Value(repeat::stored(daily ? repeat::Rule::EveryDay : repeat::Rule::EveryMonth)));
    set(a, QStringLiteral("apr"), Value(money(apr)));
    // The primary budget is made along with its account and takes no number from order_. It is
    // already flagged as primary when it is linked to the account.
    ManagedObject* budget = context_.insertNewObject(QStringLiteral("Budget"));
    set(budget, QStringLiteral("name"), Value(QStringLiteral("Debts and Expenses")));
    set(budget, QStringLiteral("primaryEnvelope"), Value(true));
    set(budget, QStringLiteral("account"), Value(static_cast<ManagedObject*>(a)));
    // The starting balance is a deposit dated the opening day, so it counts like any other
    // transaction of the budget.
    opening(TransactionType::Deposit, balance, budget);
    return a;
}

// The custom rule repeats by a number of days, not by calendar month: with the default of 14, an
// income first paid on the 7th comes again on the 21st.
ManagedObject* HouseholdBuilder::income(const QString& name, ManagedObject* account, const char* amount,
                                        Day next, int days) {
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

ManagedObject* HouseholdBuilder::budget(ManagedObject* account, const QString& name) {
    ManagedObject* b = context_.insertNewObject(QStringLiteral("Budget"));
    set(b, QStringLiteral("name"), Value(name));
    set(b, QStringLiteral("order"), Value(static_cast<long long>(order_++)));
    set(b, QStringLiteral("account"), ref(account));
    return b;
}

// Replaces the amount of the funding source that links the two, so a second call overwrites the
// first. If the record is not an income, or has no source for this budget, nothing happens and no
// error is raised.
void HouseholdBuilder::fund(ManagedObject* income, const ManagedObject* budget, const char* amount) {
    auto* i = dynamic_cast<ManagedIncomeObject*>(income);
    ManagedFundingSourceObject* source =
        i == nullptr ? nullptr
                     : i->fundingSourceForEnvelope(dynamic_cast<const ManagedBudgetObject*>(budget));
    if (source != nullptr) source->setValueForKey(QStringLiteral("amount"), Value(money(amount)));
}

ManagedObject* HouseholdBuilder::expense(const QString& name, ManagedObject* source, const char* amount,
                                         Day next) {
    ManagedObject* e = context_.insertNewObject(QStringLiteral("Expense"));
    set(e, QStringLiteral("name"), Value(name));
    set(e, QStringLiteral("order"), Value(static_cast<long long>(order_++)));
    set(e, QStringLiteral("nextDate"), Value(next));
    set(e, QStringLiteral("repeatRule"), Value(repeat::stored(repeat::Rule::EveryMonth)));
    set(e, QStringLiteral("amount"), Value(money(amount)));
    set(e, QStringLiteral("paymentSource"), ref(source));
    return e;
}

ManagedObject* HouseholdBuilder::transfer(const QString& name, ManagedObject* from, ManagedObject* to,
                                          const char* amount, Day next) {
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

// The new debt has no line items and so owes nothing yet; its balances and rates come from the
// calls to lineItem that follow.
ManagedDebtObject* HouseholdBuilder::debt(const QString& name, ManagedObject* account, Day due) {
    auto* d = context_.insertNewObjectAs<ManagedDebtObject>(QStringLiteral("Debt"));
    set(d, QStringLiteral("name"), Value(name));
    set(d, QStringLiteral("order"), Value(static_cast<long long>(order_++)));
    set(d, QStringLiteral("nextDate"), Value(due));
    set(d, QStringLiteral("repeatRule"), Value(repeat::stored(repeat::Rule::EveryMonth)));
    set(d, QStringLiteral("billingPeriod"), Value(Decimal(1)));
    set(d, QStringLiteral("account"), ref(account));
    return d;
}

ManagedLineItem* HouseholdBuilder::lineItem(ManagedDebtObject* debt, const QString& name, const char* balance,
                                            const char* apr, const char* fee, const char* percent) {
    auto* item = context_.insertNewObjectAs<ManagedLineItem>(QStringLiteral("LineItem"));
    set(item, QStringLiteral("name"), Value(name));
    debt->addEnvelopesObject(item);
    item->setDefaultOrder();
    // The new line item is expected to come with a first rate and a first minimum fee, which are
    // filled in here rather than inserted.
    item->firstRate()->setValueForKey(QStringLiteral("apr"), Value(money(apr)));
    ManagedObject* rule = item->firstMinimumFee();
    rule->setValueForKey(QStringLiteral("monthlyFee"), Value(money(fee)));
    rule->setValueForKey(QStringLiteral("apr"), Value(money(percent)));
    // Set only when a percentage is given; with the default of 0 the fixed fee alone is the
    // minimum.
    if (money(percent) > Decimal()) rule->setValueForKey(QStringLiteral("composition"), Value(2LL));
    // A debt's starting balance is a charge, where an account's is a deposit.
    opening(TransactionType::Charge, balance, item);
    return item;
}

// Adds a rate beside the first one, which stays in place. The date and percentage are set before
// the rate is attached to the item.
void HouseholdBuilder::rateChange(ManagedLineItem* item, Day start, const char* apr) {
    auto* e = context_.insertNewObjectAs<ManagedRateObject>(QStringLiteral("Rate"));
    set(e, QStringLiteral("startDate"), Value(start));
    set(e, QStringLiteral("apr"), Value(money(apr)));
    item->addRatesObject(e);
}

// The caller's type gives the direction of the balance. The envelope is linked last, when the
// amount and date are already in place.
void HouseholdBuilder::opening(TransactionType type, const char* amount, ManagedObject* envelope) {
    ManagedObject* t = context_.insertNewObject(QStringLiteral("Transaction"));
    set(t, QStringLiteral("type"), Value(static_cast<long long>(code(type))));
    set(t, QStringLiteral("amount"), Value(money(amount)));
    set(t, QStringLiteral("date"), Value(opened_));
    set(t, QStringLiteral("loaded"), Value(true));
    set(t, QStringLiteral("envelope"), ref(envelope));
}

} // namespace vz::household
