/*
 * Keeps a record's attribute values and relationship slots in two arrays, addressed by the indexes
 * its layout hands out, and builds reads and writes by key on them. A write by key goes to the
 * class's setter if it has one, else to storeValueForKey, which stores attributes here and leaves
 * relationships to the context. An attribute write lets the context prepare before the value is
 * touched; undo, change note and observers follow. Primitive attribute writes stop short of those
 * notices, so code using them brackets them with willChange and didChange, which meet through the
 * context's pending list.
 */
#include "platform/store/ManagedObject.h"

#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/Exception.h"
#include "platform/ValueDetail.h"
#include "platform/store/Context.h"
#include "platform/store/ModelDescription.h"
#include "platform/store/StoreValidation.h"

namespace vz {

namespace {

QString describeRecord(const ManagedObject* record) {
    return record == nullptr ? QStringLiteral("<nil>") : record->debugDescription();
}

// Nothing reads this constant. It exists for its initializer, which sets the hook during static
// initialization.
[[maybe_unused]] const bool kHookInstalled = [] {
    detail::recordDebugTextHook = &describeRecord;
    return true;
}();

[[noreturn]] void raiseInaccessible(const ManagedObject& record, const QString& key) {
    PlatformException::raise(QStringLiteral("NSObjectInaccessibleException"),
                             QStringLiteral("%1 is no longer in a context; cannot change \"%2\"")
                                 .arg(record.debugDescription(), key));
}

} // namespace

// ---- KeyObservation

struct KeyObservation::Entry {
    QString key;
    ManagedObject::KeyObserver observer;
    bool active = true;
};

KeyObservation::~KeyObservation() {
    reset();
}

KeyObservation::KeyObservation(KeyObservation&& other) noexcept : entry_(std::move(other.entry_)) {}

// The observation held so far is ended first. Overwriting the pointer alone would leave its entry
// active in the record's list, with no handle left to stop it.
KeyObservation& KeyObservation::operator=(KeyObservation&& other) noexcept {
    if (this != &other) {
        reset();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

// The record's list shares the entry, so letting go of it here does not remove it there. Clearing
// the flag is what silences the observer; the record drops the entry later, in observeKey or
// notifyObservers. A second call finds no entry and does nothing.
void KeyObservation::reset() {
    if (entry_) {
        entry_->active = false;
        entry_.reset();
    }
}

bool KeyObservation::isActive() const noexcept {
    return entry_ && entry_->active;
}

// ---- RecordRef

RecordRef::RecordRef(ManagedObject* record) : record_(record) {
    if (record != nullptr) {
        alive_ = record->lifetimeToken();
    }
}

// A record that still exists but is deleted or has left its context reads as null too, so callers
// need a single test before using the result.
ManagedObject* RecordRef::get() const noexcept {
    ManagedObject* r = pointer();
    return r != nullptr && r->managedObjectContext() != nullptr && !r->isDeleted() ? r : nullptr;
}

// ---- ManagedObject

ManagedObject::ManagedObject() = default;
ManagedObject::~ManagedObject() = default;

const EntityDescription& ManagedObject::entity() const noexcept {
    return layout_->entity();
}

const QString& ManagedObject::entityName() const noexcept {
    return layout_->entity().name();
}

bool ManagedObject::isKindOfEntity(const QString& name) const noexcept {
    return layout_->entity().isKindOfEntity(name);
}

// The snapshot's existence counts, not a difference in values: a record set from 5 to 6 and back
// to 5 still reads as updated. Inserted and deleted records are left out, so neither is reported
// as updated as well.
bool ManagedObject::isUpdated() const noexcept {
    return (snapshot_ != nullptr || needsSave_) && !inserted_ && !deleted_;
}

void ManagedObject::prefetchForReading(const RecordSet& records, std::size_t index) noexcept {
    // Records are separate allocations; a record's values and relationships are two more.
    // The record goes first, far ahead; its value arrays follow once the record itself (which
    // holds their addresses) has arrived.
    constexpr std::size_t kValuesAhead = 8;
    // The double distance gives a record eight steps to arrive before it is read. At index 8
    // record 24 is requested; at index 16 its arrays are, through the addresses it holds.
    constexpr std::size_t kRecordAhead = 2 * kValuesAhead;
    constexpr std::size_t kLine = std::hardware_constructive_interference_size;
    auto prefetchBytes = [](const void* start, std::size_t size) {
        const auto* bytes = static_cast<const char*>(start);
        for (std::size_t offset = 0; offset < size; offset += kLine)
            __builtin_prefetch(bytes + offset);
    };
    if (index + kRecordAhead < records.size())
        prefetchBytes(records[index + kRecordAhead], sizeof(ManagedObject));
    // Unlike the hint above, this reads the record itself, so the set must hold live, non-null
    // records.
    if (index + kValuesAhead < records.size()) {
        const ManagedObject* near = records[index + kValuesAhead];
        prefetchBytes(near->attributes_.data(), near->attributes_.size() * sizeof(Value));
        prefetchBytes(near->relations_.data(), near->relations_.size() * sizeof(RelationSlot));
    }
}

// Made on first request, so a record nobody refers to weakly costs no extra allocation. The record
// keeps the strong reference, and weak copies expire with it; the number inside has no meaning.
std::weak_ptr<void> ManagedObject::lifetimeToken() const {
    if (!alive_) {
        alive_ = std::make_shared<int>(0);
    }
    return alive_;
}

QString ManagedObject::debugDescription() const {
    return QStringLiteral("<%1 %2>").arg(entityName()).arg(id_.value);
}

// An inserted record has no earlier state to compare with, so whatever is not nil or empty counts
// as changed. Other records are compared with their snapshot, so a value that went from 5 to 6 and
// back is not listed, although isUpdated() is true. Without a snapshot the list is empty.
QStringList ManagedObject::changedKeys() const {
    QStringList keys;
    const EntityDescription& e = entity();
    for (const AttributeDescription* a : e.attributes()) {
        const Value& now = attributes_[static_cast<std::size_t>(a->index())];
        if (inserted_ ? !now.isNull()
                      : snapshot_ && !(snapshot_->attributes[static_cast<std::size_t>(a->index())] == now)) {
            keys << a->name();
        }
    }
    for (const RelationshipDescription* r : e.relationships()) {
        const RelationSlot& now = relations_[static_cast<std::size_t>(r->index())];
        bool changed = false;
        if (inserted_) {
            changed = r->isToMany() ? !now.many.empty() : now.one != nullptr;
        } else if (snapshot_) {
            const RelationSlot& then = snapshot_->relations[static_cast<std::size_t>(r->index())];
            changed = r->isToMany() ? !(Value(then.many) == Value(now.many)) : then.one != now.one;
        }
        if (changed) {
            keys << r->name();
        }
    }
    return keys;
}

// Without a snapshot the current value stands in for the committed one. Class getters are passed
// over for stored properties, because a getter would compute from the present state of the record.
Value ManagedObject::committedValueForKey(const QString& key) const {
    const KeyAccessor& acc = accessorFor(key);
    if (!acc.isProperty()) {
        return valueForUndefinedKey(key);
    }
    const auto i = static_cast<std::size_t>(acc.index);
    if (acc.kind == KeyAccessor::Kind::Attribute) {
        return snapshot_ ? snapshot_->attributes[i] : attributes_[i];
    }
    const RelationSlot& slot = snapshot_ ? snapshot_->relations[i] : relations_[i];
    return acc.kind == KeyAccessor::Kind::ToOne ? Value(slot.one) : Value(slot.many);
}

// Unknown keys get one shared default accessor, so callers can switch on the kind instead of
// testing for null. They rely on that default being of kind Undefined, which leads them to the
// undefined-key methods.
const KeyAccessor& ManagedObject::accessorFor(const QString& key) const {
    if (const KeyAccessor* acc = layout_->find(key)) {
        return *acc;
    }
    static const KeyAccessor undefined;
    return undefined;
}

bool ManagedObject::respondsToKey(const QString& key) const noexcept {
    const KeyAccessor* acc = layout_->find(key);
    return acc != nullptr && (acc->isProperty() || acc->getter != nullptr);
}

// A class getter wins over the stored value. A getter that wants the value stored under its own
// key must therefore use primitiveValueForKey; going through valueForKey would call the getter
// again without end.
Value ManagedObject::valueForAccessor(const KeyAccessor& acc) const {
    if (acc.getter != nullptr) {
        return (*acc.getter)(*this);
    }
    const auto i = static_cast<std::size_t>(acc.index);
    switch (acc.kind) {
    case KeyAccessor::Kind::Attribute:
        return attributes_[i];
    case KeyAccessor::Kind::ToOne:
        return Value(relations_[i].one);
    case KeyAccessor::Kind::ToMany:
        return Value(relations_[i].many);
    case KeyAccessor::Kind::Undefined:
        break;
    }
    return valueForUndefinedKey(acc.key);
}

Value ManagedObject::valueForKey(const QString& key) const {
    if (const KeyAccessor* acc = layout_->find(key)) {
        return valueForAccessor(*acc);
    }
    return valueForUndefinedKey(key);
}

// A class setter comes first here as the getter does in valueForAccessor, so a setter must write
// its own key with setPrimitiveValueForKey or storeValueForKey to avoid calling itself.
void ManagedObject::setValueForKey(const QString& key, const Value& value) {
    const KeyAccessor* acc = layout_->find(key);
    if (acc != nullptr && acc->setter != nullptr) {
        (*acc->setter)(*this, value);
    } else if (acc != nullptr && acc->isProperty()) {
        storeValueForKey(key, value);
    } else {
        setValueForUndefinedKey(key, value);
    }
}

// For "owner.name" the first dot is at 5, so "owner" (0 to 5) is read here; the search then
// restarts at 6, finds no dot and returns "name" of the record found. A value on the way that is
// not a record ends the walk with nil, while an unknown key goes to valueForUndefinedKey, which
// may raise.
Value ManagedObject::valueForKeyPath(const QString& keyPath) const {
    const ManagedObject* current = this;
    qsizetype start = 0;
    while (true) {
        const qsizetype dot = keyPath.indexOf(QLatin1Char('.'), start);
        if (dot < 0 && start == 0) {
            return current->valueForKey(keyPath);
        }
        const qsizetype end = dot < 0 ? keyPath.size() : dot;
        // The key borrows the path's characters (no copy); it only serves to look the key up,
        // and a key the record does not know is copied before it goes on.
        const QString key = QString::fromRawData(keyPath.constData() + start, end - start);
        const KeyAccessor* acc = current->layout_->find(key);
        Value v = acc != nullptr ? current->valueForAccessor(*acc)
                                 : current->valueForUndefinedKey(QString(key.constData(), key.size()));
        if (dot < 0) {
            return v;
        }
        current = v.toRecord();
        if (current == nullptr) {
            return {};
        }
        start = dot + 1;
    }
}

// Splits at the last dot: "a.b.c" reads "a.b" and sets "c" on the record found there. If that part
// leads to no record, the write is dropped without an error.
void ManagedObject::setValueForKeyPath(const QString& keyPath, const Value& value) {
    const qsizetype dot = keyPath.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        setValueForKey(keyPath, value);
        return;
    }
    if (ManagedObject* target = valueForKeyPath(keyPath.left(dot)).toRecord()) {
        target->setValueForKey(keyPath.mid(dot + 1), value);
    }
}

Value ManagedObject::primitiveValueForKey(const QString& key) const {
    const KeyAccessor& acc = accessorFor(key);
    const auto i = static_cast<std::size_t>(acc.index);
    switch (acc.kind) {
    case KeyAccessor::Kind::Attribute:
        return attributes_[i];
    case KeyAccessor::Kind::ToOne:
        return Value(relations_[i].one);
    case KeyAccessor::Kind::ToMany:
        return Value(relations_[i].many);
    case KeyAccessor::Kind::Undefined:
        break;
    }
    return valueForUndefinedKey(key);
}

void ManagedObject::setPrimitiveValueForKey(const QString& key, const Value& value) {
    const KeyAccessor& acc = accessorFor(key);
    const auto i = static_cast<std::size_t>(acc.index);
    switch (acc.kind) {
    case KeyAccessor::Kind::Attribute:
        setPrimitiveAttribute(acc, value);
        return;
    // An attribute can be written outside a context, but relationships are changed by the context,
    // so a record without one raises here.
    case KeyAccessor::Kind::ToOne:
        if (context_ == nullptr) {
            raiseInaccessible(*this, key);
        }
        context_->linkToOne(this, acc, value.toRecord(), false);
        return;
    case KeyAccessor::Kind::ToMany: {
        if (context_ == nullptr) {
            raiseInaccessible(*this, key);
        }
        const RecordSet wanted = value.toRecords();
        // A copy, because the removals below may change the slot while it is being walked.
        const RecordSet current = relations_[i].many;
        for (auto it = current.rbegin(); it != current.rend(); ++it) {
            if (std::find(wanted.begin(), wanted.end(), *it) == wanted.end()) {
                context_->removeToManyMember(this, acc, *it, false);
            }
        }
        for (ManagedObject* m : wanted) {
            context_->addToManyMember(this, acc, m, false);
        }
        return;
    }
    case KeyAccessor::Kind::Undefined:
        break;
    }
    setValueForUndefinedKey(key, value);
}

// An accessor's index has meaning in its own layout alone. One resolved for another entity could
// point at a different value in this record's array, so the typed fast paths ask here first and
// otherwise look the key up by name.
bool ManagedObject::ownsAttribute(const KeyAccessor& acc) const noexcept {
    return layout_->ownsAttributeAccessor(acc);
}

// The primitive write of a day or a decimal to an attribute of this layout that holds one now
// (false when it does not): no conversion, written in place.
template <class T> bool ManagedObject::setPrimitiveInPlace(const KeyAccessor& acc, const T& value) {
    Value& slot = attributes_[static_cast<std::size_t>(acc.index)];
    T* held = nullptr;
    if constexpr (std::is_same_v<T, Day>) {
        held = acc.attribute->type() == AttributeType::Day ? slot.mutableDay() : nullptr;
    } else {
        held = acc.attribute->type() == AttributeType::Decimal ? slot.mutableDecimal() : nullptr;
    }
    // The slot is nil or holds another type. Leaving before prepareChange lets the caller's
    // general path start from an untouched record.
    if (held == nullptr) {
        return false;
    }
    // With a snapshot and tracking on, nothing to prepare; else prepareChange copies the
    // values aside (never moves them).
    if (context_ != nullptr && (!snapshot_ || context_->isTrackingSuspended())) {
        context_->prepareChange(this, acc);
    }
    *held = value;
    // Counts writes, not differences: like the other attribute stores here, it goes up even when
    // the new value equals the old one.
    ++attributeWrites_;
    return true;
}

void ManagedObject::setPrimitiveAttribute(const KeyAccessor& acc, const Value& value) {
    if (const Day* d = value.ifDay(); d != nullptr && setPrimitiveInPlace(acc, *d)) {
        return;
    }
    if (const Decimal* d = value.ifDecimal(); d != nullptr && setPrimitiveInPlace(acc, *d)) {
        return;
    }
    // Converted before the context prepares anything, so if the conversion throws, the record is
    // as it was.
    Value stored = coerceAttributeValue(*acc.attribute, value);
    if (context_ != nullptr) {
        context_->prepareChange(this, acc);
    }
    attributes_[static_cast<std::size_t>(acc.index)] = std::move(stored);
    ++attributeWrites_;
}

// The fallback covers an accessor of another layout as well as a slot that holds no day yet, such
// as the first write to a nil attribute. It looks the key up again and converts the value.
void ManagedObject::setPrimitiveDay(const KeyAccessor& accessor, const Day& day) {
    if (!ownsAttribute(accessor) || !setPrimitiveInPlace(accessor, day)) {
        setPrimitiveValueForKey(accessor.key, Value(day));
    }
}

void ManagedObject::setPrimitiveDecimal(const KeyAccessor& accessor, const Decimal& value) {
    if (!ownsAttribute(accessor) || !setPrimitiveInPlace(accessor, value)) {
        setPrimitiveValueForKey(accessor.key, Value(value));
    }
}

// willChange, setPrimitiveAttribute and didChange in one: nothing outside this record runs
// between them, so the old value needs no pending entry; it is moved out, not copied.
void ManagedObject::storeAttribute(const KeyAccessor& acc, const Value& value) {
    // storeInPlace uses the context without testing it, so a record outside a context must take
    // the general path below. So must a slot that is nil now, since there is nothing to overwrite
    // in place.
    if (context_ != nullptr) {
        // A decimal over a decimal, a day over a day: no conversion, written in place.
        const AttributeType type = acc.attribute->type();
        Value& slot = attributes_[static_cast<std::size_t>(acc.index)];
        if (type == AttributeType::Decimal) {
            const Decimal* d = value.ifDecimal();
            Decimal* held = slot.mutableDecimal();
            if (d != nullptr && held != nullptr) {
                storeInPlace(acc, *held, *d);
                return;
            }
        } else if (type == AttributeType::Day) {
            const Day* d = value.ifDay();
            Day* held = slot.mutableDay();
            if (d != nullptr && held != nullptr) {
                storeInPlace(acc, *held, *d);
                return;
            }
        }
    }
    Value stored = coerceAttributeValue(*acc.attribute, value);
    Value& slot = attributes_[static_cast<std::size_t>(acc.index)];
    // Outside a context there is no undo, no change note and no didChangeValue; observers are
    // still told.
    if (context_ == nullptr) {
        slot = std::move(stored);
        ++attributeWrites_;
        notifyObservers(acc.key);
        return;
    }
    Context& ctx = *context_;
    // Compared before the exchange, when the slot still holds the old value, and against the
    // converted value rather than the one passed in, since the converted one is what gets stored.
    const bool changed = !(slot == stored);
    // Has to come before the exchange: the context sets the old values aside here, and afterwards
    // the slot holds the new one.
    ctx.prepareChange(this, acc);
    Value old = std::exchange(slot, std::move(stored));
    ++attributeWrites_;
    // Suspended tracking holds back the undo step but not the change note. Storing an equal value
    // gives neither.
    if (changed) {
        if (!ctx.isTrackingSuspended()) {
            ctx.registerAttributeUndo(this, acc, old);
        }
        ctx.noteChange(this, acc);
    }
    notifyObservers(acc.key);
    // The context is read again instead of reusing ctx, because an observer just called may have
    // taken the record out of it or suspended tracking.
    if (changed && context_ != nullptr && !context_->isTrackingSuspended()) {
        didChangeValue(acc.key);
    }
}

// storeAttribute of a value of the type the attribute holds now (a decimal or a day).
template <class T> void ManagedObject::storeInPlace(const KeyAccessor& acc, T& held, const T& value) {
    Context& ctx = *context_;
    const bool changed = !(held == value);
    if (!snapshot_ || ctx.isTrackingSuspended()) { // with a snapshot and tracking on: nothing to prepare
        ctx.prepareChange(this, acc);
    }
    // The reference points into the record's own array, so the old value must be copied out before
    // the assignment for the undo step below.
    const T old = held;
    held = value;
    ++attributeWrites_;
    if (changed) {
        // Undo registration is asked about here so that no Value is built from the old one when
        // nothing would be recorded.
        if (!ctx.isTrackingSuspended() && ctx.undo_.isUndoRegistrationEnabled()) {
            ctx.registerAttributeUndo(this, acc, Value(old));
        }
        ctx.noteChange(this, acc);
    }
    if (observers_ && !observers_->empty()) {
        notifyObservers(acc.key);
    }
    if (changed && context_ != nullptr && !context_->isTrackingSuspended()) {
        didChangeValue(acc.key);
    }
}

// The default store when a class has no setter. Relationships go through the checked mutators,
// which raise without a context; an attribute is stored even then.
void ManagedObject::storeValueForKey(const QString& key, const Value& value) {
    const KeyAccessor& acc = accessorFor(key);
    switch (acc.kind) {
    case KeyAccessor::Kind::Attribute:
        storeAttribute(acc, value);
        return;
    case KeyAccessor::Kind::ToOne:
        setToOne(key, value.toRecord());
        return;
    case KeyAccessor::Kind::ToMany:
        setToMany(key, value.toRecords());
        return;
    case KeyAccessor::Kind::Undefined:
        break;
    }
    setValueForUndefinedKey(key, value);
}

// The last stop for reads by key; a class may answer further keys itself. valueForKey and
// valueForKeyPath let the exception through, while KeyPathReader turns it into nil.
Value ManagedObject::valueForUndefinedKey(const QString& key) const {
    PlatformException::raise(
        QStringLiteral("NSUnknownKeyException"),
        QStringLiteral("[<%1> valueForUndefinedKey:]: this class is not key value coding-compliant "
                       "for the key %2.")
            .arg(entityName(), key));
}

void ManagedObject::setValueForUndefinedKey(const QString& key, const Value&) {
    PlatformException::raise(
        QStringLiteral("NSUnknownKeyException"),
        QStringLiteral("[<%1> setValue:forUndefinedKey:]: this class is not key value coding-compliant "
                       "for the key %2.")
            .arg(entityName(), key));
}

// ---- typed reads (a plain attribute in place, without copying its value)

const Value* ManagedObject::storedAttribute(const QString& key) const noexcept {
    // Null tells the typed reads to take the general path, because a getter has to run or the key
    // names no attribute. Otherwise the result points into the record's array, so it should be
    // used at once and not kept across a write.
    const KeyAccessor* acc = layout_->find(key);
    if (acc == nullptr || acc->getter != nullptr || acc->kind != KeyAccessor::Kind::Attribute) {
        return nullptr;
    }
    return &attributes_[static_cast<std::size_t>(acc->index)];
}

const Value* ManagedObject::storedAttribute(const KeyAccessor& acc) const noexcept {
    return acc.getter == nullptr && ownsAttribute(acc) ? &attributes_[static_cast<std::size_t>(acc.index)]
                                                       : nullptr;
}

// An accessor of another layout yields no stored value here; the second lookup by name then finds
// this record's own attribute of that key, or its getter.
std::optional<Decimal> ManagedObject::decimalValue(const KeyAccessor& accessor) const {
    if (const Value* stored = storedAttribute(accessor)) {
        return stored->toDecimal();
    }
    return decimalValue(accessor.key);
}

bool ManagedObject::boolValue(const KeyAccessor& accessor) const {
    if (const Value* stored = storedAttribute(accessor)) {
        return stored->toBool().value_or(false);
    }
    return boolValue(accessor.key);
}

std::optional<Decimal> ManagedObject::decimalValue(const QString& key) const {
    if (const Value* stored = storedAttribute(key)) {
        return stored->toDecimal();
    }
    return valueForKey(key).toDecimal();
}

// Nil and zero look the same to the caller; decimalValue keeps them apart.
Decimal ManagedObject::decimalValueOrZero(const QString& key) const {
    return decimalValue(key).value_or(Decimal());
}

namespace {
// An instant is cut down to its day, so attributes holding either type can be read as days.
// Anything else gives no day.
std::optional<Day> dayOf(const Value& v) {
    if (const auto d = v.toDay()) {
        return d;
    }
    if (const auto t = v.toInstant()) {
        return t->dateAtMidnight();
    }
    return std::nullopt;
}
} // namespace

std::optional<Day> ManagedObject::dayValue(const QString& key) const {
    if (const Value* stored = storedAttribute(key)) {
        return dayOf(*stored);
    }
    return dayOf(valueForKey(key));
}

std::optional<Day> ManagedObject::dayValue(const KeyAccessor& accessor) const {
    if (const Value* stored = storedAttribute(accessor)) {
        return dayOf(*stored);
    }
    return dayValue(accessor.key);
}

// The reverse of dayOf: a day becomes its midnight and an instant keeps its time. It reads through
// valueForKey, so class getters are honoured.
std::optional<Instant> ManagedObject::instantValue(const QString& key) const {
    const Value v = valueForKey(key);
    if (const auto t = v.toInstant()) {
        return t;
    }
    if (const auto d = v.toDay()) {
        return d->midnight();
    }
    return std::nullopt;
}

// A missing value or one that is not a number reads as 0, the same as a stored 0.
std::int64_t ManagedObject::intValue(const QString& key) const {
    if (const Value* stored = storedAttribute(key)) {
        return stored->toInteger().value_or(0);
    }
    return valueForKey(key).toInteger().value_or(0);
}

bool ManagedObject::boolValue(const QString& key) const {
    if (const Value* stored = storedAttribute(key)) {
        return stored->toBool().value_or(false);
    }
    return valueForKey(key).toBool().value_or(false);
}

QString ManagedObject::stringValue(const QString& key) const {
    if (const Value* stored = storedAttribute(key)) {
        const QString* text = stored->ifString();
        return text != nullptr ? *text : QString();
    }
    return valueForKey(key).toString().value_or(QString());
}

QByteArray ManagedObject::bytesValue(const QString& key) const {
    return valueForKey(key).toBytes().value_or(QByteArray());
}

ManagedObject* ManagedObject::toOne(const QString& key) const {
    const KeyAccessor* acc = layout_->find(key);
    if (acc != nullptr && acc->getter == nullptr && acc->kind == KeyAccessor::Kind::ToOne) {
        return relations_[static_cast<std::size_t>(acc->index)].one;
    }
    return valueForKey(key).toRecord();
}

// Returns the live set, not a copy, so a caller that changes the relationship while walking it
// must copy it first. A class getter is not consulted, unlike in toOne, since its result would be
// a temporary; any key that is not to-many gives a shared empty set.
const RecordSet& ManagedObject::toMany(const QString& key) const {
    const KeyAccessor* acc = layout_->find(key);
    if (acc != nullptr && acc->kind == KeyAccessor::Kind::ToMany) {
        return relations_[static_cast<std::size_t>(acc->index)].many;
    }
    static const RecordSet none;
    return none;
}

// ---- relationship changes

namespace {
// The accessor of a relationship that a mutator is about to change; raises when the record has
// no such relationship or lives in no context.
const KeyAccessor& relationshipOrThrow(const ManagedObject& record, const QString& key, bool toMany) {
    // The mutators use context_ without a test of their own, relying on both checks here. The kind
    // is checked first, so a wrong key is reported as such even on a record without a context.
    const KeyAccessor* acc = record.layout().find(key);
    const auto kind = toMany ? KeyAccessor::Kind::ToMany : KeyAccessor::Kind::ToOne;
    if (acc == nullptr || acc->kind != kind) {
        PlatformException::raise(QStringLiteral("NSInvalidArgumentException"),
                                 QStringLiteral("%1 has no %2 relationship \"%3\"")
                                     .arg(record.entityName(),
                                          toMany ? QStringLiteral("to-many") : QStringLiteral("to-one"),
                                          key));
    }
    if (record.managedObjectContext() == nullptr) {
        raiseInaccessible(record, key);
    }
    return *acc;
}
} // namespace

void ManagedObject::setToOne(const QString& key, ManagedObject* target) {
    const KeyAccessor& acc = relationshipOrThrow(*this, key, false);
    context_->linkToOne(this, acc, target, true);
}

void ManagedObject::addObjectToMany(const QString& key, ManagedObject* object) {
    const KeyAccessor& acc = relationshipOrThrow(*this, key, true);
    // A null object is ignored, but only after the lookup, so a wrong key still raises.
    if (object != nullptr) {
        context_->addToManyMember(this, acc, object, true);
    }
}

void ManagedObject::removeObjectFromMany(const QString& key, ManagedObject* object) {
    const KeyAccessor& acc = relationshipOrThrow(*this, key, true);
    if (object != nullptr) {
        context_->removeToManyMember(this, acc, object, true);
    }
}

void ManagedObject::setToMany(const QString& key, const RecordSet& objects) {
    const KeyAccessor& acc = relationshipOrThrow(*this, key, true);
    // Works from a copy, as removals may change the slot. With {a, b, c} now and {b, d} wanted, c
    // and then a are removed, and b and d are handed to addToManyMember. Members that stay are
    // passed too, so that call has to cope with one already present.
    const RecordSet current = relations_[static_cast<std::size_t>(acc.index)].many;
    for (auto it = current.rbegin(); it != current.rend(); ++it) {
        if (std::find(objects.begin(), objects.end(), *it) == objects.end()) {
            context_->removeToManyMember(this, acc, *it, true);
        }
    }
    for (ManagedObject* m : objects) {
        if (m != nullptr) {
            context_->addToManyMember(this, acc, m, true);
        }
    }
}

// ---- change notices

void ManagedObject::willChangeValueForKey(const QString& key) {
    willChange(layout_->find(key));
}

void ManagedObject::didChangeValueForKey(const QString& key) {
    didChange(layout_->find(key), key);
}

// Notes the value before a primitive write so that didChange can tell what changed. Each call
// needs its didChange, which takes the entry out again; otherwise the entry stays in the context's
// list with its raw pointer to this record. Keys that are not stored properties leave no entry.
void ManagedObject::willChange(const KeyAccessor* acc) {
    if (context_ == nullptr || acc == nullptr || !acc->isProperty()) {
        return;
    }
    Context::PendingChange change{this, acc, {}, nullptr, nullptr};
    const auto i = static_cast<std::size_t>(acc->index);
    switch (acc->kind) {
    case KeyAccessor::Kind::Attribute:
        change.oldValue = attributes_[i];
        break;
    case KeyAccessor::Kind::ToOne:
        change.oldTarget = relations_[i].one;
        break;
    case KeyAccessor::Kind::ToMany:
        change.oldSet = std::make_shared<RecordSet>(relations_[i].many);
        break;
    case KeyAccessor::Kind::Undefined:
        break;
    }
    context_->pending_.push_back(std::move(change));
}

void ManagedObject::didChange(const KeyAccessor* acc, const QString& key) {
    bool changed = false;
    if (context_ != nullptr && acc != nullptr && acc->isProperty()) {
        auto& pending = context_->pending_;
        // Searched from the newest entry back, so nested pairs match inside out. If a value goes
        // 1, 2, 3 with the second willChange made at 2, the inner didChange compares 2 with 3 and
        // the outer one 1 with 3.
        const auto it = std::find_if(pending.rbegin(), pending.rend(), [&](const Context::PendingChange& p) {
            return p.object == this && p.accessor == acc;
        });
        if (it != pending.rend()) {
            Context::PendingChange change = std::move(*it);
            // The base of a reverse iterator lies one past its element, so it is advanced once to
            // erase the entry found. The entry was moved out just before, as erasing invalidates
            // the iterator.
            pending.erase(std::next(it).base());
            const auto i = static_cast<std::size_t>(acc->index);
            Context& ctx = *context_;
            switch (acc->kind) {
            case KeyAccessor::Kind::Attribute:
                changed = !(change.oldValue == attributes_[i]);
                if (changed && !ctx.isTrackingSuspended()) {
                    ctx.registerAttributeUndo(this, *acc, change.oldValue);
                }
                break;
            case KeyAccessor::Kind::ToOne:
                changed = change.oldTarget != relations_[i].one;
                if (changed && !ctx.isTrackingSuspended()) {
                    ctx.registerToOneUndo(this, *acc, change.oldTarget);
                }
                break;
            // Undo is registered member by member. From {a, b} to {b, c}, c is registered with
            // true as added and a with false as removed. A mere change of order finds no
            // difference and counts as unchanged.
            case KeyAccessor::Kind::ToMany: {
                const RecordSet& now = relations_[i].many;
                const RecordSet& then = *change.oldSet;
                for (ManagedObject* m : now) {
                    if (std::find(then.begin(), then.end(), m) == then.end()) {
                        changed = true;
                        if (!ctx.isTrackingSuspended()) {
                            ctx.registerToManyUndo(this, *acc, m, true);
                        }
                    }
                }
                for (ManagedObject* m : then) {
                    if (std::find(now.begin(), now.end(), m) == now.end()) {
                        changed = true;
                        if (!ctx.isTrackingSuspended()) {
                            ctx.registerToManyUndo(this, *acc, m, false);
                        }
                    }
                }
                break;
            }
            case KeyAccessor::Kind::Undefined:
                break;
            }
            if (changed) {
                ctx.noteChange(this, *acc);
            }
        }
    }
    // Reached without a pending entry too, so a key that is not stored can still be announced to
    // observers. In that case changed stays false and didChangeValue is not called.
    notifyObservers(key);
    if (changed && context_ != nullptr && !context_->isTrackingSuspended()) {
        didChangeValue(key);
    }
}

// The returned handle must be kept, since destroying it ends the observation. Ended entries are
// swept here, so the list does not grow without limit when observers come and go between notices.
KeyObservation ManagedObject::observeKey(const QString& key, KeyObserver observer) {
    if (!observers_) {
        observers_ = std::make_unique<std::vector<std::shared_ptr<KeyObservation::Entry>>>();
    }
    auto& list = *observers_;
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& e) { return !e->active; }),
               list.end());
    auto entry = std::make_shared<KeyObservation::Entry>();
    entry->key = key;
    entry->observer = std::move(observer);
    list.push_back(entry);
    return KeyObservation(std::move(entry));
}

