#pragma once
// A stored record: one object of an entity, owned by its Context.
//
// Reading and writing by key (key-value coding):
// - valueForKey / setValueForKey go through the class's own getter or setter for the key when
//   it declares one (RecordKeyTable, see RecordClassRegistry.h), else to the stored attribute
//   or relationship; a key neither knows goes to valueForUndefinedKey, which raises a
//   PlatformException named "NSUnknownKeyException".
// - primitiveValueForKey / setPrimitiveValueForKey read and write the stored value directly:
//   no class setter, no change notices, no undo. The write is still part of the next save
//   (and of rollback). Writing a relationship primitively keeps the inverse in step.
// - storeValueForKey is the default setter that a class's own setter calls to store its
//   value: willChangeValueForKey, the primitive write, didChangeValueForKey.
// - Typed reads (decimalValue, dayValue, intValue, boolValue, stringValue, toOne, toMany)
//   read through valueForKey (class getters apply), except toMany, which reads the stored set
//   without copying it.
//
// Changes: between willChangeValueForKey and didChangeValueForKey the context records what
// changed: when the value differs, it registers the inverse with the context's undo manager,
// notes the key for the next change notice, keeps the last saved state for rollback and runs
// the didChangeValue hook. Observers of the key (observeKey) are called synchronously on
// every didChangeValueForKey, also when nothing changed (so updateValueForKey-style pairs make
// observers re-read a derived value); then the observers of each key that depends on it
// (RecordKeyTable::dependsOn, transitively), each once.
//
// Relationships: every change keeps the inverse in step (a transaction added to an envelope's
// "transactions" gets the envelope as its "envelope", and leaves its old envelope's set). Each
// changed side is noticed; undo restores both sides. A to-many set holds each member once, in
// the order members were added (identifier order after loading); sort it where order matters.
//
// Hooks for subclasses (override, call the base):
// - awakeFromInsert: once, right after the record is inserted (undo registration off; the
//   writes are part of the insert).
// - awakeFromFetch: once, after the whole store is loaded, with change tracking suspended
//   (no undo, no notice, no edited mark; the writes are saved with the next save).
// - didChangeValue(key): after a stored value actually changed, for side effects. It runs
//   also while the change is undone or redone: side effects that create or delete records
//   check undoManager()->isUndoing() / isRedoing() and skip.
// - prepareForDeletion: before the delete rules run.
// - willLeaveContext: before the record leaves its context for good (deleted and saved,
//   rolled back or undone insert, or the context is destroyed).
// - validateValue(key, value, error), validateForInsert/Update/Delete(error): validation;
//   per-key validators of a class are declared in its key table.
//
// Records are used only on the thread of their context.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/BlockBatch.h"
#include "platform/Day.h"
#include "platform/Decimal.h"
#include "platform/Error.h"
#include "platform/Value.h"
#include "platform/store/RecordClassRegistry.h"
#include "platform/store/StoreTypes.h"

namespace vz {

class Context;
class EntityDescription;
class UndoManager;

// Keeps a key observation alive; the observation ends when this is destroyed or reset.
class KeyObservation {
public:
    KeyObservation() noexcept = default;
    ~KeyObservation();
    KeyObservation(KeyObservation&& other) noexcept;
    KeyObservation& operator=(KeyObservation&& other) noexcept;
    KeyObservation(const KeyObservation&) = delete;
    KeyObservation& operator=(const KeyObservation&) = delete;
    void reset();
    bool isActive() const noexcept;

private:
    friend class ManagedObject;
    struct Entry;
    explicit KeyObservation(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
};

// A guarded reference to a record, for work that runs later (a deferred call, a back-link):
// get() is null once the record was destroyed, deleted or has left its context.
class RecordRef {
public:
    RecordRef() noexcept = default;
    explicit RecordRef(ManagedObject* record);
    // The record while it lives in its context, not deleted; else null.
    ManagedObject* get() const noexcept;
    // The record while it is allocated (deleted or removed ones included); else null.
    ManagedObject* pointer() const noexcept { return alive_.expired() ? nullptr : record_; }
    template <class T> T* as() const noexcept { return dynamic_cast<T*>(get()); }
    explicit operator bool() const noexcept { return get() != nullptr; }

private:
    ManagedObject* record_ = nullptr;
    std::weak_ptr<void> alive_;
};

class ManagedObject {
public:
    using RecordBase = ManagedObject;
    static QString recordClassName() { return QStringLiteral("ManagedObject"); }
    // The class's own getters, setters and validators (none here).
    static void declareKeys(RecordKeyTable&) {}

    // Called with the record and the key after every didChangeValueForKey of that key or of a
    // key it depends on.
    using KeyObserver = std::function<void(ManagedObject& record, const QString& key)>;

