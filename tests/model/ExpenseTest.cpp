// An expense paid from a bank account or charged to a debt in a run, its event dates moved
// back to the payday that pays it, its warnings and colours, defaulting and validation of its
// payment source, the advance row and the share tooltip.

#include <gtest/gtest.h>

#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "model/ColorPalette.h"
#include "model/ManagedBudgetObject.h"
#include "model/ScheduledFixture.h"
#include "platform/VedazazException.h"
#include "platform/store/UndoManager.h"

using namespace vz;
using vz::test::dec;
using vz::test::ymd;

namespace {

// Adds a credit card to the scheduled fixture. The tests build objects in the document, call
// startRun, and then reach the run's counterparts of those objects through inRun. What happens in
// a run is checked on the counterpart, while checks on the document's own object show that the run
// left it alone.
class Expenses : public vz::test::ScheduledFixture {
public:
    // A revolving debt with a credit limit of 1000 and a line item that takes its purchases.
    ManagedLineItem* purchases = nullptr;
    // The debt and its line item refer to each other, so the debt is added first, the line item
    // then points at it, and only after that can purchaseEnvelope be set. Each call adds another
    // card and moves purchases to the newest line item.
    ManagedPaymentSourceObject* visa() {
        auto* d = b.addAs<ManagedDebtObject>("Debt", {{"name", "Visa"}});
        purchases = b.addAs<ManagedLineItem>("LineItem", {{"name", "Purchases"}, {"debt", test::ref(d)}});
        b.set(d, {{"purchaseEnvelope", test::ref(purchases)},
                  {"isRevolving", true},
                  {"creditLimit", dec("1000")}});
        return d;
    }
};

// The account starts at 500 and must keep 100. The first 300 leaves 200, which is allowed; a
// second 300 would leave -100, so it throws and the balance has to stay at 200.
TEST_F(Expenses, PaidFromAnAccountItWithdrawsAndReportsOneRow) {
    ManagedAccountObject* checking = account("Checking", "500", "100");
    ManagedExpenseObject* rent = expense("Rent", "300", checking);
    startRun();
    // The unmapped date is one day after the event date, so the check on the row proves that it
    // comes from this option and not from the date argument.
    const ReportRows rows = inRun(rent)->performActionOnDate(
        ymd(2010, 1, 20), 0, {{"unmappedEventDate", Value(ymd(2010, 1, 21))}});
    // A fatal check, because rows[0] below must not be read when no row came back.
    ASSERT_EQ(rows.size(), 1u);
    const ReportRow& row = rows[0];
    EXPECT_EQ(row.account, QStringLiteral("Checking"));
    EXPECT_EQ(row.event, QStringLiteral("Rent"));
    EXPECT_EQ(row.amount, dec("300"));
    EXPECT_EQ(row.amountColor, QColor(Qt::red));
    EXPECT_EQ(row.isExpense, true);
    EXPECT_EQ(row.paidFromDebt, false);
    EXPECT_EQ(row.startBalance, dec("500"));
    EXPECT_EQ(row.finalBalance, dec("200"));
    EXPECT_EQ(row.accountFinalBalance, dec("200"));
    EXPECT_EQ(row.unmappedEventDate, ymd(2010, 1, 21));
    EXPECT_EQ(row.entity, QStringLiteral("Expense"));
    // No debt is touched by a payment from an account, so the debt change is left unset, which is
    // not the same as a change of zero. A charge to a debt fills it in.
    EXPECT_FALSE(row.details().totalDebtsDelta.has_value());
    // The next one would take the account below its minimum balance: no row, nothing paid.
    EXPECT_THROW(inRun(rent)->performActionOnDate(ymd(2010, 2, 20), 0, {}), OutOfMoneyException);
    EXPECT_EQ(inRun(checking)->balance(), dec("200"));
}

// Inside an open hand-over for the expense itself, the refusal is handed over, with the same
// user info the exception carries, and nothing is paid; a hand-over open for another item, or
// none, leaves the expense throwing.
TEST_F(Expenses, ARefusalIsHandedOverOnlyToAHandOverOpenForTheExpense) {
    // Paying 450 out of 500 would leave 50. That is above zero but below the minimum of 100, so
    // the payment is refused. The 10 of the other expense would fit, so a refusal can only concern
    // Rent.
    ManagedAccountObject* checking = account("Checking", "500", "100");
    ManagedExpenseObject* rent = expense("Rent", "450", checking);
    ManagedExpenseObject* other = expense("Phone", "10", checking);
    startRun();
    {
        // The block limits the life of the hand-over: it ends here, before the next case opens one
        // for a different expense.
        RefusalHandOver handOver(*inRun(rent));
        ReportRows rows;
        // With the hand-over open for this very object the call returns normally, so a caller
        // learns of the refusal from take() and not from a catch.
        inRun(rent)->performActionOnDateInto(ymd(2010, 1, 20), 0, {}, rows);
        // take() passes ownership of the exception to the test and leaves the hand-over empty,
        // which is why the second take() below yields null.
        const std::unique_ptr<OutOfMoneyException> refused = handOver.take();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->valueForKey(OutOfMoneyException::kAmountKey).toDecimal(), dec("50"));
        EXPECT_EQ(refused->valueForKey(OutOfMoneyException::kWithdrawalKey).toDecimal(), dec("450"));
        EXPECT_EQ(refused->valueForKey(OutOfMoneyException::kAccountBalanceKey).toDecimal(), dec("500"));
        EXPECT_FALSE(handOver.take());
    }
    // The balance is unchanged although no exception reached the caller.
    EXPECT_EQ(inRun(checking)->balance(), dec("500"));
    {
        // The open hand-over belongs to Phone, so the refusal of Rent must be thrown as usual and
        // must not end up in it.
        RefusalHandOver handOver(*inRun(other));
        EXPECT_THROW(inRun(rent)->performActionOnDate(ymd(2010, 1, 20), 0, {}), OutOfMoneyException);
        EXPECT_FALSE(handOver.take());
    }
    // No hand-over is open any more, so this is the plain throwing case. After three refusals the
    // account still holds its 500.
    EXPECT_THROW(inRun(rent)->performActionOnDate(ymd(2010, 1, 20), 0, {}), OutOfMoneyException);
    EXPECT_EQ(inRun(checking)->balance(), dec("500"));
}

