// Saving a run as the document's payment plan: the transactions each kind of row makes, the
// plan and its metadata after a reopen, replacing and deleting the plan with undo, and saves
// that must change nothing (a missing item, a cancelled or failed run).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "app/Document.h"
#include "app/MetadataKeys.h"
#include "app/PaymentPlan.h"
#include "debts/ManagedDebtObject.h"
#include "engine/PayoffPlans.h"
#include "engine/ReferenceHousehold.h"
#include "engine/Report.h"
#include "engine/ReportObjectContext.h"
#include "model/ManagedBudgetObject.h"
#include "model/ManagedFundingSourceObject.h"
#include "model/ManagedIncomeObject.h"
#include "model/ManagedTransactionObject.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestValues.h"

using namespace vz;
using namespace vz::test;

namespace {

// Saves report runs as future transactions and checks the stored result against the run. A
// PlanRunResult comes either from run(), which computes one over the household of SetUp, or from
// rows filled in by hand; savePaymentPlan turns it into transactions and metadata, and plan(),
// named(), meta() and parameter() read those back. The save returns an optional Error, so a false
// result means success. The failure tests note the plan, the keys and the undo counts first and
// compare them afterwards. After a reopen, transactions are fetched anew and no earlier record
// pointer is used.
class PaymentPlanTest : public ::testing::Test {
public:
    FixedClock clock{ymd(2011, 1, 1).midnight()};
    DocumentBuilder b;
    ManagedAccountObject* checking = nullptr;
    ManagedDebtObject* loan = nullptr;

    // Makes one bank account, a weekly-sized income paid into it and a loan paid from it, then
    // saves, so each test starts from a stored document without a plan. The household builder is
    // local so that it is gone when a test begins and the test's own changes can be undone.
    void SetUp() override {
        // The builder writes with undo registration off while it lives.
        HouseholdBuilder h{b.context()};
        checking = h.account(QStringLiteral("Checking"), "5000", ymd(2011, 1, 31));
        h.income(QStringLiteral("Pay"), checking, "600", ymd(2011, 1, 7));
        loan = h.debt(QStringLiteral("Loan"), checking, ymd(2011, 1, 10));
        h.lineItem(loan, QStringLiteral("Principal"), "3000.00", "6", "150.00");
        b.save();
    }

    // Computes a result from the records as they are at the time of the call, through a newly made
    // object context. The order, the empty options and the end date are passed to the report and
    // again to fromRun, and the two must agree, because the saved parameters are later checked
    // against what was asked for here.
    PlanRunResult run(int order, std::optional<Day> endDate = std::nullopt) {
        Report report;
        report.setReportObjectContext(ReportObjectContext::make(b.context()));
        std::optional<ReportRows> rows = report.runReportWithSortOrder(order, {}, endDate, false, false);
        return PlanRunResult::fromRun(report, std::move(rows), order, {}, endDate, false);
    }

