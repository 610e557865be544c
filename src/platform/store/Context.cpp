/*
 * Holds a graph of managed records in memory and creates, links, deletes, fetches, saves, loads
 * and clones them. A write calls prepareChange first, which keeps the saved state as a snapshot,
 * then alters the value; relationship writes then reach recordRelationChange, which registers undo
 * and notes the key. Noted changes gather per record until processPendingChanges hands them to the
 * listeners as one ChangeNotice; save, saveAs and rollback call it first. Records are owned by
 * records_; one that leaves moves to removed_, because undo actions and notices hold raw pointers
 * to it, and is freed once none of these remain. Inserted and deleted records also sit in
 * position-tracked lists, and live ones in a per-entity index sorted by identifier.
 */
#include "platform/store/Context.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <stdexcept>

#include <QtGlobal>

#include "platform/Exception.h"
#include "platform/ScopeGuard.h"
#include "platform/store/EndOfEvent.h"
#include "platform/store/PersistentStore.h"
#include "platform/store/RecordClassRegistry.h"
#include "platform/store/StoreValidation.h"

namespace vz {

namespace {

// Shared by every context in the process. Counting starts at 1, so 0 is not handed out short of a
// 64-bit wrap.
std::atomic<std::uint64_t> nextContextIdentifier{1};

// Relaxed ordering is enough: the addition itself is atomic, so two threads get different numbers,
// and no other data is published through the counter.
std::uint64_t newIdentifier() noexcept {
    return nextContextIdentifier.fetch_add(1, std::memory_order_relaxed);
}

[[noreturn]] void invalidArgument(const QString& reason) {
    PlatformException::raise(QStringLiteral("NSInvalidArgumentException"), reason);
}

// Lists of records that know their own position, so a record leaves its list in constant time
// (the last one takes its place).
using Position = std::uint32_t ManagedObject::*;
// Marks a record that is in no list. It is the largest 32-bit value, which is why listPlace
// refuses a list size that would reach it.
constexpr std::uint32_t kNoPosition = UINT32_MAX;

// A place in one of the context's lists, as the records keep it.
std::uint32_t listPlace(std::size_t size) {
    // A place equal to kNoPosition would read as "not listed", so listAdd would add the record
    // twice and listRemove would ignore it.
    if (size >= kNoPosition) throw std::length_error("a context holds fewer than 2^32 changed records");
    return static_cast<std::uint32_t>(size);
}

// Puts results in identifier order. The tracked lists are shuffled by listRemove, so whatever is
// given to callers is sorted with this first.
bool byId(const ManagedObject* a, const ManagedObject* b) {
    return a->objectId() < b->objectId();
}

// False both for a to-many inverse and for no inverse at all; callers that must tell these two
// apart look at the inverse themselves.
bool inverseIsToOne(const RelationshipDescription& r) {
    const RelationshipDescription* inv = r.inverseRelationship();
    return inv != nullptr && !inv->isToMany();
}

} // namespace

// ---- ChangeNotice

bool ChangeNotice::wasInserted(const ManagedObject* o) const {
    return std::find(inserted.begin(), inserted.end(), o) != inserted.end();
}

bool ChangeNotice::wasDeleted(const ManagedObject* o) const {
    return std::find(deleted.begin(), deleted.end(), o) != deleted.end();
}

// An empty result covers a record the notice does not mention as well as one listed as inserted or
// deleted, since those carry no keys here.
QStringList ChangeNotice::updatedKeys(const ManagedObject* o) const {
    for (const Update& u : updated) {
        if (u.object == o) {
            return u.keys;
        }
    }
    return {};
}

bool ChangeNotice::touchesEntity(const QString& entityName) const {
    const auto kind = [&](const ManagedObject* o) { return o->isKindOfEntity(entityName); };
    return std::any_of(inserted.begin(), inserted.end(), kind) ||
           std::any_of(deleted.begin(), deleted.end(), kind) ||
           std::any_of(updated.begin(), updated.end(), [&](const Update& u) { return kind(u.object); });
}

// ---- construction

Context::Context(const ManagedObjectModel& model, std::shared_ptr<ObjectIdAllocator> ids)
    : identifier_(newIdentifier()), model_(&model), layout_(std::make_shared<const ModelLayout>(model)),
      ids_(ids ? std::move(ids) : std::make_shared<ObjectIdAllocator>()), alive_(std::make_shared<int>(0)) {
    // One index per entity, addressed by the entity's own index() in the model, so these numbers
    // must stay below the entity count.
    index_.resize(model.entities().size());
    undo_.addChangeListener([this](UndoManager::Change change) { undoStacksChanged(change); });
}

Context::~Context() {
    ending_ = true;
    // This is the token given to postToEndOfEvent together with a callback that captures this
    // context; it is dropped before any record's hook runs.
    alive_.reset();
    // Records leave with the context: owners drop their links to them. Every record still
    // has its context while the others' hooks run.
    for (auto& [id, r] : records_) {
        runLeaveHook(r.get());
    }
    for (auto& [id, r] : records_) {
        r->context_ = nullptr;
    }
}

void Context::runLeaveHook(ManagedObject* object) noexcept {
    // The context's own state is complete when this runs; a failing hook cannot undo it,
    // and the remaining records must still leave.
    try {
        object->willLeaveContext();
    } catch (const std::exception& e) {
        qWarning("A record failed while leaving its context: %s", e.what());
    } catch (...) {
        qWarning("A record failed while leaving its context");
    }
}

// Each record's hook runs while it still has its context, which is cleared right after. Unlike in
// the destructor, records earlier in the list have already lost their context when a later hook
// runs.
void Context::leave(const std::vector<ManagedObject*>& objects) noexcept {
    for (ManagedObject* r : objects) {
        runLeaveHook(r);
        r->context_ = nullptr;
    }
}

// Shared by insertion, loading and cloning. It only builds the record and hands it to records_:
// the caller sets the inserted or stored flag, lists it and indexes it. The identifier must not be
// in records_ yet, because emplace keeps an existing entry and the returned pointer would then
// have no owner.
ManagedObject* Context::createRecord(const EntityLayout& layout, ObjectId id) {
    std::unique_ptr<ManagedObject> record = layout.recordClass().create();
    ManagedObject* r = record.get();
    r->layout_ = &layout;
    r->id_ = id;
    r->context_ = this;
    // Both vectors get their full size at once, since attributes and relationships are addressed
    // by their index in the entity and are not bounds-checked later.
    r->attributes_.resize(layout.attributeCount());
    r->relations_.resize(layout.relationshipCount());
    records_.emplace(id, std::move(record));
    return r;
}

// ---- lists and index of records

void Context::listAdd(std::vector<ManagedObject*>& list, ManagedObject* object, Position position) {
    // A record with a position is already listed, so adding it again changes nothing.
    if (object->*position != kNoPosition) {
        return;
    }
    // The place is the size before the push: with three records listed, the new one gets 3.
    // listPlace may throw, and at that point neither the record nor the list has been touched.
    object->*position = listPlace(list.size());
    list.push_back(object);
}

// Fills the hole with the last record instead of shifting the rest. Removing B from A, B, C, D
// moves D to place 1 and leaves A, D, C. The order is therefore not kept.
void Context::listRemove(std::vector<ManagedObject*>& list, ManagedObject* object, Position position) {
    const std::uint32_t at = object->*position;
    // Besides the unlisted case, this makes sure the list really holds this record at that place
    // before another one is moved over it.
    if (at == kNoPosition || at >= list.size() || list[at] != object) {
        return;
    }
    ManagedObject* last = list.back();
    list[at] = last;
    last->*position = at;
    list.pop_back();
    // Must follow the update of the last record's position: when the removed record is itself the
    // last, that update has just written its old place back.
    object->*position = kNoPosition;
}

// The positions have to be reset together with the list; otherwise listAdd would take these
// records for listed and skip them from then on.
void Context::listClear(std::vector<ManagedObject*>& list, Position position) {
    for (ManagedObject* r : list) {
        r->*position = kNoPosition;
    }
    list.clear();
}

// Keeps the entity's entries sorted by identifier, which the binary searches and the merge in
// fetch depend on. A gap left by removeFromIndex under the same identifier is filled again, as
// happens when a deletion is undone.
void Context::addToIndex(ManagedObject* object) {
    EntityIndex& idx = index_[static_cast<std::size_t>(object->entity().index())];
    const std::int64_t id = object->objectId().value;
    // Identifiers that rise from one record to the next, as in loading and cloning, are simply
    // appended, with no search and no shifting.
    if (idx.entries.empty() || idx.entries.back().first < id) {
        idx.entries.emplace_back(id, object);
        return;
    }
    auto it = std::lower_bound(idx.entries.begin(), idx.entries.end(), id,
                               [](const auto& e, std::int64_t v) { return e.first < v; });
    if (it != idx.entries.end() && it->first == id) {
        if (it->second == nullptr) {
            --idx.gaps;
        }
        it->second = object;
        return;
    }
    idx.entries.insert(it, {id, object});
}

// Leaves a null entry in place, so a removal does not shift the later entries. Readers of the
// index must therefore skip null records.
void Context::removeFromIndex(ManagedObject* object) {
    EntityIndex& idx = index_[static_cast<std::size_t>(object->entity().index())];
    const std::int64_t id = object->objectId().value;
    auto it = std::lower_bound(idx.entries.begin(), idx.entries.end(), id,
                               [](const auto& e, std::int64_t v) { return e.first < v; });
    if (it == idx.entries.end() || it->first != id || it->second != object) {
        return;
    }
    it->second = nullptr;
    ++idx.gaps;
    // Compacts only when gaps are both many and over half of the entries. With 33 gaps, 65 entries
    // are compacted (66 > 65) but 66 are not (66 > 66 fails). Small indexes are left alone, and
    // the cost of a pass is spread over many removals.
    if (idx.gaps > 32 && idx.gaps * 2 > idx.entries.size()) {
        idx.entries.erase(std::remove_if(idx.entries.begin(), idx.entries.end(),
                                         [](const auto& e) { return e.second == nullptr; }),
                          idx.entries.end());
        idx.gaps = 0;
    }
}

// ---- insert and delete

ManagedObject* Context::insertNewObject(const QString& entityName) {
    const EntityLayout* layout = layout_->layoutNamed(entityName);
    if (layout == nullptr) {
        invalidArgument(QStringLiteral("No entity named \"%1\" in the model").arg(entityName));
    }
    if (layout->entity().isAbstract()) {
        invalidArgument(
            QStringLiteral("Cannot create a record of the abstract entity \"%1\"").arg(entityName));
    }
    // The identifier is taken only after both checks, so a refused insertion uses none up.
    ManagedObject* r = createRecord(*layout, ids_->next());
    for (const AttributeDescription* a : layout->entity().attributes()) {
        r->attributes_[static_cast<std::size_t>(a->index())] = a->defaultValue();
    }
    r->inserted_ = true;
    listAdd(inserted_, r, &ManagedObject::insertedPos_);
    addToIndex(r);
    // While tracking is suspended the record is still listed as inserted and will be saved, but no
    // listener hears of it and no undo can take it back.
    if (suspended_ == 0) {
        noteInsertedOrDeleted(r, true);
        // The raw pointer stays good after detach, because detach moves the record to removed_
        // instead of freeing it, and attach can bring the same object back.
        undo_.registerUndo(r, [this, r] { detach(r); });
    }
    {
        // What the hook writes needs no undo actions of its own: undoing the insertion takes the
        // whole record away, and redoing it returns the record with those values.
        UndoRegistrationDisabler off(&undo_);
        r->awakeFromInsert();
    }
    return r;
}

// Null, a record of another context and one already deleted are ignored. The deleting_ flag ends
// cascade cycles: if A cascades to B and B back to A, the inner call for A returns here at once.
void Context::deleteObject(ManagedObject* object) {
    if (object == nullptr || object->context_ != this || object->deleted_ || object->deleting_) {
        return;
    }
    FlagScope deleting(object->deleting_, true);
    // The hook runs before any link is cut, so it can still follow the record's relationships.
    object->prepareForDeletion();
    applyDeleteRules(object);
    // Detaching comes after the links are cut. The link undo actions do nothing for a record
    // outside the context, so when actions are undone last to first, the record has to be back
    // before they run.
    detach(object);
}

// Cuts the links from and to a record about to be deleted, first deleting the targets of cascading
// relationships. Each change is recorded, so undo can restore it.
void Context::applyDeleteRules(ManagedObject* object) {
    const EntityLayout& layout = object->layout();
    for (const RelationshipDescription* r : object->entity().relationships()) {
        const KeyAccessor& acc = layout.relationshipAccessor(r->index());
        const auto i = static_cast<std::size_t>(r->index());
        if (r->deleteRule() == DeleteRule::Deny) {
            continue; // refused at save while a record remains
        }
        if (r->deleteRule() == DeleteRule::Cascade) {
            // A copy, because deleting a target also removes it from the record's own set. An
            // empty to-one slot yields a set holding null, which deleteObject ignores.
            const RecordSet targets =
                r->isToMany() ? object->relations_[i].many : RecordSet{object->relations_[i].one};
            // Last member first: each removal from this set is then at its end.
            for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
                deleteObject(*it);
            }
        }
        // Nullify (also after a cascade, and for "no action", so that no record keeps
        // pointing at a deleted one).
        if (r->isToMany()) {
            // Copied afresh after the cascade, since that may have shrunk the set; the removals
            // below change the original as they go.
            const RecordSet members = object->relations_[i].many;
            for (auto it = members.rbegin(); it != members.rend(); ++it) {
                removeToManyMember(object, acc, *it, true);
            }
        } else if (object->relations_[i].one != nullptr) {
            linkToOne(object, acc, nullptr, true);
        }
    }
    // One-way relationships of other records that point here.
    const auto referrers = object->oneWayReferrers_;
    // The list walked here is a copy: both calls below remove entries from the record's own
    // referrer list.
    for (const auto& [referrer, relIndex] : referrers) {
        const KeyAccessor& acc = referrer->layout().relationshipAccessor(relIndex);
        if (acc.kind == KeyAccessor::Kind::ToOne) {
            if (referrer->relations_[static_cast<std::size_t>(relIndex)].one == object) {
                linkToOne(referrer, acc, nullptr, true);
            }
        } else {
            removeToManyMember(referrer, acc, object, true);
        }
    }
}

