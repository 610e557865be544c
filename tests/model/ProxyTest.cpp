/*
 * Exercises the row objects that stand between an outline view and the records for budgets and
 * accounts. The tests read and write through a row with string keys or setters, then look at the
 * record, or change the record and look at the row. Heard listens to a row and collects the keys
 * it announces, which shows that a view would be told to read again. Edits are wrapped in act or a
 * UserActionGuard so that undo and redo can be followed through the rows too.
 */
#include <gtest/gtest.h>

#include "debts/ManagedPaymentSourceObject.h"
#include "engine/ReportObjectContext.h"
#include "model/ManagedEnvelopeObject.h"
#include "model/MoneyProxy.h"
#include "platform/Exception.h"
#include "platform/VedazazException.h"
#include "platform/store/UndoManager.h"
#include "support/DocumentBuilder.h"
#include "support/TestValues.h"

using namespace vz;
using vz::test::dec;
using vz::test::DocumentBuilder;
using vz::test::ref;
using vz::test::ymd;

namespace {

// The tests share one small document: checking owns the primary budget Food and the budget Rent,
// savings owns just the primary budget Reserve. That difference matters, as an account with one
// visible budget shows no child rows.
class Proxies : public ::testing::Test {
public:
    Proxies() {
        checking = account("Checking");
        food = budget(checking, "Food", true);
        rent = budget(checking, "Rent");
        savings = account("Savings");
        reserve = budget(savings, "Reserve", true);
    }
    ManagedPaymentSourceObject* account(const char* name) {
        return b.addAs<ManagedPaymentSourceObject>("Account", {{"name", name}});
    }
    ManagedEnvelopeObject* budget(ManagedPaymentSourceObject* owner, const char* name, bool primary = false) {
        return b.addAs<ManagedEnvelopeObject>(
            "Budget", {{"name", name}, {"primaryEnvelope", primary}, {"account", ref(owner)}});
    }
    ManagedTransactionObject* txn(TransactionType type, const char* amount, ManagedEnvelopeObject* from,
                                  ManagedEnvelopeObject* to = nullptr) {
        auto* t = b.addAs<ManagedTransactionObject>("Transaction", {{"type", Value(code(type))},
                                                                    {"amount", dec(amount)},
                                                                    {"date", ymd(2011, 7, 1)},
                                                                    {"loaded", true},
                                                                    {"envelope", ref(from)}});
        // The destination is set after the record exists and only when there is one, so a
        // one-sided transaction never has the key written.
        if (to) b.set(t, {{"destinationEnvelope", ref(to)}});
        return t;
    }
    // Runs one user action (one undo step).
    template <class F> void act(F&& f) {
        // The guard lives until f has returned, so whatever f changes becomes a single undo step.
        UserActionGuard action(b.context().undoManager());
        f();
    }
    UndoManager& undo() { return *b.context().undoManager(); }

    // The builder is declared before the pointers and is ready when the constructor body adds the
    // records. The pointers own nothing.
    DocumentBuilder b;
    ManagedPaymentSourceObject* checking;
    ManagedPaymentSourceObject* savings;
    ManagedEnvelopeObject* food;
    ManagedEnvelopeObject* rent;
    ManagedEnvelopeObject* reserve;
};

// Records the keys a proxy announces.
struct Heard {
    // The callback keeps the address of this object, so a Heard must stay where it was built for
    // as long as it observes.
    explicit Heard(MoneyProxy& proxy)
        : observation(proxy.observe([this](MoneyProxy&, const QString& key) { keys.push_back(key); })) {}
    bool has(const char* key) const { return keys.contains(QString::fromLatin1(key)); }
    // Declared before the observation on purpose: members are built in this order and destroyed in
    // reverse, so the list exists for as long as the callback can write to it.
    QStringList keys;
    ProxyObservation observation;
};

Value amount(const char* text) {
    return Value(dec(text));
}

} // namespace