void ManagedObject::notifyObservers(const QString& key) {
    if (!observers_ || observers_->empty()) {
        return;
    }
    // The keys that follow this one, resolved when the class's key table was built.
    const QStringList* dependents =
        layout_ != nullptr ? layout_->recordClass().keys().dependentsOf(key) : nullptr;
    // A copy: observers may add or end observations while being called.
    const auto list = *observers_;
    bool stale = false;
    // The flag is tested at the moment of each call, so an observation ended by an earlier
    // observer in this round is skipped. One added during the round waits for the next notice. The
    // copied list also keeps an entry alive while its own observer ends it.
    const auto tell = [&](const QString& told) {
        for (const auto& entry : list) {
            if (!entry->active) {
                stale = true;
            } else if (entry->key == told) {
                entry->observer(*this, told);
            }
        }
    };
    tell(key);
    if (dependents != nullptr) {
        for (const QString& dependent : *dependents) {
            tell(dependent);
        }
    }
    // The sweep works on the live list, once the calls are over. A nested notice may have swept it
    // already, which does no harm since the loops above walk the copy.
    if (stale && observers_) {
        auto& l = *observers_;
        l.erase(std::remove_if(l.begin(), l.end(), [](const auto& e) { return !e->active; }), l.end());
    }
}

// ---- validation

