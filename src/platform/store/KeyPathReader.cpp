/*
 * Walks a chain of keys from record to record, remembering for each step the layout it last met
 * and the accessor found there. The memory belongs to the reader and is rewritten as records
 * change layout, so reading alters it.
 */
#include "platform/store/KeyPathReader.h"

#include "platform/store/ManagedObject.h"
#include "platform/store/RecordClassRegistry.h"

namespace vz {

KeyPathReader::KeyPathReader(QStringList keys)
    : keys_(std::move(keys)), steps_(static_cast<std::size_t>(keys_.size())) {}

Value KeyPathReader::read(const ManagedObject* record) {
    const ManagedObject* current = record;
    const std::size_t n = steps_.size();
    for (std::size_t i = 0; i < n && current != nullptr; ++i) {
        Step& step = steps_[i];
        // A missing accessor is remembered as well, so an unknown key is not searched again until
        // a record of another layout reaches this step.
        if (step.layout != &current->layout()) {
            step.layout = &current->layout();
            step.accessor = step.layout->find(keys_[static_cast<qsizetype>(i)]);
        }
        const KeyAccessor* acc = step.accessor;
        Value v;
        if (acc != nullptr && (acc->isProperty() || acc->getter != nullptr)) {
            v = current->valueForAccessor(*acc);
        } else {
            // A key only the class answers itself (valueForUndefinedKey); unknown keys read as nil.
            try {
                v = current->valueForUndefinedKey(keys_[static_cast<qsizetype>(i)]);
            } catch (...) {
                return {};
            }
        }
        if (i + 1 == n) {
            return v;
        }
        current = v.toRecord();
    }
    return {};
}

} // namespace vz
