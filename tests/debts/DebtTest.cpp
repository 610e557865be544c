/*
 * Checks what a debt works out from its line items and ledger: which line item comes first or
 * takes payments, its credit, its archiving and revolving rules, its due amounts and its export
 * texts. GoogleTest builds a new fixture for each test, so a test starts with an empty document, a
 * clock held at 3 January 2011 and the account made in SetUp. Debts usually come from card(),
 * which links them to that account, and get their balance from item(), which posts a transaction
 * instead of storing a figure. The order of edits within a test matters, since later checks build
 * on the state left by earlier ones.
 */
#include <functional>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "debts/LineItemFixture.h"
#include "debts/ManagedDebtObject.h"
#include "platform/DateFormatters.h"
#include "platform/NumberFormatters.h"
#include "platform/Settings.h"
#include "platform/store/SqliteStore.h"
#include "platform/store/StoreTestSupport.h"
#include "platform/store/UndoManager.h"

using namespace vz;
using namespace vz::test;

namespace {

class Debts : public LineItemFixture {
public:
    // The account has to exist before card() runs, because card() stores a reference to it in the
    // new debt.
    void SetUp() override { checking = b.add("Account", {{"name", "Checking"}, {"liquid", true}}); }
    ManagedDebtObject* card(const char* name = "Card") {
        // debt() creates a "Debt" record but returns it as a payment source, so the cast gives
        // access to the debt's own methods. It also leaves the debt due on 10 January 2011 and
        // repeating monthly.
        auto* d = static_cast<ManagedDebtObject*>(debt(name));
        b.set(d, {{"account", ref(checking)}});
        return d;
    }
    // A line item with a balance (a negative one through a bonus).
    ManagedLineItem* item(ManagedDebtObject* d, const char* name, const char* balance) {
        // A balance of "0" posts no transaction, so the line item simply stays empty. For "-20"
        // the sign is flipped and a bonus of 20 is posted, since the transaction carries a
        // positive amount.
        ManagedLineItem* i = lineItem(d, name);
        const Decimal amount = dec(balance);
        if (amount > Decimal()) charge(i, balance);
        if (amount < Decimal()) txn(TransactionType::CashBackBonus, (-amount).toString().c_str(), i);
        return i;
    }
    // The expense points at the debt through paymentSource, and the debt then finds it in its
    // "expenses" relation, which the archiving and revolving rules look at.
    ManagedObject* expenseOf(ManagedDebtObject* d) {
        return b.add("Expense", {{"name", "Groceries"}, {"paymentSource", ref(d)}});
    }
    // A missing record gives "(none)", so a failed lookup shows up as a readable mismatch instead
    // of a null dereference.
    static QString name(const ManagedObject* record) {
        return record ? record->stringValue(QStringLiteral("name")) : QStringLiteral("(none)");
    }
    ManagedObject* checking = nullptr;
};

TEST_F(Debts, ANewDebtHasOneLineItemThatIsFirstPrimaryAndPaying) {
    auto* d = b.addAs<ManagedDebtObject>("Debt", {{"name", "Loan"}});
    {
        UndoRegistrationDisabler off(b.context().undoManager());
        // This call gives the debt its "Default" line item. Debts made by card() skip it, so there
        // the line items added by item() are the first ones.
        d->setDefaultOrder();
    }
    // Stops the test here if the line item is missing, because the checks below dereference it.
    ASSERT_EQ(d->toMany(QStringLiteral("envelopes")).size(), 1U);
    ManagedLineItem* only = d->firstEnvelope();
    EXPECT_EQ(name(only), QStringLiteral("Default"));
    EXPECT_EQ(d->firstNonZeroEnvelope(), only);
    EXPECT_EQ(d->primaryEnvelope(), only);
    EXPECT_EQ(d->paymentEnvelope(), only);
    EXPECT_NE(only->firstRate(), nullptr);
    EXPECT_NE(only->firstMinimumFee(), nullptr);
    // No account was named when the loan was created, so the debt picked up the one account in the
    // document by itself.
    EXPECT_EQ(d->toOne(QStringLiteral("account")), checking);
    EXPECT_FALSE(d->isBankAccount());
    EXPECT_EQ(d->balance(), Decimal());
    EXPECT_FALSE(d->isActive());
}

TEST_F(Debts, LineItemViewsFollowBalancesAndThePurchaseLineItem) {
    struct Row {
        std::vector<const char*> balances;
        const char* firstNonZero;
    };
    int cards = 0;
    // With 0, 0 and 50 the search passes two empty line items and finds L3. With nothing but zeros
    // it falls back to the first, L1. A balance of -20 counts as non-zero, so L1 wins over the 50
    // behind it.
    for (const Row& r : {Row{{"0", "0", "50"}, "L3"}, Row{{"0", "0", "0"}, "L1"}, Row{{"-20", "50"}, "L1"}}) {
        ManagedDebtObject* d = card(QStringLiteral("Card %1").arg(++cards).toUtf8().constData());
        int n = 0;
        for (const char* balance : r.balances)
            item(d, QStringLiteral("L%1").arg(++n).toUtf8().constData(), balance);
        EXPECT_EQ(name(d->firstNonZeroEnvelope()), QString::fromLatin1(r.firstNonZero));
    }
    ManagedDebtObject* visa = card("Visa");
    item(visa, "Promo", "100");
    ManagedLineItem* purchases = item(visa, "Purchases", "0");
    b.set(visa, {{"isRevolving", true}});
    EXPECT_EQ(visa->toOne(QStringLiteral("purchaseEnvelope")),
              visa->firstEnvelope()); // set when turned revolving
    b.set(visa, {{"purchaseEnvelope", ref(purchases)}});
    // The primary line item is the chosen purchase line item even at a balance of 0, while
    // payments go to Promo, which still owes 100.
    EXPECT_EQ(visa->primaryEnvelope(), purchases);
    EXPECT_EQ(name(visa->paymentEnvelope()), QStringLiteral("Promo"));
    EXPECT_EQ(visa->envelopeWithName(QStringLiteral("Purchases")), purchases);
    // The lookup by name is case-sensitive, and below it also passes over archived line items.
    EXPECT_EQ(visa->envelopeWithName(QStringLiteral("purchases")), nullptr);
    b.set(purchases, {{"archived", true}});
    EXPECT_EQ(visa->envelopeWithName(QStringLiteral("Purchases")), nullptr);
    EXPECT_EQ(visa->balance(), dec("100"));
}

TEST_F(Debts, EscrowReadsZeroOnceTheBalanceIsZero) {
    ManagedDebtObject* d = card();
    ManagedLineItem* only = item(d, "Only", "0");
    // The 25 is kept although it reads as 0 while nothing is owed. After the charge of 10 the same
    // 25 shows again without being set a second time, and isComplex() follows the value that is
    // read.
    b.set(d, {{"escrowAmount", dec("25")}});
    EXPECT_EQ(d->valueForKey(QStringLiteral("escrowAmount")), Value(Decimal()));
    EXPECT_FALSE(d->isComplex());
    charge(only, "10");
    EXPECT_EQ(d->valueForKey(QStringLiteral("escrowAmount")), Value(dec("25")));
    EXPECT_TRUE(d->isComplex());
}

TEST_F(Debts, CreditCountsOnlyWhileRevolving) {
    ManagedDebtObject* loan = card("Loan");
    item(loan, "Principal", "400");
    // Writing the primitive value puts a limit on a debt that does not revolve, so the checks
    // below show that the flag decides and not the presence of a limit.
    loan->setPrimitiveValueForKey(QStringLiteral("creditLimit"), Value(dec("1000"))); // a former card's limit
    ManagedDebtObject* visa = card("Visa");
    item(visa, "Purchases", "300");
    // Turning revolving on resets a limit that was set before, so the flag is listed ahead of the
    // limit.
    b.set(visa, {{"isRevolving", true}, {"creditLimit", dec("1000")}});
    EXPECT_EQ(loan->maximum(), std::nullopt);
    EXPECT_EQ(loan->availableCredit(), Decimal());
    EXPECT_FALSE(loan->canSetMaximum());
    EXPECT_EQ(visa->availableCredit(), dec("700"));
    EXPECT_EQ(visa->maximum(), dec("1000"));
    EXPECT_EQ(visa->totalCreditLimits(), dec("1000"));
    // The two totals agree by coincidence of the numbers: available credit is 1000 - 300 = 700
    // with nothing from the loan, and debt is 400 + 300 = 700.
    EXPECT_EQ(ManagedDebtObject::totalAvailableCreditInContext(&b.context()), dec("700"));
    EXPECT_EQ(ManagedDebtObject::totalDebtInContext(&b.context()), dec("700"));
    // A revolving debt counts as an account itself, next to the one that pays it. The loan
    // involves just its paying account.
    EXPECT_EQ(visa->associatedAccounts(), (QStringList{QStringLiteral("Checking"), QStringLiteral("Visa")}));
    EXPECT_TRUE(visa->involvesAccount(QStringLiteral("Visa")));
    EXPECT_FALSE(loan->involvesAccount(QStringLiteral("Loan")));
    EXPECT_TRUE(loan->involvesAccount(QStringLiteral("Checking")));
    // A revolving debt without a limit has none to offer, counted as 0 in the totals.
    std::optional<Error> error;
    // validateValue() may replace the value passed to it, so the empty value comes back as 0 and
    // the call still succeeds.
    Value none;
    EXPECT_TRUE(visa->validateValue(QStringLiteral("creditLimit"), none, error));
    EXPECT_EQ(none, Value(Decimal()));
}

TEST_F(Debts, SnapshotAndOutstandingDebts) {
    ManagedDebtObject* owing = card("Owing");
    item(owing, "A", "50");
    ManagedDebtObject* paid = card("Paid");
    item(paid, "A", "0");
    ManagedDebtObject* old = card("Old");
    item(old, "A", "0");
    b.set(old, {{"archived", true}});
    std::vector<QString> outstanding;
    for (const ManagedDebtObject* d : ManagedDebtObject::outstandingDebtsInContext(&b.context()))
        outstanding.push_back(name(d));
    // Paid is left out for its zero balance although it is not archived. The snapshot below still
    // lists both Paid and the archived Old.
    EXPECT_EQ(outstanding, std::vector<QString>{QStringLiteral("Owing")});
    const std::vector<DebtSnapshot::Entry> snapshot = ManagedDebtObject::debtSnapshotInContext(&b.context());
    ASSERT_EQ(snapshot.size(), 3U);
    EXPECT_EQ(snapshot[0].name, QStringLiteral("Owing"));
    EXPECT_EQ(snapshot[0].balance, dec("50"));
    EXPECT_EQ(snapshot[2].name, QStringLiteral("Old"));
}

TEST_F(Debts, TheListOfDebtsFollowsAdditionsReorderingsDeletionsAndUndo) {
    ManagedDebtObject* a = card("A");
    ManagedDebtObject* c = card("C");
    UndoManager* undo = b.context().undoManager();
    // Asks the debt class for its list, to be held against the independent fetch below after each
    // step.
    auto names = [this] {
        std::vector<QString> out;
        for (const ManagedDebtObject* d : ManagedDebtObject::allDebtsInContext(&b.context()))
            out.push_back(name(d));
        return out;
    };
    // What a fresh sorted fetch gives, ties in display order included.
    auto fetched = [this] {
        std::vector<QString> out;
        for (const ManagedObject* d :
             ManagedVedazazObject::retrieveEntitiesNamed(QStringLiteral("Debt"), &b.context()))
            out.push_back(name(d));
        return out;
    };
    using Names = std::vector<QString>;
    EXPECT_EQ(names(), (Names{QStringLiteral("A"), QStringLiteral("C")}));
    const std::vector<std::function<void()>> steps = {
        [&] { card("B"); },
        [&] {
            b.set(a, {{"order", 10}});
        },
        [&] {
            b.set(c, {{"order", 10}});
        }, // a tie
        [&] {
            // The explicit group makes the deletion one undo step, so the undo in the next step
            // brings back C and leaves the earlier reorderings alone.
            undo->beginUndoGrouping();
            b.context().deleteObject(c);
            undo->endUndoGrouping();
        },
        [&] { undo->undo(); },
        [&] {
            b.set(c, {{"order", 11}});
        },
    };
    // The list is asked for twice per step, so an answer that is right once but disturbed by the
    // asking would also be caught.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i]();
        EXPECT_EQ(names(), fetched()) << "step " << i;
        EXPECT_EQ(names(), fetched()) << "step " << i << ", asked again";
    }
    // A ended at order 10 and C at 11, while B kept the lower order it was given when added.
    EXPECT_EQ(names(), (Names{QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("C")}));
}

