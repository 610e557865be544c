#include "app/ui/report/ReportView.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "app/Document.h"
#include "app/MetadataKeys.h"
#include "model/ColorHelpers.h"
#include "platform/CatchBoundary.h"
#include "platform/DateFormatters.h"
#include "platform/NumberFormatters.h"
#include "platform/ScopeGuard.h"

namespace vz {

namespace {

const QString kVisibleColumns = QStringLiteral("visibleReportColumns");
const QString kColumnOrder = QStringLiteral("reportColumnOrder");
const QString kColumnWidths = QStringLiteral("reportColumnWidths");
const QString kColumnsResource = QStringLiteral(":/report/reportColumns.json");
// The band's right corners are rounded (top-right and bottom-right).
constexpr std::int64_t kBandCorners = corner_flags::kTopRightRounded | corner_flags::kBottomRightRounded;
constexpr double kBandRadius = 8.0;
constexpr double kColumnSpacing = 2.9;

QString visibilityKey(const QString& identifier) {
    return identifier + QStringLiteral("-Visibility");
}

QString formatted(const Value& value, ReportColumn::Formatter formatter) {
    if (formatter == ReportColumn::Formatter::Date) {
        if (const std::optional<Day> day = value.toDay()) return dateFormatter().stringFromDate(*day);
    }
    if (formatter == ReportColumn::Formatter::Currency && value.type() != Value::Type::String) {
        if (const std::optional<Decimal> amount = value.toDecimal()) return formatCurrency(*amount);
    }
    return canonicalText(value);
}

// Paints a row's band where it crosses one cell.
void paintBand(QPainter& painter, const QRect& cell, const QRect& row, const ReportRowBand& band) {
    const double width = row.width() * band.fraction;
    if (width <= 0.0) return;
    const QRectF rect(row.x(), row.y(), width, row.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(cell, Qt::IntersectClip);
    painter.setClipPath(bezierPathWithRoundedRect(rect, kBandRadius, kBandCorners), Qt::IntersectClip);
    for (int i = 0; i < kTintLines; ++i)
        painter.fillRect(QRectF(rect.x(), rect.y() + i, width, 1.0), tintLineColor(band.color, i));
    painter.restore();
}

// Draws the cells over their row's band, with the text-colour guard and black text on
// selected rows.
class ReportRowDelegate : public QStyledItemDelegate {
public:
    explicit ReportRowDelegate(ReportView* view) : QStyledItemDelegate(view), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const ReportRowModel* model = view_->rowModel();
        const ReportRow* row = model->rowAt(index.row());
        const std::optional<ReportRowBand> band = row ? reportRowBand(*row, colorCoded_) : std::nullopt;
        const bool selected = (opt.state & QStyle::State_Selected) != 0;

        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
        if (band) {
            const int rowWidth = std::max(view_->horizontalHeader()->length(), view_->viewport()->width());
            const QRect rowRect(-view_->horizontalHeader()->offset(), opt.rect.y(), rowWidth,
                                opt.rect.height());
            paintBand(*painter, opt.rect, rowRect, *band);
        }
        const std::optional<QColor> cellColor = model->textColor(index);
        const std::optional<QColor> text = reportCellTextColor(cellColor, band, selected);
        if (text && text != cellColor) opt.palette.setColor(QPalette::Text, *text);
        opt.state &= ~QStyle::State_Selected;
        opt.backgroundBrush = Qt::NoBrush;
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    }

    // Read once per paint of the table, not per cell.
    void setColorCoded(bool colorCoded) { colorCoded_ = colorCoded; }

private:
    ReportView* view_;
    bool colorCoded_ = false;
};

} // namespace

// ---- columns and bands

std::vector<ReportColumn> reportColumnsFromJson(const QByteArray& definition) {
    std::vector<ReportColumn> columns;
    const QJsonDocument json = QJsonDocument::fromJson(definition);
    for (const QJsonValue& entry : json.array()) {
        const QJsonObject object = entry.toObject();
        ReportColumn column;
        column.identifier = object.value(QStringLiteral("identifier")).toString();
        if (column.identifier.isEmpty()) continue;
        column.title = object.value(QStringLiteral("title")).toString();
        const QString formatter = object.value(QStringLiteral("formatter")).toString();
        if (formatter == QLatin1String("NSDateFormatter")) column.formatter = ReportColumn::Formatter::Date;
        if (formatter == QLatin1String("NSNumberFormatter"))
            column.formatter = ReportColumn::Formatter::Currency;
        column.valueKey = object.value(QStringLiteral("value")).toString();
        column.textColorKey = object.value(QStringLiteral("textColor")).toString();
        const QJsonValue visible = object.value(QStringLiteral("visible"));
        if (visible.isDouble()) column.visible = Value(static_cast<long long>(visible.toDouble()));
        if (visible.isBool()) column.visible = Value(visible.toBool() ? 1 : 0);
        columns.push_back(std::move(column));
    }
    return columns;
}

std::optional<ReportRowBand> reportRowBand(const ReportRow& row, bool colorCodedRows) {
    if (row.paidOff.has_value() && !colorCodedRows) return ReportRowBand{QColor(Qt::blue), 1.0};
    if (row.outOfMoney.has_value()) return ReportRowBand{QColor(Qt::red), 1.0};
    const ReportRowDetails& details = row.details();
    if (row.isDebt.value_or(false) && colorCodedRows && details.debt_color) {
        const double outstanding = details.percentOutstanding ? details.percentOutstanding->toDouble() : 0.0;
        return ReportRowBand{*details.debt_color,
                             std::isfinite(outstanding) ? std::clamp(outstanding, 0.0, 1.0) : 0.0};
    }
    return std::nullopt;
}

std::optional<QColor> reportCellTextColor(const std::optional<QColor>& cellColor,
                                          const std::optional<ReportRowBand>& band, bool selected) {
    if (selected || (band && cellColor && isSimilarTo(*cellColor, band->color))) return QColor(Qt::black);
    return cellColor;
}

// ---- ReportRowModel

ReportRowModel::ReportRowModel(QObject* parent) : QAbstractTableModel(parent) {}

void ReportRowModel::setColumns(std::vector<ReportColumn> columns) {
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
}

void ReportRowModel::setRows(ReportRows visibleRows) {
    beginResetModel();
    rows_ = std::move(visibleRows);
    endResetModel();
}

const ReportRow* ReportRowModel::rowAt(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? &rows_[static_cast<std::size_t>(row)] : nullptr;
}

std::optional<QColor> ReportRowModel::textColor(const QModelIndex& index) const {
    const ReportRow* row = rowAt(index.row());
    if (row == nullptr || index.column() < 0 || index.column() >= columnCount()) return std::nullopt;
    const QString& key = columns_[static_cast<std::size_t>(index.column())].textColorKey;
    if (key.isEmpty()) return std::nullopt;
    return colorFromValue(row->value(key));
}

int ReportRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ReportRowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ReportRowModel::data(const QModelIndex& index, int role) const {
    const ReportRow* row = rowAt(index.row());
    if (row == nullptr || index.column() < 0 || index.column() >= columnCount()) return {};
    const ReportColumn& column = columns_[static_cast<std::size_t>(index.column())];
    switch (role) {
    case Qt::DisplayRole:
        return column.valueKey.isEmpty() ? QString()
                                         : formatted(row->value(column.valueKey), column.formatter);
    case Qt::ForegroundRole:
        if (const std::optional<QColor> color = textColor(index)) return *color;
        return {};
    case Qt::TextAlignmentRole:
        if (column.formatter == ReportColumn::Formatter::Currency) {
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        }
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant ReportRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    const ReportColumn& column = columns_[static_cast<std::size_t>(section)];
    if (role == Qt::DisplayRole) return column.title;
    if (role == kKeyPathRole) return column.identifier;
    return {};
}

// ---- ReportCornerView

ReportCornerView::ReportCornerView(ReportView* reportView)
    : QWidget(reportView), reportView_(reportView), icon_(QStringLiteral(":/report/cornerView.png")) {
    setToolTip(QStringLiteral("change sort columns"));
    setAccessibleName(QStringLiteral("Report columns"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
}

QSize ReportCornerView::sizeHint() const {
    return {16, 16};
}

void ReportCornerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect box((width() - 16) / 2, (height() - 16) / 2, 16, 16);
    icon_.paint(&painter, box);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void ReportCornerView::popUpMenu() {
    if (reportView_ == nullptr) return;
    QMenu* menu = reportView_->columnMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(QPoint(0, height())));
}

void ReportCornerView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        popUpMenu();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ReportCornerView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        popUpMenu();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- ReportView

ReportView::ReportView(QWidget* parent)
    : CopyableTableView(parent), model_(new ReportRowModel(this)), corner_(new ReportCornerView(this)) {
    setModel(model_);
    setItemDelegate(new ReportRowDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint& at) { popUpColumnMenu(horizontalHeader()->mapToGlobal(at)); });
    connect(header, &QHeaderView::sectionResized, this, &ReportView::columnResized);
    connect(header, &QHeaderView::sectionMoved, this, &ReportView::columnMoved);
}

void ReportView::setDocument(Document* document) {
    document_ = document;
}

bool ReportView::colorCodedRows() const {
    return document_ != nullptr && metadata::colorCodedRows(*document_);
}

ValueMap ReportView::visibilityDictionary() const {
    return document_ ? metadata::dictionary(*document_, kVisibleColumns) : ValueMap();
}

bool ReportView::isShown(const ValueMap& visibility, const QString& identifier) const {
    const auto it = visibility.find(identifier);
    return it != visibility.end() && it->second.toBool().value_or(false);
}

void ReportView::buildColumns() {
    QFile file(kColumnsResource);
    buildColumns(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
}

void ReportView::buildColumns(const QByteArray& definition) {
    std::vector<ReportColumn> columns = reportColumnsFromJson(definition);
    defaultColumns_.clear();
    for (const ReportColumn& column : columns)
        defaultColumns_[visibilityKey(column.identifier)] = column.visible;
    {
        FlagScope laying(laying_, true);
        model_->setColumns(std::move(columns));
    }
    if (document_ != nullptr) {
        ValueMap visibility = visibilityDictionary();
        for (const ReportColumn& column : allTableColumns()) {
            if (visibility.count(column.identifier) == 0)
                visibility[column.identifier] = Value(column.visible.toInteger().value_or(0));
        }
        document_->setMetadataValue(Value(std::move(visibility)), kVisibleColumns);
    }
    redisplayColumns();
}

void ReportView::setLastColumnOnly(bool lastOnly) {
    lastColumnOnly_ = lastOnly;
    horizontalHeader()->setStretchLastSection(lastOnly);
}

void ReportView::redisplayColumns() {
    FlagScope laying(laying_, true);
    QHeaderView* header = horizontalHeader();
    const std::vector<ReportColumn>& columns = allTableColumns();
    const ValueMap visibility = visibilityDictionary();
    const ValueMap widths = document_ ? metadata::dictionary(*document_, kColumnWidths) : ValueMap();
    setLastColumnOnly(!widths.empty());

    // The order: stored identifiers in stored order, the columns the order does not name in
    // resource order around the first stored one.
    std::vector<int> order;
    std::vector<bool> placed(columns.size(), false);
    QStringList stored;
    if (document_ != nullptr) {
        for (const Value& identifier : document_->metadataValueForKey(kColumnOrder).toList()) {
            if (const std::optional<QString> text = identifier.toString()) stored << *text;
        }
    }
    QStringList seen;
    for (const QString& identifier : stored) {
        if (seen.contains(identifier)) continue;
        seen << identifier;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const bool named = columns[i].identifier == identifier;
            if (placed[i] || (!named && stored.contains(columns[i].identifier))) continue;
            order.push_back(static_cast<int>(i));
            placed[i] = true;
        }
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!placed[i]) order.push_back(static_cast<int>(i));
    }

    int shown = 0;
    for (int column : order)
        shown += isShown(visibility, columns[static_cast<std::size_t>(column)].identifier) ? 1 : 0;
    layoutWidth_ = viewport()->width();
    for (int visual = 0; visual < static_cast<int>(order.size()); ++visual) {
        const int logical = order[static_cast<std::size_t>(visual)];
        const int from = header->visualIndex(logical);
        if (from != visual) header->moveSection(from, visual);
        const ReportColumn& column = columns[static_cast<std::size_t>(logical)];
        const bool visible = isShown(visibility, column.identifier);
        header->setSectionHidden(logical, !visible);
        if (!visible) continue;
        const auto width = widths.find(column.identifier);
        if (width != widths.end() && width->second.toDouble()) {
            header->resizeSection(logical, static_cast<int>(std::lround(*width->second.toDouble())));
        } else if (widths.empty()) {
            const double share = static_cast<double>(layoutWidth_) / shown - kColumnSpacing;
            header->resizeSection(logical, std::max(header->minimumSectionSize(), static_cast<int>(share)));
        }
    }
}

QStringList ReportView::visibleColumnIdentifiers() const {
    QStringList identifiers;
    const QHeaderView* header = horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            identifiers << allTableColumns()[static_cast<std::size_t>(logical)].identifier;
    }
    return identifiers;
}

