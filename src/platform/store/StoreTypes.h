#pragma once
// What the object store's contexts and its persistent stores exchange: stable object
// identifiers and plain rows of attribute values and relationship targets.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include <QString>

#include "platform/Value.h"

namespace vz {

// Stable identifier of a record within one document, unique across all entities. A record
// keeps it for life; clones of a context share identifiers, so a record is found in another
// context of the same document by it. 0 is no record.
struct ObjectId {
    std::int64_t value = 0;
    constexpr bool isNull() const noexcept { return value == 0; }
    constexpr bool operator==(const ObjectId&) const noexcept = default;
    constexpr auto operator<=>(const ObjectId&) const noexcept = default;
};

// Hands out new identifiers; shared by a document's main context and all its clones, so
// records inserted in different contexts never share an identifier.
class ObjectIdAllocator {
public:
    explicit ObjectIdAllocator(std::int64_t lastUsed = 0) : last_(lastUsed) {}
    // The next identifier; raises std::overflow_error once every identifier is used (it
    // never wraps around to identifiers of existing records).
    ObjectId next() {
        std::int64_t cur = last_.load();
        do {
            if (cur == std::numeric_limits<std::int64_t>::max())
                throw std::overflow_error("every record identifier of the document is used");
        } while (!last_.compare_exchange_weak(cur, cur + 1));
        return ObjectId{cur + 1};
    }
    // Makes sure later identifiers are above `used` (after loading a store).
    void noteUsed(std::int64_t used) noexcept {
        std::int64_t cur = last_.load();
        while (cur < used && !last_.compare_exchange_weak(cur, used)) {
        }
    }
    std::int64_t lastUsed() const noexcept { return last_.load(); }

private:
    std::atomic<std::int64_t> last_;
};

// One record as a store holds it: its entity (the most derived), its identifier, its stored
// attribute values by key (absent or null = nil) and, for every relationship the store keeps,
// the identifiers of its targets (to-one: zero or one element; to-many: any order).
struct StoredRecord {
    QString entity;
    ObjectId id;
    std::map<QString, Value> attributes;
    std::map<QString, std::vector<ObjectId>> relationships;
};

// One save: records inserted, updated (their whole stored state) and deleted.
struct StoreChangeSet {
    std::vector<StoredRecord> inserted;
    std::vector<StoredRecord> updated;
    std::vector<ObjectId> deleted;
    // More records to insert, made one at a time so that a save of a whole document never
    // holds all of them at once: each call fills `into` with the next and returns true, or
    // returns false when there are no more. Their identifiers must be distinct from each
    // other and from the rest of the change set (the caller's allocator guarantees that).
    std::function<bool(StoredRecord& into)> insertedOneByOne = {};
    bool isEmpty() const noexcept {
        return inserted.empty() && updated.empty() && deleted.empty() && !insertedOneByOne;
    }
};

} // namespace vz

template <> struct std::hash<vz::ObjectId> {
    std::size_t operator()(const vz::ObjectId& id) const noexcept {
        return std::hash<std::int64_t>()(id.value);
    }
};
