// A bank account inside a report object context: deposits, withdrawals against the minimum
// balance, transfers, the interest-and-fee event, the balance history and rollbacks.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "debts/ManagedAccountObject.h"
#include "engine/ReportObjectContext.h"
#include "model/ManagedBudgetObject.h"
#include "model/RepeatRule.h"
#include "platform/VedazazException.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestValues.h"

using namespace vz;
using vz::test::dec;
using vz::test::DocumentBuilder;
using vz::test::ref;
using vz::test::ymd;

namespace {

// Test fixture that builds accounts in a document held by `b`, then runs them as copies in a
// report object context held by `roc`. A test creates its accounts with `account`, passes one to
// `inRun`, and acts on the copy that comes back, so the figures in the document stay as they were.
// A second account of the same run is fetched from `roc` directly, because another `inRun` would
// replace the context.
class AccountRun : public ::testing::Test {
public:
    using KeyValuesList = std::vector<std::pair<QString, Value>>;

    // An account whose primary budget holds `primaryMoney` and a second budget `otherMoney`;
    // its rule starts on `next`.
    ManagedAccountObject* account(const char* name, const char* primaryMoney, KeyValuesList values = {},
                                  const char* otherMoney = "0",
                                  int rule = repeat::stored(repeat::Rule::EveryMonth),
                                  Day next = ymd(2010, 1, 1)) {
        auto* a = b.addAs<ManagedAccountObject>("Account",
                                                {{"name", name}, {"nextDate", next}, {"repeatRule", rule}});
        // The extra values are set one at a time, in the order given, after the name, date and
        // rule. That lets a case add keys such as `apr` or `minimumBalance` without repeating the
        // defaults.
        for (const auto& [key, value] : values)
            b.set(a, {{key, value}});
        ManagedObject* primary =
            b.add("Budget", {{"name", "Debts and Expenses"}, {"primaryEnvelope", true}, {"account", ref(a)}});
        // This budget is not flagged as primary. Its money counts in the document's balance but
        // not in the balance a run opens with at sort order 0, which is the difference the first
        // test measures.
        ManagedObject* other = b.add("Budget", {{"name", "Savings goal"}, {"order", 1}, {"account", ref(a)}});
        deposit(primary, primaryMoney);
        deposit(other, otherMoney);
        return a;
    }
    // Dated a month before the fixed clock, so the money is already there when a run starts. The
    // amount may be negative: "-50.00" is how a case gets an account that starts overdrawn.
    void deposit(ManagedObject* budget, const char* amount) {
        b.add("Transaction", {{"type", 0},
                              {"amount", dec(amount)},
                              {"date", ymd(2009, 12, 1)},
                              {"loaded", true},
                              {"envelope", ref(budget)}});
    }
    // The account's copy in a new report object context, set up for a run.
    ManagedAccountObject* inRun(ManagedAccountObject* account) {
        // Assigning here destroys the context of any earlier call, so a copy taken from that one
        // must not be used afterwards. The looping tests fetch a new copy for each case.
        roc = ReportObjectContext::make(b.context());
        auto* copy = roc->counterpartAs(account);
        // Sort order 0 opens the copy with the primary budget's money alone. The first test
        // repeats the call with -1 and gets the money of both budgets instead.
        copy->initializeForReportWithSortOrder(0, {});
        return copy;
    }

