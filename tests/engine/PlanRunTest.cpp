// The payment-plan run over small households of accounts, debts, incomes and
// expenses: amortization, payoff orders against each other, the phases and stop rules, the
// out-of-money and credit-limit repairs, every run error, cancelling and repeatability.

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "debts/ManagedDebtObject.h"
#include "engine/FailingIncome.h"
#include "engine/PayoffPlans.h"
#include "engine/ReferenceHousehold.h"
#include "engine/Report.h"
#include "engine/ReportObjectContext.h"
#include "engine/RunTotals.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestValues.h"

using namespace vz;
using namespace vz::test;

namespace {

// Holds one small document and runs plans over it. A test fills the document through h, or through
// b where it sets the fields itself, and calls run(), which may be called repeatedly because it
// builds a new Report and context each time.
class PlanRun : public ::testing::Test {
public:
    // Declared first so that today is fixed before the builders create a record, and stays fixed
    // until they are gone. The fifty-year limit counts from this day, hence 2061 in the tests
    // below.
    FixedClock clock{ymd(2011, 1, 1).midnight()};
    DocumentBuilder b;
    HouseholdBuilder h{b.context()};

    // Copies what the report holds once it is done, since the report itself ends with run(). rows
    // can be present along with error: an out-of-money run keeps its rows, while an unexpected
    // exception leaves none.
    struct Result {
        std::optional<ReportRows> rows;
        std::optional<Day> debtFree;
        std::optional<Decimal> interest;
        std::optional<Error> error;
        std::vector<AlertRequest> alerts;
        std::vector<QString> statuses;
        ValueMap lastReportRun;
        // Starts true so that a test expecting false proves the value was read back from the
        // report.
        bool runningAfter = true;
    };

    // The hooks write into r and are called during the run, so r and report both have to outlive
    // it. onStatus gets the running report, which lets a test act in the middle of a run, as the
    // cancelling test does.
    Result run(int order, ValueMap options = {}, std::optional<Day> endDate = std::nullopt,
               std::function<void(Report&)> onStatus = {}) {
        Result r;
        Report report;
        Report::Hooks hooks;
        hooks.alert = [&r](const AlertRequest& a) { r.alerts.push_back(a); };
        hooks.status = [&r, &report, onStatus](const QString& s) {
            r.statuses.push_back(s);
            // The empty text only clears the status, so it is recorded but not passed on.
            if (onStatus && !s.isEmpty()) onStatus(report);
        };
        hooks.lastReportRun = [&r](const ValueMap& v) { r.lastReportRun = v; };
        report.setHooks(hooks);
        // A context serves one run only, so a new one is made from the document per call; two
        // calls thus start from the same records.
        report.setReportObjectContext(ReportObjectContext::make(b.context()));
        r.rows = report.runReportWithSortOrder(order, options, endDate, true, true);
        r.debtFree = report.outtaDebtOnDate();
        r.interest = report.totalInterestPaid();
        r.error = report.reportError();
        r.runningAfter = report.running();
        return r;
    }

    // Checking (2000), a pay of 800 every 30 days from 25 January, and First (3000, minimum
    // 100) due on 5 January; the account, for the item that will find it empty.
    ManagedAccountObject* accountThatFirstEmpties() {
        ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "2000", ymd(2011, 1, 31));
        h.income(QStringLiteral("Pay"), checking, "800", ymd(2011, 1, 25), 30);
        // First owes 3000 and can take all 2000 on 5 January. The next pay comes on the 25th, so
        // an item due on the 20th finds nothing.
        ManagedDebtObject* first = h.debt(QStringLiteral("First"), checking, ymd(2011, 1, 5));
        h.lineItem(first, QStringLiteral("Principal"), "3000", "0", "100");
        return checking;
    }

    // Matches originalEvent and not event, whose text can be altered, as in "Loan - short by". The
    // pointers lead into rows, so the caller has to keep that vector alive and unchanged while
    // using them.
    static std::vector<const ReportRow*> rowsOf(const ReportRows& rows, const QString& name) {
        std::vector<const ReportRow*> found;
        for (const ReportRow& row : rows)
            if (row.originalEvent == name) found.push_back(&row);
        return found;
    }
};

// ---- payoff plans