TEST_F(Proxies, BalancesFollowEditsAndUndo) {
    ManagedTransactionObject* pay = txn(TransactionType::Deposit, "100", food);
    EnvelopeProxy& foodRow = *food->moneyProxy();
    PaymentSourceProxy& checkingRow = *checking->moneyProxy();
    EXPECT_EQ(foodRow.valueForKey("unfilteredBalance"), amount("100"));
    // The account's row sums up its budgets, so Food's uncleared deposit appears here without a
    // transaction of the account's own.
    EXPECT_EQ(checkingRow.valueForKey("unclearedUnfilteredCredits"), amount("100"));
    EXPECT_EQ(checkingRow.valueForKey("clearedFilteredBalance"), amount("0"));

    Heard food_(foodRow), checking_(checkingRow);
    // Clearing moves the 100 from the uncleared to the cleared figures on both rows, and both have
    // to announce it, though just the transaction was edited.
    act([&] { pay->setValueForKey("cleared", 1); });
    EXPECT_TRUE(food_.has("clearedUnfilteredBalance"));
    EXPECT_TRUE(checking_.has("clearedFilteredBalance"));
    EXPECT_EQ(foodRow.valueForKey("clearedUnfilteredBalance"), amount("100"));
    EXPECT_EQ(checkingRow.valueForKey("clearedFilteredBalance"), amount("100"));
    EXPECT_EQ(checkingRow.valueForKey("unclearedUnfilteredCredits"), amount("0"));

    act([&] { pay->setValueForKey("amount", dec("150")); });
    EXPECT_EQ(foodRow.valueForKey("unfilteredBalance"), amount("150"));
    // Read as a value, adjustingBalance is simply the current balance; it makes an adjustment only
    // when written.
    EXPECT_EQ(checkingRow.valueForKey("adjustingBalance"), amount("150"));

    // The list is emptied so that the key found next must come from the undo and not from the edit
    // before it.
    food_.keys.clear();
    undo().undo();
    EXPECT_TRUE(food_.has("unfilteredBalance"));
    EXPECT_EQ(foodRow.valueForKey("unfilteredBalance"), amount("100"));
    EXPECT_EQ(checkingRow.valueForKey("filteredBalance"), amount("100"));
    // The first undo took the amount back to 100, this one takes back the clearing. The redo then
    // clears the 100 again, since the change to 150 is still undone.
    undo().undo();
    EXPECT_EQ(checkingRow.valueForKey("clearedUnfilteredBalance"), amount("0"));
    undo().redo();
    EXPECT_EQ(checkingRow.valueForKey("clearedUnfilteredBalance"), amount("100"));
}

TEST_F(Proxies, ARecordChangeIsAnnouncedWithEveryBalanceKeyButNotWhileThePlanIsRefreshed) {
    EnvelopeProxy& row = *food->moneyProxy();
    Heard heard(row);
    act([&] { food->setValueForKey("name", "Groceries"); });
    QStringList expected{"name"};
    expected += MoneyProxy::filteredBalanceKeys();
    expected += MoneyProxy::unfilteredBalanceKeys();
    // The whole list is compared, so the order counts and a key announced twice would fail.
    EXPECT_EQ(heard.keys, expected);
    EXPECT_EQ(row.name(), "Groceries");

    heard.keys.clear();
    // While this flag is set, neither a new transaction nor a rename is announced, so a view
    // reading the row has to catch up by itself afterwards.
    b.document().setRefreshingPaymentPlan(true);
    txn(TransactionType::Deposit, "5", food);
    act([&] { food->setValueForKey("name", "Food"); });
    EXPECT_TRUE(heard.keys.isEmpty());
    b.document().setRefreshingPaymentPlan(false);
    txn(TransactionType::Deposit, "5", food);
    EXPECT_TRUE(heard.has("unfilteredBalance"));
}

TEST_F(Proxies, ChildRowsOfAPaymentSource) {
    PaymentSourceProxy& row = *savings->moneyProxy();
    // One visible budget: a row without children, until they are forced.
    EXPECT_FALSE(row.envelopesByProxy());
    Heard heard(row);
    row.setForceChildren(true);
    EXPECT_TRUE(heard.has("envelopesByProxy"));
    // Forcing the children shows even the single budget, and the entries are the same proxies that
    // the budgets themselves return.
    EXPECT_EQ(row.envelopesByProxy(), (std::vector<MoneyProxy*>{reserve->moneyProxy()}));

    // Two budgets, one archived: shown as children only while archived items are shown.
    PaymentSourceProxy& checkingRow = *checking->moneyProxy();
    EXPECT_EQ(checkingRow.envelopesByProxy()->size(), 2U);
    b.set(rent, {{"archived", true}});
    // With Rent archived one visible budget is left, and the row answers with no list at all
    // rather than a list of one.
    EXPECT_FALSE(checkingRow.envelopesByProxy());
    b.document().setMetadataValue(Value(1), QStringLiteral("archivedItemsFilter"));
    EXPECT_EQ(checkingRow.envelopesByProxy()->size(), 2U);
}

