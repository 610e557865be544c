// Money moving through line items: an overpaying payment's shares, transfers, payments and
// balance changes made from a line item, the funds check, and every envelope kept equal to
// a fresh computation through edits, undo and redo.

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "debts/LineItemFixture.h"
#include "platform/NumberFormatters.h"
#include "platform/store/UndoManager.h"
#include "support/BalanceRecomputation.h"

using namespace vz;
using namespace vz::test;

namespace {

// Adds to the shared fixture a checking account with two budgets, Main and Food, and a record of
// the alerts the document raises. User actions run inside a UserActionGuard or through edit(), so
// a single undo() takes one of them back as a whole; setup through txn() and b.set() does without.
class LineItemMoney : public LineItemFixture {
public:
    void SetUp() override {
        // The sink stores alerts in the order they are raised. Tests that look at titles clear the
        // list between moves, or an earlier alert would still be in it.
        b.document().setAlertSink([this](const QString& title, const QString& message) {
            alerts.push_back(AlertRequest{title, message});
        });
        checking = b.addAs<ManagedPaymentSourceObject>("Account", {{"name", "Checking"}, {"liquid", true}});
        main = b.addAs<ManagedBudgetObject>(
            "Budget", {{"name", "Main"}, {"primaryEnvelope", true}, {"account", ref(checking)}});
        food = b.addAs<ManagedBudgetObject>("Budget", {{"name", "Food"}, {"account", ref(checking)}});
        // Main starts with 5000, enough for the longest run of payments below: the eight rows of
        // the sharing test add up to 1210.
        txn(TransactionType::Deposit, "5000", main);
    }

    UndoManager& undo() { return *b.context().undoManager(); }

    // Line items of one debt, in order, each given its balance by a charge (or a bonus for
    // a negative one); `primary` names the purchases line item, when any.
    std::vector<ManagedLineItem*> lineItems(ManagedPaymentSourceObject* owner,
                                            std::initializer_list<std::pair<const char*, const char*>> items,
                                            const char* primary = nullptr) {
        std::vector<ManagedLineItem*> made;
        for (const auto& [name, balance] : items) {
            // The line item is created empty and then gets its balance from the ledger. For "-20"
            // the pointer is moved past the sign, so a bonus of 20 is posted, and for "0" nothing
            // is posted.
            ManagedLineItem* item = lineItem(owner, name);
            if (balance[0] == '-')
                txn(TransactionType::CashBackBonus, balance + 1, item);
            else if (!dec(balance).isZero())
                charge(item, balance);
            // Done inside the loop because the debt can refer to its purchase line item only once
            // that item exists. Without a primary name the debt keeps whatever it had.
            if (primary != nullptr && QLatin1String(primary) == QLatin1String(name))
                b.set(owner, {{"purchaseEnvelope", ref(item)}});
            made.push_back(item);
        }
        return made;
    }

    // A payment from the main budget entered the way the ledger enters one.
    ManagedTransactionObject* enterPayment(const char* amount, ManagedEnvelopeObject* to,
                                           const char* escrow = "0") {
        std::optional<Error> error;
        // The guard lasts until the function returns, so the payment and the shares made with it
        // form one undo step.
        UserActionGuard action(&undo());
        ManagedTransactionObject* t = ManagedTransactionObject::createTransactionWithDictionary(
            {{QStringLiteral("envelope"), ref(main)},
             {QStringLiteral("type"), Value(code(TransactionType::Payment))},
             {QStringLiteral("destinationEnvelope"), ref(to)},
             {QStringLiteral("amount"), dec(amount)},
             {QStringLiteral("escrowAmount"), dec(escrow)},
             {QStringLiteral("date"), ymd(2011, 1, 2)},
             {QStringLiteral("newlyApplied"), Value(true)}},
            error, &b.context());
        // An ASSERT cannot be used in a function that returns a value, so a failure is reported
        // here and the caller stops on the null pointer.
        EXPECT_NE(t, nullptr) << (error ? error->localizedDescription().toStdString() : std::string());
        return t;
    }