TEST(PayoffPlans, NamesGroupsAndColoursFollowTheOrder) {
    // A plan's place in this list is its sort order, the number that run() takes, so the checks at
    // fixed places also guard the numbering.
    const QStringList names = plans::availableReports();
    ASSERT_EQ(names.size(), 22);
    EXPECT_EQ(names[0], QStringLiteral("Lowest interest payment plan"));
    EXPECT_EQ(names[18], QStringLiteral("Lowest Minimum Fee/balance ratio plan"));
    EXPECT_EQ(names[21], QStringLiteral("Minimum fee only payment plan"));
    EXPECT_EQ(plans::nameOfReport(22), QString());
    const unsigned groups[] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 2, 2, 1, 2, 2, 1, 0, 3};
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ(static_cast<unsigned>(plans::speedOfReport(i)), groups[i]) << i;
    // 22 is the first order past the table. It, 100 and -1 must fall back to Unranked instead of
    // indexing beyond either end.
    for (int outside : {22, 100, -1})
        EXPECT_EQ(plans::speedOfReport(outside), plans::Speed::Unranked);
    EXPECT_EQ(plans::colorOfReport(18), plans::colorOfReport(0));
    EXPECT_EQ(plans::colorOfReport(21), QColor(0x80, 0xFF, 0x00)); // Lime
    EXPECT_EQ(plans::validOrderOr(40, 1), 1);
    EXPECT_EQ(plans::validOrderOr(7, 1), 7);
}

// ---- amortization and payoff orders

TEST_F(PlanRun, OneFixedRateDebtReproducesTheIndependentAmortization) {
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "1000000", ymd(2011, 1, 31));
    ManagedDebtObject* loan = h.debt(QStringLiteral("Loan"), checking, ymd(2011, 1, 10));
    h.lineItem(loan, QStringLiteral("Principal"), "10000.00", "6", "193.33");

    const Result r = run(plans::kMinimumOnlyOrder);
    ASSERT_FALSE(r.error) << r.error->localizedDescription().toStdString();
    ASSERT_TRUE(r.rows);
    std::vector<std::pair<Decimal, Decimal>> expected; // interest, payment
    // Works out the schedule without the engine. Interest is 6 % / 12 = 0.005 of the balance:
    // 50.00 on 10000.00, so a payment of 193.33 leaves 9856.67, whose 49.28335 is rounded to
    // 49.28. Rounding happens every month, before the payment, or the cents would drift from the
    // report's.
    for (Decimal balance = dec("10000.00"); balance > Decimal();) {
        const Decimal interest = (balance * dec("0.005")).rounded(2, Decimal::Rounding::Bankers);
        const Decimal owed = balance + interest;
        // The last payment is what is still owed. Here 59 payments of 193.33 are followed by one
        // of 193.21, together 10000 + 1599.68.
        const Decimal payment = owed < dec("193.33") ? owed : dec("193.33");
        expected.emplace_back(interest, payment);
        balance = owed - payment;
    }
    const auto debtRows = rowsOf(*r.rows, QStringLiteral("Loan"));
    ASSERT_EQ(debtRows.size(), expected.size());
    Decimal interest;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(debtRows[i]->interest, expected[i].first);
        EXPECT_EQ(debtRows[i]->amount, expected[i].second);
        interest += expected[i].first;
        // With a single debt, the run's interest total and the debt's own have to be the same on
        // every row.
        EXPECT_EQ(debtRows[i]->details().totalInterestToDate, interest);
        EXPECT_EQ(debtRows[i]->details().interestToDate, interest);
    }
    EXPECT_EQ(interest, dec("1599.68"));
    EXPECT_EQ(r.interest, dec("1599.68"));
    // Sixty monthly payments starting on 10 January 2011 end on 10 December 2015.
    EXPECT_EQ(r.debtFree, ymd(2015, 12, 10));
    // The rows end where the debt was paid: the extra phase-1 turns are trimmed.
    EXPECT_EQ(r.rows->back().originalEvent, QStringLiteral("Loan"));
    EXPECT_EQ(r.rows->back().details().totalDebts, Decimal());
    EXPECT_TRUE(run::consistencyCheckReportRows(*r.rows));
    for (std::size_t i = 0; i < r.rows->size(); ++i)
        EXPECT_EQ((*r.rows)[i].order, static_cast<std::int64_t>(i));
    EXPECT_FALSE(r.runningAfter);
    // Statuses move forward only and end cleared.
    ASSERT_FALSE(r.statuses.empty());
    EXPECT_EQ(r.statuses.back(), QString());
    EXPECT_EQ(r.lastReportRun.at(QStringLiteral("sortOrder")).toInteger(), 21);
}

