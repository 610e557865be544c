/*
 * Checks how a debt sizes, takes and records payments, first through the pure debt_turn functions
 * and then through a debt inside a report run. The fixture stores one loan paid from one checking
 * account; tests fill in the stored objects, call startRun, and from then on work on the run's
 * copies, which they get from its result or from counterpartAs. A turn is an action on the event
 * date followed by the advance to the next due date, in that order. Later tests change, roll back
 * or remap a run and check that the figures it keeps follow.
 */
#include <algorithm>
#include <span>

#include <gtest/gtest.h>

#include "debts/DebtTurn.h"
#include "debts/LineItemFixture.h"
#include "debts/ManagedDebtObject.h"
#include "engine/ReportObjectContext.h"
#include "platform/NumberFormatters.h"
#include "platform/VedazazException.h"

using namespace vz;
using namespace vz::test;

namespace {

// ---- the pure turn: payment sizing as a table

struct PaymentCase {
    // Printed by SCOPED_TRACE, so a failure inside the shared loop names its case.
    const char* what;
    debt_turn::PaymentTerms terms;
    debt_turn::PaymentInput input;
    // The amount leaves the account and the payment reduces the debt. The two differ by the fees:
    // a balance of 500 with fees of 20 gives an amount of 520 and a payment of 500.
    const char* amount;      // A
    const char* payment;     // P
    const char* overpayment; // the row's "overpayment"
};

// Uses one figure for both the minimum and the capped minimum, so a case where the two differ has
// to set cappedMinimum afterwards.
debt_turn::PaymentInput offer(const char* minimum, const char* balance, debt_turn::OfferKind kind,
                              const char* offered, bool allow = true) {
    debt_turn::PaymentInput in;
    in.minimum = dec(minimum);
    in.cappedMinimum = dec(minimum);
    in.balance = dec(balance);
    in.offerKind = kind;
    in.offered = dec(offered);
    in.allowOverpayment = allow;
    return in;
}

// One string sets both the fees and the escrow, so in the table the fees consist wholly of escrow.
// A case that needs them apart assigns escrow itself.
debt_turn::PaymentTerms order(int payoffOrder, int rounding = 0, const char* fees = "0",
                              std::optional<Decimal> maximum = std::nullopt) {
    debt_turn::PaymentTerms t;
    t.payoffOrder = payoffOrder;
    t.roundingCode = rounding;
    t.fees = dec(fees);
    t.escrow = dec(fees);
    t.maximumPayment = maximum;
    return t;
}

using K = debt_turn::OfferKind;

// The expected overpayment is the amount less the minimum, not below zero, and zero for a forced
// amount. A balance of 50 with fees of 20 gives an amount of 70, which is under the minimum of
// 120, so nothing counts as overpaid.
TEST(DebtTurn, PaymentIsOfferedCappedRoundedAndNeverUnderTheMinimumOrPastTheBalance) {
    // The input is taken by value, so the helper changes its own copy and the rows stay
    // independent.
    auto withFlags = [](debt_turn::PaymentInput in, bool payoff, bool forced) {
        in.payoffOutOfOrder = payoff;
        in.cannotBeReduced = forced;
        return in;
    };
    // The part above the minimum is divided by n: funds of 200 over a minimum of 100 leave 100,
    // and a third of that, to the cent, gives 33.33 and a payment of 133.33.
    auto evenSplit = [](debt_turn::PaymentInput in, const char* capped, std::int64_t n) {
        in.cappedMinimum = dec(capped);
        in.outstandingDebts = n;
        return in;
    };
    // The rounding rows show which limit wins: code 3 cuts 1234.56 to 1200, but a minimum of 1210
    // overrides that. A forced amount rounds the other way, so 555 under code 2 becomes 560.
    // Paying off out of order compares the offer with the balance plus fees: 990 plus 20 exceeds
    // 1000, so the minimum of 120 is paid, while 990 without fees is cleared.
    const PaymentCase cases[] = {
        {"minimum option pays the minimum", order(4), offer("100", "5000", K::Minimum, "0"), "100", "100",
         "0"},
        {"a numeric amount below the minimum pays the minimum", order(4),
         offer("100", "5000", K::Amount, "40"), "100", "100", "0"},
        {"a numeric amount above it is paid even under order 21", order(21),
         offer("100", "5000", K::Amount, "250", false), "250", "250", "150"},
        {"without the overpayment the funds give way to the minimum", order(4),
         offer("100", "5000", K::Funds, "900", false), "100", "100", "0"},
        {"the first debt of its account takes the funds", order(4), offer("100", "5000", K::Funds, "900"),
         "900", "900", "800"},
        {"never past the balance, fees still paid", order(4, 0, "20"), offer("120", "500", K::Funds, "900"),
         "520", "500", "400"},
        {"minimum option capped at the balance", order(4, 0, "20"), offer("120", "50", K::Minimum, "0"), "70",
         "50", "0"},
        {"rounding to hundreds cuts the offer", order(4, 3), offer("150", "5000", K::Funds, "1234.56"),
         "1200", "1200", "1050"},
        {"rounding never goes under the minimum", order(4, 3), offer("1210", "5000", K::Funds, "1234.56"),
         "1210", "1210", "0"},
        {"rounding whole units beyond 32 bits", order(4, 1),
         offer("1", "9000000000", K::Funds, "3000000000.75"), "3000000000", "3000000000", "2999999999"},
        {"a forced amount rounds up to the next ten", order(4, 2),
         withFlags(offer("50", "5000", K::Amount, "555"), false, true), "560", "560", "0"},
        {"overpayment is the offer above the minimum, fees included", order(4, 0, "50"),
         offer("150", "5000", K::Funds, "1000"), "1000", "950", "850"},
        {"pay off out of order only when the offer covers balance and fees", order(21, 0, "20"),
         withFlags(offer("120", "990", K::Funds, "1000", false), true, false), "120", "100", "0"},
        {"pay off out of order clears a debt the offer covers", order(21),
         withFlags(offer("100", "990", K::Funds, "1000", false), true, false), "990", "990", "890"},
        {"even split shares the extra over the outstanding debts", order(16),
         evenSplit(offer("100", "5000", K::Funds, "200"), "100", 3), "133.33", "133.33", "33.33"},
        {"user-defined overpayment pays the maximum payment", order(15, 0, "0", dec("300")),
         offer("100", "5000", K::Funds, "900"), "300", "300", "200"},
        {"user-defined overpayment without a maximum pays the minimum", order(15),
         offer("100", "5000", K::Funds, "900"), "100", "100", "0"},
        {"a maximum below the current minimum falls back to the minimum", order(4, 0, "0", dec("80")),
         offer("100", "5000", K::Funds, "900"), "100", "100", "0"},
        {"an amount option is not re-split under order 16", order(16),
         evenSplit(offer("100", "5000", K::Amount, "400"), "100", 3), "400", "400", "300"},
    };
    for (const PaymentCase& c : cases) {
        SCOPED_TRACE(c.what);
        const debt_turn::PaymentDecision d = debt_turn::decidePayment(c.terms, c.input);
        // No row may trip the escrow check; a refused decision is tested on its own after the
        // loop.
        EXPECT_FALSE(d.escrowNotCovered);
        EXPECT_EQ(d.amount, dec(c.amount));
        EXPECT_EQ(d.payment, dec(c.payment));
        EXPECT_EQ(d.overpayment, dec(c.overpayment));
    }
    // An offer of 30 against an escrow of 50 is refused. The uncovered amount reported is the 30
    // that was offered, not the 20 that is missing.
    debt_turn::PaymentTerms escrow = order(4);
    escrow.escrow = dec("50");
    const debt_turn::PaymentDecision refused =
        debt_turn::decidePayment(escrow, offer("0", "500", K::Amount, "30"));
    EXPECT_TRUE(refused.escrowNotCovered);
    EXPECT_EQ(refused.uncoveredAmount, dec("30"));
}

// The composition decides how the minimums of 25 and 40 combine: 0 and 3 add them to 65, 1 comes
// to the smaller, 2 to the larger and 7 to nothing. The fees of 5 are then added, which gives 70,
// 30, 45 and 5.
TEST(DebtTurn, MinimumsCombineByCompositionAndFeesRideOnTop) {
    using M = debt_turn::LineItemMinimum;
    const std::vector<M> two = {{dec("1000"), dec("25")}, {dec("2000"), dec("40")}};
    // The item without a balance must not win as the smallest minimum: composition 1 gives 100
    // plus 5, not 0 plus 5.
    const std::vector<M> zeroAndFull = {{dec("0"), dec("0")}, {dec("5000"), dec("100")}};
    struct Row {
        int composition;
        const std::vector<M>* items;
        // Acts before the fees are added: combined minimums of 25, 40 and 0 all give way to an
        // enforced 50, and each row ends at 55.
        std::optional<Decimal> enforced;
        const char* expected; // fees of 5 added
    };
    // A debt without line items still owes its fees, so an empty list yields 5 and not zero.
    const std::vector<M> none;
    for (const Row& r : {Row{0, &two, {}, "70"}, Row{1, &two, {}, "30"}, Row{2, &two, {}, "45"},
                         Row{3, &two, {}, "70"}, Row{7, &two, {}, "5"}, Row{1, &two, dec("50"), "55"},
                         Row{2, &two, dec("50"), "55"}, Row{7, &two, dec("50"), "55"}, Row{1, &none, {}, "5"},
                         Row{1, &zeroAndFull, {}, "105"}, Row{2, &none, {}, "5"}}) {
        SCOPED_TRACE(r.composition);
        EXPECT_EQ(debt_turn::minimumPayment(r.composition, *r.items, r.enforced, dec("5")), dec(r.expected));
    }
    // Dividing by 12 turns 100 into 8.33, to the cent. A divisor of zero has to yield a zero fee.
    EXPECT_EQ(debt_turn::paymentTowardsAnnualFee(dec("100"), 12.0), dec("8.33"));
    EXPECT_EQ(debt_turn::paymentTowardsAnnualFee(dec("100"), 0.0), Decimal());
    EXPECT_EQ(debt_turn::additionalFees(dec("20"), dec("8.33")), dec("28.33"));
}

TEST(DebtTurn, PaymentSpreadsInOrderAndReportsWhatFoundNoBalance) {
    std::vector<Decimal> balances = {dec("30"), dec("-10"), dec("100")};
    // The two vectors run in parallel and are changed in place, so paid needs a slot for each
    // balance before the call.
    std::vector<Decimal> paid(3);
    EXPECT_EQ(debt_turn::spreadPayment(balances, paid, dec("50")), Decimal());
    // The 50 clears the 30, leaves the negative balance untouched and takes the remaining 20 off
    // the 100.
    EXPECT_EQ(balances, (std::vector<Decimal>{Decimal(), dec("-10"), dec("80")}));
    EXPECT_EQ(paid, (std::vector<Decimal>{dec("30"), Decimal(), dec("20")}));
    // The balances carry over from the first call, so 80 can still be paid and 15 of the 95 comes
    // back.
    EXPECT_EQ(debt_turn::spreadPayment(balances, paid, dec("95")), dec("15"));
}

// ---- the debt in a run

class DebtRuns : public LineItemFixture {
public:
    // The stored objects have to exist before startRun asks for their copies. The billing period
    // begins at 1, which the tests build on when they check later periods.
    void SetUp() override {
        checking = b.add("Account", {{"name", "Checking"}});
        loan = static_cast<ManagedDebtObject*>(debt("Loan"));
        b.set(loan, {{"account", ref(checking)}, {"billingPeriod", Decimal(1)}});
        principal = lineItem(loan, "Principal");
    }
    // A line item with a balance, a yearly rate and a minimum payment (fee, percent).
    ManagedLineItem* item(const char* name, const char* balance, const char* apr, const char* fee,
                          const char* percent = "0") {
        // A null name reuses the line item made in SetUp; any other argument adds a new one to the
        // loan.
        ManagedLineItem* i = name == nullptr ? principal : lineItem(loan, name);
        charge(i, balance);
        b.set(rate(i), {{"apr", dec(apr)}});
        b.set(rule(i), {{"monthlyFee", dec(fee)}, {"apr", dec(percent)}});
        return i;
    }
    // The run's copies, set up under a payoff order, the account holding `funds`.
    ManagedDebtObject* startRun(int payoffOrder, const char* funds = "1000000") {
        // Kept so that turn acts under the order the run was initialized with.
        sortOrder = payoffOrder;
        // This ends the run of an earlier call, so pointers taken from that run have to be fetched
        // again.
        roc = ReportObjectContext::make(b.context());
        account = roc->counterpartAs(static_cast<ManagedPaymentSourceObject*>(checking));
        // The funds are set on the run's copy of the account. The large default keeps money from
        // limiting the tests that are not about funds.
        account->setBalance(dec(funds));
        ManagedDebtObject* d = roc->counterpartAs(loan);
        d->initializeForReportWithSortOrder(payoffOrder, {});
        return d;
    }
    // One due date: the action, then the advance.
    std::optional<ReportRow> turn(ManagedDebtObject* d, const ValueMap& options = {}) {
        // The event date can lie before the due date when it is mapped to an income. The options
        // reach the action alone; the advance gets none.
        ReportRows rows = d->performActionOnDate(d->eventDate(), sortOrder, options);
        d->advanceToNextDateWithOptions({});
        // No row means the debt was not acted on, as with a cleared debt. The advance has already
        // been made by then.
        if (rows.empty()) return std::nullopt;
        EXPECT_EQ(rows.size(), 1U);
        return rows.front();
    }

