#pragma once
// The document's data model: every stored entity with its attributes, relationships and
// fetch request templates, declared once and read at run time.

#include "platform/store/ModelDescription.h"

namespace vz {

class DataModel {
public:
    // Version of the model below; rises by one with every change of the stored schema (a
    // store of an older version is migrated one version at a time).
    static constexpr int kCurrentVersion = 1;

    // The current model, built on first use (thread-safe) and alive until exit.
    static const ManagedObjectModel& shared();

    // A fresh copy of the current model (for tests of model-independent code).
    static std::unique_ptr<const ManagedObjectModel> build();
};

} // namespace vz
