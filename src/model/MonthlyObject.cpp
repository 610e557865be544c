/*
 * Turns a scheduled item's amount and repeat rule into yearly shares, an upcoming total, export
 * columns and picks among its created transactions. Yearly figures are computed from the records
 * on each request, while the upcoming total is stored under "amountToEndOfMonth" and has to be
 * kept fresh. refreshUpcomingAmount does that: it is queued after a fetch and runs when
 * didChangeValue sees the amount or the rule's ending change. amountUntil steps the schedule both
 * for that stored total and for the export's last column. The stepping and the stored total need a
 * loaded record that is not deleted.
 */
#include "model/MonthlyObject.h"

#include <cmath>

#include "model/RepeatRuleDescriptions.h"
#include "platform/DateFormatters.h"
#include "platform/NumberFormatters.h"
#include "platform/Settings.h"
#include "platform/VedazazException.h"
#include "platform/store/Context.h"
#include "platform/store/UndoManager.h"

VZ_REGISTER_RECORD_CLASS("MonthlyObject", vz::MonthlyObject)

namespace vz {

namespace {

const QString kAmount = QStringLiteral("amount");
const QString kAmountToEndOfMonth = QStringLiteral("amountToEndOfMonth");
const QString kName = QStringLiteral("name");
const QString kArchived = QStringLiteral("archived");
const QString kCreatedTransactions = QStringLiteral("createdTransactions");
const QString kFuture = QStringLiteral("future");
const QString kDate = QStringLiteral("date");
const QString kEnds = QStringLiteral("ends");
const QString kEndDate = QStringLiteral("endDate");
const QString kNextDate = QStringLiteral("nextDate");
const QString kRepeatRule = QStringLiteral("repeatRule");

// The platform's gray: white level 0.5.
QColor grayColor() {
    return QColor::fromRgbF(0.5f, 0.5f, 0.5f);
}

// A null record, or one of another class, counts as zero, so callers can sum a mixed list without
// checking. Totals and slices both go through this narrowing, which keeps numerator and
// denominator in the same precision.
float yearlyAsFloat(const ManagedObject* record) {
    const auto* item = dynamic_cast<const MonthlyObject*>(record);
    return item == nullptr ? 0.0f : static_cast<float>(item->yearlyAmount().toDouble());
}

} // namespace

void MonthlyObject::declareKeys(RecordKeyTable& keys) {
    using M = MonthlyObject;
    keys.validator(kAmount, &M::validateAmount);
    keys.getter(QStringLiteral("yearlyAmount"), &M::yearlyAmount);
    keys.getter(QStringLiteral("percentageOfTotal"), &M::percentageOfTotal);
    keys.getter(QStringLiteral("percentageOfTotalToolTip"), &M::percentageOfTotalToolTip);
    keys.getter(QStringLiteral("transactionAmount"), &M::transactionAmount);
    keys.getter(QStringLiteral("getBalance"), &M::getBalance);
    // These dependencies cover the item's own keys only. A change to another item also shifts this
    // one's share, but is not announced here.
    const QStringList important = refreshKeys();
    keys.dependsOn(QStringLiteral("percentageOfTotal"), important);
    keys.dependsOn(QStringLiteral("yearlyAmount"), important);
    // Chained through "percentageOfTotal", so a change to any refresh key reaches the tooltip as
    // well.
    keys.dependsOn(QStringLiteral("percentageOfTotalToolTip"), {QStringLiteral("percentageOfTotal")});
    keys.dependsOn(QStringLiteral("activeColor"), {kAmount});
}

const QStringList& MonthlyObject::refreshKeys() {
    static const QStringList keys{kNextDate,
                                  kAmount,
                                  QStringLiteral("repeatMultiplier"),
                                  kRepeatRule,
                                  QStringLiteral("customRepeatRule"),
                                  QStringLiteral("daysOfWeek"),
                                  QStringLiteral("daysOfMonth"),
                                  QStringLiteral("monthsOfYear")};
    return keys;
}

// ---- yearly amounts and shares

Decimal MonthlyObject::yearlyAmount() const {
    // An amount of 100 occurring 12 times a year gives 1200. Only the number of occurrences passes
    // through float; the multiplication itself is done in Decimal.
    return amount() * Decimal::fromFloat(static_cast<float>(repeatTimesPerYear()));
}

Decimal MonthlyObject::yearlyTotalInContext(const QString& entityName, Context* context) {
    Decimal total;
    for (const ManagedObject* record : retrieveEntitiesNamed(entityName, context)) {
        if (const auto* item = dynamic_cast<const MonthlyObject*>(record))
            total = total + item->yearlyAmount();
    }
    return total;
}

// Adds up the yearly amounts of the item's kind and divides its own by the sum: 300 out of 1200
// gives 0.25. The list from retrieveOthersLikeMe has to contain this item too, otherwise the
// result is not a share of the whole.
double MonthlyObject::percentageOfTotal() const {
    if (!loaded()) return 0.0;
    float total = 0.0f;
    for (const ManagedObject* record : retrieveOthersLikeMe())
        total += yearlyAsFloat(record);
    // Written as a negated comparison so that a total that is not a number also ends here instead
    // of reaching the division.
    if (!(total > 0.01f)) return 0.0;
    return static_cast<double>(yearlyAsFloat(this) / total);
}

std::optional<QString> MonthlyObject::percentageOfTotalToolTip() const {
    if (!loaded()) return std::nullopt;
    return formatPercentage(percentageOfTotal(), pieWidgetString());
}

std::optional<MonthlyObject::PieSlice> MonthlyObject::percentageOfTotalSlice() const {
    if (!loaded()) return std::nullopt;
    float total = 0.0f;
    for (const ManagedObject* record : retrieveOthersLikeMe())
        total += yearlyAsFloat(record);
    return sliceAgainstTotal(total);
}

// Walks the items in list order, adding up what precedes this one, so the slices join without gaps
// only if every caller sees the same order. With 300 before it, 600 of its own and a total of
// 1200, the slice has percentage 0.5 and starts at 90 - 360 * 300 / 1200 = 0 degrees. Angles fall
// as the sum grows, so later slices start further clockwise.
std::optional<MonthlyObject::PieSlice> MonthlyObject::sliceAgainstTotal(float total) const {
    if (!loaded() || !(total > 0.01f)) return std::nullopt;
    float before = 0.0f;
    for (const ManagedObject* record : retrieveOthersLikeMe()) {
        if (record == this) {
            PieSlice slice;
            slice.percentage = static_cast<double>(yearlyAsFloat(this) / total);
            slice.startAngle = static_cast<double>(90.0f - 360.0f * before / total);
            slice.color = color();
            return slice;
        }
        before += yearlyAsFloat(record);
    }
    return std::nullopt;
}

// The not-a-number test comes first because every later comparison would be false for it and it
// would be printed as is. A share of 0.9995 reads "100%" rather than "99.95%", and 1.005 also
// reads "100%", which hides small rounding excess from the float sums.
QString MonthlyObject::formatPercentage(double share, const QString& label) {
    QString text;
    if (std::isnan(share))
        text = QStringLiteral("0.00%");
    else if (share > 1.01)
        text = QStringLiteral(">100%");
    else if (share > 0.999)
        text = QStringLiteral("100%");
    else
        text = QString::asprintf("%.2f%%", share * 100.0);
    return QStringLiteral("%1 %2").arg(text, label);
}

// percentageOfTotalToolTip calls this for a loaded item, so a concrete kind without an override
// raises there.
QString MonthlyObject::pieWidgetString() const {
    AbstractMethodException::raise(QString::fromLatin1(abstract_method::kMonthlyObjectPieWidgetString));
}

Decimal MonthlyObject::getBalance() const {
    AbstractMethodException::raise(QString::fromLatin1(abstract_method::kMonthlyObjectGetBalance));
}

// ---- upcoming amount

std::optional<Decimal> MonthlyObject::amountUntil(Day limit) {
    if (!loaded() || isDeleted()) return std::nullopt;
    // Stepped in a cache of its own: the item's cache belongs to runs and may predate a change
    // of the rule's ending.
    const RepeatState state = repeatState();
    DateInfoCache steps;
    // info points into steps, so the local cache must outlive the loop.
    const DateInfo* info = &steps.cacheDate(state.nextDate, state.dayIndex, state.repeatTimes);
    // Occurrences before today are stepped over but not added. With today the 10th, a limit of the
    // 20th and an amount of 50 falling on the 3rd, 10th, 17th and 24th, the 3rd is skipped, the
    // 10th and 17th are added, and the 24th ends the loop: 100.
    const Day yesterday = todayAtMidnight().addingDays(-1);
    const Decimal each = amount();
    Decimal sum;
    // An ended item reaches never, which is later than every limit.
    while (!(limit < info->date)) {
        if (yesterday < info->date) sum = sum + each;
        info = &repeat::dateAfter(state, steps, info->date, info->dayIndex, info->repeatTimes);
    }
    return sum;
}

void MonthlyObject::refreshUpcomingAmount() {
    Context* context = managedObjectContext();
    if (!loaded() || isDeleted() || context == nullptr || inReportObjectContext()) return;
    const int days = Settings::shared().intValue(QStringLiteral("snapshotDuration"));
    const std::optional<Decimal> value = amountUntil(todayAtMidnight().addingDays(days));
    // An unchanged figure is not written, so a refresh without effect does not mark the record as
    // changed.
    if (decimalValue(kAmountToEndOfMonth) == value) return;
    // Edits already pending are processed while undo registration is still on, so they keep their
    // undo step; only the write below goes unrecorded.
    context->processPendingChanges();
    UndoRegistrationDisabler off(context->undoManager());
    setValueForKey(kAmountToEndOfMonth, Value(value));
}

// ---- transactions created from the item

bool MonthlyObject::isCurrentTransaction(const ManagedObject& transaction) const {
    return !transaction.boolValue(kFuture);
}

// Null when no created transaction is current. Among equal amounts the later date wins: for 20 on
// 1 May, 50 on 3 May and 50 on 9 May, the largest is the one of 9 May. If the dates are equal too,
// the first one met stays.
ManagedObject* MonthlyObject::transactionWithAmountFilter(bool largest) const {
    ManagedObject* best = nullptr;
    std::optional<Decimal> bestAmount;
    for (ManagedObject* t : toMany(kCreatedTransactions)) {
        if (!isCurrentTransaction(*t)) continue;
        const Decimal a = t->decimalValueOrZero(kAmount);
        // A transaction without a date ranks as the oldest, so it loses a tie to any dated one.
        const Day d = t->dayValue(kDate).value_or(Day::distantPast());
        const bool better = !bestAmount || (largest ? *bestAmount < a : a < *bestAmount);
        // best is read only once bestAmount is set; the two are always assigned together.
        const bool newer =
            bestAmount && a == *bestAmount && best->dayValue(kDate).value_or(Day::distantPast()) < d;
        if (better || newer) {
            best = t;
            bestAmount = a;
        }
    }
    return best;
}

// ---- presentation, archiving, validation

QColor MonthlyObject::activeColor() const {
    if (amount().isZero()) return grayColor();
    return ActionObject::activeColor();
}

std::optional<QString> MonthlyObject::tooltip() const {
    if (amount().isZero()) return QStringLiteral("This event is inactive");
    return ActionObject::tooltip();
}

bool MonthlyObject::canBeUnarchivedWithReason(QString* reason) const {
    const ManagedObject* account = accountRecord();
    // Blocks only an archived item whose account is archived too; other cases are left to the base
    // class. The reason is optional, so callers may pass null.
    if (isArchivedObject() && account != nullptr && account->boolValue(kArchived)) {
        if (reason != nullptr)
            *reason = QStringLiteral("Cannot unarchive %1: Please unarchive account %2 first.")
                          .arg(stringValue(kName), accountName());
        return false;
    }
    return ActionObject::canBeUnarchivedWithReason(reason);
}

AdvanceRow MonthlyObject::advanceRowForDateInfo(const DateInfo& info, const QColor& color, bool credit) {
    AdvanceRow row;
    row.object = this;
    row.date = info.date;
    row.account = accountName();
    row.amount = amountOnDate(info.date);
    row.event = eventName();
    row.color = color;
    row.credit = credit;
    return row;
}

// ---- export

QStringList MonthlyObject::exportColumns() const {
    // amountUntil is not const, hence the cast.
    auto* self = const_cast<MonthlyObject*>(this);
    const Day endOfYear = Day::fromYmd(todayAtMidnight().toQDate().year(), 12, 31).value_or(Day::never());
    const QStringList rules = repeatRules();
    // The stored rule is an index into the rule names; one outside the list exports an empty
    // column.
    const int rule = static_cast<int>(intValue(kRepeatRule));
    // The order must match exportHeaders, since the columns are paired with their titles by
    // position only.
    return {stringValue(kName),
            formatCurrency(amount()),
            accountName(),
            dateFormatter().stringFromDate(dayValue(kNextDate).value_or(Day::never())),
            rule >= 0 && rule < rules.size() ? rules.at(rule) : QString(),
            intValue(kEnds) == 0 ? QStringLiteral("never")
                                 : dayValue(kEndDate).value_or(Day::never()).isoText(),
            formatCurrency(self->amountUntil(endOfYear).value_or(Decimal()))};
}

QStringList MonthlyObject::exportHeaders() {
    return {QStringLiteral("Name"),
            QStringLiteral("Amount"),
            QStringLiteral("Account"),
            QStringLiteral("Next date"),
            QStringLiteral("Repeat Rule"),
            QStringLiteral("Ending on"),
            QStringLiteral("Remaining this year")};
}

// ---- life cycle

void MonthlyObject::setDefaultOrder() {
    ActionObject::setDefaultOrder();
    assignDefaultAccount();
}

void MonthlyObject::awakeFromFetch() {
    ActionObject::awakeFromFetch();
    // Zero stands in until the queued refresh runs, so lists totalling this key after a fetch find
    // a number. The stepping is put off until the fetch has finished.
    setValueForKey(kAmountToEndOfMonth, Value(Decimal()));
    performLater(
        [](ManagedVedazazObject& record) { static_cast<MonthlyObject&>(record).refreshUpcomingAmount(); });
}

// Expenses and incomes do not hear a run's steps of "nextDate" here (see didStepNextDate).
void MonthlyObject::didChangeValue(const QString& key) {
    // The refresh writes "amountToEndOfMonth", which is not among the keys tested below, so it
    // does not trigger itself again.
    ActionObject::didChangeValue(key);
    // The rule keys refresh through the rule setters; the amount and the rule's ending, by any
    // route, land here.
    if (key == kAmount || key == kEnds || key == kEndDate) refreshUpcomingAmount();
}

} // namespace vz
