#include <gtest/gtest.h>

#include "debts/DebtTurn.h"
#include "debts/LineItemFixture.h"
#include "debts/ManagedDebtObject.h"
#include "debts/PayoffOrders.h"
#include "engine/ReportObjectContext.h"

using namespace vz;
using namespace vz::test;

namespace {

// Five outstanding debts due on 10 January 2011, in display order A to E, and a cleared one:
//   A 1000 at 12 %, minimum 50                      interest 10.00, minimum 50.00
//   B 5000 at 6 %, minimum 2 % with interest        interest 25.00, minimum 100.50
//   C 2000 at 24 %, minimum 30                      interest 40.00, minimum 30.00
//   D 300 at 0 % and 700 at 18 %, minimum 10 each   interest 10.50, minimum 20.00
//   E 200 at 0 %, 90 % from 10 July, no minimum     interest 0 (15.00 from July), minimum 0
class PayoffOrders : public LineItemFixture {
public:
    void SetUp() override {
        checking = b.add("Account", {{"name", "Checking"}});
        A = make("A", 0, {{"1000", "12", "50", "0"}});
        B = make("B", 1, {{"5000", "6", "0", "2"}});
        C = make("C", 2, {{"2000", "24", "30", "0"}});
        D = make("D", 3, {{"300", "0", "10", "0"}, {"700", "18", "10", "0"}});
        E = make("E", 4, {{"200", "0", "0", "0"}});
        entry(firstItem(E), "Rate", ymd(2011, 7, 10), {{"apr", dec("90")}});
        cleared = make("Cleared", 5, {{"0", "10", "10", "0"}});
    }
    struct Terms {
        const char* balance;
        const char* apr;
        const char* fee;
        const char* percent;
    };
    ManagedDebtObject* make(const char* name, int order, std::initializer_list<Terms> items) {
        auto* d = static_cast<ManagedDebtObject*>(debt(name));
        b.set(d, {{"order", order}, {"account", ref(checking)}, {"billingPeriod", Decimal(1)}});
        int n = 0;
        for (const Terms& t : items) {
            ManagedLineItem* item =
                lineItem(d, QStringLiteral("%1%2").arg(name).arg(++n).toUtf8().constData());
            b.set(item, {{"order", n}});
            if (QByteArray(t.balance) != "0") charge(item, t.balance);
            b.set(rate(item), {{"apr", dec(t.apr)}});
            b.set(rule(item), {{"monthlyFee", dec(t.fee)}, {"apr", dec(t.percent)}});
        }
        return d;
    }
    static ManagedLineItem* firstItem(ManagedDebtObject* d) { return d->firstEnvelope(); }
    QString ranking(int payoffOrder) {
        QString names;
        for (const ManagedDebtObject* d :
             ManagedDebtObject::outstandingDebtsInContext(&b.context(), payoffOrder))
            names += d->stringValue(QStringLiteral("name"));
        return names;
    }

