/*
 * Checks how the dated entries of a line item, its rates and its minimum payments, turn an amount
 * into a charge. The formula tests call the rate_schedule functions on plain values: pick the
 * active entry, take charges in grace out of the base, combine percentage and fee. The record
 * tests expect the same figures from the entries themselves and check which start dates,
 * archivings and values are refused. A record is reached from the top down: a debt, a line item on
 * it, then its first entries through rate() and rule().
 */
#include <gtest/gtest.h>

#include "debts/LineItemFixture.h"
#include "debts/RateSchedule.h"
#include "platform/DateFormatters.h"
#include "platform/VedazazException.h"

using namespace vz;
using namespace vz::test;
using rate_schedule::EntryKind;

namespace {

// ---- the formula, over values

struct FormulaCase {
    const char* what;
    // Decides how apr is read: 24 on a Rate over 12 periods is 2 % a month, while 2 on a
    // MinimumPayment is 2 % of the amount at once.
    EntryKind kind;
    const char* apr;
    const char* fee;
    // 0 adds fee and percentage, 1 takes the lesser and 2 the greater. Another value, 7 in the
    // cases below, yields zero before held-back interest is added.
    int composition;
    // Says where pending goes. False puts it into the base: (1000 + 12.50) x 2 % = 20.25. True
    // keeps it out of the base and adds it at the end: 1000 x 2 % + 12.50 = 32.50.
    bool accrued;
    const char* amount;
    const char* pending;
    const char* expected;
};

TEST(RateFormula, TurnsAnAmountIntoTheFeeOfItsEntry) {
    // Rates split the yearly rate over 12 periods here; minimum-payment rules take apr % of the amount.
    const FormulaCase cases[] = {
        {"rule: greater of 2 % of amount plus pending, and the fee", EntryKind::MinimumPayment, "2", "15", 2,
         false, "1000", "12.50", "20.25"},
        {"rule: the fee wins when the percentage is smaller", EntryKind::MinimumPayment, "2", "15", 2, false,
         "500", "0", "15"},
        {"rule: sum of fee and percentage", EntryKind::MinimumPayment, "3", "10", 0, false, "500", "0", "25"},
        {"rule: lesser of the two", EntryKind::MinimumPayment, "3", "10", 1, false, "500", "0", "10"},
        {"rule: accrued interest goes onto the result", EntryKind::MinimumPayment, "2", "0", 0, true, "1000",
         "12.50", "32.50"},
        {"rule: the percentage part is rounded (banker's) before the fee joins", EntryKind::MinimumPayment,
         "2.5", "10.005", 0, false, "1", "0", "10.02"},
        {"rule: 100 % takes the whole amount", EntryKind::MinimumPayment, "100", "0", 0, false, "432.10", "0",
         "432.10"},
        {"rate: one month at 24 % plus the fee", EntryKind::Rate, "24", "5", 0, false, "1000", "0", "25"},
        {"rate: lesser of one month's interest and the fee, pending held back", EntryKind::Rate, "20", "25",
         1, true, "1200", "3", "23"},
        {"rate: pending interest bears interest unless accrued", EntryKind::Rate, "12", "0", 0, false, "1000",
         "100", "11"},
        {"unknown composition: only what was held back", EntryKind::Rate, "20", "25", 7, true, "1200", "3",
         "3"},
        {"unknown composition without accrual: zero", EntryKind::MinimumPayment, "20", "25", 7, false, "1200",
         "3", "0"},
    };
    // Two cases worth tracing. The lesser rule gives 1200 x 20 % / 12 = 20, below the fee of 25,
    // and 20 + 3 pending = 23. In the banker's case 2.5 % of 1 is 0.025, which becomes 0.02; with
    // the fee of 10.005 the result is 10.02, where adding before rounding would give 10.03.
    for (const FormulaCase& c : cases) {
        SCOPED_TRACE(c.what);
        const rate_schedule::EntryTerms terms{c.kind, dec(c.apr), dec(c.fee), c.composition, c.accrued};
        EXPECT_EQ(rate_schedule::interestAndFee(terms, dec(c.amount), dec(c.pending), Decimal(12)),
                  dec(c.expected));
    }
    // A rule of the debt that gives no periods charges no interest, only the fee.
    const rate_schedule::EntryTerms rate{EntryKind::Rate, dec("24"), dec("5"), 0, false};
    // With 12 periods the same terms would give 20 + 5 = 25. A count of zero must drop the
    // interest part rather than be used as a divisor.
    EXPECT_EQ(rate_schedule::interestAndFee(rate, dec("1000"), Decimal(), Decimal()), dec("5"));
}

TEST(RateFormula, ActiveEntryIsTheLatestStartOnOrBeforeTheDate) {
    const std::vector<std::optional<Day>> starts{ymd(2011, 1, 1), ymd(2011, 3, 1)};
    auto active = [&](Day d) {
        return rate_schedule::activeEntryIndex(starts, d, [](const std::optional<Day>& s) { return s; });
    };
    struct Row {
        Day date;
        std::size_t expected;
    };
    const Row rows[] = {{ymd(2010, 12, 31), 0}, // before every start: the first entry
                        {ymd(2011, 1, 1), 0},   {ymd(2011, 2, 15), 0},
                        {ymd(2011, 2, 28), 0},  {ymd(2011, 3, 1), 1}, // a start on the date itself counts
                        {ymd(2011, 3, 2), 1},   {ymd(2040, 1, 1), 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.date.isoText().toStdString());
        EXPECT_EQ(active(r.date), r.expected);
    }
    // A date before the first start still gets index 0, so nullopt is left to mean one thing:
    // there are no entries at all.
    EXPECT_EQ(rate_schedule::activeEntryIndex(std::vector<std::optional<Day>>{}, ymd(2011, 1, 1),
                                              [](const std::optional<Day>& s) { return s; }),
              std::nullopt);
}

TEST(RateFormula, ChargesInTheirGraceWindowStayOutOfTheBase) {
    const std::vector<rate_schedule::ChargeRecord> charges{{dec("50"), ymd(2011, 1, 15), Decimal(5)}};
    // Grace 1: left out in period 5, bears interest from period 6; grace 0: never left out.
    EXPECT_EQ(rate_schedule::interestBearingBase(dec("1000"), charges, Decimal(5), Decimal(1)), dec("950"));
    EXPECT_EQ(rate_schedule::interestBearingBase(dec("1000"), charges, Decimal(6), Decimal(1)), dec("1000"));
    EXPECT_EQ(rate_schedule::interestBearingBase(dec("1000"), charges, Decimal(5), Decimal(0)), dec("1000"));
    // Charges of 300 against 200 leave nothing, not -100.
    const std::vector<rate_schedule::ChargeRecord> big{{dec("200"), ymd(2011, 1, 15), Decimal(5)},
                                                       {dec("100"), ymd(2011, 1, 16), Decimal(5)}};
    EXPECT_EQ(rate_schedule::interestBearingBase(dec("200"), big, Decimal(5), Decimal(2)), Decimal());
}

// The window can be cut off as a tail only because the charges are listed by rising period. In an
// unsorted list a charge in grace could stand ahead of one that is not, and no tail would hold the
// right ones.
TEST(RateFormula, TheGraceWindowIsTheTailOfChargesInPeriodOrder) {
    const std::vector<rate_schedule::ChargeRecord> charges{{dec("10"), ymd(2011, 1, 15), Decimal(3)},
                                                           {dec("20"), ymd(2011, 2, 15), Decimal(4)},
                                                           {dec("40"), ymd(2011, 2, 20), Decimal(4)},
                                                           {dec("80"), ymd(2011, 3, 15), Decimal(5)}};
    struct Case {
        int period;
        int grace;
        std::size_t inWindow;
    };
    // The window holds the periods above period - grace: 5 with grace 2 means periods 4 and 5,
    // three charges, and grace 3 adds period 3 for all four. Period 6 with grace 1 covers period 6
    // alone, which has no charge, and grace 0 is empty.
    for (const Case& c : {Case{5, 1, 1}, Case{5, 2, 3}, Case{5, 3, 4}, Case{6, 1, 0}, Case{5, 0, 0}}) {
        const auto window = rate_schedule::chargesInGraceWindow(charges, Decimal(c.period), Decimal(c.grace));
        EXPECT_EQ(window.size(), c.inWindow) << c.period << " " << c.grace;
        // The tail gives the base the whole list gives.
        EXPECT_EQ(
            rate_schedule::interestBearingBase(dec("1000"), window, Decimal(c.period), Decimal(c.grace)),
            rate_schedule::interestBearingBase(dec("1000"), charges, Decimal(c.period), Decimal(c.grace)));
    }
}

// ---- the entry records

class Rates : public LineItemFixture {};

TEST_F(Rates, EachEntryAnswersWithItsOwnSchedulesFormula) {
    ManagedPaymentSourceObject* visa = debt("Visa");
    ManagedLineItem* purchases = lineItem(visa, "Purchases");
    b.set(rate(purchases), {{"apr", dec("24")}, {"monthlyFee", dec("5")}});
    b.set(rule(purchases), {{"apr", dec("2")}, {"monthlyFee", dec("15")}, {"composition", 2}});
    EXPECT_EQ(rate(purchases)->interestAndFeeForAmount(dec("1000"), ymd(2011, 1, 10)), dec("25"));
    EXPECT_EQ(rule(purchases)->interestAndFeeForAmount(dec("1000"), ymd(2011, 1, 10), dec("12.50")),
              dec("20.25"));
    EXPECT_EQ(rate(purchases)->name(), QStringLiteral("this rate"));
    EXPECT_EQ(rule(purchases)->valueForKey(QStringLiteral("name")),
              Value(QStringLiteral("this minimum payment")));
    EXPECT_TRUE(rate(purchases)->isComplex()); // a rate with a fee
    EXPECT_TRUE(rule(purchases)->isComplex()); // a rule with a percentage
    // The apr of 24 stays, so it is the fee alone that made this rate complex.
    b.set(rate(purchases), {{"monthlyFee", dec("0")}});
    EXPECT_FALSE(rate(purchases)->isComplex());
    // An entry whose line item has no debt yields zero.
    b.set(purchases, {{"debt", Value()}});
    EXPECT_EQ(rate(purchases)->interestAndFeeForAmount(dec("1000"), ymd(2011, 1, 10)), Decimal());
}

TEST_F(Rates, NewEntriesStartOnTheDueDateOrTheDayAfterTheLastEntry) {
    ManagedPaymentSourceObject* visa = debt("Visa", ymd(2011, 3, 5));
    ManagedLineItem* purchases = lineItem(visa);
    EXPECT_EQ(rate(purchases)->startDate(), ymd(2011, 3, 5));
    EXPECT_EQ(rule(purchases)->startDate(), ymd(2011, 3, 5));
    auto* next = b.addAs<ManagedRateObject>("Rate");
    // Not yet on a line item, so there is no due date or earlier entry to go by, and the start is
    // the fixture's current day.
    EXPECT_EQ(next->startDate(), ymd(2011, 1, 3)); // today on insert
    purchases->addRatesObject(next);
    // Needs the entry to be on the line item first: the new start is the day after the latest one
    // there, 5 March + 1 = 6 March.
    next->setDefaultOrder();
    EXPECT_EQ(next->startDate(), ymd(2011, 3, 6));
    EXPECT_EQ(next->previousRate(), rate(purchases));
    EXPECT_EQ(rate(purchases)->nextRate(), next);
    EXPECT_EQ(next->nextRate(), nullptr);
}

// refusal() hands back the message a value is turned down with, and a null string when it is
// accepted. The order of steps matters: the due-date limit binds only while no earlier entry
// covers the due date, so it is tried before the second entry exists.
TEST_F(Rates, StartDatesAreRefusedWhenMissingOverlappingOrTooLate) {
    ManagedPaymentSourceObject* visa = debt("Visa", ymd(2011, 3, 5));
    ManagedLineItem* purchases = lineItem(visa);
    ManagedRateObject* first = rate(purchases);
    const QString late =
        QStringLiteral("Cannot set start date that late: A rate must be active when payment is due.");
    EXPECT_EQ(refusal(first, "startDate", Value()), QStringLiteral("Please set a start date for this rate."));
    EXPECT_EQ(refusal(first, "startDate", ymd(2011, 3, 6)), late);
    EXPECT_EQ(refusal(first, "startDate", ymd(2011, 3, 5)), QString());
    ManagedRateObject* second = entry(purchases, "Rate", ymd(2011, 6, 1));
    // With an earlier entry present the late date is fine; the other's day overlaps.
    EXPECT_EQ(refusal(second, "startDate", ymd(2011, 7, 1)), QString());
    EXPECT_EQ(refusal(second, "startDate", ymd(2011, 3, 5)),
              QStringLiteral("Cannot set start date to %1: overlaps with a different rate")
                  .arg(dateFormatter().stringFromDate(ymd(2011, 3, 5))));
    // An archived entry's day does not count.
    b.set(first, {{"archived", true}});
    EXPECT_EQ(refusal(second, "startDate", ymd(2011, 3, 5)), QString());
    EXPECT_EQ(refusal(rule(purchases), "startDate", Value()),
              QStringLiteral("Please set a start date for this minimum payment."));
}

TEST_F(Rates, ArchivingKeepsOneEntryAndTheFirstStartOnTheDueDate) {
    ManagedPaymentSourceObject* visa = debt("Visa", ymd(2011, 3, 5));
    ManagedLineItem* purchases = lineItem(visa);
    QString reason;
    EXPECT_FALSE(rule(purchases)->canBeArchivedWithReason(&reason));
    EXPECT_EQ(reason, QStringLiteral("Cannot archive - line items must have at least one MinimumPayment"));
    ManagedRateObject* first = rate(purchases);
    ManagedRateObject* later = entry(purchases, "Rate", ymd(2011, 6, 1));
    EXPECT_TRUE(first->canBeArchivedWithReason(nullptr));
    // Archiving has a side effect on the entry that is left: its start of 1 June lies after the
    // due date of 5 March, so it moves back to that day.
    first->setValueForKey(QStringLiteral("archived"), Value(true));
    EXPECT_EQ(purchases->unarchivedSortedRates(), RecordSet{later});
    EXPECT_EQ(later->startDate(), ymd(2011, 3, 5)); // moved back so that a rate is active when due
    // The archived entry shares that day; it takes no part in the schedule, so the save goes through.
    EXPECT_NO_THROW(b.save());
}

TEST_F(Rates, ValuesAreCheckedAndNeverRepeatingDebtsArePaidInFull) {
    ManagedPaymentSourceObject* visa = debt("Visa");
    ManagedLineItem* purchases = lineItem(visa);
    struct Row {
        ManagedRateObject* entry;
        const char* key;
        const char* value;
        const char* refusal;
    };
    const Row negatives[] = {
        {rate(purchases), "apr", "-0.01", "Interest rates cannot be negative."},
        {rate(purchases), "monthlyFee", "-1", "Fees cannot be negative."},
        {rule(purchases), "apr", "-2", "Minimum payment percentages cannot be negative."},
        {rule(purchases), "monthlyFee", "-15", "Minimum payments cannot be negative."},
        {rate(purchases), "apr", "250", ""},
        {rule(purchases), "monthlyFee", "0", ""},
    };
    for (const Row& r : negatives) {
        SCOPED_TRACE(std::string(r.key) + " " + r.value);
        EXPECT_EQ(refusal(r.entry, r.key, dec(r.value)), QString::fromUtf8(r.refusal));
    }
    Value missing;
    std::optional<Error> error;
    // missing is passed by reference and comes back changed: an empty value is accepted and
    // replaced by zero rather than refused.
    EXPECT_TRUE(rate(purchases)->validateValue(QStringLiteral("apr"), missing, error));
    EXPECT_EQ(missing, Value(Decimal()));

    // Never repeating, balance 500: the rule must pay it all.
    b.set(visa, {{"repeatRule", 4}});
    charge(purchases, "500");
    ASSERT_EQ(visa->balance(), dec("500"));
    const QString inFull = QStringLiteral(
        "Debts that never repeat must be paid off in full at their first occurrence. Please set the minimum "
        "payment to the debt's balance.");
    EXPECT_EQ(refusal(rule(purchases), "monthlyFee", dec("499.99")), inFull);
    EXPECT_EQ(refusal(rule(purchases), "monthlyFee", dec("500.00")), QString());
    EXPECT_EQ(refusal(rule(purchases), "apr", dec("1.0")), inFull); // 1 % is not payment in full
    EXPECT_EQ(refusal(rule(purchases), "apr", dec("100")), QString());
    // With 100 % stored the percentage already pays the 500, so a fee of zero no longer leaves
    // part of the debt unpaid.
    b.set(rule(purchases), {{"apr", dec("100")}});
    EXPECT_EQ(refusal(rule(purchases), "monthlyFee", dec("0")), QString());
    EXPECT_EQ(refusal(rate(purchases), "monthlyFee", dec("0")), QString()); // rates are not payments
}

TEST_F(Rates, AbstractScheduleEntryRaises) {
    // Bare compiles without overriding anything, so a subclass that forgets one of these methods
    // is caught only when the method is called.
    struct Bare : CalculatedObject {};
    const Bare bare;
    // A try block rather than EXPECT_THROW, because the reason names the method that was called
    // and is checked too. ADD_FAILURE covers the case where nothing is thrown.
    try {
        (void)bare.othersLikeMe();
        ADD_FAILURE();
    } catch (const AbstractMethodException& e) {
        EXPECT_EQ(
            e.reason(),
            QStringLiteral("CalculatedObjects do not know how to find 'othersLikeMe'. Please subclass."));
    }
    EXPECT_THROW((void)bare.ownerStartDate(), AbstractMethodException);
}

} // namespace
