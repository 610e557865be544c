/*
 * Checks user edits of a transaction against the balances they touch: accepted edits with undo and
 * redo, refused input, warnings, the cleared flag, saving and the filtered balance. The tests
 * build records through the fixture and change them with edit, which returns an empty string or
 * the refusal text. They then compare balances with worked figures and with expectExact's fresh
 * computation. Building leaves no undo steps, so the undo stack holds just the edits a test makes.
 * Changes made with b.set are preparation, not user edits.
 */
#include <functional>

#include "model/TransactionFixture.h"
#include "platform/Exception.h"
#include "platform/NumberFormatters.h"

using namespace vz;
using namespace vz::test;

namespace {

// Adds nothing to the fixture; the derived name gives these tests a suite of their own, and SetUp
// builds a new document before each test.
class TransactionEditing : public TransactionFixture {};

// Each edit, then its undo, then its redo, leaves every balance equal to a fresh computation
// and the edited values where they belong.
TEST_F(TransactionEditing, EveryEditUndoneAndRedoneKeepsEveryBalanceExact) {
    // Starting figures: the primary budget holds 1000 - 300 - 150 = 550, Food -45.50, Rainy day
    // 300, and Purchases stands at 500 + 80 - 150 = 430. The expected values of the steps follow
    // from these.
    ManagedTransactionObject* pay = txn(TransactionType::Deposit, "1000", primary);
    ManagedTransactionObject* groceries = txn(TransactionType::Withdrawal, "45.50", food);
    ManagedTransactionObject* toSavings = txn(TransactionType::Transfer, "300", primary, rainy);
    txn(TransactionType::Charge, "500", purchases); // every payment amount below stays within it
    ManagedTransactionObject* card = txn(TransactionType::Payment, "150", primary, purchases);
    ManagedTransactionObject* charge = txn(TransactionType::Charge, "80", purchases);
    expectExact("built");

    // expectDone runs twice, after the edit and again after the redo, so it must read the state
    // and not change it.
    struct Step {
        const char* what;
        std::function<QString()> edit;
        std::function<void()> expectDone;
    };
    // The steps build on one another, since a redone edit stays in force for the next. The second
    // takes the primary budget to -1000 - 300 - 150 = -1450; the fourth needs Food at 0, where the
    // third left it, to end at 300. Marking the charge of 80 as planned takes it out of Purchases,
    // 430 - 80 = 350, and the smaller payment then gives 500 - 100 = 400. Another order needs
    // other figures.
    const Step steps[] = {
        {"amount", [&] { return edit(groceries, "amount", dec("60")); },
         [&] { EXPECT_EQ(balanceOf(food), dec("-60")); }},
        {"deposit becomes withdrawal",
         [&] { return edit(pay, "type", Value(code(TransactionType::Withdrawal))); },
         [&] { EXPECT_EQ(balanceOf(primary), dec("-1450")); }},
        {"move to another budget", [&] { return edit(groceries, "envelope", ref(car)); },
         [&] {
             EXPECT_EQ(balanceOf(food), dec("0"));
             EXPECT_EQ(balanceOf(car), dec("-60"));
         }},
        {"another destination", [&] { return edit(toSavings, "destinationEnvelope", ref(food)); },
         [&] {
             EXPECT_EQ(balanceOf(rainy), dec("0"));
             EXPECT_EQ(balanceOf(food), dec("300"));
         }},
        {"transfer becomes deposit",
         [&] { return edit(toSavings, "type", Value(code(TransactionType::Deposit))); },
         [&] {
             // The change of type also clears the destination within the same undo step, and Food
             // loses the 300 it had received.
             EXPECT_EQ(toSavings->destinationEnvelope(), nullptr);
             EXPECT_EQ(balanceOf(food), dec("0"));
         }},
        {"date", [&] { return edit(card, "date", Value(ymd(2012, 6, 1))); },
         [&] { EXPECT_EQ(card->date(), ymd(2012, 6, 1)); }},
        {"cleared", [&] { return edit(card, "clearedByInterface", Value(1)); },
         [&] { EXPECT_EQ(card->cleared(), 1); }},
        {"planned", [&] { return edit(charge, "future", Value(true)); },
         [&] { EXPECT_EQ(balanceOf(purchases), dec("350")); }},
        {"payment amount", [&] { return edit(card, "amount", dec("100")); },
         [&] { EXPECT_EQ(balanceOf(purchases), dec("400")); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // ASSERT rather than EXPECT: after a refused edit the undo below would take back an
        // earlier step, and the later figures would no longer hold.
        ASSERT_EQ(step.edit(), QString());
        step.expectDone();
        expectExact("done");
        const std::size_t held = undo().undoCount();
        // The first undo() is the fixture's accessor for the manager, the second the manager's own
        // call that takes back one step.
        undo().undo();
        EXPECT_EQ(undo().undoCount(), held - 1); // one edit, one step
        expectExact("undone");
        undo().redo();
        step.expectDone();
        expectExact("redone");
    }
    // The nine edits are still in force after their redos. Undoing them in turn must lead back to
    // the starting figures, 550 for the primary budget, and to the transfer's first destination.
    while (undo().canUndo())
        undo().undo();
    expectExact("all undone");
    EXPECT_EQ(balanceOf(primary), dec("550"));
    EXPECT_EQ(toSavings->destinationEnvelope(), rainy);
}

TEST_F(TransactionEditing, BadInputIsRefusedWithAClearMessageAndChangesNothing) {
    ManagedTransactionObject* t = txn(TransactionType::Withdrawal, "40", food);
    ManagedTransactionObject* transfer = txn(TransactionType::Transfer, "25", primary, food);
    DocumentBuilder other;
    // Belongs to a second document, so that a reference across documents can be tried.
    auto* stranger = other.addAs<ManagedEnvelopeObject>("Budget", {{"name", "Elsewhere"}});
    ManagedObject* split = b.add("SplitRecord", {{"amount", dec("30")}});
    // One split of 30 matches this withdrawal of 30. From then on the amount is tied to the
    // splits, and an edit to 90 is refused.
    ManagedTransactionObject* divided = txn(TransactionType::Withdrawal, "30", car);
    b.set(split, {{"parent", ref(divided)}});
    ManagedTransactionObject* payment = txn(TransactionType::Payment, "100", primary, purchases);
    // With 60 in escrow, a payment of 100 has 40 left for fees. A fee of 60 is therefore too much,
    // and so is lowering the payment itself to 50.
    b.set(payment, {{"escrowAmount", dec("60")}});

    const QString escrowed = QStringLiteral("The amount escrowed cannot be greater than the payment of %1");
    const QString fees =
        QStringLiteral("The amount paid towards fees cannot be greater than the payment of %1");
    struct Row {
        ManagedObject* record;
        const char* key;
        Value value;
        QString message;
    };
    // Messages with a figure quote the payment amount that would apply: the new 50 when the amount
    // is edited, the standing 100 when the escrow or the fee is.
    const Row rows[] = {
        {t, "amount", Value("abc"), "amount has a value of the wrong type."},
        {t, "amount", dec("-5"), "Transaction amounts cannot be negative"},
        {t, "amount", dec("1.234"), "Transaction amounts cannot have more than 2 decimal places"},
        {divided, "amount", dec("90"), "The amount of a split transaction is the sum of its splits"},
        {payment, "amount", dec("50"), escrowed.arg(formatCurrency(dec("50")))},
        {payment, "annualFeeAmount", dec("60"), fees.arg(formatCurrency(dec("100")))},
        {payment, "escrowAmount", dec("-50"), escrowed.arg(formatCurrency(dec("100")))},
        {t, "envelope", ref(stranger), "The envelope Elsewhere belongs to another document"},
        {t, "date", Value(Day::never()), "Transaction dates must be a calendar date"},
        {t, "date", Value("tomorrow"), "date has a value of the wrong type."},
        {transfer, "destinationEnvelope", Value(), "Transfer transactions must specify a destination budget"},
        {transfer, "destinationEnvelope", ref(primary), "You cannot transfer to the same budget"},
    };
    expectExact("before");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const Value before = row.record->valueForKey(QString::fromLatin1(row.key));
        EXPECT_EQ(edit(row.record, row.key, row.value), row.message);
        // A refusal must leave no undo step. The check can stand inside the loop because no row is
        // expected to succeed and the building above recorded nothing.
        EXPECT_FALSE(undo().canUndo());
        EXPECT_EQ(row.record->valueForKey(QString::fromLatin1(row.key)), before);
    }
    expectExact("after");
}

TEST_F(TransactionEditing, TypeChangesAskTheEnvelopeForTheSwingOfTheCountedAmount) {
    ManagedTransactionObject* deposit = txn(TransactionType::Deposit, "100", food);
    // Deposit to Withdrawal swings -200: Checking goes from 100 to -100, a warning.
    EXPECT_EQ(edit(deposit, "type", Value(code(TransactionType::Withdrawal))), QString());
    // ASSERT keeps alerts[0] below from being read out of an empty list.
    ASSERT_EQ(alertTitles(), QStringList{"Warning"});
    EXPECT_TRUE(alerts[0].message.contains(formatCurrency(dec("-100")))) << alerts[0].message.toStdString();
    // Back to a Deposit of 100 with the recorded alerts dropped, so the second change starts from
    // the same state and its alerts are counted alone.
    undo().undo();
    alerts.clear();
    // Deposit to Invalid swings only -100: Checking ends at 0, no warning.
    EXPECT_EQ(edit(deposit, "type", Value(code(TransactionType::Invalid))), QString());
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(balanceOf(food), dec("0"));
    expectExact("invalid");
}

TEST_F(TransactionEditing, OverfundingABudgetIsRefusedAndADestinationNeedsATargetedType) {
    // With a limit of 50, moving the deposit of 40 in fits, but raising it to 60 afterwards does
    // not.
    b.set(car, {{"maximum", dec("50")}});
    ManagedTransactionObject* t = txn(TransactionType::Deposit, "40", food);
    EXPECT_TRUE(edit(t, "envelope", ref(car)).isEmpty());
    EXPECT_TRUE(edit(t, "amount", dec("60")).startsWith("Car would be overfunded"));
    EXPECT_EQ(t->amount(), dec("40"));
    try {
        // Set directly and not through edit, so the refusal arrives as an exception instead of a
        // returned text.
        t->setValueForKey("destinationEnvelope", ref(food));
        ADD_FAILURE() << "a deposit cannot have a destination";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.reason(), QStringLiteral("Non-targetted transactions cannot have destination envelopes"));
    }
    EXPECT_EQ(t->destinationEnvelope(), nullptr);
    // The direct call ran outside edit, so the test ends the event group itself before it reads
    // the nesting level.
    undo().endEventGroup();
    EXPECT_EQ(undo().groupingLevel(), 0); // the refusing setter left no group open
    expectExact("after the refusals");
}

TEST_F(TransactionEditing, PartlyClearedStaysOnlyWhereTheOtherSideClearsOnItsOwn) {
    struct Row {
        ManagedTransactionObject* t;
        long long expected;
    };
    // -1 stands for partly cleared. It survives the transfer from Checking to Savings, while a
    // withdrawal or a transfer within Checking becomes 1.
    const Row rows[] = {
        {txn(TransactionType::Withdrawal, "5", food), 1},
        {txn(TransactionType::Transfer, "5", primary, food), 1},
        {txn(TransactionType::Transfer, "5", primary, rainy), -1},
        {txn(TransactionType::Payment, "5", primary, purchases), 1}, // the debt is not revolving
    };
    for (const Row& row : rows) {
        Value v(-1);
        std::optional<Error> error;
        // validateValue returns true and may still rewrite v in place, so the value is checked
        // too. v starts at -1 anew for each row.
        EXPECT_TRUE(row.t->validateValue("cleared", v, error));
        EXPECT_EQ(v, Value(row.expected));
    }
    // Once the debt is revolving, the same payment may stay partly cleared.
    b.set(visa, {{"isRevolving", true}});
    Value v(-1);
    std::optional<Error> error;
    EXPECT_TRUE(rows[3].t->validateValue("cleared", v, error));
    EXPECT_EQ(v, Value(-1));
}

} // namespace

