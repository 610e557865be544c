/*
 * Checks how setting a debt's repeat rule or next due date changes the rate and minimum-payment
 * entries of its line items. The tests build debts through the fixture, write to them with b.set
 * and read the entries back, so the side effects of a write are what is under test. A debt with
 * one line item and no escrow is simple and its entries follow the due date, while a second line
 * item or an escrow amount makes it complex and limits what may change.
 */
#include <gtest/gtest.h>

#include "debts/LineItemFixture.h"
#include "debts/ManagedDebtObject.h"

using namespace vz;
using namespace vz::test;

namespace {

class DebtRules : public LineItemFixture {
public:
    ManagedDebtObject* loan(const char* name) { return static_cast<ManagedDebtObject*>(debt(name)); }
    ManagedLineItem* item(ManagedDebtObject* d, const char* name, const char* balance) {
        ManagedLineItem* i = lineItem(d, name);
        charge(i, balance);
        // Both entries start on 2011-01-10, the date the due-date tests then move away from.
        b.set(rate(i), {{"startDate", ymd(2011, 1, 10)}});
        b.set(rule(i), {{"startDate", ymd(2011, 1, 10)}});
        return i;
    }
    static Day start(ManagedObject* entry) { return entry->dayValue(QStringLiteral("startDate")).value(); }
};

TEST_F(DebtRules, NeverRepeatingPaysTheWholeBalanceAndIsForSimpleDebtsOnly) {
    ManagedDebtObject* simple = loan("Loan");
    ManagedLineItem* only = item(simple, "Only", "500");
    b.set(rule(only), {{"monthlyFee", dec("40")}});
    // A refusal comes back as its message, so an empty string means the value is accepted.
    EXPECT_EQ(refusal(simple, "repeatRule", Value(4)), QString());
    b.set(simple, {{"repeatRule", 4}});
    EXPECT_EQ(simple->intValue(QStringLiteral("repeatRule")), 4);
    // The fee of 40 is overwritten by the balance of 500.
    EXPECT_EQ(rule(only)->decimalValue(QStringLiteral("monthlyFee")), dec("500"));
    // Copied once: choosing "never" again after a charge leaves the fee as it was.
    charge(only, "20");
    b.set(simple, {{"repeatRule", 4}});
    EXPECT_EQ(rule(only)->decimalValue(QStringLiteral("monthlyFee")), dec("500"));

    ManagedDebtObject* complex = loan("Card");
    item(complex, "Purchases", "300");
    ManagedLineItem* promo = item(complex, "Promo", "200");
    b.set(rule(promo), {{"monthlyFee", dec("25")}});
    // The second line item makes this debt complex, so rule 4 is refused while rule 3 below
    // passes.
    EXPECT_EQ(refusal(complex, "repeatRule", Value(4)),
              QStringLiteral("Only simple debts can be set to never repeat."));
    EXPECT_EQ(refusal(complex, "repeatRule", Value(3)), QString());
    // Another rule leaves the fees alone.
    b.set(complex, {{"repeatRule", 3}});
    EXPECT_EQ(rule(promo)->decimalValue(QStringLiteral("monthlyFee")), dec("25"));
}

TEST_F(DebtRules, ASimpleDebtsSingleEntriesFollowTheDueDateBothWays) {
    ManagedDebtObject* d = loan("Loan");
    ManagedLineItem* only = item(d, "Only", "500");
    ASSERT_FALSE(d->isComplex());
    // The first date lies after the entries' start and the second before it.
    for (const Day due : {ymd(2011, 2, 10), ymd(2011, 1, 5)}) {
        b.set(d, {{"nextDate", due}});
        EXPECT_EQ(d->nextDueDate(), due);
        EXPECT_EQ(start(rate(only)), due);
        EXPECT_EQ(start(rule(only)), due);
    }
}

TEST_F(DebtRules, AComplexDebtMovesOnlyEachSchedulesEarliestEntryAndOnlyBack) {
    ManagedDebtObject* d = loan("Card");
    std::vector<ManagedRateObject*> earliest, later;
    ManagedLineItem* i = nullptr;
    for (const char* name : {"Purchases", "Promo"}) {
        i = item(d, name, "100");
        // The later entries are added first, so the earliest is not the first met.
        later.push_back(entry(i, "Rate", ymd(2011, 3, 10)));
        later.push_back(entry(i, "MinimumPayment", ymd(2011, 3, 10)));
        earliest.push_back(rate(i));
        earliest.push_back(rule(i));
    }
    // Archived line items move too; escrow keeps the debt complex.
    b.set(i, {{"archived", true}});
    b.set(d, {{"escrowAmount", dec("10")}});
    ASSERT_TRUE(d->isComplex());
    struct Step {
        Day due;
        Day earliestStart;
    };
    // The steps share one debt, so their order counts: 2011-02-10 leaves the start at 2011-01-10,
    // 2010-12-10 pulls it back, and 2011-01-10 then does not push it forward again.
    for (const Step& s :
         {Step{ymd(2011, 2, 10), ymd(2011, 1, 10)}, Step{ymd(2010, 12, 10), ymd(2010, 12, 10)},
          Step{ymd(2011, 1, 10), ymd(2010, 12, 10)}}) {
        b.set(d, {{"nextDate", s.due}});
        for (ManagedRateObject* e : earliest)
            EXPECT_EQ(start(e), s.earliestStart) << s.due.isoText().toStdString();
        for (ManagedRateObject* e : later)
            EXPECT_EQ(start(e), ymd(2011, 3, 10));
    }
}

} // namespace