    ManagedObject();
    virtual ~ManagedObject();
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    // ---- identity and state
    const EntityDescription& entity() const noexcept;
    const QString& entityName() const noexcept;
    // True when the record's entity is `entityName` or descends from it.
    bool isKindOfEntity(const QString& entityName) const noexcept;
    ObjectId objectId() const noexcept { return id_; }
    // The owning context; null once the record has left it (deleted and saved, or an insert
    // that was undone or rolled back).
    Context* managedObjectContext() const noexcept { return context_; }
    bool isInserted() const noexcept { return inserted_; } // inserted since the last save
    bool isDeleted() const noexcept { return deleted_; }   // deleted, not yet saved
    bool isUpdated() const noexcept;                       // changed since the last save
    bool hasChanges() const noexcept { return isInserted() || isDeleted() || isUpdated(); }
    // Stored keys whose value differs from the last saved state (all set keys of an inserted
    // record).
    QStringList changedKeys() const;
    // The last saved value of a key (the current one when unchanged).
    Value committedValueForKey(const QString& key) const;
    // "<Budget 12>", for tests and logs.
    QString debugDescription() const;
    // Expires when the record is destroyed (a guard for deferred work).
    std::weak_ptr<void> lifetimeToken() const;
    const EntityLayout& layout() const noexcept { return *layout_; }
    // Counts the writes of the record's stored attribute values, a rollback to the saved state
    // included: a value derived from the attributes and noted with this count is still valid
    // while the count is the same.
    std::uint64_t attributeWriteCount() const noexcept { return attributeWrites_; }

    // ---- key-value coding
    Value valueForKey(const QString& key) const;
    void setValueForKey(const QString& key, const Value& value);
    // A dotted path through to-one relationships ("envelope.paymentSource.name"); nil when a
    // link on the way is nil.
    Value valueForKeyPath(const QString& keyPath) const;
    // Sets the last key of the path on the record the rest leads to; nothing when a link is nil.
    void setValueForKeyPath(const QString& keyPath, const Value& value);
    Value primitiveValueForKey(const QString& key) const;
    void setPrimitiveValueForKey(const QString& key, const Value& value);
    // The default setter: will-change, primitive write, did-change (no class setter).
    void storeValueForKey(const QString& key, const Value& value);
    virtual Value valueForUndefinedKey(const QString& key) const;
    virtual void setValueForUndefinedKey(const QString& key, const Value& value);
    // Whether valueForKey knows the key (a stored property or a class getter).
    bool respondsToKey(const QString& key) const noexcept;
    // Resolved access (used by predicates and sorts, which resolve a key once per entity).
    Value valueForAccessor(const KeyAccessor& accessor) const;

    // ---- resolved keys
    // Reads and writes through a key's accessor, resolved once (layout().find(key)) and kept by
    // the caller, for records of that layout: the key is not looked up again, and a day or a
    // decimal over a value of its own type is written in place, without boxing or conversion.
    // Each gives what the call by the accessor's key gives; so does an accessor of another
    // layout, which is taken by its key.
    // setPrimitiveValueForKey(accessor.key, value):
    void setPrimitiveDay(const KeyAccessor& accessor, const Day& day);
    void setPrimitiveDecimal(const KeyAccessor& accessor, const Decimal& value);
    // dayValue / decimalValue / boolValue of accessor.key:
    std::optional<Day> dayValue(const KeyAccessor& accessor) const;
    std::optional<Decimal> decimalValue(const KeyAccessor& accessor) const;
    bool boolValue(const KeyAccessor& accessor) const;

    // ---- typed reads (through valueForKey)
    std::optional<Decimal> decimalValue(const QString& key) const;
    Decimal decimalValueOrZero(const QString& key) const;
    std::optional<Day> dayValue(const QString& key) const;
    std::optional<Instant> instantValue(const QString& key) const;
    std::int64_t intValue(const QString& key) const; // nil and non-numbers: 0
    bool boolValue(const QString& key) const;        // nil and non-numbers: NO
    QString stringValue(const QString& key) const;   // nil and non-strings: ""
    QByteArray bytesValue(const QString& key) const;
    ManagedObject* toOne(const QString& key) const;
    template <class T> T* toOneAs(const QString& key) const { return dynamic_cast<T*>(toOne(key)); }
    // The stored to-many set (no copy; empty for an unknown key).
    const RecordSet& toMany(const QString& key) const;

    // ---- reading every record of a large set in a row
    // Hints that records[index + a few] will be read soon: first the record itself, then,
    // once it is near, its stored values. A loop that reads each record of a set of
    // thousands calls it before working on records[index], so that the memory loads of the
    // records ahead overlap that work instead of each waiting in turn. No effect on any
    // value. It buys a third to a half of building the balances of a large ledger from cold
    // (bench_balances cold infos: about 65 ms with it, 110 to 180 ms without).
    static void prefetchForReading(const RecordSet& records, std::size_t index) noexcept;