namespace {

TEST_F(TransactionEditing, ATransferLeftWithoutATargetCannotBeSaved) {
    ManagedTransactionObject* t = txn(TransactionType::Deposit, "100", food);
    // The change of type is accepted while the destination is still missing; save enforces that
    // rule. Type and destination can thus be set by two separate edits.
    EXPECT_EQ(edit(t, "type", Value(code(TransactionType::Transfer))), QString());
    try {
        b.save();
        ADD_FAILURE() << "a transfer without a destination was saved";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(
            QString::fromUtf8(e.what()).contains("Transfer transactions must specify a destination budget"));
    }
    EXPECT_EQ(edit(t, "destinationEnvelope", ref(car)), QString());
    EXPECT_NO_THROW(b.save());
    expectExact("saved");
}

} // namespace

namespace {

TEST_F(TransactionEditing, AMoveIsCheckedWithTheTypeTheNewEnvelopeGivesIt) {
    b.set(savings, {{"liquid", false}}); // its budgets default to Deposit
    b.set(rainy, {{"maximum", dec("50")}});
    txn(TransactionType::Deposit, "50", rainy);
    ManagedTransactionObject* charge = txn(TransactionType::Charge, "100", purchases);
    // The charge would arrive as a Deposit, and 50 + 100 = 150 is over the maximum of 50. The
    // refusal must leave both envelope and type as they were.
    EXPECT_TRUE(edit(charge, "envelope", ref(rainy)).startsWith("Rainy day would be overfunded"));
    EXPECT_EQ(charge->envelope(), purchases);
    EXPECT_EQ(charge->type(), TransactionType::Charge);
    // An empty value removes the maximum, so the same move now goes through.
    b.set(rainy, {{"maximum", Value()}});
    EXPECT_EQ(edit(charge, "envelope", ref(rainy)), QString());
    EXPECT_EQ(charge->type(), TransactionType::Deposit);
    EXPECT_EQ(balanceOf(rainy), dec("150"));
    expectExact("moved");
    // One undo brings back both the envelope and the type, since the move changed them in one
    // step.
    undo().undo();
    EXPECT_EQ(charge->type(), TransactionType::Charge);
    EXPECT_EQ(charge->envelope(), purchases);
    expectExact("undone");
}

TEST_F(TransactionEditing, ANewDateMovesTheTransactionOutOfTheCurrentFilterAtOnce) {
    const Predicate recent =
        Predicate::compare(QStringLiteral("date"), Predicate::GreaterOrEqual, Value(ymd(2012, 5, 1)));
    // The filter admits dates from 1 May 2012: the transaction counts on 2 May and drops out when
    // it is moved to 1 April.
    b.document().setCurrentLedgerFilter(recent);
    ManagedTransactionObject* t = txn(TransactionType::Withdrawal, "30", food, nullptr, ymd(2012, 5, 2));
    b.set(t, {{"cleared", 1}});
    ASSERT_TRUE(food->filteredCachedBalanceInfo());
    EXPECT_EQ(food->filteredCachedBalanceInfo()->balance, dec("-30"));
    EXPECT_EQ(edit(t, "date", Value(ymd(2012, 4, 1))), QString());
    // With its one transaction filtered out, Food must match the balance info of an empty list,
    // while the unfiltered balance stays at -30.
    EXPECT_EQ(food->filteredCachedBalanceInfo(), food->auditedBalanceForTransactions({}));
    EXPECT_EQ(balanceOf(food), dec("-30"));
    undo().undo();
    EXPECT_EQ(food->filteredCachedBalanceInfo()->balance, dec("-30"));
}

} // namespace