TEST_F(Debts, ArchivingNeedsAPaidBalanceArchivedExpensesAndAnUnarchivedAccount) {
    ManagedDebtObject* d = card("Loan");
    // One cent is enough to block archiving, so the rule compares with exactly zero and applies no
    // tolerance.
    ManagedLineItem* only = item(d, "Only", "0.01");
    QString reason;
    EXPECT_FALSE(d->canBeArchivedWithReason(&reason));
    EXPECT_EQ(reason, QStringLiteral("Cannot archive Loan: Outstanding balance of %1 must be paid off first")
                          .arg(formatCurrency(dec("0.01"))));
    // Brings the balance to 0, so the next refusal can come from the expense alone.
    txn(TransactionType::CashBackBonus, "0.01", only);
    ManagedObject* expense = expenseOf(d);
    EXPECT_FALSE(d->canBeArchivedWithReason(&reason));
    EXPECT_EQ(reason, QStringLiteral("Cannot archive Loan: Please clear associated expenses first"));
    b.set(expense, {{"archived", true}});
    txn(TransactionType::CashBackBonus, "5", only); // a credit balance can be archived
    EXPECT_TRUE(d->canBeArchivedWithReason(&reason));

    // Automatic archiving: a paid-off loan, not a card.
    txn(TransactionType::Charge, "5", only);
    b.set(d, {{"autoArchive", true}});
    EXPECT_TRUE(d->shouldBeArchived());
    b.set(d, {{"isRevolving", true}});
    EXPECT_FALSE(d->shouldBeArchived()); // a card with a next date goes on

    b.set(d, {{"archived", true}});
    b.set(checking, {{"archived", true}});
    EXPECT_FALSE(d->canBeUnarchivedWithReason(&reason));
    EXPECT_EQ(reason, QStringLiteral("Cannot unarchive Loan: Please unarchive account Checking first."));
}