    ManagedObject* checking = nullptr;
    ManagedDebtObject *A = nullptr, *B = nullptr, *C = nullptr, *D = nullptr, *E = nullptr,
                      *cleared = nullptr;
};

TEST_F(PayoffOrders, EachOrderSortsTheOutstandingDebtsByItsRow) {
    // The keys as the fixture's comment gives them.
    EXPECT_EQ(B->minimumFee(), dec("100.50"));
    EXPECT_EQ(D->interestAndFee(), dec("10.50"));
    EXPECT_EQ(E->highestFutureInterestAndFee(), dec("15.00"));
    EXPECT_EQ(E->dolpScore(), Decimal());

    const char* expected[22] = {
        "EBADC", // 0 lowest effective rate: 0, .005, .01, .0105, .02
        "CDABE", // 1 highest effective rate
        "BADCE", // 2 lowest possible rate: E rises to .075
        "ECDAB", // 3 highest possible rate
        "EADCB", // 4 lowest balance; A and D (1000 each) keep display order
        "BCADE", // 5 highest balance; A and D keep display order
        "EADBC", // 6 lowest interest and fees
        "CBDAE", // 7 highest interest and fees
        "ADEBC", // 8 lowest possible interest and fees: E's 15.00 from July
        "CBEDA", // 9 highest possible interest and fees
        "EDCAB", // 10 lowest minimum
        "BACDE", // 11 highest minimum
        "EDCAB", // 12 lowest possible minimum (no minimum changes)
        "BACDE", // 13 highest possible minimum
        "ABCDE", // 14 user-defined order
        "ABCDE", // 15
        "ABCDE", // 16
        "ABCDE", // 17
        "ABDCE", // 18 the largest minimum share of the balance first: .05, .0201, .02, .015, 0
        "EABDC", // 19 lowest DOLP score: 0, 20, 49.75, 50, 66.67
        "CDBAE", // 20 highest DOLP score
        "ABCDE", // 21 minimum only
    };
    for (int order = 0; order < 22; ++order) {
        SCOPED_TRACE(order);
        EXPECT_EQ(ranking(order), QString::fromLatin1(expected[order]));
    }
    // Outside the table: the user-defined row.
    EXPECT_EQ(payoff::formatText(22), QStringLiteral("order ASC"));
    EXPECT_EQ(payoff::formatText(1),
              QStringLiteral("effectiveInterestRate DESC, nextEffectiveInterestRateIncreaseDate "
                             "ASC, highestFutureEffectiveInterestRate DESC"));
    EXPECT_EQ(payoff::formatText(10), QStringLiteral("minimumFee ASC, nextMinimumFeeIncreaseDate ASC, "
                                                     "highestFutureMinimumFee ASC"));
}

TEST_F(PayoffOrders, TiesOfTheCurrentValueFallToTheNextChange) {
    // C and D on the same effective rate; D's rate falls in March, C's never does.
    entry(static_cast<ManagedLineItem*>(D->sortedEnvelopes().back()), "Rate", ymd(2011, 3, 10),
          {{"apr", dec("6")}});
    b.set(rate(firstItem(C)), {{"apr", dec("12.6")}}); // 21.00 on 2000: .0105 like D
    EXPECT_EQ(C->effectiveInterestRate(), D->effectiveInterestRate());
    EXPECT_EQ(D->nextEffectiveInterestRateDecreaseDate().date(), ymd(2011, 3, 10));
    EXPECT_TRUE(C->nextEffectiveInterestRateDecreaseDate().date().isNever());
    EXPECT_EQ(ranking(0), QStringLiteral("EBADC")); // D falls sooner: before C despite display order
    EXPECT_EQ(ranking(1), QStringLiteral("CDABE")); // no rise for either: display order
}

TEST_F(PayoffOrders, LookAheadKeysFindTheHighestAndTheNextChange) {
    const RateComparisonObject rise = E->nextEffectiveInterestRateIncreaseDate();
    EXPECT_EQ(rise.date(), ymd(2011, 7, 10));
    EXPECT_EQ(rise.amount(), dec("0.075"));
    const RateComparisonObject fall = E->nextEffectiveInterestRateDecreaseDate();
    EXPECT_TRUE(fall.date().isNever());
    EXPECT_EQ(fall.amount(), Decimal());
    EXPECT_EQ(E->highestFutureEffectiveInterestRate(), dec("0.075"));
    EXPECT_EQ(E->nextInterestAndFeeIncreaseDate().amount(), dec("15.00"));
    // One entry per schedule: no change either way, the highest is the current value.
    EXPECT_TRUE(A->nextMinimumFeeIncreaseDate().date().isNever());
    EXPECT_EQ(A->nextMinimumFeeDecreaseDate().amount(), dec("50.00"));
    EXPECT_EQ(A->highestFutureMinimumFee(), dec("50.00"));
    // An entry that started a year ago at a higher rate counts as the next rise.
    entry(firstItem(A), "Rate", ymd(2010, 1, 10), {{"apr", dec("24")}});
    EXPECT_EQ(A->interestAndFee(), dec("10.00"));
    EXPECT_EQ(A->nextInterestAndFeeIncreaseDate(), RateComparisonObject(ymd(2010, 1, 10), dec("20.00")));
    EXPECT_EQ(A->highestFutureInterestAndFee(), dec("10.00")); // the past entry is not in the future
    // An archived entry's start is still a date to measure on, priced by the unarchived entry.
    ManagedRateObject* later = entry(firstItem(B), "Rate", ymd(2011, 5, 10), {{"apr", dec("12")}});
    b.set(later, {{"archived", true}});
    EXPECT_EQ(B->highestFutureInterestAndFee(), dec("25.00"));
    // A paid-off debt has an effective rate of 0.
    EXPECT_EQ(cleared->effectiveInterestRate(), Decimal());
    EXPECT_EQ(cleared->minimumFeeAsPercentageOfBalance(), Decimal());
}

TEST(RateComparison, SoonerFirstThenTheLargerValue) {
    const Day day = ymd(2011, 3, 1);
    EXPECT_EQ(RateComparisonObject(day, dec("50")).compare(RateComparisonObject(day, dec("30"))), -1);
    EXPECT_EQ(RateComparisonObject(day, dec("30")).compare(RateComparisonObject(day, dec("50"))), 1);
    EXPECT_EQ(RateComparisonObject(day, dec("30")).compare(RateComparisonObject(day, dec("30.00"))), 0);
    EXPECT_EQ(RateComparisonObject(day, dec("1")).compare(RateComparisonObject(day.addingDays(1), dec("99"))),
              -1);
    EXPECT_EQ(RateComparisonObject(Day::never(), dec("99")).compare(RateComparisonObject(day, dec("1"))), 1);
}

// Values compare by amount whatever their scale (long and short forms alike), in the
// descriptor's direction; a row falls through ties to its next descriptor.
TEST(PayoffKeys, ValuesCompareByAmountInTheDescriptorsDirection) {
    using payoff::SortKey;
    const auto keys = [](const char* balance, const char* order) {
        payoff::DebtKeys k;
        k.value(SortKey::Balance) = dec(balance);
        k.value(SortKey::Order) = dec(order);
        return k;
    };
    struct Case {
        const char* a;
        const char* b;
        int ascending; // compare(a, b) by balance, ascending
    };
    for (const Case& c : {Case{"30", "30.00", 0}, Case{"0", "-0.000", 0}, Case{"-5", "0.0", -1},
                          Case{"29.999", "30", -1}, Case{"12345678901234567890.5", "1", 1},
                          Case{"-12345678901234567890.5", "-12345678901234567890.50", 0}}) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const payoff::DebtKeys a = keys(c.a, "1");
        const payoff::DebtKeys b = keys(c.b, "1");
        EXPECT_EQ(payoff::compare(a, b, payoff::Descriptor{SortKey::Balance, true}), c.ascending);
        EXPECT_EQ(payoff::compare(a, b, payoff::Descriptor{SortKey::Balance, false}), -c.ascending);
    }
    const payoff::Descriptor row[] = {{SortKey::Balance, false}, {SortKey::Order, true}};
    EXPECT_EQ(payoff::compare(keys("30", "2"), keys("30.0", "1"), row), 1);
    EXPECT_EQ(payoff::compare(keys("31", "2"), keys("30.0", "1"), row), -1);
    EXPECT_EQ(payoff::compare(keys("30", "1"), keys("30.0", "1.00"), row), 0);
}

