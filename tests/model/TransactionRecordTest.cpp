/*
 * Checks how transaction records behave inside a small budget document: what their type code makes
 * them, what they hold when new or freshly fetched, how they sort, what they offer for selection,
 * and how a transfer is reduced to one side. Each test runs on a fresh fixture whose SetUp adds
 * two accounts and three envelopes, and most tests then add transactions of 10 through txn(). The
 * records live in the document held by the builder, so the test that saves and reopens it looks
 * them up again by id. The settings override and the test clock outlive a single test, which is
 * why the fixture resets both afterwards.
 */
#include <gtest/gtest.h>

#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "model/ManagedBudgetObject.h"
#include "platform/Exception.h"
#include "platform/Settings.h"
#include "support/DocumentBuilder.h"
#include "support/TestValues.h"

using namespace vz;
using vz::test::dec;
using vz::test::DocumentBuilder;
using vz::test::ref;
using vz::test::ymd;

namespace {

// A day of the month the fixture lives in.
Day day(int d) {
    return ymd(2012, 5, d);
}

// Main and Fun share Checking while Rainy sits in Savings, so a test can build a move within one
// account (main to fun) or between two accounts (main to rainy) without further setup.
class TransactionRecords : public ::testing::Test {
public:
    // The accounts have to be added before the budgets, because each budget stores a reference to
    // its account.
    void SetUp() override {
        checking = b.addAs<ManagedPaymentSourceObject>("Account", {{"name", "Checking"}});
        savings = b.addAs<ManagedPaymentSourceObject>("Account", {{"name", "Savings"}});
        main = b.addAs<ManagedEnvelopeObject>("Budget", {{"name", "Main"}, {"account", ref(checking)}});
        fun = b.addAs<ManagedEnvelopeObject>("Budget", {{"name", "Fun"}, {"account", ref(checking)}});
        rainy = b.addAs<ManagedEnvelopeObject>("Budget", {{"name", "Rainy"}, {"account", ref(savings)}});
    }
    // GoogleTest runs this even when an ASSERT ends a test early. Without it the automatic
    // clearing left on by the fetch test, or the fixed day of the defaults test, would carry over
    // into later tests.
    void TearDown() override {
        Settings::shared().setOverride(QStringLiteral("autoClearCharges"), QVariant());
        clock::setNowForTesting({});
    }
    // Adds a transaction whose amount is always 10, so expected balances in the tests are
    // multiples of 10. A null source is allowed and gives a transaction without an envelope; the
    // cleared state is stored as passed, -1 included.
    ManagedTransactionObject* txn(TransactionType type, ManagedEnvelopeObject* from,
                                  ManagedEnvelopeObject* to = nullptr, int cleared = 0) {
        auto* t = b.addAs<ManagedTransactionObject>("Transaction", {{"type", Value(code(type))},
                                                                    {"amount", dec("10")},
                                                                    {"cleared", cleared},
                                                                    {"loaded", true},
                                                                    {"envelope", ref(from)}});
        // The destination is written only when there is one, so other transactions never have that
        // key touched.
        if (to) b.set(t, {{"destinationEnvelope", ref(to)}});
        return t;
    }
    DocumentBuilder b;
    // Plain pointers into the document of b, set by SetUp and not owned here. They belong to the
    // context that was open when the records were added.
    ManagedPaymentSourceObject *checking = nullptr, *savings = nullptr;
    ManagedEnvelopeObject *main = nullptr, *fun = nullptr, *rainy = nullptr;
};

// One record is given each code in turn, and everything derived from the type is read again after
// each change, so a value kept from the previous code would show up as a failure.
TEST_F(TransactionRecords, TypeTestsNamesAndDirectedAmountsOfEveryCode) {
    struct Row {
        long long code;
        // Names are separated by spaces; an empty text means that no event test answers true.
        const char* tests; // the event tests that answer true
        const char* name;  // nullptr: none
        // The stored amount is 10 in each row, so these two columns show only the sign that each
        // side of the transaction gives it.
        const char* onSource;
        const char* onDestination;
    };
    // The sign does not simply follow the event tests: code 6 answers incomingEvent and still
    // gives -10 on both sides. Codes 2 and 3 are the ones whose sides differ, -10 at the source
    // and 10 at the destination.
    const Row rows[] = {
        {0, "depositEvent incomingEvent", "Deposit", "10", "10"},
        {1, "withdrawalEvent outgoingEvent", "Withdrawal", "-10", "-10"},
        {2, "transferEvent targettedEvent outgoingEvent", "Transfer", "-10", "10"},
        {3, "paymentEvent targettedEvent outgoingEvent", "Payment", "-10", "10"},
        {4, "chargeEvent outgoingEvent", "Charge", "-10", "-10"},
        {6, "incomingEvent", nullptr, "-10", "-10"},
        {9, "", "Invalid", "-10", "-10"},
        {10, "interestEvent outgoingEvent", "Interest", "-10", "-10"},
        {11, "bonusEvent incomingEvent", "Cashback bonus", "10", "10"},
        {12, "", nullptr, "-10", "-10"},
    };
    const QStringList allTests = {"depositEvent",  "withdrawalEvent", "transferEvent", "paymentEvent",
                                  "chargeEvent",   "interestEvent",   "bonusEvent",    "targettedEvent",
                                  "outgoingEvent", "incomingEvent"};
    ManagedTransactionObject* t = txn(TransactionType::Deposit, main);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        t->setValueForKey("type", Value(row.code));
        // Skipping empty parts matters for codes 9 and 12: splitting their empty text would
        // otherwise yield one empty name instead of an empty list.
        const QStringList yes = QString::fromLatin1(row.tests).split(' ', Qt::SkipEmptyParts);
        // All ten tests are asked, not just the expected ones, so a test that wrongly answers true
        // fails too.
        for (const QString& test : allTests)
            EXPECT_EQ(t->valueForKey(test), Value(yes.contains(test))) << test.toStdString();
        // A type without a name must answer an empty Value, which is different from an empty text.
        EXPECT_EQ(t->valueForKey("typeName"), row.name ? Value(row.name) : Value());
        EXPECT_EQ(t->sourceDirectedAmount(), dec(row.onSource));
        EXPECT_EQ(t->destinationDirectedAmount(), dec(row.onDestination));
    }
    // From its envelope: a budget with nothing in it offers a deposit.
    EXPECT_EQ(t->defaultTransactionType(), TransactionType::Deposit);
}

