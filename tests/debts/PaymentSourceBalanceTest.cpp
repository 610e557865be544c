/*
 * Checks how an account's balance is built from its budgets and how that figure reacts to
 * archiving, edits, planned payments, report runs and deletion. The fixture's helpers build
 * accounts, budgets and transactions in one document, and the tests then read sums from the
 * account that owns the budgets. Changes go in through key-value setters or the document builder,
 * so the expected sums depend on the model refreshing its cached balances after a change. The
 * later tests also cover the deletion sequence, where cleanup runs before the object is deleted
 * and one undo brings both sides back.
 */
#include <gtest/gtest.h>

#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "engine/ReportObjectContext.h"
#include "model/ManagedBudgetObject.h"
#include "platform/VedazazException.h"
#include "support/DocumentBuilder.h"
#include "support/TestValues.h"

using namespace vz;
using vz::test::dec;
using vz::test::DocumentBuilder;
using vz::test::ref;
using vz::test::ymd;

namespace {

// A day of the month the fixture lives in.
Day day(int d) {
    return ymd(2011, 7, d);
}

// Google Test constructs a new fixture for each test, so no account or transaction carries over
// from one test to the next.
class PaymentSourceBalances : public ::testing::Test {
public:
    ManagedPaymentSourceObject* account(const char* name) {
        return b.addAs<ManagedPaymentSourceObject>("Account", {{"name", name}});
    }
    // Budgets are not primary unless the caller says so. Tests that archive a budget or delete an
    // account flag one as primary, since archived money needs a budget to land in.
    ManagedEnvelopeObject* budget(ManagedPaymentSourceObject* owner, const char* name, int order,
                                  bool primary = false) {
        return b.addAs<ManagedEnvelopeObject>(
            "Budget",
            {{"name", name}, {"order", order}, {"primaryEnvelope", primary}, {"account", ref(owner)}});
    }
    // The first budget is stored under "envelope" whatever the type: it is the receiver of a
    // deposit but the source of a withdrawal, payment or transfer. The second is needed for
    // two-sided types alone, for example a transfer of 10 from Main to Fun.
    ManagedTransactionObject* txn(TransactionType type, const char* amount, ManagedEnvelopeObject* from,
                                  ManagedEnvelopeObject* to = nullptr, Day date = day(1)) {
        auto* t = b.addAs<ManagedTransactionObject>("Transaction", {{"type", Value(code(type))},
                                                                    {"amount", dec(amount)},
                                                                    {"date", date},
                                                                    {"loaded", true},
                                                                    {"envelope", ref(from)}});
        // Without a second budget the destination key is left unset, which keeps the transaction
        // one-sided.
        if (to) b.set(t, {{"destinationEnvelope", ref(to)}});
        return t;
    }
    DocumentBuilder b;
};

TEST_F(PaymentSourceBalances, SumOfTheUnarchivedEnvelopesFollowsArchiving) {
    ManagedPaymentSourceObject* checking = account("Checking");
    ManagedEnvelopeObject* main = budget(checking, "Main", 0, true);
    ManagedEnvelopeObject* fun = budget(checking, "Fun", 1);
    ManagedEnvelopeObject* old = budget(checking, "Old", 2);
    txn(TransactionType::Deposit, "100.00", main);
    txn(TransactionType::Deposit, "50.00", fun);
    // Archiving hands a budget's money to the primary budget: money that comes into an
    // archived budget afterwards is left out of the sum.
    b.set(old, {{"archived", true}});
    txn(TransactionType::Deposit, "30.00", old);
    EXPECT_EQ(checking->auditedBalance(), dec("150.00"));
    // Unarchiving brings the late 30.00 back into the sum: 100 + 50 + 30 = 180.
    b.set(old, {{"archived", false}});
    EXPECT_EQ(checking->auditedBalance(), dec("180.00"));
    // Both budgets now hand their money to Main: 100 + 30 from Old + 50 from Fun = 180. The
    // account's total does not move, because archiving shifts money within it.
    b.set(old, {{"archived", true}});
    b.set(fun, {{"archived", true}});
    EXPECT_EQ(main->auditedBalance(), dec("180.00"));
    // Fun is already archived, so this deposit stays out of the sum and all three balance getters
    // still agree on 180.
    txn(TransactionType::Deposit, "20.00", fun);
    EXPECT_EQ(checking->auditedBalance(), dec("180.00"));
    EXPECT_EQ(checking->balance(), dec("180.00"));
    EXPECT_EQ(checking->adjustingBalance(), dec("180.00"));

    // An account without budgets still yields an info object, with a zero balance and empty date
    // maps, rather than an empty optional.
    ManagedPaymentSourceObject* empty = account("Empty");
    const BalanceInfo info = *empty->unfilteredCachedBalanceInfo();
    EXPECT_EQ(info.balance, Decimal());
    EXPECT_TRUE(info.dateDetails.isEmpty());
    EXPECT_TRUE(info.dateDeltaDetails.isEmpty());
}

// A day's detail is the sum of the running balances of the budgets that have a transaction on that
// day; a budget with none is not carried forward into it.
TEST_F(PaymentSourceBalances, DateDetailsAddTheEnvelopesRunningBalancesOfADay) {
    ManagedPaymentSourceObject* checking = account("Checking");
    ManagedEnvelopeObject* a = budget(checking, "A", 0, true);
    ManagedEnvelopeObject* c = budget(checking, "C", 1);
    txn(TransactionType::Deposit, "40", a, nullptr, day(3));
    txn(TransactionType::Deposit, "25", c, nullptr, day(1));
    txn(TransactionType::Deposit, "35", c, nullptr, day(3));
    txn(TransactionType::Withdrawal, "5", c, nullptr, day(9));
    const BalanceInfo info = *checking->unfilteredCachedBalanceInfo();
    // On day 3, A stands at 40 and C at 25 + 35 = 60, which gives 100.
    EXPECT_EQ(info.dateDetails.find(day(3)), dec("100"));
    EXPECT_EQ(info.dateDetails.find(day(9)), dec("55")); // only C has a transaction that day
    // Deltas add the day's movements instead of running balances: 40 + 35 = 75, without C's 25
    // from day 1.
    EXPECT_EQ(info.dateDeltaDetails.find(day(3)), dec("75"));
    // The map has one entry per distinct date, here days 1, 3 and 9, although there are four
    // transactions.
    EXPECT_EQ(info.value("dateDetails").toMap().size(), 3U);
}

TEST_F(PaymentSourceBalances, AuditedBalanceIsAnnouncedOnlyWhenItChanges) {
    ManagedPaymentSourceObject* checking = account("Checking");
    ManagedEnvelopeObject* main = budget(checking, "Main", 0, true);
    ManagedEnvelopeObject* fun = budget(checking, "Fun", 1);
    ManagedTransactionObject* pay = txn(TransactionType::Deposit, "100", main);
    ManagedTransactionObject* move = txn(TransactionType::Transfer, "10", main, fun);
    int notices = 0;
    // Observation starts after the setup transactions, so the counter sees nothing but the edits
    // below.
    KeyObservation watch =
        checking->observeKey("auditedBalance", [&](ManagedObject&, const QString&) { ++notices; });
    pay->setValueForKey("amount", dec("120"));
    EXPECT_EQ(notices, 1);
    move->setValueForKey("amount", dec("30")); // within the account: the sum stays
    move->setValueForKey("cleared", Value(1));
    pay->setValueForKey("amount", dec("120.00")); // the same value
    checking->updateReconciliationCache();        // recomputing an unchanged sum
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(checking->auditedBalance(), dec("120"));
}

// While one budget has recalculation switched off, the account reports no sum at all rather than a
// partial one, and its cached figure is kept.
TEST_F(PaymentSourceBalances, AnEnvelopeInABatchChangeStopsTheSum) {
    ManagedPaymentSourceObject* checking = account("Checking");
    ManagedEnvelopeObject* main = budget(checking, "Main", 0, true);
    ManagedTransactionObject* pay = txn(TransactionType::Deposit, "100", main);
    main->setCanRecalculateBalance(false);
    EXPECT_FALSE(checking->auditedBalanceForTransactionsWithFilter(nullptr).has_value());
    pay->setValueForKey("amount", dec("80"));
    EXPECT_FALSE(checking->updateUnfilteredReconciliationCache().has_value());
    EXPECT_EQ(checking->auditedBalance(), dec("100")); // the stored entry stays
    main->setCanRecalculateBalance(true);
    // The edit to 80 was made while recalculation was off, so the budget is recalculated
    // explicitly before the account is expected to show it.
    main->recalculateAuditedBalance();
    EXPECT_EQ(checking->auditedBalance(), dec("80"));
}

// A transaction flagged as future is kept apart from real ones: 100 without the plan, 100 - 30 =
// 70 with it.
TEST_F(PaymentSourceBalances, PlannedTransactionsCountOnlyWithThePaymentPlan) {
    ManagedPaymentSourceObject* checking = account("Checking");
    ManagedEnvelopeObject* main = budget(checking, "Main", 0, true);
    txn(TransactionType::Deposit, "100", main);
    ManagedTransactionObject* planned = txn(TransactionType::Withdrawal, "30", main, nullptr, day(20));
    b.set(planned, {{"future", true}});
    EXPECT_EQ(checking->auditedBalanceForTransactionsWithPaymentPlan(false)->balance, dec("100"));
    EXPECT_EQ(checking->auditedBalanceForTransactionsWithPaymentPlan(true)->balance, dec("70"));
    EXPECT_EQ(checking->associatedTransactions()->size(), 1U);
    EXPECT_EQ(checking->allAssociatedTransactions()->size(), 2U);
    EXPECT_EQ(checking->transactions().size(), 2U);
    // During a plan refresh the list of transactions is unavailable, which is an empty optional
    // and not an empty list. Cleanup then returns false and leaves the planned transaction in its
    // context.
    b.document().setRefreshingPaymentPlan(true);
    EXPECT_FALSE(checking->associatedTransactions().has_value());
    EXPECT_FALSE(checking->cleanupBeforeDelete()); // refused while the plan is rewritten
    EXPECT_NE(planned->managedObjectContext(), nullptr);
    b.document().setRefreshingPaymentPlan(false);
}

TEST_F(PaymentSourceBalances, RunBalanceIsSeededAndSetOnlyInAReportContext) {
    ManagedPaymentSourceObject* checking = account("Checking");
    ManagedEnvelopeObject* main = budget(checking, "Main", 0, true);
    txn(TransactionType::Deposit, "100", main);
    try {
        checking->setBalance(dec("5"));
        // Reached only if the setter did not throw, so a missing exception fails the test instead
        // of passing unnoticed.
        ADD_FAILURE() << "must raise";
    } catch (const VedazazException& e) {
        EXPECT_EQ(e.name(), QStringLiteral("VedazazException"));
        EXPECT_EQ(e.reason(), QStringLiteral("Cannot setBalance outside of a ReportObjectContext."));
    }
    auto roc = ReportObjectContext::make(b.context());
    // The counterpart starts from the account's current balance. Setting it to 42 afterwards
    // changes the run's balance alone: its audited balance and the original account both stay at
    // 100.
    auto* run = roc->counterpartAs(checking);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->balance(), dec("100"));
    run->setBalance(dec("42"));
    EXPECT_EQ(run->balance(), dec("42"));
    EXPECT_EQ(run->auditedBalance(), dec("100"));
    EXPECT_EQ(checking->balance(), dec("100"));
}

