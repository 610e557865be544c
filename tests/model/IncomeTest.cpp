// An income in a run: its deposit row, then one row per budget it funds (the last budget in
// order first, the primary budget's notational row last), capped budgets limited to what they
// may still receive and their excess reserved for the primary budget; its advance row, export
// rows, validation and archiving rule.

#include <gtest/gtest.h>

#include "model/ScheduledFixture.h"
#include "platform/NumberFormatters.h"

using namespace vz;
using vz::test::dec;
using vz::test::ymd;

namespace {

// Tests set up their records on the document first, then call startRun() and act on the
// counterpart that inRun() gives for a record. The stored record stays at hand, so a test can show
// that the run left it alone. The account opens with 100, which is part of every balance checked
// on it.
class IncomeRun : public vz::test::ScheduledFixture {
public:
    ManagedAccountObject* checking = account("Checking", "100");
    ManagedBudgetObject* primary = checking->primaryBudget();

    // Passing true rebalances the other shares, so what is given here comes out of the primary
    // share first: 300 and then 200 of an income of 1000 leave the primary budget 500. The budget
    // must belong to the income's account, since an income has sources for those budgets only.
    void fund(ManagedIncomeObject* income, ManagedBudgetObject* budget, const char* amount) {
        income->fundingSourceForEnvelope(budget)->setAmount(dec(amount), true);
    }
    // Both keys are needed for a limit: capType 1 without a maximum leaves the budget uncapped, as
    // one of the cases below shows.
    void cap(ManagedBudgetObject* budget, const char* maximum) {
        b.set(budget, {{"maximum", dec(maximum)}, {"capType", 1}});
    }
    // The defaulted comparison lets a whole run of rows be checked with one EXPECT_EQ, order
    // included.
    struct Line {
        QString event;
        Decimal amount;
        bool operator==(const Line&) const = default;
    };
    static std::vector<Line> lines(const ReportRows& rows) {
        std::vector<Line> out;
        // A row without an amount becomes -1, which no expected line uses, so it shows up as a
        // mismatch instead of a failed access to an empty optional.
        for (const ReportRow& r : rows)
            out.push_back({r.event.value_or(QString()), r.amount.value_or(dec("-1"))});
        return out;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace that
// encloses IncomeRun. Without it a failed comparison would not show the event and amount in
// readable form.
void PrintTo(const IncomeRun::Line& line, std::ostream* os) {
    *os << line.event.toStdString() << " " << line.amount.toString();
}

// The balance runs 100 + 1000 = 1100, then 1100 - 200 = 900 for Savings and 900 - 300 = 600 for
// Groceries. The primary row reports its 500 but leaves the balance at 600, which is the opening
// 100 plus the primary share.
TEST_F(IncomeRun, DepositsThenFundsEachBudgetLastFirstWithThePrimaryRowLast) {
    ManagedBudgetObject* groceries = budget(checking, "Groceries", 1);
    ManagedBudgetObject* savings = budget(checking, "Savings", 2);
    ManagedIncomeObject* salary = income("Salary", "1000", checking);
    fund(salary, groceries, "300");
    fund(salary, savings, "200");
    startRun();
    ManagedIncomeObject* run = inRun(salary);
    // The unmapped date is a day later than the action date, so a row that copied the wrong one of
    // the two would be noticed.
    const ReportRows rows =
        run->performActionOnDate(ymd(2010, 1, 15), 0, {{"unmappedEventDate", Value(ymd(2010, 1, 16))}});
    EXPECT_EQ(lines(rows), (std::vector<Line>{{"Salary", dec("1000")},
                                              {"Funding Savings", dec("200")},
                                              {"Funding Groceries", dec("300")},
                                              {"Reserving funds for debts and expenses", dec("500")}}));
    // The comparison above lets the test go on after a failure, so the size has to be a hard stop
    // before the rows are indexed.
    ASSERT_EQ(rows.size(), 4u);
    const ReportRow& deposit = rows[0];
    EXPECT_EQ(deposit.startBalance, dec("100"));
    EXPECT_EQ(deposit.finalBalance, dec("1100"));
    EXPECT_EQ(deposit.amountColor, QColor(Qt::green));
    EXPECT_EQ(deposit.isIncome, true);
    EXPECT_EQ(deposit.entity, QStringLiteral("Income"));
    EXPECT_EQ(deposit.nameLookup, QStringLiteral("Salary"));
    EXPECT_EQ(deposit.unmappedEventDate, ymd(2010, 1, 16));
    // The flag is absent on the deposit row, not false; code reading it has to allow for the empty
    // optional.
    EXPECT_FALSE(deposit.isFunding.has_value());
    // Each funding row withdraws from the account's free money; the primary row moves nothing.
    EXPECT_EQ(rows[1].startBalance, dec("1100"));
    EXPECT_EQ(rows[1].finalBalance, dec("900"));
    EXPECT_EQ(rows[1].isNotational, false);
    // A funding row is looked up by the unique name of its source, while its original event is the
    // income's name.
    EXPECT_EQ(rows[1].nameLookup, salary->fundingSourceForEnvelope(savings)->stringValue("name"));
    EXPECT_EQ(rows[1].originalEvent, QStringLiteral("Salary"));
    EXPECT_EQ(rows[2].finalBalance, dec("600"));
    EXPECT_EQ(rows[3].startBalance, dec("600"));
    EXPECT_EQ(rows[3].finalBalance, dec("600"));
    EXPECT_EQ(rows[3].isNotational, true);
    EXPECT_EQ(rows[3].isFunding, true);
    EXPECT_EQ(rows[3].unmappedEventDate, ymd(2010, 1, 16));
    EXPECT_EQ(inRun(checking)->balance(), dec("600"));
    // The stored shares never change in a run.
    EXPECT_EQ(shareOf(salary, groceries), dec("300"));
}

// A rename in the run reaches the next event's rows, a new account the account's name.
TEST_F(IncomeRun, EventsFollowChangesMadeInTheRun) {
    ManagedIncomeObject* salary = income("Salary", "1000", checking);
    ManagedAccountObject* other = account("Savings", "0");
    startRun();
    ManagedIncomeObject* run = inRun(salary);
    EXPECT_EQ(run->performActionOnDate(ymd(2010, 1, 15), 0, {}).at(0).event, QStringLiteral("Salary"));
    // The rename comes after one event has already been produced, so a name kept from that first
    // event would show up in the second.
    run->setValueForKey(QStringLiteral("name"), Value("Wages"));
    const ReportRows rows = run->performActionOnDate(ymd(2010, 2, 15), 0, {});
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].event, QStringLiteral("Wages"));
    EXPECT_EQ(rows[0].nameLookup, QStringLiteral("Wages"));
    EXPECT_EQ(rows[0].account, QStringLiteral("Checking"));
    // Two deposits on the opening money: 100 + 1000 + 1000. The account has only its primary
    // budget here, so nothing is withdrawn in between.
    EXPECT_EQ(rows[0].finalBalance, dec("2100"));
    // A new account in the run is the one the income names from then on.
    EXPECT_EQ(run->accountName(), QStringLiteral("Checking"));
    // The run's income is given the run's account, not the stored one.
    run->setValueForKey(QStringLiteral("account"), Value(inRun(other)));
    EXPECT_EQ(run->accountName(), QStringLiteral("Savings"));
}

// The funding rows follow what the run changes of the budgets and the shares: a renamed
// budget, another share, a share moved to another budget, a budget that is primary now.
TEST_F(IncomeRun, FundingRowsFollowBudgetsAndSharesChangedInTheRun) {
    ManagedBudgetObject* groceries = budget(checking, "Groceries", 1);
    ManagedBudgetObject* savings = budget(checking, "Savings", 2);
    ManagedBudgetObject* car = budget(checking, "Car", 3);
    ManagedIncomeObject* salary = income("Salary", "1000", checking);
    fund(salary, groceries, "300");
    fund(salary, savings, "200");
    startRun();
    ManagedIncomeObject* run = inRun(salary);
    // These rows are not checked. The event is there so that the changes below meet an income that
    // has already worked out its funding once.
    run->performActionOnDate(ymd(2010, 1, 15), 0, {});
    inRun(savings)->setValueForKey(QStringLiteral("name"), Value(QStringLiteral("Holiday")));
    // With false the other shares are not rebalanced, so the primary share stays at 500 and the
    // funding rows below add up to 800 of the 1000.
    inRun(salary->fundingSourceForEnvelope(groceries))->setAmount(dec("100"), false);
    EXPECT_EQ(lines(run->performActionOnDate(ymd(2010, 2, 15), 0, {})),
              (std::vector<Line>{{"Salary", dec("1000")},
                                 {"Funding Holiday", dec("200")},
                                 {"Funding Groceries", dec("100")},
                                 {"Reserving funds for debts and expenses", dec("500")}}));
    // The source is looked up on the stored salary, where it still belongs to Savings, and then
    // mapped into the run. Once moved, its 200 appears under Car, and Savings, left without a
    // source, gets no row.
    inRun(salary->fundingSourceForEnvelope(savings))
        ->setValueForKey(QStringLiteral("envelope"), Value(static_cast<ManagedObject*>(inRun(car))));
    EXPECT_EQ(lines(run->performActionOnDate(ymd(2010, 3, 1), 0, {})),
              (std::vector<Line>{{"Salary", dec("1000")},
                                 {"Funding Car", dec("200")},
                                 {"Funding Groceries", dec("100")},
                                 {"Reserving funds for debts and expenses", dec("500")}}));
    // Another budget primary: its share is the one reserved.
    inRun(primary)->setValueForKey(QStringLiteral("primaryEnvelope"), Value(false));
    // The old primary budget gives up the flag before Groceries takes it, so two budgets are never
    // primary at once. The reserved amount is then the 100 that Groceries has in the run, not the
    // 500 of the former primary budget.
    inRun(groceries)->setValueForKey(QStringLiteral("primaryEnvelope"), Value(true));
    const ReportRows rows = run->performActionOnDate(ymd(2010, 3, 15), 0, {});
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().event, QStringLiteral("Reserving funds for debts and expenses"));
    EXPECT_EQ(rows.back().amount, dec("100"));
}

