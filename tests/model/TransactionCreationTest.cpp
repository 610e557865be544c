/*
 * Checks how transactions are created from a dictionary of values, applied from plan to ledger,
 * and tied to the scheduled item that created them. Creation runs inside an undo guard, so a
 * single undo removes the new transaction together with its effect on the balances. A planned
 * transaction stays out of the balances until it is applied or its future flag is cleared, and
 * that change must also undo as one step. The expectExact calls between the steps check the state
 * reached after each change, undo and redo.
 */
#include "model/ManagedExpenseObject.h"
#include "model/TransactionFixture.h"
#include "platform/NumberFormatters.h"

using namespace vz;
using namespace vz::test;

namespace {

class TransactionCreation : public TransactionFixture {
public:
    ManagedTransactionObject* create(ValueMap values, std::optional<Error>& error) {
        // Closes when create returns, so each call makes its own undo step and a test can take it
        // back with one undo.
        UserActionGuard action(&undo());
        // The map is a copy, and emplace leaves an existing date alone. The default of 2 May 2012
        // therefore serves callers that give none, while a row with a malformed date still gets
        // that date through to the creation.
        values.emplace(QStringLiteral("date"), Value(ymd(2012, 5, 2)));
        return ManagedTransactionObject::createTransactionWithDictionary(values, error, &b.context());
    }
    std::size_t transactionCount() { return b.context().fetch(QStringLiteral("Transaction")).size(); }
};

TEST_F(TransactionCreation, AnEnteredTransactionJoinsItsEnvelopesInOneUndoStep) {
    txn(TransactionType::Deposit, "500", primary);
    std::optional<Error> error;
    ManagedTransactionObject* t = create({{"type", Value(code(TransactionType::Transfer))},
                                          {"amount", dec("100")},
                                          {"name", Value("Groceries money")},
                                          {"envelope", ref(primary)},
                                          {"destinationEnvelope", ref(food)}},
                                         error);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(error);
    EXPECT_EQ(t->intValue("order"), 2); // one more than the envelope's count before
    EXPECT_TRUE(t->boolValue("loaded"));
    // 500 - 100 = 400 at the source, and the same 100 arrives in food.
    EXPECT_EQ(balanceOf(primary), dec("400"));
    EXPECT_EQ(balanceOf(food), dec("100"));
    expectExact("created");
    undo().undo();
    // The opening deposit is the one transaction left; the undo took only the transfer.
    EXPECT_EQ(transactionCount(), 1U);
    EXPECT_EQ(balanceOf(food), dec("0"));
    expectExact("undone");
    undo().redo();
    EXPECT_EQ(balanceOf(food), dec("100"));
    expectExact("redone");
}

TEST_F(TransactionCreation, ARefusedOrMalformedCreationLeavesNothingBehind) {
    // With a maximum of 50, the first row's deposit of 80 is too much. The later rows use small
    // amounts, so each is refused for its own fault and not for the limit.
    b.set(food, {{"maximum", dec("50")}});
    struct Row {
        ValueMap values;
        const char* messageStart;
    };
    // Each row pairs the values with the start of the expected message; the comparison uses
    // startsWith because a message may go on after that.
    const Row rows[] = {
        {{{"type", Value(code(TransactionType::Deposit))}, {"amount", dec("80")}, {"envelope", ref(food)}},
         "Food would be overfunded"},
        {{{"type", Value(code(TransactionType::Deposit))}, {"amount", dec("-3")}, {"envelope", ref(food)}},
         "Transaction amounts cannot be negative"},
        {{{"type", Value(code(TransactionType::Transfer))}, {"amount", dec("3")}, {"envelope", ref(food)}},
         "Transfer transactions must specify a destination budget"},
        {{{"type", Value(code(TransactionType::Deposit))},
          {"amount", dec("3")},
          {"envelope", ref(car)},
          {"destinationEnvelope", ref(food)}},
         "Non-targetted transactions cannot have destination envelopes"},
        {{{"type", Value(code(TransactionType::Deposit))},
          {"amount", dec("3")},
          {"envelope", ref(car)},
          {"date", Value(Day::never())}},
         "Transaction dates must be a calendar date"},
        {{{"type", Value(code(TransactionType::Deposit))},
          {"amount", dec("3")},
          {"envelope", ref(car)},
          {"date", Value("someday")}},
         "Transaction dates must be a calendar date"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.messageStart);
        std::optional<Error> error;
        EXPECT_EQ(create(row.values, error), nullptr);
        // Stops the test here, since the lines below dereference the error.
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->localizedDescription().startsWith(QString::fromLatin1(row.messageStart)))
            << error->localizedDescription().toStdString();
        // No transaction existed before the loop, so a count of zero shows that the refused record
        // did not stay in the context. Every row thus starts from the same empty ledger.
        EXPECT_EQ(transactionCount(), 0U);
        expectExact("refused");
    }
}