    // ---- relationship changes (notices, undo, inverse in step)
    void setToOne(const QString& key, ManagedObject* target);
    // Adds to / removes from a to-many set; nothing when already in / not in it.
    void addObjectToMany(const QString& key, ManagedObject* object);
    void removeObjectFromMany(const QString& key, ManagedObject* object);
    void setToMany(const QString& key, const RecordSet& objects);

    // ---- change notices and observation
    void willChangeValueForKey(const QString& key);
    void didChangeValueForKey(const QString& key);
    [[nodiscard]] KeyObservation observeKey(const QString& key, KeyObserver observer);

    // ---- validation
    // Checks a proposed value of a key: the model's rules (a required value, the attribute's
    // type), then the class's validator for the key, which may replace the value.
    virtual bool validateValue(const QString& key, Value& value, std::optional<Error>& error);
    // Every property of the record; errors are chained into `error`.
    virtual bool validateForInsert(std::optional<Error>& error);
    virtual bool validateForUpdate(std::optional<Error>& error);
    // Fails while a "deny" relationship still has a record that is not deleted.
    virtual bool validateForDelete(std::optional<Error>& error);

    // ---- hooks
    virtual void awakeFromInsert() {}
    virtual void awakeFromFetch() {}
    virtual void didChangeValue(const QString& key) { (void)key; }
    virtual void prepareForDeletion() {}
    virtual void willLeaveContext() {}

protected:
    // The undo manager of the context; null without a context.
    UndoManager* undoManager() const noexcept;

private:
    friend class Context;
    friend class RecordRef;
    struct RelationSlot {
        ManagedObject* one = nullptr;
        RecordSet many;
    };
    // Carved from the thread's block batch when there is one: the snapshots of the records a
    // run changes live together until the run rolls its context back.
    struct Snapshot {
        std::vector<Value, BlockBatch::Allocator<Value, BlockBatch::Lifetime::Work>> attributes;
        std::vector<RelationSlot, BlockBatch::Allocator<RelationSlot, BlockBatch::Lifetime::Work>> relations;
        static void* operator new(std::size_t bytes) {
            return BlockBatch::allocate(bytes, BlockBatch::Lifetime::Work);
        }
        static void operator delete(void* memory) noexcept { BlockBatch::release(memory); }
    };

    const KeyAccessor& accessorFor(const QString& key) const;
    // The stored value of a key that is a plain attribute (no class getter), read in place;
    // null for any other key (the typed reads then go through valueForKey).
    const Value* storedAttribute(const QString& key) const noexcept;
    // Whether an accessor is the one this record's layout has for its attribute.
    bool ownsAttribute(const KeyAccessor& accessor) const noexcept;
    // The stored value through an accessor of this layout for a plain attribute (no class
    // getter); null for any other accessor.
    const Value* storedAttribute(const KeyAccessor& accessor) const noexcept;
    template <class T> bool setPrimitiveInPlace(const KeyAccessor& accessor, const T& value);
    void willChange(const KeyAccessor* accessor);
    void didChange(const KeyAccessor* accessor, const QString& key);
    void setPrimitiveAttribute(const KeyAccessor& accessor, const Value& value);
    void storeAttribute(const KeyAccessor& accessor, const Value& value);
    template <class T> void storeInPlace(const KeyAccessor& accessor, T& held, const T& value);
    bool validateProperties(std::optional<Error>& error);
    void notifyObservers(const QString& key);

    const EntityLayout* layout_ = nullptr;
    ObjectId id_;
    Context* context_ = nullptr;
    std::vector<Value> attributes_;
    std::vector<RelationSlot> relations_;
    // Records whose one-way relationship (no inverse) points here: (record, relationship index).
    std::vector<std::pair<ManagedObject*, int>> oneWayReferrers_;
    std::unique_ptr<Snapshot> snapshot_; // the last saved state, once changed since the save
    std::uint64_t attributeWrites_ = 0;  // see attributeWriteCount()
    std::unique_ptr<std::vector<std::shared_ptr<KeyObservation::Entry>>> observers_;
    mutable std::shared_ptr<void> alive_; // made on first RecordRef; expires with the record
    std::uint64_t noticeBatch_ = 0;       // the context's notice entry of this record:
    // Places in the context's lists, 32 bits wide (a context holds fewer than 2^32 records) so
    // that they share one word with the flags below.
    std::uint32_t noticeSlot_ = 0; // valid while noticeBatch_ is the context's batch
    std::uint32_t insertedPos_ = UINT32_MAX;
    std::uint32_t deletedPos_ = UINT32_MAX;
    bool inserted_ = false;  // inserted since the last save
    bool deleted_ = false;   // deleted, not yet saved
    bool inStore_ = false;   // the store holds the record
    bool needsSave_ = false; // written while tracking was suspended (load repairs)
    bool deleting_ = false;  // delete rules running
};

} // namespace vz
