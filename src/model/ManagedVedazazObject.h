#pragma once
// The base class of every stored record of a document: display order and default name of
// new records, the archived state, one observer back-link, the way to the owning document
// and the report-object-context test, to-many set helpers, validation that fills a cleared
// value with its model default, neutral hooks that subclasses override, and the entity
// queries every model class uses (fetch all of an entity, find one by name).
//
// Whether an entity has "order", "name" or "archived" is read from the data model at run
// time, so one class serves every entity.
//
// Writing a subclass:
//
//   class ManagedBudgetObject : public ManagedEnvelopeObject {
//       VZ_RECORD_CLASS(ManagedBudgetObject, ManagedEnvelopeObject)
//   public:
//       static void declareKeys(RecordKeyTable& keys);       // own setters, getters, validators
//       void awakeFromFetch() override;                      // call the base first
//       bool canBeArchivedWithReason(QString* reason) const override;
//       ...
//   };
//   VZ_REGISTER_RECORD_CLASS("ManagedBudgetObject", ManagedBudgetObject)   // in the .cpp
//
// Typed reads (decimalValue("amount"), dayValue("nextDate"), intValue, boolValue,
// stringValue, toOne("envelope"), toMany("transactions")) and the change hooks come from
// ManagedObject (platform/store/ManagedObject.h).

#include <functional>
#include <optional>
#include <vector>

#include <QColor>
#include <QString>

#include "platform/store/Context.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/SortDescriptor.h"

namespace vz {

class DocumentServices;

class ManagedVedazazObject : public ManagedObject {
    VZ_RECORD_CLASS(ManagedVedazazObject, ManagedObject)

public:
    static constexpr char kClassName[] = "ManagedVedazazObject";
    static void declareKeys(RecordKeyTable& keys);

    // ---- notices
    // Announces a change of a derived key so that observers re-read it.
    void updateValueForKey(const QString& key);
    void updateValueForKeys(const QStringList& keys);

    // ---- document and report contexts
    // The open document whose main context holds this record; null in a report object
    // context or outside any open document (messages to it then have no effect).
    DocumentServices* document() const;
    bool inReportObjectContext() const noexcept {
        const Context* context = managedObjectContext();
        return context != nullptr && context->isReportObjectContext();
    }
    // Run on unarchived bank accounts and line items copied into a report object context.
    virtual void prepForROC() {}

    // Runs `work` with this record once control returns to the event loop ("after a delay of
    // 0"); nothing happens when the record was deleted or its context is gone by then, and
    // nothing is scheduled inside a report object context.
    void performLater(std::function<void(ManagedVedazazObject&)> work);

    // ---- hooks with neutral answers
    virtual QString qifString() const { return {}; }
    virtual std::optional<QString> tooltip() const { return std::nullopt; }
    // Archived records: the archive colour for the row; others: none (the view's own).
    virtual std::optional<QColor> rowColorAtIndex(int row, bool inOutline) const;
    // Whether the record may be archived (unarchived): true here; a refusal sets `reason`
    // (when given).
    virtual bool canBeArchivedWithReason(QString* reason) const;
    virtual bool canBeUnarchivedWithReason(QString* reason) const;

    // ---- observer back-link (non-owning; cleared when the observer goes)
    ManagedVedazazObject* observer() const noexcept;
    void setObserver(ManagedVedazazObject* observer);
    // Sent to an owner with the record it is to observe / stop observing.
    virtual void startObserving(ManagedVedazazObject* record);
    virtual void stopObserving(ManagedVedazazObject* record);

