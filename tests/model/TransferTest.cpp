// A scheduled transfer between two bank accounts in a run: the eight transfer rules with a cap
// and their overpayments, its withdrawal and deposit rows, the source account refusing to go
// below its minimum balance; validation, warnings, the advance row and the export columns.

#include <gtest/gtest.h>

#include "model/ColorPalette.h"
#include "model/ScheduledFixture.h"
#include "platform/NumberFormatters.h"
#include "platform/VedazazException.h"

using namespace vz;
using vz::test::dec;
using vz::test::ymd;

namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own. Records are
// made with account() and transfer(), and after startRun() the tests reach their counterparts in
// the run through inRun().
class Transfers : public vz::test::ScheduledFixture {};

// Each case gets its own pair of accounts and its own transfer, performs one event in a new run,
// and then checks both rows and both balances.
TEST_F(Transfers, EachRuleMovesItsAmountWithItsOverpayment) {
    struct Case {
        const char* title;
        int rule;
        // What this amount means depends on the rule: the sum to move, a lower or upper limit for
        // it, the balance to leave behind, or the balance the destination should reach.
        const char* amount;
        const char* source;  // the source account's balance
        const char* minimum; // its minimum balance
        const char* destination;
        const char* cap;   // run option "amount": nullptr, "minimum" or an amount
        const char* moved; // nullptr: the source account raises OutOfMoneyException
        // The part of the moved amount that the source account could have kept without breaking
        // the rule.
        const char* overpayment;
    };
    // The minimum balance is taken off first: "at least: all available" moves 1000 - 200 = 800,
    // which is 700 beyond the required 100. For a destination of at least 500 that holds 250, the
    // need is 250; all 300 move, so 50 is overpayment. From -50 up to exactly 500 takes 550, of
    // which the 50 above the amount counts as overpayment.
    const Case cases[] = {
        {"exact, capped at 40", 0, "100", "1000", "0", "0", "40", "40", "0"},
        {"exact", 0, "100", "1000", "0", "0", nullptr, "100", "0"},
        {"at least: all available", 1, "100", "1000", "200", "0", nullptr, "800", "700"},
        {"at least, minimum day", 1, "100", "1000", "200", "0", "minimum", "100", "0"},
        {"at least, below the minimum balance", 1, "100", "150", "200", "0", nullptr, nullptr, nullptr},
        {"at most", 2, "100", "60", "0", "0", nullptr, "60", "0"},
        {"exact if possible, not possible", 3, "100", "60", "0", "0", nullptr, "0", "0"},
        {"exact if possible", 3, "100", "160", "0", "0", nullptr, "100", "0"},
        {"leaving the amount", 4, "100", "350", "0", "0", nullptr, "250", "250"},
        {"leaving the amount, minimum day", 4, "100", "350", "0", "0", "minimum", "0", "0"},
        {"destination at least: what is beyond the need", 5, "500", "300", "0", "250", nullptr, "300", "50"},
        {"destination at least, minimum day", 5, "500", "300", "0", "250", "minimum", "0", "0"},
        {"destination at least, short of the need", 5, "500", "300", "0", "100", nullptr, nullptr, nullptr},
        {"destination at most, already above", 6, "500", "1000", "0", "600", nullptr, "0", "0"},
        {"destination at most", 6, "500", "250", "0", "200", nullptr, "250", "250"},
        {"destination exactly", 7, "500", "1000", "0", "200", nullptr, "300", "0"},
        {"destination exactly from below zero", 7, "500", "1000", "0", "-50", nullptr, "550", "50"},
        {"an unknown rule moves the amount", 12, "100", "1000", "0", "0", nullptr, "100", "0"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // All cases share one document, so the running number keeps the names of their accounts
        // and transfers apart.
        const QByteArray n = QByteArray::number(index++);
        ManagedAccountObject* from = account(("From " + n).constData(), c.source, c.minimum);
        ManagedAccountObject* to = account(("To " + n).constData(), c.destination);
        ManagedTransferObject* t = transfer(("Move " + n).constData(), c.rule, c.amount, from, to);
        // Started again for each case, after its records have been added, so that the run includes
        // them.
        startRun();
        ManagedTransferObject* run = inRun(t);
        ManagedAccountObject* runFrom = inRun(from);
        ManagedAccountObject* runTo = inRun(to);
        ValueMap options;
        // Without a cap the key is left out altogether. "minimum" is passed on as text, while
        // other caps are passed as decimals.
        if (c.cap != nullptr)
            options["amount"] =
                QByteArray(c.cap) == "minimum" ? Value(QStringLiteral("minimum")) : Value(dec(c.cap));
        // A refused transfer must leave both accounts as they were; in particular the destination
        // must not receive money that the source did not give. There are no rows to check
        // afterwards, so the loop moves on.
        if (c.moved == nullptr) {
            EXPECT_THROW(run->performActionOnDate(ymd(2010, 1, 10), 0, options), OutOfMoneyException);
            EXPECT_EQ(runFrom->balance(), dec(c.source));
            EXPECT_EQ(runTo->balance(), dec(c.destination));
            continue;
        }
        const ReportRows rows = run->performActionOnDate(ymd(2010, 1, 10), 0, options);
        // Two rows come back even when nothing moves. The indexing below relies on that, so a
        // wrong count ends the test here.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].amount, dec(c.moved));
        EXPECT_EQ(rows[0].details().debtPayment, dec(c.moved));
        EXPECT_EQ(rows[0].details().overpayment, dec(c.overpayment));
        EXPECT_EQ(rows[0].hasOverpayment, !dec(c.overpayment).isZero());
        EXPECT_EQ(rows[1].amount, dec(c.moved));
        // An event that moves 0 keeps its rows but hides both of them.
        EXPECT_EQ(rows[0].isVisible, !dec(c.moved).isZero());
        EXPECT_EQ(rows[1].isVisible, !dec(c.moved).isZero());
        EXPECT_EQ(runFrom->balance(), dec(c.source) - dec(c.moved));
        EXPECT_EQ(runTo->balance(), dec(c.destination) + dec(c.moved));
    }
}

// The destination needs 500 - 100 = 400 to reach its target and the source holds 300. The
// exception must report the full 400 asked for and the missing 100, not a smaller amount trimmed
// to what was available.
TEST_F(Transfers, ShortOfTheNeedTheSourceRaisesForTheTrueShortfall) {
    ManagedAccountObject* from = account("Checking", "300");
    ManagedAccountObject* to = account("Savings", "100");
    ManagedTransferObject* t = transfer("Top up", 5, "500", from, to);
    startRun();
    try {
        inRun(t)->performActionOnDate(ymd(2010, 1, 10), 0, {});
        // The checks sit in the catch block, so without this line a transfer that went through
        // would pass the test unnoticed.
        FAIL() << "no exception";
    } catch (const OutOfMoneyException& e) {
        EXPECT_EQ(e.userInfo().at(OutOfMoneyException::kWithdrawalKey).toDecimal(), dec("400"));
        EXPECT_EQ(e.userInfo().at(OutOfMoneyException::kAmountKey).toDecimal(), dec("100"));
    }
}

TEST_F(Transfers, RowsNameBothAccountsAndOnlyTheWithdrawalCarriesCalendarTexts) {
    ManagedAccountObject* from = account("Checking", "1000");
    ManagedAccountObject* to = account("Savings", "50");
    ManagedTransferObject* t = transfer("Move", 0, "100", from, to);
    startRun();
    // The event happens on the 10th but is given the 9th as its date before mapping. Both rows
    // must carry that date along.
    const ReportRows rows =
        inRun(t)->performActionOnDate(ymd(2010, 1, 10), 0, {{"unmappedEventDate", Value(ymd(2010, 1, 9))}});
    ASSERT_EQ(rows.size(), 2u);
    const ReportRow& out = rows[0];
    const ReportRow& in = rows[1];
    EXPECT_EQ(out.account, QStringLiteral("Checking"));
    EXPECT_EQ(out.details().associatedAccounts, (QStringList{"Checking", "Savings"}));
    EXPECT_EQ(out.event, QStringLiteral("Move/withdrawal"));
    EXPECT_EQ(out.originalEvent, QStringLiteral("Move"));
    EXPECT_EQ(out.startBalance, dec("1000"));
    EXPECT_EQ(out.finalBalance, dec("900"));
    EXPECT_EQ(out.accountFinalBalance, dec("900"));
    EXPECT_EQ(out.amountColor, QColor(Qt::red));
    EXPECT_EQ(out.isTransferWithdrawal, true);
    // The flag of the other side stays unset instead of false, on this row as on the deposit.
    EXPECT_FALSE(out.isTransferDeposit.has_value());
    EXPECT_EQ(out.details().icalString, QStringLiteral("Move - Transfer from Checking to Savings"));
    // The expected text uses the same currency formatter as the row, so the test does not depend
    // on local number formats.
    EXPECT_EQ(out.details().icalAmntString,
              QStringLiteral("Move - Transfer %1 from Checking to Savings").arg(formatCurrency(dec("100"))));
    EXPECT_EQ(out.unmappedEventDate, ymd(2010, 1, 9));
    EXPECT_EQ(in.account, QStringLiteral("Savings"));
    EXPECT_EQ(in.event, QStringLiteral("Move/deposit"));
    EXPECT_EQ(in.startBalance, dec("50"));
    EXPECT_EQ(in.finalBalance, dec("150"));
    EXPECT_EQ(in.amountColor, QColor(Qt::green));
    EXPECT_EQ(in.isTransferDeposit, true);
    // Overpayment belongs to the withdrawal; the deposit has no value there, not even zero.
    EXPECT_FALSE(in.details().overpayment.has_value());
    // The calendar texts are empty here, so one transfer does not describe itself twice.
    EXPECT_EQ(in.details().icalString, QString());
    EXPECT_EQ(in.details().icalAmntString, QString());
    EXPECT_EQ(in.entity, QStringLiteral("Transfer"));
    EXPECT_EQ(in.nameLookup, QStringLiteral("Move"));
    EXPECT_EQ(in.unmappedEventDate, ymd(2010, 1, 9));
}

// A run may change a transfer between two events. Amount, destination and name must all be read
// anew for the second event, including the texts and account names built from them.
TEST_F(Transfers, AnEditInTheRunReachesTheNextEvent) {
    ManagedAccountObject* from = account("Checking", "1000");
    ManagedAccountObject* to = account("Savings", "0");
    ManagedAccountObject* other = account("Holiday", "0");
    ManagedTransferObject* t = transfer("Move", 0, "100", from, to);
    startRun();
    ManagedTransferObject* run = inRun(t);
    run->performActionOnDate(ymd(2010, 1, 10), 0, {});
    run->setValueForKey(QStringLiteral("amount"), Value(dec("30")));
    // The new destination has to be the run's own account record, because that is the one whose
    // balance the run changes.
    run->setValueForKey(QStringLiteral("toAccount"), Value(inRun(other)));
    run->setValueForKey(QStringLiteral("name"), Value(QStringLiteral("Save")));
    const ReportRows rows = run->performActionOnDate(ymd(2010, 2, 10), 0, {});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].amount, dec("30"));
    EXPECT_EQ(rows[0].event, QStringLiteral("Save/withdrawal"));
    EXPECT_EQ(rows[0].details().icalString, QStringLiteral("Save - Transfer from Checking to Holiday"));
    EXPECT_EQ(rows[1].account, QStringLiteral("Holiday"));
    EXPECT_EQ(rows[1].details().associatedAccounts, (QStringList{"Checking", "Holiday"}));
    // 1000 - 100 - 30 = 870. Savings keeps the 100 of the first event, and Holiday receives only
    // the 30 of the second.
    EXPECT_EQ(inRun(from)->balance(), dec("870"));
    EXPECT_EQ(inRun(to)->balance(), dec("100"));
    EXPECT_EQ(inRun(other)->balance(), dec("30"));
}

