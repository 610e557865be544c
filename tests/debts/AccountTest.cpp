// A bank account at rest: new accounts, loading and its repairs, budgets with their funding
// sources and undo, archiving, figures, presentation, export and QIF, the default account.

#include <gtest/gtest.h>

#include <cmath>

#include <QCoreApplication>

#include "debts/ManagedAccountObject.h"
#include "engine/ReportObjectContext.h"
#include "model/ColorPalette.h"
#include "model/EntityExport.h"
#include "model/ManagedBudgetObject.h"
#include "model/RepeatRule.h"
#include "platform/DateFormatters.h"
#include "platform/NumberFormatters.h"
#include "platform/VedazazException.h"
#include "platform/store/UndoManager.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestValues.h"

using namespace vz;
using vz::test::dec;
using vz::test::DocumentBuilder;
using vz::test::ref;
using vz::test::ymd;

namespace {

// Test fixture for accounts in the document itself, outside any report run. Its helpers build the
// bare minimum, so a test adds the budgets, money and dates it depends on. Several tests save and
// reopen the document, after which objects are looked up again by id, and let the event loop run
// so that the repairs put off during loading take place.
class Accounts : public ::testing::Test {
public:
    // Sets a name and an order and nothing else. The account has no budget, not even a primary
    // one, and no next date or rule, so tests about fees, interest or events must set those first.
    ManagedAccountObject* account(const char* name, int order = 0) {
        return b.addAs<ManagedAccountObject>("Account", {{"name", name}, {"order", order}});
    }
    // Attaches the budget by writing its `account` reference, without going through
    // `addEnvelopesObject`. The test of that method therefore creates its budget separately.
    ManagedBudgetObject* budget(ManagedObject* owner, const char* name, int order, bool primary = false) {
        return b.addAs<ManagedBudgetObject>(
            "Budget",
            {{"name", name}, {"order", order}, {"primaryEnvelope", primary}, {"account", ref(owner)}});
    }
    // The date lies before the fixed clock, so the amount counts in the balance at once. A
    // negative amount lowers the balance and is used to make overdrawn accounts.
    void money(ManagedObject* budget, const char* amount) {
        b.add("Transaction", {{"type", 0},
                              {"amount", dec(amount)},
                              {"date", ymd(2009, 1, 1)},
                              {"loaded", true},
                              {"envelope", ref(budget)}});
    }
    // Counts by scanning the funding sources of the whole context instead of asking the budget, so
    // a source left behind after a removal or an undo would still be found.
    std::size_t fundingSourcesFor(const ManagedObject* budget) {
        std::size_t n = 0;
        for (ManagedObject* s : b.context().fetch("FundingSource"))
            if (s->toOne("envelope") == budget) ++n;
        return n;
    }
    static std::vector<QString> names(const std::vector<ManagedBudgetObject*>& budgets) {
        std::vector<QString> out;
        for (const ManagedBudgetObject* x : budgets)
            out.push_back(x->stringValue("name"));
        return out;
    }