    // One user edit as one undo step; the refusal text, empty when done.
    QString edit(ManagedObject* record, const char* key, Value value) {
        // Goes through the user-edit path, unlike b.set(), so validation can refuse the value and
        // the undo manager records it.
        return userEdit(undo(), record, key, std::move(value));
    }

    // The shares of a payment by line-item name.
    static std::map<QString, Decimal> sharesOf(const ManagedTransactionObject* payment) {
        // Keyed by line-item name, so the comparison does not depend on the order of the shares.
        // This needs distinct names within a debt, since a second share for the same name would
        // replace the first. An empty map means the payment was not spread.
        std::map<QString, Decimal> shares;
        for (const ManagedObject* share : payment->toMany(QStringLiteral("transactionLineItems")))
            shares[share->toOne(QStringLiteral("destinationEnvelope"))->stringValue(QStringLiteral("name"))] =
                share->decimalValueOrZero(QStringLiteral("amount"));
        return shares;
    }
    static std::map<QString, Decimal>
    shares(std::initializer_list<std::pair<const char*, const char*>> list) {
        std::map<QString, Decimal> out;
        for (const auto& [name, amount] : list)
            out[QString::fromLatin1(name)] = dec(amount);
        return out;
    }

    // Every envelope and payment source equal to a fresh computation (shares counted).
    void expectExact(const std::string& when) { expectBalancesExact(b.context(), when); }
    // A missing audited balance turns into a figure no test expects, so it fails the comparison
    // instead of passing as 0.
    Decimal balanceOf(ManagedEnvelopeObject* e) { return e->auditedBalance().value_or(dec("-999999")); }
    QStringList alertTitles() const {
        QStringList titles;
        for (const AlertRequest& a : alerts)
            titles << a.title;
        return titles;
    }
    std::size_t transactionCount() { return b.context().fetch(QStringLiteral("Transaction")).size(); }