    // Asks the context on each call, so a vector kept from an earlier call is a snapshot to
    // compare with.
    std::vector<ManagedTransactionObject*> plan() { return paymentplan::futureTransactions(&b.context()); }
    // A name can cover more than one type: "Interest accrued" is used for a bank account's
    // overdraft interest as well as for a debt's interest.
    std::vector<ManagedTransactionObject*> named(const QString& name) {
        std::vector<ManagedTransactionObject*> out;
        for (ManagedTransactionObject* t : plan())
            if (t->stringValue(QStringLiteral("name")) == name) out.push_back(t);
        return out;
    }
    // Adds decimals, not floating point numbers, so totals can be compared for equality. A missing
    // amount counts as zero.
    static Decimal sum(const std::vector<ManagedTransactionObject*>& transactions) {
        Decimal total;
        for (const ManagedTransactionObject* t : transactions)
            total += t->decimalValueOrZero(QStringLiteral("amount"));
        return total;
    }
    Value meta(const char* key) { return b.document().metadataValueForKey(QString::fromLatin1(key)); }
    // The saved run's parameter under `key`; null when absent.
    Value parameter(const char* key) {
        // Kept in a local because toMap() may refer to data inside it; taken from a temporary, the
        // reference below could dangle.
        const Value stored = meta("paymentPlanParameters");
        const ValueMap& parameters = stored.toMap();
        const auto it = parameters.find(QString::fromLatin1(key));
        return it == parameters.end() ? Value() : it->second;
    }
};

TEST_F(PaymentPlanTest, ASavedPlanAndItsMetadataSurviveAReopen) {
    const PlanRunResult result = run(plans::kMinimumOnlyOrder);
    ASSERT_TRUE(result.canBeSaved());
    ASSERT_TRUE(result.debtFreeDate);
    // The expected total and count come from the run's own rows. A debt row without an amount adds
    // zero but is still counted, as each debt row is expected to make one payment.
    Decimal loanPaid;
    std::size_t loanRows = 0;
    for (const ReportRow& row : result.rows)
        if (row.entity == QStringLiteral("Debt")) {
            loanPaid += row.amount.value_or(Decimal());
            ++loanRows;
        }
    // Keeps the comparisons below from passing on a nearly empty run.
    ASSERT_GT(loanRows, 10U);

    ASSERT_FALSE(paymentplan::savePaymentPlan(b.document(), result));
    EXPECT_FALSE(b.document().isDocumentEdited()); // the save wrote the file
    b.reopen();
    ASSERT_TRUE(paymentplan::hasPaymentPlan(b.document()));
    const auto payments = named(QStringLiteral("Payment for Loan"));
    EXPECT_EQ(payments.size(), loanRows);
    EXPECT_EQ(sum(payments), loanPaid);
    // Ties the separate interest transactions to the single total that the metadata also stores.
    EXPECT_EQ(sum(named(QStringLiteral("Interest accrued"))), *result.totalInterest);
    for (ManagedTransactionObject* t : plan()) {
        EXPECT_TRUE(t->boolValue("fromPaymentPlan"));
        // Nothing has been edited since the save, so the original amount and the current one agree
        // on each transaction.
        EXPECT_EQ(t->decimalValueOrZero(QStringLiteral("originalAmount")),
                  t->decimalValueOrZero(QStringLiteral("amount")));
    }
    const std::vector<ManagedTransactionObject*> all = plan();
    EXPECT_GT(std::count_if(all.begin(), all.end(),
                            [](ManagedTransactionObject* t) {
                                return t->intValue("type") == code(TransactionType::Deposit);
                            }),
              0); // the income's deposits

    EXPECT_EQ(metadata::paymentPlan(b.document()), plans::kMinimumOnlyOrder);
    EXPECT_EQ(parameter("sortOrder").toInteger(), plans::kMinimumOnlyOrder);
    EXPECT_EQ(metadata::paymentPlanPayOffDate(b.document()), result.debtFreeDate);
    EXPECT_EQ(metadata::paymentPlanTotalInterestPaid(b.document()), result.totalInterest);
    EXPECT_FALSE(meta("paymentPlanDate").isNull());
    EXPECT_EQ(meta("applicationUpgradedPaymentPlanWarning").toBool(), false);
}

TEST_F(PaymentPlanTest, ASaveMeetingAMissingItemLeavesTheOldPlanIntact) {
    ASSERT_FALSE(paymentplan::savePaymentPlan(b.document(), run(plans::kMinimumOnlyOrder)));
    const std::size_t before = plan().size();
    const ValueMap keys = b.document().metadataDictionary();
    const std::size_t undoSteps = b.document().undoManager()->undoCount();

    // The run must come before the deletion: its rows then name Pay, which the save can no longer
    // find. Run afterwards, it would have no such rows and nothing would be missing.
    const PlanRunResult second = run(0);
    b.context().deleteObject(
        ManagedVedazazObject::retrieveEntity(QStringLiteral("Income"), QStringLiteral("Pay"), &b.context()));
    // Flushes the deletion before the steps are counted, so that a step it makes is not blamed on
    // the failed save.
    b.context().processPendingChanges();
    const std::size_t stepsAfterDelete = b.document().undoManager()->undoCount();
    const std::optional<Error> error = paymentplan::savePaymentPlan(b.document(), second);
    ASSERT_TRUE(error);
    // The message has to name the missing item, so that a user can tell which one it was.
    EXPECT_TRUE(error->localizedDescription().contains(QStringLiteral("Pay")))
        << error->localizedDescription().toStdString();
    EXPECT_EQ(plan().size(), before);
    EXPECT_EQ(b.document().metadataDictionary(), keys);
    EXPECT_EQ(b.document().undoManager()->undoCount(), stepsAfterDelete);
    // A lower bound only: the deletion may have added a step, but must not have removed one.
    EXPECT_GE(stepsAfterDelete, undoSteps);
}

TEST_F(PaymentPlanTest, AFailureWhileWritingUndoesTheWholeStep) {
    ASSERT_FALSE(paymentplan::savePaymentPlan(b.document(), run(plans::kMinimumOnlyOrder)));
    const std::size_t before = plan().size();
    const ValueMap keys = b.document().metadataDictionary();
    const std::size_t undoSteps = b.document().undoManager()->undoCount();
    // A listener fails once the new plan's transactions are announced.
    bool armed = false;
    // The flag is cleared before the throw, so the listener fails once and lets through the
    // notices sent while the save is rolled back. It also shows afterwards that the failure really
    // took place.
    b.context().addChangeListener([&armed](const ChangeNotice& notice) {
        if (armed && !notice.inserted.empty()) {
            armed = false;
            throw std::runtime_error("listener failed");
        }
    });
    const PlanRunResult second = run(0);
    // Armed only after the run has been computed, so nothing but the save can set the listener
    // off.
    armed = true;
    // The listener's exception does not leave the save; it comes back as the returned error.
    const std::optional<Error> error = paymentplan::savePaymentPlan(b.document(), second);
    ASSERT_TRUE(error);
    EXPECT_FALSE(armed);
    EXPECT_EQ(plan().size(), before);
    EXPECT_EQ(b.document().metadataDictionary(), keys);
    EXPECT_EQ(b.document().undoManager()->undoCount(), undoSteps);
    // Taking back a step usually makes it available to redo. Here the half-written plan must not
    // be, or a redo would bring it back.
    EXPECT_EQ(b.document().undoManager()->redoCount(), 0U);
    // Both marks describe a save in progress and have to be cleared on the failing path too.
    EXPECT_FALSE(b.document().refreshingPaymentPlan());
    EXPECT_FALSE(b.document().lockedMetadata());
}

TEST_F(PaymentPlanTest, ListenersHearOfTheNewPlanInAFewNoticesNotOnePerTransaction) {
    std::size_t notices = 0;
    std::size_t inserted = 0;
    const auto token = b.context().addChangeListener([&](const ChangeNotice& notice) {
        ++notices;
        // A notice can carry other kinds of records as well, so only transactions are counted.
        inserted += static_cast<std::size_t>(
            std::count_if(notice.inserted.begin(), notice.inserted.end(), [](const ManagedObject* o) {
                return o->isKindOfEntity(QStringLiteral("Transaction"));
            }));
    });
    ASSERT_FALSE(paymentplan::savePaymentPlan(b.document(), run(plans::kMinimumOnlyOrder)));
    // The listener refers to this test's local counters, and counting has to stop with the save.
    b.context().removeChangeListener(token);
    // With more than 20 transactions and at most 3 notices, one notice per transaction could not
    // pass. The equal totals show that grouping them lost none and announced none twice.
    ASSERT_GT(plan().size(), 20U);
    EXPECT_EQ(inserted, plan().size());
    EXPECT_LE(notices, 3U);
}

TEST_F(PaymentPlanTest, AChangeFailingPartWayLeavesThePlanAndBothUndoStacksAsBefore) {
    ASSERT_FALSE(paymentplan::savePaymentPlan(b.document(), run(plans::kMinimumOnlyOrder)));
    const std::vector<ManagedTransactionObject*> oldPlan = plan();
    const std::size_t before = oldPlan.size();
    ASSERT_GT(before, 10U);
    // One step to undo besides the plan's, and one to redo.
    UndoManager& undo = *b.document().undoManager();
    // Each pass closes its own guard and so makes its own step. The single undo afterwards returns
    // the name to "Main" and leaves "Main checking" to redo. A new action normally empties the
    // redo stack, so that step is what a careless rollback would lose.
    for (const char* name : {"Main", "Main checking"}) {
        UserActionGuard action(&undo);
        checking->setValueForKey(QStringLiteral("name"), Value(name));
    }
    undo.undo();
    const std::size_t undoSteps = undo.undoCount();
    ASSERT_EQ(undo.redoCount(), 1U);
    const ValueMap keys = b.document().metadataDictionary();
    // A successful deletion clears this mark, so setting it first shows that a failed change
    // leaves it alone.
    b.document().setPaymentPlanMayBeDirty(true);

    // 600 deposits of the income; the progress recorder fails part way through.
    PlanRunResult deposits;
    // One deposit of 10 a day on consecutive days, from 1 February 2011 for i = 0 to 22 September
    // 2012 for i = 599.
    for (int i = 0; i < 600; ++i) {
        ReportRow row;
        row.entity = QStringLiteral("Income");
        row.nameLookup = QStringLiteral("Pay");
        row.amount = dec("10");
        row.date = ymd(2011, 2, 1).addingDays(i);
        deposits.rows.push_back(row);
    }
    // Makes a recorder that ignores the progress value and counts its calls from one: failingAt(5)
    // lets four calls pass and throws on the fifth. The count lives inside the lambda, hence
    // mutable, and each recorder starts again from zero.
    auto failingAt = [](std::size_t call) {
        return [call, calls = std::size_t{0}](float) mutable {
            if (++calls == call) throw std::runtime_error("recorder failed");
        };
    };
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The save first reports progress for the old transactions it removes and then for the new
    // rows, so the old count is added to reach row 300. With 40 old transactions the failure would
    // come at call 340, when the old plan is already gone and half the new one is made.
    const Case cases[] = {
        {"a save failing at row 300 of 600",
         [&] { EXPECT_TRUE(paymentplan::savePaymentPlan(b.document(), deposits, failingAt(before + 300))); }},
        {"a deletion failing at its fifth transaction",
         [&] {
             // Unlike the save, the deletion lets the recorder's exception through to its caller,
             // but only after restoring the plan.
             EXPECT_THROW(paymentplan::deletePaymentPlan(b.document(), failingAt(5)), std::runtime_error);
         }},
    };
    // The cases share one document, so the second also relies on the first having put everything
    // back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        // Compares the pointers in order: the same transaction objects must be back, not new ones
        // with equal contents.
        EXPECT_EQ(plan(), oldPlan);
        EXPECT_EQ(b.document().metadataDictionary(), keys);
        EXPECT_EQ(undo.undoCount(), undoSteps);
        EXPECT_EQ(undo.redoCount(), 1U);
        EXPECT_TRUE(b.document().paymentPlanMayBeDirty());
        EXPECT_FALSE(b.document().refreshingPaymentPlan());
    }
    // The step to redo is still the rename; the file still holds the old plan.
    undo.redo();
    EXPECT_EQ(checking->stringValue(QStringLiteral("name")), QStringLiteral("Main checking"));
    // Reading the file back shows that neither failed change was written to it.
    b.reopen();
    EXPECT_EQ(plan().size(), before);
}