    ManagedObject* checking = nullptr;
    // The stored debt, which is filled in before startRun; the run itself is driven through the
    // copy that startRun returns.
    ManagedDebtObject* loan = nullptr;
    ManagedLineItem* principal = nullptr;
    std::unique_ptr<ReportObjectContext> roc;
    // Belongs to the current run and is null until startRun has been called.
    ManagedPaymentSourceObject* account = nullptr;
    int sortOrder = 0;
};

TEST_F(DebtRuns, AFixedPaymentReproducesAnIndependentAmortization) {
    item(nullptr, "10000.00", "6", "193.33");
    ManagedDebtObject* d = startRun(21);

    // The schedule computed here on its own: each month's interest rounded to the cent.
    std::vector<std::pair<Decimal, Decimal>> expected; // interest, payment
    for (Decimal balance = dec("10000.00"); balance > Decimal();) {
        // A yearly 6 percent is 0.005 a month. The first month adds 50.00 to the 10000.00 and
        // takes off 193.33, leaving 9856.67.
        const Decimal interest = (balance * dec("0.005")).rounded(2, Decimal::Rounding::Bankers);
        const Decimal owed = balance + interest;
        // The last payment shrinks to what is owed, so the balance lands exactly on zero and the
        // loop ends.
        const Decimal payment = owed < dec("193.33") ? owed : dec("193.33");
        expected.emplace_back(interest, payment);
        balance = owed - payment;
    }

    std::vector<ReportRow> rows;
    // The cap of 100 stops the loop if the balance fails to reach zero; the size checks below then
    // report it.
    while (d->debtBalance() > Decimal() && rows.size() < 100)
        rows.push_back(*turn(d));
    // The sizes have to match before going on, because the loop below uses one index for both
    // vectors.
    ASSERT_EQ(rows.size(), expected.size());
    ASSERT_EQ(rows.size(), 60U);
    Decimal totalInterest;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].interest, expected[i].first);
        EXPECT_EQ(rows[i].amount, expected[i].second);
        EXPECT_EQ(rows[i].details().debtPayment, expected[i].second);
        totalInterest += *rows[i].interest;
    }
    EXPECT_EQ(rows.back().amount, dec("193.21"));
    // 59 payments of 193.33 and one of 193.21 make 11599.68, which is the 10000.00 owed plus this
    // interest.
    EXPECT_EQ(totalInterest, dec("1599.68"));
    EXPECT_EQ(rows.back().event, QStringLiteral("Loan paid off"));
    EXPECT_EQ(rows.back().paidOff, true);
    EXPECT_EQ(rows.back().details().dateColor, QColor::fromRgbF(0, 1, 0));
    EXPECT_EQ(rows.front().date, ymd(2011, 1, 10));
    EXPECT_EQ(rows.back().date, ymd(2015, 12, 10));
    // The period starts at 1 and moves once with each of the sixty advances.
    EXPECT_EQ(d->decimalValue(QStringLiteral("billingPeriod")), Decimal(61));
    // The account paid every row's amount.
    EXPECT_EQ(account->balance(), dec("1000000") - dec("10000.00") - totalInterest);
    EXPECT_FALSE(d->isActive());
    EXPECT_FALSE(turn(d).has_value()); // a cleared debt is never acted on
}