// Takes a record out of the live set in one of two ways. One never saved leaves records_ and moves
// to removed_; a saved one stays in records_, marked and listed, because the next save must tell
// the store its identifier.
void Context::detach(ManagedObject* object) {
    if (object->context_ != this || object->deleted_) {
        return;
    }
    removeFromIndex(object);
    noteInsertedOrDeleted(object, false);
    if (object->inserted_) {
        // Never saved: it leaves the context. Links that remain (made without undo) go too.
        {
            // Undo is off because these leftover links belong to no user step. The other records'
            // sides still produce notices.
            UndoRegistrationDisabler off(&undo_);
            applyDeleteRulesForRemoval(object);
        }
        object->inserted_ = false;
        listRemove(inserted_, object, &ManagedObject::insertedPos_);
        // Extracting the node passes ownership on without destroying the record, so pointers held
        // by undo actions and notice entries remain valid.
        auto node = records_.extract(object->objectId());
        removed_.emplace(object, std::move(node.mapped()));
        leave({object});
    } else {
        object->deleted_ = true;
        listAdd(deleted_, object, &ManagedObject::deletedPos_);
    }
    if (suspended_ == 0) {
        // detach and attach each register the other, which is what makes undo and redo alternate
        // between them.
        undo_.registerUndo(object, [this, object] { attach(object); });
    }
}

