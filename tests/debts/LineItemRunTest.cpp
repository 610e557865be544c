#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "debts/LineItemFixture.h"
#include "engine/ReportObjectContext.h"
#include "platform/NumberFormatters.h"
#include "platform/VedazazException.h"

using namespace vz;
using namespace vz::test;

namespace {

// A debt's side of a run, as far as its line items see it: on each due date every line item
// is asked for its minimum payment, accrues its interest and is paid that minimum; then the
// debt moves on to its next due date and billing period, and line items past their sunset
// date move their balance. Charges are recorded with the debt's billing period. A rollback
// restores every line item from before a date and the debt's date and period with them.
class DebtSide {
public:
    struct Event {
        Day date;
        Decimal interest;
        Decimal minimum;
        Decimal balance; // after the event
        bool operator==(const Event&) const = default;
    };

    DebtSide(ManagedPaymentSourceObject* debt, std::vector<ManagedLineItem*> items)
        : debt_(debt), items_(std::move(items)) {
        for (ManagedLineItem* item : items_)
            item->initializeForReportWithSortOrder(0);
    }

    Day nextDate() const { return *debt_->dayValue(QStringLiteral("nextDate")); }

    // One due-date event; returns what the first line item did.
    Event due(std::vector<Event>* log = nullptr) {
        const Day date = nextDate();
        snapshots_.push_back({date, debt_->decimalValueOrZero(QStringLiteral("billingPeriod"))});
        Event first{};
        for (ManagedLineItem* item : items_) {
            const Decimal minimum = item->minimumFeeOnDate(date);
            const Decimal interest = item->applyInterestOnDate(date);
            const Decimal balance = item->balance().value_or(Decimal());
            item->makePayment(minimum < balance ? minimum : balance, date);
            if (item == items_.front()) first = {date, interest, minimum, *item->balance()};
        }
        debt_->setValueForKey(QStringLiteral("billingPeriod"),
                              Value(debt_->decimalValueOrZero(QStringLiteral("billingPeriod")) + Decimal(1)));
        debt_->setPrimitiveValueForKey(QStringLiteral("nextDate"), Value(date.addingMonths(1)));
        for (ManagedLineItem* item : items_)
            item->sunsetOnDate(nextDate(), date);
        if (log != nullptr) log->push_back(first);
        return first;
    }
    void charge(ManagedLineItem* item, const char* amount, Day date) {
        item->recordCharge(dec(amount), date);
        item->chargeAmount(dec(amount), date);
    }
    // Back to before `date`: the line items' balances, the debt's next date and billing period.
    void rollBackToBefore(Day date) {
        for (ManagedLineItem* item : items_)
            item->restoreAmountFromBeforeDate(date);
        for (ManagedLineItem* item : items_)
            item->setFutureImperfect(true);
        while (!snapshots_.empty() && snapshots_.back().date >= date) {
            debt_->setPrimitiveValueForKey(QStringLiteral("nextDate"), Value(snapshots_.back().date));
            debt_->setValueForKey(QStringLiteral("billingPeriod"), Value(snapshots_.back().billingPeriod));
            snapshots_.pop_back();
        }
    }

private:
    struct Snapshot {
        Day date;
        Decimal billingPeriod;
    };
    ManagedPaymentSourceObject* debt_;
    std::vector<ManagedLineItem*> items_;
    std::vector<Snapshot> snapshots_;
};

class LineItemRuns : public LineItemFixture {
public:
    // A card due on the 10th with one month of grace for new charges: purchases of 1000 at 24 %,
    // minimum the greater of 2 % and 15.
    void SetUp() override {
        visa = debt("Visa");
        b.set(visa, {{"gracePeriods", 1}, {"billingPeriod", Decimal(1)}});
        purchases = lineItem(visa, "Purchases");
        b.set(rate(purchases), {{"apr", dec("24")}});
        b.set(rule(purchases), {{"apr", dec("2")}, {"monthlyFee", dec("15")}, {"composition", 2}});
        charge(purchases, "1000");
    }
    // The run's copy of the document and the run's copies of the records.
    void startRun() { roc = ReportObjectContext::make(b.context()); }
    template <class T> T* inRun(T* record) { return roc->counterpartAs(record); }