bool ManagedObject::validateValue(const QString& key, Value& value, std::optional<Error>& error) {
    // A key the layout does not know passes. The model's rules go first, and a failure there keeps
    // the class's validator from running, so one call adds at most one error.
    const KeyAccessor* acc = layout_->find(key);
    if (acc == nullptr) {
        return true;
    }
    if (acc->isProperty()) {
        if (std::optional<Error> problem = modelValidationError(*this, *acc, value)) {
            appendError(*problem, error);
            return false;
        }
    }
    if (acc->validator != nullptr) {
        // A validator may refuse without giving a reason; the general message then stands in, so a
        // failure still comes with an error.
        std::optional<Error> own;
        if (!(*acc->validator)(*this, value, own)) {
            appendError(
                own ? *own
                    : Error::validationError(QStringLiteral("The value of %1 is invalid.").arg(key), this),
                error);
            return false;
        }
    }
    return true;
}

bool ManagedObject::validateProperties(std::optional<Error>& error) {
    bool ok = true;
    const EntityDescription& e = entity();
    for (const AttributeDescription* a : e.attributes()) {
        if (a->isTransient()) {
            continue;
        }
        // A copy, as validateValue takes its argument by reference; what a validator does to it
        // does not reach the stored attribute.
        Value v = attributes_[static_cast<std::size_t>(a->index())];
        // The call stands left of the && on purpose: with ok first, the checks after the first
        // failure would be skipped and their errors lost.
        ok = validateValue(a->name(), v, error) && ok;
    }
    for (const RelationshipDescription* r : e.relationships()) {
        const RelationSlot& slot = relations_[static_cast<std::size_t>(r->index())];
        const KeyAccessor& acc = layout_->relationshipAccessor(r->index());
        if (r->isToMany() && acc.validator == nullptr) {
            continue;
        }
        Value v = r->isToMany() ? Value(slot.many) : Value(slot.one);
        ok = validateValue(r->name(), v, error) && ok;
    }
    return ok;
}

