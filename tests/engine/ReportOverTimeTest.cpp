// A run's rows as monthly series: the month filling and who gives a month's value, over small
// hand-made rows per graph type, and the series of a real run against its rows.
#include <gtest/gtest.h>

#include <map>

#include "engine/PayoffPlans.h"
#include "engine/ReferenceHousehold.h"
#include "engine/Report.h"
#include "engine/ReportObjectContext.h"
#include "engine/ReportOverTime.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestValues.h"

using namespace vz;
using namespace vz::test;

namespace {

// A row of `entity` for the item `name` dated `date`, with decimal keys set by name.
ReportRow row(const char* entity, const char* name, std::optional<Day> date,
              std::map<QString, const char*> values) {
    ReportRow r;
    r.entity = QString::fromLatin1(entity);
    r.originalEvent = QString::fromLatin1(name);
    r.date = date;
    // Rows of other entities leave isDebt unset, and that flag is how the series tell debt rows
    // from incomes and expenses.
    if (r.entity == QLatin1String("Debt")) r.isDebt = true;
    // The check on setValue makes a misspelt key fail the test here; otherwise the row would
    // quietly lack the value and a later comparison would be hard to read.
    for (const auto& [key, value] : values)
        EXPECT_TRUE(r.setValue(key, Value(dec(value)))) << key.toStdString();
    return r;
}

MonthlySeries series(std::initializer_list<const char*> values) {
    MonthlySeries out;
    for (const char* v : values)
        out.push_back(dec(v));
    return out;
}

// The order matters: full.series[i] is compared with kDebts[i], and the expected series of each
// case are listed in the same order. A debt without a row in a case expects an empty series.
const std::vector<GraphedDebt> kDebts = {{QStringLiteral("Visa"), QColor(Qt::red)},
                                         {QStringLiteral("Car"), QColor(Qt::blue)},
                                         {QStringLiteral("Loan"), QColor(Qt::green)}};

struct Case {
    const char* what;
    ReportRows rows;
    OverTimeGraph type;
    // One value per month, from the month of the first row that counts for the graph type to the
    // month of the last one.
    MonthlySeries total;
    // Per debt of kDebts, or principal and interest.
    std::vector<MonthlySeries> series;
};

TEST(ReportOverTime, MonthsAreFilledAndTheLastRowOfAMonthGivesItsValue) {
    using G = OverTimeGraph;
    const Day jan = ymd(2011, 1, 10);
    const Day feb = ymd(2011, 2, 10);
    const Day mar = ymd(2011, 3, 10);
    const Day apr = ymd(2011, 4, 10);
    // In the third case Car's first row is in March, so January and February get its start balance
    // 500 and March its final balance 480, while Visa's 80 is carried into March. In the interest
    // case the total starts in February, since January holds only an income, and the 999 of the
    // March expense is ignored: 4, 4, 7. In the bank account case every row counts, and Loan's
    // first value 1800 also fills January, the month before its row.
    const Case cases[] = {
        {"January and April only: February and March repeat January",
         {row("Debt", "Visa", jan, {{"startBalance", "100"}, {"finalBalance", "90"}, {"totalDebts", "90"}}),
          row("Debt", "Visa", apr, {{"startBalance", "90"}, {"finalBalance", "60"}, {"totalDebts", "60"}})},
         G::DebtBalances,
         series({"90", "90", "90", "60"}),
         {series({"90", "90", "90", "60"}), {}, {}}},
        {"two debt rows in one month: the later one counts",
         {row("Debt", "Visa", jan, {{"startBalance", "100"}, {"finalBalance", "90"}, {"totalDebts", "590"}}),
          row("Debt", "Car", ymd(2011, 1, 20),
              {{"startBalance", "500"}, {"finalBalance", "480"}, {"totalDebts", "570"}})},
         G::DebtBalances,
         series({"570"}),
         {series({"90"}), series({"480"}), {}}},
        {"a debt first seen in the third month starts with two copies of its start",
         {row("Debt", "Visa", jan, {{"finalBalance", "90"}, {"totalDebts", "90"}}),
          row("Debt", "Visa", feb, {{"finalBalance", "80"}, {"totalDebts", "80"}}),
          row("Debt", "Car", mar, {{"startBalance", "500"}, {"finalBalance", "480"}, {"totalDebts", "550"}})},
         G::DebtBalances,
         series({"90", "80", "550"}),
         {series({"90", "80", "80"}), series({"500", "500", "480"}), {}}},
        {"interest to date starts every debt at 0; incomes and expenses are not debt rows",
         {row("Income", "Pay", jan, {{"totalInterestToDate", "999"}, {"totalFunds", "2000"}}),
          row("Debt", "Car", feb, {{"interestToDate", "4"}, {"totalInterestToDate", "4"}}),
          row("Expense", "Rent", mar, {{"totalInterestToDate", "999"}}),
          row("Debt", "Car", apr, {{"interestToDate", "7"}, {"totalInterestToDate", "7"}})},
         G::InterestToDate,
         series({"4", "4", "7"}),
         {{}, series({"4", "4", "7"}), {}}},
        {"interest versus principal: a principal and an interest series instead of the debts",
         {row("Debt", "Visa", jan,
              {{"totalAmountToDate", "50"},
               {"totalAmountTowardsPrincipalToDate", "45"},
               {"totalInterestToDate", "5"}}),
          row("Debt", "Car", mar,
              {{"totalAmountToDate", "150"},
               {"totalAmountTowardsPrincipalToDate", "137"},
               {"totalInterestToDate", "13"}})},
         G::InterestVersusPrincipal,
         series({"50", "50", "150"}),
         {series({"45", "45", "137"}), series({"5", "5", "13"})}},
        {"bank account balance considers every row",
         {row("Income", "Pay", jan, {{"totalFunds", "2000"}}),
          row("Debt", "Loan", feb, {{"totalFunds", "1800"}}),
          row("Expense", "Rent", mar, {{"totalFunds", "900"}})},
         G::BankAccountBalance,
         series({"2000", "1800", "900"}),
         {{}, {}, series({"1800", "1800", "1800"})}},
        {"a row dated before the month reached counts for that month",
         {row("Debt", "Visa", feb, {{"finalBalance", "90"}, {"totalDebts", "90"}}),
          row("Debt", "Visa", mar, {{"finalBalance", "80"}, {"totalDebts", "80"}}),
          row("Debt", "Visa", jan, {{"finalBalance", "70"}, {"totalDebts", "70"}}),
          row("Debt", "Visa", apr, {{"finalBalance", "60"}, {"totalDebts", "60"}})},
         G::DebtBalances,
         series({"90", "70", "60"}),
         {series({"90", "70", "60"}), {}, {}}},
        {"no dated debt row: the total is [0] and every debt's series empty",
         {row("Income", "Pay", jan, {{"totalFunds", "2000"}}), row("Debt", "Visa", std::nullopt, {})},
         G::DebtBalances,
         series({"0"}),
         {{}, {}, {}}},
    };
    // In the case with rows out of date order, the January row comes after the March one, so it
    // replaces March's 80 with 70 and opens no month of its own. The expected total is therefore
    // 90, 70, 60 for February to April.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReportRows& rows = c.rows;
        const ReportOverTime full = reportOverTimeFromReport(rows, c.type, false, kDebts);
        EXPECT_EQ(full.total, c.total);
        // The size is asserted, not just expected, because the loops below index full.series by
        // the expected count.
        ASSERT_EQ(full.series.size(), c.series.size());
        for (std::size_t i = 0; i < c.series.size(); ++i) {
            SCOPED_TRACE(full.series[i].name.toStdString());
            EXPECT_EQ(full.series[i].values, c.series[i]);
        }
        // This graph type ignores the names and colours of kDebts and gives two fixed series,
        // principal first. The expected values of its case rely on that order.
        if (c.type == G::InterestVersusPrincipal) {
            EXPECT_EQ(full.series[0].name, QStringLiteral("Principal"));
            EXPECT_EQ(full.series[1].name, QStringLiteral("Interest"));
        } else {
            for (std::size_t i = 0; i < kDebts.size(); ++i) {
                EXPECT_EQ(full.series[i].name, kDebts[i].name);
                EXPECT_EQ(full.series[i].color, kDebts[i].color);
            }
        }
        // The total alone is the same total, without other series.
        const ReportOverTime total = reportOverTimeFromReport(rows, c.type, true, kDebts);
        EXPECT_EQ(total.total, c.total);
        EXPECT_TRUE(total.series.empty());
        // Leaving out the other series must not move the start: both calls have to agree on which
        // month the first total belongs to.
        EXPECT_EQ(total.firstMonth, full.firstMonth);
    }
}