TEST_F(TransactionRecords, NewRecordDefaults) {
    const Day today = ymd(2012, 6, 30);
    // The clock is fixed before the record is added, so its default date can be compared with a
    // known day, whenever the default is worked out.
    clock::setNowForTesting([today] { return today.midnight(); });
    auto* t = b.addAs<ManagedTransactionObject>("Transaction");
    EXPECT_EQ(t->date(), today);
    // Both funds values start as the number 0 and not as an empty Value.
    EXPECT_EQ(t->valueForKey("hasFundsToApply"), Value(0));
    EXPECT_EQ(t->valueForKey("probableFundsToApply"), Value(0));
    EXPECT_TRUE(t->boolValue("newlyAdded"));
    EXPECT_TRUE(t->isApplied());
    // A new record has no balance at all, which is kept apart from a balance of zero.
    EXPECT_FALSE(t->balance().has_value());
    t->setBalance(dec("12.5"));
    // 12.5 and 12.50 are equal here because decimals compare by value, not by their written
    // digits.
    EXPECT_EQ(t->valueForKey("balance"), Value(dec("12.50")));
    EXPECT_TRUE(t->canRemoveTransaction());
}

// What fetching makes of the cleared state, with and without the automatic clearing.
TEST_F(TransactionRecords, FetchClearsTransfersWithinAnAccountAndChargesWhenAsked) {
    auto* visa = b.addAs<ManagedPaymentSourceObject>("Debt", {{"name", "Visa"}});
    auto* purchases =
        b.addAs<ManagedEnvelopeObject>("LineItem", {{"name", "Purchases"}, {"debt", ref(visa)}});
    // One stored transaction with its cleared state before saving and the state expected after
    // fetching, for each position of the setting.
    struct Row {
        TransactionType type;
        ManagedEnvelopeObject* from;
        ManagedEnvelopeObject* to;
        int stored;
        int withoutAutoClear;
        int withAutoClear;
    };
    const std::vector<Row> rows = {
        {TransactionType::Transfer, main, fun, 0, 1, 1},   // same account: always cleared
        {TransactionType::Transfer, main, rainy, 0, 0, 0}, // another account: untouched
        {TransactionType::Charge, purchases, nullptr, 0, 0, 1},
        {TransactionType::Charge, purchases, nullptr, -1, -1, 1},
        {TransactionType::Interest, purchases, nullptr, 0, 0, 1},
        {TransactionType::CashBackBonus, purchases, nullptr, 0, 0, 1},
        {TransactionType::Withdrawal, main, nullptr, 0, 0, 0},
    };
    // Ids are collected because the records are looked up again in another context after each
    // reopening. They stay in step with rows, so index i means the same transaction in both.
    std::vector<ObjectId> ids;
    for (const Row& row : rows)
        ids.push_back(txn(row.type, row.from, row.to, row.stored)->objectId());
    const ObjectId purchasesId = purchases->objectId();
    // The stored states must be saved before the loop, since both passes read them back from the
    // saved document. Nothing is saved inside the loop, so the second pass starts from the same
    // states as the first.
    b.save();
    for (const bool autoClear : {false, true}) {
        SCOPED_TRACE(autoClear);
        // The setting has to be in place before reopening, because the cleared state is adjusted
        // while records are fetched.
        Settings::shared().setOverride(QStringLiteral("autoClearCharges"), autoClear);
        Context& context = *b.reopen().managedObjectContext();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            auto* t = dynamic_cast<ManagedTransactionObject*>(context.objectWithId(ids[i]));
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->cleared(), autoClear ? rows[i].withAutoClear : rows[i].withoutAutoClear);
            EXPECT_TRUE(t->boolValue("loaded"));
        }
        // The envelopes count the states as fetched, whatever order the records woke in.
        auto* loaded = dynamic_cast<ManagedEnvelopeObject*>(context.objectWithId(purchasesId));
        ASSERT_NE(loaded, nullptr);
        // The balance the envelope keeps must equal one worked out afresh from all its
        // transactions. They would differ if a transaction changed its cleared state on fetching
        // without the envelope taking note.
        EXPECT_EQ(loaded->unfilteredCachedBalanceInfo(),
                  loaded->auditedBalanceForTransactions(loaded->allAssociatedTransactions()));
        // Partly cleared counts as cleared; with the setting all four (10 + 10 + 10 - 10) are.
        EXPECT_EQ(loaded->unfilteredCachedBalanceInfo()->clearedBalance, autoClear ? dec("20") : dec("10"));
        // Clearing on fetch changes values, yet opening a document must not leave it marked as
        // edited.
        EXPECT_FALSE(b.document().isDocumentEdited());
    }
}