TEST_F(Debts, RevolvingRulesDetachExpensesOnlyWhenTurnedOff) {
    ManagedDebtObject* d = card("Visa");
    item(d, "Purchases", "100");
    // Both values are set while the debt does not revolve, so that the switch to revolving has
    // something to reset.
    b.set(d, {{"escrowAmount", dec("30")}, {"creditLimit", dec("900")}});
    b.set(d, {{"isRevolving", true}});
    EXPECT_EQ(d->decimalValue(QStringLiteral("escrowAmount")), Decimal());
    EXPECT_EQ(d->decimalValue(QStringLiteral("creditLimit")), Decimal()); // also one set before
    EXPECT_EQ(d->toOne(QStringLiteral("purchaseEnvelope")), d->firstEnvelope());
    expenseOf(d);
    expenseOf(d);
    // refusal() validates the value without storing it, so the debt is still revolving afterwards
    // and the expenses are still attached.
    EXPECT_EQ(refusal(d, "isRevolving", Value(false)),
              QStringLiteral("Visa must remain revolving:\n2 expenses paid with it"));
    EXPECT_EQ(refusal(d, "isRevolving", Value(true)), QString());
    for (ManagedObject* e : d->toMany(QStringLiteral("expenses")))
        b.set(e, {{"paymentSource", Value()}});
    EXPECT_EQ(refusal(d, "isRevolving", Value(false)), QString());
    // Turning the flag off through a normal edit also drops the purchase line item. Compare the
    // loading test below, where a missing flag leaves it in place.
    b.set(d, {{"isRevolving", false}});
    EXPECT_EQ(d->toOne(QStringLiteral("purchaseEnvelope")), nullptr);
}

