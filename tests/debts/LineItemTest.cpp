/*
 * Checks how a debt's line items behave outside a report run: their rate and minimum payment
 * schedules, names, audited balances, archiving, sunset settings and limits. The tests build
 * records through the fixture, change them and compare the answers; where stored data matters they
 * save, reopen and look the line item up again by name. Ordinary edits go through b.set, so
 * follow-on changes such as a filled-in sunset date happen too, while setPrimitiveValueForKey
 * plants a state that the checks would refuse. The refusal helper yields the message of a rejected
 * value and an empty string for an accepted one.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "debts/LineItemFixture.h"
#include "platform/DateFormatters.h"
#include "platform/store/UndoManager.h"

using namespace vz;
using namespace vz::test;

namespace {

class LineItems : public LineItemFixture {};

TEST_F(LineItems, NewLineItemGetsItsNameOrderAndOneEntryPerSchedule) {
    ManagedPaymentSourceObject* visa = debt("Visa");
    lineItem(visa, "Purchases");
    lineItem(visa, "Cash advance");
    ManagedLineItem* third = lineItem(visa);
    // The order counts from 0 and the default name from 1, so the third line item has order 2 and
    // the name "New Line Item 3".
    EXPECT_EQ(third->intValue(QStringLiteral("order")), 2);
    EXPECT_EQ(third->stringValue(QStringLiteral("name")), QStringLiteral("New Line Item 3"));
    ASSERT_EQ(third->sortedRates().size(), 1U);
    ASSERT_EQ(third->sortedMinimumFees().size(), 1U);
    EXPECT_EQ(third->firstRate()->entityName(), QStringLiteral("Rate"));
    EXPECT_EQ(third->firstMinimumFee()->entityName(), QStringLiteral("MinimumPayment"));
    // The entry made along with the line item already points back to it.
    EXPECT_EQ(rate(third)->lineItem(), third);
    // A name given before creation is kept (a new debt's "Default").
    EXPECT_EQ(lineItem(debt("Loan"), "Default")->stringValue(QStringLiteral("name")),
              QStringLiteral("Default"));
}

TEST_F(LineItems, SchedulesAnswerSortedWhateverTheStoredOrder) {
    ManagedPaymentSourceObject* visa = debt("Visa", ymd(2011, 1, 1));
    ManagedLineItem* purchases = lineItem(visa, "Purchases");
    ManagedRateObject* january = rate(purchases);
    // Stored after January but starting earlier / on the same day (a damaged store) / later.
    ManagedRateObject* march = entry(purchases, "Rate", ymd(2011, 3, 1), {{"apr", dec("20")}});
    ManagedRateObject* twin = entry(purchases, "Rate", ymd(2011, 3, 1), {{"apr", dec("21")}});
    ManagedRateObject* february = entry(purchases, "Rate", ymd(2011, 2, 1));
    // Entries sort by start date, and equal starts keep the order in which they were added: march
    // was created before twin, so it comes first.
    EXPECT_EQ(purchases->sortedRates(), (RecordSet{january, february, march, twin}));
    // A date before the first start still gets an entry: 31 December 2010 precedes every start
    // here, and the earliest one answers.
    EXPECT_EQ(purchases->activeRateOnDate(ymd(2010, 12, 31)), january);
    EXPECT_EQ(purchases->activeRateOnDate(ymd(2011, 2, 28)), february);
    EXPECT_EQ(purchases->activeRateOnDate(ymd(2011, 3, 1)), twin); // the later of equal starts
    EXPECT_TRUE(purchases->isComplex());

    // Saved and reopened, the store's own order gives way to the start dates again.
    b.context().deleteObject(twin);
    b.save();
    Document& reopened = b.reopen();
    // The lookup runs in the reopened document's own context, so the check below compares start
    // dates and not the record pointers held from before the save.
    auto* again = dynamic_cast<ManagedLineItem*>(ManagedVedazazObject::retrieveEntity(
        QStringLiteral("LineItem"), QStringLiteral("Purchases"), reopened.managedObjectContext()));
    // The loop below dereferences the result, so a failed lookup or cast has to end the test here.
    ASSERT_NE(again, nullptr);
    std::vector<std::optional<Day>> starts;
    for (ManagedObject* e : again->unarchivedSortedRates())
        starts.push_back(e->dayValue(QStringLiteral("startDate")));
    EXPECT_EQ(starts, (std::vector<std::optional<Day>>{ymd(2011, 1, 1), ymd(2011, 2, 1), ymd(2011, 3, 1)}));
}

// Changing a schedule can touch more than one record, and a single undo must take all of it back
// together.
TEST_F(LineItems, AddingAndRemovingEntriesIsOneUndoStepEach) {
    ManagedPaymentSourceObject* visa = debt("Visa", ymd(2011, 1, 10));
    ManagedLineItem* purchases = lineItem(visa, "Purchases");
    ManagedRateObject* first = rate(purchases);
    ManagedRateObject* later = entry(purchases, "Rate", ymd(2011, 5, 1));
    UndoManager* undo = b.context().undoManager();
    {
        // The guard's scope bounds the user action. It has to close before undo() is called, so
        // that the removal and the moved start date of the next entry form one step.
        UserActionGuard action(undo);
        purchases->removeRatesObject(first);
    }
    EXPECT_EQ(purchases->unarchivedSortedRates(), RecordSet{later});
    // The date is the one the debt was created with. Without this move, no entry would start
    // before 1 May once the first is gone.
    EXPECT_EQ(later->startDate(), ymd(2011, 1, 10)); // the new first entry starts when payment is due
    undo->undo();
    EXPECT_EQ(purchases->unarchivedSortedRates(), (RecordSet{first, later}));
    // Undo restores the start date as well as the membership; otherwise both entries would claim
    // 10 January.
    EXPECT_EQ(later->startDate(), ymd(2011, 5, 1));
    undo->redo();
    EXPECT_EQ(purchases->unarchivedSortedRates(), RecordSet{later});

    // The entry is created before the guard opens, so the undo below takes back only its adding
    // and the record can still be examined afterwards.
    auto* extra = b.addAs<ManagedRateObject>("MinimumPayment");
    {
        UserActionGuard action(undo);
        purchases->addMinimumFeesObject(extra);
    }
    EXPECT_EQ(purchases->sortedMinimumFees().size(), 2U);
    // Adding makes the line item the entry's observer, and undo has to clear that link along with
    // the membership.
    EXPECT_EQ(extra->observer(), purchases);
    undo->undo();
    EXPECT_EQ(purchases->sortedMinimumFees().size(), 1U);
    EXPECT_EQ(extra->observer(), nullptr);
}

TEST_F(LineItems, EntryChangesReachObserversOfTheSchedules) {
    ManagedLineItem* purchases = lineItem(debt("Visa"), "Purchases");
    int heard = 0;
    const KeyObservation watch =
        purchases->observeKey(QStringLiteral("isComplex"), [&](ManagedObject&, const QString&) { ++heard; });
    // The edit is made on the rate, not on the line item, yet whoever watches isComplex on the
    // line item must hear of it.
    b.set(rate(purchases), {{"monthlyFee", dec("5")}});
    // Only the fact of a notification is required, not how many arrive for one edit.
    EXPECT_GT(heard, 0);
    // A single rate is enough to be complex here, because it carries a monthly fee of 5.
    EXPECT_TRUE(purchases->valueForKey(QStringLiteral("isComplex")) == Value(true));
}

// The audit: a payment spread over line items counts each one's share only.
TEST_F(LineItems, AuditCountsSharesEscrowAndEveryTypeByItsRule) {
    ManagedPaymentSourceObject* checking =
        b.addAs<ManagedPaymentSourceObject>("Account", {{"name", "Checking"}});
    auto* main = b.addAs<ManagedEnvelopeObject>(
        "Budget", {{"name", "Main"}, {"primaryEnvelope", true}, {"account", ref(checking)}});
    ManagedPaymentSourceObject* visa = debt("Visa");
    ManagedLineItem* purchases = lineItem(visa, "Purchases");
    ManagedLineItem* advance = lineItem(visa, "Cash advance");
    charge(purchases, "500");
    charge(advance, "300");
    // Escrow and fee of a payment are not principal.
    ManagedTransactionObject* pay = txn(TransactionType::Payment, "100", main, purchases, ymd(2011, 1, 5));
    b.set(pay, {{"escrowAmount", dec("10")}, {"annualFeeAmount", dec("5")}});
    // Only 100 - 10 - 5 = 85 of the payment reduces the debt, so 500 becomes 415.
    EXPECT_EQ(purchases->auditedBalance(), dec("415"));
    // Spread as shares of 60 and 40: whatever the destination, each line item loses its share.
    ManagedTransactionObject* spread = txn(TransactionType::Payment, "100", main, purchases, ymd(2011, 1, 6));
    for (auto [item, amount, order] : {std::tuple{purchases, "60", 1}, std::tuple{advance, "40", 2}}) {
        auto* share = b.add("TransactionLineItem",
                            {{"amount", dec(amount)}, {"order", order}, {"transaction", ref(spread)}});
        // From here the shares decide: the payment names purchases as its destination, but
        // purchases loses 60 rather than 100.
        item->addTransactionLineItemsObject(share);
    }
    // 415 - 60 = 355.
    EXPECT_EQ(purchases->auditedBalance(), dec("355"));
    // 300 - 40 = 260, although the payment's own destination is the other line item.
    EXPECT_EQ(advance->auditedBalance(), dec("260"));
    // The debt's audit is the sum of its line items, 355 + 260, so the spread payment is counted
    // once in total.
    EXPECT_EQ(visa->auditedBalance(), dec("615"));
    // A fresh computation over the associated transactions agrees, and so does a reopened document.
    EXPECT_EQ(advance->auditedBalanceForTransactions(advance->associatedTransactions())->balance, dec("260"));
    b.save();
    Document& reopened = b.reopen();
    auto* again = dynamic_cast<ManagedLineItem*>(ManagedVedazazObject::retrieveEntity(
        QStringLiteral("LineItem"), QStringLiteral("Cash advance"), reopened.managedObjectContext()));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->auditedBalance(), dec("260"));
}

TEST_F(LineItems, AuditRulesOfTheOtherTypes) {
    ManagedLineItem* purchases = lineItem(debt("Visa"), "Purchases");
    // With the same line item on both ends, the transfer counts once, as an increase of 20, and
    // does not cancel itself out.
    ManagedTransactionObject* self =
        txn(TransactionType::Transfer, "20", purchases, purchases, ymd(2011, 1, 2));
    txn(TransactionType::Interest, "7", purchases, nullptr, ymd(2011, 1, 2));
    txn(TransactionType::CashBackBonus, "2", purchases, nullptr, ymd(2011, 1, 3));
    txn(TransactionType::Deposit, "99", purchases, nullptr, ymd(2011, 1, 4));
    // The amounts of 99 belong to transactions that must not count, so including one by mistake
    // would show clearly in the total of 25.
    txn(TransactionType::Invalid, "99", purchases, nullptr, ymd(2011, 1, 5));
    ManagedTransactionObject* held = txn(TransactionType::Charge, "99", purchases, nullptr, ymd(2011, 1, 6));
    // A charge that is not applied stays out of the audit even though it is associated with the
    // line item.
    held->setIsApplied(false);
    const std::optional<BalanceInfo> info =
        purchases->auditedBalanceForTransactions(purchases->associatedTransactions());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->balance, dec("25")); // +20 self-transfer, +7 interest, -2 bonus, deposit 0
    EXPECT_EQ(purchases->auditedBalance(), dec("25"));
    // Transfer and interest share 2 January. The deposit gets a day of its own although it adds
    // nothing, while the invalid and the unapplied transactions of 5 and 6 January leave no entry.
    EXPECT_EQ(info->value(QStringLiteral("dateDeltaDetails")).toMap().size(), 3U); // 2, 3 and 4 January
    // A transaction not yet loaded makes the audit unknown.
    b.set(self, {{"loaded", false}});
    // The answer is empty rather than a partial sum, so callers have to check it before using a
    // balance.
    EXPECT_FALSE(purchases->auditedBalanceForTransactions(purchases->associatedTransactions()));
}

TEST_F(LineItems, NamesFollowTheDebtAndAreUniqueWithinIt) {
    ManagedPaymentSourceObject* visa = debt("Visa");
    ManagedLineItem* purchases = lineItem(visa, "Purchases");
    // While the debt has a single line item, the debt's name alone identifies it; only longName
    // spells out both parts.
    EXPECT_EQ(purchases->extendedName(), QStringLiteral("Visa"));
    EXPECT_EQ(purchases->combinedName(), QStringLiteral("Visa"));
    EXPECT_EQ(purchases->longName(), QStringLiteral("Visa/Purchases"));
    EXPECT_EQ(purchases->targetName(), QStringLiteral("Visa"));
    ManagedLineItem* card = lineItem(visa, "Card");
    b.set(card, {{"archived", true}});
    EXPECT_EQ(purchases->extendedName(), QStringLiteral("Visa/Purchases")); // archived ones count
    // Archiving does not lift the uniqueness rule: card is archived by now and is still refused
    // the name.
    EXPECT_EQ(refusal(card, "name", Value("Purchases")),
              QStringLiteral("LineItems must have unique names. You already have one named Purchases"));
    EXPECT_EQ(refusal(lineItem(debt("Loan")), "name", Value("Purchases")), QString()); // another debt's
    b.set(purchases, {{"name", "Groceries"}});
    EXPECT_TRUE(b.document().chartsMayNeedRefresh());
}

TEST_F(LineItems, ArchivingIsRefusedForTheLastThePurchasesAndABalance) {
    ManagedPaymentSourceObject* visa = debt("Visa");
    ManagedLineItem* purchases = lineItem(visa, "Purchases");
    QString reason;
    // Each refusal below is met by removing the cause of the one before it, which shows the
    // reasons one at a time.
    EXPECT_FALSE(purchases->canBeArchivedWithReason(&reason));
    EXPECT_EQ(reason, QStringLiteral("Cannot archive - debts must have at least 1 line item"));
    ManagedLineItem* promo = lineItem(visa, "Promo");
    // With a second line item present, the rule about the last one no longer applies, and being
    // the debt's purchase envelope is what blocks archiving.
    b.set(visa, {{"purchaseEnvelope", ref(purchases)}});
    EXPECT_FALSE(purchases->canBeArchivedWithReason(&reason));
    EXPECT_EQ(reason, QStringLiteral("Cannot archive - Purchases line items must remain active"));
    charge(promo, "10");
    EXPECT_FALSE(promo->canBeArchivedWithReason(&reason));
    EXPECT_EQ(reason, QStringLiteral("Cannot archive line items with balances"));
    // The bonus of 10 brings the balance of 10 back to zero, which clears the last obstacle.
    txn(TransactionType::CashBackBonus, "10", promo);
    // The reason is optional: a caller that needs only the yes or no may pass null.
    EXPECT_TRUE(promo->canBeArchivedWithReason(nullptr));
}

TEST_F(LineItems, AnArchivedLineItemWithABalanceIsUnarchivedOnLoading) {
    ManagedPaymentSourceObject* visa = debt("Visa");
    lineItem(visa, "Purchases");
    ManagedLineItem* old = lineItem(visa, "Old");
    ManagedLineItem* closed = lineItem(visa, "Closed");
    charge(old, "75");
    b.set(old, {{"archived", true}});
    // This one has no balance and serves as the control: loading must leave it archived.
    b.set(closed, {{"archived", true}});
    b.save();
    Context* context = b.reopen().managedObjectContext();
    // Work queued while loading gets its turn here, before the archived flags are read.
    QCoreApplication::processEvents();
    auto named = [&](const char* name) {
        return dynamic_cast<ManagedLineItem*>(ManagedVedazazObject::retrieveEntity(
            QStringLiteral("LineItem"), QString::fromLatin1(name), context));
    };
    EXPECT_FALSE(named("Old")->isArchivedObject());
    EXPECT_TRUE(named("Closed")->isArchivedObject());
    // The correction made on loading is not the user's action, so it must not appear as something
    // to undo.
    EXPECT_FALSE(b.document().managedObjectContext()->undoManager()->canUndo());
}

TEST_F(LineItems, SunsetSettingsNeverFormACycle) {
    ManagedPaymentSourceObject* visa = debt("Visa");
    ManagedLineItem* a = lineItem(visa, "A");
    ManagedLineItem* bItem = lineItem(visa, "B");
    ManagedLineItem* c = lineItem(visa, "C");
    b.set(bItem, {{"sunsetDestination", ref(c)}});
    // Choosing a destination fills in a missing sunset date with the current day.
    EXPECT_EQ(bItem->dayValue(QStringLiteral("sunsetDate")), ymd(2011, 1, 3)); // today
    b.set(c, {{"sunsetDestination", ref(a)}});
    // The chain is followed through intermediate steps: B moves to C and C moves to A, so A is a
    // destination for B.
    EXPECT_TRUE(a->isSunsetDestinationFor(bItem));
    EXPECT_EQ(a->possibleSunsetDestinations(), RecordSet{}); // B and C both lead back to A
    // A is allowed because it leads nowhere yet; B is left out because it already moves into C.
    EXPECT_EQ(c->possibleSunsetDestinations(), RecordSet{a});
    const QString circle = QStringLiteral(
        "Cannot sunset into B: its balance already moves to this line item, and sunset balances "
        "cannot go round in a circle.");
    EXPECT_EQ(refusal(a, "sunsetDestination", ref(bItem)), circle);
    EXPECT_EQ(refusal(a, "sunsetDestination", ref(a)),
              QStringLiteral("A line item cannot sunset into itself."));
    EXPECT_EQ(refusal(a, "sunsetDestination", ref(lineItem(debt("Loan"), "Other"))),
              QStringLiteral(
                  "Other belongs to another debt: a line item sunsets into a line item of its own debt."));
    // A stored cycle (a damaged document) answers without going round for ever, and saving refuses it.
    a->setPrimitiveValueForKey(QStringLiteral("sunsetDestination"), ref(bItem));
    // The date is planted too, because a destination without one breaks a rule of its own and the
    // save could then fail for a reason other than the cycle.
    a->setPrimitiveValueForKey(QStringLiteral("sunsetDate"), Value(ymd(2011, 1, 3)));
    ManagedLineItem* d = lineItem(visa, "D");
    // D lies outside the cycle, so following A to B to C and back to A never meets it; the walk
    // must notice the repeat and answer false.
    EXPECT_FALSE(d->isSunsetDestinationFor(a));
    EXPECT_TRUE(a->isSunsetDestinationFor(c));
    try {
        b.save();
        ADD_FAILURE() << "a cycle of sunset destinations was saved";
    } catch (const std::runtime_error& e) {
        // Checking the text makes sure that the save failed because of the cycle and not for some
        // unrelated error.
        EXPECT_NE(std::string(e.what()).find("round in a circle"), std::string::npos) << e.what();
    }
    // Clearing the destination clears the date; the date checks.
    b.set(c, {{"sunsetDestination", Value()}});
    EXPECT_EQ(c->dayValue(QStringLiteral("sunsetDate")), std::nullopt);
    EXPECT_EQ(refusal(c, "sunsetDate", ymd(2011, 2, 1)),
              QStringLiteral("Cannot set start date to %1. Please set a sunset destination first.")
                  .arg(dateFormatter().stringFromDate(ymd(2011, 2, 1))));
    EXPECT_EQ(refusal(bItem, "sunsetDate", Value()),
              QStringLiteral("Sunset dates are required with Line Items which sunset"));
    // B still sunsets into C, so it may change its date but not clear it; C has no destination
    // now, and an empty date is fine there.
    EXPECT_EQ(refusal(bItem, "sunsetDate", ymd(2011, 2, 1)), QString());
    EXPECT_EQ(refusal(c, "sunsetDate", Value()), QString());
}

TEST_F(LineItems, CapabilitiesAsAnEnvelope) {
    ManagedPaymentSourceObject* visa = debt("Visa");
    ManagedLineItem* purchases = lineItem(visa, "Purchases");
    ManagedLineItem* promo = lineItem(visa, "Promo");
    b.set(visa, {{"purchaseEnvelope", ref(purchases)}, {"creditLimit", dec("1000")}});
    charge(purchases, "300");
    charge(promo, "200");
    EXPECT_EQ(purchases->maximum(), std::nullopt); // a limit counts only on a revolving debt
    b.set(visa, {{"isRevolving", true}, {"creditLimit", dec("1000")}});
    // The maximum is the credit limit less what the other line items owe: 1000 - 200 = 800. Its
    // own balance of 300 is not subtracted.
    EXPECT_EQ(purchases->maximum(), dec("800"));
    EXPECT_EQ(purchases->valueForKey(QStringLiteral("maximum")), Value(dec("800")));
    EXPECT_FALSE(purchases->canSetMaximum());
    EXPECT_FALSE(purchases->canAdd());
    EXPECT_TRUE(purchases->canHaveTransactions());
    // Only the debt's purchase envelope takes transactions of this kind, which is also why the
    // default types below differ.
    EXPECT_FALSE(promo->canHaveTransactions());
    EXPECT_EQ(purchases->defaultTransactionType(), TransactionType::Charge);
    EXPECT_EQ(promo->defaultTransactionType(), TransactionType::Interest);
    // Walking the raw numbers covers the types that must be refused as well as the six accepted
    // ones, and the trace names the number that failed.
    for (std::int64_t type = 0; type <= 12; ++type) {
        SCOPED_TRACE(type);
        const bool valid = type == 2 || type == 3 || type == 4 || type == 9 || type == 10 || type == 11;
        EXPECT_EQ(purchases->validTransactionType(static_cast<TransactionType>(type)), valid);
    }
    EXPECT_FALSE(purchases->canRemove()); // the primary line item
    EXPECT_FALSE(promo->canRemove());     // has transactions
    // It is neither the primary line item nor used by a transaction, so nothing holds it.
    EXPECT_TRUE(lineItem(visa, "Spare")->canRemove());
    EXPECT_FALSE(purchases->rowColorAtIndex(0, false));
    // The balance rises from 300 to 1100, past the maximum of 800.
    charge(purchases, "800");
    EXPECT_TRUE(purchases->rowColorAtIndex(0, false)); // over the limit
}

} // namespace
