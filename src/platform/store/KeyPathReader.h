#pragma once
// Reads the value at a key path of many records, resolving each key once per entity: what
// predicates and sort descriptors use to test and order records without allocating. A nil
// link on the way and a key the record does not know both read as nil; nothing throws.
// One reader per thread.

#include <vector>

#include <QStringList>

#include "platform/Value.h"

namespace vz {

class EntityLayout;
class ManagedObject;
struct KeyAccessor;

class KeyPathReader {
public:
    explicit KeyPathReader(QStringList keys);
    Value read(const ManagedObject* record);
    const QStringList& keys() const noexcept { return keys_; }

private:
    struct Step {
        const EntityLayout* layout = nullptr;
        const KeyAccessor* accessor = nullptr;
    };
    QStringList keys_;
    std::vector<Step> steps_;
};

} // namespace vz