TEST_F(Debts, LoadingFillsMissingSettingsWithoutSideEffectsOrEdits) {
    ManagedDebtObject* d = card("Visa");
    item(d, "Purchases", "100");
    b.set(d, {{"isRevolving", true}});
    expenseOf(d);
    ManagedDebtObject* cleared = static_cast<ManagedDebtObject*>(debt("Cleared", ymd(2010, 11, 10)));
    item(cleared, "Only", "0");
    // The records must be in the store before it is reopened, since the callback edits them there
    // and not in memory.
    b.save();
    // A store written before the settings existed: no revolving flag, no billing period.
    Context* context = b.reopen([&](const QString& path) {
                            const std::unique_ptr<SqliteStore> store = SqliteStore::open(path, b.model());
                            StoreChangeSet changes;
                            // Rewrites just the debts: both attributes are erased and not set to
                            // null, so the loaded records lack them altogether. Other records stay
                            // as saved.
                            for (StoredRecord& r : storetest::loadAll(*store)) {
                                if (r.entity != QStringLiteral("Debt")) continue;
                                r.attributes.erase(QStringLiteral("isRevolving"));
                                r.attributes.erase(QStringLiteral("billingPeriod"));
                                changes.updated.push_back(std::move(r));
                            }
                            store->save(changes);
                        }).managedObjectContext();
    // Lets queued events run first, so work that loading has put off is done before the checks.
    QCoreApplication::processEvents();
    // Reopening gives a new context, so the debts are looked up again by name instead of through
    // the pointers made before.
    auto named = [&](const char* n) {
        return dynamic_cast<ManagedDebtObject*>(
            ManagedVedazazObject::retrieveEntity(QStringLiteral("Debt"), QString::fromLatin1(n), context));
    };
    ManagedDebtObject* visa = named("Visa");
    EXPECT_EQ(visa->toMany(QStringLiteral("expenses")).size(), 1U); // not detached
    EXPECT_NE(visa->toOne(QStringLiteral("purchaseEnvelope")), nullptr);
    // The missing flag is filled in as false although the debt was saved as revolving, yet its
    // expense and purchase line item survive.
    EXPECT_EQ(visa->valueForKey(QStringLiteral("isRevolving")), Value(false));
    EXPECT_EQ(visa->decimalValue(QStringLiteral("billingPeriod")), Decimal(1));
    // The cleared debt's due date moved past today (3 January 2011).
    EXPECT_EQ(named("Cleared")->nextDueDate(), ymd(2011, 1, 10));
    // Neither the filled-in settings nor the due date moved from 10 November to 10 January count
    // as changes to save.
    EXPECT_FALSE(b.document().isDocumentEdited());
}

