/*
 * Checks how a debt's part of total debt, income, cash output and credit becomes percentages,
 * start angles, tooltips and pie images, and how a debt row picks its colours and tooltip. The
 * fixture builds debts with known balances, minimum payments and limits, so the expected numbers
 * are simple ratios. A slice starts at 90 degrees minus 360 times the shares ahead of it, which
 * makes the order of creation matter where a test adds several debts. The later tests also read
 * values through string keys and observe which keys announce a change.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "debts/LineItemFixture.h"
#include "debts/ManagedDebtObject.h"
#include "model/ColorPalette.h"
#include "platform/NumberFormatters.h"
#include "platform/store/ObservingAdditions.h"

using namespace vz;
using namespace vz::test;

namespace {

using Pie = ManagedDebtObject::Pie;

class DebtShares : public LineItemFixture {
public:
    void SetUp() override { checking = b.add("Account", {{"name", "Checking"}, {"liquid", true}}); }
    // A monthly debt due on 10 January paid from checking, with one line item of that balance
    // and a minimum payment of `minimum`.
    ManagedDebtObject* card(const char* name, const char* balance, const char* minimum = "0") {
        // The cast has no runtime check, so debt() must hand back a ManagedDebtObject.
        auto* d = static_cast<ManagedDebtObject*>(debt(name));
        b.set(d, {{"account", ref(checking)}});
        ManagedLineItem* i = lineItem(d, "Only");
        b.set(rule(i), {{"monthlyFee", dec(minimum)}});
        const Decimal amount = dec(balance);
        // The sign picks the transaction: "500" is charged, "-100" becomes a cash back bonus of
        // 100 and leaves the debt in credit, and "0" records nothing.
        if (amount > Decimal()) charge(i, balance);
        if (amount < Decimal()) txn(TransactionType::CashBackBonus, (-amount).toString().c_str(), i);
        return d;
    }
    // A limit of "0" still leaves the debt revolving, a case that the credit tests treat
    // differently from a debt that isn't revolving.
    void revolving(ManagedDebtObject* d, const char* limit) {
        b.set(d, {{"isRevolving", true}});
        b.set(d, {{"creditLimit", dec(limit)}});
    }
    void income(Day next) {
        b.add("Income", {{"name", "Pay"}, {"account", ref(checking)}, {"nextDate", next}, {"repeatRule", 2}});
    }
    // card() and income() read this when they are called, so pointing it at another account
    // affects just the debts and incomes added afterwards.
    ManagedObject* checking = nullptr;
};

// The percentage is a fraction of 1 and the start is in degrees. ASSERT_TRUE leaves this helper
// before an empty share is dereferenced, but the calling test carries on.
void expectShare(const std::optional<ManagedDebtObject::PieShare>& share, double percentage, double start) {
    ASSERT_TRUE(share.has_value());
    EXPECT_NEAR(share->percentage, percentage, 1e-5);
    EXPECT_NEAR(share->startAngle, start, 1e-3);
}

// The total is 1000. First takes 0.5, or 180 degrees, so Second starts at 90 - 180 = -90; Second
// takes 108 degrees, so Third starts at -198. Angles run on below -180 and aren't wrapped.
TEST_F(DebtShares, TotalDebtSlicesFollowDisplayOrderAndIgnoreCredits) {
    ManagedDebtObject* first = card("First", "500");
    ManagedDebtObject* second = card("Second", "300");
    ManagedDebtObject* third = card("Third", "200");
    expectShare(first->pieShare(Pie::TotalDebt), 0.5, 90);
    expectShare(second->pieShare(Pie::TotalDebt), 0.3, -90);
    expectShare(third->pieShare(Pie::TotalDebt), 0.2, -198);
    // This percentage is on a scale of 100, unlike the 0.2 in the pie share.
    EXPECT_EQ(third->percentageOfTotalDebt(), Decimal(20));
    EXPECT_EQ(third->percentageOfTotalToolTip(), QStringLiteral("20.00% of debt"));
}

// The credit of 100 is left out of the total: Owed is 300/300 = 1.0, where netting would give
// 300/200. The debt in credit still has a share, of zero, but no image.
TEST_F(DebtShares, ADebtInCreditTakesNoSliceAndMovesNoStart) {
    ManagedDebtObject* credit = card("Credit", "-100");
    ManagedDebtObject* owed = card("Owed", "300");
    expectShare(credit->pieShare(Pie::TotalDebt), 0.0, 90);
    EXPECT_EQ(credit->pieImage(Pie::TotalDebt), std::nullopt);
    expectShare(owed->pieShare(Pie::TotalDebt), 1.0, 90);
}

TEST_F(DebtShares, IncomeAndCashOutputShares) {
    ManagedDebtObject* first = card("First", "1000", "40");   // 480 a year
    ManagedDebtObject* second = card("Second", "1000", "20"); // 240 a year
    ManagedDebtObject* paid = card("Paid", "0");
    // No income: no pie; the tooltip divides by zero as a float.
    EXPECT_EQ(first->pieShare(Pie::Income), std::nullopt);
    // 480/0 is infinite and reads as over 100%, while the paid debt's 0/0 reads as zero.
    EXPECT_EQ(first->percentageOfTotalIncomeToolTip(), QStringLiteral(">100% of income"));
    EXPECT_EQ(paid->percentageOfTotalIncomeToolTip(), QStringLiteral("0.00% of income"));
    // Cash output: the earlier debts' slices; with expenses (1200 a year) their slice first.
    expectShare(second->pieShare(Pie::CashOutput), 1.0 / 3, 90 - 240);
    ManagedObject* rent = b.add("Expense", {{"name", "Rent"},
                                            {"amount", dec("100")},
                                            {"paymentSource", ref(checking)},
                                            {"nextDate", ymd(2011, 1, 15)},
                                            {"repeatRule", 2}});
    // The yearly outflow is now 1200 + 480 + 240 = 1920. Rent takes 0.625, or 225 degrees, ahead
    // of the debts; First takes 0.25, or 90 degrees, and Second 240/1920 = 0.125.
    expectShare(first->pieShare(Pie::CashOutput), 0.25, 90 - 225);
    expectShare(second->pieShare(Pie::CashOutput), 0.125, 90 - 225 - 90);
    EXPECT_EQ(second->percentageOfCashOutputToolTip(), QStringLiteral("12.50% of cash output"));
    // Nothing flows out at all: no pie, and 0/0 reads 0.00%.
    b.set(rule(first->firstEnvelope()), {{"monthlyFee", dec("0")}});
    b.set(rule(second->firstEnvelope()), {{"monthlyFee", dec("0")}});
    b.set(rent, {{"amount", dec("0")}});
    EXPECT_EQ(second->pieShare(Pie::CashOutput), std::nullopt);
    EXPECT_EQ(second->percentageOfCashOutputToolTip(), QStringLiteral("0.00% of cash output"));
}

TEST_F(DebtShares, CreditSharesNeedARevolvingDebtAndALimit) {
    ManagedDebtObject* loan = card("Loan", "100");
    ManagedDebtObject* noLimit = card("No limit", "200");
    revolving(noLimit, "0");
    // No limits anywhere yet: a zero balance reads 0.00% (0/0), not "nan%".
    ManagedDebtObject* unused = card("Unused", "0");
    revolving(unused, "0");
    // These two checks must run before Visa is added, because its limit of 1000 would make the
    // total nonzero.
    EXPECT_EQ(unused->percentageOfTotalCreditToolTip(), QStringLiteral("0.00% of total available credit"));
    EXPECT_EQ(unused->pieShare(Pie::TotalCredit), std::nullopt);

    ManagedDebtObject* visa = card("Visa", "250");
    revolving(visa, "1000");
    EXPECT_EQ(loan->percentageOfTotalCreditToolTip(), std::nullopt);
    EXPECT_EQ(loan->percentageOfAvailableCreditToolTip(), std::nullopt);
    EXPECT_EQ(loan->pieShare(Pie::AvailableCredit), std::nullopt);
    EXPECT_EQ(loan->pieShare(Pie::TotalCredit), std::nullopt);
    // A limit of 0: no available-credit share, but a share of the other debts' limits.
    EXPECT_EQ(noLimit->percentageOfAvailableCreditToolTip(), std::nullopt);
    EXPECT_EQ(noLimit->pieShare(Pie::AvailableCredit), std::nullopt);
    // 200 owed against total limits of 1000 gives 0.2. The loan created earlier isn't revolving,
    // so it doesn't move the start from 90.
    expectShare(noLimit->pieShare(Pie::TotalCredit), 0.2, 90);
    EXPECT_EQ(noLimit->percentageOfTotalCreditToolTip(), QStringLiteral("20.00% of total available credit"));
    // This share is measured against the debt's own limit, 250/1000, and starts at 90 even though
    // another revolving debt precedes it.
    expectShare(visa->pieShare(Pie::AvailableCredit), 0.25, 90);
    EXPECT_EQ(visa->percentageOfAvailableCreditToolTip(), QStringLiteral("25.00% of available credit"));
}

// The pie's pixel at `degrees` (y-up, 90 the top) and `radius` from the image centre.
QColor pixelAt(const QImage& image, double degrees, double radius = 5.0) {
    const double a = degrees * std::numbers::pi / 180.0;
    // Dividing by 2.0 keeps the half pixel: a width of 19 has its centre at 9.5.
    const double cx = image.width() / 2.0;
    const double cy = image.height() / 2.0;
    // Image rows grow downwards, so the sine is subtracted. At 90 degrees and radius 5 in a 19
    // pixel image, this reads column 9, row 4.
    return image.pixelColor(static_cast<int>(std::floor(cx + radius * std::cos(a))),
                            static_cast<int>(std::floor(cy - radius * std::sin(a))));
}

TEST_F(DebtShares, ThePieIsDrawnInTheDebtsColourFromItsStartClockwise) {
    card("First", "500");
    card("Second", "300");
    ManagedDebtObject* third = card("Third", "200");
    third->setColor(QColor(Qt::red));
    const std::optional<QImage> pie = third->pieImage(Pie::TotalDebt);
    // Stops the test here, since the image is dereferenced below.
    ASSERT_TRUE(pie.has_value());
    EXPECT_EQ(pie->size(), QSize(19, 19));
    // The slice runs from 162 degrees clockwise to 90 (-198 to -270).
    struct Sample {
        double degrees;
        bool inSlice;
    };
    // 126 is the middle of the slice, and 100 and 152 lie 10 degrees inside its edges. The other
    // angles fall outside it, so a slice drawn anticlockwise from 162 would fail at 180.
    for (const Sample& s : {Sample{126, true}, Sample{100, true}, Sample{152, true}, Sample{60, false},
                            Sample{180, false}, Sample{270, false}, Sample{0, false}}) {
        const QColor c = pixelAt(*pie, s.degrees);
        // A margin of 40 over green and blue is used instead of an exact match, so shading or
        // blending at the edges doesn't fail the test.
        const bool reddish = c.red() > c.green() + 40 && c.red() > c.blue() + 40;
        EXPECT_EQ(reddish, s.inSlice) << s.degrees << " degrees: " << c.name().toStdString();
        if (!s.inSlice) {
            EXPECT_LE(std::abs(c.red() - c.green()), 8) << s.degrees << " degrees is gray";
        }
    }
    // The same pie read by key must be PNG data, recognised by its first four bytes. The hex
    // escape ends at P, which isn't a hex digit.
    EXPECT_EQ(third->valueForKey(QStringLiteral("percentageOfTotalAsImageData")).toBytes()->left(4),
              QByteArray("\x89PNG"));
}

// Covers which rule wins when several apply. Archived beats over the limit for the colour, yet the
// limit message beats the archived one for the tooltip. A zero balance replaces the due message
// with the inactive one but keeps the warning colour.
TEST_F(DebtShares, RowColoursAndTooltips) {
    const QString dueBefore = QStringLiteral("This debt will be due before you receive more income");
    struct Row {
        const char* what;
        std::optional<Day> income; // next income of the paying account
        const char* balance;
        const char* limit; // revolving with this limit when set
        bool archived;
        // An empty colour means the row gets none. The warning colour appears in the table alone,
        // while the invalid and archive colours are also used for the outline.
        std::optional<QColor> table, outline;
        std::optional<QString> tooltip;
    };
    const std::optional<QColor> none;
    const QColor warning = warningColorAtIndex(3), invalid = invalidColorAtIndex(3),
                 archive = archiveColorAtIndex(3);
    const QString overLimit =
        QStringLiteral("This debt is over its credit limit of %1").arg(formatCurrency(dec("100")));
    // The debts are due on 10 January, so income on the 5th clears the warning but income on the
    // 10th doesn't. The limit is also strict: 110 against 100 is over, 100 against 100 isn't.
    const Row rows[] = {
        {"income first", ymd(2011, 1, 5), "500", nullptr, false, none, none, std::nullopt},
        {"income on the due day", ymd(2011, 1, 10), "500", nullptr, false, warning, none, dueBefore},
        {"no income", std::nullopt, "500", nullptr, false, warning, none, dueBefore},
        {"inactive", std::nullopt, "0", nullptr, false, warning, none,
         QStringLiteral("This debt is not active")},
        {"over its limit", ymd(2011, 1, 5), "110", "100", false, invalid, invalid, overLimit},
        {"at its limit", ymd(2011, 1, 5), "100", "100", false, none, none, std::nullopt},
        {"archived over its limit", std::nullopt, "110", "100", true, archive, archive, overLimit},
        {"archived", std::nullopt, "0", nullptr, true, archive, archive,
         QStringLiteral("This object is archived and inactive")},
    };
    // Numbers the accounts. With a shared account, income added for an earlier row would also
    // count for the rows that expect none.
    int n = 0;
    for (const Row& r : rows) {
        // Each row pays from an account of its own.
        checking = b.add("Account", {{"name", QStringLiteral("Checking %1").arg(++n)}, {"liquid", true}});
        if (r.income) income(*r.income);
        ManagedDebtObject* d = card(r.what, r.balance);
        if (r.limit != nullptr) revolving(d, r.limit);
        if (r.archived) b.set(d, {{"archived", true}});
        EXPECT_EQ(d->rowColorAtIndex(3, false), r.table) << r.what;
        EXPECT_EQ(d->rowColorAtIndex(3, true), r.outline) << r.what;
        EXPECT_EQ(d->tooltip(), r.tooltip) << r.what;
        // Reading by key must agree with the direct call, including when there is no tooltip.
        EXPECT_EQ(d->valueForKey(QStringLiteral("tooltip")), Value(r.tooltip)) << r.what;
    }
}

TEST_F(DebtShares, SharesRedrawWhenWhatTheyDependOnChanges) {
    ManagedDebtObject* d = card("Visa", "100", "10");
    // Keys are split by what they depend on: a change of credit limit must announce the second
    // group and leave the first silent.
    const QStringList shares = {"percentageOfTotalToolTip", "percentageOfCashOutputAsImageData",
                                "minimumFee"};
    const QStringList credit = {"percentageOfAvailableCredit", "percentageOfTotalCreditToolTip"};
    QStringList seen;
    // The callback holds a reference to seen, which is declared first and therefore outlives the
    // observations.
    const KeyObservations observations =
        observeObject(*d, shares + credit, [&](ManagedObject&, const QString& key) { seen << key; });
    struct Change {
        const char* key;
        Value value;
        QStringList notified;
    };
    for (const Change& c :
         {Change{"annualFee", dec("12"), shares + credit}, Change{"escrowAmount", dec("5"), shares + credit},
          Change{"creditLimit", dec("500"), credit}, Change{"name", "Card", {}}}) {
        // Without this, keys announced by the previous change would count for this one.
        seen.clear();
        b.set(d, {{c.key, c.value}});
        // Checks both directions: listed keys must be announced and unlisted ones must not.
        // Repeated announcements of a key pass.
        for (const QString& key : shares + credit)
            EXPECT_EQ(seen.contains(key), c.notified.contains(key)) << c.key << " -> " << key.toStdString();
    }
    // A line item's balance reaches every share through "envelopes".
    seen.clear();
    // The charge goes to the line item and not to the debt being observed, so these announcements
    // have to travel up from it.
    charge(d->firstEnvelope(), "50");
    for (const QString& key : shares + credit)
        EXPECT_TRUE(seen.contains(key)) << key.toStdString();
}

} // namespace