TEST_F(DebtRuns, TheRowCarriesEveryKeyOfTheAction) {
    item(nullptr, "1000.00", "12", "50");
    // The escrow is due in full each turn and the annual fee by a twelfth, 10.00, so 30 of fees
    // sits on top of the line item's own minimum of 50.
    b.set(loan, {{"escrowAmount", dec("20")}, {"annualFee", dec("120")}});
    // A limit kept from the loan's days as a card counts for nothing.
    loan->setPrimitiveValueForKey(QStringLiteral("creditLimit"), Value(Decimal()));
    ManagedDebtObject* d = startRun(4, "5000");
    const ReportRow row = *turn(d);
    EXPECT_EQ(row.actor, d->objectId());
    EXPECT_EQ(row.date, ymd(2011, 1, 10));
    EXPECT_EQ(row.account, QStringLiteral("Checking"));
    EXPECT_EQ(row.details().associatedAccounts, QStringList{QStringLiteral("Checking")});
    EXPECT_EQ(row.event, QStringLiteral("Loan paid off"));
    EXPECT_EQ(row.paidOff, true);
    EXPECT_EQ(row.originalEvent, QStringLiteral("Loan"));
    EXPECT_EQ(row.nameLookup, QStringLiteral("Loan"));
    EXPECT_EQ(row.entity, QStringLiteral("Debt"));
    EXPECT_EQ(row.startBalance, dec("1000.00"));
    EXPECT_EQ(row.accountStartBalance, dec("5000"));
    EXPECT_EQ(row.details().escrowAmount, dec("20"));
    EXPECT_EQ(row.details().additionalFees, dec("10.00"));
    EXPECT_EQ(row.isDebt, true);
    EXPECT_EQ(row.isActiveDebt, true);
    EXPECT_EQ(row.interest, dec("10.00"));
    EXPECT_EQ(row.details().interestToDate, dec("10.00"));
    EXPECT_EQ(row.details().interestDictionary,
              (ReportRowDetails::InterestDictionary{{QStringLiteral("Principal"), dec("10.00")}}));
    EXPECT_EQ(row.interimBalance, dec("1010.00"));
    EXPECT_EQ(row.details().minimumFee, dec("80.00")); // 50 plus escrow 20 plus a twelfth of the fee
    // The only debt takes everything the account can spare: its balance after interest.
    EXPECT_EQ(row.amount, dec("1040.00"));
    // The amount of 1040.00 splits into 1010.00 for the debt and 30 of fees. Of the 1010.00, 10.00
    // covers the interest and 1000.00 the principal.
    EXPECT_EQ(row.details().debtPayment, dec("1010.00"));
    EXPECT_EQ(row.details().amountTowardsPrincipal, dec("1000.00"));
    // The amount of 1040.00 less the full minimum of 80.00.
    EXPECT_EQ(row.details().overpayment, dec("960.00"));
    EXPECT_EQ(row.hasOverpayment, true);
    EXPECT_EQ(row.finalBalance, Decimal());
    EXPECT_EQ(row.accountFinalBalance, dec("3960.00"));
    // Measured from the balance before interest, so the 10.00 added and paid off within the same
    // turn does not show.
    EXPECT_EQ(row.details().totalDebtsDelta, dec("-1000.00"));
    EXPECT_EQ(row.details().totalAvailableCreditDelta, Decimal());
    // The loan is not revolving, so its credit is absent rather than zero.
    EXPECT_FALSE(row.details().availableCredit.has_value());
    EXPECT_EQ(row.isVisible, true);
    EXPECT_EQ(row.interestColor, QColor::fromRgbF(1, 0, 0));
    EXPECT_EQ(row.details().totalAmountToDateColor, QColor::fromRgbF(1, 0, 0));
}