TEST_F(Debts, UpcomingAmountSumsTheMinimumsDueFromTodayThroughTheHorizon) {
    ManagedDebtObject* d = card("Loan");
    ManagedLineItem* only = item(d, "Only", "1000");
    b.set(rule(only), {{"monthlyFee", dec("40")}});
    // Asked on 3 January for 9 February: the payment of 10 January only.
    EXPECT_EQ(d->amountUntil(ymd(2011, 2, 9)), dec("40"));
    // The last day counts: 10 January and 10 February give 2 x 40 = 80, where a horizon one day
    // shorter gives 40.
    EXPECT_EQ(d->amountUntil(ymd(2011, 2, 10)), dec("80"));
    // The 30-day horizon of the setting, written without an undo step.
    Settings::shared().setOverride(QStringLiteral("snapshotDuration"), 30);
    b.set(d, {{"annualFee", dec("120")}});
    // Settings::shared() is one object for the whole program, so the override is taken back before
    // another test can read it.
    Settings::shared().setOverride(QStringLiteral("snapshotDuration"), QVariant());
    // Thirty days from 3 January reach 2 February, so one payment of 40 falls due, plus a twelfth
    // of the annual fee: 120 / 12 = 10. Over a year that makes 12 x 40 + 120 = 600.
    EXPECT_EQ(d->decimalValue(QStringLiteral("amountToEndOfMonth")), dec("50.00"));
    EXPECT_EQ(d->paymentTowardsAnnualFee(), dec("10.00"));
    EXPECT_EQ(d->yearlyMinimumFees(), dec("600.00"));
}