    // The clock is declared first so that it is fixed before the document is built. Several
    // expectations follow from 3 March 2009: the first next date of 1 April, the events that are
    // due, and the date in the QIF header.
    vz::test::FixedClock clock{ymd(2009, 3, 3).midnight()};
    DocumentBuilder b;
};

TEST_F(Accounts, ANewAccountHasItsPrimaryBudgetANameAndANextDate) {
    // Inserted through the context and not through the fixture's helper, so the defaults come from
    // the account itself. The checks follow `setDefaultOrder` and so cover insertion and that call
    // together.
    auto* a = dynamic_cast<ManagedAccountObject*>(b.context().insertNewObject("Account"));
    ASSERT_NE(a, nullptr);
    a->setDefaultOrder();
    EXPECT_EQ(a->stringValue("name"), QStringLiteral("New Bank Account 1"));
    // The first day of the month after the clock's date, 3 March.
    EXPECT_EQ(a->dayValue("nextDate"), ymd(2009, 4, 1));
    EXPECT_EQ(a->intValue("repeatRule"), repeat::stored(repeat::Rule::EveryMonth));
    ASSERT_EQ(a->budgets().size(), 1u);
    ManagedBudgetObject* primary = a->budgets().front();
    EXPECT_EQ(primary->stringValue("name"), QStringLiteral("Debts and Expenses"));
    EXPECT_TRUE(primary->primaryEnvelope());
    EXPECT_EQ(a->primaryEnvelope(), primary);
    EXPECT_EQ(a->paymentEnvelope(), primary);
    EXPECT_TRUE(a->boolValue("liquid"));
    // An account answers the key `account` with itself, so a key path such as `account.name` also
    // works when it starts from the account.
    EXPECT_EQ(a->valueForKey("account"), Value(static_cast<ManagedObject*>(a)));
    EXPECT_EQ(a->valueForKeyPath("account.name"), Value("New Bank Account 1"));
}

// Loading fills missing values and moves the next date of an account without events; once
// the store is loaded, every account has a primary budget, repaired once.
TEST_F(Accounts, LoadingRepairsAnAccountWithoutAPrimaryBudgetOnce) {
    // A second clock for this test, more than a year after the fixture's. With events stored for 1
    // March 2010, an account that is moved forward lands on 1 July.
    vz::test::FixedClock later(ymd(2010, 6, 15).midnight());
    // Returns an id and not a pointer, because the document is reopened below and the accounts are
    // then found in a different context.
    auto stored = [&](const char* name, std::vector<std::pair<QString, Value>> values) {
        ManagedAccountObject* a = account(name);
        b.set(a, {{"nextDate", ymd(2010, 3, 1)}, {"repeatRule", repeat::stored(repeat::Rule::EveryMonth)}});
        for (const auto& [key, value] : values)
            b.set(a, {{key, value}});
        return a->objectId();
    };
    const ObjectId bare = stored("Bare", {{"liquid", Value()}, {"overdraftAPR", Value()}});
    const ObjectId earning = stored("Earning", {{"apr", dec("1.5")}});
    const ObjectId costing = stored("Costing", {{"annualFee", dec("120")}});
    const ObjectId closed = stored("Closed", {{"archived", true}});
    const ObjectId damaged = stored("Damaged", {});
    // The budgets are added in reverse, with neither marked primary. The repair must therefore
    // choose by `order`, making "First" the primary one, and not by creation order.
    budget(b.context().objectWithId(damaged), "Second", 1);
    budget(b.context().objectWithId(damaged), "First", 0);
    for (ObjectId id : {earning, costing, closed})
        budget(b.context().objectWithId(id), "Debts and Expenses", 0, true);
    b.save();

    Document& document = b.reopen();
    std::vector<std::pair<QString, QString>> alerts;
    // Installed before the event loop runs, because the repairs and their warning happen there.
    document.setAlertSink(
        [&](const QString& title, const QString& message) { alerts.emplace_back(title, message); });
    Context& context = *document.managedObjectContext();
    auto get = [&](ObjectId id) { return dynamic_cast<ManagedAccountObject*>(context.objectWithId(id)); };
    EXPECT_EQ(get(bare)->valueForKey("liquid"), Value(true));
    EXPECT_EQ(get(bare)->decimalValue("overdraftAPR"), dec("0"));
    // With no interest and no fee, this account has no event to miss, so its date jumps to the
    // first of the next month. Earning and Costing keep 1 March since their past events still have
    // to be carried out, and the archived account is not moved.
    EXPECT_EQ(get(bare)->dayValue("nextDate"), ymd(2010, 7, 1));
    EXPECT_EQ(get(earning)->dayValue("nextDate"), ymd(2010, 3, 1));
    EXPECT_EQ(get(costing)->dayValue("nextDate"), ymd(2010, 3, 1)); // its fee events stay due
    EXPECT_EQ(get(closed)->dayValue("nextDate"), ymd(2010, 3, 1));
    // Nothing inserted or flagged inside the fetch.
    EXPECT_TRUE(get(bare)->budgets().empty());
    // Before the repair has run, asking for the primary budget of an account that has budgets but
    // no primary one raises an exception. The check must come ahead of `processEvents`, which
    // would remove the condition.
    try {
        (void)get(damaged)->primaryEnvelope();
        ADD_FAILURE() << "a damaged account must raise";
    } catch (const DebtBudgetException& e) {
        EXPECT_EQ(
            e.reason(),
            QStringLiteral("No defined account budget. Please contact Zuzuzovo Software for assistance."));
        EXPECT_TRUE(e.userInfo().empty());
    }

    // The first pass carries out the repairs that loading put off. The second gives a repeated
    // repair the chance to show itself, and the counts below would then be too high.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(get(bare)->budgets().size(), 1u);
    EXPECT_EQ(get(bare)->primaryBudget()->stringValue("name"), QStringLiteral("Debts and Expenses"));
    EXPECT_EQ(names(get(damaged)->sortedEnvelopes()), (std::vector<QString>{"First", "Second"}));
    EXPECT_EQ(get(damaged)->primaryBudget()->stringValue("name"), QStringLiteral("First"));
    EXPECT_FALSE(get(damaged)->sortedEnvelopes().back()->primaryEnvelope());
    // Two accounts were repaired, but there is a single warning.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front().first, QStringLiteral("Warning"));
    EXPECT_EQ(alerts.front().second,
              QStringLiteral("No defined account budget. Please contact Zuzuzovo Software for assistance."));
    // One budget created for Bare, the two that Damaged already had, and one each for Earning,
    // Costing and Closed make six. Damaged had an existing budget promoted and gained none.
    EXPECT_EQ(context.fetch("Budget").size(), 6u);

    // A run sees the repaired accounts.
    {
        auto roc = ReportObjectContext::make(context);
        EXPECT_NE(roc->counterpartAs(get(damaged))->primaryEnvelope(), nullptr);
        EXPECT_EQ(roc->counterpartAs(get(bare))->budgets().size(), 1u);
    }
    // Saved, the repairs stay done: the next opening has nothing to repair.
    b.save();
    // A reopened document needs its own alert sink. It writes to the same list, so a size that
    // stays at 1 shows that this opening raised no further warning.
    Document& again = b.reopen();
    again.setAlertSink(
        [&](const QString& title, const QString& message) { alerts.emplace_back(title, message); });
    QCoreApplication::processEvents();
    EXPECT_EQ(again.managedObjectContext()->fetch("Budget").size(), 6u);
    EXPECT_EQ(alerts.size(), 1u);
}

// A budget is brought back if it still holds money, so 25 unarchives Car, while Empty has nothing
// and stays archived. As with the other repairs, this waits until the event loop runs after
// loading.
TEST_F(Accounts, ABudgetThatHoldsMoneyComesBackUnarchivedOnLoading) {
    ManagedAccountObject* a = account("Checking");
    ManagedBudgetObject* primary = budget(a, "Debts and Expenses", 0, true);
    ManagedBudgetObject* car = budget(a, "Car", 1);
    ManagedBudgetObject* empty = budget(a, "Empty", 2);
    // Gives the restored budget something to be funded by. Without an income there would be no
    // funding source to count at the end.
    b.add("Income", {{"name", "Pay"}, {"account", ref(a)}});
    // Archiving hands a budget's money to the primary budget: this money came in afterwards.
    b.set(car, {{"archived", true}});
    money(car, "25");
    b.set(empty, {{"archived", true}});
    (void)primary;
    const ObjectId carId = car->objectId(), emptyId = empty->objectId(), accountId = a->objectId();
    b.save();
    Context& context = *b.reopen().managedObjectContext();
    auto* loadedCar = dynamic_cast<ManagedBudgetObject*>(context.objectWithId(carId));
    auto* loadedEmpty = dynamic_cast<ManagedBudgetObject*>(context.objectWithId(emptyId));
    EXPECT_TRUE(loadedCar->isArchivedObject()); // not inside the fetch
    QCoreApplication::processEvents();
    EXPECT_FALSE(loadedCar->isArchivedObject());
    EXPECT_TRUE(loadedEmpty->isArchivedObject());
    std::size_t carSources = 0;
    for (ManagedObject* s : context.fetch("FundingSource"))
        if (s->toOne("envelope") == loadedCar) ++carSources;
    EXPECT_EQ(carSources, 1u); // the income funds it again
    auto* account = dynamic_cast<ManagedAccountObject*>(context.objectWithId(accountId));
    // Once restored, the budget is observed by its account again, which is how its balance changes
    // reach the account.
    EXPECT_EQ(loadedCar->observer(), account);
}

// One undo step each; the incomes' funding sources follow, and undo and redo restore them
// without making a second set.
TEST_F(Accounts, AddingAndRemovingABudgetMovesTheFundingSourcesInOneUndoStep) {
    ManagedAccountObject* a = account("Checking");
    budget(a, "Debts and Expenses", 0, true);
    b.add("Income", {{"name", "Pay"}, {"account", ref(a)}});
    b.add("Income", {{"name", "Bonus"}, {"account", ref(a)}});
    // Created without an account, so the link, the funding sources and the observer checked below
    // all come from `addEnvelopesObject`.
    auto* car = b.addAs<ManagedBudgetObject>("Budget", {{"name", "Car"}, {"order", 1}});
    UndoManager* undo = b.context().undoManager();
    {
        // The guard lives in its own block so that the action is closed before `undo` is called.
        // Everything the call changes, including the funding sources it creates, then forms a
        // single step.
        UserActionGuard action(undo);
        a->addEnvelopesObject(car);
    }
    EXPECT_EQ(car->account(), a);
    // One source for each of the two incomes of the account.
    EXPECT_EQ(fundingSourcesFor(car), 2u);
    EXPECT_EQ(car->observer(), a);
    // The observed budget's balance changes reach the account's observers.
    int heard = 0;
    const KeyObservation watch =
        a->observeKey("adjustingBalance", [&](ManagedObject&, const QString&) { ++heard; });
    // The account starts using its ledger with the first transaction, not with the first budget,
    // so this is false here and true after the deposit of 12.
    EXPECT_FALSE(a->usingLedger());
    money(car, "12");
    // At least one, because the number of notifications for a single deposit is not part of what
    // is promised.
    EXPECT_GE(heard, 1);
    EXPECT_TRUE(a->usingLedger());
    EXPECT_EQ(a->balance(), dec("12"));
    // A single undo must take back both the link and the two sources. After the redo there are
    // again two and not four, so replaying the link must not create sources on top of the restored
    // ones.
    undo->undo();
    EXPECT_EQ(car->account(), nullptr);
    EXPECT_EQ(a->budgets().size(), 1u);
    EXPECT_EQ(fundingSourcesFor(car), 0u);
    undo->redo();
    EXPECT_EQ(car->account(), a);
    EXPECT_EQ(fundingSourcesFor(car), 2u);
    {
        UserActionGuard action(undo);
        a->removeEnvelopesObject(car);
    }
    EXPECT_EQ(fundingSourcesFor(car), 0u);
    // A removed budget must no longer report to the account, so the observer is cleared together
    // with the funding sources.
    EXPECT_EQ(car->observer(), nullptr);
    undo->undo();
    EXPECT_EQ(fundingSourcesFor(car), 2u);
    EXPECT_EQ(car->account(), a);

    // Archiving the budget takes its funding away, and its planned incoming transfers.
    ManagedObject* planned = b.add("Transaction", {{"type", 2},
                                                   {"amount", dec("5")},
                                                   {"date", ymd(2009, 4, 1)},
                                                   {"future", true},
                                                   {"envelope", ref(a->primaryBudget())},
                                                   {"destinationEnvelope", ref(car)}});
    car->setValueForKey("archived", true);
    EXPECT_EQ(fundingSourcesFor(car), 0u);
    // Either state counts as gone: marked as deleted but still attached, or already detached from
    // its context.
    EXPECT_TRUE(planned->isDeleted() || planned->managedObjectContext() == nullptr);
    // The two sources are built anew from the account's incomes when the budget comes back.
    car->setValueForKey("archived", false);
    EXPECT_EQ(fundingSourcesFor(car), 2u);
}

TEST_F(Accounts, ArchivingTakesTheAccountsItemsAlong) {
    ManagedAccountObject* a = account("Checking");
    ManagedAccountObject* other = account("Savings", 1);
    ManagedObject* income = b.add("Income", {{"name", "Pay"}, {"account", ref(a)}});
    ManagedObject* expense = b.add("Expense", {{"name", "Rent"}, {"paymentSource", ref(a)}});
    // This transfer leaves the other account. It blocks the archiving of Savings and must not be
    // touched when Checking is archived.
    ManagedObject* transfer = b.add("Transfer", {{"name", "Save"}, {"fromAccount", ref(other)}});
    QString reason;
    // The refusal names the kind of item in the way. For Checking that is the expense paid from
    // it, and for Savings the transfer leaving it.
    EXPECT_FALSE(a->canBeArchivedWithReason(&reason));
    EXPECT_EQ(reason, QStringLiteral("Cannot archive Checking: Please clear associated expenses first"));
    EXPECT_FALSE(other->canBeArchivedWithReason(&reason));
    EXPECT_EQ(reason, QStringLiteral("Cannot archive Savings: Please clear associated transfersFrom first"));

    // Writing the value is not stopped by the check that has just failed. It archives the income
    // and the expense too, and after that the same check passes, because archived items no longer
    // stand in the way.
    a->setValueForKey("archived", true);
    EXPECT_TRUE(income->boolValue("archived"));
    EXPECT_TRUE(expense->boolValue("archived"));
    EXPECT_FALSE(transfer->boolValue("archived"));
    // Emptied first because the string still holds the refusal for Savings. The later check then
    // proves that a successful call writes no reason.
    reason.clear();
    EXPECT_TRUE(a->canBeArchivedWithReason(&reason));
    EXPECT_TRUE(reason.isEmpty());
    a->setValueForKey("archived", false);
    EXPECT_FALSE(a->isArchivedObject());
    EXPECT_TRUE(income->boolValue("archived")); // unarchiving brings nothing else back
    EXPECT_TRUE(expense->boolValue("archived"));
}

TEST_F(Accounts, TheFeeOfOneEventAndTheInterestFigures) {
    struct Case {
        int rule;
        const char* annualFee;
        const char* fee;
    };
    // A twelfth of the yearly fee for a monthly account (0.025 rounds to the even cent); a
    // weekly one pays a fifty-second.
    const Case cases[] = {{repeat::stored(repeat::Rule::EveryMonth), "100.00", "8.33"},
                          {repeat::stored(repeat::Rule::EveryMonth), "0.30", "0.02"},
                          {repeat::stored(repeat::Rule::EveryMonth), "0", "0"},
                          {repeat::stored(repeat::Rule::EveryWeek), "120", "2.31"}};
    // 100 / 12 = 8.333 gives 8.33, and 120 / 52 = 2.3077 gives 2.31. With no interest rate set,
    // report visibility can be chosen exactly when the fee is not zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.annualFee);
        ManagedAccountObject* a = account("Checking");
        b.set(a, {{"nextDate", ymd(2009, 4, 1)}, {"repeatRule", c.rule}, {"annualFee", dec(c.annualFee)}});
        EXPECT_EQ(a->monthlyFee(), dec(c.fee));
        EXPECT_EQ(a->canSetReportVisibility(), !dec(c.fee).isZero());
        // Removes the case's account so that accounts with the same name do not pile up in the
        // document.
        b.context().deleteObject(a);
    }
    ManagedAccountObject* a = account("Interest");
    b.set(a, {{"nextDate", ymd(2009, 4, 1)},
              {"repeatRule", repeat::stored(repeat::Rule::EveryMonth)},
              {"apr", dec("6")},
              {"overdraftAPR", dec("18")}});
    ManagedBudgetObject* primary = budget(a, "Debts and Expenses", 0, true);
    EXPECT_EQ(a->interest(), dec("0")); // at 0 the earning rate, on nothing
    money(primary, "1000");
    // 1000 at 6 % a year is 60, or 5.00 a month. Below zero the overdraft rate applies and the
    // result is negative: -2000 at 18 % gives -30.00.
    EXPECT_EQ(a->interest(), dec("5.00"));
    EXPECT_TRUE(a->canSetReportVisibility());
    money(primary, "-3000"); // a negative deposit takes it to -2000
    EXPECT_EQ(a->interest(), dec("-30.00"));
}