// Clears every link of the leaving record whatever its delete rule, with no cascade. The false
// argument keeps the record's own side out of undo and notices, while the records at the other end
// are still recorded.
void Context::applyDeleteRulesForRemoval(ManagedObject* object) {
    const EntityLayout& layout = object->layout();
    for (const RelationshipDescription* r : object->entity().relationships()) {
        const KeyAccessor& acc = layout.relationshipAccessor(r->index());
        const auto i = static_cast<std::size_t>(r->index());
        if (r->isToMany()) {
            const RecordSet members = object->relations_[i].many;
            for (auto it = members.rbegin(); it != members.rend(); ++it) {
                removeToManyMember(object, acc, *it, false);
            }
        } else if (object->relations_[i].one != nullptr) {
            linkToOne(object, acc, nullptr, false);
        }
    }
}

// Reverses detach. A record without a context is taken back from removed_; one that is only marked
// deleted never left records_ and just loses its mark. A live record, or one that removed_ no
// longer holds, is left alone.
void Context::attach(ManagedObject* object) {
    if (object->context_ == this && !object->deleted_) {
        return;
    }
    if (object->context_ == nullptr) {
        const auto it = removed_.find(object);
        if (it == removed_.end()) {
            return;
        }
        object->context_ = this;
        records_.emplace(object->objectId(), std::move(it->second));
        removed_.erase(it);
        // finishSave clears inStore_ on records whose deletion was saved. Undoing such a deletion
        // therefore brings the record back as an inserted one, and the next save writes its row
        // again.
        if (object->inStore_) {
            object->deleted_ = false;
        } else {
            object->inserted_ = true;
            listAdd(inserted_, object, &ManagedObject::insertedPos_);
        }
    } else {
        object->deleted_ = false;
        listRemove(deleted_, object, &ManagedObject::deletedPos_);
    }
    addToIndex(object);
    noteInsertedOrDeleted(object, true);
    if (suspended_ == 0) {
        undo_.registerUndo(object, [this, object] { detach(object); });
    }
}

// Searches records_, so it also finds records marked deleted but not yet saved. fetch does not,
// because they are out of the index.
ManagedObject* Context::objectWithId(ObjectId id) const {
    const auto it = records_.find(id);
    return it == records_.end() ? nullptr : it->second.get();
}

// ---- fetch

std::vector<ManagedObject*> Context::fetch(const FetchRequest& request) const {
    const EntityDescription* entity = model_->entityNamed(request.entityName);
    if (entity == nullptr) {
        invalidArgument(QStringLiteral("No entity named \"%1\" in the model").arg(request.entityName));
    }
    Predicate::Evaluator matches(request.predicate);
    // Decided once, so that a request without a condition does not evaluate the predicate for each
    // record.
    const bool all = matches.matchesEverything();
    std::vector<ManagedObject*> out;
    std::vector<std::size_t> runs; // start of each entity's run, for merging by identifier
    const std::vector<const EntityDescription*> single{entity};
    const auto& family = request.includesSubentities ? entity->selfAndDescendants() : single;
    for (const EntityDescription* e : family) {
        const EntityIndex& idx = index_[static_cast<std::size_t>(e->index())];
        const std::size_t start = out.size();
        for (const auto& [id, record] : idx.entries) {
            if (record != nullptr && (all || matches(record))) {
                out.push_back(record);
            }
        }
        if (out.size() > start) {
            runs.push_back(start);
        }
    }
    // Each entity's run is already sorted by identifier, so merging the runs one after another is
    // enough. With runs 2 5, then 3, then 1 4, the first pass gives 2 3 5 and the second 1 2 3 4
    // 5.
    for (std::size_t k = 1; k < runs.size(); ++k) {
        const std::size_t end = k + 1 < runs.size() ? runs[k + 1] : out.size();
        std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(runs[k]),
                           out.begin() + static_cast<std::ptrdiff_t>(end), byId);
    }
    if (!request.sortDescriptors.empty()) {
        sortRecords(out, request.sortDescriptors);
    }
    // A limit of 0 means no limit. The cut comes after sorting, so it keeps the first records of
    // the requested order, not the first ones found.
    if (request.fetchLimit > 0 && out.size() > request.fetchLimit) {
        out.resize(request.fetchLimit);
    }
    return out;
}

std::vector<ManagedObject*> Context::fetch(const QString& entityName, const Predicate& predicate,
                                           const SortDescriptors& sortDescriptors) const {
    return fetch(FetchRequest(entityName, predicate, sortDescriptors));
}

std::size_t Context::count(const FetchRequest& request) const {
    // Order does not affect the number, so sorting is skipped. The fetch limit stays in force:
    // with a limit of 10, the count is at most 10.
    FetchRequest unsorted = request;
    unsorted.sortDescriptors.clear();
    return fetch(unsorted).size();
}

FetchRequest Context::fetchRequestFromTemplate(const QString& templateName, const ValueMap& variables) const {
    const FetchRequestTemplate* t = model_->fetchRequestTemplateNamed(templateName);
    if (t == nullptr) {
        invalidArgument(QStringLiteral("No fetch request template named \"%1\"").arg(templateName));
    }
    FetchRequest request(t->entity->name());
    if (t->predicate) {
        request.predicate = Predicate::fromTemplate(*t->predicate).withSubstitutionVariables(variables);
    }
    return request;
}

std::vector<ManagedObject*> Context::registeredObjects() const {
    std::vector<ManagedObject*> out;
    out.reserve(records_.size());
    for (const auto& [id, r] : records_) {
        // records_ still holds the saved records that are marked deleted, so they are left out
        // here. saveAs relies on this to write only live records.
        if (!r->deleted_) {
            out.push_back(r.get());
        }
    }
    std::sort(out.begin(), out.end(), byId);
    return out;
}

std::vector<ManagedObject*> Context::insertedObjects() const {
    // A copy is sorted, never the list itself: each record keeps its place in inserted_, and
    // reordering that would break listRemove.
    std::vector<ManagedObject*> out = inserted_;
    std::sort(out.begin(), out.end(), byId);
    return out;
}

std::vector<ManagedObject*> Context::updatedObjects() const {
    std::vector<ManagedObject*> out;
    // A record joins updated_ with its snapshot and is not taken out when it is deleted later, so
    // the entries are filtered on reading.
    for (ManagedObject* r : updated_) {
        if (r->isUpdated() && r->snapshot_) {
            out.push_back(r);
        }
    }
    std::sort(out.begin(), out.end(), byId);
    return out;
}

std::vector<ManagedObject*> Context::deletedObjects() const {
    std::vector<ManagedObject*> out;
    // Only records the store has a row for are reported, since the others need nothing removed
    // there.
    for (ManagedObject* r : deleted_) {
        if (r->inStore_) {
            out.push_back(r);
        }
    }
    std::sort(out.begin(), out.end(), byId);
    return out;
}

// For updates the mere presence of a snapshot counts, without comparing values, so a record set
// back to its saved values still counts as changed. Records changed under suspension, kept in
// needsSave_, are not looked at.
bool Context::hasChanges() const noexcept {
    if (!inserted_.empty()) {
        return true;
    }
    for (const ManagedObject* r : deleted_) {
        if (r->inStore_) {
            return true;
        }
    }
    return std::any_of(updated_.begin(), updated_.end(),
                       [](const ManagedObject* r) { return r->snapshot_ != nullptr && !r->deleted_; });
}

// ---- change recording

bool Context::undoing() const noexcept {
    return undo_.isUndoing() || undo_.isRedoing();
}