void ReportView::storeNewColumnWidth() {
    if (document_ == nullptr) return;
    ValueMap widths;
    const QHeaderView* header = horizontalHeader();
    for (int logical = 0; logical < header->count(); ++logical) {
        if (!header->isSectionHidden(logical))
            widths[allTableColumns()[static_cast<std::size_t>(logical)].identifier] =
                Value(static_cast<double>(header->sectionSize(logical)));
    }
    document_->setMetadataValue(Value(std::move(widths)), kColumnWidths);
    FlagScope laying(laying_, true);
    setLastColumnOnly(true);
}

void ReportView::storeNewColumnOrder() {
    if (document_ == nullptr) return;
    ValueList order;
    for (const QString& identifier : visibleColumnIdentifiers())
        order.emplace_back(identifier);
    document_->setMetadataValue(Value(std::move(order)), kColumnOrder);
}

void ReportView::columnResized() {
    if (!laying_) guarded([&] { storeNewColumnWidth(); });
}

void ReportView::columnMoved() {
    if (!laying_) guarded([&] { storeNewColumnOrder(); });
}

// ---- the column menu

QMenu* ReportView::columnMenu() {
    auto* menu = new QMenu(QStringLiteral("Contextual Menu"), this);
    const ValueMap visibility = visibilityDictionary();
    const std::vector<ReportColumn>& columns = allTableColumns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        QAction* action = menu->addAction(QStringLiteral("   ") + columns[i].title);
        action->setCheckable(true);
        action->setChecked(isShown(visibility, columns[i].identifier));
        const int column = static_cast<int>(i);
        connect(action, &QAction::triggered, this,
                [this, column] { guarded([&] { toggleColumn(column); }); });
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Include all"), this, [this] { guarded([&] { includeAllColumns(); }); });
    menu->addAction(QStringLiteral("Include none"), this, [this] { guarded([&] { includeNoColumns(); }); });
    menu->addAction(QStringLiteral("Include default columns"), this,
                    [this] { guarded([&] { includeDefaultColumns(); }); });
    return menu;
}

