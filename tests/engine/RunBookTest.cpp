// The run's pure parts: completing rows with running totals and snapshots, the consistency
// check, and the repair book of overpayments, overrides and minimum-only days.

#include <algorithm>
#include <climits>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "engine/RunRepair.h"
#include "engine/RunTotals.h"
#include "support/TestValues.h"

using namespace vz;
using namespace vz::test;

namespace {

// Builds a debt row as it looks before the totals are completed. With "1000", "10", "110" the
// principal is 110 - 10 = 100, the final balance 1000 + 10 - 110 = 900 and the change in debt
// -100.
ReportRow debtRow(const char* debt, Day date, const char* start, const char* interest, const char* payment) {
    ReportRow row;
    row.date = date;
    row.isDebt = true;
    row.isActiveDebt = true;
    row.originalEvent = QString::fromLatin1(debt);
    row.account = QStringLiteral("Checking");
    row.interest = dec(interest);
    row.editDetails().debtPayment = dec(payment);
    row.amount = dec(payment);
    row.editDetails().amountTowardsPrincipal = dec(payment) - dec(interest);
    row.editDetails().overpayment = Decimal();
    // The to-date fields start with this row's own figures. Completing the row adds the debt's
    // earlier totals: a Card row with 9.60 of interest after one with 10 ends up at 19.60.
    row.editDetails().interestToDate = dec(interest);
    row.editDetails().amountToDate = dec(payment);
    row.editDetails().amountTowardsPrincipalToDate = *row.details().amountTowardsPrincipal;
    row.editDetails().overpaymentsToDate = Decimal();
    row.startBalance = dec(start);
    row.finalBalance = dec(start) + dec(interest) - dec(payment);
    row.editDetails().totalDebtsDelta = *row.finalBalance - *row.startBalance;
    // A row that neither pays nor accrues anything is invisible. Tests pass zeros for both to get
    // a row that enters the histories but not the report.
    row.isVisible = !(row.amount->isZero() && row.interest->isZero());
    return row;
}

// Feeds rows one at a time through RunTotals::completeRow, in the way a run does, and keeps those
// it accepts, so that each test can look at how a row's totals follow from the rows before it.
class Totals : public ::testing::Test {
public:
    // The context as it stands after the first row's payment.
    run::ContextTotals context{
        [] { return dec("900"); }, [] { return dec("500"); }, [] { return dec("2000"); },
        [] {
            return std::vector<DebtSnapshot::Entry>{{QStringLiteral("Card"), dec("900"), {}},
                                                    {QStringLiteral("Loan"), dec("0"), {}}};
        }};
    // The balances before any row, overall and per debt. Initial balances and the percentage
    // outstanding are measured against them.
    run::RunTotals totals{dec("1000"),
                          {{QStringLiteral("Card"), dec("1000")}, {QStringLiteral("Loan"), dec("0")}}};
    ReportRows kept;
    // Handed to completeRow by reference and updated there, so it carries the current total debt
    // from one row to the next.
    Decimal runningDebt = dec("1000");