TEST_F(PaymentPlanTest, ACancelledOrFailedRunCannotBeSaved) {
    ASSERT_FALSE(paymentplan::savePaymentPlan(b.document(), run(plans::kMinimumOnlyOrder)));
    const std::size_t before = plan().size();
    // A complete run whose rows could be saved; setting the flag afterwards makes the flag alone
    // the reason for the refusal.
    PlanRunResult cancelled = run(0);
    cancelled.cancelled = true;
    PlanRunResult failed = run(0);
    failed.failed = true;
    for (const PlanRunResult* r : {&cancelled, &failed}) {
        // True means that an error came back. The plan and its stored order must still be those of
        // the first save.
        EXPECT_TRUE(paymentplan::savePaymentPlan(b.document(), *r));
        EXPECT_EQ(plan().size(), before);
        EXPECT_EQ(metadata::paymentPlan(b.document()), plans::kMinimumOnlyOrder);
    }
}

TEST_F(PaymentPlanTest, ReplacingAndDeletingThePlanAreOneUndoStepEachWithTheirKeys) {
    UndoManager& undo = *b.document().undoManager();
    ASSERT_FALSE(paymentplan::savePaymentPlan(b.document(), run(plans::kMinimumOnlyOrder)));
    const std::size_t first = plan().size();
    const PlanRunResult shortRun = run(plans::kMinimumOnlyOrder, ymd(2011, 6, 30));
    ASSERT_FALSE(paymentplan::savePaymentPlan(b.document(), shortRun));
    const std::size_t second = plan().size();
    // The two plans must differ in size, since the checks below tell them apart by their counts.
    ASSERT_LT(second, first);
    EXPECT_EQ(parameter("endDate").toDay(), ymd(2011, 6, 30));

    // One undo has to bring back the old transactions and the old parameters together. The first
    // run had no end date, so its parameter is null again. Were removing the old plan and adding
    // the new one separate steps, a single undo would stop between them.
    undo.undo();
    EXPECT_EQ(plan().size(), first);
    EXPECT_TRUE(parameter("endDate").isNull());
    undo.redo();
    EXPECT_EQ(plan().size(), second);
    EXPECT_EQ(parameter("endDate").toDay(), ymd(2011, 6, 30));

    // The short run paid nothing off: no pay-off date, no interest. Back to the first plan,
    // whose pay-off date the deletion keeps.
    EXPECT_TRUE(meta("paymentPlanPayOffDate").isNull());
    undo.undo();
    const Value payOff = meta("paymentPlanPayOffDate");
    ASSERT_FALSE(payOff.isNull());
    // The recorder receives increments, not a running total, so their sum should reach 1. The
    // tolerance allows for rounding over many small float additions.
    float reported = 0;
    // The return value is the number of transactions deleted.
    EXPECT_EQ(paymentplan::deletePaymentPlan(b.document(), [&reported](float step) { reported += step; }),
              first);
    EXPECT_NEAR(reported, 1.0F, 1e-3F);
    EXPECT_FALSE(paymentplan::hasPaymentPlan(b.document()));
    EXPECT_TRUE(meta("paymentPlan").isNull());
    EXPECT_TRUE(meta("paymentPlanDate").isNull());
    EXPECT_EQ(meta("paymentPlanPayOffDate"), payOff);
    EXPECT_FALSE(b.document().paymentPlanMayBeDirty());
    EXPECT_FALSE(b.document().refreshingPaymentPlan());
    // The deletion too is a single step, and undoing it restores the parameters along with the
    // transactions.
    undo.undo();
    EXPECT_EQ(plan().size(), first);
    EXPECT_EQ(parameter("sortOrder").toInteger(), plans::kMinimumOnlyOrder);
}