TEST_F(PayoffOrders, OverpaymentGoesToTheFirstDebtOfEachAccountPastCappedDebts) {
    // Lowest balance: E, A, D, C, B, all paid from Checking.
    EXPECT_TRUE(E->allowOverpaymentGivenSortOrder(4));
    EXPECT_FALSE(A->allowOverpaymentGivenSortOrder(4));
    b.set(E, {{"maximumPayment", dec("100")}});
    EXPECT_TRUE(E->allowOverpaymentGivenSortOrder(4));
    EXPECT_TRUE(A->allowOverpaymentGivenSortOrder(4)); // past the capped E
    EXPECT_FALSE(D->allowOverpaymentGivenSortOrder(4));
    // A debt of another account earlier in the order does not stop this one.
    ManagedObject* savings = b.add("Account", {{"name", "Savings"}});
    b.set(E, {{"maximumPayment", Value()}, {"account", ref(savings)}});
    EXPECT_TRUE(E->allowOverpaymentGivenSortOrder(4));
    EXPECT_TRUE(A->allowOverpaymentGivenSortOrder(4));
    for (ManagedDebtObject* d : {A, B, C, D, E}) {
        EXPECT_FALSE(d->allowOverpaymentGivenSortOrder(21));
        for (int order : {15, 16, 17})
            EXPECT_TRUE(d->allowOverpaymentGivenSortOrder(order));
    }
    EXPECT_FALSE(cleared->allowOverpaymentGivenSortOrder(4)); // not outstanding
}