TEST_F(PlanRun, HighestRateFirstPaysNoMoreInterestThanLowestBalanceFirstNorThanMinimumsOnly) {
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "500", ymd(2011, 1, 31));
    h.income(QStringLiteral("Pay"), checking, "600", ymd(2011, 1, 7));
    struct D {
        const char* name;
        const char* balance;
        const char* apr;
        const char* fee;
    };
    // The balances and rates are set against each other: order 1 puts the spare money on the 6000
    // at 24 %, order 4 on the 1500 at 4 %. Minimums add up to 290, so a pay of 600 leaves 310 to
    // place.
    for (const D& d : {D{"Small low", "1500", "4", "50"}, D{"Big high", "6000", "24", "150"},
                       D{"Middle", "3000", "12", "90"}}) {
        ManagedDebtObject* debt = h.debt(QString::fromLatin1(d.name), checking, ymd(2011, 1, 15));
        h.lineItem(debt, QStringLiteral("Principal"), d.balance, d.apr, d.fee);
    }
    const Result highest = run(1);
    const Result lowestBalance = run(4);
    const Result minimums = run(21);
    for (const Result* r : {&highest, &lowestBalance, &minimums}) {
        ASSERT_FALSE(r->error) << r->error->localizedDescription().toStdString();
        ASSERT_TRUE(r->interest);
        ASSERT_TRUE(r->debtFree);
        EXPECT_TRUE(run::consistencyCheckReportRows(*r->rows));
    }
    // Neighbouring plans may tie; only the step from minimums alone to highest rate first has to
    // show a strict gain, in interest and in time.
    EXPECT_LE(*highest.interest, *lowestBalance.interest);
    EXPECT_LE(*lowestBalance.interest, *minimums.interest);
    EXPECT_LT(*highest.interest, *minimums.interest);
    EXPECT_LT(*highest.debtFree, *minimums.debtFree);
}

TEST_F(PlanRun, TheSameRunTwiceGivesIdenticalRows) {
    buildReferenceHousehold(b.context());
    const Result first = run(4, {}, ymd(2012, 1, 1));
    const Result second = run(4, {}, ymd(2012, 1, 1));
    ASSERT_FALSE(first.error);
    ASSERT_TRUE(first.rows);
    // Guards against an empty proof: two runs that both stopped early would also be equal.
    EXPECT_GT(first.rows->size(), 500U);
    EXPECT_TRUE(*first.rows == *second.rows);
}

TEST_F(PlanRun, TheReferenceHouseholdIsPaidOff) {
    // bench/plan runs all 22 orders; here the fastest, a middling one, the capped one and
    // minimums only.
    buildReferenceHousehold(b.context());
    for (int order : {1, 4, 15, 21}) {
        SCOPED_TRACE(order);
        const Result r = run(order);
        ASSERT_FALSE(r.error) << r.error->localizedDescription().toStdString();
        ASSERT_TRUE(r.debtFree);
        EXPECT_TRUE(run::consistencyCheckReportRows(*r.rows));
    }
}

TEST_F(PlanRun, TheReferenceHouseholdsBillsAndTransfersActEveryMonth) {
    // Two years: every monthly item acts 24 times; the card bills end with 2012.
    buildReferenceHousehold(b.context());
    // The end date is not part of the run, so 1 January 2013 gives exactly the 24 months of 2011
    // and 2012.
    const Result r = run(4, {}, ymd(2013, 1, 1));
    ASSERT_FALSE(r.error) << r.error->localizedDescription().toStdString();
    for (const char* name : {"Electricity", "Childcare", "Streaming", "Dining out"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rowsOf(*r.rows, QString::fromLatin1(name)).size(), 24U);
    }
    // A transfer reports a row on each of its accounts.
    const auto topUps = rowsOf(*r.rows, QStringLiteral("Savings top-up"));
    ASSERT_EQ(topUps.size(), 48U);
    // The total of 48 alone would not show how the rows are split; counting Savings proves that
    // the 24 transfers report both sides.
    EXPECT_EQ(std::count_if(topUps.begin(), topUps.end(),
                            [](const ReportRow* row) { return row->account == QStringLiteral("Savings"); }),
              24);
    EXPECT_EQ(rowsOf(*r.rows, QStringLiteral("Household share")).size(), 48U);
    // This expense is paid from a card, so its row carries the card's name as the account instead
    // of a bank account's.
    const auto dining = rowsOf(*r.rows, QStringLiteral("Dining out"));
    ASSERT_FALSE(dining.empty());
    EXPECT_EQ(dining.front()->amount, dec("150"));
    EXPECT_EQ(dining.front()->account, QStringLiteral("Travel card"));
    // This run ends at the payoff instead of on a fixed day, and the count must still be 24, as
    // the bill itself ends with 2012.
    const Result whole = run(4);
    ASSERT_FALSE(whole.error) << whole.error->localizedDescription().toStdString();
    EXPECT_EQ(rowsOf(*whole.rows, QStringLiteral("Streaming")).size(), 24U);
}