TEST_F(PaymentPlanTest, RowsBecomeTheirTransactions) {
    auto row = [](const char* entity, const char* name, const char* amount) {
        ReportRow r;
        r.entity = QString::fromLatin1(entity);
        r.nameLookup = QString::fromLatin1(name);
        r.amount = dec(amount);
        r.date = ymd(2011, 2, 10);
        r.unmappedEventDate = ymd(2011, 2, 10);
        return r;
    };
    PlanRunResult result;
    // One account row can make two withdrawals: the negative interest of -4.10 becomes a positive
    // 4.10, and the row's amount of 2.50 becomes the maintenance fee.
    ReportRow overdrawn = row("Account", "Checking", "2.50");
    overdrawn.interest = dec("-4.10"); // overdraft interest
    // The interest of 15.00 comes from the dictionary. The payment takes the row's amount and is
    // made even at zero; the minimum of 150.00 makes no transaction of its own.
    ReportRow debt = row("Debt", "Loan", "0");
    debt.editDetails().interestDictionary =
        ReportRowDetails::InterestDictionary{{QStringLiteral("Principal"), dec("15.00")}};
    debt.editDetails().minimumFee = dec("150.00");
    // A notational row must make nothing, so three rows give 2 + 2 + 0 = 4 transactions.
    ReportRow notational = row("Income", "Pay", "600");
    notational.isNotational = true;
    result.rows = {overdrawn, debt, notational};

    ASSERT_FALSE(paymentplan::savePaymentPlan(b.document(), result));
    struct Expected {
        const char* name;
        TransactionType type;
        const char* amount;
    };
    const Expected expected[] = {
        {"Interest accrued", TransactionType::Withdrawal, "4.10"},
        {"Maintenance fee", TransactionType::Withdrawal, "2.50"},
        {"Interest accrued", TransactionType::Interest, "15.00"},
        {"Payment for Loan", TransactionType::Payment, "0"},
    };
    std::vector<ManagedTransactionObject*> made = plan();
    ASSERT_EQ(made.size(), std::size(expected));
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        // Matches on name and type because two entries share the name "Interest accrued". Each
        // match is erased, so no transaction can satisfy two expectations, and the order of
        // creation does not matter.
        const auto match = std::find_if(made.begin(), made.end(), [&e](ManagedTransactionObject* t) {
            return t->stringValue(QStringLiteral("name")) == QString::fromLatin1(e.name) &&
                   t->intValue("type") == code(e.type);
        });
        ASSERT_NE(match, made.end());
        EXPECT_EQ((*match)->decimalValueOrZero(QStringLiteral("amount")), dec(e.amount));
        made.erase(match);
    }
    // A run without a debt-free date or interest removes those keys.
    EXPECT_TRUE(meta("paymentPlanPayOffDate").isNull());
    EXPECT_TRUE(meta("paymentPlanTotalInterestPaid").isNull());
}