    std::vector<AlertRequest> alerts;
    ManagedPaymentSourceObject* checking = nullptr;
    ManagedBudgetObject* main = nullptr;
    ManagedBudgetObject* food = nullptr;
};

TEST_F(LineItemMoney, AnOverpayingPaymentIsSharedOverTheDebtsLineItems) {
    // One debt and one payment per row. The expected shares are listed by name, while the expected
    // balances follow the order of the items.
    struct Row {
        const char* what;
        std::initializer_list<std::pair<const char*, const char*>> items; // name, balance
        const char* primary;
        int into; // the destination's index; -1: the budget's pay() of `amount`
        const char* amount;
        const char* escrow;
        std::initializer_list<std::pair<const char*, const char*>> shares;
        std::initializer_list<const char*> balances;
    };
    // In the first row 200 goes into B, which owes 50 and takes 50; the other 150 goes to the
    // primary A and leaves it at 100 - 150 = -50. Escrow comes off first: 200 - 20 leaves 180, so
    // A gets 130. With A at -20, a payment of 60 gives B its 50 and C the last 10, leaving C at
    // 20. A primary with nothing owed gets no share, and the remainder lands on the last line
    // item.
    const Row rows[] = {
        {"primary first takes the rest",
         {{"A", "100"}, {"B", "50"}},
         "A",
         1,
         "200",
         "0",
         {{"A", "150"}, {"B", "50"}},
         {"-50", "0"}},
        {"primary last",
         {{"A", "100"}, {"B", "50"}},
         "B",
         0,
         "200",
         "0",
         {{"A", "100"}, {"B", "100"}},
         {"0", "-50"}},
        {"no primary share: the last takes the rest",
         {{"Promo", "100"}, {"Purchases", "0"}, {"Cash advance", "0"}},
         "Purchases",
         0,
         "150",
         "0",
         {{"Promo", "100"}, {"Cash advance", "50"}},
         {"0", "0", "-50"}},
        {"escrow is no principal",
         {{"A", "100"}, {"B", "50"}},
         "A",
         1,
         "200",
         "20",
         {{"A", "130"}, {"B", "50"}},
         {"-30", "0"}},
        {"a credit balance gets nothing",
         {{"A", "-20"}, {"B", "50"}, {"C", "30"}},
         "B",
         0,
         "60",
         "0",
         {{"B", "50"}, {"C", "10"}},
         {"-20", "0", "20"}},
        {"pay() into the first line item with a balance",
         {{"Promo", "100"}, {"Purchases", "50"}},
         "Purchases",
         -1,
         "150",
         "0",
         {{"Promo", "100"}, {"Purchases", "50"}},
         {"0", "0"}},
        {"paid to zero: no shares", {{"A", "100"}, {"B", "50"}}, "A", 0, "100", "0", {}, {"0", "50"}},
        {"one line item never spreads", {{"A", "100"}}, "A", 0, "150", "0", {}, {"-50"}},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The counter gives each row's debt its own name, because all rows share one document and
        // the earlier debts stay in it.
        ManagedPaymentSourceObject* visa = debt(QStringLiteral("Visa %1").arg(++n).toLatin1().constData());
        const std::vector<ManagedLineItem*> items = lineItems(visa, row.items, row.primary);
        ManagedTransactionObject* payment = nullptr;
        if (row.into < 0) {
            // pay() is called directly here, so the test opens the guard itself; enterPayment()
            // brings its own.
            UserActionGuard action(&undo());
            payment =
                main->pay(dec(row.amount), dynamic_cast<EnvelopeOwner*>(visa), ymd(2011, 1, 2)).transaction;
        } else {
            payment = enterPayment(row.amount, items[static_cast<std::size_t>(row.into)], row.escrow);
        }
        ASSERT_NE(payment, nullptr);
        EXPECT_EQ(sharesOf(payment), shares(row.shares));
        // The index moves on inside the comparison, so the number printed with a failure is the
        // position counted from one.
        std::size_t i = 0;
        for (const char* balance : row.balances)
            EXPECT_EQ(balanceOf(items[i++]), dec(balance)) << i;
        expectExact("entered");
        // One undo removes the payment together with its shares. The same payment pointer is read
        // again after the redo, which restores that object and does not create another.
        undo().undo();
        expectExact("undone");
        undo().redo();
        EXPECT_EQ(sharesOf(payment), shares(row.shares));
        expectExact("redone");
    }
}

// Each edit re-spreads from balances without the payment; undo and redo restore the shares,
// and with them what each line item counts.
TEST_F(LineItemMoney, EditsUndoAndRedoKeepEveryLineItemExact) {
    ManagedPaymentSourceObject* visa = debt("Visa");
    const std::vector<ManagedLineItem*> items = lineItems(visa, {{"A", "100"}, {"B", "50"}}, "A");
    ManagedLineItem* a = items[0];
    ManagedLineItem* bItem = items[1];
    ManagedTransactionObject* payment = enterPayment("200", bItem);
    ASSERT_NE(payment, nullptr);
    // One edit of the payment, with the shares it should have afterwards. Steps build on each
    // other, so a step's outcome is also the starting point of the next.
    struct Step {
        const char* what;
        const char* key;
        Value value;
        std::map<QString, Decimal> shares;
    };
    // The line items owe 100 and 50 without the payment. At 250 B takes 50 and A the other 200,
    // whichever of them the payment is aimed at. At 40 into A nothing is overpaid, so there are no
    // shares. At 300 with 100 of escrow, 200 is left to spread: 150 and 50. A planned payment has
    // no shares, and entering it again computes the same ones.
    const Step steps[] = {
        {"amount 250", "amount", dec("250"), shares({{"A", "200"}, {"B", "50"}})},
        {"into A", "destinationEnvelope", ref(a), shares({{"A", "200"}, {"B", "50"}})},
        {"amount 40: no overpayment", "amount", dec("40"), {}},
        {"amount 300", "amount", dec("300"), shares({{"A", "250"}, {"B", "50"}})},
        {"escrow 100", "escrowAmount", dec("100"), shares({{"A", "150"}, {"B", "50"}})},
        {"planned", "future", Value(true), {}},
        {"entered again", "future", Value(false), shares({{"A", "150"}, {"B", "50"}})},
    };
    // Holds the shares from before the current step, which is what its undo has to bring back.
    std::map<QString, Decimal> before = sharesOf(payment);
    expectExact("entered");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // An empty text means the edit was accepted. A refused edit would leave no step for the
        // undo below, which would then take back the previous one, so the test stops here.
        ASSERT_EQ(edit(payment, step.key, step.value), QString());
        EXPECT_EQ(sharesOf(payment), step.shares);
        expectExact("edited");
        undo().undo();
        EXPECT_EQ(sharesOf(payment), before);
        expectExact("undone");
        undo().redo();
        EXPECT_EQ(sharesOf(payment), step.shares);
        expectExact("redone");
        // The redo left the edit in place, so the next undo must return to these shares.
        before = step.shares;
    }
    EXPECT_EQ(balanceOf(a), dec("-50"));
    EXPECT_EQ(balanceOf(bItem), dec("0"));
    // Every step undone in turn, back to the first spread.
    for (std::size_t i = 0; i < std::size(steps); ++i)
        undo().undo();
    // This is the spread of the original 200: B's 50 and the remaining 150 on A.
    EXPECT_EQ(sharesOf(payment), shares({{"A", "150"}, {"B", "50"}}));
    expectExact("all undone");
}

