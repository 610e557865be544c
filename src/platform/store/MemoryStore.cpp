/*
 * Keeps saved records in a hash map by identifier and gives them back in identifier order. A save
 * first turns each inserted or updated record into its reduced stored form and checks the whole
 * change set against the map; only then is the map touched. Loading reverses that form, spreading
 * the sparse keyed values into slots numbered by the entity's attribute and relationship indexes.
 */
#include "platform/store/MemoryStore.h"

#include <algorithm>

namespace vz {

MemoryStore::MemoryStore(const ManagedObjectModel& model) : PersistentStore(model) {}

MemoryStore::~MemoryStore() = default;

StoredRecord MemoryStore::normalized(const StoredRecord& record) const {
    const EntityDescription& entity = entityToSave(record);
    checkKeys(record, entity);
    StoredRecord out;
    out.entity = entity.name();
    out.id = record.id;
    for (const auto& [key, value] : record.attributes) {
        // The lookup result is used without a null test, so checkKeys has to run before this loop.
        const AttributeDescription* a = entity.attributeNamed(key);
        if (a->isTransient()) continue;
        Value v = storedValue(*a, value);
        // Nulls are left out; loading fills each slot with a null first, so an absent key reads
        // back as null.
        if (!v.isNull()) out.attributes.emplace(a->name(), std::move(v));
    }
    for (const RelationshipDescription* r : entity.relationships()) {
        // To-many sides are not kept. A to-one target is stored as a list of exactly one
        // identifier, which is why loading may take front() untested.
        if (r->isToMany() || r->isTransient()) continue;
        if (const ObjectId target = toOneTarget(record, *r); !target.isNull())
            out.relationships.emplace(r->name(), std::vector<ObjectId>{target});
    }
    return out;
}

void MemoryStore::loadRecords(const std::function<void(LoadedRecord&)>& visit) {
    // The map has no order of its own, so pointers are sorted instead of copying records.
    std::vector<const StoredRecord*> sorted;
    sorted.reserve(records_.size());
    for (const auto& [id, record] : records_)
        sorted.push_back(&record);
    std::sort(sorted.begin(), sorted.end(),
              [](const StoredRecord* a, const StoredRecord* b) { return a->id < b->id; });
    // One object is reused for all visits and refilled each time, so a visitor must take what it
    // needs before it returns.
    LoadedRecord out;
    for (const StoredRecord* r : sorted) {
        out.entity = model().entityNamed(r->entity);
        out.id = r->id;
        out.attributes.assign(out.entity->attributes().size(), Value());
        out.targets.assign(out.entity->relationships().size(), ObjectId{});
        for (const auto& [key, value] : r->attributes)
            out.attributes[static_cast<std::size_t>(out.entity->attributeNamed(key)->index())] = value;
        for (const auto& [key, targets] : r->relationships)
            out.targets[static_cast<std::size_t>(out.entity->relationshipNamed(key)->index())] =
                targets.front();
        visit(out);
    }
}

void MemoryStore::save(const StoreChangeSet& changes) {
    // Everything is checked before anything changes, so a refused save changes nothing.
    checkDistinctIds(changes);
    std::vector<StoredRecord> inserted, updated;
    inserted.reserve(changes.inserted.size());
    updated.reserve(changes.updated.size());
    // Collected locally, so a save refused halfway leaves lastId_ as it was.
    std::int64_t highest = lastId_;
    const auto insert = [&](const StoredRecord& r) {
        if (r.id.isNull()) invalidChange(QStringLiteral("a record without identifier"));
        if (records_.count(r.id))
            invalidChange(QStringLiteral("record %1 is inserted but exists").arg(r.id.value));
        inserted.push_back(normalized(r));
        highest = std::max(highest, r.id.value);
    };
    for (const StoredRecord& r : changes.inserted)
        insert(r);
    // Further inserts are pulled one at a time until the function returns false; they pass the
    // same checks as the listed ones.
    if (changes.insertedOneByOne) {
        StoredRecord next;
        while (changes.insertedOneByOne(next))
            insert(next);
    }
    for (const StoredRecord& r : changes.updated) {
        const auto it = records_.find(r.id);
        if (it == records_.end() || it->second.entity != r.entity)
            invalidChange(
                QStringLiteral("record %1 (%2) is updated but not stored").arg(r.id.value).arg(r.entity));
        updated.push_back(normalized(r));
    }
    for (ObjectId id : changes.deleted) {
        if (!records_.count(id))
            invalidChange(QStringLiteral("record %1 is deleted but not stored").arg(id.value));
    }
    for (ObjectId id : changes.deleted)
        records_.erase(id);
    for (StoredRecord& r : inserted)
        records_.emplace(r.id, std::move(r));
    for (StoredRecord& r : updated)
        records_[r.id] = std::move(r);
    // Deleting does not lower this: after inserting 9 and later deleting it, the last identifier
    // is still 9.
    lastId_ = highest;
}

} // namespace vz