    // The row is taken by value because completeRow fills in its totals. The pointer to the last
    // kept row is used only during that call, before push_back can move the rows in memory.
    void add(ReportRow row) {
        if (totals.completeRow(row, kept.empty() ? nullptr : &kept.back(), runningDebt, context))
            kept.push_back(std::move(row));
    }
};

TEST_F(Totals, RowsChainTheirTotalsOnTheLastKeptRow) {
    add(debtRow("Card", ymd(2011, 1, 10), "1000", "10", "110"));
    // A copy, since later calls to add may reallocate kept, and the copy also shows that later
    // rows leave this row's snapshot alone.
    const ReportRow first = kept.back();
    EXPECT_EQ(first.details().totalInterestToDate, dec("10")); // 0 plus its own interest
    EXPECT_EQ(first.totalDebtsCalculator, dec("900"));         // the context's total: no earlier row
    EXPECT_EQ(first.totalFunds, dec("2000"));
    EXPECT_EQ(first.details().initialBalance, dec("1000"));
    // 900 outstanding of the initial 1000.
    EXPECT_EQ(first.details().percentOutstanding, dec("0.9"));
    EXPECT_EQ(first.order, 0);
    ASSERT_TRUE(first.debtSnapshot);
    EXPECT_EQ(first.debtSnapshot->startingDebt, dec("1000"));

    // The income raises its account by 2390 - 1890 = 500, so the funds go from 2000 to 2500. It
    // has no change in debt, so the total debt carries over and the totalDebts detail stays
    // absent.
    ReportRow income;
    income.date = ymd(2011, 1, 12);
    income.isIncome = true;
    income.isVisible = true;
    income.accountStartBalance = dec("1890");
    income.accountFinalBalance = dec("2390");
    add(income);
    EXPECT_EQ(kept.back().totalDebtsCalculator, dec("900"));
    EXPECT_FALSE(kept.back().details().totalDebts);
    EXPECT_EQ(kept.back().totalFunds, dec("2500"));
    EXPECT_EQ(kept.back().debtSnapshot, first.debtSnapshot); // the same list

    // A purchase charged to the card: the account balances here are the debt's own, 900 to 960.
    // The debt rises by 60 while the funds stay at 2500, which leaves a net worth of 2500 - 960 =
    // 1540.
    ReportRow charge;
    charge.date = ymd(2011, 1, 13);
    charge.isVisible = true;
    charge.paidFromDebt = true;
    charge.account = QStringLiteral("Card");
    charge.accountStartBalance = dec("900");
    charge.accountFinalBalance = dec("960");
    charge.editDetails().totalDebtsDelta = dec("60");
    add(charge);
    EXPECT_EQ(kept.back().totalDebtsCalculator, dec("960"));
    EXPECT_EQ(kept.back().details().totalDebts, dec("960"));
    EXPECT_EQ(kept.back().totalFunds, dec("2500")); // a charge moves no money out of the accounts
    EXPECT_EQ(kept.back().netWorth, dec("1540"));
    EXPECT_EQ(kept.back().debtSnapshot->balance(0), dec("960"));
    EXPECT_EQ(first.debtSnapshot->balance(0), dec("900")); // the copy's balance is its own
    EXPECT_EQ(kept.back().debtSnapshot->name(1), QStringLiteral("Loan"));
    EXPECT_EQ(runningDebt, dec("960"));

    add(debtRow("Loan", ymd(2011, 1, 14), "0", "0", "0")); // invisible: counted, not kept
    EXPECT_EQ(kept.size(), 3U);
    // The starting zero and the entry of the invisible row. Were such rows left out of the
    // history, rolling back by date would no longer match the rows that were run.
    EXPECT_EQ(totals.debtTotals(QStringLiteral("Loan"))->size(), 2U);
    add(debtRow("Card", ymd(2011, 2, 10), "960", "9.60", "109.60"));
    EXPECT_EQ(kept.back().details().totalInterestToDate, dec("19.60"));
    EXPECT_EQ(kept.back().details().interestToDate, dec("19.60"));
    EXPECT_EQ(kept.back().totalDebtsCalculator, dec("860"));
    // The order counts kept rows only, so the invisible Loan row leaves no gap in the numbering.
    EXPECT_EQ(kept.back().order, 3);
    EXPECT_TRUE(run::consistencyCheckReportRows(kept));
}

TEST_F(Totals, RowsThatChangeNoDebtMoveOnlyTheFundsAndTheNetWorth) {
    add(debtRow("Card", ymd(2011, 1, 10), "1000", "10", "110"));
    // A row with no change in debt and no details, only the balances of an account before and
    // after.
    const auto accountRow = [](Day date, const char* start, const char* final, bool visible) {
        ReportRow row;
        row.date = date;
        row.isVisible = visible;
        row.accountStartBalance = dec(start);
        row.accountFinalBalance = dec(final);
        return row;
    };
    add(accountRow(ymd(2011, 1, 11), "1890", "1880.25", true)); // a bill: 9.75 leaves the accounts
    // This account loses 100, yet the funds must stay at 1990.25, because a transfer only moves
    // money between accounts.
    ReportRow transfer = accountRow(ymd(2011, 1, 12), "1880.25", "1780.25", true);
    transfer.isTransfer = true; // the money stays in the accounts
    add(transfer);
    add(accountRow(ymd(2011, 1, 13), "1780.25", "1700", false)); // invisible: not kept
    ASSERT_EQ(kept.size(), 3U);
    // The bill takes the funds from 2000 to 1990.25, and with the debt still at 900 the net worth
    // falls to 1090.25. The transfer repeats both figures.
    const struct {
        const char* funds;
        const char* netWorth;
    } expected[] = {{"2000", "1100"}, {"1990.25", "1090.25"}, {"1990.25", "1090.25"}};
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kept[i].totalFunds, dec(expected[i].funds));
        EXPECT_EQ(kept[i].netWorth, dec(expected[i].netWorth));
        EXPECT_EQ(kept[i].totalDebtsCalculator, dec("900"));
        EXPECT_EQ(kept[i].totalAvailableCreditCalculator, dec("500"));
        EXPECT_EQ(kept[i].debtSnapshot, kept[0].debtSnapshot);
        EXPECT_EQ(kept[i].order, static_cast<std::int64_t>(i));
        // Details are created on first edit. Completing a row without a change in debt must not
        // create them, so only the debt row at index 0 has any.
        EXPECT_EQ(kept[i].hasDetails(), i == 0);
    }
    EXPECT_EQ(runningDebt, dec("900"));
}

