#pragma once
// A context holds every record of one document in memory and tracks what changed since the
// last save.
//
// - insertNewObject(entity) makes a record (of the class registered for the entity, see
//   RecordClassRegistry.h) with the model defaults and runs awakeFromInsert;
//   deleteObject applies the delete rules (nullify, cascade; deny fails at save) and keeps
//   inverses in step. A deleted record stays readable until the save.
// - fetch returns the records of an entity and its sub-entities, pending inserts included and
//   pending deletes excluded, that match a predicate, sorted by the sort descriptors (without
//   any, in identifier order).
// - Every change is registered with the context's undo manager: undo restores attribute
//   values and relationships (both sides) and un-inserts or re-inserts records.
// - processPendingChanges posts one coalesced ChangeNotice to the listeners: records inserted,
//   updated (with the keys that changed) and deleted since the last notice. It runs at the end
//   of every event on the main thread, before save and around undo and redo, or when called.
// - save validates every inserted, updated and deleted record and hands the changes to the
//   persistent store as one StoreChangeSet; on any failure nothing changes and the error is
//   returned. rollback returns to the last saved state and clears the undo stack.
// - A record's willLeaveContext runs once the context's change is complete (the save
//   finished, the rollback done, the undone insert removed) or while the context is being
//   destroyed; a hook that throws is reported and the other records still leave.
// - A context is used on one thread. lock()/unlock() (a recursive mutex) exist for callers
//   that bracket work; the context itself takes no lock.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/Error.h"
#include "platform/ListenerList.h"
#include "platform/ScopeGuard.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ModelDescription.h"
#include "platform/store/Predicate.h"
#include "platform/store/SortDescriptor.h"
#include "platform/store/StoreTypes.h"
#include "platform/store/UndoManager.h"

namespace vz {

class PersistentStore;
class ModelLayout;

struct FetchRequest {
    QString entityName;
    Predicate predicate; // TRUEPREDICATE: every record
    SortDescriptors sortDescriptors;
    bool includesSubentities = true;
    std::size_t fetchLimit = 0; // 0: no limit

    FetchRequest() = default;
    explicit FetchRequest(QString entity, Predicate p = {}, SortDescriptors sorts = {})
        : entityName(std::move(entity)), predicate(std::move(p)), sortDescriptors(std::move(sorts)) {}
};

// What changed since the last notice. A record inserted and deleted in between appears in
// neither list; an inserted record that also changed appears only as inserted; a deleted one
// only as deleted.
struct ChangeNotice {
    struct Update {
        ManagedObject* object;
        QStringList keys; // in order of first change
    };
    std::vector<ManagedObject*> inserted;
    std::vector<Update> updated;
    std::vector<ManagedObject*> deleted;

    bool isEmpty() const noexcept { return inserted.empty() && updated.empty() && deleted.empty(); }
    bool wasInserted(const ManagedObject* o) const;
    bool wasDeleted(const ManagedObject* o) const;
    // The changed keys of an updated record (empty when not updated).
    QStringList updatedKeys(const ManagedObject* o) const;
    bool touchesEntity(const QString& entityName) const; // any record of that kind or a sub-kind
};

// Whatever owns a context and offers services to the records in it (a document). The store
// layer only keeps the pointer; upper layers define what an owner offers.
class ContextOwner {
public:
    virtual ~ContextOwner() = default;
};

class Context {
public:
    using ChangeListener = std::function<void(const ChangeNotice&)>;

    // A context over a model; clones and the main context of one document share `ids`.
    explicit Context(const ManagedObjectModel& model, std::shared_ptr<ObjectIdAllocator> ids = nullptr);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Unique within the process and never reused (a key for per-context caches).
    std::uint64_t identifier() const noexcept { return identifier_; }
    // Expires when the context is destroyed: per-context caches and deferred work hold it
    // to tell whether their context still exists (the check is safe on any thread).
    std::weak_ptr<const void> lifetimeToken() const noexcept { return alive_; }
    // true while the context is being destroyed: the records leaving then leave with it.
    bool isEnding() const noexcept { return ending_; }
    // Rises whenever a cache that the layers above keep on this context's records must be made
    // again: such a cache notes the number when it is made. Only this context's records move
    // it (on the one thread that uses the context), so the caches of other contexts, a run's
    // copies on other threads among them, stay.
    std::uint64_t cacheGeneration() const noexcept { return cacheGeneration_; }
    void bumpCacheGeneration() noexcept { ++cacheGeneration_; }
    const ManagedObjectModel& model() const noexcept { return *model_; }
    const ModelLayout& modelLayout() const noexcept { return *layout_; }
    const std::shared_ptr<ObjectIdAllocator>& objectIdAllocator() const noexcept { return ids_; }
    UndoManager* undoManager() noexcept { return &undo_; }

