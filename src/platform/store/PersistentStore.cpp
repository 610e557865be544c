/*
 * Checks that stand between a change set and a store: the constructor refuses a model whose
 * to-many relationships cannot be kept, and the other methods resolve a record's entity, test its
 * keys and identifiers, and bring values to the type their attribute stores. They only read the
 * model and the change set. The first bad record, key or value ends the check with a StoreError,
 * raised through invalidChange.
 */
#include "platform/store/PersistentStore.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

namespace vz {

PersistentStore::PersistentStore(const ManagedObjectModel& model) : model_(model) {
    for (const EntityDescription* e : model.entities()) {
        // Own relationships suffice: an inherited one is tested at the entity that declares it.
        for (const RelationshipDescription* r : e->ownRelationships()) {
            // One-way and many-to-many relationships are refused, transient ones excepted. A
            // to-many createdTransactions whose inverse is the to-one creator passes.
            if (r->isToMany() && !r->isTransient() &&
                (!r->inverseRelationship() || r->inverseRelationship()->isToMany()))
                throw std::logic_error(
                    QStringLiteral("Persistent store: %1.%2 is a to-many relationship without "
                                   "a to-one inverse, which stores do not keep")
                        .arg(e->name(), r->name())
                        .toStdString());
        }
    }
}

PersistentStore::~PersistentStore() = default;

void PersistentStore::invalidChange(const QString& detail) const {
    throw StoreError(StoreError::Code::InvalidChange, path(), detail);
}

// The name is looked up in this store's model, so the returned reference lives as long as that
// model.
const EntityDescription& PersistentStore::entityToSave(const StoredRecord& record) const {
    const EntityDescription* e = model_.entityNamed(record.entity);
    if (!e)
        invalidChange(
            QStringLiteral("record %1 has the unknown entity %2").arg(record.id.value).arg(record.entity));
    if (e->isAbstract())
        invalidChange(
            QStringLiteral("record %1 has the abstract entity %2").arg(record.id.value).arg(record.entity));
    return *e;
}

namespace {

// Failure has two forms, an empty optional or a null Value, and the caller must test for both.
std::optional<Value> converted(const AttributeDescription& attribute, const Value& value) {
    switch (attribute.type()) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64: {
        // The integer must compare equal to the original, so 2.5 is refused even if it reads as 2.
        // The width counts too: 40000 does not fit Integer16.
        const auto i = value.toInteger();
        // Floating and decimal numbers only when they are whole.
        if (!i || !fitsAttributeWidth(attribute.type(), *i) || !(Value(static_cast<long long>(*i)) == value))
            return {};
        return Value(static_cast<long long>(*i));
    }
    case AttributeType::Decimal:
        return Value(value.toDecimal());
    case AttributeType::Double:
    case AttributeType::Float:
        return Value(value.toDouble());
    case AttributeType::String:
        return Value(value.toString());
    case AttributeType::Boolean:
        return Value(value.toBool());
    case AttributeType::Date:
        return Value(value.toInstant());
    case AttributeType::Day:
        return Value(value.toDay());
    case AttributeType::Binary:
    case AttributeType::Transformable:
        return Value(value.toBytes());
    }
    return {};
}

} // namespace

Value PersistentStore::storedValue(const AttributeDescription& attribute, const Value& value) const {
    // Null passes for required attributes as well; optionality is not tested here.
    if (value.isNull() || value.type() == valueTypeForAttributeType(attribute.type())) {
        // All integer widths share one Value type, so a matching type does not prove that the
        // number fits. One that is too wide skips conversion and reaches the error below.
        if (value.type() != Value::Type::Integer) return value;
        if (fitsAttributeWidth(attribute.type(), *value.toInteger())) return value;
    } else if (const auto v = converted(attribute, value); v && !v->isNull()) {
        return *v;
    }
    // This throws, which is why no return follows.
    invalidChange(QStringLiteral("%1.%2 cannot hold %3 (%4)")
                      .arg(attribute.entity().name(), attribute.name(), value.debugText(),
                           attributeTypeName(attribute.type())));
}

ObjectId PersistentStore::toOneTarget(const StoredRecord& record,
                                      const RelationshipDescription& relationship) const {
    const auto it = record.relationships.find(relationship.name());
    // A missing key and an empty list both mean no target and give a null id.
    if (it == record.relationships.end() || it->second.empty()) return {};
    // A single null id is an error too: no target has to be written as an empty list.
    if (it->second.size() > 1 || it->second.front().isNull())
        invalidChange(QStringLiteral("record %1: the to-one relationship %2 holds %3 targets")
                          .arg(record.id.value)
                          .arg(relationship.name())
                          .arg(it->second.size()));
    return it->second.front();
}

// Tests names only, inherited ones included; values and targets are not examined.
void PersistentStore::checkKeys(const StoredRecord& record, const EntityDescription& entity) const {
    for (const auto& [key, value] : record.attributes) {
        if (!entity.hasAttribute(key))
            invalidChange(QStringLiteral("%1 has no attribute %2").arg(entity.name(), key));
    }
    for (const auto& [key, targets] : record.relationships) {
        if (!entity.hasRelationship(key))
            invalidChange(QStringLiteral("%1 has no relationship %2").arg(entity.name(), key));
    }
}

void PersistentStore::checkDistinctIds(const StoreChangeSet& changes) const {
    // One set spans all three lists, so an id that is both updated and deleted is refused, just
    // like one inserted twice.
    std::unordered_set<ObjectId> seen;
    seen.reserve(changes.inserted.size() + changes.updated.size() + changes.deleted.size());
    const auto note = [&](ObjectId id) {
        if (id.isNull()) invalidChange(QStringLiteral("a record without identifier"));
        if (!seen.insert(id).second)
            invalidChange(QStringLiteral("record %1 appears twice in one save").arg(id.value));
    };
    for (const StoredRecord& r : changes.inserted)
        note(r.id);
    for (const StoredRecord& r : changes.updated)
        note(r.id);
    for (ObjectId id : changes.deleted)
        note(id);
}

} // namespace vz
