#pragma once
// The Qt item model of a list controller shown as an outline: the arranged records are the
// top-level rows, and each one's records under a to-many key (in "order") are its children.
// Top-level rows follow the controller row by row, as the table model does; a record's
// children are read when first shown and read again when its to-many key changes, and a
// changed child repaints its own row only.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <QAbstractItemModel>

#include "app/ui/RecordTableModel.h"

namespace vz {

class ArrayController;
class ManagedObject;
struct ChangeNotice;

class RecordTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    RecordTreeModel(ArrayController* controller, std::vector<RecordColumn> columns, QString childrenKey,
                    QObject* parent = nullptr);
    ~RecordTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // The record of an index (top-level or child).
    ManagedObject* recordAt(const QModelIndex& index) const;

private:
    const std::vector<ManagedObject*>& childrenOf(ManagedObject* parent) const;
    std::vector<ManagedObject*> readChildren(ManagedObject* parent) const;
    void contextChanged(const ChangeNotice& notice);

    ArrayController* controller_;
    std::vector<RecordColumn> columns_;
    QString childrenKey_;
    // Children of the top-level records shown so far; a child index carries its parent record.
    mutable std::unordered_map<ManagedObject*, std::vector<ManagedObject*>> children_;
    std::uint64_t listenerToken_ = 0;
};

} // namespace vz
