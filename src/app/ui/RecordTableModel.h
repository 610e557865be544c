#pragma once
// The Qt item model of a list controller: one row per arranged record, one column per key
// path. It follows the controller's announcements row by row (insert, remove, move, change),
// so a refresh after one edit repaints only that row, and it keeps a table's selection, sort
// indicator and header clicks in step with the controller.

#include <functional>
#include <vector>

#include <QAbstractTableModel>
#include <QPointer>
#include <QString>

#include "platform/Value.h"

class QAbstractItemView;
class QTableView;

namespace vz {

class ArrayController;

struct RecordColumn {
    QString keyPath;
    QString title;
    // The cell text of a value; the canonical text when empty.
    std::function<QString(const Value&)> format;
    bool editable = false;
    // Reads the text the user typed back into a value; the text itself when empty.
    std::function<Value(const QString&)> parse;
};

class RecordTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    RecordTableModel(ArrayController* controller, std::vector<RecordColumn> columns,
                     QObject* parent = nullptr);

    ArrayController* controller() const { return controller_; }
    const std::vector<RecordColumn>& columns() const noexcept { return columns_; }
    int columnForKeyPath(const QString& keyPath) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Writes the value through the record's setter as one undo step; a refused value leaves
    // the record as it was and shows the alert.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // A header click: the controller's three-state sort by that column.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Connects a table: this model, header clicks to the three-state sort, the sort indicator,
    // the selection in both directions and the table's delete key to the confirmed deletion.
    void attachView(QTableView* view);

private:
    void showSortIndicator();
    void selectionFromController();

    ArrayController* controller_;
    std::vector<RecordColumn> columns_;
    QPointer<QTableView> view_;
    bool syncing_ = false;
};

} // namespace vz