// When one side of a two-sided transaction is deleted, the transaction is rewritten to a one-sided
// type on the surviving budget, with a memo naming the lost side. The surviving balance must come
// out the same, and one undo must restore everything.
TEST_F(PaymentSourceBalances, DeletingOneSideLeavesOneSidedTransactionsOnTheOther) {
    ManagedPaymentSourceObject* checking = account("Checking");
    ManagedEnvelopeObject* main = budget(checking, "Main", 0, true);
    ManagedEnvelopeObject* fun = budget(checking, "Fun", 1);
    ManagedPaymentSourceObject* savings = account("Savings");
    ManagedEnvelopeObject* rainy = budget(savings, "Rainy", 0, true);
    auto* visa = b.addAs<ManagedPaymentSourceObject>("Debt", {{"name", "Visa"}});
    auto* purchases =
        b.addAs<ManagedEnvelopeObject>("LineItem", {{"name", "Purchases"}, {"debt", ref(visa)}});
    txn(TransactionType::Deposit, "500", main);
    ManagedTransactionObject* payment = txn(TransactionType::Payment, "80", main, purchases, day(2));
    ManagedTransactionObject* toSavings = txn(TransactionType::Transfer, "60", main, rainy, day(3));
    ManagedTransactionObject* inside = txn(TransactionType::Transfer, "20", main, fun, day(4));
    ManagedTransactionObject* fromSavings = txn(TransactionType::Transfer, "15", rainy, fun, day(5));
    ManagedTransactionObject* planned = txn(TransactionType::Payment, "70", main, purchases, day(25));
    b.set(planned, {{"future", true}});
    // Taken before the deletion because the later checks compare against this figure, not against
    // a fixed number.
    const std::optional<Decimal> visaBefore = visa->auditedBalance();

    UndoManager* undo = b.context().undoManager();
    {
        // The guard's scope closes before the undo below, so the rewriting done by cleanup and the
        // deletion itself are reverted together by a single undo.
        UserActionGuard action(undo);
        EXPECT_TRUE(checking->cleanupBeforeDelete());
        b.context().deleteObject(checking);
    }
    // The debt was the destination of the payment; it now becomes the transaction's own envelope,
    // and the type changes so that the 80 still counts on the debt.
    EXPECT_EQ(payment->type(), TransactionType::CashBackBonus);
    EXPECT_EQ(payment->envelope(), purchases);
    EXPECT_EQ(payment->destinationEnvelope(), nullptr);
    EXPECT_EQ(payment->memoText(), QStringLiteral("Originally a Payment from Checking / Main"));
    // The type depends on which side survives: Savings received the 60, so that becomes a deposit,
    // while it sent the 15, so that becomes a withdrawal. 60 - 15 = 45 holds before and after.
    EXPECT_EQ(toSavings->type(), TransactionType::Deposit);
    EXPECT_EQ(toSavings->envelope(), rainy);
    EXPECT_EQ(fromSavings->type(), TransactionType::Withdrawal);
    EXPECT_EQ(fromSavings->envelope(), rainy);
    EXPECT_EQ(fromSavings->memoText(), QStringLiteral("Originally a Transfer to Fun [Checking]"));
    EXPECT_EQ(inside->managedObjectContext(), nullptr);  // went with its envelopes
    EXPECT_EQ(planned->managedObjectContext(), nullptr); // the plan's transaction went too
    EXPECT_TRUE(b.document().paymentPlanMayBeDirty());
    // The remaining sides keep their figures.
    EXPECT_EQ(visa->auditedBalance(), visaBefore);
    EXPECT_EQ(savings->auditedBalance(), dec("45"));
    undo->undo();
    EXPECT_EQ(payment->type(), TransactionType::Payment);
    EXPECT_EQ(payment->destinationEnvelope(), purchases);
    // Main holds 500 - 80 - 60 - 20 = 340 and Fun 20 + 15 = 35, together 375. The planned 70 is
    // not counted.
    EXPECT_EQ(checking->auditedBalance(), dec("375"));
    EXPECT_EQ(savings->auditedBalance(), dec("45"));
    EXPECT_EQ(visa->auditedBalance(), visaBefore);

    // Deleting the debt instead leaves a withdrawal on the account's side.
    {
        UserActionGuard action(undo);
        EXPECT_TRUE(visa->cleanupBeforeDelete());
        b.context().deleteObject(visa);
    }
    // Here the paying side survives, so the 80 must still leave Main, and the account stays at
    // 375.
    EXPECT_EQ(payment->type(), TransactionType::Withdrawal);
    EXPECT_EQ(payment->envelope(), main);
    EXPECT_EQ(planned->managedObjectContext(), nullptr); // no plan payment is left without its debt
    EXPECT_EQ(checking->auditedBalance(), dec("375"));
}