TEST_F(DebtRuns, OptionsCreditAndVisibility) {
    item(nullptr, "1000.00", "0", "0");
    b.set(loan, {{"isRevolving", true}, {"creditLimit", dec("2000")}});
    ManagedDebtObject* d = startRun(21);
    // No minimum, no interest: an invisible row that pays nothing.
    ReportRow row = *turn(d);
    EXPECT_EQ(row.amount, Decimal());
    EXPECT_EQ(row.isVisible, false);
    // The limit of 2000 less the balance of 1000.00.
    EXPECT_EQ(row.details().availableCredit, dec("1000.00"));
    // A revolving debt is itself listed as an account, next to the one that pays it.
    EXPECT_EQ(row.details().associatedAccounts,
              (QStringList{QStringLiteral("Checking"), QStringLiteral("Loan")}));
    // A forced amount is never marked as reducible, and the unmapped date is copied.
    row = *turn(d, {{QStringLiteral("amount"), Value(dec("300"))},
                    {QStringLiteral("cannotBeReduced"), Value(true)},
                    {QStringLiteral("unmappedEventDate"), Value(ymd(2011, 2, 12))}});
    EXPECT_EQ(row.amount, dec("300"));
    // The 300 lies above a minimum of zero, yet a forced amount reports no overpayment, and
    // hasOverpayment is left unset instead of being false.
    EXPECT_EQ(row.details().overpayment, Decimal());
    EXPECT_FALSE(row.hasOverpayment.has_value());
    EXPECT_EQ(row.unmappedEventDate, ymd(2011, 2, 12));
    // Paying 300 frees the same amount of credit, which takes it from 1000.00 to 1300.00.
    EXPECT_EQ(row.details().totalAvailableCreditDelta, dec("300"));
    EXPECT_EQ(row.details().availableCredit, dec("1300.00"));
}