TEST_F(PayoffOrders, DebtsDueTheSameDayFollowTheRunsOrder) {
    auto roc = ReportObjectContext::make(b.context());
    std::vector<ManagedDebtObject*> debts;
    for (ManagedDebtObject* d : {A, B, C, D, E, cleared}) {
        debts.push_back(roc->counterpartAs(d));
        debts.back()->initializeForReportWithSortOrder(5, {});
    }
    ManagedDebtObject *a = debts[0], *b5 = debts[1], *zero = debts[5];
    EXPECT_EQ(b5->sortSpecificallyAtObjectLevel(*a), -1); // highest balance first
    EXPECT_EQ(a->sortSpecificallyAtObjectLevel(*b5), 1);
    EXPECT_EQ(a->sortSpecificallyAtObjectLevel(*a), 0);
    EXPECT_EQ(zero->sortSpecificallyAtObjectLevel(*b5), -1); // a cleared debt ranks before every other
}

// In a run the ranking and the interest are kept between questions: they must follow every
// balance that moves.
TEST_F(PayoffOrders, InARunTheRankingAndTheInterestFollowTheBalances) {
    auto roc = ReportObjectContext::make(b.context());
    std::vector<ManagedDebtObject*> debts;
    for (ManagedDebtObject* d : {A, B, C, D, E, cleared}) {
        debts.push_back(roc->counterpartAs(d));
        debts.back()->initializeForReportWithSortOrder(5, {});
    }
    ManagedDebtObject *runB = debts[1], *runE = debts[4];
    auto ranking = [&] {
        QString names;
        for (const ManagedDebtObject* d : debts[0]->outstandingDebtsInRun(5))
            names += d->stringValue(QStringLiteral("name"));
        return names;
    };
    const Day due = ymd(2011, 1, 10);
    EXPECT_EQ(ranking(), QStringLiteral("BCADE")); // A and D alike: display order
    EXPECT_EQ(ranking(), QStringLiteral("BCADE"));
    EXPECT_EQ(runB->interestAndFeeOnDate(due), dec("25.00"));

    runE->firstEnvelope()->chargeAmount(dec("9000"), due); // E 9,200
    runB->firstEnvelope()->makePayment(dec("4000"), due);  // B 1,000: alike with A and D
    EXPECT_EQ(ranking(), QStringLiteral("ECABD"));
    EXPECT_EQ(runB->interestAndFeeOnDate(due), dec("5.00"));
    EXPECT_EQ(runB->minimumFeeOnDate(due), dec("20.10")); // 2 % of 1,005.00

    runE->firstEnvelope()->makePayment(dec("9200"), due); // E cleared
    EXPECT_EQ(ranking(), QStringLiteral("CABD"));
}

// In a run the keys are computed only as far as each comparison needs them and the last ranking
// is reused while it holds: under every order the run ranks the debts as their full keys do,
// asked in a second run that never ranked them, before and after balances move; the order of
// two debts due the same day and the claim to the spare money agree with that ranking.
TEST_F(PayoffOrders, InARunEveryOrderRanksAsTheFullKeysDo) {
    // C and D alike on the effective rate now; D's falls in March (ties reach the next keys).
    entry(static_cast<ManagedLineItem*>(D->sortedEnvelopes().back()), "Rate", ymd(2011, 3, 10),
          {{"apr", dec("6")}});
    b.set(rate(firstItem(C)), {{"apr", dec("12.6")}});
    const Day due = ymd(2011, 1, 10);
    auto names = [](const std::vector<ManagedDebtObject*>& debts) {
        QString text;
        for (const ManagedDebtObject* d : debts)
            text += d->stringValue(QStringLiteral("name"));
        return text;
    };
    for (int order = 0; order < debt_turn::kPayoffOrderCount; ++order) {
        SCOPED_TRACE(order);
        auto run = ReportObjectContext::make(b.context());
        auto reference = ReportObjectContext::make(b.context());
        auto setUp = [&](ReportObjectContext& roc) {
            std::vector<ManagedDebtObject*> debts;
            for (ManagedDebtObject* d : {A, B, C, D, E, cleared}) {
                debts.push_back(roc.counterpartAs(d));
                debts.back()->initializeForReportWithSortOrder(order, {});
            }
            return debts;
        };
        const std::vector<ManagedDebtObject*> ran = setUp(*run);
        const std::vector<ManagedDebtObject*> full = setUp(*reference);
        auto expected = [&] {
            std::vector<ManagedDebtObject*> outstanding;
            std::vector<payoff::DebtKeys> keys;
            for (ManagedDebtObject* d : full) {
                if (!d->isOutstanding()) continue;
                outstanding.push_back(d);
                keys.push_back(d->sortKeys(order));
            }
            std::vector<ManagedDebtObject*> ranked;
            for (std::size_t i : payoff::stableOrder(keys, order))
                ranked.push_back(outstanding[i]);
            return names(ranked);
        };
        auto move = [&](const std::vector<ManagedDebtObject*>& debts) {
            debts[4]->firstEnvelope()->chargeAmount(dec("9000"), due); // E 9,200
            debts[1]->firstEnvelope()->makePayment(dec("4000"), due);  // B 1,000
        };
        EXPECT_EQ(names(ran[0]->outstandingDebtsInRun(order)), expected());
        move(ran);
        move(full);
        const std::vector<ManagedDebtObject*> ranked = ran[2]->outstandingDebtsInRun(order);
        EXPECT_EQ(names(ranked), expected());
        for (std::size_t i = 0; i + 1 < ranked.size(); ++i)
            EXPECT_EQ(ranked[i]->sortSpecificallyAtObjectLevel(*ranked[i + 1]), -1);
        for (const ManagedDebtObject* d : ranked) {
            std::vector<payoff::Ranked> view;
            for (const ManagedDebtObject* r : ranked)
                view.push_back({nullptr, false, r == d});
            EXPECT_EQ(d->allowOverpaymentGivenSortOrder(order), payoff::allowOverpayment(order, view));
        }
    }
}

