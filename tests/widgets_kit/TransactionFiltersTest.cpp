/*
 * Checks how stored filter settings become predicates that choose transactions and archived items.
 * Settings live in the document's metadata: a test stores them or has the filters store them, then
 * fetches or evaluates with the resulting predicate. Settings written straight to the document
 * need the matching update call before the predicate follows them. Real transactions and planned
 * future ones have separate predicates and separate settings. The last two tests need no document;
 * they check how search text is read as an amount or as part of a date.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "KitTestSupport.h"
#include "app/TransactionFilters.h"
#include "platform/UserLocale.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestValues.h"

using namespace vz;
using vz::test::dec;
using vz::test::ymd;

namespace {

// Today is 2009-03-20 for every case.
class TransactionFiltersTest : public ::testing::Test {
protected:
    test::FixedClock clock{
        Instant::fromQDateTime(QDateTime(QDate(2009, 3, 20), QTime(12, 0), QTimeZone::utc()))};
    test::DocumentBuilder b;
    // Built on the builder's document, so it must be declared after b and is destroyed before it.
    TransactionFilters filters{b.document()};
    ManagedObject* shop = b.add("Expense", {{"name", "Groceries"}});

    ManagedObject* transaction(const char* name, Day day, const char* amount, int cleared = 0,
                               bool future = false) {
        ManagedObject* t = b.add("Transaction", {{"name", name},
                                                 {"date", day},
                                                 {"amount", dec(amount)},
                                                 {"cleared", cleared},
                                                 {"future", future}});
        // Newly added transactions stay in the current list whatever the search, so without
        // clearing the flag the narrowing cases would match too much.
        t->setPrimitiveValueForKey("newlyAdded", false);
        t->setToOne("creator", shop);
        return t;
    }
    void setTransactionFilter(const ValueMap& dictionary) {
        TransactionFilters::setDateFilterDictionaryForKey(b.document(), "transactionFilter", dictionary);
        filters.updateTransactionFilter();
    }
    QStringList matching(const Predicate& predicate) {
        QStringList names;
        for (ManagedObject* t : b.context().fetch("Transaction", predicate, {SortDescriptor("name")})) {
            names << t->stringValue("name");
        }
        return names;
    }
};

} // namespace

TEST_F(TransactionFiltersTest, CurrentTransactionsFollowTheRangeAndTheSearch) {
    // cleared is 1 for cleared, 0 for uncleared and -1 for partly cleared. The plan is a future
    // transaction, so it appears in no expected list even though its date is in March.
    transaction("old cleared", ymd(2009, 1, 2), "10", 1);
    transaction("recent cleared", ymd(2009, 3, 1), "12.50", 1);
    transaction("old uncleared", ymd(2008, 12, 29), "19.99", 0);
    transaction("partly cleared", ymd(2008, 5, 1), "1234.50", -1);
    transaction("plan", ymd(2009, 3, 25), "7", 0, true);

    struct Case {
        const char* what;
        ValueMap dictionary;
        QStringList expected;
    };
    // Thirty days before 20 March 2009 is 18 February, which leaves out the cleared one of 2
    // January. rangeFilter touches cleared transactions alone, while startDate and endDate also
    // bind the uncleared: a start of 1 January 2009 drops those of 2008. The amount 12.50 is found
    // right after the -1 row, so a stored dictionary replaces the last one instead of merging with
    // it.
    const std::vector<Case> cases{
        {"nothing stored: every real transaction",
         {},
         {"old cleared", "old uncleared", "partly cleared", "recent cleared"}},
        {"30 days: uncleared always, cleared from 2009-02-18",
         {{"rangeFilter", 30}},
         {"old uncleared", "partly cleared", "recent cleared"}},
        {"-1: no cleared transaction", {{"rangeFilter", -1}}, {"old uncleared", "partly cleared"}},
        {"search by amount 12.50", {{"searchFilter", "12.50"}}, {"recent cleared"}},
        {"search by amount 19.99", {{"searchFilter", "19.99"}}, {"old uncleared"}},
        {"search by grouped amount", {{"searchFilter", "1,234.50"}}, {"partly cleared"}},
        {"search by month name", {{"searchFilter", "MARCH"}}, {"recent cleared"}},
        {"search by short month name", {{"searchFilter", "dec"}}, {"old uncleared"}},
        {"search by a date near the year's end", {{"searchFilter", "2008-12-29"}}, {"old uncleared"}},
        {"search by creator name",
         {{"searchFilter", "grocer"}},
         {"old cleared", "old uncleared", "partly cleared", "recent cleared"}},
        {"search by name", {{"searchFilter", "OLD"}}, {"old cleared", "old uncleared"}},
        {"a start date alone", {{"startDate", ymd(2009, 1, 1)}}, {"old cleared", "recent cleared"}},
        {"search inside a range",
         {{"searchFilter", "cleared"}, {"endDate", ymd(2008, 12, 31)}},
         {"old uncleared", "partly cleared"}},
        {"no match", {{"searchFilter", "zzz"}}, {}},
    };
    for (const Case& c : cases) {
        setTransactionFilter(c.dictionary);
        EXPECT_EQ(matching(filters.currentTransactionsPredicate()), c.expected) << c.what;
    }
}

TEST_F(TransactionFiltersTest, NewlyAddedTransactionsStayInTheCurrentList) {
    transaction("kept", ymd(2009, 1, 2), "10");
    ManagedObject* fresh = transaction("fresh", ymd(2009, 1, 2), "10");
    fresh->setPrimitiveValueForKey("newlyAdded", true);
    setTransactionFilter({{"searchFilter", "nothing like it"}});
    EXPECT_EQ(matching(filters.currentTransactionsPredicate()), QStringList{"fresh"});
}

TEST_F(TransactionFiltersTest, FutureTransactionsFollowThePlanFilterAndSearch) {
    transaction("real", ymd(2009, 3, 1), "1");
    ManagedObject* due = transaction("past due", ymd(2009, 3, 19), "5", 0, true);
    ManagedObject* payable = transaction("payable", ymd(2009, 3, 25), "5", 0, true);
    ManagedObject* shortOne = transaction("short", ymd(2009, 4, 25), "6", 0, true);
    // 1 goes with the payable plan and -1 with the short one. The past due plan is dated the day
    // before today.
    due->setPrimitiveValueForKey("hasFundsToApply", 0);
    payable->setPrimitiveValueForKey("hasFundsToApply", 1);
    shortOne->setPrimitiveValueForKey("hasFundsToApply", -1);

    const std::vector<std::pair<int, QStringList>> cases{
        {TransactionFilters::kEntirePlan, {"past due", "payable", "short"}},
        {TransactionFilters::kPastDue, {"past due"}},
        {TransactionFilters::kPayableNow, {"payable"}},
        {TransactionFilters::kShort, {"short"}},
    };
    for (const auto& [filter, expected] : cases) {
        filters.setPaymentPlanFilter(filter);
        EXPECT_EQ(matching(filters.futureTransactionsPredicate()), expected) << filter;
    }
    // Back to the entire plan, so the search alone narrows the list; amounts of 5, 5 and 6 leave
    // one match.
    filters.setPaymentPlanFilter(TransactionFilters::kEntirePlan);
    // "6" is the amount of one and in no date text.
    b.document().setMetadataValue(Value("6"), "paymentPlanSearchFilter");
    filters.updatePaymentPlanFilter();
    EXPECT_EQ(matching(filters.futureTransactionsPredicate()), QStringList{"short"});
}

TEST_F(TransactionFiltersTest, ArchivedItemsPredicateIsStoredAndAnnounced) {
    QStringList told;
    filters.addChangeListener([&](const QString& key) { told << key; });
    EXPECT_EQ(filters.archivedItemsPredicate().formatText(),
              TransactionFilters::unarchivedItemsPredicate().formatText());
    told.clear();
    // Value 1 lets archived items through and 0 hides them. A change is stored and announced under
    // both keys, in the order checked below.
    filters.setArchivedItemsPredicateToValue(1);
    EXPECT_EQ(b.document().metadataValueForKey("archivedItemsFilter"), Value(1));
    EXPECT_EQ(told, (QStringList{"archivedItemsPredicate", "unarchivedItemsPredicate"}));
    ManagedObject* archived = b.add("Income", {{"archived", true}});
    EXPECT_TRUE(filters.archivedItemsPredicate().evaluate(archived));
    told.clear();
    filters.setArchivedItemsPredicateToValue(1); // unchanged: nothing to do
    EXPECT_TRUE(told.isEmpty());
    filters.setArchivedItemsPredicateToValue(0);
    EXPECT_FALSE(filters.archivedItemsPredicate().evaluate(archived));
}

TEST(TransactionSearchAmount, ReadsTheUsersLocale) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    struct Case {
        QLocale locale;
        const char* text;
        std::optional<Decimal> expected;
    };
    // A comma in US text must group three digits, so "1,5" is refused. In German text a point
    // followed by two digits cannot group, so "12.50" is read with a decimal point, while
    // "1.234,50" is 1234.50. Empty text gives 0, not a missing value.
    const std::vector<Case> cases{
        {us, "19.99", dec("19.99")}, {us, "1,234.50", dec("1234.50")}, {us, "1,5", std::nullopt},
        {us, "", dec("0")},          {us, "12a", std::nullopt},        {de, "12,50", dec("12.50")},
        {de, "12.50", dec("12.50")}, {de, "1.234,50", dec("1234.50")}, {us, "1.2.3", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransactionFilters::searchAmountForText(c.text, c.locale), c.expected)
            << c.text << " in " << c.locale.name().toStdString();
    }
}

TEST(TransactionSearchMonth, MonthNamesDatesAndNothing) {
    // "12/29/2008" is read month first in this locale, so the locale has to be fixed for the test.
    setUserLocaleForTesting(QLocale(QLocale::English, QLocale::UnitedStates));
    // The fragment includes both hyphens, so it matches the month inside a date text such as
    // 2009-03-01 but not the day in 2009-01-03.
    EXPECT_EQ(TransactionFilters::searchMonthForSearchFilter("Mar"), "-03-");
    EXPECT_EQ(TransactionFilters::searchMonthForSearchFilter("december"), "-12-");
    EXPECT_EQ(TransactionFilters::searchMonthForSearchFilter("2008-12-29"), "2008-12-29");
    EXPECT_EQ(TransactionFilters::searchMonthForSearchFilter("12/29/2008"), "2008-12-29");
    // Text that is neither a month nor a date gives a word that no numeric date text contains.
    EXPECT_EQ(TransactionFilters::searchMonthForSearchFilter("rent"), "NUFFIN");
    // Gives up the override, which would otherwise hold for later tests in the process.
    setUserLocaleForTesting(std::nullopt);
}
