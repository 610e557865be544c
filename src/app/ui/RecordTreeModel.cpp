/*
 * Presents a controller's arranged records as a two-level outline. An index with a null internal
 * pointer is a top-level row, answered by the controller. A child index holds its parent record
 * there, and its row is a position in that parent's list in children_. Controller signals are
 * turned into Qt's begin and end calls for the top level, while notices from the context keep the
 * cached child lists current. Lists enter the cache on demand, through index and rowCount.
 */
#include "app/ui/RecordTreeModel.h"

#include "app/ui/ArrayController.h"
#include "model/ManagedVedazazObject.h"
#include "platform/store/Context.h"
#include "widgets/kit/TableViews.h"

namespace vz {

RecordTreeModel::RecordTreeModel(ArrayController* controller, std::vector<RecordColumn> columns,
                                 QString childrenKey, QObject* parent)
    : QAbstractItemModel(parent), controller_(controller), columns_(std::move(columns)),
      childrenKey_(std::move(childrenKey)) {
    // The cache is emptied inside the reset, when views have already been told that their indexes
    // are void, so children are read afresh afterwards.
    connect(controller_, &ArrayController::aboutToRearrange, this, [this] {
        beginResetModel();
        children_.clear();
    });
    connect(controller_, &ArrayController::rearranged, this, [this] { endResetModel(); });
    connect(controller_, &ArrayController::rowAboutToBeInserted, this,
            [this](int row) { beginInsertRows({}, row, row); });
    connect(controller_, &ArrayController::rowInserted, this, [this] { endInsertRows(); });
    // The cache entry has to go here, while objectAt(row) still names the leaving record; once the
    // row is gone, the same number would name its successor.
    connect(controller_, &ArrayController::rowAboutToBeRemoved, this, [this](int row) {
        beginRemoveRows({}, row, row);
        children_.erase(controller_->objectAt(row));
    });
    connect(controller_, &ArrayController::rowRemoved, this, [this] { endRemoveRows(); });
    // Both numbers go to Qt unchanged, so the signal must use Qt's counting: "to" is the row the
    // record lands in front of, counted before the move. Moving row 1 to just after row 3 is from
    // 1, to 4.
    connect(controller_, &ArrayController::rowAboutToMove, this,
            [this](int from, int to) { beginMoveRows({}, from, from, {}, to); });
    connect(controller_, &ArrayController::rowMoved, this, [this] { endMoveRows(); });
    connect(controller_, &ArrayController::rowChanged, this,
            [this](int row) { Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1)); });
    // After the controller's own listener, which was added first.
    listenerToken_ = controller_->managedObjectContext()->addChangeListener(
        [this](const ChangeNotice& notice) { contextChanged(notice); });
}

// The listener captures this, so it must be removed before the model goes. The controller and its
// context have to be alive at this point.
RecordTreeModel::~RecordTreeModel() {
    controller_->managedObjectContext()->removeChangeListener(listenerToken_);
}

// Child row numbers are positions in the vector returned here, so filtering and sorting both
// happen before anyone sees it.
std::vector<ManagedObject*> RecordTreeModel::readChildren(ManagedObject* parent) const {
    const RecordSet& members = parent->toMany(childrenKey_);
    std::vector<ManagedObject*> kids(members.begin(), members.end());
    std::erase_if(kids, [](const ManagedObject* r) { return r->isDeleted(); });
    sortRecords(kids, ManagedVedazazObject::descriptorToSortInOrder());
    return kids;
}

// Fills the cache on first use, even from const callers. A childless record gets an empty entry,
// so it is not read again on each question. The reference holds until that entry is erased or the
// cache is cleared.
const std::vector<ManagedObject*>& RecordTreeModel::childrenOf(ManagedObject* parent) const {
    auto it = children_.find(parent);
    if (it == children_.end()) it = children_.emplace(parent, readChildren(parent)).first;
    return it->second;
}

