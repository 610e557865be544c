#include "app/ui/report/ReportStandIns.h"

#include <QMenu>

#include "engine/PayoffPlans.h"
#include "platform/DateFormatters.h"
#include "platform/NumberFormatters.h"

namespace vz {

ReportRows visibleReportRows(const ReportRows& rows, const Document&) {
    return rows;
}

ReportRowModel::ReportRowModel(QObject* parent) : QAbstractTableModel(parent) {}

void ReportRowModel::setRows(ReportRows visibleRows) {
    beginResetModel();
    rows_ = std::move(visibleRows);
    endResetModel();
}

int ReportRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ReportRowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 4;
}

QVariant ReportRowModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const ReportRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case 0:
        return row.date ? dateFormatter().stringFromDate(*row.date) : QString();
    case 1:
        return row.event.value_or(QString());
    case 2:
        return row.amount ? formatCurrency(*row.amount) : QString();
    default:
        return row.finalBalance ? formatCurrency(*row.finalBalance) : QString();
    }
}

QVariant ReportRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    static const QStringList titles{QStringLiteral("Date"), QStringLiteral("Event"), QStringLiteral("Amount"),
                                    QStringLiteral("Balance")};
    return titles.value(section);
}

ReportView::ReportView(QWidget* parent) : CopyableTableView(parent), model_(new ReportRowModel(this)) {
    setModel(model_);
}

ReportIncludeButton::ReportIncludeButton(Document&, QWidget* parent) : QPushButton(parent) {
    setText(QStringLiteral("&Include"));
}

ReportSelectorButton::ReportSelectorButton(Document&, QWidget* parent) : QPushButton(parent) {
    auto* menu = new QMenu(this);
    const QStringList names = plans::availableReports();
    for (int order = 0; order < names.size(); ++order)
        menu->addAction(names[order], this, [this, order] { chooseReport(order); });
    setMenu(menu);
    setText(QStringLiteral("Choose a plan"));
}

void ReportSelectorButton::chooseReport(int order) {
    index_ = order;
    setText(plans::nameOfReport(order));
    Q_EMIT reportChosen(order);
}

} // namespace vz