// A planned payment that the ledger enters is spread like one entered by hand.
TEST_F(LineItemMoney, APlannedPaymentIsSpreadWhenEntered) {
    const std::vector<ManagedLineItem*> items = lineItems(debt("Visa"), {{"A", "100"}, {"B", "50"}}, "A");
    // Built with txn() and then marked as planned, so it reaches the ledger later through
    // applyToLedger() and not through the path of enterPayment().
    ManagedTransactionObject* planned = txn(TransactionType::Payment, "200", main, items[1], ymd(2011, 1, 2));
    b.set(planned, {{"future", true}});
    EXPECT_TRUE(sharesOf(planned).empty());
    {
        // The guard closes with the block, so the single undo below reverses both the entering and
        // the spread and leaves the payment planned again.
        UserActionGuard action(&undo());
        ASSERT_TRUE(planned->applyToLedger());
    }
    EXPECT_EQ(sharesOf(planned), shares({{"A", "150"}, {"B", "50"}}));
    EXPECT_EQ(balanceOf(items[0]), dec("-50"));
    expectExact("entered");
    undo().undo();
    EXPECT_TRUE(planned->future());
    EXPECT_TRUE(sharesOf(planned).empty());
    expectExact("undone");
}

// Deleting a spread payment, saved or not, takes its shares along; undo and redo bring both.
TEST_F(LineItemMoney, DeletingASpreadPaymentKeepsEveryLineItemExact) {
    // Runs once with the payment still unsaved and once with it in the store, because deleting a
    // new record and deleting a stored one are different cases for the context. Each run has its
    // own debt.
    for (const bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "saved" : "unsaved");
        ManagedPaymentSourceObject* visa = debt(saved ? "Saved" : "Unsaved");
        const std::vector<ManagedLineItem*> items = lineItems(visa, {{"A", "100"}, {"B", "50"}}, "A");
        ManagedTransactionObject* payment = enterPayment("200", items[1]);
        ASSERT_NE(payment, nullptr);
        if (saved) b.save();
        {
            UserActionGuard action(&undo());
            b.context().deleteObject(payment);
        }
        // Without the payment the line items are back to their charges, so no share is still being
        // counted.
        EXPECT_EQ(balanceOf(items[0]), dec("100"));
        EXPECT_EQ(balanceOf(items[1]), dec("50"));
        expectExact("deleted");
        undo().undo();
        // The undo revives the same object, so the pointer taken before the deletion can be used
        // to read its shares.
        EXPECT_EQ(sharesOf(payment), shares({{"A", "150"}, {"B", "50"}}));
        EXPECT_EQ(balanceOf(items[0]), dec("-50"));
        expectExact("undone");
        undo().redo();
        expectExact("redone");
    }
}

