#pragma once
// Where a document's records live between sessions. A context reads the whole store once
// (loadRecords) and hands every save to it as one change set (save), which the store applies
// completely or not at all.
//
// What a store keeps of a record (StoredRecord):
// - its entity (the most derived, never an abstract one) and its identifier;
// - the values of the entity's stored (non-transient) attributes. Values given to save are
//   converted to the attribute's own
//   Value type (an integer 1 for a boolean is YES, ...); a value that does not convert, an
//   integer outside its width or an unknown key is refused;
// - its to-one relationships. A to-many relationship is kept through its to-one inverse:
//   save ignores the to-many lists, and the loading context fills them from the inverses.
//   A reference to a record that no longer exists is kept as saved; the context drops it on
//   load. (Every to-many relationship of a model must have a to-one inverse; the store's
//   constructor refuses other models with std::logic_error.)
//
// Identifiers: the store remembers the highest identifier it ever saved (lastObjectId), so
// identifiers of deleted records are never handed out again. After loading, a context calls
// ObjectIdAllocator::noteUsed(store.lastObjectId()). Identifiers are unique across entities;
// the allocator guarantees that, the store checks it only within one change set.
//
// Errors are StoreError exceptions; after a failed save the store holds exactly what it
// held before.

#include <cstdint>
#include <functional>
#include <vector>

#include <QString>

#include "platform/store/ModelDescription.h"
#include "platform/store/StoreError.h"
#include "platform/store/StoreTypes.h"

namespace vz {

// One record as loadRecords hands it over, laid out like its entity (the one load format:
// no keyed maps, no to-many lists, which follow from the to-one targets): `attributes` holds the
// value of each attribute at its index (AttributeDescription::index(); null for nil and for
// transient attributes), `targets` the target of each to-one relationship at its index
// (RelationshipDescription::index(); null for none, and always for to-many relationships).
struct LoadedRecord {
    const EntityDescription* entity = nullptr;
    ObjectId id;
    std::vector<Value> attributes;
    std::vector<ObjectId> targets;
};

class PersistentStore {
public:
    // Marks a document file of this application ("VZDC").
    static constexpr std::uint32_t kApplicationId = 0x565A4443;

    explicit PersistentStore(const ManagedObjectModel& model);
    virtual ~PersistentStore();
    PersistentStore(const PersistentStore&) = delete;
    PersistentStore& operator=(const PersistentStore&) = delete;

    const ManagedObjectModel& model() const noexcept { return model_; }
    // The model version the store's content follows.
    int modelVersion() const noexcept { return model_.version(); }
    std::uint32_t applicationId() const noexcept { return kApplicationId; }
    // The document file; empty for a store held in memory.
    virtual QString path() const = 0;

    // Every record of the store (see above), handed to `visit` one at a time in one
    // identifier order. `visit` may move the values out: the record is refilled for the next
    // one. A target may name a record that does not exist or is not of the relationship's
    // destination entity; the caller checks. Raises StoreError (a document file: Damaged,
    // naming the record, when a row fails its checks).
    virtual void loadRecords(const std::function<void(LoadedRecord&)>& visit) = 0;
    // Applies one save atomically: inserted records must be new, updated and deleted ones
    // must exist (updated ones with the same entity), and no identifier may appear twice.
    virtual void save(const StoreChangeSet& changes) = 0;
    // The highest identifier ever saved in this store (0 for an empty new store).
    virtual std::int64_t lastObjectId() const = 0;

protected:
    // The concrete entity of a record to save; raises InvalidChange for an unknown or
    // abstract entity.
    const EntityDescription& entityToSave(const StoredRecord& record) const;
    // `value` converted to the attribute's Value type; null stays null. Raises
    // InvalidChange when it does not convert or does not fit the attribute's width.
    Value storedValue(const AttributeDescription& attribute, const Value& value) const;
    // The target of a stored to-one relationship of `record` (null id for none); raises
    // InvalidChange for more than one target.
    ObjectId toOneTarget(const StoredRecord& record, const RelationshipDescription& relationship) const;
    // Raises InvalidChange for an unknown attribute or relationship key of `record`.
    void checkKeys(const StoredRecord& record, const EntityDescription& entity) const;
    // Raises InvalidChange when an identifier is null or appears twice in the change set.
    void checkDistinctIds(const StoreChangeSet& changes) const;
    [[noreturn]] void invalidChange(const QString& detail) const;

private:
    const ManagedObjectModel& model_;
};

} // namespace vz
