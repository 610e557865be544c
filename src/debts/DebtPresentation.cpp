// What the debt pane and the lists show of a debt beside its stored values: its shares of the
// document's money (of the total debt, the yearly income, the yearly cash outflow, its own
// credit limit and all credit limits) as tooltip texts and small pies, and the colour and
// tooltip of its row. Everything is computed on demand from the current state.

#include <QBuffer>

#include "debts/ManagedDebtObject.h"
#include "model/ColorPalette.h"
#include "model/ManagedExpenseObject.h"
#include "model/ManagedIncomeObject.h"
#include "model/PieImage.h"
#include "platform/NumberFormatters.h"

namespace vz {

namespace {

const QString kCreditLimit = QStringLiteral("creditLimit");
const QString kEnvelopes = QStringLiteral("envelopes");

// Shares are single-precision ratios of the decimals.
float asFloat(const Decimal& value) {
    return static_cast<float>(value.toDouble());
}

// NaN also fails the comparison and becomes 0, so 0/0 yields an empty slice; -0.25 becomes 0 as
// well. There is no upper bound.
double notBelowZero(double share) {
    return share > 0.0 ? share : 0.0;
}

QColor pieBackground() {
    return QColor::fromRgbF(0.85F, 0.85F, 0.85F, 1.0F);
}

// A missing pie becomes a default-constructed Value, not an empty byte array.
Value pngData(const std::optional<QImage>& image) {
    if (!image) return Value();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image->save(&buffer, "PNG");
    return Value(bytes);
}

// The sum of the yearly minimum fees of the debts before `self` in display order.
float yearlyMinimumFeesBefore(const ManagedDebtObject& self) {
    // Negative fees count as 0, just as in the slices themselves, so this sum matches the space
    // taken by the earlier slices. With fees of 100, -50 and 200 ahead of this debt the result is
    // 300. The loop stops by object identity; a debt absent from the list would get the sum of
    // them all.
    float before = 0.0F;
    for (const ManagedDebtObject* d : ManagedDebtObject::allDebtsInContext(self.managedObjectContext())) {
        if (d == &self) break;
        before += static_cast<float>(notBelowZero(asFloat(d->yearlyMinimumFees())));
    }
    return before;
}

float yearlyIncome(Context* context) {
    return asFloat(ManagedIncomeObject::yearlyTotalInContext(context));
}

float yearlyExpenses(Context* context) {
    return asFloat(
        MonthlyObject::yearlyTotalInContext(QString::fromLatin1(ManagedExpenseObject::kEntityName), context));
}

} // namespace

// The stored values on which the share texts and pies are declared to depend.
// declarePresentationKeys attaches the whole list to each of those keys, so a key added here
// becomes a dependency of them all.
const QStringList& ManagedDebtObject::importantKeys() {
    static const QStringList keys = {QStringLiteral("adjustingBalance"),
                                     QStringLiteral("repeatMultiplier"),
                                     QStringLiteral("repeatRule"),
                                     QStringLiteral("customRepeatRule"),
                                     QStringLiteral("daysOfWeek"),
                                     QStringLiteral("daysOfMonth"),
                                     QStringLiteral("monthsOfYear"),
                                     QStringLiteral("minimumComposition"),
                                     QStringLiteral("annualFee"),
                                     QStringLiteral("escrowAmount"),
                                     kEnvelopes,
                                     QStringLiteral("enforcedMinimumPayment")};
    return keys;
}

// Registers the computed values under their string names and declares which keys each one depends
// on. A new computed value needs both parts: a getter to be readable by name, and its dependencies
// to be tied to the values it is made from.
void ManagedDebtObject::declarePresentationKeys(RecordKeyTable& keys) {
    using D = ManagedDebtObject;
    // The cast is unchecked, so these getters may only be applied to records that really are
    // ManagedDebtObject.
    auto self = [](const ManagedObject& o) -> const D& { return static_cast<const D&>(o); };
    keys.getter(QStringLiteral("percentageOfTotalDebt"), &D::percentageOfTotalDebt);
    keys.getter(QStringLiteral("percentageOfTotalToolTip"), &D::percentageOfTotalToolTip);
    keys.getter(QStringLiteral("percentageOfTotalIncomeToolTip"), &D::percentageOfTotalIncomeToolTip);
    keys.getter(QStringLiteral("percentageOfCashOutputToolTip"), &D::percentageOfCashOutputToolTip);
    keys.getter(QStringLiteral("percentageOfAvailableCreditToolTip"), &D::percentageOfAvailableCreditToolTip);
    keys.getter(QStringLiteral("percentageOfTotalCreditToolTip"), &D::percentageOfTotalCreditToolTip);
    // The last two keys lack the AsImageData ending but return PNG data like the others, not a
    // number.
    const std::pair<const char*, Pie> pies[] = {{"percentageOfTotalAsImageData", Pie::TotalDebt},
                                                {"percentageOfTotalIncomeAsImageData", Pie::Income},
                                                {"percentageOfCashOutputAsImageData", Pie::CashOutput},
                                                {"percentageOfAvailableCredit", Pie::AvailableCredit},
                                                {"percentageOfTotalCredit", Pie::TotalCredit}};
    // Each getter draws and encodes its pie anew when read. The init capture copies the enum
    // value, because a structured binding cannot be captured directly in C++17.
    for (const auto& [key, pie] : pies)
        keys.getter(QString::fromLatin1(key),
                    [self, which = pie](const ManagedObject& o) { return pngData(self(o).pieImage(which)); });

    const QStringList& important = importantKeys();
    for (const char* key :
         {"percentageOfTotalAsImageData", "percentageOfTotalToolTip", "percentageOfTotalIncomeAsImageData",
          "percentageOfTotalIncomeToolTip", "percentageOfCashOutputAsImageData",
          "percentageOfCashOutputToolTip", "minimumFee"})
        keys.dependsOn(QString::fromLatin1(key), important);
    // A copy, so that adding the credit limit leaves the shared static list as it is.
    QStringList credit = important;
    credit.append(kCreditLimit);
    for (const char* key : {"percentageOfAvailableCredit", "percentageOfAvailableCreditToolTip",
                            "percentageOfTotalCredit", "percentageOfTotalCreditToolTip"})
        keys.dependsOn(QString::fromLatin1(key), credit);
    keys.dependsOn(QStringLiteral("adjustingBalance"),
                   {kEnvelopes, QStringLiteral("enforcedMinimumPayment")});
    // The envelope keys form a chain: sortedEnvelopes depends on the envelopes,
    // unarchivedSortedEnvelopes on that, and firstEnvelope and isComplex on the unarchived list.
    // Each line names only the link directly before it.
    keys.dependsOn(QStringLiteral("sortedEnvelopes"), {kEnvelopes});
    keys.dependsOn(QStringLiteral("unarchivedSortedEnvelopes"), {QStringLiteral("sortedEnvelopes")});
    keys.dependsOn(QStringLiteral("firstEnvelope"), {QStringLiteral("unarchivedSortedEnvelopes")});
    keys.dependsOn(QStringLiteral("isComplex"), {QStringLiteral("unarchivedSortedEnvelopes")});
    keys.dependsOn(QStringLiteral("canSetMaximum"), {QStringLiteral("isRevolving")});
}

// ---- shares and their tooltips

Decimal ManagedDebtObject::percentageOfTotalDebt() const {
    // A percentage, not a fraction: 250 of a total of 1000 gives 25. A total of zero or less gives
    // 0 and avoids the division.
    const Decimal total = totalDebtInContext(managedObjectContext());
    if (!(total > Decimal())) return Decimal();
    return debtBalance() / total * Decimal(100);
}

std::optional<QString> ManagedDebtObject::percentageOfTotalToolTip() const {
    if (!loaded()) return std::nullopt;
    // formatPercentage is given a fraction here, as in the other tooltips, so the 25 from above
    // goes back to 0.25.
    return MicroPieWidget::formatPercentage(asFloat(percentageOfTotalDebt()) / 100.0F,
                                            QStringLiteral("of debt"));
}

std::optional<QString> ManagedDebtObject::percentageOfTotalIncomeToolTip() const {
    if (!loaded()) return std::nullopt;
    // Unguarded: no income makes the share infinite (">100%") or not a number ("0.00%").
    const float share = asFloat(yearlyMinimumFees()) / yearlyIncome(managedObjectContext());
    return MicroPieWidget::formatPercentage(share, QStringLiteral("of income"));
}

std::optional<QString> ManagedDebtObject::percentageOfCashOutputToolTip() const {
    if (!loaded()) return std::nullopt;
    Context* context = managedObjectContext();
    // The minimum fees of all debts are added to the expenses to form the whole outflow. With
    // expenses of 2700, fees of 900 and an own fee of 300 the share is 300 / 3600, about 0.083.
    const float total = yearlyExpenses(context) + asFloat(totalYearlyMinimumFeesInContext(context));
    return MicroPieWidget::formatPercentage(asFloat(yearlyMinimumFees()) / total,
                                            QStringLiteral("of cash output"));
}

std::optional<QString> ManagedDebtObject::percentageOfAvailableCreditToolTip() const {
    const std::optional<Decimal> limit = creditLimit();
    // A missing or zero limit gives no text and keeps the division below from having a zero
    // divisor. A balance of 500 against a limit of 2000 gives 0.25.
    if (!limit || limit->isZero()) return std::nullopt;
    return MicroPieWidget::formatPercentage(asFloat(debtBalance()) / asFloat(*limit),
                                            QStringLiteral("of available credit"));
}

std::optional<QString> ManagedDebtObject::percentageOfTotalCreditToolTip() const {
    // Only revolving debts are measured against the combined credit limits; the others get no
    // text, and pieShare gives them no pie either.
    if (!isRevolving()) return std::nullopt;
    return MicroPieWidget::formatPercentage(asFloat(debtBalance()) / asFloat(totalCreditLimits()),
                                            QStringLiteral("of total available credit"));
}

// ---- pies

std::optional<ManagedDebtObject::PieShare> ManagedDebtObject::pieShare(Pie pie) const {
    // The result holds the slice as a fraction of the circle and its start angle in degrees;
    // nullopt means that no pie is drawn. For the first three pies the angle is moved back by the
    // slices that come before, so the pies of successive debts line up as parts of one circle.
    if (!loaded()) return std::nullopt;
    Context* context = managedObjectContext();
    switch (pie) {
    case Pie::TotalDebt: {
        const float total = asFloat(totalDebtInContext(context));
        auto shareOf = [total](const ManagedDebtObject& d) {
            // Without a positive total each share is 0, and a debt with a negative balance takes
            // no space.
            return total > 0.0F ? notBelowZero(asFloat(d.debtBalance()) / total) : 0.0;
        };
        PieShare share;
        for (const ManagedDebtObject* d : allDebtsInContext(context)) {
            if (d == this) break;
            // With a total of 1000 and two earlier debts of 250, each one moves the start back by
            // 90 degrees, 180 in all. The order of allDebtsInContext therefore fixes the position.
            share.startAngle -= 360.0 * shareOf(*d);
        }
        share.percentage = shareOf(*this);
        return share;
    }
    case Pie::Income: {
        const float income = yearlyIncome(context);
        // Written as a negated comparison so that NaN is turned away together with amounts of 0.01
        // or less. With an income of 40000, earlier fees of 4000 and an own fee of 2000, the slice
        // is 0.05 and starts at 90 - 36 = 54 degrees.
        if (!(income > 0.01F)) return std::nullopt;
        return PieShare{notBelowZero(asFloat(yearlyMinimumFees()) / income),
                        90.0 - 360.0 * static_cast<double>(yearlyMinimumFeesBefore(*this) / income)};
    }
    case Pie::CashOutput: {
        const float expenses = yearlyExpenses(context);
        const float total = expenses + asFloat(totalYearlyMinimumFeesInContext(context));
        if (!(total > 0.01F)) return std::nullopt;
        // The expenses take the first part of the circle and the debts follow. With expenses of
        // 3000, total fees of 1000, earlier fees of 400 and an own fee of 200, the slice is 0.05
        // and starts at 90 - 270 - 36 = -216 degrees.
        return PieShare{notBelowZero(asFloat(yearlyMinimumFees()) / total),
                        90.0 - 360.0 * static_cast<double>(notBelowZero(expenses / total)) -
                            360.0 * static_cast<double>(yearlyMinimumFeesBefore(*this) / total)};
    }
    case Pie::AvailableCredit: {
        const std::optional<Decimal> limit = creditLimit();
        if (!limit || limit->isZero()) return std::nullopt;
        // This pie has a single slice, so the start is fixed. A debt over its limit passes on a
        // share above 1: 2500 against 2000 gives 1.25.
        return PieShare{notBelowZero(asFloat(debtBalance()) / asFloat(*limit)), 90.0};
    }
    case Pie::TotalCredit: {
        if (!isRevolving()) return std::nullopt;
        const float limits = asFloat(totalCreditLimits());
        if (!(limits > 0.01F)) return std::nullopt;
        return PieShare{notBelowZero(asFloat(debtBalance()) / limits), 90.0};
    }
    }
    // Each case returns by itself, so this is reached only by a value outside the listed pies.
    return std::nullopt;
}

std::optional<QImage> ManagedDebtObject::pieImage(Pie pie) const {
    const std::optional<PieShare> share = pieShare(pie);
    if (!share) return std::nullopt;
    return MicroPieWidget::pieChartOfSize(QSizeF(23, 23), share->percentage, share->startAngle, color(),
                                          pieBackground());
}

// ---- row tooltip and colour

bool ManagedDebtObject::dueBeforeNextIncome() const {
    ManagedObject* paying = account();
    const Day income = paying != nullptr
                           ? ManagedIncomeObject::nextDateForAccount(paying, managedObjectContext())
                           : Day::never();
    // The negated comparison counts the same day as due before: income and due date both on the
    // 10th give true, income on the 9th gives false. Without a paying account, Day::never() stands
    // in for the income date.
    return !(income < nextDueDate());
}

// The first matching reason wins: over the credit limit, then due before the next income, then the
// base class's text. Available credit of exactly zero is not over the limit. The text about an
// inactive debt is given only when the due date test holds too.
std::optional<QString> ManagedDebtObject::tooltip() const {
    const std::optional<Decimal> available = availableCredit();
    if (isRevolving() && available && *available < Decimal())
        return QStringLiteral("This debt is over its credit limit of %1")
            .arg(formatCurrency(creditLimit().value_or(Decimal())));
    if (!isArchivedObject() && dueBeforeNextIncome())
        return isActive() ? QStringLiteral("This debt will be due before you receive more income")
                          : QStringLiteral("This debt is not active");
    return ManagedPaymentSourceObject::tooltip();
}

// Being over the limit outranks the warning, and the base class decides when neither applies. In
// an outline the warning colour is left out while the over-limit colour stays. The row must not be
// negative, because it is cast to unsigned for the colour lookup.
std::optional<QColor> ManagedDebtObject::rowColorAtIndex(int row, bool inOutline) const {
    if (!isArchivedObject()) {
        const std::optional<Decimal> available = availableCredit();
        if (isRevolving() && available && *available < Decimal())
            return invalidColorAtIndex(static_cast<unsigned>(row));
        if (!inOutline && dueBeforeNextIncome()) return warningColorAtIndex(static_cast<unsigned>(row));
    }
    return ManagedPaymentSourceObject::rowColorAtIndex(row, inOutline);
}

} // namespace vz
