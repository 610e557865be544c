/*
 * Checks how split amounts add up through nested splits to their transaction and on to the
 * budget's balance. A new split gets its starting amount only when posted events are delivered, so
 * tests that rely on that amount call nextTurn after attaching the split. Later changes go through
 * validation and the undo stack, and an undo has to restore the sums above the changed split as
 * well.
 */
#include <QCoreApplication>

#include "model/ManagedSplitRecord.h"
#include "model/TransactionFixture.h"

using namespace vz;
using namespace vz::test;

namespace {

class Splits : public TransactionFixture {
public:
    // A new split of a transaction or of another split, attached as the editor does.
    ManagedSplitRecord* split(ManagedObject* parent) {
        auto* s =
            dynamic_cast<ManagedSplitRecord*>(b.context().insertNewObject(QStringLiteral("SplitRecord")));
        // A parent that is not a transaction must be a split record, since the second cast is
        // unchecked.
        if (auto* t = dynamic_cast<ManagedTransactionObject*>(parent))
            t->addSplitsObject(s);
        else
            static_cast<ManagedSplitRecord*>(parent)->addSplitsObject(s);
        // Runs once the split hangs on its parent; the second split of a transaction gets order 1.
        s->setDefaultOrder();
        return s;
    }
    // Delivers the events posted so far at once, without running an event loop.
    static void nextTurn() { QCoreApplication::sendPostedEvents(); }
    QString setAmount(ManagedSplitRecord* s, const char* amount) { return edit(s, "amount", dec(amount)); }
};

TEST_F(Splits, TheSumsFlowUpTheTreeToTheTransactionAndItsBalance) {
    ManagedTransactionObject* t = txn(TransactionType::Withdrawal, "100", food);
    ManagedSplitRecord* groceries = split(t);
    nextTurn();
    EXPECT_EQ(groceries->amount(), dec("100")); // the only split takes the whole amount
    EXPECT_EQ(groceries->stringValue("name"), QStringLiteral("New Split Record 1"));
    ManagedSplitRecord* household = split(t);
    nextTurn();
    EXPECT_EQ(household->amount(), dec("0"));
    EXPECT_EQ(household->intValue("order"), 1);
    EXPECT_EQ(t->amount(), dec("100"));

    EXPECT_EQ(setAmount(groceries, "60"), QString());
    EXPECT_EQ(setAmount(household, "40"), QString());
    EXPECT_EQ(t->amount(), dec("100"));
    // 60 + 50 = 110: the transaction follows its splits rather than holding them to its former
    // 100, and as a withdrawal it takes the balance to -110.
    EXPECT_EQ(setAmount(household, "50"), QString());
    EXPECT_EQ(t->amount(), dec("110"));
    EXPECT_EQ(balanceOf(food), dec("-110"));
    expectExact("split");

    ManagedSplitRecord* fruit = split(groceries);
    ManagedSplitRecord* bread = split(groceries);
    EXPECT_EQ(fruit->defaultName(), QStringLiteral("Subsplit Record"));
    EXPECT_EQ(setAmount(fruit, "20"), QString());
    EXPECT_EQ(setAmount(bread, "40"), QString());
    // Fruit 30 + bread 40 makes groceries 70, and with household's 50 the transaction reaches 120.
    EXPECT_EQ(setAmount(fruit, "30"), QString());
    EXPECT_EQ(groceries->amount(), dec("70"));
    EXPECT_EQ(t->amount(), dec("120"));
    EXPECT_EQ(balanceOf(food), dec("-120"));
    expectExact("subsplits");
    // Takes back only the last edit: fruit returns to 20, so groceries is 60 again and the
    // transaction 110.
    undo().undo();
    EXPECT_EQ(groceries->amount(), dec("60"));
    EXPECT_EQ(t->amount(), dec("110"));
    expectExact("undone");
    undo().redo();
    EXPECT_EQ(t->amount(), dec("120"));
}

TEST_F(Splits, RemovingASplitResumsAndUndoRestoresBoth) {
    ManagedTransactionObject* t = txn(TransactionType::Withdrawal, "60", food);
    ManagedSplitRecord* a = split(t);
    nextTurn();
    ManagedSplitRecord* inner = split(a);
    nextTurn();
    EXPECT_EQ(inner->amount(), dec("60"));
    {
        // The guard's scope ends before the checks, so the removal and the new sums form one
        // closed undo step.
        UserActionGuard action(&undo());
        a->removeSplitsObject(inner);
    }
    // Losing its last subsplit leaves the split at zero; it does not keep the 60 it had as a sum.
    EXPECT_EQ(a->amount(), dec("0"));
    EXPECT_EQ(t->amount(), dec("0"));
    expectExact("removed");
    undo().undo();
    EXPECT_EQ(a->amount(), dec("60"));
    EXPECT_EQ(t->amount(), dec("60"));
    expectExact("undone");
}

TEST_F(Splits, ASplitMayNotTakeItsTransactionBelowZeroAndAClearedAmountIsZero) {
    ManagedTransactionObject* t = txn(TransactionType::Withdrawal, "10", food);
    ManagedSplitRecord* s = split(t);
    nextTurn();
    // With a single split the transaction would become -11, so the edit is refused and the split
    // keeps its 10.
    EXPECT_EQ(setAmount(s, "-11"), QStringLiteral("Fell short of minimum"));
    EXPECT_EQ(s->amount(), dec("10"));
    ManagedSplitRecord* sub = split(s);
    nextTurn();
    Value cleared;
    std::optional<Error> error;
    // An empty value is accepted and rewritten in place to a zero decimal.
    EXPECT_TRUE(sub->validateValue("amount", cleared, error));
    EXPECT_EQ(cleared, Value(Decimal()));
    // The -11 passes here and flows up into the parent split, as the exported amount below shows.
    EXPECT_EQ(setAmount(sub, "-11"), QString()); // a subsplit has no transaction of its own
    EXPECT_EQ(s->qifString(), QStringLiteral("SNew Split Record 1\n$-11\n"));
}

TEST_F(Splits, ASplitDeletedBeforeTheNextTurnIsLeftAlone) {
    ManagedTransactionObject* t = txn(TransactionType::Withdrawal, "10", food);
    ManagedSplitRecord* s = split(t);
    b.context().deleteObject(s);
    // Completes the deletion while the event posted for the split is still waiting, so nextTurn
    // delivers it after the split has gone.
    b.context().processPendingChanges();
    EXPECT_NO_THROW(nextTurn());
    // The transaction keeps its own 10 and is not summed anew to zero.
    EXPECT_EQ(t->amount(), dec("10"));
}

} // namespace