TEST_F(TransactionRecords, LedgerOrderPutsTransactionsWithoutCreatorFirst) {
    auto* visa = b.addAs<ManagedPaymentSourceObject>("Debt", {{"name", "Visa"}});
    ManagedObject* pay = b.add("Income", {{"name", "Pay"}});
    ManagedObject* rent = b.add("Expense", {{"name", "Rent"}});
    // Makes a deposit with the given sort keys. The creator is set only when given, so the plain
    // records really have none.
    auto dated = [&](int d, ManagedObject* creator, int order, const char* name) {
        ManagedTransactionObject* t = txn(TransactionType::Deposit, main);
        b.set(t, {{"date", day(d)}, {"order", order}, {"name", name}});
        if (creator) b.set(t, {{"creator", ref(creator)}});
        return static_cast<ManagedObject*>(t);
    };
    // Five of the six records share the 5th, so the creator, order and name have to decide between
    // them.
    ManagedObject* byDebt = dated(5, visa, 0, "a");
    ManagedObject* byExpense = dated(5, rent, 0, "a");
    ManagedObject* plainLater = dated(5, nullptr, 2, "a");
    // Named "b" but with order 1, it must come before the "a" with order 2, which shows that order
    // outranks name.
    ManagedObject* plainFirst = dated(5, nullptr, 1, "b");
    ManagedObject* byIncome = dated(5, pay, 0, "a");
    // Its name "z" and its debt creator would put it last; the earlier date alone brings it to the
    // front.
    ManagedObject* earlier = dated(4, visa, 0, "z");
    std::vector<ManagedObject*> list = {byDebt, byExpense, plainLater, plainFirst, byIncome, earlier};
    // Records without a creator must be comparable with those that have one, so sorting this mixed
    // list must not throw.
    ASSERT_NO_THROW(ManagedTransactionObject::sortInLedgerOrder(list));
    EXPECT_EQ(list,
              (std::vector<ManagedObject*>{earlier, plainFirst, plainLater, byIncome, byExpense, byDebt}));
    // The descriptors give the same order.
    std::vector<ManagedObject*> again = {byDebt, byExpense, plainLater, plainFirst, byIncome, earlier};
    // Sorts a fresh copy of the unsorted list, so that the descriptors have to do the work
    // themselves and are then compared with the result above.
    sortRecords(again, ManagedTransactionObject::defaultSortDescriptors());
    EXPECT_EQ(again, list);
    EXPECT_EQ(SortDescriptor::formatText(ManagedTransactionObject::defaultSortDescriptors()),
              QStringLiteral("date ASC, creator.classRank ASC, creator.name ASC, order ASC, name ASC"));
}