TEST_F(PlanRun, ItemsDueOnTheSameDayActByClassThenByTheirNamesCaseSensitively) {
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "1000", ymd(2011, 1, 31));
    const Day day = ymd(2011, 1, 15);
    for (const char* name : {"b bill", "B bill", "a bill"})
        h.expense(QString::fromLatin1(name), checking, "10", day);
    h.income(QStringLiteral("z pay"), checking, "50", day);
    const Result r = run(4, {}, ymd(2011, 1, 20));
    ASSERT_FALSE(r.error);
    ASSERT_TRUE(r.rows);
    QStringList order;
    for (const ReportRow& row : *r.rows)
        if (row.date == day) order.append(row.originalEvent.value_or(QString()));
    // The income leads although z sorts last, as class comes before name. Among the bills, capital
    // B has a lower character code than small a, which puts "B bill" ahead of "a bill".
    EXPECT_EQ(order, (QStringList{QStringLiteral("z pay"), QStringLiteral("B bill"), QStringLiteral("a bill"),
                                  QStringLiteral("b bill")}));
}

TEST_F(PlanRun, ManyItemsOnDifferentCyclesEachActOnEveryDateInDateOrder) {
    // Enough items, on enough different cycles, that an item that acted goes back into the
    // event list at its end, near its front and anywhere between.
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "1000000", ymd(2011, 1, 31));
    const Day start = ymd(2011, 1, 1);
    const Day end = ymd(2011, 7, 1);
    std::map<QString, std::size_t> expected;
    for (int days = 2; days <= 21; ++days) {
        const QString name = QStringLiteral("Pay every %1").arg(days);
        const Day first = start.addingDays(days);
        h.income(name, checking, "5", first, days);
        // Occurrences from first up to but not including end. For 21 days, first is 22 January and
        // 160 days remain: 159 / 21 = 7, plus the first one, is 8. The - 1 drops an occurrence
        // that would fall on end itself.
        expected[name] = static_cast<std::size_t>((end.dayCount() - first.dayCount() - 1) / days + 1);
    }
    for (int day = 1; day <= 24; ++day) {
        const QString name = QStringLiteral("Bill on %1").arg(day);
        h.expense(name, checking, "1", ymd(2011, 1, day));
        // The bill of the 1st also comes to 6: 1 January is today and counts, 1 July is the end
        // date and does not.
        expected[name] = 6; // January to June
    }
    const Result r = run(4, {}, end);
    ASSERT_FALSE(r.error);
    ASSERT_TRUE(r.rows);
    std::map<QString, std::size_t> counts;
    std::optional<Day> previous;
    for (const ReportRow& row : *r.rows) {
        ASSERT_TRUE(row.date);
        // Equal dates are fine, a step back is not: it would mean that an item was put back in the
        // wrong place in the event list.
        if (previous) {
            ASSERT_FALSE(*row.date < *previous) << row.event.value_or(QString()).toStdString();
        }
        previous = row.date;
        if (row.originalEvent && expected.contains(*row.originalEvent)) ++counts[*row.originalEvent];
    }
    for (const auto& [name, count] : expected) {
        SCOPED_TRACE(name.toStdString());
        // counts[name] makes a zero for an item that never acted, so that shows up as a mismatch
        // too.
        EXPECT_EQ(counts[name], count);
    }
}

// ---- phases, stop rules and the 50-year limit