TEST_F(LineItemMoney, TransfersAndPaymentsOutOfALineItem) {
    ManagedPaymentSourceObject* visa = debt("Visa");
    // The limit of 5000 stays far above the 400 the card reaches in this test.
    b.set(visa, {{"isRevolving", true}, {"creditLimit", dec("5000")}});
    ManagedLineItem* purchases = lineItems(visa, {{"Purchases", "100"}}, "Purchases")[0];
    // A maximum of 500 with 450 already in Food leaves room for 50, which is what cuts the first
    // transfer of 100 down.
    b.set(food, {{"maximum", dec("500")}});
    txn(TransactionType::Deposit, "450", food);
    const Day day = ymd(2011, 1, 3);
    // Each call is its own user action, and the guard ends when the lambda returns, before the
    // results are checked.
    auto transfer = [&](const char* amount, ManagedBudgetObject* to) {
        UserActionGuard action(&undo());
        return static_cast<ManagedLineItem*>(purchases)->transfer(dec(amount), to, day);
    };

    ManagedEnvelopeObject::MoneyMove move = transfer("100", food);
    ASSERT_NE(move.transaction, nullptr);
    EXPECT_EQ(move.transaction->type(), TransactionType::Transfer);
    EXPECT_EQ(move.transaction->amount(), dec("50"));
    EXPECT_EQ(move.transaction->stringValue("name"), QStringLiteral("Transfer to Food"));
    EXPECT_EQ(move.transaction->date(), day);
    EXPECT_EQ(alertTitles(), QStringList{"Transfer automatically reduced"});
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Transfer"));
    EXPECT_EQ(balanceOf(purchases), dec("150")); // money drawn on the card
    EXPECT_EQ(balanceOf(food), dec("500"));
    expectExact("reduced");
    alerts.clear();
    // Food is now full, so the amount would be reduced to nothing. The move is cancelled without a
    // transaction, and its title differs from that of a transfer refused for its amount.
    EXPECT_EQ(transfer("100", food).transaction, nullptr);
    EXPECT_EQ(alertTitles(), QStringList{"Transfer Canceled"});
    alerts.clear();
    EXPECT_EQ(transfer("0", main).transaction, nullptr);
    EXPECT_EQ(alertTitles(), QStringList{"Transfer failed"});
    EXPECT_EQ(alerts[0].message, QStringLiteral("Must transfer more than $0.\nAttempted to transfer %1.")
                                     .arg(formatCurrency(Decimal())));

    // A payment from the card to another debt, reduced to that debt's balance.
    ManagedPaymentSourceObject* loan = debt("Loan");
    ManagedLineItem* principal = lineItems(loan, {{"Principal", "250"}})[0];
    alerts.clear();
    {
        UserActionGuard action(&undo());
        // The card owed 150 after the transfer, and the payment of 300 is cut to the 250 the loan
        // owes, so the card ends at 150 + 250 = 400. The cast crosses to the EnvelopeOwner side of
        // the loan, through which pay() finds the line item to pay into.
        move = static_cast<ManagedLineItem*>(purchases)->pay(dec("300"), dynamic_cast<EnvelopeOwner*>(loan),
                                                             day);
    }
    ASSERT_NE(move.transaction, nullptr);
    EXPECT_EQ(move.transaction->amount(), dec("250"));
    EXPECT_EQ(move.transaction->destinationEnvelope(), principal);
    EXPECT_EQ(move.transaction->stringValue("name"), QStringLiteral("Payment to Loan"));
    EXPECT_EQ(alertTitles(), QStringList{"Payment automatically reduced"});
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Payment"));
    EXPECT_EQ(balanceOf(purchases), dec("400"));
    EXPECT_EQ(balanceOf(principal), dec("0"));
    expectExact("paid");
    // Two undos are enough for the payment and the first transfer, because the cancelled and the
    // failed transfer left no step behind. The loan set up in between is untouched, and its
    // principal returns to 250.
    undo().undo();
    undo().undo();
    EXPECT_EQ(balanceOf(purchases), dec("100"));
    EXPECT_EQ(balanceOf(food), dec("450"));
    EXPECT_EQ(balanceOf(principal), dec("250"));
    expectExact("undone");
}