// A change of the amount, the name or the payment source in the run reaches the next event.
TEST_F(Expenses, EventsFollowChangesMadeInTheRun) {
    ManagedAccountObject* checking = account("Checking", "500");
    ManagedAccountObject* savings = account("Savings", "400");
    ManagedExpenseObject* rent = expense("Rent", "100", checking);
    startRun();
    ManagedExpenseObject* running = inRun(rent);
    // The first event pays 100 from Checking, 500 to 400. It comes before the changes on purpose:
    // anything the expense remembered from this payment would show up in the second event.
    EXPECT_EQ(running->performActionOnDate(ymd(2010, 1, 20), 0, {}).at(0).finalBalance, dec("400"));
    running->setValueForKey(QStringLiteral("amount"), Value(dec("50")));
    running->setValueForKey(QStringLiteral("name"), Value("Lease"));
    // The new source has to be the run's Savings, since the run moves the balances of its own
    // objects and not those of the document.
    running->setValueForKey(QStringLiteral("paymentSource"), Value(inRun(savings)));
    const ReportRows rows = running->performActionOnDate(ymd(2010, 2, 20), 0, {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].account, QStringLiteral("Savings"));
    EXPECT_EQ(rows[0].event, QStringLiteral("Lease"));
    EXPECT_EQ(rows[0].nameLookup, QStringLiteral("Lease"));
    EXPECT_EQ(rows[0].amount, dec("50"));
    // Both accounts stand at 400 before this payment, so 350 alone would not tell which one paid.
    // The account name above and the untouched 400 of Checking below settle it.
    EXPECT_EQ(rows[0].finalBalance, dec("350"));
    EXPECT_EQ(inRun(checking)->balance(), dec("400"));
}

// The card owes 200 and has a limit of 1000. Charging 50 brings the debt to 250 and leaves 1000 -
// 250 = 750 of credit, so the debt total changes by 50 and the credit total by -50.
TEST_F(Expenses, ChargedToADebtItRaisesTheDebtAndReportsTheCreditLeft) {
    ManagedPaymentSourceObject* card = visa();
    ManagedExpenseObject* phone = expense("Phone", "50", card);
    startRun();
    // The balance is set on the line item, yet the row reports it as the card's starting balance
    // of 200.
    inRun(purchases)->setBalance(dec("200"));
    const ReportRows rows = inRun(phone)->performActionOnDate(ymd(2010, 1, 20), 0, {});
    ASSERT_EQ(rows.size(), 1u);
    const ReportRow& row = rows[0];
    EXPECT_EQ(row.account, QStringLiteral("Visa"));
    EXPECT_EQ(row.paidFromDebt, true);
    EXPECT_EQ(row.startBalance, dec("200"));
    EXPECT_EQ(row.finalBalance, dec("250"));
    EXPECT_EQ(row.details().availableCredit, dec("750"));
    EXPECT_EQ(row.details().totalDebtsDelta, dec("50"));
    EXPECT_EQ(row.details().totalAvailableCreditDelta, dec("-50"));
}

