/*
 * Checks how a transaction is shown in a list: the tint and tooltip of its row, its text colour,
 * its signed amount, its line item share and the details of a planned payment. The fixture fixes
 * the clock at noon on 15 July 2011 and builds one account with two budgets and one debt with two
 * line items. Most colour and amount checks pass a LedgerSelection, because the same transfer can
 * be an outflow, an inflow or neither depending on the rows selected. The last test reads the same
 * properties through the record's keys, where the document supplies the selection.
 */
#include <gtest/gtest.h>

#include "debts/ManagedPaymentSourceObject.h"
#include "model/ColorPalette.h"
#include "model/ManagedEnvelopeObject.h"
#include "model/ReportRow.h"
#include "model/TransactionPresentation.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestValues.h"

using namespace vz;
using namespace vz::transaction_presentation;
using vz::test::dec;
using vz::test::DocumentBuilder;
using vz::test::FixedClock;
using vz::test::ref;
using vz::test::ymd;

namespace {

// Must be the same day as the fixture's clock, because the past due cases are counted from it.
const Day kToday = ymd(2011, 7, 15);
// QColor equality compares the colour specification and components, so a neighbouring shade fails.
// Green has no constant here; the tests take it from darkGreenColor().
const QColor kBlack = QColor::fromRgbF(0, 0, 0);
const QColor kGray = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
const QColor kRed = QColor::fromRgbF(1, 0, 0);
const QColor kOrange = QColor::fromRgbF(1, 0.5f, 0);
const QColor kBlue = QColor::fromRgbF(0, 0, 1);

// A fresh document for each test. Checking and Visa are added before the budgets and line items
// that refer to them.
class TransactionPresentation : public ::testing::Test {
public:
    TransactionPresentation()
        : clock(Instant::fromQDateTime(QDateTime(QDate(2011, 7, 15), QTime(12, 0), QTimeZone::utc()))) {
        checking = b.addAs<ManagedPaymentSourceObject>("Account", {{"name", "Checking"}});
        food = budget("Food", true);
        rent = budget("Rent");
        visa = b.addAs<ManagedPaymentSourceObject>("Debt", {{"name", "Visa"}});
        itemA = b.addAs<ManagedEnvelopeObject>("LineItem", {{"name", "A"}, {"debt", ref(visa)}});
        itemB = b.addAs<ManagedEnvelopeObject>("LineItem", {{"name", "B"}, {"debt", ref(visa)}});
    }
    ManagedEnvelopeObject* budget(const char* name, bool primary = false) {
        return b.addAs<ManagedEnvelopeObject>(
            "Budget", {{"name", name}, {"primaryEnvelope", primary}, {"account", ref(checking)}});
    }
    // Dated today by default, which keeps a transaction from being past due unless a test asks for
    // another date.
    ManagedTransactionObject* txn(TransactionType type, const char* amount, ManagedEnvelopeObject* from,
                                  ManagedEnvelopeObject* to = nullptr, Day date = kToday) {
        auto* t = b.addAs<ManagedTransactionObject>("Transaction", {{"type", Value(code(type))},
                                                                    {"amount", dec(amount)},
                                                                    {"date", date},
                                                                    {"loaded", true},
                                                                    {"envelope", ref(from)}});
        if (to) b.set(t, {{"destinationEnvelope", ref(to)}});
        return t;
    }
    // funds is the mark the row tint depends on: 1 for enough funds, -1 for too little, 0 for no
    // mark. The amount and the budget are fixed since the tint cases do not vary them.
    ManagedTransactionObject* planned(TransactionType type, Day date, int funds) {
        ManagedTransactionObject* t = txn(type, "100", food, nullptr, date);
        b.set(t, {{"future", true}, {"hasFundsToApply", funds}});
        return t;
    }
    // Takes the common base class, so accounts, debts, budgets and line items can be mixed in one
    // selection. An empty list means that nothing is selected.
    static LedgerSelection selection(std::initializer_list<const ManagedVedazazObject*> rows) {
        return LedgerSelection(std::vector<const ManagedVedazazObject*>(rows));
    }