TEST_F(TransactionRecords, CreatorsOfferedByType) {
    ManagedObject* visa = b.add("Debt", {{"name", "Visa"}});
    ManagedObject* amex = b.add("Debt", {{"name", "Amex"}});
    ManagedObject* pay = b.add("Income", {{"name", "Pay"}});
    ManagedObject* rent = b.add("Expense", {{"name", "Rent"}});
    ManagedObject* move = b.add("Transfer", {{"name", "Move"}});
    ManagedTransactionObject* t = txn(TransactionType::Payment, main);
    // Amex comes before Visa although it was added later: creators are listed by name, not by age.
    EXPECT_EQ(t->creators(), (std::vector<ManagedObject*>{amex, visa}));
    t->setValueForKey("type", Value(code(TransactionType::Withdrawal)));
    // A withdrawal adds expenses to the debts of a payment. Debts stay in front of expenses, and
    // names are sorted within each kind.
    EXPECT_EQ(t->creators(), (std::vector<ManagedObject*>{amex, visa, rent}));
    t->setValueForKey("type", Value(code(TransactionType::Deposit)));
    EXPECT_EQ(t->creators(), (std::vector<ManagedObject*>{pay}));
    t->setValueForKey("type", Value(code(TransactionType::Transfer)));
    EXPECT_EQ(t->creators(), (std::vector<ManagedObject*>{pay, move}));
    // Types without matching creators, code 12 from outside the table included, give an empty list
    // and no error.
    for (long long other : {5LL, 9LL, 12LL}) {
        t->setValueForKey("type", Value(other));
        EXPECT_TRUE(t->creators().empty()) << other;
    }
    EXPECT_EQ(ManagedTransactionObject::entityPlusName(*visa), QStringLiteral("Debt: Visa"));
}