TEST_F(PlanRun, ADocumentWithoutDebtsActsEachItemOnceAndTrimsTheExtraTurns) {
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "100", ymd(2011, 1, 31));
    h.income(QStringLiteral("Pay"), checking, "50", ymd(2011, 1, 7));
    const Result r = run(4);
    ASSERT_FALSE(r.error);
    ASSERT_TRUE(r.rows);
    // Pay on 7 January is the must-occur turn; the account's event of 31 January changes
    // nothing (no rate, no fee) and reports no row. The phase-1 turns are trimmed.
    ASSERT_EQ(r.rows->size(), 2U);
    EXPECT_EQ(r.rows->front().date, ymd(2011, 1, 7));
    // There was no debt to pay off, so no payoff date is reported, not even today's.
    EXPECT_FALSE(r.debtFree);
}

TEST_F(PlanRun, AnEndDateStopsBeforeTheFirstEventOnOrAfterItAndKeepsEveryRow) {
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "100000", ymd(2011, 1, 31));
    ManagedDebtObject* loan = h.debt(QStringLiteral("Loan"), checking, ymd(2011, 1, 10));
    h.lineItem(loan, QStringLiteral("Principal"), "100", "6", "40");
    // The loan is still owing when the end date comes: 100 + 0.50 - 40 = 60.50, then 60.50 + 0.30
    // - 40 = 20.80. The third payment, due on 10 March itself, is missing because of the end date
    // and not for lack of debt.
    const Result r = run(21, {}, ymd(2011, 3, 10));
    ASSERT_FALSE(r.error);
    ASSERT_EQ(rowsOf(*r.rows, QStringLiteral("Loan")).size(), 2U);
    EXPECT_EQ(r.rows->back().date, ymd(2011, 2, 10));
    EXPECT_EQ(r.lastReportRun.at(QStringLiteral("endDate")).toDay(), ymd(2011, 3, 10));
    EXPECT_TRUE(r.lastReportRun.contains(QStringLiteral("reportOptions")));
}

TEST_F(PlanRun, FiftyYearsStillInDebtGivesUpWithErrorThirtyEight) {
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "1000000", ymd(2011, 1, 31));
    ManagedDebtObject* loan = h.debt(QStringLiteral("Loan"), checking, ymd(2011, 1, 10));
    // Interest is 1 % of 100000 a month, exactly the payment of 1000, so the balance never falls.
    // The million in the account covers the 600 payments of fifty years, which keeps the run from
    // ending out of money first.
    h.lineItem(loan, QStringLiteral("Principal"), "100000", "12", "1000");
    const Result r = run(21);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code(), Report::kFiftyYearsError);
    EXPECT_TRUE(r.error->localizedDescription().startsWith(QStringLiteral("Giving up")));
    ASSERT_EQ(r.alerts.size(), 1U);
    EXPECT_EQ(r.alerts[0].title, QStringLiteral("You need more time"));
    EXPECT_LT(*r.rows->back().date, ymd(2061, 1, 1));
    EXPECT_FALSE(r.debtFree);
}

TEST_F(PlanRun, ReachingTheLimitWithTheDebtsPaidIsNoFailure) {
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "5000", ymd(2011, 1, 31));
    ManagedDebtObject* loan = h.debt(QStringLiteral("Loan"), checking, ymd(2011, 1, 10));
    h.lineItem(loan, QStringLiteral("Principal"), "1000", "6", "100");
    // Dated 2071, past the limit of 2061, so an event is still waiting when the run reaches the
    // limit. The loan of 1000 is long gone by then, paid from the 5000 on its first due date.
    ManagedObject* late = h.income(QStringLiteral("Inheritance"), checking, "1", ymd(2071, 1, 1));
    h.set(late, QStringLiteral("repeatRule"), Value(repeat::stored(repeat::Rule::Never)));
    const Result r = run(4);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.debtFree, ymd(2011, 1, 10));
}

// ---- cancelling

TEST_F(PlanRun, CancellingReturnsThePartialRowsAndClearsTheStatus) {
    buildReferenceHousehold(b.context());
    // Cancels at the first status that is not empty, so only a few rows exist, against more than
    // 500 for a full year of the same household.
    const Result r = run(4, {}, std::nullopt, [](Report& report) { report.setRunning(false); });
    EXPECT_FALSE(r.error);
    ASSERT_TRUE(r.rows);
    EXPECT_LT(r.rows->size(), 5U);
    EXPECT_EQ(r.statuses.back(), QString());
    EXPECT_FALSE(r.runningAfter);
}

// ---- out of money