TEST_F(PaymentPlanTest, AFundingRowMovesTheShareFromTheAccountIntoItsBudget) {
    ManagedObject* food = b.add("Budget", {{"name", "Food"}, {"account", checking}});
    ManagedObject* pay =
        ManagedVedazazObject::retrieveEntity(QStringLiteral("Income"), QStringLiteral("Pay"), &b.context());
    auto* source = b.addAs<ManagedFundingSourceObject>(
        "FundingSource",
        {{"name", "Pay for Food"}, {"income", pay}, {"envelope", food}, {"amount", dec("40")}});
    ASSERT_NE(source, nullptr);
    PlanRunResult result;
    ReportRow row;
    row.entity = QStringLiteral("Income");
    // For a funding row the lookup name is that of the funding source, Pay for Food, although the
    // entity still says Income.
    row.nameLookup = source->stringValue(QStringLiteral("name"));
    row.isFunding = true;
    row.amount = dec("40");
    row.date = ymd(2011, 2, 4);
    result.rows = {row};
    ASSERT_FALSE(paymentplan::savePaymentPlan(b.document(), result));
    const std::vector<ManagedTransactionObject*> made = plan();
    ASSERT_EQ(made.size(), 1U);
    EXPECT_EQ(made[0]->intValue("type"), code(TransactionType::Transfer));
    // The money leaves through the account's primary envelope and arrives in the budget itself.
    // The creator is the income behind the source, not the source.
    EXPECT_EQ(made[0]->envelope(), checking->primaryEnvelope());
    EXPECT_EQ(static_cast<ManagedObject*>(made[0]->destinationEnvelope()), food);
    EXPECT_EQ(made[0]->toOne(QStringLiteral("creator")), static_cast<ManagedObject*>(source->income()));
}

