#pragma once
// Minimal versions of the report table, its row filter, the include menu button and the plan
// selector, so that the report pane builds and runs on its own. Each has the interface of the
// real class; the real ones replace this file.

#include <QAbstractTableModel>
#include <QPushButton>

#include "model/ReportRow.h"
#include "widgets/kit/TableViews.h"

namespace vz {

class Document;

// The rows that pass the row filter: here every row.
ReportRows visibleReportRows(const ReportRows& rows, const Document& document);

// The rows shown by the report table: date, event, amount and balance.
class ReportRowModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ReportRowModel(QObject* parent = nullptr);
    void setRows(ReportRows visibleRows);
    const ReportRows& rows() const noexcept { return rows_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    ReportRows rows_;
};

class ReportView : public CopyableTableView {
    Q_OBJECT
public:
    explicit ReportView(QWidget* parent = nullptr);
    void setDocument(Document* document) { document_ = document; }
    void buildColumns() {}
    void redisplayColumns() {}
    ReportRowModel* rowModel() const noexcept { return model_; }

private:
    Document* document_ = nullptr;
    ReportRowModel* model_;
};

// Chooses which accounts' and items' rows the table shows: here no choices.
class ReportIncludeButton : public QPushButton {
    Q_OBJECT
public:
    explicit ReportIncludeButton(Document& document, QWidget* parent = nullptr);

Q_SIGNALS:
    void choicesChanged();
};

// Chooses the payoff order from a menu of every order's name; -1 until one is chosen.
class ReportSelectorButton : public QPushButton {
    Q_OBJECT
public:
    explicit ReportSelectorButton(Document& document, QWidget* parent = nullptr);
    int reportIndex() const noexcept { return index_; }
    void chooseReport(int order);

Q_SIGNALS:
    void reportChosen(int order);

private:
    int index_ = -1;
};

} // namespace vz