// A monthly expense on the 20th of an account paid on the 1st and the 15th, with mapping asked
// by the run or by the expense itself.
TEST_F(Expenses, MappedEventsMoveBackToThePaydayThatPaysThem) {
    // Both passes add to the same document, so the second one uses other names and an account of
    // its own to keep its incomes apart from those of the first.
    for (const bool byOption : {true, false}) {
        SCOPED_TRACE(byOption ? "run option" : "expense flag");
        ManagedAccountObject* checking = account(byOption ? "Checking" : "Savings", "5000");
        // Of the two paydays before the 20th the later one must win, so the expected event date is
        // the 15th and not the 1st.
        income(byOption ? "First" : "First too", "100", checking, ymd(2010, 1, 1));
        income(byOption ? "Fifteenth" : "Fifteenth too", "100", checking, ymd(2010, 1, 15));
        ManagedExpenseObject* rent =
            expense(byOption ? "Rent" : "Rent too", "300", checking, ymd(2010, 1, 20));
        if (!byOption) b.set(rent, {{"mapEventDateToIncome", true}});
        // In the flag pass the options stay empty, so that mapping can only come from the expense
        // itself.
        const ValueMap options = byOption ? ValueMap{{"mapEventDateToIncome", Value(true)}} : ValueMap{};
        startRun(options);
        ManagedExpenseObject* run = inRun(rent);
        EXPECT_EQ(run->eventDate(), ymd(2010, 1, 15));
        // The step starts from the real due date, 20 January, and gives 20 February; counted from
        // the moved date it would give 15 February. upcomingDate keeps the real date, while
        // eventDate is moved back to the payday of 15 February.
        run->advanceToNextDateWithOptions(options);
        EXPECT_EQ(run->upcomingDate(), ymd(2010, 2, 20));
        EXPECT_EQ(run->eventDate(), ymd(2010, 2, 15));
        EXPECT_EQ(rent->eventDate(), ymd(2010, 1, 20)); // the document's own expense keeps its date
    }
}

// The expense's own flag cleared in the run: the next step is not mapped.
TEST_F(Expenses, TheMappingFlagClearedInTheRunEndsTheMapping) {
    ManagedAccountObject* checking = account("Checking", "5000");
    income("Fifteenth", "100", checking, ymd(2010, 1, 15));
    ManagedExpenseObject* rent = expense("Rent", "300", checking, ymd(2010, 1, 20));
    b.set(rent, {{"mapEventDateToIncome", true}});
    startRun();
    ManagedExpenseObject* run = inRun(rent);
    // The options are empty, so the flag on the expense is the only thing that asks for mapping in
    // this step.
    run->advanceToNextDateWithOptions({});
    EXPECT_EQ(run->eventDate(), ymd(2010, 2, 15));
    run->setValueForKey(QStringLiteral("mapEventDateToIncome"), Value(false));
    run->advanceToNextDateWithOptions({});
    // The date is the 20th again, not the 15th: the steps follow the real due dates, so an earlier
    // move leaves no trace once mapping ends.
    EXPECT_EQ(run->eventDate(), ymd(2010, 3, 20));
}

// A moved event may go back as far as the day of the previous occurrence but no further. Both
// expenses repeat weekly against a monthly payday on the 15th, so the second occurrence finds the
// same payday as the first.
TEST_F(Expenses, AMappedEventNeverMovesBeforeThePreviousOccurrence) {
    ManagedAccountObject* checking = account("Checking", "5000");
    income("Salary", "100", checking, ymd(2010, 1, 15));
    ManagedExpenseObject* early = expense("Weekly", "10", checking, ymd(2010, 1, 20));
    ManagedExpenseObject* same = expense("Same day", "10", checking, ymd(2010, 1, 15));
    b.set(early, {{"repeatRule", 1}});
    b.set(same, {{"repeatRule", 1}});
    const ValueMap options{{"mapEventDateToIncome", Value(true)}};
    startRun(options);
    ManagedExpenseObject* weekly = inRun(early);
    // The first event has no occurrence before it to hold it back, so it moves from the 20th to
    // the 15th.
    EXPECT_EQ(weekly->eventDate(), ymd(2010, 1, 15));
    weekly->advanceToNextDateWithOptions(options);
    // The last payday (15 January) lies before the previous occurrence (20 January).
    EXPECT_EQ(weekly->upcomingDate(), ymd(2010, 1, 27));
    EXPECT_EQ(weekly->eventDate(), ymd(2010, 1, 27));
    // A payday on the previous occurrence's own day is allowed: two events on one day.
    ManagedExpenseObject* sameDay = inRun(same);
    EXPECT_EQ(sameDay->eventDate(), ymd(2010, 1, 15));
    sameDay->advanceToNextDateWithOptions(options);
    EXPECT_EQ(sameDay->upcomingDate(), ymd(2010, 1, 22));
    // The occurrence of the 22nd goes back to the 15th, which equals the previous occurrence, so
    // the limit itself is still allowed.
    EXPECT_EQ(sameDay->eventDate(), ymd(2010, 1, 15));
}

