#pragma once
// Helpers over key observation: observing several keys of a record at once, and making
// observers re-read a computed value.

#include <vector>

#include <QString>
#include <QStringList>

#include "platform/store/ManagedObject.h"

namespace vz {

// The observations of one observeObject call; they end when this is destroyed or passed to
// stopObservingObject.
using KeyObservations = std::vector<KeyObservation>;

// Observes every key of `keyPaths` on `record` with the same observer.
[[nodiscard]] KeyObservations observeObject(ManagedObject& record, const QStringList& keyPaths,
                                            const ManagedObject::KeyObserver& observer);
// Ends the observations of an observeObject call.
void stopObservingObject(KeyObservations& observations);
// Sends will-change and did-change for the key, so observers of it and of the keys that
// depend on it re-read their values.
void updateValueForKey(ManagedObject& record, const QString& key);
// updateValueForKey for each key, in list order; an empty list sends nothing.
void updateValueForKeys(ManagedObject& record, const QStringList& keys);

} // namespace vz