TEST_F(PaymentPlanTest, ExpensesAndTransfersFollowTheirPaymentSources) {
    ManagedAccountObject* savings = nullptr;
    ManagedDebtObject* card = nullptr;
    {
        // The inner block ends the builder, and with it the pause in undo registration, before the
        // test adds its own records.
        HouseholdBuilder h{b.context()};
        savings = h.account(QStringLiteral("Savings"), "100", ymd(2011, 1, 31));
        card = h.debt(QStringLiteral("Card"), checking, ymd(2011, 1, 10));
        h.lineItem(card, QStringLiteral("Purchases"), "100.00", "18", "25.00");
        card->setValueForKey(QStringLiteral("isRevolving"), Value(true));
    }
    b.add("Expense", {{"name", "Rent"}, {"paymentSource", checking}});
    b.add("Expense", {{"name", "Fuel"}, {"paymentSource", card}});
    b.add("Transfer", {{"name", "Move"}, {"fromAccount", checking}, {"toAccount", savings}});
    auto row = [](const char* entity, const char* name) {
        ReportRow r;
        r.entity = QString::fromLatin1(entity);
        r.nameLookup = QString::fromLatin1(name);
        r.amount = dec("20");
        r.date = ymd(2011, 2, 4);
        return r;
    };
    // A run shows a transfer as two rows, one for each side. Together they must make one
    // transaction, so these four rows give three.
    ReportRow out = row("Transfer", "Move");
    out.isTransferWithdrawal = true;
    ReportRow in = row("Transfer", "Move");
    in.isTransferDeposit = true;
    PlanRunResult result;
    result.rows = {row("Expense", "Rent"), row("Expense", "Fuel"), out, in};
    const auto saveError = paymentplan::savePaymentPlan(b.document(), result);
    // The streamed text is evaluated only when the assertion fails, so the optional is not
    // dereferenced after a successful save.
    ASSERT_FALSE(saveError) << saveError->messages().join(QStringLiteral(" / ")).toStdString();
    const std::vector<ManagedTransactionObject*> made = plan();
    ASSERT_EQ(made.size(), 3U);
    // The map keeps one transaction per type. Three were made and three different types are found,
    // so none replaced another. The counts are checked before operator[], which would insert a
    // null for a missing type.
    std::map<std::int64_t, ManagedTransactionObject*> byType;
    for (ManagedTransactionObject* t : made)
        byType[t->intValue("type")] = t;
    ASSERT_EQ(byType.count(code(TransactionType::Withdrawal)), 1U); // Rent, from the bank account
    EXPECT_EQ(byType[code(TransactionType::Withdrawal)]->envelope(), checking->primaryEnvelope());
    ASSERT_EQ(byType.count(code(TransactionType::Charge)), 1U); // Fuel, charged to the card
    EXPECT_EQ(byType[code(TransactionType::Charge)]->envelope(), card->primaryEnvelope());
    ASSERT_EQ(byType.count(code(TransactionType::Transfer)), 1U);
    EXPECT_EQ(byType[code(TransactionType::Transfer)]->destinationEnvelope(), savings->primaryEnvelope());
}

TEST_F(PaymentPlanTest, DebtsAndAccountsListAccountsBeforeDebtsEachByName) {
    HouseholdBuilder h{b.context()};
    // Added out of order on purpose: Savings comes before Bills, and Loan from SetUp before Card,
    // so a list in order of creation would not match.
    h.account(QStringLiteral("Savings"), "10", ymd(2011, 1, 31));
    h.account(QStringLiteral("Bills"), "10", ymd(2011, 1, 31));
    ManagedDebtObject* card = h.debt(QStringLiteral("Card"), checking, ymd(2011, 1, 10));
    h.lineItem(card, QStringLiteral("Purchases"), "100.00", "18", "25.00");
    QStringList names;
    for (ManagedObject* record : paymentplan::debtsAndAccounts(b.document(), false, false))
        names << record->stringValue(QStringLiteral("name"));
    EXPECT_EQ(names, (QStringList{"Bills", "Checking", "Savings", "Card", "Loan"}));
}

} // namespace