// First (lowest balance) takes every spare dollar on 5 January, and a payment of 300 on
// 20 January finds the account empty: the repair takes 300 back from First's payment, nothing
// else being due before the next pay, and the run completes.
void expectShortfallTakenBackFromFirst(const PlanRun::Result& r, const QString& shortItem) {
    ASSERT_FALSE(r.error) << r.error->localizedDescription().toStdString();
    ASSERT_TRUE(r.rows);
    EXPECT_TRUE(run::consistencyCheckReportRows(*r.rows));
    const auto firstRows = PlanRun::rowsOf(*r.rows, QStringLiteral("First"));
    ASSERT_FALSE(firstRows.empty());
    // First had taken the whole 2000; giving 300 back leaves 1700.
    EXPECT_EQ(firstRows.front()->amount, dec("1700"));
    const auto shortRows = PlanRun::rowsOf(*r.rows, shortItem);
    ASSERT_FALSE(shortRows.empty());
    EXPECT_EQ(shortRows.front()->amount, dec("300"));
    EXPECT_EQ(shortRows.front()->accountFinalBalance, Decimal());
    EXPECT_TRUE(r.debtFree);
}

TEST_F(PlanRun, AShortfallTakesBackTheEarlierOverpaymentAndTheRunCompletes) {
    ManagedAccountObject* checking = accountThatFirstEmpties();
    // Due on the 20th, between First's payment and the pay of the 25th, so only First's payment
    // can supply the money.
    ManagedDebtObject* second = h.debt(QStringLiteral("Second"), checking, ymd(2011, 1, 20));
    h.lineItem(second, QStringLiteral("Principal"), "3000", "0", "300");
    expectShortfallTakenBackFromFirst(run(4), QStringLiteral("Second"));
}

// The same with a bill instead of Second's minimum: the expense hands its refusal to the turn
// instead of throwing it, and the repair is the same.
TEST_F(PlanRun, ABillThatFindsTheAccountEmptyIsRepairedTheSameWay) {
    // The argument is evaluated first, so the pay and First are in the document before the rent is
    // added.
    h.expense(QStringLiteral("Rent"), accountThatFirstEmpties(), "300", ymd(2011, 1, 20));
    expectShortfallTakenBackFromFirst(run(4), QStringLiteral("Rent"));
}

TEST_F(PlanRun, ARepairThatBringsAPaidDebtBackRunsOnUntilItIsPaidAgain) {
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "2000", ymd(2011, 1, 31));
    // After the repair the account is at zero, and this 800 is what pays the remaining 500 on 5
    // February.
    h.income(QStringLiteral("Pay"), checking, "800", ymd(2011, 1, 25), 30);
    ManagedDebtObject* loan = h.debt(QStringLiteral("Loan"), checking, ymd(2011, 1, 5));
    h.lineItem(loan, QStringLiteral("Principal"), "1000", "0", "100");
    b.add("Expense", {{"name", "Rent"},
                      {"amount", dec("1500")},
                      {"nextDate", ymd(2011, 1, 20)},
                      {"repeatRule", repeat::stored(repeat::Rule::Never)},
                      {"paymentSource", ref(checking)}});
    // The loan is paid off on 5 January (phase 1 begins); the rent then finds 1000 of 1500, and
    // the repair takes 500 back from that payment: the loan owes again and is paid in February.
    const Result r = run(4);
    ASSERT_FALSE(r.error) << r.error->localizedDescription().toStdString();
    EXPECT_EQ(r.debtFree, ymd(2011, 2, 5));
    const auto loanRows = rowsOf(*r.rows, QStringLiteral("Loan"));
    ASSERT_EQ(loanRows.size(), 2U);
    EXPECT_EQ(loanRows[0]->amount, dec("500"));
    EXPECT_EQ(loanRows[1]->amount, dec("500"));
    EXPECT_EQ(loanRows[1]->paidOff, true);
    // The refused first try must leave no row of its own behind.
    EXPECT_EQ(rowsOf(*r.rows, QStringLiteral("Rent")).size(), 1U);
    EXPECT_TRUE(run::consistencyCheckReportRows(*r.rows));
}