    // Declared before b, so the clock is constructed before the document and destroyed after it.
    FixedClock clock;
    DocumentBuilder b;
    ManagedPaymentSourceObject* checking;
    ManagedPaymentSourceObject* visa;
    ManagedEnvelopeObject* food;
    ManagedEnvelopeObject* rent;
    ManagedEnvelopeObject* itemA;
    ManagedEnvelopeObject* itemB;
};

} // namespace

TEST_F(TransactionPresentation, RowColoursAndTooltipsByState) {
    const Day yesterday = kToday.addingDays(-1);
    enum class Tint { None, Invalid, Warning, Valid, Applied };
    struct Case {
        const char* what;
        ManagedTransactionObject* transaction;
        Tint tint;
        const char* tooltipText;
    };
    // Made ahead of the table because its flag has to be set in a separate call.
    ManagedTransactionObject* newlyApplied = txn(TransactionType::Withdrawal, "5", food);
    b.set(newlyApplied, {{"newlyApplied", true}});
    // Missing funds take precedence over the date: with a mark of -1, yesterday's event is Invalid
    // and not Warning. With a mark of 1 the date decides, Valid today and Warning yesterday.
    // Without a mark a planned event has neither tint nor tooltip.
    const Case cases[] = {
        {"planned today with funds", planned(TransactionType::Withdrawal, kToday, 1), Tint::Valid,
         "You have sufficient funds to apply this event right now"},
        {"planned yesterday with funds", planned(TransactionType::Withdrawal, yesterday, 1), Tint::Warning,
         "This event is past due"},
        {"planned today without funds", planned(TransactionType::Withdrawal, kToday, -1), Tint::Invalid,
         "You will not have sufficient funds to apply this event"},
        {"planned yesterday without funds", planned(TransactionType::Deposit, yesterday, -1), Tint::Invalid,
         "You will not have sufficient funds to apply this event"},
        {"planned today, no mark", planned(TransactionType::Withdrawal, kToday, 0), Tint::None, nullptr},
        {"newly applied", newlyApplied, Tint::Applied, "This event has been newly applied"},
        {"entered", txn(TransactionType::Withdrawal, "5", food), Tint::None, nullptr},
    };
    for (const Case& c : cases) {
        // Three rows, so that the shade is compared on both even and odd rows and once more after
        // the first pair.
        for (const int row : {0, 1, 2}) {
            const auto index = static_cast<unsigned>(row);
            // Stays empty for Tint::None: such a row has no colour at all, which is not the same
            // as a white one.
            std::optional<QColor> expected;
            switch (c.tint) {
            case Tint::Invalid:
                expected = invalidColorAtIndex(index);
                break;
            case Tint::Warning:
                expected = warningColorAtIndex(index);
                break;
            case Tint::Valid:
                expected = validColorAtIndex(index);
                break;
            case Tint::Applied:
                expected = appliedColorAtIndex(index);
                break;
            case Tint::None:
                break;
            }
            EXPECT_EQ(rowColorAtIndex(*c.transaction, row), expected) << c.what << " row " << row;
        }
        // A null tooltipText stands for no tooltip, so a returned empty string would fail here.
        EXPECT_EQ(tooltip(*c.transaction),
                  c.tooltipText ? std::optional<QString>(QString::fromUtf8(c.tooltipText)) : std::nullopt)
            << c.what;
        // A tinted row has no text colour of its own.
        if (c.tint != Tint::None) {
            // With no text colour returned, a tinted row leaves the choice to its caller; the
            // untinted rows are left out of this check.
            EXPECT_EQ(eventColor(*c.transaction, {}), std::nullopt) << c.what;
        }
    }
    // Shades alternate from row to row.
    EXPECT_NE(rowColorAtIndex(*cases[0].transaction, 0), rowColorAtIndex(*cases[0].transaction, 1));
}