TEST_F(LineItemMoney, ABalanceChangeRecordsTheDifference) {
    ManagedLineItem* item = lineItems(debt("Visa"), {{"Purchases", "100"}}, "Purchases")[0];
    // The type and amount expected when the balance is moved from one figure to the other. The
    // amount is the size of the difference, and the type tells its direction.
    struct Row {
        const char* from;
        const char* to;
        TransactionType type;
        const char* amount;
    };
    // A debt going down from 120 to 100 is recorded as a bonus of 20, and one going up from 100 to
    // 120 as a charge of 20. An unchanged balance still gets a transaction, a charge of 0, so the
    // audit leaves a trace.
    for (const Row& row : {Row{"120", "100", TransactionType::CashBackBonus, "20"},
                           Row{"100", "120", TransactionType::Charge, "20"},
                           Row{"100", "100", TransactionType::Charge, "0"}}) {
        SCOPED_TRACE(std::string(row.from) + " to " + row.to);
        // Brings the line item to the row's starting balance where needed: from 100 up to 120 for
        // the first row and back down to 100 for the second. The third already starts at 100.
        if (balanceOf(item) != dec(row.from)) {
            UserActionGuard action(&undo());
            item->adjustBalance(dec(row.from), ymd(2011, 1, 2), QStringLiteral("x"), false);
        }
        ManagedEnvelopeObject::MoneyMove move;
        {
            UserActionGuard action(&undo());
            // The last argument marks the transaction as cleared, which is checked below. The
            // preparing adjustment above passes false.
            move =
                item->adjustBalance(dec(row.to), ymd(2011, 1, 2), QStringLiteral("Audit Adjustment"), true);
        }
        ASSERT_NE(move.transaction, nullptr);
        EXPECT_EQ(move.transaction->type(), row.type);
        EXPECT_EQ(move.transaction->amount(), dec(row.amount));
        EXPECT_EQ(move.transaction->stringValue("name"), QStringLiteral("Audit Adjustment"));
        EXPECT_EQ(move.transaction->cleared(), 1);
        EXPECT_EQ(balanceOf(item), dec(row.to));
        expectExact("adjusted");
        // The preparing adjustment had its own guard, so this undo takes back the audited change
        // alone and returns to the row's starting balance.
        undo().undo();
        EXPECT_EQ(balanceOf(item), dec(row.from));
    }
    // The user's edit of the balance: today, "Manual Adjustment", not cleared.
    const std::size_t count = transactionCount();
    // The last row left 100, so typing 75 records a difference of 25 in one new transaction.
    ASSERT_EQ(edit(item, "adjustingBalance", dec("75")), QString());
    ASSERT_EQ(transactionCount(), count + 1);
    EXPECT_EQ(balanceOf(item), dec("75"));
    // This test does not save, so the new transaction is still among the context's inserted
    // objects and can be found there by its name.
    ManagedTransactionObject* made = nullptr;
    for (ManagedObject* o : b.context().insertedObjects())
        if (o->stringValue("name") == QLatin1String("Manual Adjustment"))
            made = static_cast<ManagedTransactionObject*>(o);
    ASSERT_NE(made, nullptr);
    // The fixture's clock stands at 3 January 2011, which is the "today" the edit uses.
    EXPECT_EQ(made->date(), ymd(2011, 1, 3));
    EXPECT_EQ(made->cleared(), 0);
    EXPECT_TRUE(alerts.empty());
    expectExact("typed");
}