    ManagedPaymentSourceObject* visa = nullptr;
    ManagedLineItem* purchases = nullptr;
    std::unique_ptr<ReportObjectContext> roc;
};

TEST_F(LineItemRuns, AYearWithAGracePeriodAChargeAndRollbacksReplaysTheSameFigures) {
    startRun();
    ManagedLineItem* item = inRun(purchases);
    DebtSide side(inRun(visa), {item});
    auto runFrom = [&](std::size_t first, std::vector<DebtSide::Event>& log) {
        for (std::size_t i = first; i < 12; ++i) {
            side.due(&log);
            if (i == 0) side.charge(item, "50", ymd(2011, 1, 15));
        }
    };
    std::vector<DebtSide::Event> year;
    runFrom(0, year);
    ASSERT_EQ(year.size(), 12U);
    EXPECT_EQ(year[0].interest, dec("20.00"));
    // February leaves out the January charge (still in its grace window), March counts it.
    EXPECT_EQ(year[1].interest, roundCurrency(year[0].balance * dec("0.02")));
    EXPECT_EQ(year[2].interest, roundCurrency(year[1].balance * dec("0.02")));
    EXPECT_EQ(year[11].date, ymd(2011, 12, 10));

    // Roll back into the grace window after the charge has expired, and replay.
    side.rollBackToBefore(ymd(2011, 2, 10));
    EXPECT_EQ(item->balance(), year[0].balance + dec("50"));
    std::vector<DebtSide::Event> replay(year.begin(), year.begin() + 1);
    runFrom(1, replay);
    EXPECT_EQ(replay, year);

    // Roll back to before the first event, past the charge, and replay the whole year.
    side.rollBackToBefore(ymd(2011, 1, 10));
    EXPECT_EQ(item->balance(), dec("1000"));
    EXPECT_TRUE(item->myCharges().empty());
    std::vector<DebtSide::Event> again;
    runFrom(0, again);
    EXPECT_EQ(again, year);
    EXPECT_EQ(again[0].interest, dec("20.00")); // the undone January charge stays out of January
}

TEST_F(LineItemRuns, InterestAndMinimumAtRestAndOnSmallBalances) {
    // The panes ask at the next due date, outside any run.
    EXPECT_EQ(purchases->interestOnNextDate(), dec("20.00"));
    EXPECT_EQ(purchases->minimumFee(), dec("20.40")); // 2 % of 1000 plus the pending 20.00
    EXPECT_EQ(purchases->minimumFeeOnDate(ymd(2011, 1, 10), Decimal()), Decimal());
    EXPECT_EQ(purchases->minimumFeeOnDate(ymd(2011, 1, 10), dec("-5")), Decimal());
    EXPECT_THROW(purchases->applyInterest(dec("1"), ymd(2011, 1, 10)), VedazazException); // not in a run
    ManagedLineItem* orphan = b.addAs<ManagedLineItem>("LineItem", {{"name", "Loose"}});
    EXPECT_EQ(orphan->interestOnNextDate(), std::nullopt);
    EXPECT_EQ(orphan->minimumFee(), std::nullopt);

    startRun();
    ManagedLineItem* item = inRun(purchases);
    item->initializeForReportWithSortOrder(0);
    // The run's schedules are fixed at set-up.
    ManagedObject* runRate = item->firstRate();
    entry(purchases, "Rate", ymd(2011, 1, 1));
    EXPECT_EQ(item->activeRateOnDate(ymd(2011, 6, 1)), runRate);
    // No interest on a balance of zero or less, whatever amount is asked about.
    item->setBalance(Decimal());
    EXPECT_EQ(item->interestOnDate(ymd(2011, 1, 10), dec("1000")), Decimal());
    EXPECT_EQ(item->applyInterest(dec("5"), ymd(2011, 1, 10)), Decimal());
    EXPECT_EQ(item->balanceOnDate().entries().size(), 1U); // nothing recorded
    item->setBalance(dec("-10"));
    EXPECT_EQ(item->interestOnDate(ymd(2011, 1, 10)), Decimal());
}

TEST_F(LineItemRuns, TheSameInterestQuestionFollowsTheRateTheChargesAndTheBillingPeriod) {
    startRun();
    ManagedLineItem* item = inRun(purchases);
    ManagedPaymentSourceObject* card = inRun(visa);
    item->initializeForReportWithSortOrder(0);
    const Day due = ymd(2011, 1, 10);
    const Decimal amount = dec("1500");
    EXPECT_EQ(item->interestOnDate(due, amount), dec("30.00"));
    EXPECT_EQ(item->interestOnDate(due, amount), dec("30.00"));
    // Each step changes one thing the answer depends on; the question stays the same.
    const std::vector<std::pair<std::function<void()>, const char*>> steps = {
        {[&] { item->firstRate()->setValueForKey(QStringLiteral("apr"), Value(dec("12"))); }, "15.00"},
        // A charge of this billing period is still in its grace window: it bears no interest.
        {[&] { item->recordCharge(dec("500"), due); }, "10.00"},
        {[&] { card->setValueForKey(QStringLiteral("billingPeriod"), Value(Decimal(3))); }, "15.00"},
        {[&] { card->setValueForKey(QStringLiteral("billingPeriod"), Value(Decimal(1))); }, "10.00"},
    };
    for (const auto& [step, expected] : steps) {
        step();
        EXPECT_EQ(item->interestOnDate(due, amount), dec(expected)) << expected;
    }
}

TEST_F(LineItemRuns, TheActiveEntryFollowsTheDateAskedInAnyOrderAndAStartMovedInTheRun) {
    ManagedRateObject* later = entry(purchases, "Rate", ymd(2011, 6, 10), {{"apr", dec("12")}});
    ManagedRateObject* last = entry(purchases, "Rate", ymd(2012, 1, 10), {{"apr", dec("6")}});
    ManagedRateObject* laterRule =
        entry(purchases, "MinimumPayment", ymd(2011, 6, 10), {{"monthlyFee", dec("25")}});
    startRun();
    ManagedLineItem* item = inRun(purchases);
    item->initializeForReportWithSortOrder(0);
    ManagedObject* first = inRun(rate(purchases));
    ManagedObject* firstRule = inRun(rule(purchases));
    const std::vector<std::tuple<Day, ManagedObject*, ManagedObject*>> cases = {
        {ymd(2011, 6, 10), inRun(later), inRun(laterRule)},
        {ymd(2011, 6, 9), first, firstRule},
        {ymd(2030, 1, 1), inRun(last), inRun(laterRule)},
        {ymd(2011, 1, 10), first, firstRule},
        {ymd(2012, 1, 10), inRun(last), inRun(laterRule)},
        {ymd(2010, 12, 1), first, firstRule},
        {ymd(2011, 12, 31), inRun(later), inRun(laterRule)},
        {ymd(2012, 1, 9), inRun(later), inRun(laterRule)},
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [date, expectedRate, expectedRule] : cases) {
            EXPECT_EQ(item->activeRateOnDate(date), expectedRate) << date.isoText().toStdString();
            EXPECT_EQ(item->activeMinimumFeeOnDate(date), expectedRule) << date.isoText().toStdString();
        }
    }
    // A start moved in the run moves the dates each entry answers for.
    EXPECT_EQ(item->activeRateOnDate(ymd(2011, 4, 1)), first);
    inRun(later)->setValueForKey(QStringLiteral("startDate"), Value(ymd(2011, 3, 10)));
    EXPECT_EQ(item->activeRateOnDate(ymd(2011, 4, 1)), inRun(later));
    EXPECT_EQ(item->activeRateOnDate(ymd(2011, 3, 9)), first);
    inRun(last)->setValueForKey(QStringLiteral("startDate"), Value(ymd(2011, 5, 10)));
    EXPECT_EQ(item->activeRateOnDate(ymd(2011, 4, 1)), inRun(later));
    EXPECT_EQ(item->activeRateOnDate(ymd(2011, 5, 10)), inRun(last));
}