TEST_F(Expenses, ChargedToADebtTheDatesAreNotMapped) {
    ManagedExpenseObject* phone = expense("Phone", "50", visa());
    const ValueMap options{{"mapEventDateToIncome", Value(true)}};
    startRun(options);
    ManagedExpenseObject* run = inRun(phone);
    EXPECT_EQ(run->eventDate(), ymd(2010, 1, 20));
    run->advanceToNextDateWithOptions(options);
    EXPECT_EQ(run->eventDate(), ymd(2010, 2, 20));
}

// Here the checks are made on the document's own objects, without a run. The colour and the
// tooltip follow different rules, so both are read again after the transfer.
TEST_F(Expenses, WarnsWhenDueBeforeMoneyComesIn) {
    ManagedAccountObject* checking = account("Checking");
    ManagedExpenseObject* rent = expense("Rent", "300", checking, ymd(2010, 1, 20));
    EXPECT_EQ(rent->rowColorAtIndex(1, false), warningColorAtIndex(1));
    EXPECT_EQ(rent->tooltip(), QStringLiteral("This expense will be due before you receive more income"));
    // A transfer in first clears the colour, but the tooltip looks at incomes only.
    transfer("Top up", 0, "100", account("Savings"), checking, ymd(2010, 1, 10));
    EXPECT_EQ(rent->rowColorAtIndex(1, false), std::nullopt);
    EXPECT_EQ(rent->tooltip(), QStringLiteral("This expense will be due before you receive more income"));
    // The salary arrives on the 15th, before the due date of the 20th, so the tooltip goes away.
    income("Salary", "1000", checking, ymd(2010, 1, 15));
    EXPECT_EQ(rent->tooltip(), std::nullopt);
    // Paid from a debt due earlier: no warning colour.
    ManagedPaymentSourceObject* card = visa();
    // The card is due on 5 January, ahead of the expense on the 20th.
    b.set(card, {{"nextDate", ymd(2010, 1, 5)}});
    ManagedExpenseObject* phone = expense("Phone", "50", card);
    EXPECT_EQ(phone->rowColorAtIndex(0, false), std::nullopt);
    b.set(phone, {{"recentAction", true}});
    EXPECT_EQ(phone->activeColor(), QColor::fromRgbF(0.5f, 0.0f, 0.5f));
    // Clearing recentAction together with the amount makes the grey the colour of a zero amount
    // alone; with the flag still set, the purple case could interfere.
    b.set(phone, {{"amount", dec("0")}, {"recentAction", false}});
    EXPECT_EQ(phone->activeColor(), QColor::fromRgbF(0.5f, 0.5f, 0.5f));
}

TEST_F(Expenses, PaymentSourceDefaultsAndValidation) {
    ManagedAccountObject* checking = account("Checking");
    ManagedAccountObject* savings = account("Savings");
    // Stays in force to the end of the test, so that inserting the expense directly through the
    // context registers no undo steps.
    UndoRegistrationDisabler off(b.context().undoManager());
    // Inserted without the fixture's helper, so the expense starts with no payment source. The
    // cast is unchecked and relies on the Expense entity being created as a ManagedExpenseObject.
    auto* fresh = static_cast<ManagedExpenseObject*>(b.context().insertNewObject("Expense"));
    fresh->setDefaultOrder();
    EXPECT_EQ(fresh->paymentSource(), checking);
    ManagedExpenseObject* kept = expense("Kept", "10", savings);
    // The default only fills a gap: an expense that already has a source keeps it, even though
    // Checking would be chosen for an empty one.
    kept->setDefaultOrder();
    EXPECT_EQ(kept->paymentSource(), savings);

    // edit returns the message of the refusal, and a refused value is not stored: the source and
    // the amount are still the old ones after the three attempts.
    EXPECT_EQ(edit(kept, "paymentSource", Value()), QStringLiteral("No payment source specified"));
    // Archived only now, because Checking had to be available as the default source above.
    b.set(checking, {{"archived", true}});
    EXPECT_EQ(edit(kept, "paymentSource", Value(checking)),
              QStringLiteral("Cannot pay Kept from Checking: the account is archived."));
    EXPECT_EQ(edit(kept, "amount", Value(dec("-5"))), QStringLiteral("Expense amounts cannot be negative"));
    EXPECT_EQ(kept->paymentSource(), savings);
    EXPECT_EQ(kept->amount(), dec("10"));
    EXPECT_EQ(kept->valueForKey("account"), Value(savings));
    EXPECT_EQ(kept->associatedAccounts(), QStringList{"Savings"});
    // In a report object context nothing is required.
    startRun();
    // An empty source, which the document's expense refused above. It is a named variable, as is
    // error, because validateValue takes them by reference.
    Value none;
    std::optional<Error> error;
    EXPECT_TRUE(inRun(kept)->validateValue("paymentSource", none, error));
}