TEST_F(Proxies, FixedAnswersAndForwardingByKind) {
    EnvelopeProxy& budgetRow = *food->moneyProxy();
    PaymentSourceProxy& accountRow = *checking->moneyProxy();
    EXPECT_TRUE(budgetRow.isType("envelope"));
    EXPECT_FALSE(budgetRow.isType("paymentSource"));
    EXPECT_TRUE(accountRow.isType("paymentSource"));
    EXPECT_FALSE(accountRow.isType("envelope"));
    // Holds the expected answer of a budget row and of an account row for one key.
    struct Row {
        const char* key;
        Value budget;
        Value account;
    };
    // Some answers are fixed by the kind of row, others come from the record. For those the
    // expected value is asked from the record itself, so the row must agree with it whatever it
    // is.
    for (const Row& r : {Row{"canEditFunds", true, false}, Row{"canHaveTransactions", true, true},
                         Row{"canRemove", food->canRemove(), false}, Row{"canAdd", true, true},
                         Row{"canSetBalance", true, true}, Row{"canSetMaximum", food->canSetMaximum(), false},
                         Row{"ofBankAccount", true, true}, Row{"autoArchive", false, false},
                         Row{"classRank", Decimal(), checking->valueForKey("classRank")},
                         Row{"maximum", Value(), Value()}}) {
        EXPECT_EQ(budgetRow.valueForKey(r.key), r.budget) << r.key;
        EXPECT_EQ(accountRow.valueForKey(r.key), r.account) << r.key;
    }
    // Archiving the account: neither row may add any more.
    b.set(checking, {{"archived", true}});
    // The budget is not archived itself; its row follows the state of the account it belongs to.
    EXPECT_FALSE(budgetRow.canAdd());
    EXPECT_FALSE(accountRow.canAdd());
    EXPECT_THROW(budgetRow.valueForKey("noSuchKey"), PlatformException);

    // Every outline row answers "envelopes" without raising; the bare base raises.
    EXPECT_FALSE(budgetRow.envelopes());
    EXPECT_EQ(accountRow.envelopes()->size(), 2U);
    // The base class leaves these methods to its subclasses and raises when they are called on it
    // directly. isType is different and has a usable answer, false.
    MoneyProxy bare;
    EXPECT_THROW(bare.envelopes(), AbstractMethodException);
    EXPECT_THROW(bare.paymentSource(), AbstractMethodException);
    EXPECT_THROW(bare.addAssociatedTransactionsObject(nullptr), AbstractMethodException);
    EXPECT_FALSE(bare.isType("envelope"));
}

TEST_F(Proxies, EditsReachTheRightRecord) {
    EnvelopeProxy& budgetRow = *food->moneyProxy();
    PaymentSourceProxy& accountRow = *checking->moneyProxy();
    budgetRow.setName(Value());
    // An empty value is ignored as a name, so the record keeps the one it had.
    EXPECT_EQ(food->stringValue("name"), "Food");
    budgetRow.setValueForKey("name", "Groceries");
    EXPECT_EQ(food->stringValue("name"), "Groceries");
    accountRow.setAutoArchive(true); // an account has the key
    EXPECT_TRUE(checking->boolValue("autoArchive"));
    budgetRow.setAutoArchive(true); // a budget has not: ignored
    EXPECT_FALSE(budgetRow.autoArchive());
    accountRow.setMaximum(amount("500")); // a bank account takes no credit limit
    EXPECT_EQ(accountRow.maximum(), std::nullopt);
    accountRow.setReconciliationDate(ymd(2011, 7, 4));
    // The date was set through the account's row and is read through the budget's, so both rows
    // answer from the same place.
    EXPECT_EQ(budgetRow.reconciliationDate(), ymd(2011, 7, 4));

    Value cleared;
    std::optional<Error> error;
    EXPECT_TRUE(budgetRow.validateValue("adjustingBalance", cleared, error));
    // An empty entry is accepted, and the validation replaces it with 0 in the caller's variable.
    EXPECT_EQ(cleared, Value(Decimal()));

    // A typed-in balance equal to the balance makes no adjustment.
    txn(TransactionType::Deposit, "100", food);
    const auto transactionCount = [&] {
        return ManagedVedazazObject::retrieveEntitiesNamed("Transaction", &b.context()).size();
    };
    const std::size_t before = transactionCount();
    act([&] { budgetRow.setValueForKey("adjustingBalance", amount("100")); });
    // The account holds 100 through Food alone, so this matches its balance too. Both routes, by
    // key and by setter, have to notice that nothing differs.
    act([&] { accountRow.setAdjustingBalance(dec("100")); });
    EXPECT_EQ(transactionCount(), before);
}