// Recomputes the expected series straight from the rows of a full run, with maps from month to
// last row, and compares them month by month with what reportOverTimeFromReport returns.
TEST(ReportOverTime, TheSeriesOfARealRunFollowItsRows) {
    FixedClock clock{ymd(2011, 1, 1).midnight()};
    DocumentBuilder b;
    buildReferenceHousehold(b.context());
    Report report;
    report.setReportObjectContext(ReportObjectContext::make(b.context()));
    const std::optional<ReportRows> rows = report.runReportWithSortOrder(4, {}, std::nullopt, false, false);
    ASSERT_TRUE(rows);
    ASSERT_FALSE(report.reportError());
    // The run must reach the debt-free date, since the last total is expected to be zero further
    // down.
    ASSERT_TRUE(report.outtaDebtOnDate());
    const std::vector<GraphedDebt> debts = graphedDebts(b.context());
    ASSERT_EQ(debts.size(), static_cast<std::size_t>(ReferenceHousehold::kDebts));

    // Months since the first debt row's month, and the last debt row of each month.
    const Day first = firstOfMonthForDate(*rows->front().date);
    // With a first month of January 2011, a day in March 2012 gives 12 + 2 = 14. A day before the
    // first month would give a negative number, which the cast turns into a huge index, so no row
    // may be dated earlier than the front row's month.
    auto monthIndex = [&first](Day day) {
        return static_cast<std::size_t>((day.year() - first.year()) * 12 + day.month() - first.month());
    };
    // The maps point into *rows, which must stay alive and unchanged for as long as they are read.
    std::map<std::size_t, const ReportRow*> lastDebtRow;
    std::map<QString, std::map<std::size_t, const ReportRow*>> lastRowOfDebt;
    std::size_t lastMonth = 0;
    for (const ReportRow& r : *rows) {
        if (r.isDebt != true) continue;
        // Assigning over an earlier entry leaves the last row of the month in row order, not the
        // one with the latest day.
        lastDebtRow[monthIndex(*r.date)] = &r;
        lastRowOfDebt[*r.originalEvent][monthIndex(*r.date)] = &r;
        lastMonth = monthIndex(*r.date);
    }
    // More than two years of months makes sure that the comparisons below cover a long series and
    // do not pass on a handful of values.
    ASSERT_GT(lastMonth, 24U);

    const ReportOverTime balances =
        reportOverTimeFromReport(*rows, OverTimeGraph::DebtBalances, false, debts);
    ASSERT_EQ(balances.firstMonth, firstOfMonthForDate(*lastDebtRow.begin()->second->date));
    // Index m of a series corresponds to key m + offset in the maps.
    const std::size_t offset = monthIndex(*balances.firstMonth);
    ASSERT_EQ(balances.total.size(), lastMonth - offset + 1);
    // Never read while null: the offset is the first key of lastDebtRow, so month 0 finds a row.
    // Later months without a debt row keep the previous one, which is the month filling under
    // test.
    const ReportRow* latest = nullptr;
    for (std::size_t m = 0; m < balances.total.size(); ++m) {
        if (auto it = lastDebtRow.find(m + offset); it != lastDebtRow.end()) latest = it->second;
        ASSERT_EQ(balances.total[m], *latest->details().totalDebts) << "month " << m;
    }
    EXPECT_EQ(balances.total.back(), Decimal()); // paid off
    // Each debt's series: its first start balance until its first row, then the final
    // balance of its last row so far.
    for (const OverTimeSeries& s : balances.series) {
        SCOPED_TRACE(s.name.toStdString());
        // operator[] would add an empty map for a name without rows, so the next assertion is what
        // catches a series that matches no debt of the run.
        const auto& own = lastRowOfDebt[s.name];
        ASSERT_FALSE(own.empty());
        ASSERT_EQ(s.values.size(), balances.total.size());
        Decimal expected = *own.begin()->second->startBalance;
        for (std::size_t m = 0; m < s.values.size(); ++m) {
            // From its first row on, a debt's value changes only in months where it has a row of
            // its own; rows of other debts leave it alone.
            if (auto it = own.find(m + offset); it != own.end()) expected = *it->second->finalBalance;
            ASSERT_EQ(s.values[m], expected) << "month " << m;
        }
    }

    const ReportOverTime interest = reportOverTimeFromReport(*rows, OverTimeGraph::InterestToDate, true);
    // Interest to date only accumulates, so its last month has to equal the interest the report
    // states for the whole run.
    EXPECT_EQ(interest.total.back(), *report.totalInterestPaid());
    const ReportOverTime split =
        reportOverTimeFromReport(*rows, OverTimeGraph::InterestVersusPrincipal, false, debts);
    ASSERT_EQ(split.series.size(), 2U);
    // Two graph types reach the same figures by different paths: the interest half of the split
    // must match the interest total in every month, not just at the end.
    EXPECT_EQ(split.series[1].values, interest.total);
    for (std::size_t m = 0; m < split.total.size(); ++m)
        EXPECT_EQ(split.series[0].values[m] + split.series[1].values[m], split.total[m]) << "month " << m;
}

} // namespace