TEST_F(Debts, AdvanceRowsTextsAndExports) {
    ManagedDebtObject* d = card("Visa");
    b.set(d, {{"envelopeOrder", 4}}); // user-defined: Promo, then Purchases
    ManagedLineItem* a = item(d, "Promo", "1000");
    ManagedLineItem* c = item(d, "Purchases", "200");
    b.set(rate(a), {{"apr", dec("12")}});
    b.set(rule(a), {{"monthlyFee", dec("25")}});
    b.set(rule(c), {{"monthlyFee", dec("5")}});
    // Interest on Promo is 1000 x 12% / 12 = 10.00, and the payment row adds up the two minimums,
    // 25 + 5 = 30.00. The rows describe what would happen and post nothing: the export below still
    // shows 1200.
    const AdvanceRows rows = d->advancingCallbackWithDateInfo(d->nextDateInfo());
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].object, a);
    EXPECT_EQ(rows[0].amount, dec("10.00"));
    EXPECT_EQ(rows[0].event, QStringLiteral("Interest accrued for Visa/Promo"));
    EXPECT_EQ(rows[0].credit, true);
    EXPECT_EQ(rows[0].debtOnly, true);
    EXPECT_EQ(rows[2].object, d);
    EXPECT_EQ(rows[2].account, QStringLiteral("Visa paid from Checking"));
    EXPECT_EQ(rows[2].event, QStringLiteral("Payment made for Visa"));
    EXPECT_EQ(rows[2].amount, dec("30.00"));
    EXPECT_EQ(rows[2].debtCredit, true);

    // QIF gives each field its own line, so the line break in the name has to become a space or it
    // would split the record.
    b.set(d, {{"name", "Visa\nGold"}});
    EXPECT_EQ(d->qifString(), QStringLiteral("!Account\nTCCard\nNVisa Gold\n/%1\n$1200\n^\n")
                                  .arg(qifDateString(todayAtMidnight())));
    b.set(d, {{"isRevolving", true}, {"creditLimit", dec("1500.50")}});
    // The limit line appears once the debt revolves, and its amount is written without the
    // trailing zero.
    EXPECT_TRUE(d->qifString().endsWith(QStringLiteral("$1200\nL1500.5\n^\n")));
    const QStringList columns = d->exportColumns();
    // Guards the indexed reads below and keeps the columns in step with their headers.
    ASSERT_EQ(columns.size(), ManagedDebtObject::exportHeaders().size());
    EXPECT_EQ(columns[1], formatCurrency(dec("1200")));
    EXPECT_EQ(columns[2], QStringLiteral("Checking"));
    EXPECT_EQ(columns[3], dateFormatter().stringFromDate(ymd(2011, 1, 10)));
    EXPECT_EQ(columns[6], QStringLiteral("Depends upon line item"));
    EXPECT_EQ(columns[8], QStringLiteral("%1 (%2 available)")
                              .arg(formatCurrency(dec("1500.50")), formatCurrency(dec("300.50"))));
    EXPECT_EQ(ManagedDebtObject::exportSectionHeader(), QStringLiteral("Debts"));
}

TEST_F(Debts, RenamingMarksTheChartsAndUndoes) {
    ManagedDebtObject* d = card("Visa");
    UndoManager* undo = b.context().undoManager();
    // The group closes before the undo, so a single undo takes back the rename and nothing from
    // the setup.
    undo->beginUndoGrouping();
    d->setValueForKey(QStringLiteral("name"), Value(QStringLiteral("Mastercard")));
    undo->endUndoGrouping();
    EXPECT_TRUE(b.document().chartsMayNeedRefresh());
    undo->undo();
    EXPECT_EQ(name(d), QStringLiteral("Visa"));
}

} // namespace