TEST_F(TransactionPresentation, AmountsAndTextColoursRelativeToTheSelection) {
    ManagedTransactionObject* move = txn(TransactionType::Transfer, "100", food, rent);
    // A payment larger than the item's balance would be shared with other line items and turn
    // orange whatever the selection, as LineItemShares shows, and the colours expected for the
    // payments below would not hold.
    txn(TransactionType::Charge, "500", itemA); // the payments stay within the balance
    ManagedTransactionObject* pay = txn(TransactionType::Payment, "60", food, itemA);
    ManagedTransactionObject* spend = txn(TransactionType::Withdrawal, "20", food);
    ManagedTransactionObject* markedSpend = txn(TransactionType::Charge, "20", itemA);
    // A mark of either sign replaces the red or green of the text with black: -1 on this charge, 1
    // on the deposit below.
    b.set(markedSpend, {{"hasFundsToApply", -1}});
    ManagedTransactionObject* earn = txn(TransactionType::Deposit, "20", food);
    ManagedTransactionObject* markedEarn = txn(TransactionType::Deposit, "20", food);
    b.set(markedEarn, {{"hasFundsToApply", 1}});
    ManagedTransactionObject* bonus = txn(TransactionType::CashBackBonus, "3", itemA);
    ManagedTransactionObject* invalid = txn(TransactionType::Invalid, "3", food);
    ManagedTransactionObject* nothing = txn(TransactionType::Withdrawal, "0", food);
    // Differs from pay in its date and in being planned. With the debt selected, the planned
    // payment is red where the completed one is green.
    ManagedTransactionObject* plannedPay =
        txn(TransactionType::Payment, "60", food, itemA, kToday.addingDays(3));
    b.set(plannedPay, {{"future", true}});

    struct Case {
        const char* what;
        ManagedTransactionObject* transaction;
        LedgerSelection selection;
        const char* amount;
        QColor colour;
    };
    // For a transfer or payment the selection sets the sign: -100 when the source is selected, 100
    // when the destination is, 0 when both are. With nothing selected a transfer shows its plain
    // amount in black. A withdrawal or charge is negative and a deposit or bonus positive even
    // without a selection. An amount of zero is gray, although the withdrawal's budget is
    // selected.
    const Case cases[] = {
        {"transfer out of the selected budget", move, selection({food}), "-100", kRed},
        {"transfer into the selected budget", move, selection({rent}), "100", darkGreenColor()},
        {"transfer inside the selection", move, selection({food, rent}), "0", kBlack},
        // The account row selects all its budgets for the amount; the colour asks the row.
        {"transfer inside the selected account", move, selection({checking}), "0", kRed},
        {"transfer, nothing selected", move, selection({}), "100", kBlack},
        {"payment from the selected budget", pay, selection({food}), "-60", kRed},
        {"payment on the selected debt", pay, selection({visa}), "60", darkGreenColor()},
        {"payment on the selected line item", pay, selection({itemA}), "60", darkGreenColor()},
        {"payment with both sides selected", pay, selection({checking, visa}), "0", kBlack},
        {"planned payment", plannedPay, selection({visa}), "60", kRed},
        {"withdrawal", spend, selection({}), "-20", kRed},
        {"charge without funds", markedSpend, selection({}), "-20", kBlack},
        {"deposit", earn, selection({food}), "20", darkGreenColor()},
        {"deposit with funds", markedEarn, selection({food}), "20", kBlack},
        {"cash back bonus", bonus, selection({}), "3", darkGreenColor()},
        {"invalid", invalid, selection({}), "0", kBlack},
        {"zero amount", nothing, selection({food}), "0", kGray},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eventColor(*c.transaction, c.selection), c.colour) << c.what;
        // The amount is not compared for the Invalid transaction; the "0" in its row just fills
        // the field.
        if (c.transaction != invalid) {
            EXPECT_EQ(directedAmount(*c.transaction, c.selection), dec(c.amount)) << c.what;
        }
    }
}