TEST_F(Totals, EachDebtRowCopiesTheSnapshotWithItsOwnNewBalanceOnly) {
    add(debtRow("Card", ymd(2011, 1, 10), "1000", "10", "110"));
    // Loan starts at 500 here although the context gave 0. The snapshot takes the row's final
    // balance, 500 + 5 - 50 = 455, and does not apply a change to the old entry.
    add(debtRow("Loan", ymd(2011, 1, 11), "500", "5", "50"));
    add(debtRow("Card", ymd(2011, 2, 10), "900", "9", "109"));
    add(debtRow("Loan", ymd(2011, 2, 11), "455", "4.55", "49.55"));
    // One line per kept row, Card then Loan. Each line differs from the one above only in the debt
    // that was paid.
    const char* const expected[][2] = {{"900", "0"}, {"900", "455"}, {"800", "455"}, {"800", "410"}};
    ASSERT_EQ(kept.size(), std::size(expected));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(kept[i].debtSnapshot);
        ASSERT_EQ(kept[i].debtSnapshot->size(), 2U);
        EXPECT_EQ(kept[i].debtSnapshot->balance(0), dec(expected[i][0]));
        EXPECT_EQ(kept[i].debtSnapshot->balance(1), dec(expected[i][1]));
        EXPECT_EQ(kept[i].debtSnapshot->name(1), QStringLiteral("Loan"));
    }
}

TEST_F(Totals, RollingBackTruncatesEveryHistoryIncludingInvisibleRows) {
    add(debtRow("Card", ymd(2011, 1, 10), "1000", "10", "110"));
    add(debtRow("Card", ymd(2011, 2, 10), "900", "0", "0")); // invisible, history 0, 10, 10
    add(debtRow("Card", ymd(2011, 3, 10), "900", "10", "110"));
    EXPECT_EQ(totals.total(0), dec("20"));
    // The day itself is included: the entries of 10 February and 10 March both go, which leaves
    // the 10 from January. Column 0 holds the interest, hence 20 before the rollback.
    totals.rollback(ymd(2011, 2, 10));
    EXPECT_EQ(totals.total(0), dec("10"));
    totals.rollback(ymd(2011, 1, 10));
    // Rolling back to the first row's day leaves just the starting zero, in the overall history
    // and in the debt's own one.
    EXPECT_EQ(totals.total(0), Decimal());
    EXPECT_EQ(totals.debtTotals(QStringLiteral("Card"))->current(0), Decimal());
}

TEST(TotalHistory, TruncatingDropsEverythingFromTheFirstEntryDatedOnOrAfterTheDay) {
    struct Case {
        std::vector<int> days; // of January 2011, in push order
        int from;
        std::size_t kept; // entries left, the starting 0 included
    };
    // In the first case the starting 0 and day 1 remain, since both entries of day 5 go with day
    // 9. A day after the last entry drops nothing, and the first entry's own day drops all but the
    // starting 0.
    const Case cases[] = {
        {{1, 5, 5, 9}, 5, 2},
        {{1, 5, 9}, 10, 4},
        {{1, 5, 9}, 1, 1},
        // Out of date order: an earlier entry after the first one dropped goes too.
        {{1, 9, 5}, 6, 2},
        {{9, 1}, 5, 1},
    };
    for (const Case& c : cases) {
        run::TotalsHistory<1> history;
        // The pushed values count 1, 2, 3 and so on, so the current value after truncating must be
        // the number of entries left minus one.
        int value = 0;
        for (int d : c.days)
            history.push(ymd(2011, 1, d), {Decimal(++value)});
        history.truncateFrom(ymd(2011, 1, c.from));
        EXPECT_EQ(history.size(), c.kept) << c.from;
        EXPECT_EQ(history.current(), Decimal(static_cast<int>(c.kept) - 1)) << c.from;
    }
}