// The calendar text names the amount each event moves, also when a cap changes it from one
// event to the next and back.
TEST_F(Transfers, TheCalendarAmountTextFollowsEachAmountMoved) {
    ManagedAccountObject* from = account("Checking", "1000");
    ManagedAccountObject* to = account("Savings", "0");
    ManagedTransferObject* t = transfer("Move", 0, "100", from, to);
    startRun();
    ManagedTransferObject* run = inRun(t);
    const auto text = [](const char* amount) {
        return QStringLiteral("Move - Transfer %1 from Checking to Savings").arg(formatCurrency(dec(amount)));
    };
    // The cap of 40 applies to the second event alone. The two plain events after it check that
    // the text returns to 100 and then stays there when the amount no longer changes.
    const struct {
        const char* cap; // run option "amount"; nullptr: none
        const char* moved;
    } events[] = {{nullptr, "100"}, {"40", "40"}, {nullptr, "100"}, {nullptr, "100"}};
    int month = 1;
    for (const auto& event : events) {
        ValueMap options;
        if (event.cap) options[QStringLiteral("amount")] = Value(dec(event.cap));
        // Each event takes place one month after the previous one. The increment happens here,
        // which is why the message below names month - 1.
        const ReportRows rows = run->performActionOnDate(ymd(2010, month++, 10), 0, options);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].amount, dec(event.moved));
        EXPECT_EQ(rows[0].details().icalAmntString, text(event.moved)) << "event " << month - 1;
    }
}