TEST_F(PaymentSourceBalances, AbstractOperationsAndClearedPredicates) {
    // Overrides nothing, so the calls below reach the base class versions, which throw.
    struct Bare : ManagedPaymentSourceObject {};
    const Bare bare;
    try {
        (void)bare.isBankAccount();
        ADD_FAILURE();
    } catch (const AbstractMethodException& e) {
        EXPECT_EQ(
            e.reason(),
            QStringLiteral("ManagedPaymentSourceObjects do not know if isBankAccount. Please subclass"));
        EXPECT_TRUE(e.userInfo().empty());
    }
    EXPECT_THROW((void)bare.primaryEnvelope(), AbstractMethodException);
    EXPECT_THROW((void)bare.paymentEnvelope(), AbstractMethodException);
    // Cleared means any value other than 0, not just 1; the two predicates are exact opposites on
    // the same key.
    EXPECT_EQ(ManagedPaymentSourceObject::clearedTransactionsPredicate().formatText(),
              Predicate::compare("cleared", Predicate::NotEqual, Value(0)).formatText());
    EXPECT_EQ(ManagedPaymentSourceObject::unclearedTransactionsPredicate().formatText(),
              Predicate::compare("cleared", Predicate::Equal, Value(0)).formatText());
    Value null;
    std::optional<Error> error;
    ManagedPaymentSourceObject* checking = account("Checking");
    // A null adjusting balance is accepted, and the value reads as zero afterwards.
    EXPECT_TRUE(checking->validateAdjustingBalance(null, error));
    EXPECT_EQ(null.toDecimal(), Decimal());
}

} // namespace
