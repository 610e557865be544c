// What incomes and expenses share: the upcoming amount and its cache, the yearly amount and
// the share of the kind's total with its tooltip and pie slice, the export columns, the
// inactive look of an amount of zero, and the largest and smallest created transactions.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "model/ScheduledFixture.h"
#include "platform/NumberFormatters.h"
#include "platform/Settings.h"
#include "platform/store/UndoManager.h"

using namespace vz;
using vz::test::dec;
using vz::test::ref;
using vz::test::ymd;

namespace {

// The tests run on a fixed today, 10 January 2010. Members are initialised in the order they are
// declared, so the clock already stands when the account is created; swapping them would change
// that.
class Monthly : public vz::test::ScheduledFixture {
public:
    vz::test::FixedClock tenth{ymd(2010, 1, 10).midnight()};
    ManagedAccountObject* checking = account("Checking");
};

TEST_F(Monthly, UpcomingAmountCountsOccurrencesFromTodayToTheHorizon) {
    struct Case {
        const char* title;
        int snapshotDays;
        Day next;
        int rule;
        int endsAfterTimes; // -1: never ends
        const char* expected;
    };
    // The amount is the number of occurrences from today up to and including the horizon day,
    // times 100. Weekly from 3 January with 14 days gives 10, 17 and 24 January, hence 300.
    // Monthly from 10 January reaches 9 February with 30 days and counts one, but 10 February with
    // 31 days and counts two.
    const Case cases[] = {
        {"horizon 0 counts today only", 0, ymd(2010, 1, 10), 0, -1, "100"},
        {"past occurrences are stepped over, the horizon day counts", 14, ymd(2010, 1, 3), 1, -1, "300"},
        {"a month ahead stops the day before the next", 30, ymd(2010, 1, 10), kMonthly, -1, "100"},
        {"the horizon is inclusive", 31, ymd(2010, 1, 10), kMonthly, -1, "200"},
        {"an item ending after two more times counts three", 60, ymd(2010, 1, 10), 1, 2, "300"},
        {"nothing due yet", 5, ymd(2010, 2, 1), kMonthly, -1, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const SettingsOverride horizon(QStringLiteral("snapshotDuration"), c.snapshotDays);
        ManagedIncomeObject* item = income(c.title, "100", checking, c.next);
        b.set(item, {{"repeatRule", c.rule}});
        if (c.endsAfterTimes >= 0) b.set(item, {{"ends", 2}, {"repeatTimes", c.endsAfterTimes}});
        // Asks for the amount again after rule and end are both set, so the value read next rests
        // on the finished item.
        item->refreshUpcomingAmount();
        EXPECT_EQ(item->decimalValue("amountToEndOfMonth"), dec(c.expected));
    }
}

TEST_F(Monthly, TheCacheFollowsTheAmountWithoutUndoStepsAndNeverInARun) {
    const SettingsOverride horizon(QStringLiteral("snapshotDuration"), 30);
    // The horizon ends on 9 February, so 20 January is the one occurrence within it.
    ManagedExpenseObject* rent = expense("Rent", "300", checking, ymd(2010, 1, 20));
    EXPECT_EQ(rent->decimalValue("amountToEndOfMonth"), dec("300"));
    UndoManager* undo = b.context().undoManager();
    {
        UserActionGuard action(undo);
        rent->setValueForKey("amount", Value(dec("350")));
    }
    EXPECT_EQ(rent->decimalValue("amountToEndOfMonth"), dec("350"));
    // This takes back the edit of the amount, and the cached value has to follow although it was
    // not part of the step.
    undo->undo();
    EXPECT_EQ(rent->amount(), dec("300"));
    EXPECT_EQ(rent->decimalValue("amountToEndOfMonth"), dec("300"));
    EXPECT_FALSE(undo->canUndo()); // the refreshes left no step of their own
    // A rule change refreshes it too.
    b.set(rent, {{"repeatRule", 1}});
    EXPECT_EQ(rent->decimalValue("amountToEndOfMonth"), dec("900")); // 20, 27 January and 3 February
    startRun();
    ManagedExpenseObject* copy = inRun(rent);
    copy->setValueForKey("amount", Value(dec("1")));
    // Within a run the cached value stays as copied. A refresh would have given three times the
    // new amount, 3.
    EXPECT_EQ(copy->decimalValue("amountToEndOfMonth"), dec("900"));
}

TEST_F(Monthly, LoadingResetsTheCacheAndRefreshesItOneTurnLater) {
    const SettingsOverride horizon(QStringLiteral("snapshotDuration"), 30);
    expense("Rent", "300", checking, ymd(2010, 1, 20));
    expense("Gone", "300", checking, ymd(2010, 1, 20));
    b.save();
    Document& reopened = b.reopen();
    Context& context = *reopened.managedObjectContext();
    // The records are looked up by name in the new context, since the pointers returned before the
    // reopening belong to the old one.
    auto* rent = dynamic_cast<ManagedExpenseObject*>(
        ManagedVedazazObject::retrieveEntity("Expense", "Rent", &context));
    ManagedObject* gone = ManagedVedazazObject::retrieveEntity("Expense", "Gone", &context);
    ASSERT_NE(rent, nullptr);
    // Straight after loading the cache reads 0 and not the saved 300; the refresh is still waiting
    // for the event loop.
    EXPECT_EQ(rent->decimalValue("amountToEndOfMonth"), dec("0"));
    context.deleteObject(gone); // its deferred refresh does nothing
    // Nothing else in the test runs the event loop, so the waiting refreshes happen here. The
    // deletion has to come first for one of them to meet a deleted record.
    QCoreApplication::processEvents();
    EXPECT_EQ(rent->decimalValue("amountToEndOfMonth"), dec("300"));
}

TEST_F(Monthly, SharesOfTheYearlyTotalTooltipsAndPieSlices) {
    ManagedIncomeObject* salary = income("Salary", "300", checking);
    ManagedIncomeObject* bonus = income("Bonus", "100", checking);
    // The order decides where a slice begins: the bonus comes second and so starts where the
    // salary's slice ends.
    b.set(bonus, {{"order", 1}});
    // Twelve months of 300 make 3600 and of 100 make 1200. Together that is 4800, of which the
    // bonus is a quarter.
    EXPECT_EQ(salary->yearlyAmount(), dec("3600"));
    EXPECT_EQ(ManagedIncomeObject::yearlyTotalInContext(&b.context()), dec("4800"));
    EXPECT_DOUBLE_EQ(bonus->percentageOfTotal(), 0.25);
    EXPECT_EQ(bonus->percentageOfTotalToolTip(), QStringLiteral("25.00% of income"));
    const auto first = salary->percentageOfTotalSlice();
    const auto second = bonus->percentageOfTotalSlice();
    ASSERT_TRUE(first && second);
    EXPECT_DOUBLE_EQ(first->startAngle, 90.0);
    // The salary takes three quarters, 270 degrees, and slices run clockwise from the top, so its
    // share is subtracted from 90.
    EXPECT_DOUBLE_EQ(second->startAngle, 90.0 - 270.0);
    EXPECT_DOUBLE_EQ(second->percentage, 0.25);
    b.set(bonus, {{"repeatRule", 1}});
    // The weekly rule counts 52 occurrences a year.
    EXPECT_EQ(bonus->yearlyAmount(), dec("5200"));
    // A total of nothing: share 0, no slice.
    b.set(salary, {{"amount", dec("0")}});
    b.set(bonus, {{"amount", dec("0")}});
    // With a total of 0 there is nothing to divide by, so the share is defined as 0 instead of
    // becoming NaN.
    EXPECT_DOUBLE_EQ(bonus->percentageOfTotal(), 0.0);
    EXPECT_EQ(bonus->percentageOfTotalToolTip(), QStringLiteral("0.00% of income"));
    EXPECT_FALSE(bonus->percentageOfTotalSlice().has_value());
}

TEST(MonthlyTexts, PercentagesAroundAWhole) {
    struct Case {
        double share;
        const char* text;
    };
    // A share just below one, 0.9995, reads as a plain 100% and not as 99.95%. NaN is shown as
    // zero, while infinity, here from a floating-point division by zero, counts as more than the
    // whole.
    for (const Case& c : {Case{1.0, "100% of x"}, Case{1.02, ">100% of x"}, Case{0.125, "12.50% of x"},
                          Case{0.9995, "100% of x"}, Case{0.0, "0.00% of x"},
                          Case{std::nan(""), "0.00% of x"}, Case{1.0 / 0.0, ">100% of x"}})
        EXPECT_EQ(MonthlyObject::formatPercentage(c.share, "of x"), QString::fromLatin1(c.text)) << c.share;
}

TEST_F(Monthly, ExportColumnsAndRemainingThisYear) {
    // This clock is set up on top of the fixture's January one, so that a single occurrence is
    // left before the year ends.
    const vz::test::FixedClock november{ymd(2010, 11, 10).midnight()};
    ManagedExpenseObject* rent = expense("Rent", "100", checking, ymd(2010, 12, 1));
    const QStringList columns = rent->exportColumns();
    // The columns are read by index below, so a wrong count has to stop the test.
    ASSERT_EQ(columns.size(), MonthlyObject::exportHeaders().size());
    EXPECT_EQ(columns[0], QStringLiteral("Rent"));
    EXPECT_EQ(columns[1], formatCurrency(dec("100")));
    EXPECT_EQ(columns[2], QStringLiteral("Checking"));
    EXPECT_EQ(columns[4], rent->repeatRules().at(kMonthly));
    EXPECT_EQ(columns[5], QStringLiteral("never"));
    EXPECT_EQ(columns[6], formatCurrency(dec("100"))); // 1 December only, not 1 January next
    // With an end date set, the column shows that date in ISO form in place of the word for an
    // endless item.
    b.set(rent, {{"ends", 1}, {"endDate", ymd(2011, 6, 1)}});
    EXPECT_EQ(rent->exportColumns()[5], QStringLiteral("2011-06-01"));
}

TEST_F(Monthly, AZeroAmountIsInactiveAndArchivedAccountsBlockUnarchiving) {
    ManagedExpenseObject* rent = expense("Rent", "0", checking);
    EXPECT_EQ(rent->activeColor(), QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    b.add("Income", {{"name", "Salary"},
                     {"amount", dec("1")},
                     {"account", ref(checking)},
                     {"nextDate", ymd(2010, 1, 15)}});
    EXPECT_EQ(rent->tooltip(), QStringLiteral("This event is inactive"));
    b.set(rent, {{"amount", dec("5")}});
    EXPECT_EQ(rent->activeColor(), QColor(Qt::black));
    b.set(rent, {{"archived", true}});
    b.set(checking, {{"archived", true}});
    QString reason;
    // The expense itself could come back, but its account is archived too. The reason names the
    // account to unarchive first.
    EXPECT_FALSE(rent->canBeUnarchivedWithReason(&reason));
    EXPECT_EQ(reason, QStringLiteral("Cannot unarchive Rent: Please unarchive account Checking first."));
}

TEST_F(Monthly, LargestAndSmallestCreatedTransactionsAreTheNewestOfTheirAmount) {
    ManagedIncomeObject* salary = income("Salary", "100", checking);
    // The transactions name salary as their creator, which is how the item finds them; the type
    // and the future flag decide whether they count.
    auto made = [&](int type, const char* amount, Day date, bool future = false) {
        return b.add("Transaction", {{"type", type},
                                     {"amount", dec(amount)},
                                     {"date", date},
                                     {"future", future},
                                     {"creator", ref(salary)}});
    };
    made(0, "50", ymd(2009, 10, 1));
    // The newer 80 is added before the older one, so taking the last record added would give the
    // wrong answer.
    ManagedObject* newerLargest = made(0, "80", ymd(2009, 12, 1));
    made(0, "80", ymd(2009, 11, 1));
    made(0, "900", ymd(2009, 12, 5), true); // planned: never considered
    made(1, "999", ymd(2009, 12, 6));       // an income counts deposits only
    ManagedObject* smallest = made(0, "20", ymd(2009, 9, 1));
    // The 900 and the 999 are larger but do not qualify, which leaves the two of 80, and the later
    // date wins.
    EXPECT_EQ(salary->maxTransaction(), newerLargest);
    EXPECT_EQ(salary->minTransaction(), smallest);
    EXPECT_EQ(income("Other", "1", checking)->maxTransaction(), nullptr);
}

} // namespace