TEST_F(TransactionPresentation, LineItemShares) {
    txn(TransactionType::Charge, "100", itemA);
    txn(TransactionType::Charge, "50", itemB);
    // Pays A past zero: shares of 100 (A) and 50 (B).
    ManagedTransactionObject* pay = txn(TransactionType::Payment, "150", food, itemA);
    // The payment of 150 names item A, which owes 100, so the remaining 50 goes to item B. The
    // checks below rely on there being two shares, hence the ASSERT.
    ASSERT_EQ(pay->toMany(QStringLiteral("transactionLineItems")).size(), 2U);
    // Item B shows its share of 50, although the payment's destination is item A.
    EXPECT_EQ(transactionLineItemAmount(*pay, selection({itemB})), dec("50"));
    EXPECT_TRUE(shouldDisplayLineItemInfo(*pay, selection({itemB})));
    // Two rows selected: no single line item to show.
    EXPECT_EQ(transactionLineItemAmount(*pay, selection({itemA, itemB})), Decimal());
    EXPECT_FALSE(shouldDisplayLineItemInfo(*pay, selection({itemA, itemB})));
    // Selecting the debt that owns the items does not count as selecting a line item.
    EXPECT_FALSE(shouldDisplayLineItemInfo(*pay, selection({visa})));
    // A payment spread over line items is orange whatever the selection.
    for (const LedgerSelection& s : {selection({}), selection({food}), selection({checking, visa})})
        EXPECT_EQ(eventColor(*pay, s), kOrange);
}

TEST_F(TransactionPresentation, PlanButtonTooltipAndOverpaymentColour) {
    ManagedTransactionObject* pay = txn(TransactionType::Payment, "100", food, itemA);
    // The amount equals the original 100 and is well above the minimum of 40, yet the colour is
    // black: being over the minimum does not make an overpayment.
    b.set(pay, {{"future", true}, {"originalAmount", dec("100")}, {"minimumAmount", dec("40")}});
    EXPECT_EQ(overpaymentColor(*pay), kBlack);
    // 120 is more than the original 100, which turns the colour blue.
    b.set(pay, {{"amount", dec("120")}});
    EXPECT_EQ(overpaymentColor(*pay), kBlue);
    // A deposit has no planned payment to exceed, so it gets the neutral black.
    EXPECT_EQ(overpaymentColor(*txn(TransactionType::Deposit, "5", food)), kBlack);

    b.set(pay, {{"canApplyTransaction", true}});
    EXPECT_EQ(paymentPlanApplyButtonToolTip(*pay), "Mark transaction from payment plan as having occurred");
    ManagedObject* salary = b.add("Income", {{"name", "Salary"}});
    // The refusal text names the creator by its type and name, "Income: Salary", so the creator
    // has to be set along with the flag.
    b.set(pay, {{"canApplyTransaction", false}, {"creator", ref(salary)}});
    EXPECT_EQ(
        paymentPlanApplyButtonToolTip(*pay),
        "Cannot apply this transaction - you have earlier transactions associated with Income: Salary to "
        "apply first");
}

TEST_F(TransactionPresentation, KeysOfTheRecordAskTheDocumentForTheSelection) {
    // This document has no ledger: nothing is selected.
    ManagedTransactionObject* move = txn(TransactionType::Transfer, "100", food, rent);
    // The same results as passing an empty selection: the plain amount of 100, and black for the
    // transfer.
    EXPECT_EQ(move->valueForKey("directedAmount"), Value(dec("100")));
    EXPECT_EQ(move->valueForKey("eventColor"), colorValue(kBlack));
    // A missing tooltip reaches the caller as an empty Value, not as an empty string.
    EXPECT_EQ(move->valueForKey("tooltip"), Value());
    // A deposit keeps its green without a selection, so the key does not simply return black when
    // nothing is selected.
    EXPECT_EQ(txn(TransactionType::Deposit, "1", food)->valueForKey("eventColor"),
              colorValue(darkGreenColor()));
    // The key also answers for a transfer, with black, so a caller need not check the type first.
    EXPECT_EQ(move->valueForKey("overpaymentColor"), colorValue(kBlack));
}