    // Set on a report object context for its whole life (no hash is involved).
    bool isReportObjectContext() const noexcept {
        return reportObjectContext_.load(std::memory_order_relaxed);
    }
    void setReportObjectContext(bool on) noexcept {
        reportObjectContext_.store(on, std::memory_order_relaxed);
    }

    // The owner of the context (not owned); null when none. Clones have none.
    ContextOwner* owner() const noexcept { return owner_; }
    void setOwner(ContextOwner* owner) noexcept { owner_ = owner; }

    // ---- the persistent store (not owned)
    void setPersistentStore(PersistentStore* store) noexcept { store_ = store; }
    PersistentStore* persistentStore() const noexcept { return store_; }
    // Replaces the content by every record of the store, then runs awakeFromFetch on each
    // with change tracking suspended. Raises StoreError; the context is empty after a failure.
    void loadFromStore();

    // ---- records
    // Raises a PlatformException named "NSInvalidArgumentException" for an unknown or abstract
    // entity.
    ManagedObject* insertNewObject(const QString& entityName);
    template <class T> T* insertNewObjectAs(const QString& entityName) {
        return dynamic_cast<T*>(insertNewObject(entityName));
    }
    void deleteObject(ManagedObject* object);
    // The record with the identifier (pending deletes included); null when none.
    ManagedObject* objectWithId(ObjectId id) const;
    std::vector<ManagedObject*> fetch(const FetchRequest& request) const;
    std::vector<ManagedObject*> fetch(const QString& entityName, const Predicate& predicate = {},
                                      const SortDescriptors& sortDescriptors = {}) const;
    std::size_t count(const FetchRequest& request) const;
    // A model template with its variables filled.
    FetchRequest fetchRequestFromTemplate(const QString& templateName, const ValueMap& variables = {}) const;
    // Every record of the context except pending deletes, in identifier order.
    std::vector<ManagedObject*> registeredObjects() const;
    std::vector<ManagedObject*> insertedObjects() const; // since the last save, identifier order
    std::vector<ManagedObject*> updatedObjects() const;
    std::vector<ManagedObject*> deletedObjects() const;
    bool hasChanges() const noexcept;

    // ---- change notices
    // Posts what changed since the last notice; inside a ChangeBatch it waits for the
    // batch's end.
    void processPendingChanges();
    // Holds back every processing of pending changes for its lifetime (nested batches count
    // as one); the outermost batch posts the coalesced notice when it ends normally. A long
    // run of record changes (a plan's transactions) then reaches listeners once per batch,
    // not once per change.
    class ChangeBatch;
    bool isBatchingChanges() const noexcept { return batching_ > 0; }
    std::uint64_t addChangeListener(ChangeListener listener);
    void removeChangeListener(std::uint64_t token);

    // ---- save and rollback
    // Validates, then writes the changes to the store as one change set. Without a store the
    // save fails. On failure nothing changes and the error (validation errors chained, or the
    // store's failure) is returned.
    [[nodiscard]] std::optional<Error> save();
    // Writes every record (pending deletes excluded) into `store`, which must be empty, and
    // makes it the context's store (saving an untitled document to a file). Validates first;
    // nothing changes on failure.
    [[nodiscard]] std::optional<Error> saveAs(PersistentStore* store);
    void rollback();

    // ---- lock
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    std::recursive_mutex& mutex() noexcept { return mutex_; }

    // A copy of the whole record graph as it is now, unsaved changes included: every record
    // except pending deletes, with the same identifiers, attribute values and links. The
    // copy has no store and no changes of its own (its last saved state is this state); it
    // can move to another thread once made. `insertedIds` receives the identifiers of the
    // records that were pending inserts here.
    [[nodiscard]] std::unique_ptr<Context> clone(std::vector<ObjectId>* insertedIds = nullptr) const;

