/*
 * Checks what moving money does to transactions, balances, alerts and the undo stack, from balance
 * adjustments and transfers to debt payments, archiving and deletion. A typical test builds its
 * starting state with txn, makes the move inside a UserActionGuard, inspects the resulting
 * transaction and undoes the move to find the former balances again. The guard's scope turns
 * several changes into one undo step, so it has to end before undo() is called. Alerts pile up in
 * the fixture across moves, so a test that makes several clears them in between. The sharing of a
 * payment among line items is also checked alone, on plain numbers without a document.
 */
#include "debts/PaymentSpread.h"
#include "model/TransactionFixture.h"
#include "platform/NumberFormatters.h"

using namespace vz;
using namespace vz::test;

namespace {

// Both helpers take the money out of primary and date the move with the same day. The guard covers
// just the one call and has ended when the helper returns, so a test can inspect the move and then
// revert it with a single undo().
class MoneyMoves : public TransactionFixture {
public:
    const Day day = ymd(2012, 5, 3);
    ManagedBudgetObject::MoneyMove transfer(const char* amount, ManagedBudgetObject* to) {
        UserActionGuard action(&undo());
        return primary->transfer(dec(amount), to, day);
    }
    ManagedBudgetObject::MoneyMove pay(const char* amount) {
        UserActionGuard action(&undo());
        // The debt is passed as the owner of its line items, not as one envelope. The cast is
        // checked at run time and would hand over a null pointer if visa were not an
        // EnvelopeOwner.
        return primary->pay(dec(amount), dynamic_cast<EnvelopeOwner*>(visa), day);
    }
};

TEST_F(MoneyMoves, AManualAdjustmentRecordsTheDifference) {
    txn(TransactionType::Deposit, "120", food);
    struct Row {
        const char* target;
        TransactionType type;
        const char* amount;
    };
    // Both rows start from a balance of 120, because the undo at the end of the loop body restores
    // it. A target of 100 needs a withdrawal of 20, a target of 150 a deposit of 30; the amount is
    // positive either way and the type carries the direction.
    for (const Row& row :
         {Row{"100", TransactionType::Withdrawal, "20"}, Row{"150", TransactionType::Deposit, "30"}}) {
        SCOPED_TRACE(row.target);
        // Declared outside the inner block so that the result outlives the guard and can be
        // checked once the action is closed.
        ManagedBudgetObject::MoneyMove move;
        {
            UserActionGuard action(&undo());
            move = food->adjustBalance(dec(row.target), day, QStringLiteral("Audit Adjustment"), true);
        }
        ASSERT_NE(move.transaction, nullptr);
        EXPECT_EQ(move.transaction->type(), row.type);
        EXPECT_EQ(move.transaction->amount(), dec(row.amount));
        EXPECT_EQ(move.transaction->stringValue("name"), QStringLiteral("Audit Adjustment"));
        EXPECT_EQ(move.transaction->cleared(), 1);
        EXPECT_EQ(balanceOf(food), dec(row.target));
        expectExact("adjusted");
        undo().undo();
        EXPECT_EQ(balanceOf(food), dec("120"));
    }
    // The balance is 120 again after the last undo, so the difference is 0 and no transaction is
    // made.
    EXPECT_EQ(food->adjustBalance(dec("120"), day, QStringLiteral("x"), false).transaction, nullptr);
    // The account's own balance edit adjusts its primary budget.
    checking->setAdjustingBalance(Value(dec("200")));
    // Food still holds 120 of the account's money, so reaching 200 takes 200 - 120 = 80, and that
    // lands on the primary budget while Food stays as it is.
    EXPECT_EQ(balanceOf(primary), dec("80"));
    expectExact("account adjusted");
}

TEST_F(MoneyMoves, ATransferIsReducedToTheTargetsRoomOrCancelled) {
    txn(TransactionType::Deposit, "1000", primary);
    // With a maximum of 500 and a balance of 450, Food has room for 50 more. That is what remains
    // of the 100 requested below.
    b.set(food, {{"maximum", dec("500")}});
    txn(TransactionType::Deposit, "450", food);
    ManagedBudgetObject::MoneyMove move = transfer("100", food);
    ASSERT_NE(move.transaction, nullptr);
    EXPECT_EQ(move.transaction->amount(), dec("50"));
    EXPECT_EQ(move.transaction->stringValue("name"), QStringLiteral("Transfer to Food"));
    EXPECT_EQ(alertTitles(), QStringList{"Transfer automatically reduced"});
    // The message names three amounts in a fixed order: the 100 requested, the maximum of 500 and
    // the 50 really moved.
    EXPECT_EQ(alerts[0].message,
              QStringLiteral("Could not transfer %1 - would exceed budget maximum of %2.\n"
                             "Automatically reduced transfer to %3")
                  .arg(formatCurrency(dec("100")), formatCurrency(dec("500")), formatCurrency(dec("50"))));
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Transfer"));
    expectExact("reduced");

    // The list keeps the alerts of earlier moves, so without this the next comparison would also
    // find the title of the reduced transfer.
    alerts.clear();
    move = transfer("100", food); // now at its maximum
    EXPECT_EQ(move.transaction, nullptr);
    // Room of 0 is a case of its own: the transfer is cancelled instead of being reduced to a
    // transaction of 0.
    EXPECT_EQ(alertTitles(), QStringList{"Transfer Canceled"});
    alerts.clear();
    // An amount of 0 fails for itself, with a different title, since car has no maximum that could
    // have cut it down.
    move = transfer("0", car);
    EXPECT_EQ(move.transaction, nullptr);
    EXPECT_EQ(alertTitles(), QStringList{"Transfer failed"});
    // The returned move carries its own alerts, so a caller can learn the reason for a null
    // transaction without looking at the fixture's list.
    EXPECT_EQ(move.alerts.size(), 1U);
    alerts.clear();
    move = transfer("700", car); // no maximum: never reduced
    ASSERT_NE(move.transaction, nullptr);
    EXPECT_EQ(move.transaction->amount(), dec("700"));
    expectExact("moved");
    // Two undos are enough for four attempts: the first takes back the 700, the second the 50. The
    // cancelled and the failed transfer left no undo step, otherwise Food would not be back at 450
    // here.
    undo().undo();
    undo().undo();
    EXPECT_EQ(balanceOf(food), dec("450"));
    EXPECT_EQ(balanceOf(primary), dec("1000"));
    expectExact("undone");
}

TEST_F(MoneyMoves, APaymentIsReducedToTheDebtsBalance) {
    txn(TransactionType::Deposit, "1000", primary);
    txn(TransactionType::Charge, "250", purchases);
    // The debt owes 250, so a payment of 300 is cut by 50 and brings the balance to exactly 0
    // instead of into credit.
    ManagedBudgetObject::MoneyMove move = pay("300");
    ASSERT_NE(move.transaction, nullptr);
    EXPECT_EQ(move.transaction->amount(), dec("250"));
    // The payment was addressed to visa, but the transaction ends at one of its line items, the
    // one that carries the charge.
    EXPECT_EQ(move.transaction->destinationEnvelope(), purchases);
    EXPECT_EQ(move.transaction->stringValue("name"), QStringLiteral("Payment to Visa"));
    EXPECT_EQ(alertTitles(), QStringList{"Payment automatically reduced"});
    EXPECT_EQ(balanceOf(purchases), dec("0"));
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Payment"));
    expectExact("paid");
    alerts.clear();
    move = pay("10"); // the debt is at 0 now
    EXPECT_EQ(move.transaction, nullptr);
    // Two alerts come from one attempt: the 10 is first reduced to the debt's balance of 0, and
    // the reduced amount is then refused.
    EXPECT_EQ(alertTitles(), (QStringList{"Payment automatically reduced", "Payment failed"}));
    // The second message therefore quotes the reduced amount, a zero Decimal, as the one
    // attempted, not the 10 that was asked for.
    EXPECT_EQ(move.alerts[1].message,
              QStringLiteral("Must pay more than $0.\nAttempted to pay %1.").arg(formatCurrency(Decimal())));
}

// Archiving a budget that holds money hands it to the primary budget; a negative balance is
// made up from the primary budget.
TEST_F(MoneyMoves, ArchivingABudgetMovesItsBalanceToThePrimaryBudget) {
    txn(TransactionType::Deposit, "1000", primary);
    txn(TransactionType::Deposit, "30", food);
    txn(TransactionType::Withdrawal, "20", car);
    struct Row {
        ManagedBudgetObject* budget;
        const char* primaryAfter;
    };
    // Food's 30 raises the primary budget from 1000 to 1030, while car's -20 is covered from it
    // and leaves 980. The undo in the loop body puts the primary budget back to 1000 before the
    // second row.
    for (const Row& row : {Row{food, "1030"}, Row{car, "980"}}) {
        SCOPED_TRACE(row.budget->stringValue("name").toStdString());
        const Decimal before = balanceOf(row.budget);
        // An accepted edit is expected to answer with an empty string. If it is refused the test
        // stops here, as the later checks would mean nothing.
        ASSERT_EQ(edit(row.budget, "archived", Value(true)), QString());
        EXPECT_TRUE(row.budget->isArchivedObject());
        EXPECT_EQ(balanceOf(row.budget), dec("0"));
        EXPECT_EQ(balanceOf(primary), dec(row.primaryAfter));
        expectExact("archived");
        // One undo has to bring back both the archived flag and the two balances, so the money
        // must move in the same step as the edit.
        undo().undo();
        EXPECT_FALSE(row.budget->isArchivedObject());
        EXPECT_EQ(balanceOf(row.budget), before);
        EXPECT_EQ(balanceOf(primary), dec("1000"));
        expectExact("undone");
    }
}

TEST(PaymentSpreading, SharesFillLineItemsInOrderAndTheRestGoesToThePrimary) {
    // A line is written as the amount it owes and whether it is the primary line item. The
    // expected shares stand in the same order as the lines.
    struct Row {
        const char* what;
        std::vector<SpreadLine> lines;
        const char* principal;
        std::vector<const char*> shares;
    };
    // In each row the shares add up to the principal. With 100 on the primary, 50 on the other
    // line and 200 paid, both are filled and the 50 left over goes on top of the primary: 150 and
    // 50. In the third row the primary owes 0 and takes no share, so the last line gets the
    // remaining 50. A balance of -20 counts as nothing owed: 50 and 30 are filled, and the other
    // 20 makes the primary's share 70.
    const Row rows[] = {
        {"primary first", {{dec("100"), true}, {dec("50"), false}}, "200", {"150", "50"}},
        {"primary last", {{dec("100"), false}, {dec("50"), true}}, "200", {"100", "100"}},
        {"last takes the rest without a primary share",
         {{dec("100"), false}, {dec("0"), true}, {dec("0"), false}},
         "150",
         {"100", "0", "50"}},
        {"escrow left out (principal 180)", {{dec("100"), true}, {dec("50"), false}}, "180", {"130", "50"}},
        {"a credit balance gets nothing",
         {{dec("-20"), false}, {dec("50"), true}, {dec("30"), false}},
         "100",
         {"0", "70", "30"}},
        {"fits exactly",
         {{dec("100"), true}, {dec("50"), false}, {dec("30"), false}},
         "180",
         {"100", "50", "30"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<Decimal> expected;
        for (const char* s : row.shares)
            expected.push_back(dec(s));
        EXPECT_EQ(spreadPayment(row.lines, dec(row.principal)), expected);
    }
    // A single line item has nothing to share with, even though 50 is more than the 10 owed. With
    // two, a payment equal to the balance still stays whole, and one cent more makes it spread.
    EXPECT_FALSE(paymentNeedsSpreading(1, dec("10"), dec("50")));
    EXPECT_FALSE(paymentNeedsSpreading(2, dec("50"), dec("50")));
    EXPECT_TRUE(paymentNeedsSpreading(2, dec("50"), dec("50.01")));
}

// The payment starts within the line item's balance; raising it past zero spreads it.
TEST_F(MoneyMoves, AnOverpayingPaymentIsSharedAndEveryLineItemStaysExact) {
    txn(TransactionType::Charge, "100", purchases);
    txn(TransactionType::Charge, "50", advance);
    ManagedTransactionObject* payment = txn(TransactionType::Payment, "40", primary, advance);
    EXPECT_TRUE(payment->toMany(QStringLiteral("transactionLineItems")).empty());
    // The line items are read anew at each call, so the same lambda serves after the edit, the
    // undo and the redo. Keying by destination makes the comparison independent of the order in
    // which they are stored.
    auto shares = [payment] {
        std::map<ManagedObject*, Decimal> out;
        for (ManagedObject* share : payment->toMany(QStringLiteral("transactionLineItems")))
            out[share->toOne(QStringLiteral("destinationEnvelope"))] = share->decimalValueOrZero("amount");
        return out;
    };
    // Of the 200, 100 fills purchases and 50 fills advance; the last 50 goes to purchases as well,
    // making 150. That overpays purchases, whose balance becomes 100 - 150 = -50.
    const std::map<ManagedObject*, Decimal> spread{{purchases, dec("150")}, {advance, dec("50")}};
    ASSERT_EQ(edit(payment, "amount", dec("200")), QString());
    EXPECT_EQ(shares(), spread);
    EXPECT_EQ(balanceOf(purchases), dec("-50"));
    EXPECT_EQ(balanceOf(advance), dec("0"));
    expectExact("spread");
    undo().undo();
    EXPECT_TRUE(shares().empty());
    // Without the line items the payment counts as a whole against advance again, at its old
    // amount: 50 - 40 = 10.
    EXPECT_EQ(balanceOf(advance), dec("10"));
    expectExact("spread undone");
    undo().redo();
    EXPECT_EQ(shares(), spread);
    expectExact("spread redone");
}

TEST_F(MoneyMoves, DeletingAnAccountLeavesTheOtherSideOneSidedAndUndoBringsItBack) {
    txn(TransactionType::Deposit, "1000", primary);
    // One transfer leaves the account that is to be deleted and the next one enters it, so both
    // ways of losing a side are covered.
    ManagedTransactionObject* out = txn(TransactionType::Transfer, "300", primary, rainy);
    ManagedTransactionObject* in = txn(TransactionType::Transfer, "40", rainy, food);
    txn(TransactionType::Charge, "500", purchases); // the payment stays within the balance
    ManagedTransactionObject* card = txn(TransactionType::Payment, "100", primary, purchases);
    // These 15 are part of the payment of 100 but do not lower the debt, so purchases owes 500 -
    // 85 = 415.
    b.set(card, {{"escrowAmount", dec("10")}, {"annualFeeAmount", dec("5")}});
    expectExact("before");
    {
        // The cleanup rewrites the transactions and has to run while the account still exists.
        // Sharing one guard with the deletion lets a single undo restore both.
        UserActionGuard action(&undo());
        ASSERT_TRUE(checking->cleanupBeforeDelete());
        b.context().deleteObject(checking);
    }
    // The source is gone, so the surviving target moves from destinationEnvelope to envelope and
    // the transfer becomes a deposit there. The memo keeps the trace of what it was.
    EXPECT_EQ(out->type(), TransactionType::Deposit);
    EXPECT_EQ(out->envelope(), rainy);
    EXPECT_EQ(out->destinationEnvelope(), nullptr);
    EXPECT_TRUE(out->memoText().startsWith(QStringLiteral("Originally a Transfer from ")))
        << out->memoText().toStdString();
    // Here the source survives, so the envelope can stay and losing the target turns the transfer
    // into a withdrawal.
    EXPECT_EQ(in->type(), TransactionType::Withdrawal);
    EXPECT_EQ(in->destinationEnvelope(), nullptr);
    EXPECT_EQ(card->type(), TransactionType::CashBackBonus);
    EXPECT_EQ(card->amount(), dec("85")); // the debt took only the principal part
    EXPECT_EQ(balanceOf(rainy), dec("260"));
    // This is the same 415 as before the deletion. Had the amount stayed at 100 once the escrow
    // and fee parts no longer applied, the debt would have dropped to 400.
    EXPECT_EQ(balanceOf(purchases), dec("415"));
    // The envelopes that remain agree with a fresh computation.
    for (ManagedEnvelopeObject* e : {static_cast<ManagedEnvelopeObject*>(rainy), purchases, advance})
        EXPECT_EQ(e->unfilteredCachedBalanceInfo(), e->auditedBalanceForTransactions(expectedMembers(e)));
    undo().undo();
    EXPECT_EQ(out->type(), TransactionType::Transfer);
    EXPECT_EQ(out->envelope(), primary);
    EXPECT_EQ(out->destinationEnvelope(), rainy);
    // The full payment is back, including the 15 that never reached the debt, and the primary
    // budget is at 1000 - 300 - 100 = 600 again.
    EXPECT_EQ(card->amount(), dec("100"));
    EXPECT_EQ(balanceOf(primary), dec("600"));
    EXPECT_EQ(balanceOf(purchases), dec("415"));
    expectExact("undone");
}

} // namespace

namespace {

TEST_F(MoneyMoves, DeletingADebtLeavesItsPaymentsAsWithdrawalsAndDropsPlannedOnes) {
    txn(TransactionType::Deposit, "1000", primary);
    ManagedTransactionObject* card = txn(TransactionType::Payment, "100", primary, purchases);
    ManagedTransactionObject* planned = txn(TransactionType::Payment, "60", primary, advance);
    // The future flag is what separates the two payments: this one has not happened yet, so it is
    // removed with the debt, while the other has moved money and must be kept.
    b.set(planned, {{"future", true}});
    {
        UserActionGuard action(&undo());
        ASSERT_TRUE(visa->cleanupBeforeDelete());
        b.context().deleteObject(visa);
    }
    // Gone from the context (a record never saved leaves it at once).
    EXPECT_TRUE(planned->isDeleted() || planned->managedObjectContext() == nullptr);
    EXPECT_EQ(card->type(), TransactionType::Withdrawal);
    // The paying side survives, so the envelope is unchanged and the money stays spent: 1000 - 100
    // = 900. The planned 60 has no part in that balance.
    EXPECT_EQ(card->envelope(), primary);
    EXPECT_EQ(card->destinationEnvelope(), nullptr);
    EXPECT_TRUE(card->memoText().startsWith(QStringLiteral("Originally a Payment to ")))
        << card->memoText().toStdString();
    EXPECT_EQ(balanceOf(primary), dec("900"));
    EXPECT_EQ(primary->unfilteredCachedBalanceInfo(),
              primary->auditedBalanceForTransactions(expectedMembers(primary)));
    undo().undo();
    EXPECT_FALSE(planned->isDeleted());
    // The undo returns the very same object to the context, so the pointer taken before the
    // deletion can be used again.
    EXPECT_EQ(planned->managedObjectContext(), &b.context());
    EXPECT_EQ(card->type(), TransactionType::Payment);
    EXPECT_EQ(card->destinationEnvelope(), purchases);
    expectExact("undone");
}

} // namespace