TEST_F(TransactionCreation, PlannedTransactionsCountOnlyOnceAppliedAndAnOverfundedBudgetTakesItsCorrection) {
    b.set(food, {{"maximum", dec("40")}});
    txn(TransactionType::Deposit, "500", primary);
    std::optional<Error> error;
    // Direct creation of an entered transfer ignores the correction.
    ManagedTransactionObject* direct = create({{"type", Value(code(TransactionType::Transfer))},
                                               {"amount", dec("100")},
                                               {"envelope", ref(primary)},
                                               {"destinationEnvelope", ref(food)}},
                                              error);
    ASSERT_NE(direct, nullptr);
    // The transfer keeps its full 100 although food may hold only 40. A plain deposit above the
    // maximum is refused instead, as the first row of the test above shows.
    EXPECT_EQ(direct->amount(), dec("100"));
    // Empties food again, so the planned transfer below meets the whole room of 40.
    undo().undo();

    ManagedTransactionObject* planned = create({{"future", Value(true)},
                                                {"type", Value(code(TransactionType::Transfer))},
                                                {"amount", dec("100")},
                                                {"memo", Value(QByteArray("planned"))},
                                                {"envelope", ref(primary)},
                                                {"destinationEnvelope", ref(food)}},
                                               error);
    ASSERT_NE(planned, nullptr);
    // The plan is stored with its full amount but moves no money yet.
    EXPECT_EQ(balanceOf(food), dec("0"));
    expectExact("planned");
    {
        UserActionGuard action(&undo());
        // Applying clears the future flag, marks the transaction as newly applied, cuts the amount
        // and extends the memo, all inside one guard.
        EXPECT_TRUE(planned->applyToLedger());
    }
    EXPECT_FALSE(planned->future());
    EXPECT_TRUE(planned->boolValue("newlyApplied"));
    // Food holds 0 of at most 40, so 40 of the planned 100 fits.
    EXPECT_EQ(planned->amount(), dec("40"));
    // The note is added on a new line after the existing memo, and its amounts go through
    // formatCurrency so that the comparison follows the same formatting.
    EXPECT_EQ(
        planned->memoText(),
        QStringLiteral("planned\nBudget Food would be overfunded. Automatically reducing funding of %1 to %2")
            .arg(formatCurrency(dec("100")), formatCurrency(dec("40"))));
    EXPECT_EQ(balanceOf(food), dec("40"));
    expectExact("applied");
    undo().undo();
    // One undo brings back the flag and the uncut amount together.
    EXPECT_TRUE(planned->future());
    EXPECT_EQ(planned->amount(), dec("100"));
    expectExact("apply undone");
}