TEST_F(Accounts, TooltipsAndRowColoursFollowTheBalance) {
    struct Case {
        const char* balance;
        const char* minimum;
        std::optional<QString> tooltip;
        std::optional<QColor> colour;
    };
    // Being overdrawn takes precedence: -0.01 is also below its minimum of 0 but gets the
    // overdraft text and the invalid colour. 50 under a minimum of 100 gets the warning, and a
    // balance of exactly 0 with a minimum of 0 gets neither.
    const Case cases[] = {
        {"-0.01", "0", QStringLiteral("This account is overdrawn"), invalidColorAtIndex(3)},
        {"50.00", "100.00",
         QStringLiteral("This acount has dropped below its minimum balance of %1")
             .arg(formatCurrency(dec("100"))),
         warningColorAtIndex(3)},
        {"0", "0", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.balance);
        ManagedAccountObject* a = account("Checking");
        b.set(a, {{"minimumBalance", dec(c.minimum)}, {"nextDate", ymd(2009, 4, 1)}, {"repeatRule", 2}});
        money(budget(a, "Debts and Expenses", 0, true), c.balance);
        EXPECT_EQ(a->tooltip(), c.tooltip);
        EXPECT_EQ(a->rowColorAtIndex(3, true), c.colour);
        b.context().deleteObject(a);
    }
}

