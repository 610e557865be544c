/*
 * Presents the controller's arranged records as a flat Qt table, with one column per record key
 * path. The model keeps no copy of the rows: counts and cell values are read from the controller
 * on demand, and the controller's signals are turned into Qt's begin/end notifications. Edits,
 * header clicks and view selections go the other way, into the record or the controller, and the
 * table is redrawn from the signals that follow. A flag shared by both selection directions stops
 * one from echoing the other.
 */
#include "app/ui/RecordTableModel.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

#include "app/ui/ArrayController.h"
#include "model/ManagedVedazazObject.h"
#include "platform/CatchBoundary.h"
#include "platform/store/UndoManager.h"
#include "widgets/kit/TableViews.h"

namespace vz {

RecordTableModel::RecordTableModel(ArrayController* controller, std::vector<RecordColumn> columns,
                                   QObject* parent)
    : QAbstractTableModel(parent), controller_(controller), columns_(std::move(columns)) {
    // Each begin call needs its matching end call, with the controller changing its list between
    // the two signals, because rowCount reads that list live.
    connect(controller_, &ArrayController::aboutToRearrange, this, [this] { beginResetModel(); });
    connect(controller_, &ArrayController::rearranged, this, [this] { endResetModel(); });
    connect(controller_, &ArrayController::rowAboutToBeInserted, this,
            [this](int row) { beginInsertRows({}, row, row); });
    connect(controller_, &ArrayController::rowInserted, this, [this] { endInsertRows(); });
    connect(controller_, &ArrayController::rowAboutToBeRemoved, this,
            [this](int row) { beginRemoveRows({}, row, row); });
    connect(controller_, &ArrayController::rowRemoved, this, [this] { endRemoveRows(); });
    // The target counts rows before the move: taking row 2 down to finish at row 5 passes 6, while
    // taking row 5 up to row 2 passes 2.
    connect(controller_, &ArrayController::rowAboutToMove, this,
            [this](int from, int to) { beginMoveRows({}, from, from, {}, to); });
    connect(controller_, &ArrayController::rowMoved, this, [this] { endMoveRows(); });
    connect(controller_, &ArrayController::rowChanged, this,
            [this](int row) { Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1)); });
    connect(controller_, &ArrayController::sortDescriptorsChanged, this, [this] { showSortIndicator(); });
    connect(controller_, &ArrayController::selectionChanged, this, [this] { selectionFromController(); });
}

// Returns the first match, or -1, which the header also takes as "no sorted section".
int RecordTableModel::columnForKeyPath(const QString& keyPath) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].keyPath == keyPath) return static_cast<int>(i);
    }
    return -1;
}

int RecordTableModel::rowCount(const QModelIndex& parent) const {
    // Only the invisible root has rows; a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : controller_->count();
}

int RecordTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
    ManagedObject* record = controller_->objectAt(index.row());
    if (record == nullptr || index.column() < 0 || index.column() >= columnCount()) return {};
    const RecordColumn& column = columns_[static_cast<std::size_t>(index.column())];
    switch (role) {
    case Qt::DisplayRole:
    // Display and edit share one text, so an editor opens on the formatted value and a column's
    // parse function must accept what its format function produces.
    case Qt::EditRole: {
        const Value value = record->valueForKeyPath(column.keyPath);
        return column.format ? column.format(value) : canonicalText(value);
    }
    case Qt::ToolTipRole: {
        const auto* object = dynamic_cast<const ManagedVedazazObject*>(record);
        if (object == nullptr) return {};
        const std::optional<QString> tip = object->tooltip();
        return tip ? QVariant(*tip) : QVariant();
    }
    case Qt::AccessibleTextRole:
        return column.title + QStringLiteral(": ") + data(index, Qt::DisplayRole).toString();
    case kRecordRole:
        // The pointer travels as an integer that the reader must cast back, and it is good only
        // while the record stays in the list.
        return QVariant::fromValue(reinterpret_cast<quintptr>(record));
    default:
        return {};
    }
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    if (role == Qt::DisplayRole) return columns_[static_cast<std::size_t>(section)].title;
    if (role == kKeyPathRole) return columns_[static_cast<std::size_t>(section)].keyPath;
    return {};
}