void ReportView::setVisibility(const std::function<int(int column)>& shown) {
    if (document_ == nullptr) return;
    ValueMap visibility = visibilityDictionary();
    const std::vector<ReportColumn>& columns = allTableColumns();
    for (std::size_t i = 0; i < columns.size(); ++i)
        visibility[columns[i].identifier] = Value(shown(static_cast<int>(i)));
    document_->setMetadataValue(Value(std::move(visibility)), kVisibleColumns);
    redisplayColumns();
    storeNewColumnOrder();
}

void ReportView::includeAllColumns() {
    setVisibility([](int) { return 1; });
}

void ReportView::includeNoColumns() {
    setVisibility([](int) { return 0; });
}

void ReportView::includeDefaultColumns() {
    setVisibility([this](int column) {
        const QString key = visibilityKey(allTableColumns()[static_cast<std::size_t>(column)].identifier);
        const auto it = defaultColumns_.find(key);
        return it == defaultColumns_.end() ? 0 : static_cast<int>(it->second.toInteger().value_or(0));
    });
}

void ReportView::toggleColumn(int column) {
    if (column < 0 || column >= static_cast<int>(allTableColumns().size())) return;
    const ValueMap visibility = visibilityDictionary();
    const QString& identifier = allTableColumns()[static_cast<std::size_t>(column)].identifier;
    const bool wasShown = isShown(visibility, identifier);
    setVisibility([&](int i) {
        if (i == column) return wasShown ? 0 : 1;
        const auto it = visibility.find(allTableColumns()[static_cast<std::size_t>(i)].identifier);
        return it != visibility.end() && it->second.toBool().value_or(false) ? 1 : 0;
    });
}