TEST_F(DebtRuns, EscrowAndAMissingAccountRaise) {
    // A maximum payment above the capped minimum (the small balance) but below the escrow.
    item(nullptr, "10.00", "0", "0");
    b.set(loan, {{"escrowAmount", dec("50")}, {"maximumPayment", dec("20")}});
    {
        ManagedDebtObject* d = startRun(21);
        try {
            d->performActionOnDate(d->eventDate(), 21, {});
            // Reached when nothing was thrown, so a missing exception fails the test instead of
            // passing silently.
            ADD_FAILURE();
        } catch (const EscrowException& e) {
            EXPECT_EQ(e.reason(),
                      QStringLiteral("Loan's payment of 20 will not cover the escrow amount (50)"));
        }
    }
    // Without the maximum the payment covers the escrow again, and the second action gets as far
    // as the withdrawal.
    b.set(loan, {{"maximumPayment", Value()}});
    // No paying account: an account with no money.
    b.set(loan, {{"account", Value()}});
    // The second run is made from the loan as it now stands. The fixture's account still points to
    // the checking copy, although the debt no longer pays from it.
    ManagedDebtObject* d = startRun(21);
    try {
        d->performActionOnDate(d->eventDate(), 21, {});
        ADD_FAILURE();
    } catch (const OutOfMoneyException& e) {
        EXPECT_EQ(e.userInfo().at(QStringLiteral("accountBalance")), Value(Decimal()));
        EXPECT_EQ(e.userInfo().at(QStringLiteral("amount")),
                  Value(dec("50.00"))); // the escrow the minimum carries
    }
    EXPECT_EQ(roc->counterpartAs(principal)->balance(), dec("10.00")); // no line item was paid
}

// An account that cannot pay: inside a hand-over open for the debt itself the refusal is
// handed over and the turn returns with nothing paid; for any other item, or none, it throws.
TEST_F(DebtRuns, ARefusalIsHandedOverOnlyToAHandOverOpenForTheDebt) {
    item(nullptr, "1000", "0", "100");
    ManagedDebtObject* d = startRun(21, "40");
    {
        RefusalHandOver handOver(*d);
        ReportRows rows;
        d->performActionOnDateInto(d->eventDate(), 21, {}, rows);
        const std::unique_ptr<OutOfMoneyException> refused = handOver.take();
        ASSERT_TRUE(refused);
        // The amount key holds the shortfall, 100 asked for less the 40 in the account, while the
        // withdrawal key holds the full request.
        EXPECT_EQ(refused->valueForKey(OutOfMoneyException::kAmountKey).toDecimal(), dec("60"));
        EXPECT_EQ(refused->valueForKey(OutOfMoneyException::kWithdrawalKey).toDecimal(), dec("100"));
        EXPECT_EQ(refused->valueForKey(OutOfMoneyException::kAccountBalanceKey).toDecimal(), dec("40"));
    }
    // The refusal comes before any money moves, so neither the account nor the line item has
    // changed and the same action can be tried again below.
    EXPECT_EQ(account->balance(), dec("40"));
    EXPECT_EQ(roc->counterpartAs(principal)->balance(), dec("1000"));
    {
        RefusalHandOver handOver(*account);
        EXPECT_THROW(d->performActionOnDate(d->eventDate(), 21, {}), OutOfMoneyException);
        EXPECT_FALSE(handOver.take());
    }
    // The braces above end each hand-over before this call, which therefore runs with none open.
    EXPECT_THROW(d->performActionOnDate(d->eventDate(), 21, {}), OutOfMoneyException);
    EXPECT_EQ(account->balance(), dec("40"));
    EXPECT_EQ(roc->counterpartAs(principal)->balance(), dec("1000"));
}

TEST_F(DebtRuns, APaymentSpreadsInLineItemOrderAndNeverPastZero) {
    item(nullptr, "30", "0", "0");
    ManagedLineItem* second = item("Second", "100", "0", "0");
    ManagedDebtObject* d = startRun(21);
    // The second argument is what the account pays on top without reducing the debt; here it is
    // nothing.
    d->makePayment(dec("50"), Decimal(), ymd(2011, 1, 10));
    EXPECT_EQ(roc->counterpartAs(principal)->balance(), Decimal());
    EXPECT_EQ(roc->counterpartAs(second)->balance(), dec("80"));
    try {
        // Only 80 is still owed, so 10 of the 90 finds no line item, and that 10 is what the
        // message names. The withdrawal has been made by then: 50, then 90 plus 5, make the 145
        // checked at the end.
        d->makePayment(dec("90"), dec("5"), ymd(2011, 1, 10));
        ADD_FAILURE();
    } catch (const OverpaymentException& e) {
        EXPECT_EQ(e.reason(),
                  QStringLiteral("Cannot overpay Loan past %1. Attempting to pay %2 on %3")
                      .arg(formatCurrency(Decimal()), formatCurrency(dec("10")), formatCurrency(Decimal())));
    }
    EXPECT_EQ(account->balance(), dec("1000000") - dec("145")); // the account paid first
}

// The line items that owe take the payment in the debt's line-item order (here the largest
// balance first, not the stored order), and the one left owing takes it all.
TEST_F(DebtRuns, APaymentFollowsTheOrderOfTheLineItemsThatOwe) {
    item(nullptr, "30", "0", "0");
    ManagedLineItem* second = item("Second", "100", "0", "0");
    b.set(loan, {{"envelopeOrder", 3}});
    ManagedDebtObject* d = startRun(21);
    ManagedLineItem* runPrincipal = roc->counterpartAs(principal);
    ManagedLineItem* runSecond = roc->counterpartAs(second);
    // Second owes 100 against 30, so it comes first and takes the whole 80.
    d->makePayment(dec("80"), Decimal(), ymd(2011, 1, 10));
    EXPECT_EQ(runSecond->balance(), dec("20"));
    EXPECT_EQ(runPrincipal->balance(), dec("30"));
    // The order is worked out afresh for this payment: Principal now owes 30 against 20, so it is
    // cleared first and the remaining 10 goes to Second.
    d->makePayment(dec("40"), Decimal(), ymd(2011, 1, 10));
    EXPECT_EQ(runPrincipal->balance(), Decimal());
    EXPECT_EQ(runSecond->balance(), dec("10"));
    d->makePayment(dec("10"), Decimal(), ymd(2011, 1, 10));
    EXPECT_EQ(runSecond->balance(), Decimal());
}