    // Declaration order matters: the clock is fixed before the builder creates anything, and on
    // destruction the report context goes first, then the document it was made from, then the
    // clock. The date equals the default start of the accounts' rule.
    vz::test::FixedClock clock{ymd(2010, 1, 1).midnight()};
    DocumentBuilder b;
    std::unique_ptr<ReportObjectContext> roc;
};

// A missing key and a value that is not a decimal both give -999999. No case expects that amount,
// so a bad entry shows up as a plain mismatch instead of ending the test with an error of its own.
Decimal userDecimal(const OutOfMoneyException& e, const QString& key) {
    const auto it = e.userInfo().find(key);
    return it == e.userInfo().end() ? dec("-999999") : it->second.toDecimal().value_or(dec("-999999"));
}

// The document's account holds 700 + 300 = 1000, while its copy starts at 700 in both the balance
// and the history. Money can be moved on the copy; the same deposit on the document's account is
// refused with an exception.
TEST_F(AccountRun, EntersTheRunWithThePrimaryBudgetsMoneyOnly) {
    ManagedAccountObject* checking = account("Checking", "700", {}, "300");
    EXPECT_EQ(checking->balance(), dec("1000"));
    ManagedAccountObject* copy = inRun(checking);
    EXPECT_EQ(copy->balance(), dec("700"));
    EXPECT_EQ(copy->balanceOnDate().balanceBefore(ymd(2010, 1, 1)), dec("700"));
    // The load-time set-up (order -1) seeds the history with the audited balance, never null.
    copy->initializeForReportWithSortOrder(-1, {});
    EXPECT_EQ(copy->balanceOnDate().balanceBefore(ymd(2010, 1, 1)), dec("1000"));
    EXPECT_EQ(checking->balance(), dec("1000")); // the document's own account is untouched
    EXPECT_THROW(checking->deposit(dec("1"), ymd(2010, 1, 2)), VedazazException);
}

TEST_F(AccountRun, WithdrawingBelowTheMinimumBalanceRaisesAndChangesNothing) {
    struct Case {
        const char* balance;
        const char* minimum;
        const char* withdrawal;
        const char* shortfall; // null: the withdrawal goes through
        const char* after;
    };
    // The shortfall is the distance from the minimum to what would remain: 500 - 400.01 = 99.99 is
    // 0.01 under 100, and -50 - 10 = -60 is 60 under 0. Landing exactly on the minimum is allowed,
    // also a negative one: 20 - 50 = -30.
    const Case cases[] = {
        {"100.00", "0", "100.00", nullptr, "0.00"},  {"100.00", "0", "100.01", "0.01", "100.00"},
        {"-50.00", "0", "10.00", "60.00", "-50.00"}, {"500", "100", "400", nullptr, "100"},
        {"500", "100", "400.01", "0.01", "500"},     {"20", "-30", "50", nullptr, "-30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.balance) + " - " + c.withdrawal);
        // Discards the unsaved account of the previous case, so each case works in a document with
        // a single "Checking".
        b.context().rollback();
        ManagedAccountObject* a = inRun(account("Checking", c.balance, {{"minimumBalance", dec(c.minimum)}}));
        // `const auto` makes a copy here, not a reference, so a refused withdrawal can be compared
        // with the history as it stood before.
        const auto historyBefore = a->balanceOnDate().entries();
        try {
            a->withdraw(dec(c.withdrawal), ymd(2010, 1, 5));
            // Reached when `withdraw` returned normally, so a case that names a shortfall fails
            // here. The catch block holds the opposite check, and between them neither outcome can
            // pass by mistake.
            EXPECT_EQ(c.shortfall, nullptr) << "must raise";
            // `balanceBefore` leaves out the day it is given, so the balance after a withdrawal on
            // the 5th is asked for with the 6th.
            EXPECT_EQ(a->balanceOnDate().balanceBefore(ymd(2010, 1, 6)), dec(c.after));
        } catch (const OutOfMoneyException& e) {
            ASSERT_NE(c.shortfall, nullptr) << "must not raise";
            EXPECT_EQ(e.name(), QStringLiteral("OutOfMoneyException"));
            EXPECT_EQ(e.reason(), QStringLiteral("Your account is overdrawn"));
            // The size check fixes the whole set of entries: the balance, the withdrawal under two
            // keys with the same value, the shortfall as `amount`, and the date. Anything that
            // reads one of these keys depends on it being filled.
            EXPECT_EQ(e.userInfo().size(), 5u);
            EXPECT_EQ(userDecimal(e, "accountBalance"), dec(c.balance));
            EXPECT_EQ(userDecimal(e, "withdrawal"), dec(c.withdrawal));
            EXPECT_EQ(userDecimal(e, "withdraw"), dec(c.withdrawal));
            EXPECT_EQ(userDecimal(e, "amount"), dec(c.shortfall));
            EXPECT_EQ(e.userInfo().at("date"), Value(ymd(2010, 1, 5)));
            EXPECT_EQ(a->balanceOnDate().entries(), historyBefore);
        }
        // Checked on both paths. For a refused withdrawal `after` repeats the opening balance,
        // which shows that the exception left the money alone.
        EXPECT_EQ(a->balance(), dec(c.after));
    }
}

TEST_F(AccountRun, TransfersMoveMoneyOnlyWhenTheWithdrawalGoesThrough) {
    ManagedAccountObject* checking = account("Checking", "100");
    ManagedAccountObject* savings = account("Savings", "50");
    auto* from = inRun(checking);
    // Taken from the context that `inRun` has just made, so both accounts belong to the same run.
    // It needs its own initialization, since `inRun` set up the first account alone.
    auto* to = roc->counterpartAs(savings);
    to->initializeForReportWithSortOrder(0, {});
    from->transfer(dec("30"), to, ymd(2010, 1, 3));
    EXPECT_EQ(from->balance(), dec("70"));
    EXPECT_EQ(to->balance(), dec("80"));
    // 70.01 is a cent more than the 70 that is left. The receiver still has 80 afterwards, so a
    // transfer must not deposit before its withdrawal has succeeded.
    EXPECT_THROW(from->transfer(dec("70.01"), to, ymd(2010, 1, 4)), OutOfMoneyException);
    EXPECT_EQ(to->balance(), dec("80"));
    // Snapshot for the three calls below: a transfer that does nothing must not leave an entry in
    // the history either. The -500 case also shows that a negative amount does not pull money back
    // from the other account.
    const auto history = from->balanceOnDate().entries();
    from->transfer(dec("10"), from, ymd(2010, 1, 5)); // to itself: nothing
    from->transfer(dec("0"), to, ymd(2010, 1, 5));    // nothing or less: nothing
    from->transfer(dec("-500"), to, ymd(2010, 1, 5));
    EXPECT_EQ(from->balance(), dec("70"));
    EXPECT_EQ(to->balance(), dec("80"));
    EXPECT_EQ(from->balanceOnDate().entries(), history);
}

// Available funds are the balance less the minimum, 500 - 100 = 400. A minimum payment is offered
// the larger of that and itself, so 50 gives 400 but 450 gives 450, which may take the account
// below its minimum balance.
TEST_F(AccountRun, FundsOfferedForAPayment) {
    ManagedAccountObject* a = inRun(account("Checking", "500", {{"minimumBalance", dec("100")}}));
    EXPECT_EQ(a->availableFunds(), dec("400"));
    EXPECT_EQ(a->availableFundsForMinimumPayment(dec("50")), dec("400"));
    EXPECT_EQ(a->availableFundsForMinimumPayment(dec("450")), dec("450"));
    a->withdraw(dec("400"), ymd(2010, 1, 2));
    EXPECT_EQ(a->availableFunds(), dec("0"));
    // Sets the balance directly, past the check that `withdraw` makes, to reach a state below the
    // minimum of 100. A minimum payment of 30 is still offered in full.
    a->setBalance(dec("80"));
    EXPECT_EQ(a->availableFundsForMinimumPayment(dec("30")), dec("30"));
}

// At and around a minimum balance of zero (of any cohort) and of a non-zero one.
TEST_F(AccountRun, FundsOfferedAtTheEdgeOfTheMinimumBalance) {
    struct Case {
        const char* balance;
        const char* minimum;
        const char* available;
        const char* forMinimumOf50;
    };
    // Available funds stop at zero: -0.01 over a minimum of 0 gives 0, not -0.01. With a negative
    // minimum, -19.99 over -20 leaves 0.01. The last column is the larger of that figure and 50,
    // so 75 stays 75 and the others become 50.
    const Case cases[] = {
        {"0.00", "0", "0", "50"},   {"0.01", "0.00", "0.01", "50"}, {"-0.01", "0", "0", "50"},
        {"75", "0E-2", "75", "75"}, {"-20", "-20", "0", "50"},      {"-19.99", "-20", "0.01", "50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.balance) + " over " + c.minimum);
        b.context().rollback();
        ManagedAccountObject* a = inRun(account("Checking", c.balance, {{"minimumBalance", dec(c.minimum)}}));
        EXPECT_EQ(a->availableFunds(), dec(c.available));
        EXPECT_EQ(a->availableFundsForMinimumPayment(dec("50")), dec(c.forMinimumOf50));
    }
}

// Interest and fee of one monthly event: the row and the balance.
TEST_F(AccountRun, TheInterestAndFeeEvent) {
    struct Case {
        const char* name;
        const char* balance;
        const char* apr;
        const char* overdraftApr;
        const char* annualFee;
        const char* minimum;
        bool row;          // a row comes back
        const char* final; // the balance afterwards
        const char* shortfall;
    };
    // Rates are yearly percentages and fees are yearly amounts. 1440 at 1 % earns 1.20 and pays
    // 14.40 / 12 = 1.20, so nothing changes and no row appears. A fee of 12 on a balance of 10 is
    // refused for being 2 short, but an account already at -50 still pays its 5 and ends at -55.
    const Case cases[] = {
        {"nothing to earn or pay", "1000", "0", "0", "0", "0", false, "1000", nullptr},
        {"interest and fee cancel", "1440", "1", "0", "14.40", "0", false, "1440", nullptr},
        {"interest above the fee", "3600", "1", "0", "12", "0", true, "3602", nullptr},
        {"overdraft interest", "-2400", "5", "1", "0", "-5000", true, "-2402", nullptr},
        {"fee below the minimum", "10", "0", "0", "144", "0", true, "10", "2"},
        {"already below the minimum", "-50", "0", "0", "60", "0", true, "-55", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b.context().rollback();
        ManagedAccountObject* a = inRun(account("Checking", c.balance,
                                                {{"apr", dec(c.apr)},
                                                 {"overdraftAPR", dec(c.overdraftApr)},
                                                 {"annualFee", dec(c.annualFee)},
                                                 {"minimumBalance", dec(c.minimum)}}));
        const Decimal start = dec(c.balance);
        // The divisor 1200 turns a yearly percentage into a monthly fraction. The sign of the
        // opening balance picks the rate: -2400 uses the overdraft rate of 1, giving -2.00, and
        // ignores the `apr` of 5.
        const Decimal interest = (start * dec(start.isNegative() ? c.overdraftApr : c.apr) / Decimal(1200))
                                     .rounded(2, Decimal::Rounding::Bankers);
        const Decimal fee = (dec(c.annualFee) / Decimal(12)).rounded(2, Decimal::Rounding::Bankers);
        if (c.shortfall) {
            // Runs one way of triggering the event and checks the exception and the untouched
            // balance. Both entry points go through it in turn, which works because the first
            // refusal leaves the account as it was.
            const auto expectShortfall = [&](const std::function<void()>& step) {
                try {
                    step();
                    ADD_FAILURE() << "must raise";
                } catch (const OutOfMoneyException& e) {
                    EXPECT_EQ(userDecimal(e, "amount"), dec(c.shortfall));
                    EXPECT_EQ(userDecimal(e, "withdrawal"), fee);
                    EXPECT_EQ(userDecimal(e, "accountBalance"), start);
                }
                EXPECT_EQ(a->balance(), start);
            };
            ReportRow row;
            row.date = ymd(2010, 1, 1);
            // Called directly with a row owned by the test, because `performActionOnDate` returns
            // its rows and so hands back nothing when it throws.
            expectShortfall([&] { a->applyInterestAndFeeAndRecordInto(row); });
            EXPECT_EQ(row.amount, fee); // the row was filled first
            // The run's own turn refuses alike.
            expectShortfall([&] { a->performActionOnDate(ymd(2010, 1, 1), 3, {}); });
            continue;
        }
        const ReportRows rows =
            a->performActionOnDate(ymd(2010, 1, 1), 3, {{"unmappedEventDate", ymd(2009, 12, 31)}});
        EXPECT_EQ(a->balance(), dec(c.final));
        // An assertion that ends the test, since `front()` on an empty list would be undefined
        // behaviour.
        ASSERT_EQ(rows.size(), c.row ? 1u : 0u);
        if (!c.row) continue;
        const ReportRow& row = rows.front();
        EXPECT_EQ(row.actor, a->objectId());
        EXPECT_EQ(row.date, ymd(2010, 1, 1));
        EXPECT_EQ(row.unmappedEventDate, ymd(2009, 12, 31));
        // The text is the same when there is no interest at all, as in the case that pays just a
        // fee of 5.
        EXPECT_EQ(row.event, QStringLiteral("Interest paid on Checking"));
        EXPECT_EQ(row.originalEvent, row.event);
        EXPECT_EQ(row.account, QStringLiteral("Checking"));
        EXPECT_EQ(row.nameLookup, QStringLiteral("Checking"));
        EXPECT_EQ(row.entity, QStringLiteral("Account"));
        EXPECT_EQ(row.isDebt, false);
        EXPECT_EQ(row.isVisible, true);
        EXPECT_EQ(row.startBalance, start);
        EXPECT_EQ(row.accountStartBalance, start);
        EXPECT_EQ(row.interest, interest);
        EXPECT_EQ(row.interestColor, interest.isNegative() ? QColor(Qt::red) : QColor(Qt::green));
        // The interim balance stands between the two steps of the event: 3600 + 3.00 = 3603 after
        // interest, then 3602 after the fee of 1.00.
        EXPECT_EQ(row.interimBalance, start + interest);
        EXPECT_EQ(row.amount, fee.isZero() ? std::nullopt : std::optional<Decimal>(fee));
        EXPECT_EQ(row.finalBalance, dec(c.final));
        EXPECT_EQ(row.accountFinalBalance, dec(c.final));
        // Just one of the two flags is set and the other stays empty, not false. Equal balances
        // need no case here, because a net change of zero produces no row.
        const bool down = dec(c.final) < start;
        EXPECT_EQ(row.isExpense, down ? std::optional<bool>(true) : std::nullopt);
        EXPECT_EQ(row.isIncome, down ? std::nullopt : std::optional<bool>(true));
    }
}

// An event reads the account's figures as the run found them; a change of one of them in the
// run, or of the rule the fee is spread over, reaches the next event.
TEST_F(AccountRun, EventsFollowChangesOfTheirFiguresInTheRun) {
    ManagedAccountObject* a =
        inRun(account("Checking", "3600", {{"apr", dec("1")}, {"annualFee", dec("12")}}));
    ReportRow first;
    first.date = ymd(2010, 1, 1);
    // 3600 at 1 % is 3.00 for a month and the fee is 12 / 12 = 1.00, so the next event starts from
    // 3602.
    a->applyInterestAndFeeAndRecordInto(first);
    EXPECT_EQ(first.interest, dec("3.00"));
    EXPECT_EQ(first.amount, dec("1.00"));

    a->setValueForKey(QStringLiteral("apr"), Value(dec("2")));
    a->setValueForKey(QStringLiteral("annualFee"), Value(dec("24")));
    a->setValueForKey(QStringLiteral("name"), Value("Joint"));
    ReportRow second;
    second.date = ymd(2010, 2, 1);
    a->applyInterestAndFeeAndRecordInto(second);
    EXPECT_EQ(second.interest, dec("6.00")); // 3602 x 2% / 12
    EXPECT_EQ(second.amount, dec("2.00"));
    EXPECT_EQ(a->eventName(), QStringLiteral("Interest paid on Joint"));
    EXPECT_EQ(a->accountName(), QStringLiteral("Joint"));

    // A rule written without a change notice: one period a year, the whole fee at once.
    a->setPrimitiveValueForKey(QStringLiteral("repeatRule"), Value(repeat::stored(repeat::Rule::Never)));
    EXPECT_EQ(a->monthlyFee(), dec("24"));

    // The balance is now 3602 + 6 - 2 = 3606, already under the new minimum, so even a withdrawal
    // of 1 is refused.
    a->setValueForKey(QStringLiteral("minimumBalance"), Value(dec("5000")));
    EXPECT_THROW(a->withdraw(dec("1"), ymd(2010, 2, 2)), OutOfMoneyException);
}

// The account's own events over a year against the compound interest worked out here: each
// period's interest rounded to the cent (banker's rounding) and added to the balance.
TEST_F(AccountRun, AYearOfDailyAndMonthlyInterestCompoundsPerPeriod) {
    struct Case {
        int rule;
        int periods;
        int events;
    };
    // 2010 has 365 days, so the daily and the monthly rule both cover exactly one year and end on
    // the same date, 1 January 2011.
    for (const Case c : {Case{repeat::stored(repeat::Rule::EveryDay), 365, 365},
                         Case{repeat::stored(repeat::Rule::EveryMonth), 12, 12}}) {
        SCOPED_TRACE(c.periods);
        b.context().rollback();
        ManagedAccountObject* a = inRun(
            account("Savings", "10000.00",
                    {{"apr", dec("4.75")}, {"annualFee", dec("24")}, {"repeatMultiplier", 1}}, "0", c.rule));
        ASSERT_EQ(a->multiplierForCompounding(), Decimal(c.periods));
        // The fee is rounded per period, so a year of fees need not add up to 24: daily it is 24 /
        // 365, rounded to 0.07, and monthly it is 2.00.
        const Decimal fee = (dec("24") / Decimal(c.periods)).rounded(2, Decimal::Rounding::Bankers);
        Decimal expected = dec("10000.00");
        Decimal totalInterest;
        for (int i = 0; i < c.events; ++i) {
            const Day date = a->eventDate();
            const Decimal interest = (expected * dec("4.75") / Decimal(100) / Decimal(c.periods))
                                         .rounded(2, Decimal::Rounding::Bankers);
            totalInterest = totalInterest + interest;
            // Interest is worked out on the balance before this period's fee is taken. The first
            // month earns 39.58 on 10000 and ends at 10037.58, which is what the second month
            // earns on.
            expected = expected + interest - fee;
            const ReportRows rows = a->performActionOnDate(date, 0, {});
            ASSERT_EQ(rows.size(), 1u) << i;
            EXPECT_EQ(rows.front().interest, interest) << i;
            // Performing the event does not move the account's date. Without this step the next
            // turn would read the same `eventDate` again.
            a->advanceToNextDateWithOptions({});
            EXPECT_EQ(a->balanceOnDate().balanceBefore(date.addingDays(1)), expected) << i;
        }
        EXPECT_EQ(a->balance(), expected);
        EXPECT_EQ(a->eventDate(), ymd(2011, 1, 1));
        EXPECT_LT(dec("440"), totalInterest); // about 4.86 % a year on 10 000
    }
}

TEST_F(AccountRun, RollingBackRestoresTheBalanceFromBeforeTheDayAndPrunesLater) {
    ManagedAccountObject* a =
        inRun(account("Checking", "100", {}, "0", repeat::stored(repeat::Rule::EveryMonth), ymd(2010, 3, 1)));
    a->deposit(dec("10"), ymd(2010, 3, 1));
    a->deposit(dec("20"), ymd(2010, 3, 5));
    a->deposit(dec("40"), ymd(2010, 3, 9));
    // Of 100 + 10 + 20 + 40, the deposit of the 9th falls away and 130 remains. The later entry
    // still exists at this point, and `futureImperfect` stays set until the deposit on the 7th
    // prunes it.
    a->rollbackToBeforeDate(ymd(2010, 3, 6));
    EXPECT_EQ(a->balance(), dec("130"));
    EXPECT_TRUE(a->futureImperfect());
    EXPECT_TRUE(a->balanceOnDate().hasEntryOn(ymd(2010, 3, 9))); // kept until the next write
    a->deposit(dec("5"), ymd(2010, 3, 7));
    EXPECT_FALSE(a->balanceOnDate().hasEntryOn(ymd(2010, 3, 9)));
    EXPECT_EQ(a->balanceOnDate().balanceBefore(ymd(2010, 3, 8)), dec("135"));
    EXPECT_FALSE(a->futureImperfect());
}

// A year of events with deposits and withdrawals between them; rolled back to a middle date
// and replayed, the account gives the same rows and balances.
TEST_F(AccountRun, RollingBackToAMiddleDateAndReplayingGivesTheSameRowsAndBalances) {
    ManagedAccountObject* a = inRun(account(
        "Checking", "2500", {{"apr", dec("3")}, {"annualFee", dec("60")}, {"minimumBalance", dec("100")}}));
    struct Step {
        ReportRows rows;
        Decimal balance;
    };
    // One month: the interest event on the 1st, then pay day and rent.
    auto month = [&](int m) {
        const Day event = a->eventDate();
        // The event must come before the month's deposit and withdrawal. In January it adds 6.25
        // interest on 2500 and takes a fee of 5.00.
        Step step{a->performActionOnDate(event, 0, {}), {}};
        a->advanceToNextDateWithOptions({});
        a->deposit(dec("1200"), ymd(2010, m, 15));
        a->withdraw(dec("1150.50"), ymd(2010, m, 20));
        step.balance = *a->balance();
        return step;
    };
    std::vector<Step> first;
    for (int m = 1; m <= 12; ++m)
        first.push_back(month(m));
    // The rollback has to restore the event date as well as the balance, because `month` reads its
    // date from the account when the replay starts.
    EXPECT_EQ(a->rollbackToBeforeDate(ymd(2010, 6, 1)), ymd(2010, 6, 1));
    EXPECT_EQ(a->balance(), first[4].balance); // the end of May
    std::vector<Step> replay;
    for (int m = 6; m <= 12; ++m)
        replay.push_back(month(m));
    // The replay starts in June, so its index 0 matches index 5 of the first pass, and the trace
    // prints the month number.
    for (std::size_t i = 0; i < replay.size(); ++i) {
        SCOPED_TRACE(i + 6);
        EXPECT_EQ(replay[i].rows, first[i + 5].rows);
        EXPECT_EQ(replay[i].balance, first[i + 5].balance);
    }
    EXPECT_EQ(a->rollbackToLastDate(), ymd(2010, 12, 1));
    EXPECT_EQ(a->balance(), first[10].balance); // the end of November
}

// The count over a context includes the archived account at -5 and gives 2, while the total leaves
// that account out and gives -0.01. A balance of 0.00 is not negative, so the explicit list of two
// accounts counts one.
TEST_F(AccountRun, CountsAndTotalsOfAccounts) {
    ManagedAccountObject* a = account("A", "0");
    ManagedAccountObject* c = account("C", "0");
    ManagedAccountObject* archived = account("Old", "0");
    b.set(archived, {{"archived", true}});
    roc = ReportObjectContext::make(b.context());
    roc->counterpartAs(a)->setBalance(dec("-0.01"));
    roc->counterpartAs(c)->setBalance(dec("0.00"));
    roc->counterpartAs(archived)->setBalance(dec("-5"));
    EXPECT_EQ(ManagedAccountObject::negativeAccountBalancesInContext(&roc->context()), 2u);
    EXPECT_EQ(
        ManagedAccountObject::negativeAccountBalancesForAccounts({roc->counterpart(a), roc->counterpart(c)}),
        1u);
    EXPECT_EQ(ManagedAccountObject::totalFundsInContext(&roc->context()), dec("-0.01"));
}

} // namespace