// A long history, written as runs write it (mostly in date order, several entries a day,
// some out of order, truncations deep and shallow, in a batch and without one), reads as a
// plain list of every push truncated by the same rule does, across its chunks.
TEST(TotalHistory, LongHistoryReadsAsThePlainListOfItsPushes) {
    // A fixed seed repeats the same sequence of steps on each run, so a failing step can be
    // reproduced from its number.
    std::mt19937 random(29);
    for (const bool inBatch : {true, false}) {
        // Declared before the history, so that it is destroyed after it and covers the history's
        // whole life.
        std::optional<BlockBatch> batch;
        if (inBatch) batch.emplace();
        run::TotalsHistory<2> history;
        // The first entry stands for the history's starting zeros. Its day is lower than any day
        // used here, and the search for the cut begins after it, so it is never erased.
        std::vector<std::pair<int, run::TotalsHistory<2>::Values>> plain{{INT32_MIN, {}}};
        int last = 0;
        for (int step = 0; step < 5000; ++step) {
            SCOPED_TRACE(step);
            // Of 100 picks, 0 truncates up to 1999 days back, 1 to 3 truncate up to 29 days back,
            // 97 to 99 push up to 49 days back, and the rest push in date order.
            const unsigned pick = random() % 100;
            if (pick < 4) {
                const int from = last - static_cast<int>(random() % (pick < 1 ? 2000 : 30));
                history.truncateFrom(Day::fromDayCount(from));
                const auto cut = std::find_if(plain.begin() + 1, plain.end(),
                                              [from](const auto& entry) { return !(entry.first < from); });
                plain.erase(cut, plain.end());
                // Later pushes go on from the cut, as a run replays from the day it rolled back
                // to.
                last = from;
            } else {
                int day = last + static_cast<int>(random() % 3); // the same day or one of the next two
                if (pick >= 97) day = last - static_cast<int>(random() % 50); // out of order
                // An entry out of order must not pull the date back for the pushes after it.
                last = std::max(last, day);
                // Opposite signs make a mix-up of the two columns show as a wrong value.
                const run::TotalsHistory<2>::Values values = {Decimal(step), Decimal(-step)};
                history.push(Day::fromDayCount(day), values);
                plain.emplace_back(day, values);
            }
            ASSERT_EQ(history.current(0), plain.back().second[0]);
            ASSERT_EQ(history.current(1), plain.back().second[1]);
        }
    }
}

TEST(ConsistencyCheck, FindsABreakInADebtsOrAnAccountsChain) {
    // The second row starts at 900, where the first one ended: 1000 + 10 - 110.
    const ReportRows good = {debtRow("Card", ymd(2011, 1, 10), "1000", "10", "110"),
                             debtRow("Card", ymd(2011, 2, 10), "900", "9", "109")};
    EXPECT_TRUE(run::consistencyCheckReportRows(good));
    EXPECT_TRUE(run::consistencyCheckReportRows({}));
    ReportRows debtBreak = good;
    debtBreak[1].startBalance = dec("901");
    EXPECT_FALSE(run::consistencyCheckReportRows(debtBreak));
    ReportRows accountBreak = good;
    // Both rows name the same account, so the second has to start at the 390 the first left. At
    // 391 the check fails although the debt's own chain is intact.
    accountBreak[0].accountStartBalance = dec("500");
    accountBreak[0].accountFinalBalance = dec("390");
    accountBreak[1].accountStartBalance = dec("391");
    EXPECT_FALSE(run::consistencyCheckReportRows(accountBreak));
    accountBreak[1].accountStartBalance = dec("390");
    EXPECT_TRUE(run::consistencyCheckReportRows(accountBreak));

    // A charge to the debt continues the debt's chain, not an account's.
    ReportRow charge;
    charge.account = QStringLiteral("Card");
    charge.paidFromDebt = true;
    // 800 is where the second Card row ended: 900 + 9 - 109.
    charge.accountStartBalance = dec("800");
    charge.accountFinalBalance = dec("850");
    ReportRows charged = good;
    charged.push_back(charge);
    EXPECT_TRUE(run::consistencyCheckReportRows(charged));
    charged.back().accountStartBalance = dec("799");
    EXPECT_FALSE(run::consistencyCheckReportRows(charged));
    // A row of a known chain without a starting balance breaks it.
    charged.back().accountStartBalance.reset();
    EXPECT_FALSE(run::consistencyCheckReportRows(charged));
}