// One income of 1000 funding a budget "Goal", run once and then again on the same date.
TEST_F(IncomeRun, CappedBudgetsGetWhatTheyMayStillReceiveAndTheRestIsReserved) {
    // goalMoney is what the budget holds before the event, and accountGain is the income less what
    // its funding row withdraws.
    struct Case {
        const char* title;
        const char* maximum; // nullptr: no maximum
        const char* goalMoney;
        const char* incomeAmount;
        const char* goalShare;
        std::vector<Line> expected;
        const char* accountGain;
    };
    // In the first case there is room for 500 - 450 = 50, so 150 of the 200 share is left over and
    // joins the primary 800 to make 950. In the second, 500 - 600 is below zero and counts as no
    // room: the funding row disappears and 800 + 200 is reserved. In the third the primary share
    // is 0, yet the reserving row still appears for the 200 left over. The last case has neither
    // another share nor an excess, so even the primary 1000 gets no row.
    const Case cases[] = {
        {"room for 50 of 200",
         "500",
         "450",
         "1000",
         "200",
         {{"Salary", dec("1000")},
          {"Funding Goal", dec("50")},
          {"Reserving funds for debts and expenses", dec("950")}},
         "950"},
        {"already above its maximum: nothing, never a negative amount",
         "500",
         "600",
         "1000",
         "200",
         {{"Salary", dec("1000")}, {"Reserving funds for debts and expenses", dec("1000")}},
         "1000"},
        {"no room and an empty primary share: the excess still shows",
         "500",
         "500",
         "200",
         "200",
         {{"Salary", dec("200")}, {"Reserving funds for debts and expenses", dec("200")}},
         "200"},
        {"capType 1 without a maximum is never capped",
         nullptr,
         "450",
         "1000",
         "200",
         {{"Salary", dec("1000")},
          {"Funding Goal", dec("200")},
          {"Reserving funds for debts and expenses", dec("800")}},
         "800"},
        {"only the primary share: the deposit row alone",
         "500",
         "0",
         "1000",
         "0",
         {{"Salary", dec("1000")}},
         "1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ManagedAccountObject* a = account(c.title, "100");
        ManagedBudgetObject* goal = budget(a, "Goal", 1, c.goalMoney);
        if (c.maximum != nullptr)
            cap(goal, c.maximum);
        else
            b.set(goal, {{"capType", 1}});
        ManagedIncomeObject* salary = income("Salary", c.incomeAmount, a);
        fund(salary, goal, c.goalShare);
        // A new run is started in each pass, after the records of the case exist, and the
        // counterparts are fetched again from it.
        startRun();
        ManagedIncomeObject* run = inRun(salary);
        ManagedAccountObject* runAccount = inRun(a);
        // Taken before the event, so the check below measures the gain alone and does not depend
        // on the opening balance.
        const Decimal start = *runAccount->balance();
        EXPECT_EQ(lines(run->performActionOnDate(ymd(2010, 1, 15), 0, {})), c.expected);
        EXPECT_EQ(*runAccount->balance() - start, dec(c.accountGain));
        // The run may repeat a day: the same amounts again, the cap not taken twice.
        EXPECT_EQ(lines(run->performActionOnDate(ymd(2010, 1, 15), 0, {})), c.expected);
    }
}

// The first income brings the budget from 0 to 400 of its 500, so the second finds room for only
// 100 of its 300 and reserves the other 200. The first gives its whole amount to the budget and
// loses nothing to the cap, hence no reserving row. Repeating one income on a day does not use up
// room, but another income's funding does.
TEST_F(IncomeRun, TwoIncomesOnOneDayShareTheCappedBudgetsRoom) {
    ManagedBudgetObject* goal = budget(checking, "Goal", 1);
    cap(goal, "500");
    ManagedIncomeObject* first = income("First", "400", checking);
    ManagedIncomeObject* second = income("Second", "300", checking);
    fund(first, goal, "400");
    fund(second, goal, "300");
    startRun();
    EXPECT_EQ(lines(inRun(first)->performActionOnDate(ymd(2010, 1, 15), 0, {})),
              (std::vector<Line>{{"First", dec("400")}, {"Funding Goal", dec("400")}}));
    EXPECT_EQ(lines(inRun(second)->performActionOnDate(ymd(2010, 1, 15), 0, {})),
              (std::vector<Line>{{"Second", dec("300")},
                                 {"Funding Goal", dec("100")},
                                 {"Reserving funds for debts and expenses", dec("200")}}));
}

class Income : public vz::test::ScheduledFixture {
public:
    // The export counts occurrences up to a limit that depends on today, so the clock is fixed to
    // keep the expected total from changing with the real date.
    vz::test::FixedClock november{ymd(2010, 11, 10).midnight()};
};

TEST_F(Income, AdvanceRowExportValidationAndArchiving) {
    ManagedAccountObject* checking = account("Checking");
    ManagedBudgetObject* groceries = budget(checking, "Groceries", 1);
    ManagedBudgetObject* savings = budget(checking, "Savings", 2);
    ManagedIncomeObject* salary = income("Salary", "1000", checking, ymd(2010, 12, 1));
    salary->fundingSourceForEnvelope(groceries)->setAmount(dec("300"), true);
    (void)savings;

    // No run is started here: the advance row is asked for on the stored income and points back to
    // that same record.
    DateInfo info;
    info.date = ymd(2010, 12, 1);
    const AdvanceRows advance = salary->advancingCallbackWithDateInfo(info);
    ASSERT_EQ(advance.size(), 1u);
    EXPECT_EQ(advance[0].object, salary);
    EXPECT_EQ(advance[0].account, QStringLiteral("Checking"));
    EXPECT_EQ(advance[0].amount, dec("1000"));
    EXPECT_EQ(advance[0].event, QStringLiteral("Salary"));
    EXPECT_EQ(advance[0].color, QColor(Qt::green));
    EXPECT_TRUE(advance[0].credit);

    // The income's row, then one per funded budget (the primary one first), the empty one left out.
    const std::vector<QStringList> rows = salary->exportRows();
    // The primary budget gets 1000 - 300 = 700 and Groceries 300. Savings has a share of 0 and is
    // the one left out.
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[0].size(), 7);
    EXPECT_EQ(rows[0][0], QStringLiteral("Salary"));
    EXPECT_EQ(rows[0][2], QStringLiteral("Checking"));
    EXPECT_EQ(rows[0][5], QStringLiteral("never"));
    EXPECT_EQ(rows[0][6], formatCurrency(dec("1000"))); // 1 December only: the limit is 31 December
    EXPECT_EQ(rows[1][0], QStringLiteral("Salary funding Debts and Expenses"));
    EXPECT_EQ(rows[1][1], formatCurrency(dec("700")));
    EXPECT_EQ(rows[2][0], QStringLiteral("Salary funding Groceries"));
    // From the third column on, a funding row repeats the income's row; only the name and the
    // amount are its own.
    EXPECT_EQ(rows[2].mid(2), rows[0].mid(2));

    // An income needs an account in its document.
    EXPECT_EQ(edit(salary, "account", Value()), QStringLiteral("No account specified"));
    // A refused edit must leave the old account in place, not just return a text.
    EXPECT_EQ(salary->account(), checking);

    // Unarchiving waits for the account.
    b.set(salary, {{"archived", true}});
    // With the income and its account both archived, the account is what stands in the way, and
    // the reason names it.
    b.set(checking, {{"archived", true}});
    QString reason;
    EXPECT_FALSE(salary->canBeUnarchivedWithReason(&reason));
    EXPECT_EQ(reason, QStringLiteral("Cannot unarchive Salary: Please unarchive account Checking first."));
}

} // namespace
