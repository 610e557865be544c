#pragma once
// The list controller behind every list of stored records in the panes: the records of one
// entity in a context that pass a filter, arranged by sort descriptors, with a selection.
//
// - Arranged order: the sort descriptors, then the record identifier, so records equal under
//   every descriptor keep one order whether they were arranged together or arrived one at a
//   time. The default order is "order" ascending.
// - Column sort in three states: a header click sorts by the column ascending (followed by the
//   default order), the next click descending, the third returns to the default order.
// - The list follows the context's change notices: an inserted, deleted or changed record
//   moves in, out or to its new place alone, and only its row is announced; a whole new
//   arrangement happens only when asked for (a new filter or sort, the "archivedObjects"
//   notice) or when one notice changes a large part of the list.
// - Adding cancels every open pop-up editor, gives the record its default order, selects it,
//   scrolls the table to the last row and tells the pane on the next pass of the event loop.
// - Deleting asks first ("Confirm Deletion"); the records chosen when asking are the records
//   deleted, each cleaned up first, all in one undo step.
// - Changing the selection cancels every open pop-up editor.
//
// Main thread only. The controller keeps record pointers only while they are in the list; a
// deleted record leaves the list with the notice of its deletion.

#include <cstdint>
#include <functional>
#include <vector>

#include <QAbstractItemView>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "platform/store/Context.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/Predicate.h"
#include "platform/store/SortDescriptor.h"

class QMessageBox;
class QWidget;

namespace vz {

class TransactionFilters;
class ViewController;

class ArrayController : public QObject {
    Q_OBJECT

public:
    ArrayController(Context* context, QString entityName, QObject* parent = nullptr);
    ~ArrayController() override;

    Context* managedObjectContext() const noexcept { return context_; }
    const QString& entityName() const noexcept { return entityName_; }

    // ---- content
    const Predicate& filterPredicate() const noexcept { return filter_; }
    // Replaces the filter and rearranges.
    void setFilterPredicate(const Predicate& predicate);
    // Takes the filter from the document's filters and follows it whenever it is rebuilt: key
    // "archivedItemsPredicate", "currentTransactionsPredicate" or "futureTransactionsPredicate".
    // The filters must outlive the controller.
    void followFilter(TransactionFilters* filters, const QString& key);
    const std::vector<ManagedObject*>& arrangedObjects() const noexcept { return arranged_; }
    int count() const noexcept { return static_cast<int>(arranged_.size()); }
    ManagedObject* objectAt(int row) const;
    // The row of a record; -1 when it is not listed.
    int indexOf(const ManagedObject* record) const;
    // Fetches and sorts the whole list again.
    void rearrangeObjects();

    // ---- order
    virtual SortDescriptors defaultSortDescriptors() const;
    const SortDescriptors& sortDescriptors() const noexcept { return sorts_; }
    // The three-state rule over the list a table header produces (see above).
    void setSortDescriptors(const SortDescriptors& proposed);
    // A header click on the column of `keyPath`: the list the header produces, then the rule.
    void sortByColumnKey(const QString& keyPath);
    // No sort order at all (identifier order).
    void removeSort();

    // ---- selection
    const std::vector<ManagedObject*>& selectedObjects() const noexcept { return selection_; }
    QList<int> selectionIndexes() const;
    // Cancels every open pop-up editor, then selects the rows (out-of-range rows are ignored).
    bool setSelectionIndexes(const QList<int>& rows);
    void setSelectedObjects(const std::vector<ManagedObject*>& records);

    // ---- adding
    virtual bool validateAddOfObject(ManagedObject* record) const;
    // A new record of the entity, added as addObject does, in one undo step.
    ManagedObject* add();
    void addObject(ManagedObject* record);

    // ---- deleting
    // Asks for confirmation on the document window; the records at the rows now are deleted
    // when the user chooses "Delete". An empty request does nothing.
    void removeObjectsAtArrangedObjectIndexes(const QList<int>& rows);
    // Deletes the selected rows after the confirmation.
    void remove();
    // The deletion itself: clean-up and delete of each record, one undo group.
    void localRemoveObjects(const std::vector<ManagedObject*>& records);
    // The confirmation sheet now up; null when none.
    QMessageBox* deletionSheet() const;
    static QString deletionMessage(bool archivable);

    // ---- values read by the panes' controls
    bool hasExactlyOneUnarchivedSelectedItem() const;
    bool hasMoreThanOneUnarchivedItem() const;
    bool hasMoreThanOneUnarchivedSelectedItem() const;

    // ---- connections
    QAbstractItemView* associatedTableView() const { return table_; }
    void setAssociatedTableView(QAbstractItemView* view);
    ViewController* viewController() const;
    void setViewController(ViewController* pane);
    // The window the deletion sheet opens on (the document window); the table's window when
    // none is set.
    void setDocumentWindow(QWidget* window);
    QWidget* documentWindow() const;

Q_SIGNALS:
    void aboutToRearrange();
    void rearranged();
    void rowAboutToBeInserted(int row);
    void rowInserted(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);
    void rowAboutToMove(int from, int to); // `to` as QAbstractItemModel::beginMoveRows counts it
    void rowMoved();
    void rowChanged(int row);
    void selectionChanged();
    void sortDescriptorsChanged();
    // After a confirmed deletion (the pane re-reads the lists of payment sources).
    void objectsDeleted();

private:
    bool lessThan(const ManagedObject* a, const ManagedObject* b) const;
    // Sorts the list by the descriptors, then identifier (each value read once; the sort
    // compares integer ranks).
    void sortArranged();
    // A new order of the same records.
    void resort();
    // Sorts by the first descriptor alone, keeping the present order among its ties.
    void sortByFirstDescriptor();
    // The row where a record belongs in the arranged order.
    int insertionRow(const ManagedObject* record) const;
    bool belongs(const ManagedObject* record) const;
    void insertRecord(ManagedObject* record);
    void removeRow(int row);
    void placeChangedRecord(int row);
    void contextChanged(const ChangeNotice& notice);
    bool sortsThroughRelationships() const;

    Context* context_;
    QString entityName_;
    Predicate filter_;
    SortDescriptors sorts_;
    std::vector<ManagedObject*> arranged_;
    std::vector<ManagedObject*> selection_;
    std::uint64_t listenerToken_ = 0;
    TransactionFilters* followed_ = nullptr;
    std::uint64_t followToken_ = 0;
    QPointer<QAbstractItemView> table_;
    QPointer<QObject> viewController_;
    QPointer<QWidget> documentWindow_;
    QPointer<QWidget> sheet_;
};

} // namespace vz
