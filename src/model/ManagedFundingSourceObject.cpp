/*
 * Keeps one income's share for one budget in balance with the income's other shares.
 * validateAmount clamps, replaces or refuses a proposed share; setAmount moves the difference to
 * or from the sibling sources and then stores the new share. Siblings are reached through the
 * income and changed with automatically set to false, so one move does not set off another. The
 * budget supplies the order and the primary flag, which decide which sibling gives first.
 */
#include "model/ManagedFundingSourceObject.h"

#include <QUuid>

#include "model/ManagedBudgetObject.h"
#include "model/ManagedIncomeObject.h"
#include "platform/NumberFormatters.h"

VZ_REGISTER_RECORD_CLASS("ManagedFundingSourceObject", vz::ManagedFundingSourceObject)

namespace vz {

namespace {
const QString kAmount = QStringLiteral("amount");
const QString kName = QStringLiteral("name");
const QString kIncome = QStringLiteral("income");
const QString kEnvelope = QStringLiteral("envelope");
const QString kOrder = QStringLiteral("order");
} // namespace

void ManagedFundingSourceObject::declareKeys(RecordKeyTable& keys) {
    using F = ManagedFundingSourceObject;
    // setAmount has two overloads; the cast picks the one taking a Value, which also moves money
    // among the shares.
    keys.setter(kAmount, static_cast<void (F::*)(const Value&)>(&F::setAmount));
    keys.validator(kAmount, &F::validateAmount);
    keys.getter(kOrder, &F::order);
    keys.getter(QStringLiteral("primaryEnvelope"), &F::primaryEnvelope);
    keys.getter(QStringLiteral("transactionEventName"), &F::transactionEventName);
    keys.dependsOn(kOrder, {kEnvelope});
}

ManagedIncomeObject* ManagedFundingSourceObject::income() const {
    return toOneAs<ManagedIncomeObject>(kIncome);
}

ManagedBudgetObject* ManagedFundingSourceObject::envelope() const {
    return toOneAs<ManagedBudgetObject>(kEnvelope);
}

void ManagedFundingSourceObject::didChangeValue(const QString& key) {
    ManagedVedazazObject::didChangeValue(key);
    if (key != kEnvelope || !inReportObjectContext()) return;
    // The income caches the budget pointers of its sources for a run, so a switch to another
    // budget has to reach it. Outside a report object context it reads them afresh on each use.
    if (ManagedIncomeObject* owner = income()) owner->fundingSourceChanged();
}

// A source without a budget has order 0 and does not count as primary.
std::int64_t ManagedFundingSourceObject::order() const {
    const ManagedObject* budget = toOne(kEnvelope);
    return budget == nullptr ? 0 : budget->intValue(kOrder);
}

bool ManagedFundingSourceObject::primaryEnvelope() const {
    const ManagedBudgetObject* budget = envelope();
    return budget != nullptr && budget->primaryEnvelope();
}

QString ManagedFundingSourceObject::transactionEventName() const {
    const ManagedObject* owner = toOne(kIncome);
    const ManagedObject* budget = toOne(kEnvelope);
    // Both names go into a single arg call, so a "%2" inside the income's name is not taken for a
    // placeholder.
    return QStringLiteral("%1 funding for %2")
        .arg(owner ? owner->stringValue(kName) : QString(), budget ? budget->stringValue(kName) : QString());
}

void ManagedFundingSourceObject::setAmount(const Value& amount) {
    // A value that gives no decimal counts as zero, which hands a non-primary share back to the
    // primary source.
    setAmount(amount.toDecimal().value_or(Decimal()), true);
}

// Take an income of 1000 with primary 600, this share 300 and another 100. Lowering this share to
// 200 gives a delta of -100, and the primary rises to 700. Raising it to 1000 instead needs 700:
// the primary gives 600, the other gives 100, and the sum is 1000 again. This relies on the share
// not exceeding the income, which validateAmount checks.
void ManagedFundingSourceObject::setAmount(const Decimal& amount, bool automatically) {
    const Decimal stored = this->amount();
    ManagedIncomeObject* owner = income();
    if (automatically && amount != stored && !primaryEnvelope() && owner != nullptr) {
        const Decimal delta = amount - stored;
        if (delta.isNegative()) {
            // The primary source takes back what this one gives up.
            if (ManagedFundingSourceObject* primary = owner->defaultFundingSource())
                primary->setAmount(primary->amount() - delta, false);
        } else {
            // Taken from the other shares in order, the primary one first.
            Decimal remaining = delta;
            for (ManagedFundingSourceObject* other : owner->sortedFundingSources()) {
                if (other == this) continue;
                const Decimal has = other->amount();
                // A source holding exactly what remains ends at zero and also stops the loop.
                if (!(has < remaining)) {
                    other->setAmount(has - remaining, false);
                    break;
                }
                remaining = remaining - has;
                other->setAmount(Decimal(), false);
            }
        }
    }
    // The optional stored value is compared here, so an unset share gets an explicit zero although
    // amount() already reads as zero.
    if (decimalValue(kAmount) != amount) storeValueForKey(kAmount, Value(amount));
}

bool ManagedFundingSourceObject::validateAmount(Value& value, std::optional<Error>& error) {
    std::optional<Decimal> proposed = value.toDecimal();
    if (!proposed) return true;
    // The clamped value goes back through value, so a negative entry is accepted as zero rather
    // than refused.
    if (proposed->isNegative()) {
        proposed = Decimal();
        value = Value(*proposed);
    }
    const ManagedIncomeObject* owner = income();
    if (owner == nullptr) return true;
    const Decimal whole = owner->amount();
    if (primaryEnvelope()) {
        // The primary share is what the other shares leave of the income.
        Decimal others;
        for (const ManagedObject* record : owner->toMany(QStringLiteral("fundingSources")))
            if (record != this) others = others + record->decimalValueOrZero(kAmount);
        const Decimal rest = whole - others;
        // The typed number is dropped: with an income of 1000 and other shares of 300 and 100, the
        // primary share becomes 600. If the others exceed the income, it becomes zero.
        value = Value(rest.isNegative() ? Decimal() : rest);
        return true;
    }
    // A share equal to the whole income passes.
    if (whole < *proposed) {
        const ManagedObject* budget = toOne(kEnvelope);
        error =
            Error::validationError(QStringLiteral("Funding for %1 is too high with\n%2.\nCannot be more than "
                                                  "income (%3)")
                                       .arg(budget ? budget->stringValue(kName) : QString(),
                                            formatCurrency(*proposed), formatCurrency(whole)),
                                   this);
        return false;
    }
    return true;
}

bool ManagedFundingSourceObject::sortsBefore(const ManagedFundingSourceObject* a,
                                             const ManagedFundingSourceObject* b) {
    // Two sources with the same flag and order compare false both ways, so the stable sort in
    // sortedFundingSources leaves them in the order it found them.
    const bool pa = a->primaryEnvelope(), pb = b->primaryEnvelope();
    if (pa != pb) return pa;
    return a->order() < b->order();
}

void ManagedFundingSourceObject::awakeFromInsert() {
    ManagedVedazazObject::awakeFromInsert();
    storeValueForKey(kName, Value(QUuid::createUuid().toString(QUuid::WithoutBraces)));
}

} // namespace vz
