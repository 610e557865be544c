/*
 * Keeps the amounts in a tree of splits in step. Storing an amount makes the immediate parent add
 * up its children again, and as a parent split stores that sum through its own amount setter, the
 * change climbs level by level until it reaches the transaction. Validation runs before that and
 * looks at the transaction's total only for top-level splits.
 */
#include "model/ManagedSplitRecord.h"

#include "model/ManagedTransactionObject.h"
#include "platform/store/Context.h"
#include "platform/store/UndoManager.h"

VZ_REGISTER_RECORD_CLASS("ManagedSplitRecord", vz::ManagedSplitRecord)

namespace vz {

namespace {
const QString kAmount = QStringLiteral("amount");
const QString kParent = QStringLiteral("parent");
const QString kSplitParent = QStringLiteral("splitParent");
const QString kSplits = QStringLiteral("splits");
} // namespace

void ManagedSplitRecord::declareKeys(RecordKeyTable& keys) {
    using S = ManagedSplitRecord;
    keys.setter(kAmount, &S::setAmount);
    keys.validator(kAmount, &S::validateAmount);
}

ManagedTransactionObject* ManagedSplitRecord::parentTransaction() const {
    return toOneAs<ManagedTransactionObject>(kParent);
}

ManagedSplitRecord* ManagedSplitRecord::splitParent() const {
    return toOneAs<ManagedSplitRecord>(kSplitParent);
}

ManagedVedazazObject* ManagedSplitRecord::immediateParent() const {
    // The transaction wins when both links are set; setAmount asks in the same order.
    if (ManagedTransactionObject* t = parentTransaction()) return t;
    return splitParent();
}

Decimal ManagedSplitRecord::amount() const {
    return decimalValueOrZero(kAmount);
}

QString ManagedSplitRecord::defaultName() const {
    return parentTransaction() != nullptr ? QStringLiteral("Split Record")
                                          : QStringLiteral("Subsplit Record");
}

std::int64_t ManagedSplitRecord::suggestOrder() {
    const ManagedVedazazObject* parent = immediateParent();
    if (parent == nullptr) return 0;
    std::vector<ManagedObject*> siblings = parent->toMany(kSplits);
    // The parent's set already contains this record once it is attached, so a size of 1 means
    // there is no sibling to follow.
    if (siblings.size() <= 1) return 0;
    sortRecords(siblings, descriptorToSortInOrder());
    return siblings.back()->intValue(QStringLiteral("order")) + 1;
}

void ManagedSplitRecord::awakeFromInsert() {
    ManagedVedazazObject::awakeFromInsert();
    performLater(
        [](ManagedVedazazObject& record) { static_cast<ManagedSplitRecord&>(record).learnFromParent(); });
}

void ManagedSplitRecord::learnFromParent() {
    if (isDeleted() || managedObjectContext() == nullptr) return;
    const ManagedVedazazObject* parent = immediateParent();
    // With a sibling present, taking over the whole amount would count it twice in the parent's
    // next sum.
    if (parent == nullptr || parent->isDeleted() || parent->toMany(kSplits).size() != 1) return;
    setAmount(Value(parent->decimalValueOrZero(kAmount)));
}

void ManagedSplitRecord::setAmount(const Value& value) {
    // Stored before the parent is told, because the parent reads this value back while summing.
    storeValueForKey(kAmount, value);
    if (ManagedTransactionObject* t = parentTransaction())
        t->learnFromChildren();
    else if (ManagedSplitRecord* parent = splitParent())
        parent->learnFromChildren();
}

bool ManagedSplitRecord::validateAmount(Value& value, std::optional<Error>& error) {
    if (value.isNull()) value = Value(Decimal());
    const std::optional<Decimal> number = value.toDecimal();
    // A Bool is refused even if it converts to a number.
    if (!number || value.type() == Value::Type::Bool) {
        error = Error::validationError(QStringLiteral("Split amounts must be a number"), this);
        return false;
    }
    value = Value(*number);
    const ManagedTransactionObject* t = parentTransaction();
    if (t == nullptr) return true;
    // The total as it would be with the new amount: a transaction of 100 with this split at 30
    // accepts -70 (total 0) and refuses -80 (total -10).
    if ((t->amount() + *number - amount()).isNegative()) {
        error = Error::validationError(QStringLiteral("Fell short of minimum"), this);
        return false;
    }
    return true;
}

void ManagedSplitRecord::learnFromChildren() {
    Decimal sum;
    for (const ManagedObject* child : toMany(kSplits))
        sum = sum + child->decimalValueOrZero(kAmount);
    // Goes through the keyed setter and not storeValueForKey, so setAmount runs and the next
    // ancestor sums again.
    setValueForKey(kAmount, Value(sum));
}

void ManagedSplitRecord::addSplitsObject(ManagedSplitRecord* child) {
    UndoGroupGuard group(undoManager());
    // Adding does not sum again; the parent's amount follows when the child's amount is next set.
    addObjectToMany(kSplits, child);
}

void ManagedSplitRecord::removeSplitsObject(ManagedSplitRecord* child) {
    UndoGroupGuard group(undoManager());
    removeObjectFromMany(kSplits, child);
    // Taking the last subsplit away leaves this split at 0.
    learnFromChildren();
}

QString ManagedSplitRecord::qifString() const {
    return QStringLiteral("S%1\n$%2\n")
        .arg(stringValue(QStringLiteral("name")), QString::fromStdString(amount().toString()));
}

} // namespace vz