TEST_F(Accounts, TabExportColumnsAndTheQifHeader) {
    EXPECT_EQ(ManagedAccountObject::exportHeaders(),
              (QStringList{"Account", "Balance", "Minimum Balance", "Liquid Account", "Interest Rate",
                           "Annual Fee"}));
    EXPECT_EQ(ManagedAccountObject::exportSectionHeader(), QStringLiteral("Accounts"));
    EXPECT_EQ(ManagedBudgetObject::exportSectionHeader(), QStringLiteral("Budgets"));
    ManagedAccountObject* a = account("Checking");
    b.set(a, {{"minimumBalance", dec("100")}, {"apr", dec("5")}, {"annualFee", dec("12")}});
    ManagedBudgetObject* primary = budget(a, "Debts and Expenses", 0, true);
    ManagedBudgetObject* car = budget(a, "Car", 1);
    money(primary, "1000.5");
    money(car, "250");
    // The account comes first, with the sum of its budgets (1000.5 + 250 = 1250.5), followed by
    // one row per budget in their order. Budget rows fill the columns they have no value for with
    // empty text, so all rows keep six columns.
    const std::vector<QStringList> rows = a->exportRows();
    ASSERT_EQ(rows.size(), 3u);
    // The rate is stored as a percentage, so 5 is divided by 100 before it goes to the percent
    // formatter.
    EXPECT_EQ(rows[0], (QStringList{"Checking", formatCurrency(dec("1250.5")), formatCurrency(dec("100")),
                                    "Yes", formatPercent(dec("0.05")), formatCurrency(dec("12"))}));
    // The primary budget is written after its account's name, while the other budget puts its own
    // name first with the account in brackets.
    EXPECT_EQ(rows[1],
              (QStringList{"Checking / Debts and Expenses", formatCurrency(dec("1000.5")), "", "", "", ""}));
    EXPECT_EQ(rows[2], (QStringList{"Car [Checking]", formatCurrency(dec("250")), "", "", "", ""}));
    // The export framework lists the account's rows under its section and headers.
    const QStringList lines =
        allExportStringForEntity("Account", &b.context()).split('\n', Qt::SkipEmptyParts);
    // One section line, one header line and the three rows; blank lines were dropped by the split.
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(lines.contains(rows[2].join('\t')));
    EXPECT_TRUE(lines.contains(ManagedAccountObject::exportHeaders().join('\t')));
    b.set(a, {{"liquid", false}});
    EXPECT_EQ(a->exportColumns().at(3), QStringLiteral("No"));

    // The date is the clock's day, not that of a transaction, and the amount is a plain number
    // without currency formatting.
    EXPECT_EQ(a->qifString(), QStringLiteral("!Account\nTBank\nNChecking\n/03/03/2009\n$1250.5\n^\n"));
    // QIF is read line by line, so a line break inside a name would split the record. It is
    // written as a space, which keeps the name on the third line.
    b.set(a, {{"name", "Joint\naccount"}});
    EXPECT_EQ(a->qifString().split('\n').at(2), QStringLiteral("NJoint account"));
}