Qt::ItemFlags RecordTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Validity is tested first because the column is then used as an unchecked subscript.
    if (index.isValid() && columns_[static_cast<std::size_t>(index.column())].editable)
        f |= Qt::ItemIsEditable;
    return f;
}

bool RecordTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    ManagedObject* record = controller_->objectAt(index.row());
    if (record == nullptr) return false;
    const RecordColumn& column = columns_[static_cast<std::size_t>(index.column())];
    const QString text = value.toString();
    return guarded([&] {
        // Parsing comes before the undo guard is opened, so text that makes the parser throw
        // starts no user action and leaves the record untouched.
        const Value stored = column.parse ? column.parse(text) : Value(text);
        UserActionGuard action(controller_->managedObjectContext()->undoManager());
        // No dataChanged is emitted here; the repaint comes from the controller's rowChanged, or
        // from a move if the new value changes the record's place.
        record->setValueForKeyPath(column.keyPath, stored);
    });
}

// The requested direction is ignored because the controller derives the next state from its
// present descriptors.
void RecordTableModel::sort(int column, Qt::SortOrder order) {
    (void)order;
    if (column < 0 || column >= columnCount()) return;
    controller_->sortByColumnKey(columns_[static_cast<std::size_t>(column)].keyPath);
}

void RecordTableModel::attachView(QTableView* view) {
    view_ = view;
    // This must precede the selectionModel() connection below, since setting a model gives the
    // view a new selection model.
    view->setModel(this);
    controller_->setAssociatedTableView(view);
    QHeaderView* header = view->horizontalHeader();
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) { sort(section); });
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (syncing_ || !view_) return;
        QList<int> rows;
        // selectedRows reports only rows selected across their full width, which is why
        // selectionFromController selects from the first column to the last.
        for (const QModelIndex& index : view_->selectionModel()->selectedRows())
            rows << index.row();
        syncing_ = true;
        controller_->setSelectionIndexes(rows);
        syncing_ = false;
    });
    if (auto* copyable = qobject_cast<CopyableTableView*>(view)) {
        connect(copyable, &CopyableTableView::deleteRequested, controller_,
                [this] { controller_->remove(); });
    }
    // Signals sent before a view was attached were ignored, so the present sort and selection are
    // brought over once here.
    showSortIndicator();
    selectionFromController();
}

void RecordTableModel::showSortIndicator() {
    if (!view_) return;
    QHeaderView* header = view_->horizontalHeader();
    const SortDescriptors& sorts = controller_->sortDescriptors();
    const SortDescriptors defaults = controller_->defaultSortDescriptors();
    const bool isDefault = sorts == defaults;
    // The default order shows no arrow even if its key path has a column. With the default "order"
    // ascending the section is -1; sorting by the key path of column 2 gives section 2 with the
    // arrow of the first descriptor. A key path without a column also gives -1.
    const int column = sorts.empty() || isDefault ? -1 : columnForKeyPath(sorts.front().keyPath());
    header->setSortIndicator(column, !sorts.empty() && sorts.front().ascending() ? Qt::AscendingOrder
                                                                                 : Qt::DescendingOrder);
}

void RecordTableModel::selectionFromController() {
    if (syncing_ || !view_ || !view_->selectionModel()) return;
    syncing_ = true;
    QItemSelection selection;
    for (int row : controller_->selectionIndexes()) {
        selection.select(index(row, 0), index(row, columnCount() - 1));
    }
    // The rows are gathered first and applied in one call, so the old selection is replaced in a
    // single change; an empty list clears it.
    view_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncing_ = false;
}

} // namespace vz
