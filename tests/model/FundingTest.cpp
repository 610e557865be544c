// An income's funding sources: one per budget of its account, the primary one holding what
// the others leave, kept adding up to the income through every edit of the income or of a
// share; moving the income to another account; unique names and look-up by name.

#include <gtest/gtest.h>

#include "model/ScheduledFixture.h"
#include "platform/Exception.h"
#include "platform/store/UndoManager.h"

using namespace vz;
using vz::test::dec;
using vz::test::ymd;

namespace {

class Funding : public vz::test::ScheduledFixture {
public:
    ManagedAccountObject* checking = account("Checking");
    ManagedBudgetObject* primary = checking->primaryBudget();
    ManagedBudgetObject* groceries = budget(checking, "Groceries", 1);
    ManagedBudgetObject* savings = budget(checking, "Savings", 2);
    ManagedIncomeObject* salary = income("Salary", "1000", checking);

    ManagedFundingSourceObject* source(ManagedBudgetObject* budget) {
        return salary->fundingSourceForEnvelope(budget);
    }
};

TEST_F(Funding, ANewIncomeFundsEveryBudgetThePrimaryOneWithEverything) {
    ASSERT_EQ(salary->toMany("fundingSources").size(), 3u);
    EXPECT_EQ(shareOf(salary, primary), dec("1000"));
    EXPECT_EQ(shareOf(salary, groceries), dec("0"));
    EXPECT_EQ(shareOf(salary, savings), dec("0"));
    EXPECT_EQ(salary->defaultFundingSource(), source(primary));
    const std::vector<ManagedFundingSourceObject*> sorted = salary->sortedFundingSources();
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0], source(primary));
    EXPECT_EQ(sorted[1], source(groceries));
    EXPECT_EQ(sorted[2], source(savings));
    EXPECT_EQ(source(groceries)->transactionEventName(), QStringLiteral("Salary funding for Groceries"));
}

// Each step is an edit through validation (as typed), followed by the shares it leaves.
TEST_F(Funding, EditsRebalanceTheSharesAndKeepTheirSum) {
    enum class On { Income, Primary, Groceries, Savings };
    struct Step {
        On target;
        const char* value;
        const char* refusal; // the start of the refusal text, or nullptr
        const char* primary;
        const char* groceries;
        const char* savings;
    };
    const Step steps[] = {
        {On::Groceries, "300", nullptr, "700", "300", "0"},
        {On::Savings, "200", nullptr, "500", "300", "200"},
        {On::Groceries, "300", nullptr, "500", "300", "200"}, // the same amount moves nothing
        {On::Income, "1200", nullptr, "700", "300", "200"},   // a raise goes to the primary share
        {On::Income, "900", nullptr, "400", "300", "200"},    // a cut comes from it first
        {On::Groceries, "700", nullptr, "0", "700", "200"},   // a raise empties the primary share
        {On::Savings, "300", nullptr, "0", "600", "300"},     // ... then takes from the next share
        {On::Income, "500", nullptr, "0", "200", "300"},      // a cut past an empty primary share
        {On::Groceries, "0", nullptr, "200", "0", "300"},     // a decrease goes back to the primary
        {On::Primary, "100", nullptr, "200", "0", "300"},     // the primary keeps what the others leave
        {On::Savings, "-100", nullptr, "500", "0", "0"},      // below zero becomes zero
        {On::Groceries, "600", "Funding for Groceries is too high with\n", "500", "0", "0"},
        {On::Groceries, "500", nullptr, "0", "500", "0"}, // the whole income passes
        {On::Income, "-100", "Income amounts cannot be negative", "0", "500", "0"},
        {On::Income, "100", nullptr, "0", "100", "0"},
        {On::Income, "0", nullptr, "0", "0", "0"},
        {On::Income, "250", nullptr, "250", "0", "0"},
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "step " << index++);
        ManagedObject* record = salary;
        switch (step.target) {
        case On::Income:
            break;
        case On::Primary:
            record = source(primary);
            break;
        case On::Groceries:
            record = source(groceries);
            break;
        case On::Savings:
            record = source(savings);
            break;
        }
        const QString refusal = edit(record, "amount", Value(dec(step.value)));
        if (step.refusal == nullptr)
            EXPECT_EQ(refusal, QString());
        else
            EXPECT_TRUE(refusal.startsWith(QString::fromUtf8(step.refusal))) << refusal.toStdString();
        EXPECT_EQ(shareOf(salary, primary), dec(step.primary));
        EXPECT_EQ(shareOf(salary, groceries), dec(step.groceries));
        EXPECT_EQ(shareOf(salary, savings), dec(step.savings));
        EXPECT_EQ(shareOf(salary, primary) + shareOf(salary, groceries) + shareOf(salary, savings),
                  salary->amount());
    }
}