TEST_F(TransactionCreation, RelatedTransactionsShareCreatorDateAndFutureFlag) {
    ManagedObject* rent = b.add("Expense", {{"name", "Rent"}});
    // Makes a withdrawal of 10 from food, then sets its future flag and, if one is given, its
    // creator. Without a creator that field is left untouched.
    auto made = [&](Day date, bool planned, ManagedObject* creator) {
        ManagedTransactionObject* t = txn(TransactionType::Withdrawal, "10", food, nullptr, date);
        b.set(t, {{"future", planned}});
        if (creator) b.set(t, {{"creator", ref(creator)}});
        return t;
    };
    ManagedTransactionObject* a = made(ymd(2012, 5, 1), true, rent);
    ManagedTransactionObject* same = made(ymd(2012, 5, 1), true, rent);
    // This one and the next two each differ from a in one respect: entered in the future flag,
    // later in the date, loose in the creator.
    ManagedTransactionObject* entered = made(ymd(2012, 5, 1), false, rent);
    ManagedTransactionObject* later = made(ymd(2012, 5, 2), true, rent);
    ManagedTransactionObject* loose = made(ymd(2012, 5, 1), true, nullptr);
    // A transaction is not listed among its own related ones.
    EXPECT_EQ(a->relatedTransactions(), std::vector<ManagedTransactionObject*>{same});
    // Sharing a date and future flag is not enough: without a creator nothing is related.
    EXPECT_TRUE(loose->relatedTransactions().empty());
    const std::vector<ManagedObject*> sorted = {loose, same, a, entered, later};
    // Picks the same relatives out of a given array, leaving out a itself even though the array
    // contains it.
    EXPECT_EQ(a->relatedTransactionsInArray(sorted), std::vector<ManagedObject*>{same});
    // A planned transaction's new date takes its related transactions along; one undo step.
    EXPECT_EQ(edit(a, "date", Value(ymd(2012, 5, 9))), QString());
    // The related planned transaction moves to the 9th too, while the entered one, though it has
    // the same creator and day, stays on the 1st.
    EXPECT_EQ(same->date(), ymd(2012, 5, 9));
    EXPECT_EQ(entered->date(), ymd(2012, 5, 1));
    undo().undo();
    EXPECT_EQ(same->date(), ymd(2012, 5, 1));
    EXPECT_EQ(a->date(), ymd(2012, 5, 1));
}

} // namespace

namespace {

TEST_F(TransactionCreation, TheCreatorOffersItsAmountAndMovesWithTheFutureFlag) {
    ManagedObject* rent = b.add("Expense", {{"name", "Rent"}, {"amount", dec("75")}});
    b.set(rent, {{"repeatRule", 2}, {"nextDate", ymd(2012, 5, 5)}});
    auto* item = dynamic_cast<RepeatDateObject*>(rent);
    // The cast yields null for a record that is not a repeating item; the test must stop then,
    // because item is dereferenced below.
    ASSERT_NE(item, nullptr);
    ManagedTransactionObject* t = txn(TransactionType::Withdrawal, "0", food, nullptr, ymd(2012, 5, 3));
    EXPECT_EQ(edit(t, "creator", ref(rent)), QString());
    EXPECT_EQ(t->amount(), dec("75")); // a zero amount takes the creator's
    EXPECT_EQ(balanceOf(food), dec("-75"));
    // The creator and the amount it supplied go back in one step.
    undo().undo();
    EXPECT_EQ(t->amount(), dec("0"));
    EXPECT_EQ(t->creator(), nullptr);
    undo().redo();

    // Another type that the creator's kind still offers keeps it; one that does not clears it.
    EXPECT_EQ(edit(t, "type", Value(code(TransactionType::Charge))), QString());
    // A charge is still a type this expense offers, so the link stays.
    EXPECT_EQ(t->creator(), rent);
    EXPECT_EQ(edit(t, "type", Value(code(TransactionType::Deposit))), QString());
    // A deposit is not offered by an expense, so the edit itself drops the creator.
    EXPECT_EQ(t->creator(), nullptr);
    // Undoing the type change restores the creator it cleared, and the type is a charge again
    // until the edit below.
    undo().undo();
    EXPECT_EQ(t->creator(), rent);
    EXPECT_EQ(edit(t, "type", Value(code(TransactionType::Withdrawal))), QString());

    // A planned occurrence of the 5th, mapped to the 3rd: entering it moves the schedule past the 5th.
    b.set(t, {{"eventDate", ymd(2012, 5, 5)}, {"future", true}});
    EXPECT_EQ(item->upcomingDate(), ymd(2012, 5, 5)); // planning it never moves the schedule later
    expectExact("planned");
    EXPECT_EQ(edit(t, "future", Value(false)), QString());
    // The schedule moves on from the event date: 5 May becomes 5 June under repeat rule 2. The
    // transaction's own date, the 3rd, does not set the new day.
    EXPECT_EQ(item->upcomingDate(), ymd(2012, 6, 5));
    EXPECT_TRUE(t->boolValue("newlyApplied"));
    expectExact("entered");
    undo().undo();
    // The schedule returns to 5 May in the same undo that makes the transaction planned again.
    EXPECT_EQ(item->upcomingDate(), ymd(2012, 5, 5));
    EXPECT_TRUE(t->future());
    expectExact("entry undone");
}

} // namespace