    // Suspends change tracking for its lifetime: writes make no notice, no undo and no
    // rollback state; the records written are saved with the next save.
    class TrackingSuspender;
    bool isTrackingSuspended() const noexcept { return suspended_ > 0; }

private:
    void suspendTracking() noexcept { ++suspended_; }
    void resumeTracking() noexcept { --suspended_; }
    friend class ManagedObject;
    struct PendingChange {
        ManagedObject* object;
        const KeyAccessor* accessor;
        Value oldValue;                    // attributes
        ManagedObject* oldTarget;          // to-one
        std::shared_ptr<RecordSet> oldSet; // to-many
    };
    struct NoticeEntry {
        bool inserted : 1 = false;
        bool deleted : 1 = false;
        bool gone : 1 = false; // inserted and deleted again between two notices
        // Which of the record's attributes (index below 61) `keys` holds, by index: a write
        // finds its key without comparing strings. Other keys are looked for in `keys` by name.
        // One entry per changed record lives until the next notice: it stays within two words.
        std::uint64_t attributeKeys : 61 = 0;
        QStringList keys;
        static constexpr unsigned kIndexedAttributes = 61;
        void addKey(const KeyAccessor& accessor);
        // Whether `keys` holds the accessor's key by its index (false when it has none in range).
        bool holdsIndexedKey(const KeyAccessor& accessor) const noexcept {
            const auto index = static_cast<unsigned>(accessor.index);
            return accessor.kind == KeyAccessor::Kind::Attribute && index < kIndexedAttributes &&
                   ((attributeKeys >> index) & 1U) != 0;
        }
        void addKey(const QString& key); // a key without an accessor
        // Notes that `keys` holds the accessor's key, by its index when it has one in range.
        void markIndexedKey(const KeyAccessor& accessor);
        void clearKeys() {
            keys.clear();
            attributeKeys = 0;
        }
    };
    static_assert(sizeof(NoticeEntry) == sizeof(std::uint64_t) + sizeof(QStringList));
    struct EntityIndex {
        std::vector<std::pair<std::int64_t, ManagedObject*>> entries; // by identifier; null = gap
        std::size_t gaps = 0;
    };

    Context(const ManagedObjectModel& model, std::shared_ptr<const ModelLayout> layout,
            std::shared_ptr<ObjectIdAllocator> ids);
    ManagedObject* createRecord(const EntityLayout& layout, ObjectId id);
    void clearContent();
    void rebuildOneWayReferrers();
    void applyDeleteRulesForRemoval(ManagedObject* object);
    void checkTarget(const ManagedObject* object, const KeyAccessor& accessor,
                     const ManagedObject* target) const;
    void undoStacksChanged(UndoManager::Change change);
    void attach(ManagedObject* object);
    void detach(ManagedObject* object);
    static void listAdd(std::vector<ManagedObject*>& list, ManagedObject* object,
                        std::uint32_t ManagedObject::*position);
    static void listRemove(std::vector<ManagedObject*>& list, ManagedObject* object,
                           std::uint32_t ManagedObject::*position);
    static void listClear(std::vector<ManagedObject*>& list, std::uint32_t ManagedObject::*position);
    void addToIndex(ManagedObject* object);
    void removeFromIndex(ManagedObject* object);
    void applyDeleteRules(ManagedObject* object);

    // Change recording, called by ManagedObject.
    void prepareChange(ManagedObject* object, const KeyAccessor& accessor);
    void noteChange(ManagedObject* object, const KeyAccessor& accessor);
    void registerAttributeUndo(ManagedObject* object, const KeyAccessor& accessor, const Value& old);
    void registerToOneUndo(ManagedObject* object, const KeyAccessor& accessor, ManagedObject* old);
    void registerToManyUndo(ManagedObject* object, const KeyAccessor& accessor, ManagedObject* member,
                            bool added);
    void noteInsertedOrDeleted(ManagedObject* object, bool inserted);
    NoticeEntry& noticeEntry(ManagedObject* object);
    void scheduleProcessing();
    bool undoing() const noexcept;