TEST_F(Funding, PartExamplesOfOneShareRaisedPastOthers) {
    // Primary 200, A 100, B raised from 0 to 250: the primary empties, A gives 50.
    salary->setValueForKey("amount", Value(dec("300")));
    source(groceries)->setAmount(dec("100"), true);
    ASSERT_EQ(shareOf(salary, primary), dec("200"));
    source(savings)->setAmount(dec("250"), true);
    EXPECT_EQ(shareOf(salary, primary), dec("0"));
    EXPECT_EQ(shareOf(salary, groceries), dec("50"));
    EXPECT_EQ(shareOf(salary, savings), dec("250"));
    // The primary share set directly changes only itself.
    source(primary)->setAmount(dec("40"), true);
    EXPECT_EQ(shareOf(salary, groceries), dec("50"));
    EXPECT_EQ(shareOf(salary, savings), dec("250"));
}

TEST_F(Funding, BudgetsComingAndGoingAddAndDropTheirSources) {
    source(groceries)->setAmount(dec("300"), true);
    UndoManager* undo = b.context().undoManager();
    {
        UserActionGuard action(undo);
        groceries->setValueForKey("archived", Value(true));
    }
    EXPECT_EQ(shareOf(salary, groceries), dec("-1")); // no source any more
    EXPECT_EQ(shareOf(salary, primary), dec("1000")); // its share went back to the primary
    {
        UserActionGuard action(undo);
        groceries->setValueForKey("archived", Value(false));
    }
    EXPECT_EQ(shareOf(salary, groceries), dec("0"));
    EXPECT_EQ(shareOf(salary, primary), dec("1000"));
}

TEST_F(Funding, MovingTheIncomeReplacesItsSourcesInOneUndoStep) {
    source(groceries)->setAmount(dec("300"), true);
    ManagedAccountObject* other = account("Savings bank");
    ManagedBudgetObject* otherBudget = budget(other, "Holidays", 1);
    const QString oldName = source(groceries)->stringValue("name");
    UndoManager* undo = b.context().undoManager();
    {
        UserActionGuard action(undo);
        salary->setValueForKey("account", Value(other));
    }
    ASSERT_EQ(salary->toMany("fundingSources").size(), 2u);
    EXPECT_EQ(shareOf(salary, other->primaryBudget()), dec("1000"));
    EXPECT_EQ(shareOf(salary, otherBudget), dec("0"));
    EXPECT_EQ(shareOf(salary, groceries), dec("-1"));
    undo->undo();
    EXPECT_EQ(salary->account(), checking);
    ASSERT_EQ(salary->toMany("fundingSources").size(), 3u);
    EXPECT_EQ(shareOf(salary, primary), dec("700"));
    EXPECT_EQ(shareOf(salary, groceries), dec("300"));
    EXPECT_EQ(source(groceries)->stringValue("name"), oldName);
}

TEST_F(Funding, NamesAreUniqueAndFindTheirRecord) {
    QStringList names;
    for (ManagedFundingSourceObject* s : salary->sortedFundingSources())
        names << s->stringValue("name");
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 3);
    EXPECT_FALSE(names.contains(QString()));
    EXPECT_EQ(ManagedVedazazObject::retrieveEntity("FundingSource", names[1], &b.context()),
              salary->sortedFundingSources()[1]);
    try {
        ManagedVedazazObject::retrieveEntity("FundingSource", "nobody", &b.context());
        FAIL() << "no exception";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.reason(), QStringLiteral("Cannot find FundingSource named nobody"));
    }
}

} // namespace

namespace {

TEST_F(Funding, ANewIncomeTakesTheDefaultAccountWithItsSources) {
    UndoRegistrationDisabler off(b.context().undoManager());
    auto* fresh = static_cast<ManagedIncomeObject*>(b.context().insertNewObject("Income"));
    fresh->setValueForKey("amount", Value(dec("400")));
    fresh->setDefaultOrder();
    EXPECT_EQ(fresh->account(), checking);
    ASSERT_EQ(fresh->toMany("fundingSources").size(), 3u);
    EXPECT_EQ(shareOf(fresh, primary), dec("400"));
    EXPECT_EQ(shareOf(fresh, groceries), dec("0"));
}

} // namespace