// edit() returns the reason for a refusal and an empty text when the change is accepted. Each
// refused change must leave the transfer as it was, because the next edits and the checks at the
// end start from the original values.
TEST_F(Transfers, ValidationRefusesOneAccountTwiceMissingAccountsAndNegativeAmounts) {
    ManagedAccountObject* from = account("Checking");
    ManagedAccountObject* to = account("Savings");
    ManagedTransferObject* t = transfer("Move", 0, "100", from, to);
    EXPECT_EQ(
        edit(t, "toAccount", Value(from)),
        QStringLiteral("Must transfer money to different account (Tried to set to Checking -> Checking)"));
    // The same rule has to hold from the other end, when the source is changed to match the
    // destination.
    EXPECT_EQ(
        edit(t, "fromAccount", Value(to)),
        QStringLiteral("Must transfer money to different account (Tried to set to Savings -> Savings)"));
    EXPECT_EQ(edit(t, "toAccount", Value()), QStringLiteral("No destination account specified"));
    EXPECT_EQ(edit(t, "fromAccount", Value()), QStringLiteral("No source account specified"));
    EXPECT_EQ(edit(t, "amount", Value(dec("-1"))), QStringLiteral("Transfer amounts cannot be negative"));
    EXPECT_EQ(t->fromAccount(), from);
    EXPECT_EQ(t->toAccount(), to);
    EXPECT_EQ(t->amount(), dec("100"));
    // An accepted change, to show that the refusals above do not block a valid third account.
    EXPECT_EQ(edit(t, "toAccount", Value(account("Holidays"))), QString());
}

