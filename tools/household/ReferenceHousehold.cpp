/*
 * Builds one fixed household from tables: three accounts with budgets and incomes, then cards,
 * loans and monthly bills. All dates are counted from the given start, so the same household can
 * be placed in any month. The order of the steps matters, because the debts need the accounts they
 * are paid from and the bills refer to cards by their position in the card table.
 */
#include "household/ReferenceHousehold.h"

#include <iterator>
#include <vector>

#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "household/HouseholdBuilder.h"
#include "model/ScheduleCodes.h"

namespace vz::household {

Day ReferenceHousehold::referenceStart() {
    return HouseholdBuilder::day(2011, 1, 1);
}

void buildReferenceHousehold(Context& context) {
    const Day start = ReferenceHousehold::referenceStart();
    // The opening balances are dated 31 December 2010, one day before the first schedules can act.
    buildReferenceHousehold(context, start, start.addingDays(-1));
}

// The start has to be the first of a month for the day numbers in the tables to be calendar days.
// None of them is above 28, so they stay within the first month even if it is a February.
void buildReferenceHousehold(Context& context, Day start, Day opened) {
    HouseholdBuilder h(context, opened);
    using H = HouseholdBuilder;
    // Day `d` of the first month, its last day, and the first day `months` months on.
    const auto on = [start](int d) { return start.addingDays(d - 1); };
    const Day monthEnd = start.addingMonths(1).addingDays(-1);
    const auto after = [start](int months) { return start.addingMonths(months); };

    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "6000", monthEnd);
    ManagedAccountObject* savings = h.account(QStringLiteral("Savings"), "8000", on(1), true, "1.5");
    ManagedAccountObject* joint = h.account(QStringLiteral("Joint"), "5000", monthEnd, false, "0.5");
    // Both budgets are made before the incomes, since fund changes only a funding source that the
    // income already has.
    ManagedObject* groceries = h.budget(checking, QStringLiteral("Groceries"));
    ManagedObject* holidays = h.budget(joint, QStringLiteral("Holidays"));
    ManagedObject* pay = h.income(QStringLiteral("Paycheck"), checking, "3900", on(7));
    ManagedObject* partner = h.income(QStringLiteral("Partner's pay"), joint, "3000", on(14));
    // Of each 3900, 150 goes to Groceries and 3750 stays in the primary budget; for the partner's
    // 3000 the split is 100 and 2900.
    H::fund(pay, groceries, "150");
    H::fund(partner, holidays, "100");
    h.transfer(QStringLiteral("Savings top-up"), checking, savings, "200", on(8));
    h.transfer(QStringLiteral("Household share"), checking, joint, "400", on(9));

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
    // Filled in the order of the card table, because the bills find their card by its index here.
    std::vector<ManagedDebtObject*> cardDebts;
    int index = 0;
    for (const Card& c : cards) {
        // Even positions are paid from Checking and odd ones from Joint, so moving a row in the
        // table also changes the paying account.
        ManagedDebtObject* d =
            h.debt(QString::fromLatin1(c.name), index % 2 == 0 ? checking : joint, on(c.due));
        d->setValueForKey(QStringLiteral("isRevolving"), Value(true));
        d->setValueForKey(QStringLiteral("creditLimit"), Value(H::money(c.limit)));
        ManagedLineItem* purchases = h.lineItem(d, QStringLiteral("Purchases"), c.balance, c.apr, "25", "3");
        // The Gold card and the Travel card get a second line item, so each has two rates and two
        // minimums to meet.
        if (index == 1 || index == 3)
            h.lineItem(d, QStringLiteral("Cash advance"), "900", "26.99", "10", "3");
        if (index == 2) h.rateChange(purchases, after(6), "21.99"); // the introductory rate ends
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
    // Each payment is more than the first month's interest, so the balances shrink: the Mortgage's
    // interest is 180000 * 4.25 / 1200 = 637.50, and 885.49 leaves 247.99 for the principal.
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
        ManagedDebtObject* d = h.debt(QString::fromLatin1(l.name), l.joint ? joint : checking, on(l.due));
        // No percentage is passed, so the loan's payment is a fixed minimum whatever its balance.
        // The special cases below go by name, and renaming a row in the table would drop them.
        ManagedLineItem* principal = h.lineItem(d, QStringLiteral("Principal"), l.balance, l.apr, l.payment);
        if (QLatin1String(l.name) == QLatin1String("Student loan C"))
            h.rateChange(principal, after(24), "6.25");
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
    // Source 3 is cards[1], the Gold card, and source 7 is cards[5], the Rewards card. With six
    // cards, 7 is the highest valid number, and the lookup does not check the range.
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
    // A bill added or removed without changing kExpenses stops the compilation.
    static_assert(std::size(bills) == ReferenceHousehold::kExpenses);
    for (const Bill& b : bills) {
        ManagedObject* source = b.source == 0   ? static_cast<ManagedObject*>(checking)
                                : b.source == 1 ? static_cast<ManagedObject*>(joint)
                                                : cardDebts[static_cast<std::size_t>(b.source - 2)];
        ManagedObject* e = h.expense(QString::fromLatin1(b.name), source, b.amount, on(b.day));
        // A card charged every month would never be paid off: the card bills stop after two years.
        if (b.source >= 2) {
            // The end date is the day before the two-year mark: a start of 1 January 2011 gives 31
            // December 2012, which leaves 24 monthly charges.
            h.set(e, QStringLiteral("ends"), Value(repeat::stored(repeat::Ends::OnDate)));
            h.set(e, QStringLiteral("endDate"), Value(after(24).addingDays(-1)));
        }
    }
}

} // namespace vz::household