TEST(ConsistencyCheck, ManyAccountsInterleavedKeepTheirOwnChains) {
    // Rows of one account share its name's string data; a copy of the name in another buffer
    // is the same account. More accounts than fit any small table.
    constexpr int kAccounts = 200;
    std::vector<QString> names;
    for (int i = 0; i < kAccounts; ++i)
        names.push_back(QStringLiteral("Account %1").arg(i));
    auto row = [](const QString& name, int start, int final) {
        ReportRow r;
        r.account = name;
        r.accountStartBalance = Decimal(start);
        r.accountFinalBalance = Decimal(final);
        return r;
    };
    ReportRows rows;
    // Account i goes from i + pass to i + pass + 1, so each account continues its own chain while
    // its neighbours hold different balances. Confusing two accounts would show as a break.
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < kAccounts; ++i) {
            // The middle pass builds each name from its characters, which gives it a buffer of its
            // own.
            const QString name = pass == 1 ? QString(names[i].data(), names[i].size()) : names[i];
            rows.push_back(row(name, i + pass, i + pass + 1));
        }
    EXPECT_TRUE(run::consistencyCheckReportRows(rows));
    // One break sits in the middle pass, where the name is in another buffer, and one in the very
    // last row, so neither a lookup by buffer nor an early stop would find both.
    for (std::size_t at : {std::size_t{kAccounts + 7}, rows.size() - 1}) {
        ReportRows broken = rows;
        broken[at].accountStartBalance = *broken[at].accountStartBalance + Decimal(1);
        EXPECT_FALSE(run::consistencyCheckReportRows(broken)) << at;
    }
    // Rows copied from one row share its name's box, as an item's rows do.
    ReportRows shared;
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < kAccounts; ++i) {
            // Later passes copy the row from the first pass and change only its balances, so the
            // account name stays shared.
            ReportRow r = pass == 0 ? row(names[i], 0, 0) : shared[static_cast<std::size_t>(i)];
            r.accountStartBalance = Decimal(i + pass);
            r.accountFinalBalance = Decimal(i + pass + 1);
            shared.push_back(std::move(r));
        }
    ASSERT_TRUE(shared[kAccounts + 3].account.sharesBoxWith(shared[3].account));
    EXPECT_TRUE(run::consistencyCheckReportRows(shared));
    // Account 3 ended the second pass at 5, so a start of 0 breaks its chain.
    shared[2 * kAccounts + 3].accountStartBalance = Decimal(0);
    EXPECT_FALSE(run::consistencyCheckReportRows(shared));
    // A name that is a prefix of another is another account.
    ReportRows prefixed = {row(QStringLiteral("Card"), 0, 5), row(QStringLiteral("Card 2"), 9, 1),
                           row(QStringLiteral("Card"), 5, 6)};
    EXPECT_TRUE(run::consistencyCheckReportRows(prefixed));
}

// ---- the repair book

ReportRow overpaid(std::int64_t actor, Day date, const char* amount, const char* overpayment) {
    // A logged overpayment: the amount includes the overpayment, so "500" with "400" leaves 100
    // that cannot be taken back.
    ReportRow row;
    row.actor = ObjectId{actor};
    row.date = date;
    row.originalEvent = QStringLiteral("Debt %1").arg(actor);
    row.amount = dec(amount);
    row.editDetails().debtPayment = dec(amount);
    row.editDetails().overpayment = dec(overpayment);
    row.hasOverpayment = true;
    return row;
}