// The transfer is due on the 20th. With no income for Checking before that day it warns by colour
// and tooltip; a salary on the 15th ends both.
TEST_F(Transfers, WarnsUntilAnIncomeReachesTheSourceFirst) {
    ManagedAccountObject* from = account("Checking");
    ManagedAccountObject* to = account("Savings");
    ManagedTransferObject* t = transfer("Move", 0, "100", from, to, ymd(2010, 1, 20));
    // Asserted first because the next line reads the optional, which must not be done while it is
    // empty.
    ASSERT_TRUE(t->rowColorAtIndex(0, false).has_value());
    EXPECT_EQ(*t->rowColorAtIndex(0, false), warningColorAtIndex(0));
    EXPECT_EQ(t->tooltip(), QStringLiteral("This transfer will be due before you receive more income"));
    income("Salary", "1000", from, ymd(2010, 1, 15));
    EXPECT_FALSE(t->rowColorAtIndex(0, false).has_value());
    // The tooltip is gone altogether, not merely empty.
    EXPECT_EQ(t->tooltip(), std::nullopt);
    b.set(t, {{"recentAction", true}});
    EXPECT_EQ(t->activeColor(), QColor::fromRgbF(0.5f, 0.0f, 0.5f));
}

TEST_F(Transfers, AdvanceRowExportAndArchiving) {
    ManagedAccountObject* from = account("Checking");
    ManagedAccountObject* to = account("Savings");
    // Rule 4 moves whatever is available and leaves the amount behind, so the 100 is no sum to
    // transfer. The checks on the advance row, the export text and the minimum amount depend on
    // this rule.
    ManagedTransferObject* t = transfer("Move", 4, "100", from, to);
    DateInfo info;
    info.date = ymd(2010, 1, 10);
    const AdvanceRows rows = t->advancingCallbackWithDateInfo(info);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].event, QStringLiteral("Move : Checking -> Savings"));
    EXPECT_EQ(rows[0].account, QStringLiteral("Checking"));
    EXPECT_EQ(rows[0].amount, dec("100"));
    EXPECT_TRUE(rows[0].credit);
    EXPECT_EQ(rows[0].color, QColor(Qt::black));
    EXPECT_TRUE(t->advanceRowsNeedAmount()); // rule 4: a threshold, not an amount to move
    // Under rule 3 the amount is the sum that moves, so the advance row can use it without asking.
    b.set(t, {{"overtransfer", 3}});
    EXPECT_FALSE(t->advanceRowsNeedAmount());
    // Back to rule 4, since the export column below is expected to show the text of that rule.
    b.set(t, {{"overtransfer", 4}});

    const QStringList columns = t->exportColumns();
    // Columns and headers must match one to one. The assertion also protects the reads up to index
    // 7 that follow.
    ASSERT_EQ(columns.size(), ManagedTransferObject::exportHeaders().size());
    EXPECT_EQ(columns[0], QStringLiteral("Move"));
    EXPECT_EQ(columns[2], QStringLiteral("Whatever possible, leaving this amount"));
    EXPECT_EQ(columns[3], QStringLiteral("Checking"));
    EXPECT_EQ(columns[4], QStringLiteral("Savings"));
    EXPECT_EQ(columns[7], QStringLiteral("never"));
    // Asked for a single account, a transfer answers with its source.
    EXPECT_EQ(t->valueForKey("account"), Value(from));
    EXPECT_TRUE(t->involvesAccount("Savings"));
    // Nothing has to move under rule 4, in line with the minimum day case of the table, which
    // moves 0.
    EXPECT_EQ(t->minimumAmount(), dec("0"));

    // With both the transfer and its destination archived, the transfer cannot come back first,
    // and the reason names the account that stands in the way.
    b.set(t, {{"archived", true}});
    b.set(to, {{"archived", true}});
    QString reason;
    EXPECT_FALSE(t->canBeUnarchivedWithReason(&reason));
    EXPECT_EQ(reason, QStringLiteral("Cannot unarchive Move: Please unarchive account Savings first."));
}

} // namespace