TEST_F(PlanRun, AShortfallWithNothingToTakeBackEndsWithErrorNinetySix) {
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "100", ymd(2011, 1, 31));
    ManagedDebtObject* loan = h.debt(QStringLiteral("Loan"), checking, ymd(2011, 1, 10));
    h.lineItem(loan, QStringLiteral("Principal"), "5000", "0", "250");
    // Minimums only, with the loan's payment as the first event: 250 is due from 100, and no
    // earlier payment exists to take 150 back from.
    const Result r = run(21);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code(), Report::kOutOfMoneyError);
    EXPECT_TRUE(r.error->localizedDescription().contains(QStringLiteral("Report Troubleshooting")));
    ASSERT_TRUE(r.rows);
    ASSERT_EQ(r.rows->size(), 1U);
    const ReportRow& last = r.rows->back();
    EXPECT_EQ(last.outOfMoney, true);
    EXPECT_TRUE(last.event->startsWith(QStringLiteral("Loan - short by ")));
    // The row shows the full 250 asked for and, below, the 100 that was there, from which the gap
    // of 150 can be read.
    EXPECT_EQ(last.amount, dec("250"));
    EXPECT_EQ(last.accountStartBalance, dec("100"));
    EXPECT_EQ(last.account, QStringLiteral("Checking"));
    ASSERT_EQ(r.alerts.size(), 1U);
    EXPECT_EQ(r.alerts[0].title, QStringLiteral("Out of money"));
    EXPECT_TRUE(r.alerts[0].message.contains(QStringLiteral("Scenario Troubleshooting")));
}

// ---- credit limits

TEST_F(PlanRun, AChargeOverTheLimitGrowsTheEarlierPaymentToThatCard) {
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "5000", ymd(2011, 1, 31));
    ManagedDebtObject* card = h.debt(QStringLiteral("Card"), checking, ymd(2011, 1, 10));
    h.set(card, QStringLiteral("isRevolving"), Value(true));
    h.set(card, QStringLiteral("creditLimit"), Value(dec("1000")));
    ManagedLineItem* purchases = h.lineItem(card, QStringLiteral("Purchases"), "900", "0", "50");
    h.set(card, QStringLiteral("purchaseEnvelope"), Value(static_cast<ManagedObject*>(purchases)));
    // Dated two days after the card's payment, so there is an earlier payment to enlarge; checking
    // holds 5000, enough for the extra 250.
    ManagedObject* bill = b.add("Expense", {{"name", "Furniture"},
                                            {"amount", dec("400")},
                                            {"nextDate", ymd(2011, 1, 12)},
                                            {"repeatRule", repeat::stored(repeat::Rule::Never)},
                                            {"paymentSource", ref(card)}});
    ASSERT_NE(bill, nullptr);
    // Minimums only: the card pays 50 on 10 January, leaving 150 of credit for a 400 charge.
    const Result r = run(21);
    ASSERT_FALSE(r.error) << r.error->localizedDescription().toStdString();
    const auto cardRows = rowsOf(*r.rows, QStringLiteral("Card"));
    ASSERT_FALSE(cardRows.empty());
    EXPECT_EQ(cardRows.front()->amount, dec("300")); // 50 plus the overcharge of 250
    const auto charge = rowsOf(*r.rows, QStringLiteral("Furniture"));
    ASSERT_EQ(charge.size(), 1U);
    // After the repair 900 - 300 = 600, and 400 charged brings it exactly to the limit. Without
    // the repair it would be 850 + 400 = 1250.
    EXPECT_EQ(charge.front()->details().totalDebts, dec("1000"));
    EXPECT_TRUE(r.debtFree);
}