// The checks run in a fixed order: revolving, then credit, then line item. Each step below removes
// one obstacle so that the next one shows.
TEST_F(DebtRuns, ChargesNeedARevolvingDebtCreditAndAPurchaseLineItem) {
    item(nullptr, "100", "0", "0");
    ManagedDebtObject* d = startRun(21);
    // Returns the refusal's message, or an empty string when the charge goes through.
    auto reason = [&](const char* amount) -> QString {
        try {
            d->processPayment(dec(amount), ymd(2011, 1, 5));
        } catch (const ChargeException& e) {
            return e.reason();
        }
        return {};
    };
    EXPECT_EQ(
        reason("10"),
        QStringLiteral("Cannot charge %1 to Loan - not a revolving account").arg(formatCurrency(dec("10"))));
    d->setPrimitiveValueForKey(QStringLiteral("isRevolving"), Value(true));
    // No limit: no credit.
    EXPECT_EQ(
        reason("10"),
        QStringLiteral("Cannot charge %1 to Loan - not enough available credit. Currently has %2 available.")
            .arg(formatCurrency(dec("10")), formatCurrency(Decimal())));
    d->setPrimitiveValueForKey(QStringLiteral("creditLimit"), Value(dec("150")));
    try {
        // A limit of 150 over a balance of 100 leaves 50 of credit, so a charge of 60 is 10 too
        // much.
        d->processPayment(dec("60"), ymd(2011, 1, 5));
        ADD_FAILURE();
    } catch (const ChargeException& e) {
        EXPECT_EQ(e.userInfo().at(QStringLiteral("overcharge")), Value(dec("10")));
        EXPECT_EQ(e.userInfo().at(QStringLiteral("account")), Value(QStringLiteral("Loan")));
    }
    EXPECT_EQ(reason("10"),
              QStringLiteral("Cannot charge %1 to Loan - Please specify which line item to charge against.")
                  .arg(formatCurrency(dec("10"))));
    ManagedLineItem* purchases = roc->counterpartAs(principal);
    d->setValueForKey(QStringLiteral("purchaseEnvelope"), Value(purchases));
    // This is exactly the credit left, so a charge may bring the balance up to the limit itself.
    EXPECT_EQ(reason("50"), QString());
    EXPECT_EQ(purchases->balance(), dec("150"));
    ASSERT_EQ(purchases->myCharges().size(), 1U);
    EXPECT_EQ(purchases->myCharges().front().billingPeriod, Decimal(1));
}

// A charge is recorded in the billing period of the debt owning the purchases line item: this
// debt's as it advances in the run, or the other debt's when the line item is another's.
TEST_F(DebtRuns, AChargeIsRecordedInItsLineItemOwnersCurrentBillingPeriod) {
    auto* other = static_cast<ManagedDebtObject*>(debt("Other"));
    // The loan stays in periods 1 and 2 during this test, so a 7 on a charge can only have come
    // from the other debt.
    b.set(other, {{"billingPeriod", Decimal(7)}});
    ManagedLineItem* foreign = lineItem(other, "Foreign");
    b.set(loan, {{"isRevolving", true}, {"creditLimit", dec("500")}, {"purchaseEnvelope", ref(principal)}});
    ManagedDebtObject* d = startRun(21);
    ManagedLineItem* runPrincipal = roc->counterpartAs(principal);
    d->processPayment(dec("10"), ymd(2011, 1, 5));
    // The advance alone moves the loan from period 1 to 2; no payment is needed for it.
    d->advanceToNextDateWithOptions({});
    d->processPayment(dec("20"), ymd(2011, 2, 5));
    ASSERT_EQ(runPrincipal->myCharges().size(), 2U);
    EXPECT_EQ(runPrincipal->myCharges()[0].billingPeriod, Decimal(1));
    EXPECT_EQ(runPrincipal->myCharges()[1].billingPeriod, Decimal(2));
    ManagedLineItem* runForeign = roc->counterpartAs(foreign);
    // The charge still goes through the loan's processPayment, but the balance that grows and the
    // period recorded are those of the other debt's line item.
    d->setValueForKey(QStringLiteral("purchaseEnvelope"), Value(runForeign));
    d->processPayment(dec("40"), ymd(2011, 2, 6));
    ASSERT_EQ(runForeign->myCharges().size(), 1U);
    EXPECT_EQ(runForeign->myCharges().front().billingPeriod, Decimal(7));
    EXPECT_EQ(runForeign->balance(), dec("40"));
}

// What a run keeps between questions (each entry's formula, the line-item order, the payoff
// keys) follows every change the run can see: a rate edited in the run, recorded charges that
// leave the balance alone, and the repeat rule the rates compound by.
TEST_F(DebtRuns, KeptFiguresFollowChangesMadeInTheRun) {
    ManagedLineItem* low = item(nullptr, "1000.00", "12", "10");
    ManagedLineItem* high = item("Card", "1000.00", "24", "10");
    b.set(loan, {{"envelopeOrder", 1}, {"gracePeriods", 1}}); // the highest interest first
    // Finds the first payoff order led by InterestAndFee, so the test does not depend on that
    // order's number.
    int byInterest = -1;
    for (int o = 0; o < debt_turn::kPayoffOrderCount && byInterest < 0; ++o)
        if (payoff::sortDescriptors(o).front().key == payoff::SortKey::InterestAndFee) byInterest = o;
    ASSERT_GE(byInterest, 0);
    ManagedDebtObject* d = startRun(byInterest);
    ManagedLineItem* runLow = roc->counterpartAs(low);
    ManagedLineItem* runHigh = roc->counterpartAs(high);
    // Asks for the figure directly, as a sort key and through the line-item order, because one of
    // them could be stale while the others are right.
    auto expect = [&](const char* interest, ManagedLineItem* first) {
        EXPECT_EQ(d->interestAndFee(), dec(interest));
        EXPECT_EQ(d->sortKeys(byInterest).value(payoff::SortKey::InterestAndFee), dec(interest));
        EXPECT_EQ(d->unarchivedSortedEnvelopes().front(), first);
    };
    // At 1 and 2 percent a month, 1000.00 bears 10.00 and 20.00.
    expect("30.00", runHigh);

    // At 36 percent a year this line item bears 30.00 a month and overtakes the 20.00 of the
    // other, so both the sum and the order have to change.
    roc->counterpartAs(rate(low))->setValueForKey(QStringLiteral("apr"), Value(dec("36")));
    {
        SCOPED_TRACE("a rate edited in the run");
        expect("50.00", runLow);
    }
    // With one grace period, the 500 charged on this due date bears no interest yet. The other 500
    // at 3 percent gives 15.00, which falls behind the 20.00 of the other line item.
    runLow->setMyCharges(
        {{dec("500"), d->nextDueDate(), d->decimalValueOrZero(QStringLiteral("billingPeriod"))}});
    {
        SCOPED_TRACE("a charge in its grace window, the balance unchanged");
        expect("35.00", runHigh);
    }
    // Compounding once a year applies the full yearly rates: 36 percent of 500 is 180 and 24
    // percent of 1000.00 is 240.
    d->setValueForKey(QStringLiteral("repeatRule"), Value(repeat::stored(repeat::Rule::Never)));
    {
        SCOPED_TRACE("a rule that never repeats compounds once a year");
        expect("420.00", runHigh);
    }
}