TEST_F(LineItemMoney, ATypedBalanceIsANumberAndNoneOnAnArchivedDebtOrLineItem) {
    ManagedPaymentSourceObject* visa = debt("Visa");
    const std::vector<ManagedLineItem*> items =
        lineItems(visa, {{"Purchases", "0"}, {"Old", "0"}}, "Purchases");
    EXPECT_EQ(refusal(items[0], "adjustingBalance", Value("lots")),
              QStringLiteral("A balance must be a number"));
    // A boolean is refused like text and is not read as 1.
    EXPECT_EQ(refusal(items[0], "adjustingBalance", Value(true)),
              QStringLiteral("A balance must be a number"));
    EXPECT_EQ(refusal(items[0], "adjustingBalance", dec("-10")), QString()); // a credit balance
    // Archiving blocks a balance other than zero. Zero stays acceptable, as the check further down
    // shows.
    b.set(items[1], {{"archived", true}});
    EXPECT_EQ(
        refusal(items[1], "adjustingBalance", dec("10")),
        QStringLiteral("Archived line items cannot have balances. Please unarchive this line item first"));
    EXPECT_EQ(refusal(items[1], "adjustingBalance", dec("0")), QString());
    // Here the line item itself is not archived; the state of its debt alone is enough for the
    // refusal.
    b.set(visa, {{"archived", true}});
    EXPECT_EQ(refusal(items[0], "adjustingBalance", dec("10")),
              QStringLiteral("Archived debts cannot have balances. Please unarchive this debt first"));
    // Called directly because refusal() takes its value by copy and would hide the replacement. A
    // missing balance becomes 0, which passes even though the debt is archived by now.
    Value missing;
    std::optional<Error> error;
    EXPECT_TRUE(items[0]->validateValue(QStringLiteral("adjustingBalance"), missing, error));
    EXPECT_EQ(missing, Value(dec("0")));
}

TEST_F(LineItemMoney, TheFundsCheckWarnsAndNeverRefuses) {
    // The warning is a pattern: %1 stands for the new debt balance and %2 for the new balance of
    // the line item.
    struct Row {
        const char* what;
        bool revolving;
        const char* change;
        const char* warning; // empty: none
    };
    // A negative change draws on the card and raises the debt, and a positive one pays it down.
    // The debt starts at 400 + 500 = 900 against a limit of 1000, so -150 gives 1050 and a
    // warning, -50 gives 950 and none, and 1000 gives -100, a credit balance.
    const Row rows[] = {
        {"over the limit", true, "-150",
         "Visa 1 is over the limit:\nNew debt balance is %1\nLine Item (Purchases) balance is %2"},
        {"a debt that does not revolve has no limit", false, "-150", ""},
        {"paid past zero", true, "1000",
         "Visa 3 is overpaid past $0 and has a credit balance\nNew debt balance is %1"},
        {"within the limit", true, "-50", ""},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The number matters beyond keeping names apart: the expected warnings name Visa 1 and
        // Visa 3 by their place in the table.
        ManagedPaymentSourceObject* visa = debt(QStringLiteral("Visa %1").arg(++n).toLatin1().constData());
        b.set(visa, {{"isRevolving", row.revolving}, {"creditLimit", dec("1000")}});
        const std::vector<ManagedLineItem*> items =
            lineItems(visa, {{"Purchases", "400"}, {"Cash advance", "500"}}, "Purchases");
        std::optional<Error> error;
        std::optional<Decimal> correction;
        // The call succeeds even when it fills in an error. The error then carries a warning, and
        // no corrected amount is offered, so a caller must not take its presence for a refusal.
        EXPECT_TRUE(items[0]->canDeltaFunds(dec(row.change), error, correction));
        EXPECT_FALSE(correction);
        // Subtracting a negative change raises the balance: 400 - (-150) = 550 for the line item
        // and 900 - (-150) = 1050 for the debt.
        const Decimal newItem = dec("400") - dec(row.change);
        const Decimal newDebt = dec("900") - dec(row.change);
        if (QLatin1String(row.warning).isEmpty()) {
            EXPECT_FALSE(error);
        } else {
            ASSERT_TRUE(error);
            QString expected = QString::fromLatin1(row.warning).arg(formatCurrency(newDebt));
            // The overpaid text has no second placeholder, and Qt prints a warning when arg()
            // finds nothing to replace.
            if (expected.contains(QLatin1String("%2"))) expected = expected.arg(formatCurrency(newItem));
            EXPECT_EQ(error->messages().join('\n'), expected);
        }
    }
}