TEST_F(PayoffOrders, LineItemOrdersSpreadSmallestBalanceFirstWithOrderForTies) {
    ManagedLineItem* extra = lineItem(D, "D3");
    b.set(extra, {{"order", 0}});
    charge(extra, "300");
    struct Row {
        int envelopeOrder;
        const char* names;
    };
    for (const Row& r : {Row{2, "D3 D1 D2"}, Row{3, "D2 D3 D1"}, Row{4, "D3 D1 D2"}, Row{9, "D3 D1 D2"},
                         Row{0, "D3 D1 D2"}, Row{1, "D2 D3 D1"}}) {
        SCOPED_TRACE(r.envelopeOrder);
        b.set(D, {{"envelopeOrder", r.envelopeOrder}});
        auto names = [](const ManagedDebtObject* d) {
            QStringList list;
            for (const ManagedObject* item : d->unarchivedSortedEnvelopes())
                list.push_back(item->stringValue(QStringLiteral("name")));
            return list.join(QLatin1Char(' '));
        };
        EXPECT_EQ(names(D), QString::fromLatin1(r.names));
        // A run sorts the line items' values itself: the same order.
        auto roc = ReportObjectContext::make(b.context());
        ManagedDebtObject* runD = roc->counterpartAs(D);
        runD->initializeForReportWithSortOrder(4, {});
        EXPECT_EQ(names(runD), QString::fromLatin1(r.names));
    }
}

// Two debts of 1,000.00 at 12 % due on the same day, lowest balance first: the acting debt is
// ranked by its balance before its own interest, so the first in display order takes the spare
// money on the first due date instead of both paying only their minimums.
class PayoffOrderRun : public LineItemFixture {};

TEST_F(PayoffOrderRun, TheActingDebtIsRankedBeforeItsOwnInterest) {
    ManagedObject* checking = b.add("Account", {{"name", "Checking"}});
    std::vector<ManagedDebtObject*> debts;
    for (int i = 0; i < 2; ++i) {
        auto* d = static_cast<ManagedDebtObject*>(debt(i == 0 ? "First" : "Second"));
        b.set(d, {{"order", i}, {"account", ref(checking)}, {"billingPeriod", Decimal(1)}});
        ManagedLineItem* item = lineItem(d, "Card");
        charge(item, "1000.00");
        b.set(rate(item), {{"apr", dec("12")}});
        b.set(rule(item), {{"monthlyFee", dec("25")}});
        debts.push_back(d);
    }
    auto roc = ReportObjectContext::make(b.context());
    roc->counterpartAs(static_cast<ManagedPaymentSourceObject*>(checking))->setBalance(dec("400"));
    ManagedDebtObject* first = roc->counterpartAs(debts[0]);
    ManagedDebtObject* second = roc->counterpartAs(debts[1]);
    first->initializeForReportWithSortOrder(4, {});
    second->initializeForReportWithSortOrder(4, {});
    const ReportRow paid = first->performActionOnDate(ymd(2011, 1, 10), 4, {}).front();
    EXPECT_EQ(paid.amount, dec("400"));
    EXPECT_EQ(paid.details().overpayment, dec("375"));
}

} // namespace
