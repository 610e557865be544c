/*
 * Collects one observation handle per listed key, and announces a key as changed by sending the
 * will and did notifications with no assignment between them.
 */
#include "platform/store/ObservingAdditions.h"

namespace vz {

KeyObservations observeObject(ManagedObject& record, const QStringList& keyPaths,
                              const ManagedObject::KeyObserver& observer) {
    KeyObservations observations;
    observations.reserve(static_cast<std::size_t>(keyPaths.size()));
    // A key listed twice is observed twice, as nothing here removes duplicates.
    for (const QString& key : keyPaths) {
        observations.push_back(record.observeKey(key, observer));
    }
    return observations;
}

void stopObservingObject(KeyObservations& observations) {
    for (KeyObservation& observation : observations) {
        observation.reset();
    }
    // Emptying the list makes a repeated call harmless.
    observations.clear();
}

void updateValueForKey(ManagedObject& record, const QString& key) {
    record.willChangeValueForKey(key);
    record.didChangeValueForKey(key);
}

void updateValueForKeys(ManagedObject& record, const QStringList& keys) {
    for (const QString& key : keys) {
        updateValueForKey(record, key);
    }
}

} // namespace vz