TEST_F(LineItemRuns, PaymentsNeverTakeALineItemPastZero) {
    startRun();
    ManagedLineItem* item = inRun(purchases);
    item->initializeForReportWithSortOrder(0);
    item->setBalance(dec("100.00"));
    try {
        item->makePayment(dec("100.01"), ymd(2011, 1, 10));
        ADD_FAILURE();
    } catch (const OverpaymentException& e) {
        EXPECT_EQ(e.reason(),
                  QStringLiteral("Cannot overpay a debt past %1").arg(currencyFormatter().format(Decimal())));
    }
    EXPECT_EQ(item->balance(), dec("100.00"));
    EXPECT_EQ(item->balanceOnDate().entries().size(), 1U);
    item->makePayment(dec("100.00"), ymd(2011, 1, 10));
    EXPECT_EQ(item->balance(), Decimal());
}

TEST_F(LineItemRuns, HistoryRestoresTheBalanceFromBeforeADate) {
    startRun();
    ManagedLineItem* item = inRun(purchases);
    item->initializeForReportWithSortOrder(0);
    EXPECT_EQ(item->balanceOnDate().entries().begin()->first, Day::distantPast());
    item->saveAmount(dec("90"), ymd(2011, 1, 10));
    item->saveAmount(dec("80"), ymd(2011, 2, 10));
    struct Row {
        Day before;
        const char* balance;
    };
    for (const Row& r :
         {Row{ymd(2011, 2, 11), "80"}, Row{ymd(2011, 2, 10), "90"}, Row{ymd(2011, 1, 10), "1000"}}) {
        SCOPED_TRACE(r.before.isoText().toStdString());
        item->saveAmount(dec("80"), ymd(2011, 2, 10));
        item->saveAmount(dec("90"), ymd(2011, 1, 10));
        item->restoreAmountFromBeforeDate(r.before);
        EXPECT_EQ(item->balance(), dec(r.balance));
    }
    // After a rollback the next record drops what is left from its day on.
    item->saveAmount(dec("90"), ymd(2011, 1, 10));
    item->saveAmount(dec("80"), ymd(2011, 2, 10));
    item->recordCharge(dec("5"), ymd(2011, 1, 20));
    item->setFutureImperfect(true);
    item->saveAmount(dec("95"), ymd(2011, 1, 10));
    EXPECT_FALSE(item->futureImperfect());
    EXPECT_EQ(item->balanceOnDate().entries().size(), 2U);
    EXPECT_EQ(item->balanceOnDate().balanceBefore(ymd(2011, 3, 1)), dec("95"));
}