// A step to the next due date makes the payoff keys measure that date: here under the rate that
// starts between the two.
TEST_F(DebtRuns, KeysFollowTheDueDateOfEachStep) {
    item(nullptr, "1000.00", "12", "10");
    // It starts one day after the current due date, so the 24 percent must not count until the
    // debt has advanced.
    entry(principal, "Rate", loan->nextDueDate().addingDays(1), {{"apr", dec("24")}});
    int byInterest = -1;
    for (int o = 0; o < debt_turn::kPayoffOrderCount && byInterest < 0; ++o)
        if (payoff::sortDescriptors(o).front().key == payoff::SortKey::InterestAndFee) byInterest = o;
    ASSERT_GE(byInterest, 0);
    ManagedDebtObject* d = startRun(byInterest);
    EXPECT_EQ(d->sortKeys(byInterest).value(payoff::SortKey::InterestAndFee), dec("10.00"));
    // No action is performed, so the balance stays at 1000.00 and the rate alone explains the step
    // from 10.00 to 20.00.
    d->advanceToNextDateWithOptions({});
    EXPECT_EQ(d->sortKeys(byInterest).value(payoff::SortKey::InterestAndFee), dec("20.00"));
}

// A row of keys asked in a run after another order's: the keys outside the row are zero, as a
// fresh row leaves them, whatever the other order computed.
TEST_F(DebtRuns, RunKeysOutsideTheRowAreZero) {
    item("Card", "1000.00", "24", "10");
    // Searches the whole row of descriptors, since the key belongs to the row at whatever place it
    // stands.
    const auto hasInterest = [](int order) {
        const std::span<const payoff::Descriptor> row = payoff::sortDescriptors(order);
        return std::any_of(row.begin(), row.end(), [](const payoff::Descriptor& d) {
            return d.key == payoff::SortKey::InterestAndFee;
        });
    };
    int byInterest = -1;
    int without = -1;
    // One order of each kind is needed; the assertions after the loop stop the test if either is
    // absent.
    for (int o = 0; o < debt_turn::kPayoffOrderCount; ++o) {
        if (hasInterest(o) && byInterest < 0) byInterest = o;
        if (!hasInterest(o) && without < 0) without = o;
    }
    ASSERT_GE(byInterest, 0);
    ASSERT_GE(without, 0);
    ManagedDebtObject* d = startRun(byInterest);
    EXPECT_FALSE(d->sortKeys(byInterest).value(payoff::SortKey::InterestAndFee).isZero());
    EXPECT_TRUE(d->sortKeys(without).value(payoff::SortKey::InterestAndFee).isZero());
    // Asked again after the zero, which shows that the order in between has not left its own
    // result behind.
    EXPECT_FALSE(d->sortKeys(byInterest).value(payoff::SortKey::InterestAndFee).isZero());
}

// What a debt reads once per run (its line items' order, its name, its flags) follows writes
// made in the run without a change notice.
TEST_F(DebtRuns, RunFiguresFollowWritesThatBypassTheNotices) {
    item(nullptr, "1000.00", "12", "10");
    ManagedLineItem* card = item("Card", "1000.00", "24", "10");
    b.set(loan, {{"envelopeOrder", 4}}); // the line items' own order
    ManagedDebtObject* d = startRun(21);
    ManagedLineItem* runPrincipal = roc->counterpartAs(principal);
    ManagedLineItem* runCard = roc->counterpartAs(card);
    ASSERT_EQ(d->unarchivedSortedEnvelopes().front(), runPrincipal);
    EXPECT_EQ(d->debtBalance(), dec("2000.00"));

    // setPrimitiveValueForKey is the write that sends no change notice, so the run has to find the
    // new order by itself. The -1 puts Card ahead of Principal.
    runCard->setPrimitiveValueForKey(QStringLiteral("order"), Value(-1));
    EXPECT_EQ(d->unarchivedSortedEnvelopes().front(), runCard);
    runPrincipal->setPrimitiveValueForKey(QStringLiteral("archived"), Value(true));
    EXPECT_EQ(d->unarchivedSortedEnvelopes(), RecordSet{runCard});

    // This turn makes the debt read both names before they change; without it the next row would
    // have no earlier reading to be stale from.
    const std::optional<ReportRow> before = turn(d);
    d->setPrimitiveValueForKey(QStringLiteral("name"), Value(QStringLiteral("Renamed")));
    d->account()->setPrimitiveValueForKey(QStringLiteral("name"), Value(QStringLiteral("Savings")));
    const std::optional<ReportRow> renamed = turn(d);
    ASSERT_TRUE(before && renamed);
    EXPECT_EQ(before->event, QStringLiteral("Loan"));
    EXPECT_EQ(before->account, QStringLiteral("Checking"));
    for (const OptionalString* text : {&renamed->event, &renamed->originalEvent, &renamed->nameLookup})
        EXPECT_EQ(*text, QStringLiteral("Renamed"));
    EXPECT_EQ(renamed->account, QStringLiteral("Savings"));
    EXPECT_EQ(renamed->details().associatedAccounts, QStringList{QStringLiteral("Savings")});
    // Asked while the debt is still outstanding, so that the empty list expected after archiving
    // differs from an answer already given.
    ASSERT_EQ(d->outstandingDebtsInRun(), std::vector<ManagedDebtObject*>{d});
    d->setPrimitiveValueForKey(QStringLiteral("archived"), Value(true));
    EXPECT_FALSE(d->isOutstanding());
    EXPECT_TRUE(d->outstandingDebtsInRun().empty());
}