    // ---- order and name of new records
    // "order" ascending; cached per thread under "descriptorToSortInOrder".
    static const SortDescriptors& descriptorToSortInOrder();
    // The sort descriptors of the record's class (descriptorToSortInOrder unless a class
    // orders its records otherwise).
    virtual SortDescriptors classSortDescriptors() const { return descriptorToSortInOrder(); }
    // Sent by whoever creates a new record: gives it its order and default name.
    virtual void setDefaultOrder();
    virtual void createOrder();
    // The order a new record of this entity gets: 0 when it is the only one, else one more
    // than the last order ascending (a missing order counts as 0; null sorts first).
    virtual std::int64_t suggestOrder();
    // The entity name ("New %@ %d" uses it).
    virtual QString defaultName() const;

    // ---- archived state and generic keys
    bool isArchivedObject() const;
    bool isOrderedObject() const;
    bool isNamedObject() const;
    bool isArchivableObject() const;
    // Stores "archived" between change notices; subclasses add side effects.
    virtual void setArchived(const Value& archived);
    static bool doesEntityHaveAttribute(const EntityDescription& entity, const QString& propertyName);
    static bool isArchivedItemInSet(const RecordSet& records);
    static bool isUnarchivedItemInSet(const RecordSet& records);
    static int numberOfArchivedItemsInSet(const RecordSet& records);
    static RecordSet unarchivedObjectsInArray(const RecordSet& records);
    static RecordSet& unarchivedObjectsInArray(const RecordSet& records, RecordSet& into);

    // ---- to-many sets (no undo group of their own; callers bracket them)
    void addObject(ManagedObject* object, const QString& toSetKey);
    void removeObject(ManagedObject* object, const QString& fromSetKey);

    // ---- key-value coding and validation
    // An instance of exactly this class (an entity without a class of its own) answers "name"
    // with "ManagedVedazazObject"; every other undefined key raises.
    Value valueForUndefinedKey(const QString& key) const override;
    // A null value of an attribute with a model default becomes that default first.
    bool validateValue(const QString& key, Value& value, std::optional<Error>& error) override;
    // Tells the observer to stop observing this record.
    void willLeaveContext() override;

    // ---- entity queries
    // Every record of an entity (sub-entities included) in a context, through a request
    // built once per thread, context and sort order; empty for a null context. Raises a
    // PlatformException named "NSException" when the fetch fails.
    static std::vector<ManagedObject*>
    retrieveEntitiesNamed(const QString& entityName, Context* context,
                          const SortDescriptors& sortDescriptors = descriptorToSortInOrder());
    // The cached request (null for a null context).
    static const FetchRequest*
    entityFetchRequestForEntity(const QString& entityName, Context* context,
                                const SortDescriptors& sortDescriptors = descriptorToSortInOrder());
    // Executes a request with the context locked; empty for a null request or context.
    static std::vector<ManagedObject*> retrieveEntitiesUsingFetchRequest(const FetchRequest* request,
                                                                         Context* context);
    // A new request with a predicate (null: every record) and sort descriptors.
    static std::vector<ManagedObject*>
    retrieveEntitiesNamed(const QString& entityName, Context* context, const Predicate& predicate,
                          const SortDescriptors& sortDescriptors = descriptorToSortInOrder());
    // "name == $NAME", per thread.
    static const Predicate& entityNamePredicate();
    // The first record of the entity whose "name" is `name`, in `sortDescriptors` order;
    // null for a null context. Raises "NSException" with "Cannot find %@ named %@" when none.
    static ManagedObject* retrieveEntity(const QString& entityName, const QString& name, Context* context,
                                         const SortDescriptors& sortDescriptors = descriptorToSortInOrder());
    // The records of this record's entity in its context (the record included), in its
    // class's order.
    std::vector<ManagedObject*> retrieveOthersLikeMe() const;
    // The records of a list that are of class T.
    template <class T> static std::vector<T*> recordsOfClass(const std::vector<ManagedObject*>& records) {
        std::vector<T*> out;
        out.reserve(records.size());
        for (ManagedObject* r : records) {
            if (T* t = dynamic_cast<T*>(r)) {
                out.push_back(t);
            }
        }
        return out;
    }

private:
    RecordRef observer_;
};

} // namespace vz