namespace {

TEST_F(Transfers, WithoutADestinationTheStepMovesNothingAndReportsNoRows) {
    ManagedAccountObject* from = account("Checking", "1000");
    ManagedAccountObject* to = account("Savings");
    ManagedTransferObject* t = transfer("Move", 0, "100", from, to);
    b.context().deleteObject(to);
    // The deletion has to be processed before the transfer's reference to the account is cleared,
    // which the assertion below confirms before the run starts.
    b.context().processPendingChanges();
    ASSERT_EQ(t->toAccount(), nullptr);
    startRun();
    // A missing destination is no error: the event returns no rows instead of two hidden ones, and
    // the source keeps its 1000.
    EXPECT_TRUE(inRun(t)->performActionOnDate(ymd(2010, 1, 10), 0, {}).empty());
    EXPECT_EQ(inRun(from)->balance(), dec("1000"));
    DateInfo info;
    info.date = ymd(2010, 1, 10);
    EXPECT_TRUE(t->advancingCallbackWithDateInfo(info).empty());
}

} // namespace

namespace {

// With mapping switched on, a transfer due on the 20th takes place on the day of the last income
// before it, the 15th.
TEST_F(Transfers, MappedEventsMoveBackToTheSourcesLastIncome) {
    ManagedAccountObject* from = account("Checking", "1000");
    ManagedAccountObject* to = account("Savings");
    income("Salary", "100", from, ymd(2010, 1, 15));
    ManagedTransferObject* t = transfer("Move", 0, "100", from, to, ymd(2010, 1, 20));
    b.set(t, {{"mapEventDateToIncome", true}});
    startRun();
    ManagedTransferObject* run = inRun(t);
    EXPECT_EQ(run->eventDate(), ymd(2010, 1, 15));
    // Advancing moves the transfer's own date from 20 January to 20 February, and the event date
    // is then mapped again to 15 February. The upcoming date keeps the 20th, so mapping does not
    // pull the schedule forward month by month.
    run->advanceToNextDateWithOptions({});
    EXPECT_EQ(run->upcomingDate(), ymd(2010, 2, 20));
    EXPECT_EQ(run->eventDate(), ymd(2010, 2, 15));
}

} // namespace
