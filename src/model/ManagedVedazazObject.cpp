/*
 * Gives records their shared behaviour: a place in the order, a default name, an archived flag, a
 * link back to one observer, and fetching by entity name. setDefaultOrder leads through
 * createOrder to suggestOrder, which fetches the entity's records to find the next number.
 * Unfiltered queries take their request from a cache kept per thread, and the fetches run under
 * the context's lock. Observers should be changed through startObserving and stopObserving, which
 * keep each record's link to a single observer.
 */
#include "model/ManagedVedazazObject.h"

#include <typeinfo>
#include <unordered_map>

#include "model/ColorPalette.h"
#include "model/DocumentServices.h"
#include "platform/Exception.h"
#include "platform/ThreadDictionary.h"
#include "platform/store/EndOfEvent.h"
#include "platform/store/ModelDescription.h"
#include "platform/store/ObservingAdditions.h"
#include "platform/store/RecordClassRegistry.h"

namespace vz {

VZ_REGISTER_RECORD_CLASS("ManagedVedazazObject", ManagedVedazazObject)

namespace {

const QString kOrder = QStringLiteral("order");
const QString kName = QStringLiteral("name");
const QString kArchived = QStringLiteral("archived");
// The per-thread dictionary of the class whose class side holds the entity queries.
constexpr char kQueryClass[] = "ActionObject";

// Records of this class answer for themselves; for others the stored attribute is read, after
// checking that the entity has one. The record must not be null, since the second branch uses it
// directly.
bool isArchived(const ManagedObject* r) {
    const auto* v = dynamic_cast<const ManagedVedazazObject*>(r);
    return v != nullptr
               ? v->isArchivedObject()
               : r->entity().hasAttribute(kArchived) && r->primitiveValueForKey(kArchived) == Value(true);
}

} // namespace

void ManagedVedazazObject::declareKeys(RecordKeyTable& keys) {
    keys.setter(kArchived, &ManagedVedazazObject::setArchived);
}

// ---- notices

void ManagedVedazazObject::updateValueForKey(const QString& key) {
    // The vz:: is needed: inside the class the plain name would find this one-argument method and
    // not the free function.
    vz::updateValueForKey(*this, key);
}

void ManagedVedazazObject::updateValueForKeys(const QStringList& keys) {
    vz::updateValueForKeys(*this, keys);
}

// ---- document and report contexts

DocumentServices* ManagedVedazazObject::document() const {
    return documentServicesOf(managedObjectContext());
}

// Puts work off to the end of the event. Without a context, or in a report object context, it is
// dropped and not run later.
void ManagedVedazazObject::performLater(std::function<void(ManagedVedazazObject&)> work) {
    if (managedObjectContext() == nullptr || inReportObjectContext()) {
        return;
    }
    // The closure holds a reference it can look up again, not a bare this, because the record may
    // be gone by the time the work is due. In that case the work is skipped.
    const RecordRef ref(this);
    postToEndOfEvent(lifetimeToken(), [ref, work = std::move(work)] {
        if (auto* record = ref.as<ManagedVedazazObject>()) {
            work(*record);
        }
    });
}

// ---- hooks

std::optional<QColor> ManagedVedazazObject::rowColorAtIndex(int row, bool inOutline) const {
    (void)inOutline;
    // Only archived rows get a colour here; an empty result leaves the choice to the caller.
    if (isArchivedObject()) {
        return archiveColorAtIndex(static_cast<unsigned>(row));
    }
    return std::nullopt;
}

bool ManagedVedazazObject::canBeArchivedWithReason(QString* reason) const {
    (void)reason;
    // The default answer is yes and the reason stays untouched. An override that refuses is the
    // one to fill it in, if the pointer is not null.
    return true;
}

bool ManagedVedazazObject::canBeUnarchivedWithReason(QString* reason) const {
    (void)reason;
    return true;
}

// ---- observer back-link

ManagedVedazazObject* ManagedVedazazObject::observer() const noexcept {
    // The cast relies on setObserver, which accepts only records of this class.
    return static_cast<ManagedVedazazObject*>(observer_.pointer());
}

// Just overwrites the link. startObserving is the way to take over a record, since it releases the
// earlier observer first.
void ManagedVedazazObject::setObserver(ManagedVedazazObject* observer) {
    observer_ = RecordRef(observer);
}

void ManagedVedazazObject::startObserving(ManagedVedazazObject* record) {
    // Observing the same record twice changes nothing the second time.
    if (record == nullptr || record->observer() == this) {
        return;
    }
    // The earlier observer has to let go before the link is overwritten, because stopObserving
    // acts only while the record still names it.
    if (ManagedVedazazObject* current = record->observer()) {
        current->stopObserving(record);
    }
    record->setObserver(this);
}

void ManagedVedazazObject::stopObserving(ManagedVedazazObject* record) {
    // Only the current observer can cut the link. If B has taken a record over from A, a late call
    // by A leaves B's link in place.
    if (record != nullptr && record->observer() == this) {
        record->setObserver(nullptr);
    }
}

void ManagedVedazazObject::willLeaveContext() {
    // The link is cut before the base class takes the record out of its context, so no observer
    // stays attached to a record that has left.
    if (ManagedVedazazObject* o = observer()) {
        o->stopObserving(this);
    }
    ManagedObject::willLeaveContext();
}

// ---- order and name

const SortDescriptors& ManagedVedazazObject::descriptorToSortInOrder() {
    // Made once per thread. The ascending order matters to suggestOrder, which takes the last
    // record for the highest.
    return threadCached<SortDescriptors>(kClassName, "descriptorToSortInOrder",
                                         [] { return SortDescriptors{SortDescriptor(kOrder, true)}; });
}

void ManagedVedazazObject::setDefaultOrder() {
    createOrder();
}

void ManagedVedazazObject::createOrder() {
    // An entity without an "order" attribute is left as it is, and gets no default name either.
    if (!isOrderedObject()) {
        return;
    }
    const std::int64_t order = suggestOrder();
    setValueForKey(kOrder, Value(static_cast<long long>(order)));
    // Fills in a name only where there is none. Orders count from 0 and names from 1, so order 3
    // with the default name "Transfer" gives "New Transfer 4".
    if (isNamedObject() && valueForKey(kName).isNull()) {
        setValueForKey(kName, QStringLiteral("New %1 %2").arg(defaultName()).arg(order + 1));
    }
}

// Answers one more than the highest order in use: 0, 1 and 4 lead to 5, so gaps are not filled.
// Without a context, or with at most one record of the entity, the answer is 0.
std::int64_t ManagedVedazazObject::suggestOrder() {
    Context* context = managedObjectContext();
    if (context == nullptr) {
        return 0;
    }
    const std::vector<ManagedObject*> all =
        retrieveEntitiesNamed(entityName(), context, descriptorToSortInOrder());
    if (all.size() <= 1) {
        return 0;
    }
    return all.back()->intValue(kOrder) + 1;
}

QString ManagedVedazazObject::defaultName() const {
    return entityName();
}

// ---- archived state

bool ManagedVedazazObject::isArchivedObject() const {
    // The layout's key memo answers the accessor; only a stored "archived" attribute counts.
    const KeyAccessor* accessor = layout().find(kArchived);
    // A key missing from the layout, or answered by something other than a stored attribute,
    // counts as not archived.
    if (accessor == nullptr || accessor->kind != KeyAccessor::Kind::Attribute) return false;
    const Value archived = valueForAccessor(*accessor);
    // A stored flag is a Bool: read directly; anything else compares as a number with true.
    if (archived.type() == Value::Type::Bool) return *archived.toBool();
    static const Value yes(true);
    return archived == yes;
}

// This and the next two ask the entity's description, not the record's values, so records of one
// entity all get the same answer.
bool ManagedVedazazObject::isOrderedObject() const {
    return entity().hasAttribute(kOrder);
}

bool ManagedVedazazObject::isNamedObject() const {
    return entity().hasAttribute(kName);
}

bool ManagedVedazazObject::isArchivableObject() const {
    return entity().hasAttribute(kArchived);
}

void ManagedVedazazObject::setArchived(const Value& archived) {
    // Stores the value directly. declareKeys makes this method the setter for "archived", so
    // setting it by key from here would lead back into this method.
    storeValueForKey(kArchived, archived);
}

bool ManagedVedazazObject::doesEntityHaveAttribute(const EntityDescription& entity,
                                                   const QString& propertyName) {
    return entity.hasProperty(propertyName);
}

bool ManagedVedazazObject::isArchivedItemInSet(const RecordSet& records) {
    return numberOfArchivedItemsInSet(records) > 0;
}

bool ManagedVedazazObject::isUnarchivedItemInSet(const RecordSet& records) {
    // With two of three records archived this is 2 < 3 and true; an empty set gives 0 < 0 and
    // false. The cast avoids comparing a signed count with an unsigned size.
    return static_cast<std::size_t>(numberOfArchivedItemsInSet(records)) < records.size();
}

int ManagedVedazazObject::numberOfArchivedItemsInSet(const RecordSet& records) {
    int n = 0;
    for (const ManagedObject* r : records) {
        // Null entries are passed over, as isArchived needs a real record.
        if (r != nullptr && isArchived(r)) {
            ++n;
        }
    }
    return n;
}

RecordSet ManagedVedazazObject::unarchivedObjectsInArray(const RecordSet& records) {
    RecordSet out;
    unarchivedObjectsInArray(records, out);
    return out;
}

// Adds to what the target already holds and keeps the order of the source. The two must be
// different sets, because the source is walked while the target grows.
RecordSet& ManagedVedazazObject::unarchivedObjectsInArray(const RecordSet& records, RecordSet& into) {
    for (ManagedObject* r : records) {
        if (r != nullptr && !isArchived(r)) {
            into.push_back(r);
        }
    }
    return into;
}

// ---- to-many sets

void ManagedVedazazObject::addObject(ManagedObject* object, const QString& toSetKey) {
    addObjectToMany(toSetKey, object);
}

void ManagedVedazazObject::removeObject(ManagedObject* object, const QString& fromSetKey) {
    removeObjectFromMany(fromSetKey, object);
}

// ---- key-value coding and validation

Value ManagedVedazazObject::valueForUndefinedKey(const QString& key) const {
    // Compares the exact type, so only a plain record of this class answers with the class name;
    // records of derived classes go on to the base class.
    if (key == kName && typeid(*this) == typeid(ManagedVedazazObject)) {
        return QStringLiteral("ManagedVedazazObject");
    }
    return ManagedObject::valueForUndefinedKey(key);
}

bool ManagedVedazazObject::validateValue(const QString& key, Value& value, std::optional<Error>& error) {
    // An empty value is replaced by the attribute's default before the base class validates it,
    // and the caller sees the replacement because the value is changed in place. Keys that are no
    // attribute, or have no default, stay null for the base class to judge.
    if (value.isNull()) {
        if (const AttributeDescription* a = entity().attributeNamed(key);
            a != nullptr && !a->defaultValue().isNull()) {
            value = a->defaultValue();
        }
    }
    return ManagedObject::validateValue(key, value, error);
}

// ---- entity queries

namespace {

// The weak pointer tells whether the context still exists without keeping it alive.
struct CachedRequest {
    std::weak_ptr<const void> context; // expires with the context the request was made for
    std::unique_ptr<FetchRequest> request;
};
using RequestCache = std::unordered_map<QString, CachedRequest>;

// The separator character keeps the parts apart: without it "ab" followed by "c" would give the
// same key as "a" followed by "bc". The context's identifier keeps requests of different contexts
// separate.
QString requestKey(const Context& context, const QString& entityName, const SortDescriptors& sorts) {
    return QString::number(context.identifier()) + QLatin1Char('\x1f') + entityName + QLatin1Char('\x1f') +
           SortDescriptor::formatText(sorts);
}

// Turns a platform exception into the generic one, keeping only its reason. Being noreturn, it
// lets the catch block that calls it end without a return value.
[[noreturn]] void raiseFetchFailure(const PlatformException& e) {
    PlatformException::raise(kGenericExceptionName, e.reason());
}

} // namespace

// The request returned belongs to the calling thread's cache, so callers must not delete it or
// hold on to it: a later call may drop it once its context is gone. Without a context the result
// is null, which retrieveEntitiesUsingFetchRequest answers with an empty list.
const FetchRequest*
ManagedVedazazObject::entityFetchRequestForEntity(const QString& entityName, Context* context,
                                                  const SortDescriptors& sortDescriptors) {
    if (context == nullptr) {
        return nullptr;
    }
    RequestCache& cache =
        threadCached<RequestCache>(kQueryClass, "entityFetchRequests", [] { return RequestCache(); });
    const QString key = requestKey(*context, entityName, sortDescriptors);
    if (const auto it = cache.find(key); it != cache.end()) {
        return it->second.request.get();
    }
    // Requests of contexts that are gone (finished runs) are dropped now and then.
    if (cache.size() >= 256) {
        // Only requests whose context has gone are removed, so the cache can grow past 256 while
        // the contexts live. erase returns the next position, which keeps the walk valid.
        for (auto it = cache.begin(); it != cache.end();) {
            it = it->second.context.expired() ? cache.erase(it) : std::next(it);
        }
    }
    // The slot is made after the sweep on purpose: an empty weak pointer counts as expired, so a
    // slot made earlier would be swept away at once.
    CachedRequest& slot = cache[key];
    slot.context = context->lifetimeToken();
    slot.request = std::make_unique<FetchRequest>(entityName, Predicate(), sortDescriptors);
    return slot.request.get();
}

std::vector<ManagedObject*>
ManagedVedazazObject::retrieveEntitiesUsingFetchRequest(const FetchRequest* request, Context* context) {
    if (request == nullptr || context == nullptr) {
        return {};
    }
    // Held for the whole fetch and released on leaving the function, also when an exception is
    // raised.
    ContextLock lock(context);
    try {
        return context->fetch(*request);
    } catch (const PlatformException& e) {
        raiseFetchFailure(e);
    }
}

std::vector<ManagedObject*>
ManagedVedazazObject::retrieveEntitiesNamed(const QString& entityName, Context* context,
                                            const SortDescriptors& sortDescriptors) {
    return retrieveEntitiesUsingFetchRequest(
        entityFetchRequestForEntity(entityName, context, sortDescriptors), context);
}

std::vector<ManagedObject*>
ManagedVedazazObject::retrieveEntitiesNamed(const QString& entityName, Context* context,
                                            const Predicate& predicate,
                                            const SortDescriptors& sortDescriptors) {
    if (context == nullptr) {
        return {};
    }
    // Made for this one call and not cached, because requestKey takes no account of predicates and
    // would mix up requests that differ only there.
    const FetchRequest request(entityName, predicate, sortDescriptors);
    return retrieveEntitiesUsingFetchRequest(&request, context);
}

// A pattern made once per thread. The variable NAME has to match the one retrieveEntity fills in
// with the name it looks for.
const Predicate& ManagedVedazazObject::entityNamePredicate() {
    return threadCached<Predicate>(kQueryClass, "entityNamePredicate", [] {
        return Predicate::compareVariable(kName, Predicate::Equal, QStringLiteral("NAME"));
    });
}

ManagedObject* ManagedVedazazObject::retrieveEntity(const QString& entityName, const QString& name,
                                                    Context* context,
                                                    const SortDescriptors& sortDescriptors) {
    // A missing context gives null, whereas a name that is not found raises an exception, so a
    // caller with a context need not test for null.
    if (context == nullptr) {
        return nullptr;
    }
    const Predicate predicate =
        entityNamePredicate().withSubstitutionVariables({{QStringLiteral("NAME"), Value(name)}});
    const std::vector<ManagedObject*> found =
        retrieveEntitiesNamed(entityName, context, predicate, sortDescriptors);
    if (found.empty()) {
        PlatformException::raise(kGenericExceptionName,
                                 QStringLiteral("Cannot find %1 named %2").arg(entityName, name));
    }
    // If several records share the name, the sort descriptors decide which one is returned.
    return found.front();
}

std::vector<ManagedObject*> ManagedVedazazObject::retrieveOthersLikeMe() const {
    // Fetches by entity name without a filter, so this record itself can be among the results.
    return retrieveEntitiesNamed(entityName(), managedObjectContext(), classSortDescriptors());
}

} // namespace vz