// Must be called before the write, because the copy it takes stands for the saved state. Later
// changes find the snapshot in place and leave it, so it stays that of the last save.
void Context::prepareChange(ManagedObject* object, const KeyAccessor& accessor) {
    const bool transient = accessor.attribute
                               ? accessor.attribute->isTransient()
                               : accessor.relationship != nullptr && accessor.relationship->isTransient();
    // Transient values are not stored, and an inserted record has no saved state to return to:
    // rollback removes it whole.
    if (transient || object->inserted_) {
        return;
    }
    // Under suspension no snapshot is taken, so rollback does not take this change back. The flag
    // makes the next save write the row all the same, and keeps the record from being queued
    // twice.
    if (suspended_ > 0) {
        if (!object->needsSave_ && object->inStore_) {
            object->needsSave_ = true;
            needsSave_.push_back(object);
        }
        return;
    }
    if (!object->snapshot_) {
        auto snapshot = std::make_unique<ManagedObject::Snapshot>();
        snapshot->attributes.assign(object->attributes_.begin(), object->attributes_.end());
        snapshot->relations.assign(object->relations_.begin(), object->relations_.end());
        object->snapshot_ = std::move(snapshot);
        updated_.push_back(object);
    }
}

// Finds the record's entry for the coming notice in constant time. noticeSlot_ counts only while
// the record's batch number equals the context's, so raising the context's number makes all old
// slots stale without visiting the records. The returned reference holds only until another entry
// is added.
Context::NoticeEntry& Context::noticeEntry(ManagedObject* object) {
    if (object->noticeBatch_ == noticeBatch_) {
        return notices_[object->noticeSlot_].second;
    }
    object->noticeBatch_ = noticeBatch_;
    object->noticeSlot_ = listPlace(notices_.size());
    notices_.emplace_back(object, NoticeEntry{});
    return notices_.back().second;
}