void ReportView::popUpColumnMenu(const QPoint& globalPosition) {
    QMenu* menu = columnMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

void ReportView::contextMenuEvent(QContextMenuEvent* event) {
    popUpColumnMenu(event->globalPos());
}

// ---- geometry

void ReportView::resizeEvent(QResizeEvent* event) {
    FlagScope laying(laying_, true);
    const int width = viewport()->width();
    const int delta = width - layoutWidth_;
    layoutWidth_ = width;
    if (!lastColumnOnly_ && delta != 0) {
        // Every shown column takes an equal part of the change.
        QHeaderView* header = horizontalHeader();
        std::vector<int> shown;
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            if (!header->isSectionHidden(logical)) shown.push_back(logical);
        }
        if (!shown.empty()) {
            const int count = static_cast<int>(shown.size());
            const int share = delta / count;
            const int rest = delta % count;
            for (int i = 0; i < count; ++i) {
                const int logical = shown[static_cast<std::size_t>(i)];
                const int size =
                    header->sectionSize(logical) + share + (i < std::abs(rest) ? (rest > 0 ? 1 : -1) : 0);
                header->resizeSection(logical, std::max(header->minimumSectionSize(), size));
            }
        }
    }
    CopyableTableView::resizeEvent(event);
}

void ReportView::updateGeometries() {
    FlagScope laying(laying_, true);
    CopyableTableView::updateGeometries();
    const QRect header = horizontalHeader()->geometry();
    const int side = std::max(16, header.height());
    corner_->setGeometry(header.right() - 16 + 1, header.top(), 16, side);
    corner_->raise();
}

void ReportView::paintEvent(QPaintEvent* event) {
    if (auto* delegate = dynamic_cast<ReportRowDelegate*>(itemDelegate()))
        delegate->setColorCoded(colorCodedRows());
    CopyableTableView::paintEvent(event);
}

} // namespace vz