TEST_F(PlanRun, AChargeOverTheLimitWithNoPaymentToRepairEndsWithErrorTwentyNine) {
    // Two ways to have no repair. The 400 charge falls on 5 January, before the card's first
    // payment on the 10th. The 1500 charge comes after that payment, but stays over the limit of
    // 1000 even with the card paid down to zero.
    for (const char* limitAndCharge : {"no payment row", "a charge above the limit itself"}) {
        SCOPED_TRACE(limitAndCharge);
        // A new document per case, or the card and bill of the first would still be there in the
        // second.
        DocumentBuilder fresh;
        HouseholdBuilder f(fresh.context());
        const bool noRow = QLatin1String(limitAndCharge) == QLatin1String("no payment row");
        ManagedAccountObject* checking = f.account(QStringLiteral("Checking"), "5000", ymd(2011, 1, 31));
        ManagedDebtObject* card = f.debt(QStringLiteral("Card"), checking, ymd(2011, 1, 10));
        f.set(card, QStringLiteral("isRevolving"), Value(true));
        f.set(card, QStringLiteral("creditLimit"), Value(dec("1000")));
        ManagedLineItem* purchases = f.lineItem(card, QStringLiteral("Purchases"), "900", "0", "50");
        f.set(card, QStringLiteral("purchaseEnvelope"), Value(static_cast<ManagedObject*>(purchases)));
        ManagedObject* bill = fresh.add("Expense", {{"name", "Boat"},
                                                    {"amount", noRow ? dec("400") : dec("1500")},
                                                    {"nextDate", noRow ? ymd(2011, 1, 5) : ymd(2011, 1, 12)},
                                                    {"repeatRule", repeat::stored(repeat::Rule::Never)},
                                                    {"paymentSource", ref(card)}});
        ASSERT_NE(bill, nullptr);
        Report report;
        std::vector<AlertRequest> alerts;
        // Filled by position, the alert hook coming third; the first two stay empty and the run
        // has to do without them.
        report.setHooks({{}, {}, [&alerts](const AlertRequest& a) { alerts.push_back(a); }});
        report.setReportObjectContext(ReportObjectContext::make(fresh.context()));
        const auto rows = report.runReportWithSortOrder(21, {}, std::nullopt);
        ASSERT_TRUE(report.reportError());
        EXPECT_EQ(report.reportError()->code(), Report::kRunFailureError);
        EXPECT_TRUE(
            report.reportError()->localizedDescription().startsWith(QStringLiteral("Cannot pay Boat\n")));
        ASSERT_FALSE(alerts.empty());
        EXPECT_EQ(alerts.back().title, QStringLiteral("Over the limit"));
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->back().outOfMoney, true);
    }
}

// ---- other failures

TEST_F(PlanRun, EscrowAndUnexpectedExceptionsEndTheRunWithErrorTwentyNine) {
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "100", ymd(2011, 1, 31));
    ManagedObject* pay = h.income(QStringLiteral("Pay"), checking, "50", ymd(2011, 1, 7));
    // Incomes in this test program are FailingIncome objects, and the name decides what one does.
    // Renaming it is enough to make the run fail when it acts on 7 January.
    h.set(pay, QStringLiteral("name"), Value(FailingIncome::throwingName));
    Result r = run(4);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code(), Report::kRunFailureError);
    EXPECT_TRUE(
        r.error->localizedDescription().startsWith(QStringLiteral("An internal inconsistency error")));
    EXPECT_TRUE(r.error->localizedDescription().endsWith(QStringLiteral("\nstand-in item failed")));
    // An unexpected exception gives up the rows as well; the escrow failure below keeps them and
    // marks the last one as out of money.
    EXPECT_FALSE(r.rows);
    EXPECT_FALSE(r.runningAfter);
    ASSERT_EQ(r.alerts.size(), 1U);
    EXPECT_EQ(r.alerts[0].title, QStringLiteral("Inconsistency error"));

    h.set(pay, QStringLiteral("name"), Value(FailingIncome::escrowName));
    r = run(4);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code(), Report::kRunFailureError);
    EXPECT_TRUE(r.error->localizedDescription().contains(QStringLiteral("will not cover the escrow amount")));
    ASSERT_TRUE(r.rows);
    EXPECT_EQ(r.rows->back().outOfMoney, true);
}

TEST_F(PlanRun, AlertsOffReportFailuresOnlyThroughTheError) {
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "100", ymd(2011, 1, 31));
    ManagedDebtObject* loan = h.debt(QStringLiteral("Loan"), checking, ymd(2011, 1, 10));
    h.lineItem(loan, QStringLiteral("Principal"), "5000", "0", "250");
    Report report;
    int alerts = 0;
    report.setHooks({{}, {}, [&alerts](const AlertRequest&) { ++alerts; }});
    report.setReportObjectContext(ReportObjectContext::make(b.context()));
    // Both trailing flags are off here, where run() passes true. The same household with alerts on
    // gets one "Out of money" alert; the error has to be set either way.
    report.runReportWithSortOrder(21, {}, std::nullopt, false, false);
    ASSERT_TRUE(report.reportError());
    EXPECT_EQ(report.reportError()->code(), Report::kOutOfMoneyError);
    EXPECT_EQ(alerts, 0);
    // A used context is not run again.
    EXPECT_FALSE(report.runReportWithSortOrder(21, {}, std::nullopt));
}

} // namespace
