// Budgets: the funds checks with their refusals and warnings, names, archiving rules, the
// maximum's validator and the run caps.

#include <gtest/gtest.h>

#include "debts/ManagedAccountObject.h"
#include "engine/ReportObjectContext.h"
#include "model/ColorPalette.h"
#include "model/ManagedBudgetObject.h"
#include "platform/NumberFormatters.h"
#include "platform/store/UndoManager.h"
#include "support/DocumentBuilder.h"
#include "support/TestValues.h"

using namespace vz;
using vz::test::dec;
using vz::test::DocumentBuilder;
using vz::test::ref;
using vz::test::ymd;

namespace {

// Every test starts with one account, Checking, holding a primary budget and Food. The objects are
// created through the builder b, and the raw pointers are only handles to them.
class Budgets : public ::testing::Test {
public:
    // Also called by hand for each row of the funds test, so it must assign every pointer anew.
    // The account comes first because both budgets refer to it.
    void SetUp() override {
        checking = b.addAs<ManagedAccountObject>("Account", {{"name", "Checking"}});
        primary = budget(checking, "Debts and Expenses", 0, true);
        food = budget(checking, "Food", 1);
    }
    ManagedBudgetObject* budget(ManagedObject* owner, const char* name, int order, bool isPrimary = false) {
        return b.addAs<ManagedBudgetObject>(
            "Budget",
            {{"name", name}, {"order", order}, {"primaryEnvelope", isPrimary}, {"account", ref(owner)}});
    }
    // Changes a budget's balance by recording a transaction, so repeated calls add up: 5 and then
    // -5 leaves zero. The sign goes into the type and the amount stays positive, so -5 becomes
    // type 1 with amount 5. Zero records nothing.
    void money(ManagedObject* budget, const Decimal& amount) {
        if (amount.isZero()) return;
        b.add("Transaction", {{"type", amount.isNegative() ? 1 : 0},
                              {"amount", amount.abs()},
                              {"date", ymd(2009, 1, 1)},
                              {"loaded", true},
                              {"envelope", ref(budget)}});
    }
    DocumentBuilder b;
    ManagedAccountObject* checking = nullptr;
    ManagedBudgetObject* primary = nullptr;
    ManagedBudgetObject* food = nullptr;
};

// canDeltaFunds: only lifting a budget above its maximum is refused; taking the account below
// zero or below its minimum balance passes with a warning.
TEST_F(Budgets, FundsChecksRefuseOverfundingAndWarnAboutTheAccount) {
    enum Message { None, Overfunded, Overdrawn, BelowMinimum };
    // Amounts are kept as text so that a null pointer can stand for a missing maximum or
    // correction.
    struct Case {
        const char* name;
        const char* minimum;
        const char* maximum; // null: none
        const char* foodBalance;
        const char* primaryBalance;
        const char* delta;
        bool ok;
        Message message;
        const char* correction; // null: left untouched
    };
    // In the first row 450 + 100 exceeds 500, so the request is refused and the correction is the
    // remaining room, 50. At exactly 500 the room is 0, still a valid correction; at 520 there is
    // none to offer. Withdrawing 50 from 600 passes although 550 is still above the maximum.
    const Case cases[] = {
        {"reduced to the room left", "0", "500", "450", "0", "100", false, Overfunded, "50"},
        {"exactly at the maximum", "0", "500", "500", "0", "100", false, Overfunded, "0"},
        {"already above the maximum", "0", "500", "520", "0", "100", false, Overfunded, nullptr},
        {"withdrawing above the maximum", "0", "500", "600", "0", "-50", true, None, nullptr},
        {"up to the maximum", "0", "500", "450", "0", "50", true, None, nullptr},
        {"no maximum", "0", nullptr, "0", "0", "1000000", true, None, nullptr},
        {"overdrawing the account", "0", nullptr, "100", "0", "-150", true, Overdrawn, nullptr},
        {"already overdrawn", "0", nullptr, "-20", "0", "-30", true, None, nullptr},
        {"below a negative minimum", "-30", nullptr, "-20", "0", "-30", true, BelowMinimum, nullptr},
        {"below a positive minimum", "50", nullptr, "100", "0", "-80", true, BelowMinimum, nullptr},
        {"down to the minimum", "50", nullptr, "100", "0", "-50", true, None, nullptr},
        {"a budget below zero in a funded account", "0", nullptr, "20", "100", "-50", true, None, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous row and builds the fixture again; otherwise the balances would add
        // up from row to row.
        b.context().rollback();
        SetUp();
        b.set(checking, {{"minimumBalance", dec(c.minimum)}});
        if (c.maximum) b.set(food, {{"maximum", dec(c.maximum)}});
        money(food, dec(c.foodBalance));
        money(primary, dec(c.primaryBalance));
        const Decimal balance = dec(c.foodBalance);
        const Decimal newBalance = balance + dec(c.delta);
        // The account holds just these two budgets, so its new balance is Food's new balance plus
        // the primary's.
        const Decimal newAccount = newBalance + dec(c.primaryBalance);
        // Declared afresh for each row, so an untouched output shows up as an empty optional.
        std::optional<Error> error;
        std::optional<Decimal> correction;
        EXPECT_EQ(food->canDeltaFunds(dec(c.delta), error, correction), c.ok);
        EXPECT_EQ(correction, c.correction ? std::optional<Decimal>(dec(c.correction)) : std::nullopt);
        QString expected;
        switch (c.message) {
        case None:
            break;
        case Overfunded:
            expected =
                QStringLiteral("Food would be overfunded:\nCurrent balance is %1\nYou can fund at most %2")
                    .arg(formatCurrency(balance), formatCurrency(dec(c.maximum) - balance));
            break;
        // With a minimum of 0, going from 100 to -50 warns. An account already at -20 that falls
        // to -50 does not, since it was overdrawn before.
        case Overdrawn:
            expected = QStringLiteral(
                           "Checking is overdrawn:\nNew account balance is %1\nBudget (Food) balance is %2")
                           .arg(formatCurrency(newAccount), formatCurrency(newBalance));
            break;
        // Applies to a nonzero minimum of either sign: -20 - 30 = -50 is below -30, and 100 - 80 =
        // 20 is below 50. Landing exactly on 50 gives no warning.
        case BelowMinimum:
            expected =
                QStringLiteral("Checking has dropped below minimum balance of %1\nNew account balance is "
                               "%2\nBudget (Food) balance is %3")
                    .arg(formatCurrency(dec(c.minimum)), formatCurrency(newAccount),
                         formatCurrency(newBalance));
            break;
        }
        // The error is also filled when the check returns true, as it carries warnings as well as
        // refusals. The return value alone tells the two apart.
        EXPECT_EQ(error.has_value(), c.message != None);
        if (error) {
            EXPECT_EQ(error->localizedDescription(), expected);
        }
        // The second form of the check separates them: a refusal only clears allowed, while a
        // warning is present only if the change may go ahead.
        const ManagedBudgetObject::FundsCheck check = food->checkDeltaFunds(dec(c.delta));
        EXPECT_EQ(check.allowed, c.ok);
        EXPECT_EQ(check.warning.has_value(), c.ok && c.message != None);
        if (check.warning) {
            EXPECT_EQ(check.warning->title, QStringLiteral("Warning"));
            EXPECT_EQ(check.warning->message, expected);
        }
        EXPECT_EQ(food->balance(), balance); // a check changes nothing
    }
}

TEST_F(Budgets, NamesCombineWithTheAccountAndAreUniquePerAccount) {
    ManagedAccountObject* savings =
        b.addAs<ManagedAccountObject>("Account", {{"name", "Savings"}, {"order", 1}});
    ManagedBudgetObject* only = budget(savings, "Rainy day", 0, true);
    // A primary budget alone in its account goes by the account's name. Beside other budgets it
    // becomes "account / name", and a budget that is not primary becomes "name [account]".
    EXPECT_EQ(only->combinedName(), QStringLiteral("Savings"));
    EXPECT_EQ(primary->combinedName(), QStringLiteral("Checking / Debts and Expenses"));
    EXPECT_EQ(food->combinedName(), QStringLiteral("Food [Checking]"));
    EXPECT_EQ(food->longName(), food->combinedName());
    EXPECT_EQ(food->valueForKey("targetName"), Value("Food [Checking]"));

    Value same("Food");
    std::optional<Error> error;
    EXPECT_FALSE(primary->validateValue("name", same, error));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->localizedDescription(),
              QStringLiteral("Budgets must have unique names. You already have one named Food"));
    // The error points at the budget being validated, not at the one that already has the name.
    EXPECT_EQ(error->validationObject(), primary);
    EXPECT_EQ(error->code(), 1024);
    // Cleared so that the later check for no error speaks only for the two calls that follow.
    error.reset();
    EXPECT_TRUE(only->validateValue("name", same, error)); // another account may
    // An empty name passes this validator, which looks for duplicates.
    Value none;
    EXPECT_TRUE(food->validateValue("name", none, error));
    EXPECT_FALSE(error.has_value());

    // A rename tells the charts and is one undo step.
    UndoManager* undo = b.context().undoManager();
    {
        // The guard must go out of scope before undo() is called, so that the rename is a closed
        // action; hence the inner block.
        UserActionGuard action(undo);
        food->setValueForKey("name", "Groceries");
    }
    EXPECT_TRUE(b.document().chartsMayNeedRefresh());
    EXPECT_EQ(food->combinedName(), QStringLiteral("Groceries [Checking]"));
    undo->undo();
    EXPECT_EQ(food->stringValue("name"), QStringLiteral("Food"));
}

TEST_F(Budgets, ArchivingIsRefusedInOrderAndUnarchivingNeedsTheAccount) {
    QString reason;
    EXPECT_FALSE(primary->canBeArchivedWithReason(&reason));
    EXPECT_EQ(reason, QStringLiteral("Cannot archive primary budget"));
    // Funding is set up before the balance, so Food has two obstacles at once and the first answer
    // shows that the balance is tested before the funding.
    ManagedObject* funding = b.add("FundingSource", {{"amount", dec("10")}, {"envelope", ref(food)}});
    money(food, dec("5"));
    EXPECT_FALSE(food->canBeArchivedWithReason(&reason));
    EXPECT_EQ(reason, QStringLiteral("Cannot archive budgets with balances"));
    // Brings the balance back to zero, which lets the funding reason come through.
    money(food, dec("-5"));
    EXPECT_FALSE(food->canBeArchivedWithReason(&reason));
    EXPECT_EQ(reason, QStringLiteral("Cannot archive funded budgets: please set income funding to $0 first"));
    // Setting the amount to zero is enough; the funding source itself may stay.
    b.set(funding, {{"amount", dec("0")}});
    // Emptied first because success writes no text, and the earlier refusal would otherwise still
    // be in it.
    reason.clear();
    EXPECT_TRUE(food->canBeArchivedWithReason(&reason));
    EXPECT_TRUE(reason.isEmpty());
    // Callers that need only the answer may pass a null pointer for the reason.
    EXPECT_TRUE(budget(checking, "Unfunded", 2)->canBeArchivedWithReason(nullptr));

    b.set(food, {{"archived", true}});
    EXPECT_TRUE(food->canBeUnarchivedWithReason(&reason));
    // An archived budget can come back only while its account is active, so archiving the account
    // turns the answer around.
    b.set(checking, {{"archived", true}});
    EXPECT_FALSE(food->canBeUnarchivedWithReason(&reason));
    EXPECT_EQ(reason, QStringLiteral("Cannot unarchive Food: Please unarchive account Checking first."));
    EXPECT_EQ(food->rowColorAtIndex(2, true), archiveColorAtIndex(2));
}

TEST_F(Budgets, CapabilitiesTypesAndTheMinimumBalanceFigure) {
    EXPECT_FALSE(primary->canSetMaximum());
    EXPECT_TRUE(food->canSetMaximum());
    EXPECT_FALSE(primary->canRemove());
    EXPECT_TRUE(food->canRemove());
    EXPECT_TRUE(food->ofBankAccount());
    // Of the numbers 0 to 12, only 0 to 3 and 9 are accepted for a budget.
    for (std::int64_t type = 0; type <= 12; ++type)
        EXPECT_EQ(food->validTransactionType(static_cast<TransactionType>(type)), type <= 3 || type == 9)
            << type;

    EXPECT_EQ(food->defaultTransactionType(), TransactionType::Deposit); // nothing in it
    money(food, dec("20"));
    EXPECT_TRUE(food->shouldAllowWithdrawal());
    EXPECT_EQ(food->defaultTransactionType(), TransactionType::Withdrawal);
    // The 20 is still there, but an account that is not liquid rules out withdrawals, and the
    // default type follows.
    b.set(checking, {{"liquid", false}});
    EXPECT_FALSE(food->shouldAllowWithdrawal());
    EXPECT_EQ(food->defaultTransactionType(), TransactionType::Deposit);

    // Account minimum minus the account's balance plus the budget's, or zero when that is
    // below a minimum that is not negative.
    money(primary, dec("200"));
    // The account holds 20 + 200 = 220, so the formula gives 100 - 220 + 20 = -100. That is below
    // a minimum of 100, and zero is returned.
    b.set(checking, {{"minimumBalance", dec("100")}});
    EXPECT_EQ(food->valueForKey("minimumBalance"), Value(dec("0")));
    // Now -50 - 220 + 20 = -250. The minimum is negative, so the result is not raised to zero.
    b.set(checking, {{"minimumBalance", dec("-50")}});
    EXPECT_EQ(food->minimumBalance(), dec("-250"));
    // The primary falls to -100 and the account to -80, which gives 0 + 80 + 20 = 100. The
    // negative primary budget also gets the invalid colour below, while Food has no special one.
    money(primary, dec("-300"));
    b.set(checking, {{"minimumBalance", dec("0")}});
    EXPECT_EQ(food->minimumBalance(), dec("100"));
    EXPECT_EQ(primary->rowColorAtIndex(1, true), invalidColorAtIndex(1));
    EXPECT_EQ(food->rowColorAtIndex(1, true), std::nullopt);

    // Food itself may be removed, but its counterpart in a report context may not.
    auto roc = ReportObjectContext::make(b.context());
    EXPECT_FALSE(roc->counterpartAs(food)->canRemove());
}

TEST_F(Budgets, TheMaximumsValidatorRefusesNegativeAndNonNumbers) {
    struct Case {
        Value value;
        bool ok;
    };
    // The cases sit close to the limit: -0.01 is refused and 0 accepted. A null value passes too,
    // since a budget may have no maximum.
    const Case cases[] = {{Value(dec("-0.01")), false},
                          {Value("a lot"), false},
                          {Value(dec("0")), true},
                          {Value(dec("500")), true},
                          {Value(), true}};
    for (const Case& c : cases) {
        // The validator takes its value by reference, so it needs a copy that can be modified.
        Value proposed = c.value;
        std::optional<Error> error;
        EXPECT_EQ(food->validateValue("maximum", proposed, error), c.ok)
            << c.value.toString().value_or("?").toStdString();
        EXPECT_EQ(error.has_value(), !c.ok);
    }
    Value negative(dec("-1"));
    std::optional<Error> error;
    food->validateValue("maximum", negative, error);
    EXPECT_EQ(error->localizedDescription(), QStringLiteral("A budget maximum cannot be negative"));
    // Validation only judges the proposed value; it stores nothing in the budget.
    EXPECT_EQ(food->maximum(), std::nullopt);
}

TEST_F(Budgets, RunCapsAreSetUpOnlyInReportContextsAndKeptPerFundingAndOccurrence) {
    // Has a cap type but no maximum, to show that the type alone does not make a budget capped.
    ManagedBudgetObject* uncapped = budget(checking, "No maximum", 2);
    b.set(food, {{"maximum", dec("500")}, {"capType", 1}});
    b.set(uncapped, {{"capType", 1}});
    money(food, dec("120"));
    food->initializeForReportWithSortOrder(0, {});
    EXPECT_EQ(food->lastAvailableFunds(), std::nullopt); // not in a run

    auto roc = ReportObjectContext::make(b.context());
    auto* runFood = roc->counterpartAs(food);
    auto* runUncapped = roc->counterpartAs(uncapped);
    // Initializing the account's counterpart sets up its budgets too; neither of them has been
    // initialized directly at this point.
    roc->counterpartAs(checking)->initializeForReportWithSortOrder(0, {});
    EXPECT_TRUE(runFood->isCappedInRuns());
    // The room is 500 - 120 = 380. It is known even though the run's own balance stays empty until
    // prepForROC() fills it.
    EXPECT_EQ(runFood->lastAvailableFunds(), dec("380"));
    EXPECT_EQ(runFood->balance(), std::nullopt); // budgets are not seeded by the copy
    runFood->prepForROC();
    EXPECT_EQ(runFood->balance(), dec("120"));
    EXPECT_FALSE(runUncapped->isCappedInRuns());
    EXPECT_EQ(runUncapped->lastAvailableFunds(), std::nullopt);

    const ObjectId pay{101}, bonus{102};
    const Day day = ymd(2009, 4, 30);
    // The three keys differ from one another in the funding id, the last number or both, so each
    // amount must be stored without replacing another.
    runFood->capAmount(dec("300"), {pay, day, 29});
    runFood->capAmount(dec("200"), {pay, day, 30});
    runFood->capAmount(dec("50"), {bonus, day, 29});
    EXPECT_EQ(runFood->cappedAmountOnDate({pay, day, 29}), dec("300"));
    EXPECT_EQ(runFood->cappedAmountOnDate({pay, day, 30}), dec("200"));
    EXPECT_EQ(runFood->cappedAmountOnDate({bonus, day, 29}), dec("50"));
    // Both parts of this key occur above, but never together. A lookup needs the full match and
    // does not fall back to a similar key.
    EXPECT_EQ(runFood->cappedAmountOnDate({bonus, day, 30}), std::nullopt);
    // Initializing again forgets the recorded amounts, so caps from one run do not leak into the
    // next.
    runFood->initializeForReportWithSortOrder(0, {});
    EXPECT_EQ(runFood->cappedAmountOnDate({pay, day, 29}), std::nullopt);
}

} // namespace