// Shares are fractions of totals over the whole document. Rent at 250 against an income of 1000
// gives 25.00%; with Food at 750 the cash output is also 1000, so Food makes up 75.00% of it.
TEST_F(Expenses, AdvanceRowAndShareOfIncome) {
    ManagedAccountObject* checking = account("Checking");
    ManagedExpenseObject* rent = expense("Rent", "0", checking);
    // Zero of a zero income must read as 0.00% and not as the result of a division by zero.
    EXPECT_EQ(rent->percentageOfTotalIncomeToolTip(), QStringLiteral("0.00% of income")); // no incomes
    b.set(rent, {{"amount", dec("250")}});
    income("Salary", "1000", checking);
    EXPECT_EQ(rent->percentageOfTotalIncomeToolTip(), QStringLiteral("25.00% of income"));
    ManagedExpenseObject* food = expense("Food", "750", checking);
    // Places Food after Rent, which matters because the start of a slice depends on the expenses
    // before it.
    b.set(food, {{"order", 1}});
    EXPECT_EQ(food->percentageOfTotalCashOutputToolTip(), QStringLiteral("75.00% of cash output"));
    const auto slice = food->percentageOfTotalIncomeSlice();
    ASSERT_TRUE(slice.has_value());
    // The slice holds a fraction, 750 / 1000 = 0.75, whereas the tooltip shows the same kind of
    // share times one hundred.
    EXPECT_DOUBLE_EQ(slice->percentage, 0.75);
    EXPECT_DOUBLE_EQ(slice->startAngle, 0.0); // after the quarter of the expense before it
    EXPECT_DOUBLE_EQ(food->percentageOfTotalCashOutputSlice()->startAngle, 0.0);
    DateInfo info;
    info.date = ymd(2010, 1, 20);
    // Advancing describes the payment as a row for the document's own expense; no run has been
    // started here.
    const AdvanceRows rows = rent->advancingCallbackWithDateInfo(info);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].account, QStringLiteral("Checking"));
    EXPECT_EQ(rows[0].amount, dec("250"));
    EXPECT_EQ(rows[0].color, QColor(Qt::red));
    EXPECT_FALSE(rows[0].credit);
}

} // namespace

namespace {

TEST_F(Expenses, OnlyTheDocumentsOwnExpenseRenamedToTabbyKittensShowsTheEasterEgg) {
    QStringList shown;
    // The listener list is static and outlives the test, while the lambda refers to the local list
    // of images. It must therefore be removed by its token before the test returns.
    const std::uint64_t token =
        ManagedExpenseObject::easterEggListeners().add([&](const QString& image) { shown << image; });
    ManagedExpenseObject* rent = expense("Rent", "10", account("Checking"));
    rent->setValueForKey("name", Value(QStringLiteral("Cats")));
    EXPECT_TRUE(shown.isEmpty());
    startRun();
    // The name matches here, but the object belongs to the run, so nothing may be shown.
    inRun(rent)->setValueForKey("name", Value(QStringLiteral("tabby kittens")));
    EXPECT_TRUE(shown.isEmpty());
    rent->setValueForKey("name", Value(QStringLiteral("tabby kittens")));
    // Exactly one entry, so the rename in the document is announced once and the two earlier
    // renames not at all.
    EXPECT_EQ(shown, QStringList{"easteregg"});
    EXPECT_EQ(rent->stringValue("name"), QStringLiteral("tabby kittens"));
    // The checks above are all EXPECTs, which carry on after a failure, so this line is still
    // reached when one of them fails.
    ManagedExpenseObject::easterEggListeners().remove(token);
}

} // namespace
