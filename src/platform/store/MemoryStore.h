#pragma once
// A persistent store held in memory: the same rules as a document file (PersistentStore),
// without a file. For scratch documents and tests.

#include <unordered_map>

#include "platform/store/PersistentStore.h"

namespace vz {

class MemoryStore final : public PersistentStore {
public:
    explicit MemoryStore(const ManagedObjectModel& model);
    ~MemoryStore() override;

    QString path() const override { return {}; }
    void loadRecords(const std::function<void(LoadedRecord&)>& visit) override;
    void save(const StoreChangeSet& changes) override;
    std::int64_t lastObjectId() const override { return lastId_; }
    std::size_t recordCount() const noexcept { return records_.size(); }

private:
    // The record as kept: converted stored attributes and to-one relationships only.
    StoredRecord normalized(const StoredRecord& record) const;

    std::unordered_map<ObjectId, StoredRecord> records_;
    std::int64_t lastId_ = 0;
};

} // namespace vz