TEST_F(LineItemMoney, BadInputIsRefusedAndChangesNothing) {
    ManagedPaymentSourceObject* visa = debt("Visa");
    ManagedLineItem* purchases = lineItems(visa, {{"Purchases", "100"}}, "Purchases")[0];
    ManagedPaymentSourceObject* paid = debt("Paid");
    lineItems(paid, {{"Paid", "0"}});
    // A second, separate document, whose budget looks like a valid target but belongs to another
    // context.
    DocumentBuilder other;
    auto* elsewhere = other.addAs<ManagedBudgetObject>("Budget", {{"name", "Elsewhere"}});
    expectExact("before");
    // Both counts are taken after the setup, so a transaction or undo step that appears later can
    // come only from the moves under test.
    const std::size_t count = transactionCount();
    const std::size_t undoSteps = undo().undoCount();
    struct Row {
        const char* what;
        // Kept as a function so that the move runs later, inside the guard and after the alerts
        // have been cleared.
        std::function<ManagedEnvelopeObject::MoneyMove()> move;
        const char* title;
    };
    // The moves fail for different reasons: a negative amount, a foreign budget, a debt with
    // nothing to pay, a third decimal place in 100.555, and a date that is no real day. The title
    // names the kind of move and not the reason.
    const Row rows[] = {
        {"a negative transfer", [&] { return purchases->transfer(dec("-5"), food, ymd(2011, 1, 3)); },
         "Transfer failed"},
        {"a budget of another document",
         [&] { return purchases->transfer(dec("5"), elsewhere, ymd(2011, 1, 3)); }, "Transfer failed"},
        {"a payment to a paid debt",
         [&] { return main->pay(dec("5"), dynamic_cast<EnvelopeOwner*>(paid), ymd(2011, 1, 3)); },
         "Payment failed"},
        {"more digits than a currency holds",
         [&] {
             return purchases->adjustBalance(dec("100.555"), ymd(2011, 1, 3), QStringLiteral("x"), false);
         },
         "Adjustment failed"},
        {"a date a day cannot hold",
         [&] { return purchases->adjustBalance(dec("120"), Day::never(), QStringLiteral("x"), false); },
         "Adjustment failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        alerts.clear();
        ManagedEnvelopeObject::MoneyMove move;
        {
            // The guard is opened as for a successful move, so the undo count below also shows
            // that a group with nothing in it is not kept as a step.
            UserActionGuard action(&undo());
            move = row.move();
        }
        EXPECT_EQ(move.transaction, nullptr);
        // Stops before back() is called on an empty list, which would be undefined behaviour.
        ASSERT_FALSE(alerts.empty());
        EXPECT_EQ(alerts.back().title, QString::fromLatin1(row.title));
        EXPECT_EQ(transactionCount(), count);
        EXPECT_EQ(balanceOf(purchases), dec("100"));
        // Food received no deposit in this test, so 0 is its starting balance, and a transfer
        // carried out in part would show here.
        EXPECT_EQ(balanceOf(food), dec("0"));
        expectExact("after");
        // A refused move leaves no undo step behind either.
        EXPECT_EQ(undo().undoCount(), undoSteps);
    }
}

} // namespace