TEST_F(Accounts, TheDefaultAccountIsTheFirstLiquidUnarchivedOne) {
    // Both unsuitable accounts have a lower order than Checking. Choosing by order alone would
    // return Locked, and checking liquidity alone would return Old.
    ManagedAccountObject* notLiquid = account("Locked", 0);
    b.set(notLiquid, {{"liquid", false}});
    ManagedAccountObject* archived = account("Old", 1);
    b.set(archived, {{"archived", true}});
    ManagedAccountObject* checking = account("Checking", 2);
    EXPECT_EQ(ManagedAccountObject::defaultAccountInContext(&b.context()), checking);
    EXPECT_EQ(ManagedAccountObject::defaultAccountInContext(nullptr), nullptr);
}

TEST_F(Accounts, ValidatorsRefuseBadValuesAndChangeNothing) {
    ManagedAccountObject* a = account("Checking");
    b.set(a, {{"apr", dec("2")}});
    struct Case {
        const char* key;
        Value value;
        const char* message; // null: accepted; "*": refused, whatever the text
    };
    // Rates and fees must not be negative, though zero is accepted. The minimum balance may be
    // negative. An account cannot be its own secondary source, but having none is allowed.
    const Case cases[] = {
        {"apr", Value(dec("-0.01")), "An interest rate cannot be negative"},
        {"apr", Value("lots"), "*"}, // refused by the model's type check first
        {"apr", Value(std::nan("")), "*"},
        {"apr", Value(dec("0")), nullptr},
        {"overdraftAPR", Value(dec("-1")), "An overdraft interest rate cannot be negative"},
        {"minimumBalance", Value(dec("-30")), nullptr}, // an agreed overdraft
        {"minimumBalance", Value("none"), "*"},
        {"minimumBalance", Value(std::nan("")), "*"},
        {"annualFee", Value(dec("-12")), "An annual fee cannot be negative"},
        {"secondaryFunding", Value(static_cast<ManagedObject*>(a)),
         "Bank accounts cannot have themselves as their own secondary account"},
        {"secondaryFunding", Value(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // `validateValue` takes its value by reference, so it gets a copy and the constant table
        // stays as it is.
        Value proposed = c.value;
        std::optional<Error> error;
        const bool ok = a->validateValue(c.key, proposed, error);
        EXPECT_EQ(ok, c.message == nullptr);
        if (c.message) {
            ASSERT_TRUE(error.has_value());
            // For these the text and the code are left open, because the refusal may come from the
            // general type check and not from the account's own validator.
            if (QByteArray(c.message) == "*") continue;
            EXPECT_EQ(error->localizedDescription(), QString::fromUtf8(c.message));
            EXPECT_EQ(error->code(), 1024);
        }
    }
    // Still 2 although 0 was accepted above: validating a value never stores it.
    EXPECT_EQ(a->decimalValue("apr"), dec("2"));
    // A different account is a valid secondary source, so the refusal in the table is about the
    // account itself and not about accounts in general.
    Value savings(static_cast<ManagedObject*>(account("Savings", 1)));
    std::optional<Error> error;
    EXPECT_TRUE(a->validateValue("secondaryFunding", savings, error));
}

// Income falls on 1 March and a transfer on the 10th. Asked for the 15th, the answer is the 10th;
// asked for the 10th, the transfer of that day does not count and the answer is the 1st; asked for
// the 1st, the income of that day does count.
TEST_F(Accounts, TheLastIncomeDateCountsAnIncomeOnTheDayButNotATransfer) {
    ManagedAccountObject* a = account("Checking");
    ManagedAccountObject* lonely = account("Lonely", 1);
    // The rule Never gives each item exactly one date, so no repetition can fall inside the range
    // being asked about.
    auto once = [&](const char* entity, Day date, const char* key, ManagedObject* to) {
        ManagedObject* item = b.add(entity, {{"name", entity}});
        b.set(item,
              {{"nextDate", date}, {"repeatRule", repeat::stored(repeat::Rule::Never)}, {key, ref(to)}});
    };
    once("Income", ymd(2009, 3, 1), "account", a);
    once("Transfer", ymd(2009, 3, 10), "toAccount", a);
    once("Transfer", ymd(2009, 3, 10), "toAccount", lonely);
    EXPECT_EQ(a->lastIncomeDateBefore(ymd(2009, 3, 15)), ymd(2009, 3, 10));
    EXPECT_EQ(a->lastIncomeDateBefore(ymd(2009, 3, 10)), ymd(2009, 3, 1));
    EXPECT_EQ(a->lastIncomeDateBefore(ymd(2009, 3, 1)), ymd(2009, 3, 1));
    // With no income at all the given date comes back unchanged, even though a transfer arrives on
    // the 10th.
    EXPECT_EQ(lonely->lastIncomeDateBefore(ymd(2009, 3, 15)), ymd(2009, 3, 15));
}

// Due interest and fee events become advance rows; a net fee is a debit. Collecting them
// leaves the account where it is.
TEST_F(Accounts, AdvanceRowsOfDueEvents) {
    ManagedAccountObject* a = account("Checking");
    b.set(a, {{"nextDate", ymd(2009, 1, 1)},
              {"repeatRule", repeat::stored(repeat::Rule::EveryMonth)},
              {"annualFee", dec("100")}});
    money(budget(a, "Debts and Expenses", 0, true), "500");
    // The clock stands at 3 March and the next date at 1 January, so three monthly events are due.
    // The later check of `nextDate` shows that gathering them does not advance the account.
    const ActionObject::CatchUp due = a->makeCurrent();
    ASSERT_EQ(due.rows.size(), 3u); // 1 January, 1 February, 1 March
    for (const AdvanceRow& row : due.rows) {
        EXPECT_EQ(row.object, a);
        EXPECT_EQ(row.account, QStringLiteral("Checking"));
        EXPECT_EQ(row.event, QStringLiteral("Interest and Fees"));
        // 100 / 12 rounded to cents. The amount is positive even for a cost; the direction is
        // carried by `credit` and the colour.
        EXPECT_EQ(row.amount, dec("8.33"));
        EXPECT_FALSE(row.credit);
        EXPECT_EQ(row.color, QColor(Qt::red));
    }
    EXPECT_EQ(due.rows.back().date, ymd(2009, 3, 1));
    EXPECT_EQ(a->dayValue("nextDate"), ymd(2009, 1, 1));
    b.set(a, {{"annualFee", dec("0")}, {"apr", dec("12")}});
    // Asks for a single event instead of all that are due. With the fee gone, 500 at 12 % a year
    // earns 5.00 a month, so the row becomes a credit and turns green.
    const AdvanceRows earning = a->advancingCallbackWithDateInfo(a->nextDateInfo());
    ASSERT_EQ(earning.size(), 1u);
    EXPECT_EQ(earning.front().amount, dec("5.00"));
    EXPECT_TRUE(earning.front().credit);
    EXPECT_EQ(earning.front().color, QColor(Qt::green));
}

} // namespace