    // Relationship primitives shared by every path: change one slot, keep the inverse in step.
    void linkToOne(ManagedObject* object, const KeyAccessor& accessor, ManagedObject* target,
                   bool recordSelf);
    void addToManyMember(ManagedObject* object, const KeyAccessor& accessor, ManagedObject* member,
                         bool recordSelf);
    void removeToManyMember(ManagedObject* object, const KeyAccessor& accessor, ManagedObject* member,
                            bool recordSelf);
    // One side of a link, without touching the inverse.
    void setOneSide(ManagedObject* object, int relIndex, ManagedObject* target, bool record);
    void addManySide(ManagedObject* object, int relIndex, ManagedObject* member, bool record,
                     bool knownAbsent = false);
    bool isMember(const ManagedObject* object, const KeyAccessor& accessor,
                  const ManagedObject* member) const;
    void removeManySide(ManagedObject* object, int relIndex, ManagedObject* member, bool record);
    void recordRelationChange(ManagedObject* object, int relIndex, ManagedObject* oldTarget,
                              ManagedObject* member, bool added);

    void freeRemovedIfUnreferenced();
    // The hook of a record that leaves; failures are reported, never thrown.
    static void runLeaveHook(ManagedObject* object) noexcept;
    // Records whose leaving is complete in the context's state: their hooks, then they lose
    // their context.
    static void leave(const std::vector<ManagedObject*>& objects) noexcept;
    [[nodiscard]] std::optional<Error> validateChanges();
    void finishSave();
    StoredRecord storedRecordFor(const ManagedObject* object) const;
    void fillStoredRecord(const ManagedObject* object, StoredRecord& row) const;

    std::uint64_t identifier_;
    const ManagedObjectModel* model_;
    std::shared_ptr<const ModelLayout> layout_;
    std::shared_ptr<ObjectIdAllocator> ids_;
    PersistentStore* store_ = nullptr;
    ContextOwner* owner_ = nullptr;
    UndoManager undo_;
    std::recursive_mutex mutex_;
    std::atomic<bool> reportObjectContext_{false};
    int suspended_ = 0;

    std::unordered_map<ObjectId, std::unique_ptr<ManagedObject>> records_; // live and pending deletes
    std::unordered_map<const ManagedObject*, std::unique_ptr<ManagedObject>> removed_; // left the context
    std::vector<EntityIndex> index_;       // by entity index: live records only
    std::vector<ManagedObject*> inserted_; // any order; each record knows its position
    std::vector<ManagedObject*> deleted_;
    std::vector<ManagedObject*> updated_;   // have a snapshot
    std::vector<ManagedObject*> needsSave_; // written while tracking was suspended
    std::vector<PendingChange> pending_;

    // What changed since the last notice, in order of first change; a record finds its entry
    // through its own slot number, valid while its batch number is the current one.
    std::vector<std::pair<ManagedObject*, NoticeEntry>> notices_;
    std::uint64_t noticeBatch_ = 1;
    bool processingScheduled_ = false;
    bool autoProcess_ = true; // post processing to the end of the event (not for clones)
    bool processing_ = false;
    int batching_ = 0;
    ListenerList<const ChangeNotice&> listeners_;
    bool ending_ = false;
    std::uint64_t cacheGeneration_ = 0;
    std::shared_ptr<int> alive_;
};

class Context::TrackingSuspender
    : public Bracket<Context, &Context::suspendTracking, &Context::resumeTracking> {
public:
    using Bracket::Bracket;
};

class Context::ChangeBatch {
public:
    explicit ChangeBatch(Context* context) : context_(context) { ++context_->batching_; }
    // Posts the held-back notice; not while an exception unwinds (the changes stay pending).
    ~ChangeBatch() noexcept(false) {
        if (--context_->batching_ == 0 && std::uncaught_exceptions() == 0) {
            context_->processPendingChanges();
        }
    }
    ChangeBatch(const ChangeBatch&) = delete;
    ChangeBatch& operator=(const ChangeBatch&) = delete;

private:
    Context* context_;
};

// Holds a context's lock for its lifetime.
class ContextLock : public Bracket<Context, &Context::lock, &Context::unlock> {
public:
    using Bracket::Bracket;
};

} // namespace vz