TEST_F(TransactionRecords, TypesOfferedByTheKindOfTheEnvelope) {
    // The account is explicitly not liquid, while Checking leaves the value unset and behaves as
    // liquid below.
    auto* locked = b.addAs<ManagedPaymentSourceObject>("Account", {{"name", "Locked"}, {"liquid", false}});
    auto* vault = b.addAs<ManagedEnvelopeObject>("Budget", {{"name", "Vault"}, {"account", ref(locked)}});
    auto* visa = b.addAs<ManagedPaymentSourceObject>("Debt", {{"name", "Visa"}, {"isRevolving", true}});
    auto* loan = b.addAs<ManagedPaymentSourceObject>("Debt", {{"name", "Loan"}});
    auto* purchases =
        b.addAs<ManagedEnvelopeObject>("LineItem", {{"name", "Purchases"}, {"debt", ref(visa)}});
    auto* principal =
        b.addAs<ManagedEnvelopeObject>("LineItem", {{"name", "Principal"}, {"debt", ref(loan)}});
    using Codes = std::vector<std::int64_t>;
    struct Row {
        TransactionType type;
        ManagedEnvelopeObject* envelope;
        Codes offered;
    };
    // Vault appears twice to show that the current type counts as well: as a deposit it offers
    // only 0, but a withdrawal already stored there gets 0, 1, 2 and 3. The loan, not marked as
    // revolving, offers just 10 and 11, the same as no envelope at all.
    const Row rows[] = {
        {TransactionType::Deposit, vault, {0}},             // not liquid: no withdrawals
        {TransactionType::Withdrawal, vault, {0, 1, 2, 3}}, // already outgoing
        {TransactionType::Deposit, main, {0, 1, 2, 3}},     // liquid
        {TransactionType::Charge, purchases, {4, 10, 11, 3, 2}},
        {TransactionType::Interest, principal, {10, 11}},
        {TransactionType::Withdrawal, nullptr, {10, 11}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(code(row.type));
        ManagedTransactionObject* t = txn(row.type, row.envelope);
        std::vector<TransactionType> offered;
        ValueList codes;
        // Builds the expected list in two forms, since the method returns types while the key
        // returns their stored codes, in the same order.
        for (const std::int64_t stored : row.offered) {
            offered.push_back(TransactionType{stored});
            codes.push_back(Value(stored));
        }
        EXPECT_EQ(t->transactionTypes(), offered);
        EXPECT_EQ(t->valueForKey("transactionTypes"), Value(codes));
    }
}

TEST_F(TransactionRecords, EnvelopesOfferedForAMoveAndAsDestination) {
    // The envelope Old in this archived account must appear in none of the lists below, although
    // it is not archived itself.
    auto* attic = b.addAs<ManagedPaymentSourceObject>("Account", {{"name", "Attic"}, {"archived", true}});
    b.addAs<ManagedEnvelopeObject>("Budget", {{"name", "Old"}, {"account", ref(attic)}});
    // Archived itself inside an open account. It stays out of the lists until a transfer already
    // points to it.
    auto* gone = b.addAs<ManagedEnvelopeObject>("Budget", {{"name", "Gone"}, {"account", ref(checking)}});
    b.set(gone, {{"archived", true}});
    auto* visa = b.addAs<ManagedPaymentSourceObject>("Debt", {{"name", "Visa"}});
    auto* purchases = b.addAs<ManagedEnvelopeObject>(
        "LineItem", {{"name", "Purchases"}, {"order", 0}, {"debt", ref(visa)}});
    auto* advance =
        b.addAs<ManagedEnvelopeObject>("LineItem", {{"name", "Advance"}, {"order", 1}, {"debt", ref(visa)}});
    auto* loan = b.addAs<ManagedPaymentSourceObject>("Debt", {{"name", "Loan"}});
    auto* principal =
        b.addAs<ManagedEnvelopeObject>("LineItem", {{"name", "Principal"}, {"debt", ref(loan)}});
    auto* closed = b.addAs<ManagedPaymentSourceObject>("Debt", {{"name", "Closed"}, {"archived", true}});
    b.addAs<ManagedEnvelopeObject>("LineItem", {{"name", "Rest"}, {"debt", ref(closed)}});
    using List = std::vector<ManagedObject*>;

    ManagedTransactionObject* transfer = txn(TransactionType::Transfer, fun, rainy);
    EXPECT_EQ(transfer->possibleEnvelopes(), (List{fun, main, rainy}));       // "Checking/Fun", ...
    EXPECT_EQ(transfer->possibleDestinationEnvelopes(), (List{main, rainy})); // never its own
    b.set(transfer, {{"destinationEnvelope", ref(gone)}});
    EXPECT_EQ(transfer->possibleDestinationEnvelopes(), (List{gone, main, rainy})); // the current one stays

    // One payment envelope per debt; the current destination stands for its debt.
    ManagedTransactionObject* payment = txn(TransactionType::Payment, main, advance);
    // Visa has two line items but gets one place in the list. Advance takes it as the current
    // destination, even though Purchases has the lower order.
    EXPECT_EQ(payment->possibleDestinationEnvelopes(), (List{principal, advance}));
    b.set(payment, {{"destinationEnvelope", ref(purchases)}});
    EXPECT_EQ(payment->possibleDestinationEnvelopes(), (List{principal, purchases}));
    EXPECT_EQ(payment->valueForKey("possibleDestinationEnvelopes"), Value(RecordSet{principal, purchases}));
    // A debt is no destination of its own payment.
    ManagedTransactionObject* fromDebt = txn(TransactionType::Payment, advance, principal);
    // The payment starts from Visa's Advance, so all of Visa is left out and only the loan
    // remains.
    EXPECT_EQ(fromDebt->possibleDestinationEnvelopes(), (List{principal}));
    // Sorted by debt and then envelope name: Loan/Principal, Visa/Advance, Visa/Purchases. The
    // order values 0 and 1 of the line items play no part.
    EXPECT_EQ(fromDebt->possibleEnvelopes(), (List{principal, advance, purchases}));

    ManagedTransactionObject* deposit = txn(TransactionType::Deposit, main);
    // A deposit has no destination, which is reported as no value and not as an empty list.
    EXPECT_FALSE(deposit->possibleDestinationEnvelopes().has_value());
    EXPECT_EQ(deposit->valueForKey("possibleDestinationEnvelopes"), Value());
    EXPECT_EQ(deposit->valueForKey("possibleEnvelopes"), Value(RecordSet{fun, main, rainy}));
    // An envelope has no sub-envelopes.
    EXPECT_EQ(main->valueForKey("envelopes"), Value());
}

TEST_F(TransactionRecords, SuggestedOrderFollowsTheEnvelopesTransactions) {
    ManagedTransactionObject* first = txn(TransactionType::Deposit, main);
    // With no other transaction in the envelope the suggestion starts at 0.
    EXPECT_EQ(first->suggestOrder(), 0);
    b.set(first, {{"order", 3}});
    ManagedTransactionObject* second = txn(TransactionType::Deposit, main);
    b.set(second, {{"order", 0}});
    // The other transaction has order 3, so the next free place is 3 + 1 = 4; the record's own
    // order of 0 does not hold it back.
    EXPECT_EQ(second->suggestOrder(), 4);
    auto* loose = b.addAs<ManagedTransactionObject>("Transaction");
    // Without an envelope there are no neighbours to follow, and the suggestion is 1.
    EXPECT_EQ(loose->suggestOrder(), 1);
}

TEST_F(TransactionRecords, SimplifyingAndMemos) {
    ManagedTransactionObject* t = txn(TransactionType::Transfer, main, rainy);
    // Fun is neither the source nor the destination of this transfer, so there is no side to keep.
    EXPECT_THROW(t->simplifyTransactionFor(fun), PlatformException);
    try {
        t->simplifyTransactionFor(nullptr);
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.name(), QStringLiteral("VedazazException"));
        EXPECT_EQ(e.reason(), QStringLiteral("Cannot simplify transaction for unknown envelope"));
    }
    ManagedTransactionObject* deposit = txn(TransactionType::Deposit, main);
    EXPECT_NO_THROW(deposit->simplifyTransactionFor(fun)); // not a transfer or payment: left alone
    EXPECT_EQ(deposit->envelope(), main);
    // The memo exists before simplifying, so the note about the former transfer has to be appended
    // on a line of its own without losing the accented text.
    t->addMemo(QStringLiteral("Café"));
    // Keeps the side of Main. As the source of the transfer it becomes a plain withdrawal without
    // destination, and the note names the other side by its account, Savings, not by its envelope,
    // Rainy.
    t->simplifyTransactionFor(main);
    EXPECT_EQ(t->type(), TransactionType::Withdrawal);
    EXPECT_EQ(t->destinationEnvelope(), nullptr);
    EXPECT_EQ(t->memoText(), QStringLiteral("Café\nOriginally a Transfer to Savings"));
    // The 10 that the transfer had brought to Rainy must go once the destination is dropped.
    EXPECT_EQ(rainy->auditedBalance(), dec("0"));
    EXPECT_EQ(main->auditedBalance(), dec("0")); // -10 withdrawal, +10 deposit
}

} // namespace