TEST_F(Proxies, AddingAndRemovingTransactionsThroughRows) {
    ManagedTransactionObject* saved = txn(TransactionType::Transfer, "40", food, reserve);
    ManagedTransactionObject* other = txn(TransactionType::Deposit, "7", rent);
    // Not on either side of Reserve: nothing happens.
    reserve->moneyProxy()->removeAssociatedTransactionsObject(other);
    EXPECT_EQ(other->envelope(), rent);
    // Removing the transfer from Savings' row takes it off Savings' side only.
    act([&] { savings->moneyProxy()->removeAssociatedTransactionsObject(saved); });
    // The transfer survives as a one-sided transaction: Reserve loses its 40, but Food is still
    // the source and stays debited.
    EXPECT_EQ(saved->destinationEnvelope(), nullptr);
    EXPECT_EQ(saved->envelope(), food);
    EXPECT_EQ(reserve->balance(), dec("0"));
    // Through the envelope row: from its own side.
    act([&] { rent->moneyProxy()->removeAssociatedTransactionsObject(other); });
    // The transaction is merely detached and still exists without an envelope, which allows it to
    // be added elsewhere next.
    EXPECT_EQ(other->envelope(), nullptr);
    // A payment-source row adds to its primary envelope.
    act([&] { checking->moneyProxy()->addAssociatedTransactionsObject(other); });
    EXPECT_EQ(other->envelope(), food);
    // Food lost 40 to the transfer, whose source side was left in place, and gains the deposit of
    // 7: -40 + 7 = -33.
    EXPECT_EQ(food->balance(), dec("-33"));
}

TEST_F(Proxies, DeletingARowIsOneUndoStep) {
    txn(TransactionType::Deposit, "30", rent);
    // Saved first, because a record that was never saved leaves the context at once when deleted,
    // and the checks of isDeleted() need one that stays known.
    b.save();
    EXPECT_FALSE(food->moneyProxy()->deleteProxiedObject()); // the primary budget stays
    EXPECT_FALSE(food->isDeleted());
    {
        // Moving the transactions to Food and deleting Rent share this guard, so the single undo
        // below brings back the budget together with its 30.
        UserActionGuard action(&undo());
        EXPECT_TRUE(rent->moneyProxy()->deleteProxiedObject());
    }
    EXPECT_TRUE(rent->isDeleted());
    EXPECT_EQ(food->balance(), dec("30")); // its transactions moved to the primary budget
    undo().undo();
    EXPECT_FALSE(rent->isDeleted());
    EXPECT_EQ(rent->balance(), dec("30"));
    EXPECT_EQ(food->balance(), dec("0"));
}

TEST_F(Proxies, NoneInAReportObjectContextAndOnePerRecord) {
    // Asking twice gives the same pointer, so observers and callers of one record meet at one
    // proxy.
    EXPECT_EQ(food->moneyProxy(), food->moneyProxy());
    EXPECT_EQ(food->moneyProxy()->proxiedObject(), food);
    // An account's row names the account itself as payment source, a budget's row the account that
    // owns the budget.
    EXPECT_EQ(checking->moneyProxy()->paymentSource(), checking);
    EXPECT_EQ(food->moneyProxy()->paymentSource(), checking);
    auto roc = ReportObjectContext::make(b.context());
    // Records in a ReportObjectContext have no proxy, so code that may be handed one must test the
    // pointer before using it.
    EXPECT_EQ(roc->counterpartAs(food)->moneyProxy(), nullptr);
    EXPECT_EQ(roc->counterpartAs(checking)->moneyProxy(), nullptr);
}