// Uses one bit per low attribute index to spot repeats without comparing strings: index 3 is bit
// 8, and once it is set the key is not added again. Relationships and higher indexes go through
// the search by name.
void Context::NoticeEntry::addKey(const KeyAccessor& accessor) {
    const auto index = static_cast<unsigned>(accessor.index);
    if (accessor.kind != KeyAccessor::Kind::Attribute || index >= kIndexedAttributes) {
        addKey(accessor.key);
        return;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if ((attributeKeys & bit) == 0) {
        attributeKeys = attributeKeys | bit;
        keys << accessor.key;
    }
}

// Sets the bit without adding the name. rollback needs this when it hands over a complete key
// list, so that a later write of the same attribute is not listed twice.
void Context::NoticeEntry::markIndexedKey(const KeyAccessor& accessor) {
    const auto index = static_cast<unsigned>(accessor.index);
    if (accessor.kind == KeyAccessor::Kind::Attribute && index < kIndexedAttributes) {
        attributeKeys = attributeKeys | (std::uint64_t{1} << index);
    }
}

void Context::NoticeEntry::addKey(const QString& key) {
    if (!keys.contains(key)) {
        keys << key;
    }
}

void Context::noteChange(ManagedObject* object, const KeyAccessor& accessor) {
    if (suspended_ > 0) {
        return;
    }
    // A key already noted since the last notice, with processing already asked for (or not
    // asked for at all): nothing to add. Most writes of a run are these.
    if (object->noticeBatch_ == noticeBatch_ && (processingScheduled_ || !autoProcess_)) {
        // The batch test above makes noticeSlot_ valid here, so the entry can be read directly.
        const NoticeEntry& e = notices_[object->noticeSlot_].second;
        if (e.inserted || e.holdsIndexedKey(accessor)) {
            return;
        }
    }
    NoticeEntry& e = noticeEntry(object);
    if (!e.inserted) { // an inserted record's changes are its insertion
        e.addKey(accessor);
    }
    scheduleProcessing();
}

// Folds a series of insertions and deletions into the one thing listeners should hear. Inserted
// then deleted gives nothing, deleted then restored gives only the changed keys, and inserted,
// deleted and inserted again gives one insertion.
void Context::noteInsertedOrDeleted(ManagedObject* object, bool inserted) {
    if (suspended_ > 0) {
        return;
    }
    NoticeEntry& e = noticeEntry(object);
    if (inserted) {
        if (e.deleted) {
            e.deleted = false; // back again: only its changed keys remain to tell
        } else {
            e.inserted = true;
            e.clearKeys();
        }
    } else {
        if (e.inserted) {
            e.inserted = false; // came and went between two notices
            e.clearKeys();
            e.deleted = false;
            // gone keeps the entry in its slot but makes processPendingChanges pass over it;
            // erasing it would shift the slots other records remember.
            e.gone = true;
        } else {
            // The keys noted so far are kept. They go unmentioned while the deletion stands, but
            // are needed if the record comes back before the notice.
            e.deleted = true;
        }
    }
    if (inserted) {
        e.gone = false;
    }
    scheduleProcessing();
}

void Context::scheduleProcessing() {
    if (processingScheduled_ || !autoProcess_) {
        return;
    }
    // One posted callback serves all the changes of an event. The result is stored, so if it is
    // false the next change asks again.
    processingScheduled_ = postToEndOfEvent(alive_, [this] {
        // Cleared before the processing, so that changes made by listeners can ask for another
        // round.
        processingScheduled_ = false;
        processPendingChanges();
    });
}

void Context::registerAttributeUndo(ManagedObject* object, const KeyAccessor& accessor, const Value& old) {
    if (suspended_ > 0 || !undo_.isUndoRegistrationEnabled()) {
        return;
    }
    // The action outlives this call and keeps only the accessor's address, so the reference passed
    // in must be to the layout's own accessor, not to a temporary. The old value is captured as a
    // copy.
    const KeyAccessor* acc = &accessor;
    undo_.registerUndo(object, [this, object, acc, old] {
        if (object->context_ != this) {
            return;
        }
        object->willChangeValueForKey(acc->key);
        object->setPrimitiveValueForKey(acc->key, old);
        object->didChangeValueForKey(acc->key);
    });
}

void Context::registerToOneUndo(ManagedObject* object, const KeyAccessor& accessor, ManagedObject* old) {
    if (suspended_ > 0 || !undo_.isUndoRegistrationEnabled()) {
        return;
    }
    const KeyAccessor* acc = &accessor;
    undo_.registerUndo(object, [this, object, acc, old] {
        // Both ends must be in the context when the action runs; a link to a record that has left
        // is not restored.
        if (object->context_ != this || (old != nullptr && old->context_ != this)) {
            return;
        }
        // Goes through the full link operation, so the inverse side follows, and with recording
        // on, so the opposite action is registered in turn.
        linkToOne(object, *acc, old, true);
    });
}

// added tells what was done to the set, and the action does the reverse. member must be in the
// context again when it runs.
void Context::registerToManyUndo(ManagedObject* object, const KeyAccessor& accessor, ManagedObject* member,
                                 bool added) {
    // A to-many side whose inverse is to-one is restored by the to-one side's own undo.
    if (suspended_ > 0 || !undo_.isUndoRegistrationEnabled() || inverseIsToOne(*accessor.relationship)) {
        return;
    }
    const KeyAccessor* acc = &accessor;
    undo_.registerUndo(object, [this, object, acc, member, added] {
        if (object->context_ != this || member->context_ != this) {
            return;
        }
        if (added) {
            removeToManyMember(object, *acc, member, true);
        } else {
            addToManyMember(object, *acc, member, true);
        }
    });
}

// Called after the slot has its new value. oldTarget matters only for a to-one relationship,
// member and added only for a to-many one.
void Context::recordRelationChange(ManagedObject* object, int relIndex, ManagedObject* oldTarget,
                                   ManagedObject* member, bool added) {
    const KeyAccessor& acc = object->layout().relationshipAccessor(relIndex);
    if (suspended_ == 0) {
        if (acc.kind == KeyAccessor::Kind::ToOne) {
            registerToOneUndo(object, acc, oldTarget);
        } else {
            registerToManyUndo(object, acc, member, added);
        }
        noteChange(object, acc);
    }
    // Observers of the key are told even while tracking is suspended; undo, the notice entry and
    // didChangeValue are not reached then.
    object->notifyObservers(acc.key);
    if (suspended_ == 0) {
        object->didChangeValue(acc.key);
    }
}

// ---- relationship primitives

void Context::setOneSide(ManagedObject* object, int relIndex, ManagedObject* target, bool record) {
    // Changes this one side only; the caller must see to the inverse. An unchanged target ends
    // here, before a snapshot is taken. Without record, the snapshot is still made but undo,
    // notices and observers are skipped.
    auto& slot = object->relations_[static_cast<std::size_t>(relIndex)];
    ManagedObject* old = slot.one;
    if (old == target) {
        return;
    }
    prepareChange(object, object->layout().relationshipAccessor(relIndex));
    slot.one = target;
    if (record) {
        recordRelationChange(object, relIndex, old, nullptr, false);
    }
}

// knownAbsent saves a search through the whole set. It may be true only when the caller has proof,
// since a wrong value would put the member in twice.
void Context::addManySide(ManagedObject* object, int relIndex, ManagedObject* member, bool record,
                          bool knownAbsent) {
    auto& many = object->relations_[static_cast<std::size_t>(relIndex)].many;
    if (!knownAbsent && std::find(many.begin(), many.end(), member) != many.end()) {
        return;
    }
    prepareChange(object, object->layout().relationshipAccessor(relIndex));
    many.push_back(member);
    if (record) {
        recordRelationChange(object, relIndex, nullptr, member, true);
    }
}

void Context::removeManySide(ManagedObject* object, int relIndex, ManagedObject* member, bool record) {
    auto& many = object->relations_[static_cast<std::size_t>(relIndex)].many;
    // From the back: the records removed are most often the ones added last.
    const auto rit = std::find(many.rbegin(), many.rend(), member);
    if (rit == many.rend()) {
        return;
    }
    prepareChange(object, object->layout().relationshipAccessor(relIndex));
    // A reverse iterator's base lies one element further on. In A, B, C with rit at B, rit.base()
    // is C, while std::next(rit).base() is B, the one to erase.
    many.erase(std::next(rit).base());
    if (record) {
        recordRelationChange(object, relIndex, nullptr, member, false);
    }
}

namespace {
void addReferrer(ManagedObject* target, ManagedObject* referrer, int relIndex,
                 std::vector<std::pair<ManagedObject*, int>>& list) {
    (void)target;
    list.emplace_back(referrer, relIndex);
}
// Takes out one matching pair. A record can point at the same target through several
// relationships, so the relationship index is part of the match.
void removeReferrer(std::vector<std::pair<ManagedObject*, int>>& list, ManagedObject* referrer,
                    int relIndex) {
    const auto it = std::find(list.begin(), list.end(), std::make_pair(referrer, relIndex));
    if (it != list.end()) {
        list.erase(it);
    }
}
} // namespace

// Raises for a target of another context or of the wrong entity; null passes, as it means
// unlinking. The link methods call it before they alter anything, so a refused link leaves both
// sides as they were.
void Context::checkTarget(const ManagedObject* object, const KeyAccessor& accessor,
                          const ManagedObject* target) const {
    if (target == nullptr) {
        return;
    }
    if (target->context_ != this) {
        invalidArgument(QStringLiteral("Cannot link %1.%2 to %3 of another context")
                            .arg(object->debugDescription(), accessor.key, target->debugDescription()));
    }
    if (!target->entity().isKindOfEntity(accessor.relationship->destinationEntity())) {
        invalidArgument(QStringLiteral("%1.%2 must be a %3, not %4")
                            .arg(object->debugDescription(), accessor.key,
                                 accessor.relationship->destinationEntity().name(), target->entityName()));
    }
}

// Moves a to-one link and keeps the inverse in step: unlink the old target, free the new one, set
// this side, set the other. In a one-to-one pairing of A with X and B with Y, linking A to Y
// clears X's side and B's side, then sets A to Y and Y to A. recordSelf governs only the object's
// own side.
void Context::linkToOne(ManagedObject* object, const KeyAccessor& accessor, ManagedObject* target,
                        bool recordSelf) {
    const int i = accessor.index;
    ManagedObject* old = object->relations_[static_cast<std::size_t>(i)].one;
    if (old == target) {
        return;
    }
    checkTarget(object, accessor, target);
    const RelationshipDescription* inv = accessor.relationship->inverseRelationship();
    if (old != nullptr) {
        if (inv == nullptr) {
            removeReferrer(old->oneWayReferrers_, object, i);
        } else if (inv->isToMany()) {
            removeManySide(old, inv->index(), object, true);
        } else {
            setOneSide(old, inv->index(), nullptr, true);
        }
    }
    if (target != nullptr && inv != nullptr && !inv->isToMany()) {
        // One-to-one: the target leaves its previous partner.
        ManagedObject* previous = target->relations_[static_cast<std::size_t>(inv->index())].one;
        if (previous != nullptr && previous != object) {
            // The previous partner holds the same relationship as object, so the same index
            // applies to it.
            setOneSide(previous, i, nullptr, true);
        }
    }
    setOneSide(object, i, target, recordSelf);
    if (target != nullptr) {
        if (inv == nullptr) {
            addReferrer(target, object, i, target->oneWayReferrers_);
        } else if (inv->isToMany()) {
            // Not yet a member: its to-one side did not point at the target (kept in step).
            addManySide(target, inv->index(), object, true, inverseIsToOne(*inv));
        } else {
            setOneSide(target, inv->index(), object, true);
        }
    }
}

// With a to-one inverse, one comparison on the member answers the question whatever the size of
// the set. That holds only as long as every link change updates both sides; otherwise the set is
// searched.
bool Context::isMember(const ManagedObject* object, const KeyAccessor& accessor,
                       const ManagedObject* member) const {
    const RelationshipDescription* inv = accessor.relationship->inverseRelationship();
    if (inv != nullptr && !inv->isToMany()) {
        return member->relations_[static_cast<std::size_t>(inv->index())].one == object; // kept in step
    }
    const auto& many = object->relations_[static_cast<std::size_t>(accessor.index)].many;
    return std::find(many.begin(), many.end(), member) != many.end();
}

// Adds a member and updates its side of the link. With a to-one inverse the member can have only
// one owner: moving E from D1 to D2 takes E out of D1's set, points E at D2, then adds E to D2's
// set. An existing member is left alone.
void Context::addToManyMember(ManagedObject* object, const KeyAccessor& accessor, ManagedObject* member,
                              bool recordSelf) {
    if (isMember(object, accessor, member)) {
        return;
    }
    checkTarget(object, accessor, member);
    const RelationshipDescription* inv = accessor.relationship->inverseRelationship();
    if (inv == nullptr) {
        addReferrer(member, object, accessor.index, member->oneWayReferrers_);
    } else if (inv->isToMany()) {
        addManySide(member, inv->index(), object, true);
    } else {
        ManagedObject* previousOwner = member->relations_[static_cast<std::size_t>(inv->index())].one;
        if (previousOwner != nullptr && previousOwner != object) {
            removeManySide(previousOwner, accessor.index, member, true);
        }
        setOneSide(member, inv->index(), object, true);
    }
    // isMember has already answered through the to-one side, so the set need not be searched
    // again. In the other cases addManySide makes its own check.
    addManySide(object, accessor.index, member, recordSelf, inv != nullptr && !inv->isToMany());
}

// A record that is not a member is ignored, so callers can walk a copy of a set from which some
// members have already gone.
void Context::removeToManyMember(ManagedObject* object, const KeyAccessor& accessor, ManagedObject* member,
                                 bool recordSelf) {
    if (!isMember(object, accessor, member)) {
        return;
    }
    const RelationshipDescription* inv = accessor.relationship->inverseRelationship();
    if (inv == nullptr) {
        removeReferrer(member->oneWayReferrers_, object, accessor.index);
    } else if (inv->isToMany()) {
        removeManySide(member, inv->index(), object, true);
    } else if (member->relations_[static_cast<std::size_t>(inv->index())].one == object) {
        setOneSide(member, inv->index(), nullptr, true);
    }
    removeManySide(object, accessor.index, member, recordSelf);
}

// ---- change notices

void Context::processPendingChanges() {
    // A listener that saves or otherwise gets back here does not start a nested notice; the loop
    // already running picks up its changes. While batching_ is above 0 the entries simply wait.
    if (processing_ || batching_ > 0) {
        return;
    }
    if (listeners_.empty()) {
        // Nobody to tell (a report object context, as a rule): the entries go as a notice
        // would take them, and their room stays for the next ones.
        if (!notices_.empty()) {
            notices_.clear();
            // Has to go with every emptying of notices_: otherwise records would still trust slots
            // of entries that no longer exist.
            ++noticeBatch_;
        }
        return;
    }
    // The rounds below are capped at 100, so listeners that keep changing records cannot hold the
    // loop forever. Entries left at that point wait for the next call.
    FlagScope processing(processing_, true);
    // Listeners may change records; their changes form the next notice.
    for (int round = 0; round < 100 && !notices_.empty(); ++round) {
        ChangeNotice notice;
        // The entries are taken out and the batch number raised before anyone is told, so a change
        // made by a listener starts a new entry instead of altering the list being read.
        const auto entries = std::move(notices_);
        notices_.clear();
        ++noticeBatch_;
        for (const auto& [o, e] : entries) {
            if (e.gone) {
                continue;
            }
            if (e.inserted) {
                notice.inserted.push_back(o);
            } else if (e.deleted) {
                notice.deleted.push_back(o);
            } else if (!e.keys.isEmpty()) {
                notice.updated.push_back({o, e.keys});
            }
        }
        // Happens when all the entries were for records that came and went, or held no key;
        // listeners are not called for nothing.
        if (notice.isEmpty()) {
            continue;
        }
        listeners_.notify(notice);
    }
}

std::uint64_t Context::addChangeListener(ChangeListener listener) {
    return listeners_.add(std::move(listener));
}

void Context::removeChangeListener(std::uint64_t token) {
    listeners_.remove(token);
}

// ---- save and rollback

StoredRecord Context::storedRecordFor(const ManagedObject* object) const {
    StoredRecord row;
    fillStoredRecord(object, row);
    return row;
}

// save and saveAs may have one row filled again and again, so every part is cleared or overwritten
// here and nothing of the previous record stays behind.
void Context::fillStoredRecord(const ManagedObject* object, StoredRecord& row) const {
    // Stored attributes that are not nil and to-one targets: a store keeps a to-many
    // relationship through its inverse only.
    row.attributes.clear();
    row.relationships.clear();
    row.entity = object->entityName();
    row.id = object->objectId();
    for (const AttributeDescription* a : object->entity().attributes()) {
        const Value& v = object->attributes_[static_cast<std::size_t>(a->index())];
        if (!a->isTransient() && !v.isNull()) {
            row.attributes.emplace(a->name(), v);
        }
    }
    for (const RelationshipDescription* r : object->entity().relationships()) {
        if (r->isTransient() || r->isToMany()) {
            continue;
        }
        const auto& slot = object->relations_[static_cast<std::size_t>(r->index())];
        if (slot.one != nullptr) {
            row.relationships.emplace(r->name(), std::vector<ObjectId>{slot.one->objectId()});
        }
    }
}

// Runs every check instead of stopping at the first failure, passing the same error to each. The
// lists are copies, so a validation that changes records does not disturb the loops.
std::optional<Error> Context::validateChanges() {
    std::optional<Error> error;
    for (ManagedObject* r : insertedObjects()) {
        r->validateForInsert(error);
    }
    for (ManagedObject* r : updatedObjects()) {
        r->validateForUpdate(error);
    }
    for (ManagedObject* r : deletedObjects()) {
        r->validateForDelete(error);
    }
    return error;
}

namespace {
// Tries the exception types with the most detail first: a store error also brings its path and
// code, a platform exception its reason, and anything else only what().
Error storeFailure(const std::exception& failure) {
    if (const auto* e = dynamic_cast<const StoreError*>(&failure)) {
        return Error(kCocoaErrorDomain, kPersistentStoreSaveError,
                     {{kLocalizedDescriptionKey, Value(e->message())},
                      {QStringLiteral("NSFilePath"), Value(e->path())},
                      {QStringLiteral("storeErrorCode"), Value(static_cast<int>(e->code()))}});
    }
    if (const auto* e = dynamic_cast<const PlatformException*>(&failure)) {
        return Error(kCocoaErrorDomain, kPersistentStoreSaveError,
                     {{kLocalizedDescriptionKey, Value(e->reason())}});
    }
    return Error(kCocoaErrorDomain, kPersistentStoreSaveError,
                 {{kLocalizedDescriptionKey, Value(QString::fromUtf8(failure.what()))}});
}
} // namespace

std::optional<Error> Context::save() {
    // Listeners may react by changing records, and those changes should be validated and written
    // by this same save.
    processPendingChanges();
    if (store_ == nullptr) {
        return Error(
            kCocoaErrorDomain, kPersistentStoreSaveError,
            {{kLocalizedDescriptionKey, Value(QStringLiteral("The document has no store to save to."))}});
    }
    if (std::optional<Error> error = validateChanges()) {
        return error;
    }
    std::vector<ManagedObject*> updated = updatedObjects();
    // Adds the records changed while tracking was suspended. Those with a snapshot are left to
    // updatedObjects, and inserted ones are written whole anyway.
    for (ManagedObject* r : needsSave_) {
        if (r->needsSave_ && r->context_ == this && !r->inserted_ && !r->deleted_ && r->inStore_ &&
            !r->snapshot_) {
            updated.push_back(r);
        }
    }
    std::sort(updated.begin(), updated.end(), byId);
    // unique drops only neighbours that are equal, so it depends on the sort just before it.
    updated.erase(std::unique(updated.begin(), updated.end()), updated.end());

    // Inserted records go one at a time (the first save of a document inserts all of them).
    const std::vector<ManagedObject*> inserted = insertedObjects();
    std::size_t nextInserted = 0;
    StoreChangeSet changes;
    if (!inserted.empty()) {
        // The store calls this for one row after another until it returns false. It captures local
        // variables by reference, so it can be used only while this call runs.
        changes.insertedOneByOne = [&](StoredRecord& into) {
            if (nextInserted == inserted.size()) {
                return false;
            }
            fillStoredRecord(inserted[nextInserted++], into);
            return true;
        };
    }
    changes.updated.reserve(updated.size());
    for (const ManagedObject* r : updated) {
        changes.updated.push_back(storedRecordFor(r));
    }
    for (const ManagedObject* r : deletedObjects()) {
        changes.deleted.push_back(r->objectId());
    }
    // With nothing to write the store is not called, but finishSave still clears the bookkeeping.
    if (!changes.isEmpty()) {
        try {
            store_->save(changes);
        } catch (const std::exception& e) {
            // Flags, snapshots and lists are untouched at this point, so after a failure the same
            // changes are still pending and the save can be tried again.
            return storeFailure(e);
        }
    }
    finishSave();
    return std::nullopt;
}

std::optional<Error> Context::saveAs(PersistentStore* store) {
    processPendingChanges();
    if (store == nullptr) {
        return Error(
            kCocoaErrorDomain, kPersistentStoreSaveError,
            {{kLocalizedDescriptionKey, Value(QStringLiteral("The document has no store to save to."))}});
    }
    if (std::optional<Error> error = validateChanges()) {
        return error;
    }
    // The whole document, one record at a time: a save of a large document never holds a
    // second copy of it.
    const std::vector<ManagedObject*> all = registeredObjects();
    std::size_t next = 0;
    StoreChangeSet changes;
    // Every live record is sent as an insertion, whether or not the former store had it. Records
    // marked deleted are just not sent, so no deletions need listing.
    changes.insertedOneByOne = [&](StoredRecord& into) {
        if (next == all.size()) {
            return false;
        }
        fillStoredRecord(all[next++], into);
        return true;
    };
    try {
        store->save(changes);
    } catch (const std::exception& e) {
        return storeFailure(e);
    }
    // The context switches stores only after the write succeeded; a failure leaves it attached to
    // the old one with its changes pending.
    store_ = store;
    // finishSave marks only inserted_ as stored. Here every live record has a row in the new
    // store, so all of them are marked.
    for (auto& [id, r] : records_) {
        if (!r->deleted_) {
            r->inStore_ = true;
        }
    }
    finishSave();
    return std::nullopt;
}

// Makes the present state the new saved state: insertion marks, snapshots and save flags go, and
// deleted records leave. Call it only once the store has everything, since rollback cannot go back
// past it.
void Context::finishSave() {
    for (ManagedObject* r : inserted_) {
        r->inserted_ = false;
        r->inStore_ = true;
    }
    listClear(inserted_, &ManagedObject::insertedPos_);
    for (ManagedObject* r : updated_) {
        r->snapshot_.reset();
    }
    updated_.clear();
    for (ManagedObject* r : needsSave_) {
        r->needsSave_ = false;
    }
    needsSave_.clear();
    // Copied because the list is cleared next, while the records are still needed for the loop and
    // for leave.
    const std::vector<ManagedObject*> deleted = deleted_;
    listClear(deleted_, &ManagedObject::deletedPos_);
    for (ManagedObject* r : deleted) {
        r->deleted_ = false;
        // Tells attach, should the deletion be undone later, that the store no longer has this
        // record.
        r->inStore_ = false;
        r->snapshot_.reset();
        auto node = records_.extract(r->objectId());
        if (!node.empty()) {
            removed_.emplace(r, std::move(node.mapped()));
        }
    }
    // The save is complete: the deleted records leave for good.
    leave(deleted);
    freeRemovedIfUnreferenced();
}

void Context::rollback() {
    // Tells listeners about the changes made so far before they are reversed. The reversal then
    // goes into notices of its own.
    processPendingChanges();
    pending_.clear();
    // Inserted records leave.
    const std::vector<ManagedObject*> inserted = insertedObjects();
    // Each record below gets a notice entry: room for them at once.
    notices_.reserve(notices_.size() + inserted.size() + updated_.size() + deleted_.size());
    // Their leave hooks wait until the changed and deleted records are restored below, so the
    // hooks see the saved state and not a half-reversed one.
    for (ManagedObject* r : inserted) {
        removeFromIndex(r);
        noteInsertedOrDeleted(r, false);
        r->inserted_ = false;
        auto node = records_.extract(r->objectId());
        removed_.emplace(r, std::move(node.mapped()));
    }
    listClear(inserted_, &ManagedObject::insertedPos_);
    // Changed records return to their saved state.
    std::vector<std::pair<ManagedObject*, QStringList>> restored;
    restored.reserve(updated_.size());
    for (ManagedObject* r : updated_) {
        if (!r->snapshot_ || r->context_ != this) {
            continue;
        }
        // Asked for while snapshot_ still has the saved values; the moves below empty it.
        QStringList keys = r->changedKeys();
        ManagedObject::Snapshot& saved = *r->snapshot_;
        r->attributes_.assign(std::make_move_iterator(saved.attributes.begin()),
                              std::make_move_iterator(saved.attributes.end()));
        ++r->attributeWrites_;
        r->relations_.assign(std::make_move_iterator(saved.relations.begin()),
                             std::make_move_iterator(saved.relations.end()));
        r->snapshot_.reset();
        if (!keys.isEmpty()) {
            restored.emplace_back(r, std::move(keys));
        }
    }
    updated_.clear();
    // Deleted records return.
    for (ManagedObject* r : deleted_) {
        r->deleted_ = false;
        addToIndex(r);
        noteInsertedOrDeleted(r, true);
    }
    listClear(deleted_, &ManagedObject::deletedPos_);
    // The relations were replaced as whole vectors, past linkToOne and its referrer upkeep, so the
    // back references have to be worked out anew.
    rebuildOneWayReferrers();
    // The saved state is back: the records inserted since leave for good.
    leave(inserted);
    for (auto& [r, keys] : restored) {
        NoticeEntry& e = noticeEntry(r);
        // An entry with no key yet takes the record's list of distinct keys as it is (shared,
        // not copied), with the indexes of those it has.
        const bool fresh = e.keys.isEmpty() && e.attributeKeys == 0;
        for (const QString& k : keys) {
            const KeyAccessor* acc = r->layout().find(k);
            if (fresh) {
                if (acc != nullptr) e.markIndexedKey(*acc);
            } else if (acc != nullptr) {
                e.addKey(*acc);
            } else {
                e.addKey(k);
            }
        }
        if (fresh) e.keys = keys;
    }
    // The actions describe steps from a state that no longer exists. They also hold pointers to
    // the removed insertions, which cannot be freed while any action remains.
    undo_.removeAllActions();
    // Observers hear of the keys only now, when every record is restored, so whatever they read is
    // consistent across records.
    for (auto& [r, keys] : restored) {
        for (const QString& k : keys) {
            r->notifyObservers(k);
        }
    }
    processPendingChanges();
    // Comes after the notices are out, because records still named in a waiting notice may not be
    // freed.
    freeRemovedIfUnreferenced();
}

void Context::rebuildOneWayReferrers() {
    // A model in which every relationship has an inverse keeps no referrers, so the pass over all
    // records is skipped.
    bool any = false;
    for (const EntityDescription* e : model_->entities()) {
        for (const RelationshipDescription* r : e->ownRelationships()) {
            any = any || r->inverseRelationship() == nullptr;
        }
    }
    if (!any) {
        return;
    }
    // All lists are cleared before any is filled: the next loop writes into the targets' lists,
    // and clearing in the same loop would wipe entries just added.
    for (auto& [id, r] : records_) {
        r->oneWayReferrers_.clear();
    }
    for (auto& [id, r] : records_) {
        for (const RelationshipDescription* rel : r->entity().relationships()) {
            if (rel->inverseRelationship() != nullptr) {
                continue;
            }
            const auto& slot = r->relations_[static_cast<std::size_t>(rel->index())];
            if (slot.one != nullptr) {
                slot.one->oneWayReferrers_.emplace_back(r.get(), rel->index());
            }
            for (ManagedObject* m : slot.many) {
                m->oneWayReferrers_.emplace_back(r.get(), rel->index());
            }
        }
    }
}

// removed_ is the last owner of records that undo actions, waiting notices and pending_ may still
// point to, and during processing a listener may be reading a notice that names them. Only when
// none of this holds are they freed; otherwise a later call does it.
void Context::freeRemovedIfUnreferenced() {
    if (removed_.empty() || undo_.hasActions() || !notices_.empty() || !pending_.empty() || processing_) {
        return;
    }
    removed_.clear();
}

// ---- loading

void Context::clearContent() {
    // The hooks run while every record still exists; nothing is freed until this loop is done.
    for (auto& [id, r] : records_) {
        runLeaveHook(r.get());
        r->context_ = nullptr;
    }
    // The undo actions point at the records, so they go before the records are freed.
    undo_.removeAllActions();
    records_.clear();
    removed_.clear();
    for (EntityIndex& idx : index_) {
        idx.entries.clear();
        idx.gaps = 0;
    }
    inserted_.clear();
    deleted_.clear(); // the records themselves are gone
    updated_.clear();
    needsSave_.clear();
    pending_.clear();
    notices_.clear();
    ++noticeBatch_;
}

void Context::loadFromStore() {
    if (store_ == nullptr) {
        invalidArgument(QStringLiteral("The context has no store to load from"));
    }
    clearContent();
    try {
        // Moves the allocator past the store's last identifier, so new records cannot take one the
        // store has already used.
        ids_->noteUsed(store_->lastObjectId());
        // Rows arrive in identifier order, laid out like their entity and already of each
        // attribute's own value type; to-one targets are linked once every record exists.
        struct Link {
            ManagedObject* from;
            const RelationshipDescription* relationship;
            ObjectId target;
        };
        std::vector<ManagedObject*> loaded;
        std::vector<Link> links;
        const EntityDescription* lastEntity = nullptr;
        const EntityLayout* layout = nullptr;
        // Starting at 0 means that only positive identifiers load. For rows 1, 2, 2, 5 the second
        // 2 is skipped, as it is not above the last one kept.
        std::int64_t lastId = 0;
        store_->loadRecords([&](LoadedRecord& row) {
            // The layout is looked up by name only when the entity differs from that of the row
            // before, which saves a lookup per row where an entity's rows come together.
            if (row.entity != lastEntity) {
                lastEntity = row.entity;
                layout = row.entity == nullptr ? nullptr : layout_->layoutNamed(row.entity->name());
            }
            // A repeated identifier (a damaged store) keeps its first record.
            if (layout == nullptr || row.id.value <= lastId) {
                return;
            }
            lastId = row.id.value;
            ids_->noteUsed(row.id.value);
            ManagedObject* r = createRecord(*layout, row.id);
            r->inStore_ = true;
            if (row.attributes.size() != r->attributes_.size()) {
                // A store that lays rows out otherwise would load blanks that the next save writes.
                throw std::logic_error("Context: a loaded row does not match its entity's layout");
            }
            // Swapping takes the values without copying them. The size test above ensures that
            // every attribute index still finds its slot.
            r->attributes_.swap(row.attributes);
            const auto& relationships = row.entity->relationships();
            for (std::size_t i = 0; i < row.targets.size() && i < relationships.size(); ++i) {
                // To-many targets in a row are ignored; those sets are filled below from the
                // to-one side, so the two cannot disagree.
                if (!row.targets[i].isNull() && !relationships[i]->isToMany()) {
                    links.push_back(Link{r, relationships[i], row.targets[i]});
                }
            }
            loaded.push_back(r);
        });
        // To-one sides from the rows; their to-many inverses fill in identifier order.
        for (const Link& link : links) {
            ManagedObject* t = objectWithId(link.target);
            const RelationshipDescription* rel = link.relationship;
            if (t == nullptr || !t->entity().isKindOfEntity(rel->destinationEntity())) {
                continue; // a reference to a record that is gone
            }
            ManagedObject* r = link.from;
            // Written straight into the slot: what comes from the store is the saved state, so it
            // needs no snapshot, notice or undo action.
            r->relations_[static_cast<std::size_t>(rel->index())].one = t;
            const RelationshipDescription* inv = rel->inverseRelationship();
            if (inv == nullptr) {
                t->oneWayReferrers_.emplace_back(r, rel->index());
            } else if (inv->isToMany()) {
                t->relations_[static_cast<std::size_t>(inv->index())].many.push_back(r);
            } else {
                t->relations_[static_cast<std::size_t>(inv->index())].one = r;
            }
        }
        for (ManagedObject* r : loaded) {
            addToIndex(r);
        }
        // The hooks run last, when all records, links and index entries are in place, with
        // tracking and undo registration held off so that loading does not look like editing.
        TrackingSuspender quiet(this);
        UndoRegistrationDisabler off(&undo_);
        for (ManagedObject* r : loaded) {
            r->awakeFromFetch();
        }
    } catch (...) {
        // A failed load leaves the context empty, not half filled, and the caller still gets the
        // exception.
        clearContent();
        throw;
    }
}

// ---- clone

std::unique_ptr<Context> Context::clone(std::vector<ObjectId>* insertedIds) const {
    // The copy shares the identifier allocator, so records created later in either context cannot
    // get the same identifier, and the layout, which is constant.
    auto copy = std::unique_ptr<Context>(new Context(*model_, layout_, ids_));
    copy->records_.reserve(records_.size());
    // Live records, entity by entity in identifier order (the index holds no pending deletes).
    std::vector<const ManagedObject*> source;
    source.reserve(records_.size());
    for (const EntityIndex& idx : index_) {
        for (const auto& [id, r] : idx.entries) {
            if (r != nullptr) {
                source.push_back(r);
            }
        }
    }
    // All records are made before any link, because a link may lead to a record further on in the
    // list.
    for (const ManagedObject* s : source) {
        ManagedObject* c = copy->createRecord(s->layout(), s->objectId());
        c->attributes_ = s->attributes_;
        // Records not yet saved here are marked as stored in the copy too; insertedIds is how the
        // caller learns which ones they were.
        c->inStore_ = true;
        if (insertedIds != nullptr && s->inserted_) {
            insertedIds->push_back(s->objectId());
        }
    }
    // Links through the shared identifiers; a link to a record the copy lacks is dropped.
    const auto mapped = [&copy](const ManagedObject* s) { return copy->objectWithId(s->objectId()); };
    for (const ManagedObject* s : source) {
        ManagedObject* c = mapped(s);
        for (std::size_t i = 0; i < s->relations_.size(); ++i) {
            const ManagedObject::RelationSlot& from = s->relations_[i];
            ManagedObject::RelationSlot& to = c->relations_[i];
            // A target marked deleted was not copied, so looking it up gives null and the copy's
            // slot stays empty.
            to.one = from.one != nullptr ? mapped(from.one) : nullptr;
            to.many.reserve(from.many.size());
            for (const ManagedObject* m : from.many) {
                if (ManagedObject* cm = mapped(m)) {
                    to.many.push_back(cm);
                }
            }
        }
        for (const auto& [referrer, relIndex] : s->oneWayReferrers_) {
            if (ManagedObject* cr = mapped(referrer)) {
                c->oneWayReferrers_.emplace_back(cr, relIndex);
            }
        }
        copy->addToIndex(c);
    }
    return copy;
}

Context::Context(const ManagedObjectModel& model, std::shared_ptr<const ModelLayout> layout,
                 std::shared_ptr<ObjectIdAllocator> ids)
    : identifier_(newIdentifier()), model_(&model), layout_(std::move(layout)), ids_(std::move(ids)),
      alive_(std::make_shared<int>(0)) {
    index_.resize(model.entities().size());
    // The copy posts no processing at the end of an event; its notes wait until
    // processPendingChanges is called, directly or by a save or rollback.
    autoProcess_ = false;
    undo_.addChangeListener([this](UndoManager::Change change) { undoStacksChanged(change); });
}

// Cleared stacks may have held the last references to removed records, so freeing is tried at
// once. After an undo or redo, listeners are told immediately and not at the end of the event. A
// closed group needs nothing.
void Context::undoStacksChanged(UndoManager::Change change) {
    switch (change) {
    case UndoManager::Change::Cleared:
        freeRemovedIfUnreferenced();
        break;
    case UndoManager::Change::Undone:
    case UndoManager::Change::Redone:
        processPendingChanges();
        break;
    case UndoManager::Change::GroupClosed:
        break;
    }
}

} // namespace vz