TEST_F(DebtRuns, ARollbackReplaysToTheSameRows) {
    item(nullptr, "3000.00", "18", "25", "2");
    ManagedDebtObject* d = startRun(21);
    auto debtFigures = [](ReportRow row) {
        row.accountStartBalance.reset(); // the account's own history is not the debt's
        row.accountFinalBalance.reset();
        return row;
    };
    // The twelve turns run from January to December, so year[4] is the row of 10 May and year[5]
    // that of 10 June.
    std::vector<ReportRow> year;
    for (int i = 0; i < 12; ++i)
        year.push_back(debtFigures(*turn(d)));
    // The turns of January to May stand. June is due next, in period 6, with the balance that May
    // left.
    d->rollbackToBeforeDate(ymd(2011, 6, 1));
    EXPECT_EQ(d->nextDueDate(), ymd(2011, 6, 10));
    EXPECT_EQ(d->decimalValue(QStringLiteral("billingPeriod")), Decimal(6));
    EXPECT_EQ(d->debtBalance(), *year[4].finalBalance);
    // The first five rows are taken from the first pass; June onward is played again, and the
    // whole year is then compared row by row.
    std::vector<ReportRow> replay(year.begin(), year.begin() + 5);
    for (int i = 5; i < 12; ++i)
        replay.push_back(debtFigures(*turn(d)));
    EXPECT_EQ(replay, year);
    // One step back restores the line items from before the last due date.
    d->rollbackToLastDate();
    EXPECT_EQ(d->nextDueDate(), ymd(2011, 12, 10));
    EXPECT_EQ(d->debtBalance(), *year[10].finalBalance);
    EXPECT_EQ(d->decimalValue(QStringLiteral("billingPeriod")), Decimal(12));
}

} // namespace

namespace {

TEST_F(DebtRuns, DueDatesMapToTheLastIncomeBeforeThemOnce) {
    item(nullptr, "5000", "0", "100");
    ManagedObject* pay = b.add("Income", {{"name", "Pay"}, {"account", ref(checking)}});
    b.set(pay, {{"nextDate", ymd(2011, 1, 5)}, {"repeatRule", 2}});
    b.set(loan, {{"mapEventDateToIncome", true}});
    ManagedDebtObject* d = startRun(21);
    EXPECT_EQ(d->eventDate(), ymd(2011, 1, 5));
    EXPECT_EQ(turn(d)->date, ymd(2011, 1, 5));
    // The schedule steps from the due date of 10 January and not from the payday it was mapped to.
    // The new due date is then mapped in its turn, to 5 February.
    EXPECT_EQ(d->nextDueDate(), ymd(2011, 2, 10));
    EXPECT_EQ(d->eventDate(), ymd(2011, 2, 5));
    turn(d);
    EXPECT_EQ(d->eventDate(), ymd(2011, 3, 5));
    // One step back: the February occurrence, mapped to its payday, and the line item as it
    // stood before that day.
    d->rollbackToLastDate();
    EXPECT_EQ(d->eventDate(), ymd(2011, 2, 5));
    // January's payment of 100 stands and February's is undone.
    EXPECT_EQ(d->debtBalance(), dec("4900"));
}

TEST_F(DebtRuns, AnIncomeBeforeThePreviousDueDateDoesNotPullTheNextOneBack) {
    item(nullptr, "5000", "0", "100");
    ManagedObject* bonus = b.add("Income", {{"name", "Bonus"}, {"account", ref(checking)}});
    // Rule 4 does not repeat, so 2010-12-20 is the only payday.
    b.set(bonus, {{"nextDate", ymd(2010, 12, 20)}, {"repeatRule", 4}});
    ManagedDebtObject* d = startRun(21);
    EXPECT_EQ(d->eventDate(), ymd(2011, 1, 10)); // no mapping asked for
    d = startRun(21);
    // Initializing again with the option turns the mapping on for this run, while the loan's own
    // setting stays as it was.
    d->initializeForReportWithSortOrder(21, {{QStringLiteral("mapEventDateToIncome"), Value(true)}});
    // No previous due date bounds the first one, so a payday three weeks earlier still counts.
    EXPECT_EQ(d->eventDate(), ymd(2010, 12, 20));
    d->performActionOnDate(d->eventDate(), 21, {});
    // The option is given to the advance as well, so the unmapped date below does not come from
    // mapping being switched off.
    d->advanceToNextDateWithOptions({{QStringLiteral("mapEventDateToIncome"), Value(true)}});
    EXPECT_EQ(d->nextDueDate(), ymd(2011, 2, 10));
    // The last payday before 10 February is still 20 December, but that lies before the previous
    // due date of 10 January, so the event stays on the due date.
    EXPECT_EQ(d->eventDate(), ymd(2011, 2, 10));
}

} // namespace