bool ManagedObject::validateForInsert(std::optional<Error>& error) {
    return validateProperties(error);
}

bool ManagedObject::validateForUpdate(std::optional<Error>& error) {
    return validateProperties(error);
}

// Relationships with the Deny rule block the deletion while they lead to a record that is not
// itself deleted. With two members, one of them deleted, it is refused; once both are deleted it
// passes. The loop goes on after a refusal, so each blocking relationship adds its own error.
bool ManagedObject::validateForDelete(std::optional<Error>& error) {
    bool ok = true;
    for (const RelationshipDescription* r : entity().relationships()) {
        if (r->deleteRule() != DeleteRule::Deny) {
            continue;
        }
        const RelationSlot& slot = relations_[static_cast<std::size_t>(r->index())];
        // Both parts of the slot are tested without asking for the kind, since the part a
        // relationship does not use is null or empty.
        bool held = slot.one != nullptr && !slot.one->isDeleted();
        for (const ManagedObject* m : slot.many) {
            held = held || !m->isDeleted();
        }
        if (held) {
            ok = false;
            appendError(deniedDeleteError(*this, r->name()), error);
        }
    }
    return ok;
}

UndoManager* ManagedObject::undoManager() const noexcept {
    return context_ == nullptr ? nullptr : context_->undoManager();
}

} // namespace vz