TEST(DaySet, HoldsExactlyTheDaysInsertedWhereverTheyFall) {
    // Out of order, across 64-day words, on both sides of the first day, before the epoch and
    // at the sentinels far from every other day.
    const std::vector<Day> days = {ymd(2011, 3, 1),      ymd(2011, 3, 2),       ymd(2011, 1, 1),
                                   ymd(2012, 7, 4),      ymd(1969, 12, 31),     Day::fromDayCount(-64),
                                   Day::fromDayCount(0), Day::fromDayCount(63), Day::fromDayCount(64),
                                   Day::never(),         Day::distantPast()};
    run::DaySet set;
    EXPECT_FALSE(set.contains(ymd(2011, 3, 1)));
    for (Day day : days)
        set.insert(day);
    for (Day day : days) {
        EXPECT_TRUE(set.contains(day)) << day.dayCount();
        for (Day neighbour : {day.addingDays(-1), day.addingDays(1)}) {
            // A neighbour that was inserted itself, such as day 64 next to day 63, says nothing
            // about stray days and is skipped.
            if (std::find(days.begin(), days.end(), neighbour) == days.end()) {
                EXPECT_FALSE(set.contains(neighbour)) << neighbour.dayCount();
            }
        }
    }
}

TEST(RepairBook, TakesBackOverpaymentsNewestFirstAndMarksTheAccountsMinimumDays) {
    run::RepairBook book;
    const QString x = QStringLiteral("X");
    const QString y = QStringLiteral("Y");
    // With nothing logged there is no day to replay from, so the result is empty.
    EXPECT_FALSE(book.takeBackOverpayments(x, dec("100"), ymd(2011, 3, 20)));
    EXPECT_FALSE(book.holdsDay(ymd(2011, 3, 1)));

    book.logOverpayment(x, overpaid(1, ymd(2011, 3, 1), "500", "400"));
    book.logOverpayment(x, overpaid(2, ymd(2011, 3, 10), "300", "150"));
    book.logOverpayment(y, overpaid(3, ymd(2011, 3, 10), "600", "500"));
    // 150 of the newest, the remaining 50 of the older; the replay starts at the older.
    EXPECT_EQ(book.takeBackOverpayments(x, dec("200"), ymd(2011, 3, 20)), ymd(2011, 3, 1));
    // The older entry leaves the log too, although only 50 of its 400 was needed, because its day
    // is replayed.
    EXPECT_TRUE(book.overpayments(x).empty());
    EXPECT_EQ(book.overpayments(y).size(), 1U);

    auto amountOf = [&](std::int64_t actor, const QString& account, Day day) {
        return book.overrideFor(ObjectId{actor}, account, day).amount;
    };
    // 500 minus the 50 taken back. The replay's first day keeps this amount for the record and is
    // not a minimum day.
    EXPECT_EQ(amountOf(1, x, ymd(2011, 3, 1)), run::AmountOverride(dec("450")));
    EXPECT_EQ(amountOf(2, x, ymd(2011, 3, 10)), run::AmountOverride(run::MinimumAmount{})); // a minimum day
    // Actor 5 has no entry in the book; the minimum applies to whatever is paid from the account
    // between the replay's first day and the failing day.
    EXPECT_EQ(amountOf(5, x, ymd(2011, 3, 2)), run::AmountOverride(run::MinimumAmount{}));
    EXPECT_FALSE(amountOf(5, x, ymd(2011, 3, 20))); // the failing day itself is not one
    EXPECT_FALSE(amountOf(5, x, ymd(2011, 3, 1)));
    // Another account's events keep their own amounts on those days.
    EXPECT_FALSE(amountOf(3, y, ymd(2011, 3, 10)));
    // Overrides belong to the record, not to a name another record shares.
    EXPECT_FALSE(amountOf(7, y, ymd(2011, 3, 1)));

    // The days the book tells anything are exactly the days it holds.
    for (Day day = ymd(2011, 2, 27); day < ymd(2011, 3, 23); day = day.addingDays(1)) {
        bool told = false;
        for (std::int64_t actor = 1; actor <= 7; ++actor)
            for (const QString& account : {x, y}) {
                const run::EventOverride o = book.overrideFor(ObjectId{actor}, account, day);
                told = told || o.amount || o.cannotBeReduced;
            }
        EXPECT_EQ(book.holdsDay(day), told) << day.isoText().toStdString();
    }

    // The rollback includes its own day, so the entry of 10 March goes.
    book.rollbackLog(ymd(2011, 3, 10));
    EXPECT_TRUE(book.overpayments(y).empty());
}

