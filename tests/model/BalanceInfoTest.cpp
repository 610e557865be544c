/*
 * Checks a running balance tally and a per-day balance history against simpler computations that
 * act as the oracle. Transaction effects go into a BalanceAccumulator through add, addAll and
 * remove, and info() must then equal computeBalanceInfo over the same effects in day order. It
 * returns an optional, which is empty while an unknown effect is present. BalanceHistory is
 * checked first with a few fixed days, then against a sorted vector that gets the same edits. The
 * random tests use fixed seeds, so a failing step can be reproduced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "model/BalanceInfo.h"
#include "support/TestValues.h"

using namespace vz;
using vz::test::dec;
using vz::test::ymd;

namespace {

// A counted effect: the delta, whether the transaction is cleared, its date.
TransactionEffect c(const Decimal& delta, bool cleared, const Day& date) {
    // The factory takes the day before the cleared flag, the reverse of this helper's order.
    return TransactionEffect::counted(delta, date, cleared);
}
// Compares days only, so stable_sort keeps effects of the same day in the order they were given.
bool earlier(const TransactionEffect& a, const TransactionEffect& b) {
    return a.date < b.date;
}

TEST(BalanceInfo, EmptyInfoHasZeroSumsAndEmptyDictionaries) {
    const BalanceInfo empty = *BalanceAccumulator().info();
    for (const QString& key : BalanceInfo::keys()) {
        const Value v = empty.value(key);
        // The key's prefix decides the expected kind: keys starting with "date" hold per-day
        // dictionaries, the rest hold decimal sums.
        if (key.startsWith(QStringLiteral("date")))
            EXPECT_TRUE(v.toMap().empty()) << key.toStdString();
        else
            EXPECT_EQ(v.toDecimal(), Decimal()) << key.toStdString();
    }
    // An unknown key gives a null value, which callers can tell apart from a sum of zero.
    EXPECT_TRUE(empty.value(QStringLiteral("nonsense")).isNull());
    EXPECT_EQ(empty, computeBalanceInfo({}));
}

TEST(BalanceInfo, SameDayCreditAndDebitAfterEarlierTransactions) {
    const Day d1 = ymd(2009, 3, 1), d2 = ymd(2009, 3, 5);
    // Day d1 nets 60 + 40 = 100 and d2 nets 50 - 20 = 30, so d2 closes at 130. Cleared amounts
    // give 60 - 20 = 40 and uncleared ones 40 + 50 = 90.
    const std::vector<TransactionEffect> ordered = {c(dec("60"), true, d1), c(dec("40"), false, d1),
                                                    c(dec("50"), false, d2), c(dec("-20"), true, d2)};
    const BalanceInfo oracle = *computeBalanceInfo(ordered);
    // dateDetails holds the running balance at the end of a day, dateDeltaDetails only that day's
    // net change.
    EXPECT_EQ(oracle.dateDetails.find(d2), dec("130"));
    EXPECT_EQ(oracle.dateDeltaDetails.find(d2), dec("30"));
    EXPECT_EQ(oracle.dateDetails.find(d1), dec("100"));
    EXPECT_EQ(oracle.credits, dec("150"));
    EXPECT_EQ(oracle.debits, dec("-20"));
    EXPECT_EQ(oracle.clearedBalance, dec("40"));
    EXPECT_EQ(oracle.unclearedBalance, dec("90"));
    EXPECT_EQ(oracle.clearedDebits, dec("-20"));
    EXPECT_EQ(oracle.unclearedDebits, dec("0"));

    BalanceAccumulator acc;
    // Fed backwards, d2 arrives before d1, so its closing balance has to rise from 30 to 130 once
    // the earlier day is added.
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it)
        acc.add(*it); // order does not matter
    EXPECT_EQ(acc.info(), oracle);

    // Through value() the days become text keys in year-month-day form, and the map has to be read
    // with those.
    const Value details = oracle.value(QStringLiteral("dateDetails"));
    EXPECT_EQ(details.toMap().at(QStringLiteral("2009-03-05")).toDecimal(), dec("130"));
    EXPECT_EQ(oracle.value(QStringLiteral("unclearedCredits")).toDecimal(), dec("90"));
}

TEST(BalanceInfo, ZeroDeltaWritesBothDateEntries) {
    const Day d = ymd(2010, 1, 2);
    BalanceAccumulator acc;
    acc.add(c(Decimal(), false, d));
    const BalanceInfo info = *acc.info();
    EXPECT_EQ(info.dateDetails.find(d), Decimal());
    EXPECT_EQ(info.dateDeltaDetails.find(d), Decimal());
    EXPECT_EQ(info.credits, Decimal());
    // The effect removed is a second, equal object, so removal goes by value. The day disappears
    // with its last effect; a net change of zero alone keeps it, as the lines above show.
    acc.remove(c(Decimal(), false, d));
    EXPECT_TRUE(acc.info()->dateDetails.isEmpty());
    EXPECT_EQ(info.dateDetails.size(), 1U); // the earlier snapshot is unchanged
}

// Adds and removes in random order; after every step the accumulator equals the
// straightforward computation over the contributions present, and every snapshot taken
// earlier still reads as it did.
TEST(BalanceInfo, AccumulatorFollowsTheOracleThroughRandomEdits) {
    std::mt19937 rng(20240611);
    const Day base = ymd(2008, 12, 30);
    std::vector<TransactionEffect> present;
    std::vector<std::pair<BalanceInfo, BalanceInfo>> snapshots; // (snapshot, its oracle)
    BalanceAccumulator acc;
    for (int step = 0; step < 600; ++step) {
        // The emptiness test comes first because the index below is taken modulo present.size(),
        // which must not be zero.
        const bool remove = !present.empty() && rng() % 3 == 0;
        if (remove) {
            const std::size_t i = rng() % present.size();
            acc.remove(present[i]);
            present.erase(present.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            // Gives -100000 to 100000 cents, that is -1000.00 to 1000.00. The cast comes before
            // the subtraction because the generator's result is unsigned and would wrap below
            // zero.
            const long long cents = static_cast<long long>(rng() % 200001) - 100000;
            // About one effect in ten is exactly zero, so days that exist without changing the
            // balance turn up among the others.
            const Decimal delta = rng() % 10 == 0 ? Decimal() : Decimal::fromMantissaExponent(cents, -2);
            const bool cleared = rng() % 2 == 0;
            // Only 40 different days for 600 steps, so many effects share a day and removals often
            // leave others behind on it.
            const TransactionEffect e =
                c(delta, cleared, base.addingDays(static_cast<long long>(rng() % 40)));
            acc.add(e);
            present.push_back(e);
        }
        // The oracle needs day order, while present keeps its own order for the random index;
        // hence the sorted copy.
        std::vector<TransactionEffect> ordered = present;
        std::stable_sort(ordered.begin(), ordered.end(), earlier);
        const BalanceInfo oracle = *computeBalanceInfo(ordered);
        const BalanceInfo info = *acc.info();
        ASSERT_EQ(info, oracle) << "step " << step;
        // Debits are stored as negative amounts, so the balance is the plain sum of credits and
        // debits.
        ASSERT_EQ(info.balance, info.credits + info.debits);
        ASSERT_EQ(info.balance, info.clearedBalance + info.unclearedBalance);
        ASSERT_EQ(acc.countedCount(), static_cast<std::int64_t>(present.size()));
        // Every fiftieth step keeps the info with its own oracle, 12 pairs in all. They are
        // compared after the last edit, when any storage shared with the live tally would have
        // shown a change.
        if (step % 50 == 0) snapshots.emplace_back(info, oracle);
    }
    for (const auto& [snapshot, oracle] : snapshots)
        EXPECT_EQ(snapshot, oracle);

    BalanceAccumulator bulk;
    bulk.addAll(present);
    EXPECT_EQ(bulk.info(), acc.info());
    bulk.addAll(present); // merging into tallies already held
    // Adding each effect twice one by one must match two bulk loads. Inside the loop c names an
    // effect and hides the helper function.
    BalanceAccumulator twice;
    for (int i = 0; i < 2; ++i)
        for (const auto& c : present)
            twice.add(c);
    EXPECT_EQ(bulk.info(), twice.info());
}

// Many days: the tallies span many chunks that split and empty; snapshots taken along the
// way keep their figures while later changes copy only what they touch.
TEST(BalanceInfo, AccumulatorOverManyDaysKeepsEverySnapshot) {
    std::mt19937 rng(99);
    const Day base = ymd(2000, 1, 1);
    std::vector<TransactionEffect> present;
    std::vector<std::pair<BalanceInfo, std::vector<TransactionEffect>>> snapshots;
    BalanceAccumulator acc;
    for (int step = 0; step < 6000; ++step) {
        // From step 4001 on, each step removes an effect as long as one is present, which shrinks
        // the tallies after the long growth phase.
        if (!present.empty() && (step > 4000 || rng() % 4 == 0)) {
            const std::size_t i = rng() % present.size();
            acc.remove(present[i]);
            // Filling the gap with the last element avoids shifting the vector. It must follow
            // acc.remove, which still reads the slot, and the changed order is harmless because
            // the effects are sorted before the comparison.
            present[i] = present.back();
            present.pop_back();
        } else {
            // The range is -400.00 to 599.99, so credits are more frequent than debits.
            const Decimal delta =
                Decimal::fromMantissaExponent(static_cast<long long>(rng() % 100000) - 40000, -2);
            const bool cleared = rng() % 3 == 0;
            const TransactionEffect e =
                c(delta, cleared, base.addingDays(static_cast<long long>(rng() % 1500)));
            acc.add(e);
            present.push_back(e);
        }
        // Stores the effects present instead of a finished oracle, so the full computation runs
        // only 13 times, at the end, and not in the loop.
        if (step % 500 == 0) snapshots.emplace_back(*acc.info(), present);
    }
    snapshots.emplace_back(*acc.info(), present);
    for (auto& [snapshot, effects] : snapshots) {
        std::stable_sort(effects.begin(), effects.end(), earlier);
        EXPECT_EQ(snapshot, computeBalanceInfo(effects));
    }
}

// A skipped effect leaves no trace; an unknown one makes the whole info unknown until it goes.
TEST(BalanceInfo, SkippedAndUnknownEffects) {
    const Day d = ymd(2010, 6, 1);
    BalanceAccumulator acc;
    acc.add(c(dec("10"), false, d));
    acc.add(TransactionEffect::skipped());
    EXPECT_EQ(acc.info(), computeBalanceInfo({c(dec("10"), false, d), TransactionEffect::skipped()}));
    EXPECT_EQ(acc.info()->balance, dec("10"));
    // The unknown effect hides the known figures without losing them: removing it below brings the
    // balance of 10 back.
    acc.add(TransactionEffect::unknown());
    EXPECT_FALSE(acc.info().has_value());
    EXPECT_FALSE(computeBalanceInfo({c(dec("10"), false, d), TransactionEffect::unknown()}).has_value());
    acc.remove(TransactionEffect::unknown());
    EXPECT_EQ(acc.info()->balance, dec("10"));
    BalanceAccumulator bulk;
    bulk.addAll({TransactionEffect::unknown(), c(dec("10"), false, d)});
    EXPECT_FALSE(bulk.info().has_value());
    // placed() gives a day and cleared flag to an effect built from its amount alone. An unknown
    // effect stays equal to a plain unknown one.
    EXPECT_EQ(TransactionEffect::counted(dec("5")).placed(d, true), c(dec("5"), true, d));
    EXPECT_EQ(TransactionEffect::unknown().placed(d, true), TransactionEffect::unknown());
}

TEST(BalanceInfo, SumOfEnvelopeInfosMergesDatesDayByDay) {
    const Day d = ymd(2011, 5, 1), only = ymd(2011, 5, 9), early = ymd(2011, 4, 1);
    BalanceAccumulator a, b;
    a.add(c(dec("40"), true, d));
    b.add(c(dec("25"), false, early));
    b.add(c(dec("35"), false, d));
    b.add(c(dec("-5"), true, only));
    BalanceInfo sum;
    sum.add(*a.info());
    sum.add(*b.info());
    EXPECT_EQ(sum.dateDetails.find(d), dec("100"));
    // Each day adds up only what the infos hold for that very day; nothing is carried forward. The
    // second envelope closes at 25 + 35 - 5 = 55 here, and the first has no entry, so the result
    // is 55 although the total balance is 95.
    EXPECT_EQ(sum.dateDetails.find(only), dec("55"));
    EXPECT_EQ(sum.dateDetails.find(early), dec("25"));
    EXPECT_EQ(sum.dateDeltaDetails.find(d), dec("75"));
    EXPECT_EQ(sum.dateDetails.size(), 3U);
    EXPECT_EQ(sum.balance, dec("95"));
    EXPECT_EQ(sum.clearedBalance, dec("35"));
    EXPECT_EQ(sum.unclearedCredits, dec("60"));
    EXPECT_EQ(sum.clearedDebits, dec("-5"));

    // Builds the same sum from computeBalanceInfo results, so merging must not depend on how the
    // parts were made.
    const BalanceInfo expected = [&] {
        BalanceInfo e;
        e.add(*computeBalanceInfo({c(dec("40"), true, d)}));
        e.add(*computeBalanceInfo(
            {c(dec("25"), false, early), c(dec("35"), false, d), c(dec("-5"), true, only)}));
        return e;
    }();
    EXPECT_EQ(sum, expected);
}

} // namespace

#include "model/BalanceHistory.h"

namespace {

TEST(BalanceHistory, RestoresFromBeforeADayAndPrunesAfterARollback) {
    const Day d1 = ymd(2012, 1, 10), d2 = ymd(2012, 2, 10), d3 = ymd(2012, 3, 10);
    BalanceHistory history;
    history.reset(dec("100"));
    history.record(d1, dec("80"), false);
    history.record(d2, dec("60"), false);
    history.record(d2, dec("55"), false); // the last write of a day wins
    history.record(d3, dec("40"), false);
    // The question is strictly about earlier days: the 80 written on d1 itself does not count, and
    // the starting balance of 100 answers.
    EXPECT_EQ(history.balanceBefore(d1), dec("100"));
    EXPECT_EQ(history.balanceBefore(d3), dec("55"));
    EXPECT_EQ(history.balanceBefore(d3.addingDays(1)), dec("40"));
    EXPECT_FALSE(history.balanceBefore(Day::distantPast()).has_value());
    // Pruning drops the entries from d2 on before writing 70, which leaves the start, d1 and the
    // new d2.
    history.record(d2, dec("70"), true); // after a rollback: d2 and d3 go first
    EXPECT_EQ(history.entries().size(), 3U);
    EXPECT_EQ(history.balanceBefore(d3), dec("70"));
}

// A long history, written as runs write it (mostly appends, some days before the last, some
// rewrites, rollbacks that cut the tail), answers every question as a plain sorted list does.
TEST(BalanceHistory, LongHistoryAnswersAsASortedList) {
    std::mt19937 random(18);
    BalanceHistory history;
    std::vector<BalanceHistory::Entry> expected{{Day::distantPast(), dec("1000")}};
    history.reset(dec("1000"));
    // Finds the first entry on or after the day. Erasing from there mirrors a prune, and the entry
    // just before it is the expected answer of balanceBefore.
    const auto lowerBound = [&](Day day) {
        return std::lower_bound(expected.begin(), expected.end(), day,
                                [](const BalanceHistory::Entry& e, Day d) { return e.first < d; });
    };
    int last = 0;
    for (int step = 0; step < 6000; ++step) {
        const unsigned pick = random() % 100;
        int offset = 1;
        // Picks below 70 and from 90 to 96 keep the offset of 1 and append. The cast precedes the
        // minus sign because negating an unsigned number would wrap.
        if (pick >= 70 && pick < 90) offset = -static_cast<int>(random() % 40); // on or before the last day
        if (pick >= 97) offset = -static_cast<int>(random() % 600);             // deep, after a rollback
        const Day day = Day::fromDayCount(last + offset);
        const bool prune = pick >= 97;
        const Decimal balance = Decimal(static_cast<int>(random() % 100000)) / Decimal(100);
        history.record(day, balance, prune);
        if (prune) expected.erase(lowerBound(day), expected.end());
        // Looked up again after the prune, since erasing invalidates iterators from that position
        // on.
        const auto at = lowerBound(day);
        if (at != expected.end() && at->first == day)
            at->second = balance;
        else
            expected.insert(at, {day, balance});
        // A write to an earlier day leaves last alone. After a prune, though, that day is the
        // newest one, so last moves back to it.
        last = std::max(last, day.dayCount());
        if (prune) last = day.dayCount();
        if (step % 500 == 499) {
            SCOPED_TRACE(step);
            ASSERT_EQ(history.entries(), expected);
            ASSERT_EQ(history.size(), expected.size());
            // Every recorded day, the days either side, and days before and after them all.
            std::vector<int> probes{-1000, last + 1, last + 100};
            for (const BalanceHistory::Entry& e : expected)
                if (e.first != Day::distantPast())
                    probes.insert(probes.end(),
                                  {e.first.dayCount() - 1, e.first.dayCount(), e.first.dayCount() + 1});
            for (const int d : probes) {
                const Day probe = Day::fromDayCount(d);
                const auto it = lowerBound(probe);
                ASSERT_EQ(history.hasEntryOn(probe), it != expected.end() && it->first == probe) << d;
                // With no earlier entry there is nothing to step back to, and std::prev on begin()
                // would be undefined, so the expected answer is empty.
                const std::optional<Decimal> before =
                    it == expected.begin() ? std::nullopt : std::optional<Decimal>(std::prev(it)->second);
                ASSERT_EQ(history.balanceBefore(probe), before) << d;
            }
        }
    }
    const Day cut = Day::fromDayCount(last / 2);
    history.dropFrom(cut);
    expected.erase(lowerBound(cut), expected.end());
    EXPECT_EQ(history.entries(), expected);
    EXPECT_EQ(history.balanceBefore(Day::never()), expected.back().second);
    history.dropFrom(Day::distantPast()); // everything goes, the start included
    EXPECT_TRUE(history.isEmpty());
    EXPECT_FALSE(history.balanceBefore(Day::never()).has_value());
    // An emptied history accepts a record without a reset first; it then holds that single day and
    // no starting entry.
    history.record(cut, dec("5"), false);
    EXPECT_EQ(history.entries(), (std::vector<BalanceHistory::Entry>{{cut, dec("5")}}));
    history.reset(dec("7"));
    EXPECT_EQ(history.entries(), (std::vector<BalanceHistory::Entry>{{Day::distantPast(), dec("7")}}));
}

} // namespace