TEST_F(LineItemRuns, SunsetMovesThePromotionalBalanceOnceAndSurvivesARollback) {
    // A promotion of 5000 at 0 % that sunsets into purchases (24 %) from 10 February.
    ManagedLineItem* promo = lineItem(visa, "Promo");
    charge(promo, "5000");
    b.set(promo, {{"sunsetDestination", ref(purchases)}});
    b.set(promo, {{"sunsetDate", ymd(2011, 2, 10)}});
    startRun();
    ManagedLineItem* runPurchases = inRun(purchases);
    ManagedLineItem* runPromo = inRun(promo);
    DebtSide side(inRun(visa), {runPurchases, runPromo});
    side.due(); // 10 January; moving on to 10 February moves the promotion
    EXPECT_EQ(runPromo->balance(), Decimal());
    const Decimal moved = *runPurchases->balance();
    EXPECT_EQ(moved, dec("1000") + dec("20.00") - dec("20.40") + dec("5000"));
    const DebtSide::Event february = side.due();
    EXPECT_EQ(february.interest, roundCurrency(moved * dec("0.02"))); // 100.00 of it on the moved 5000
    // A repair rolls back to 20 January: the debt stays due on 10 February, the move stays made.
    side.rollBackToBefore(ymd(2011, 1, 20));
    EXPECT_EQ(runPromo->balance(), Decimal());
    EXPECT_EQ(runPurchases->balance(), moved);
    EXPECT_EQ(side.due(), february);
}

TEST_F(LineItemRuns, SunsetMovesNothingIntoAnArchivedLineItemOrWithoutABalance) {
    ManagedLineItem* promo = lineItem(visa, "Promo");
    b.set(promo, {{"sunsetDestination", ref(purchases)}});
    b.set(promo, {{"sunsetDate", ymd(2011, 2, 10)}});
    startRun();
    ManagedLineItem* runPromo = inRun(promo);
    ManagedLineItem* runPurchases = inRun(purchases);
    for (ManagedLineItem* item : {runPromo, runPurchases})
        item->initializeForReportWithSortOrder(0);
    runPromo->setBalance(dec("200"));
    runPromo->sunsetOnDate(ymd(2011, 2, 9)); // before the sunset date
    EXPECT_EQ(runPromo->balance(), dec("200"));
    runPromo->sunsetOnDate(ymd(2011, 2, 10));
    EXPECT_EQ(runPromo->balance(), Decimal());
    EXPECT_EQ(runPurchases->balance(), dec("1200"));
    runPromo->setBalance(dec("-5"));
    runPromo->sunsetOnDate(ymd(2011, 3, 10));
    EXPECT_EQ(runPromo->balance(), dec("-5"));
    // Into an archived destination nothing moves: the debt would never pay it.
    runPromo->setBalance(dec("200"));
    runPurchases->setPrimitiveValueForKey(QStringLiteral("archived"), Value(true));
    runPromo->sunsetOnDate(ymd(2011, 3, 10));
    EXPECT_EQ(runPromo->balance(), dec("200"));
}

} // namespace