TEST(RepairBook, AnAccountIsItsNameWhateverStringHoldsIt) {
    run::RepairBook book;
    const QString xy = QStringLiteral("XY");
    // "X" in string data of its own, and "X" at the start of the data of "XY".
    const QString x = QString::fromLatin1("X");
    // fromRawData makes no copy, so xy has to outlive this string. Its data starts like that of xy
    // and differs only in length.
    const QString xInXy = QString::fromRawData(xy.constData(), 1);
    book.logOverpayment(x, overpaid(1, ymd(2011, 3, 1), "500", "400"));
    book.logOverpayment(xInXy, overpaid(2, ymd(2011, 3, 2), "300", "200"));
    EXPECT_EQ(book.overpayments(QStringLiteral("X")).size(), 2U);
    EXPECT_TRUE(book.overpayments(xy).empty());
    // The newest gives its whole 200 and the older one the other 50. This works only if both
    // spellings of the name reached the same log.
    EXPECT_EQ(book.takeBackOverpayments(QStringLiteral("X"), dec("250"), ymd(2011, 3, 10)), ymd(2011, 3, 1));
    EXPECT_EQ(book.overrideFor(ObjectId{5}, xInXy, ymd(2011, 3, 3)).amount,
              run::AmountOverride(run::MinimumAmount{}));
    EXPECT_FALSE(book.overrideFor(ObjectId{5}, xy, ymd(2011, 3, 3)).amount);
}

TEST(RepairBook, AForcedAmountHoldsOnMinimumDaysAndCannotBeReduced) {
    run::RepairBook book;
    const QString x = QStringLiteral("X");
    book.logOverpayment(x, overpaid(1, ymd(2011, 3, 1), "500", "400"));
    book.forceAmount(ObjectId{9}, ymd(2011, 3, 5), dec("250"));
    EXPECT_TRUE(book.holdsDay(ymd(2011, 3, 5)));
    EXPECT_FALSE(book.holdsDay(ymd(2011, 3, 4)));
    // The minimum days now run from 2 to 19 March and include the forced day, which sets the two
    // rules against each other.
    EXPECT_EQ(book.takeBackOverpayments(x, dec("100"), ymd(2011, 3, 20)), ymd(2011, 3, 1));
    const run::EventOverride forced = book.overrideFor(ObjectId{9}, x, ymd(2011, 3, 5));
    EXPECT_EQ(forced.amount, run::AmountOverride(dec("250")));
    EXPECT_TRUE(forced.cannotBeReduced);
    EXPECT_EQ(book.forcedAmount(ObjectId{9}, ymd(2011, 3, 5)), dec("250"));
    // Taking back gave actor 1 an override, but not a forced one, so it is not reported here and
    // may still be reduced.
    EXPECT_FALSE(book.forcedAmount(ObjectId{1}, ymd(2011, 3, 1)));
    EXPECT_FALSE(book.overrideFor(ObjectId{1}, x, ymd(2011, 3, 1)).cannotBeReduced);
}

TEST(RepairBook, ADayAskedAboutBeforeItsEntriesWereMadeAnswersWithThem) {
    // Each day is asked about first with nothing held, then after an entry is made for it.
    run::RepairBook book;
    const QString x = QStringLiteral("X");
    const Day forcedDay = ymd(2011, 3, 5);
    const Day overpaidDay = ymd(2011, 3, 1);
    // Asking first matters: an answer of nothing that was remembered for the day would hide the
    // entry made next.
    EXPECT_FALSE(book.overrideFor(ObjectId{9}, x, forcedDay).amount);
    book.forceAmount(ObjectId{9}, forcedDay, dec("250"));
    EXPECT_EQ(book.overrideFor(ObjectId{9}, x, forcedDay).amount, run::AmountOverride(dec("250")));
    book.logOverpayment(x, overpaid(1, overpaidDay, "500", "400"));
    // Logging alone changes no amount. The override appears only once the overpayment is taken
    // back, as 500 - 100 = 400.
    EXPECT_FALSE(book.overrideFor(ObjectId{1}, x, overpaidDay).amount);
    EXPECT_EQ(book.takeBackOverpayments(x, dec("100"), ymd(2011, 3, 20)), overpaidDay);
    EXPECT_EQ(book.overrideFor(ObjectId{1}, x, overpaidDay).amount, run::AmountOverride(dec("400")));
}

} // namespace
