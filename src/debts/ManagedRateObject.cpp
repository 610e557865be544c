/*
 * Computes what a rate or minimum-payment entry charges for an amount, and looks after the entry's
 * place in its schedule when it is created, archived or validated. Outside a report object context
 * the terms and the debt's multiplier are read afresh at each call; inside one, runFormula
 * captures them once and interestAndFeeForAmount also remembers its last answer. didChangeValue
 * drops that capture and bumps the line item's run cache generation. isRate, which compares the
 * entity name, picks the sibling list, the kind of formula and the wording of the validation
 * errors.
 */
#include "debts/ManagedRateObject.h"

#include "debts/ManagedLineItem.h"
#include "debts/ManagedPaymentSourceObject.h"
#include "model/RepeatRule.h"
#include "platform/store/ModelDescription.h"

namespace vz {

VZ_REGISTER_RECORD_CLASS("ManagedRateObject", ManagedRateObject)

namespace {

const QString kApr = QStringLiteral("apr");
const QString kMonthlyFee = QStringLiteral("monthlyFee");
const QString kComposition = QStringLiteral("composition");
const QString kInterestAccrued = QStringLiteral("interestAccrued");
const QString kStartDate = QStringLiteral("startDate");
const QString kArchived = QStringLiteral("archived");

constexpr char kNeverRepeatsMessage[] =
    "Debts that never repeat must be paid off in full at their first occurrence. Please set the "
    "minimum payment to the debt's balance.";

// A missing value becomes zero; a number below zero is refused with the message.
bool replaceNilAndRefuseNegative(ManagedObject* entry, Value& value, std::optional<Error>& error,
                                 const QString& message) {
    // The zero is written back through the reference, so the caller goes on with zero in place of
    // null.
    if (value.isNull()) value = Value(Decimal());
    const std::optional<Decimal> number = value.toDecimal();
    if (number && number->isNegative()) {
        error = Error::validationError(message, entry);
        return false;
    }
    return true;
}

} // namespace

void ManagedRateObject::declareKeys(RecordKeyTable& keys) {
    keys.getter(QStringLiteral("name"), &ManagedRateObject::name);
    keys.getter(QStringLiteral("isComplex"), &ManagedRateObject::isComplex);
    keys.validator(kApr, &ManagedRateObject::validateApr);
    keys.validator(kMonthlyFee, &ManagedRateObject::validateMonthlyFee);
}

// ---- owner

bool ManagedRateObject::isRate() const {
    return entityName() == QLatin1String(kRateEntityName);
}

ManagedLineItem* ManagedRateObject::lineItem() const {
    return toOneAs<ManagedLineItem>(QStringLiteral("envelope"));
}

ManagedPaymentSourceObject* ManagedRateObject::debt() const {
    const ManagedLineItem* item = lineItem();
    return item ? item->debt() : nullptr;
}

std::vector<ManagedObject*> ManagedRateObject::othersLikeMe() const {
    const ManagedLineItem* item = lineItem();
    if (item == nullptr) return {};
    // These lists hold unarchived entries only and include this entry while it is unarchived.
    return isRate() ? item->unarchivedSortedRates() : item->unarchivedSortedMinimumFees();
}

std::optional<Day> ManagedRateObject::ownerStartDate() const {
    const ManagedPaymentSourceObject* owner = debt();
    return owner ? owner->dayValue(QStringLiteral("nextDate")) : std::nullopt;
}

// ---- the formula

rate_schedule::EntryTerms ManagedRateObject::terms() const {
    rate_schedule::EntryTerms t;
    t.kind = isRate() ? rate_schedule::EntryKind::Rate : rate_schedule::EntryKind::MinimumPayment;
    t.apr = decimalValueOrZero(kApr);
    t.monthlyFee = decimalValueOrZero(kMonthlyFee);
    t.composition = static_cast<int>(intValue(kComposition));
    t.interestAccrued = boolValue(kInterestAccrued);
    return t;
}

Decimal ManagedRateObject::interestAndFeeForAmount(const Decimal& amount, const Day& date,
                                                   const Decimal& pendingInterest) const {
    (void)date; // every period of an entry is alike
    if (inReportObjectContext()) {
        // Called for its effect of filling runFormula_. It returns a const reference, so the next
        // line goes to the mutable member itself to be able to record the last answer.
        runFormula();
        RunFormula& f = *runFormula_;
        if (!f.hasDebt) return Decimal();
        // Both inputs must match exactly. After an answer for 1000 with 5 pending, the same
        // question returns the stored result, while 1000 with 6 pending is computed again and
        // replaces it.
        if (f.hasLast && f.lastAmount.isIdenticalTo(amount) && f.lastPending.isIdenticalTo(pendingInterest))
            return f.last;
        f.last = rate_schedule::interestAndFeeWithFactor(f.terms, f.factor, amount, pendingInterest);
        f.hasLast = true;
        f.lastAmount = amount;
        f.lastPending = pendingInterest;
        return f.last;
    }
    ManagedPaymentSourceObject* owner = debt();
    if (owner == nullptr) return Decimal();
    // The compounding multiplier matters to rates alone; a minimum payment passes zero.
    const Decimal periods = isRate() ? owner->multiplierForCompounding() : Decimal();
    return rate_schedule::interestAndFee(terms(), amount, pendingInterest, periods);
}

const ManagedRateObject::RunFormula& ManagedRateObject::runFormula() const {
    if (runFormula_) return *runFormula_;
    // Filled as a local and stored when complete, so a half-filled formula is not visible to other
    // methods. The returned reference ends with the next reset of runFormula_, so it must not be
    // held across a change to the entry.
    RunFormula f;
    f.terms = terms();
    f.start = startDate();
    // Without a debt the factor stays empty, and interestAndFeeForAmount returns zero before it
    // would use it.
    if (ManagedPaymentSourceObject* owner = debt()) {
        f.hasDebt = true;
        // The formula's own factor, so the results are those of interestAndFee.
        f.factor = rate_schedule::percentageFactor(f.terms,
                                                   isRate() ? owner->multiplierForCompounding() : Decimal());
    }
    return runFormula_.emplace(std::move(f));
}

std::optional<Day> ManagedRateObject::runStartDate() const {
    if (inReportObjectContext()) return runFormula().start;
    return startDate();
}

void ManagedRateObject::didChangeValue(const QString& key) {
    CalculatedObject::didChangeValue(key);
    // The key is not examined: a change of any value drops the captured formula, and the
    // remembered last answer goes with it.
    runFormula_.reset();
    ManagedLineItem::bumpRunCacheGeneration(*this);
}

// ---- presentation

QString ManagedRateObject::name() const {
    return entityName() == QLatin1String(kMinimumPaymentEntityName) ? QStringLiteral("this minimum payment")
                                                                    : QStringLiteral("this rate");
}

QStringList ManagedRateObject::monitorKeys() const {
    QStringList keys;
    // Taken from the entity's description, so an attribute added to the model is included without
    // a change here.
    for (const AttributeDescription* a : entity().attributes())
        keys.push_back(a->name());
    return keys;
}

// ---- creation, loading, archiving

void ManagedRateObject::setDefaultOrder() {
    setStartDateToNextAvailable();
}

void ManagedRateObject::setStartDateToNextAvailable() {
    // This entry must be left out, or its own start date could push it a day further. If the last
    // other entry starts on 1 March, this one gets 2 March; with no others, it starts on the
    // debt's next due date.
    const std::vector<ManagedObject*> others = othersLikeMeExceptMe();
    std::optional<Day> start;
    if (!others.empty()) {
        if (const std::optional<Day> last = others.back()->dayValue(kStartDate)) start = last->addingDays(1);
    }
    if (!start) start = ownerStartDate();
    // Without a debt yet there is no due date to start on: the entry keeps today.
    if (start) setValueForKey(kStartDate, Value(*start));
}

void ManagedRateObject::awakeFromFetch() {
    CalculatedObject::awakeFromFetch();
    // A primitive write goes past the observers, so filling in the default during a load does not
    // count as a change to the entry.
    if (primitiveValueForKey(kInterestAccrued).isNull())
        setPrimitiveValueForKey(kInterestAccrued, Value(false));
    performLater([](ManagedVedazazObject& self) {
        auto& entry = static_cast<ManagedRateObject&>(self);
        // The line item is looked up when the deferred step runs, not when it is queued; an entry
        // that has none by then is not observed.
        if (ManagedLineItem* item = entry.lineItem()) item->startObserving(&entry);
    });
}

bool ManagedRateObject::canBeArchivedWithReason(QString* reason) const {
    // The count includes this entry, so a size of one means that archiving it would leave the
    // schedule empty. The reason is optional and callers may pass null.
    if (othersLikeMe().size() == 1) {
        if (reason != nullptr)
            *reason =
                QStringLiteral("Cannot archive - line items must have at least one %1").arg(entityName());
        return false;
    }
    return true;
}

void ManagedRateObject::setArchived(const Value& archived) {
    // The flag has to be stored first, so that the steps below see the schedule without the
    // archived entry. With a due date of 1 June and entries starting on 1 June and 1 July,
    // archiving the first makes the July entry the first one, and it is pulled back to 1 June.
    storeValueForKey(kArchived, archived);
    if (ManagedLineItem* item = lineItem()) {
        item->pullFirstEntryBackToDueDate(isRate() ? ManagedLineItem::kRatesKey
                                                   : ManagedLineItem::kMinimumFeesKey);
        item->updateValueForKeys({ManagedLineItem::kMinimumFeesKey, ManagedLineItem::kRatesKey});
    }
}

// ---- validation

ManagedPaymentSourceObject* ManagedRateObject::neverRepeatingDebt() const {
    // Rates are exempt: only a minimum payment can settle a debt at its single occurrence.
    if (isRate()) return nullptr;
    ManagedPaymentSourceObject* owner = debt();
    if (owner == nullptr ||
        owner->intValue(QStringLiteral("repeatRule")) != repeat::stored(repeat::Rule::Never))
        return nullptr;
    return owner;
}

// Checks the new percentage against the stored fee, and either one may satisfy the rule. For a
// never-repeating debt of 500, an apr of 100 passes by itself, while an apr of 5 passes only if
// the stored fee is at least 500. When both change, the value that satisfies the rule must
// therefore be stored first.
bool ManagedRateObject::validateApr(Value& value, std::optional<Error>& error) {
    const QString negative = isRate() ? QStringLiteral("Interest rates cannot be negative.")
                                      : QStringLiteral("Minimum payment percentages cannot be negative.");
    if (!replaceNilAndRefuseNegative(this, value, error, negative)) return false;
    ManagedPaymentSourceObject* owner = neverRepeatingDebt();
    if (owner == nullptr) return true;
    const Decimal apr = value.toDecimal().value_or(Decimal());
    const std::optional<Decimal> balance = owner->balance();
    if (apr >= paysInFullApr() || decimalValueOrZero(kMonthlyFee) >= balance.value_or(Decimal())) return true;
    error = Error::validationError(QString::fromUtf8(kNeverRepeatsMessage), this);
    return false;
}

// The counterpart of validateApr: the fee is the new value and the apr is the stored one. With a
// balance of 500 and a stored apr of 5, a fee of 499 is refused and 500 is accepted; with a stored
// apr of 100, a fee of zero passes too.
bool ManagedRateObject::validateMonthlyFee(Value& value, std::optional<Error>& error) {
    const QString negative = isRate() ? QStringLiteral("Fees cannot be negative.")
                                      : QStringLiteral("Minimum payments cannot be negative.");
    if (!replaceNilAndRefuseNegative(this, value, error, negative)) return false;
    ManagedPaymentSourceObject* owner = neverRepeatingDebt();
    if (owner == nullptr) return true;
    const Decimal fee = value.toDecimal().value_or(Decimal());
    const std::optional<Decimal> balance = owner->balance();
    if (decimalValueOrZero(kApr) >= paysInFullApr() || fee >= balance.value_or(Decimal())) return true;
    error = Error::validationError(QString::fromUtf8(kNeverRepeatsMessage), this);
    return false;
}

} // namespace vz