// Handles an updated record in two roles: as a parent whose cached list is out of date, or as a
// child whose row needs repainting. A parent with no cache entry needs no re-read, since its list
// will be fetched when asked for.
void RecordTreeModel::contextChanged(const ChangeNotice& notice) {
    for (const ChangeNotice::Update& update : notice.updated) {
        const auto cached = children_.find(update.object);
        if (cached != children_.end() && update.keys.contains(childrenKey_)) {
            // The record's children changed: its child rows are read again.
            const int row = controller_->indexOf(update.object);
            // A record the controller does not arrange has no row, so there is no parent index to
            // announce changes under.
            if (row < 0) continue;
            const QModelIndex parentIndex = index(row, 0);
            // The list is replaced in two announced steps: going from 3 children to 4 removes rows
            // 0 to 2, then inserts rows 0 to 3. The emptied entry stays in the map, so rowCount
            // answers 0 in between instead of reading the new children early. Empty lists skip
            // their step because Qt accepts no range ending at -1.
            if (!cached->second.empty()) {
                beginRemoveRows(parentIndex, 0, static_cast<int>(cached->second.size()) - 1);
                cached->second.clear();
                endRemoveRows();
            }
            std::vector<ManagedObject*> kids = readChildren(update.object);
            if (!kids.empty()) {
                beginInsertRows(parentIndex, 0, static_cast<int>(kids.size()) - 1);
                children_[update.object] = std::move(kids);
                endInsertRows();
            }
            continue;
        }
        // The notice does not say who the parent is, so the cached lists are searched for the
        // record.
        for (auto& [parentRecord, kids] : children_) {
            const auto at = std::find(kids.begin(), kids.end(), update.object);
            if (at == kids.end()) continue;
            const int parentRow = controller_->indexOf(parentRecord);
            const int row = static_cast<int>(at - kids.begin());
            if (parentRow >= 0) {
                Q_EMIT dataChanged(index(row, 0, index(parentRow, 0)),
                                   index(row, columnCount() - 1, index(parentRow, 0)));
            }
        }
    }
}

QModelIndex RecordTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= columnCount()) return {};
    if (!parent.isValid()) {
        return row < controller_->count() ? createIndex(row, column, nullptr) : QModelIndex();
    }
    // A non-null pointer marks the parent as a child row itself, and child rows have no children.
    if (parent.internalPointer() != nullptr) return {}; // two levels only
    ManagedObject* parentRecord = controller_->objectAt(parent.row());
    if (parentRecord == nullptr || row >= static_cast<int>(childrenOf(parentRecord).size())) return {};
    return createIndex(row, column, parentRecord);
}

// The parent's row is looked up on each call rather than stored, so child indexes stay right when
// a top-level record moves from row 2 to row 5. Column 0 follows Qt's convention that children
// hang from the first column.
QModelIndex RecordTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalPointer() == nullptr) return {};
    const int row = controller_->indexOf(static_cast<ManagedObject*>(child.internalPointer()));
    return row < 0 ? QModelIndex() : createIndex(row, 0, nullptr);
}

int RecordTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return controller_->count();
    if (parent.column() > 0 || parent.internalPointer() != nullptr) return 0;
    ManagedObject* record = controller_->objectAt(parent.row());
    return record == nullptr ? 0 : static_cast<int>(childrenOf(record).size());
}

int RecordTreeModel::columnCount(const QModelIndex&) const {
    return static_cast<int>(columns_.size());
}

// For a child index this consults only the cache and uses the pointer as a lookup key without
// dereferencing it. An index whose parent entry is gone, or whose row is past the end, gives null.
ManagedObject* RecordTreeModel::recordAt(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    if (index.internalPointer() == nullptr) return controller_->objectAt(index.row());
    const auto it = children_.find(static_cast<ManagedObject*>(index.internalPointer()));
    if (it == children_.end() || index.row() >= static_cast<int>(it->second.size())) return nullptr;
    return it->second[static_cast<std::size_t>(index.row())];
}

QVariant RecordTreeModel::data(const QModelIndex& index, int role) const {
    ManagedObject* record = recordAt(index);
    if (record == nullptr) return {};
    const RecordColumn& column = columns_[static_cast<std::size_t>(index.column())];
    switch (role) {
    case Qt::DisplayRole: {
        const Value value = record->valueForKeyPath(column.keyPath);
        return column.format ? column.format(value) : canonicalText(value);
    }
    case Qt::ToolTipRole: {
        const auto* object = dynamic_cast<const ManagedVedazazObject*>(record);
        const std::optional<QString> tip = object ? object->tooltip() : std::nullopt;
        return tip ? QVariant(*tip) : QVariant();
    }
    case kRecordRole:
        // The record travels as a plain integer, so the reader must take it out as quintptr and
        // cast it back; no ownership goes with it.
        return QVariant::fromValue(reinterpret_cast<quintptr>(record));
    default:
        return {};
    }
}

QVariant RecordTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole) return columns_[static_cast<std::size_t>(section)].title;
    if (role == kKeyPathRole) return columns_[static_cast<std::size_t>(section)].keyPath;
    return {};
}

} // namespace vz
