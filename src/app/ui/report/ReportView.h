#pragma once
// The report table: the visible rows of a run, one per event, in columns defined by the
// resource ":/report/reportColumns.json" (a JSON array of {"identifier", "title", "formatter",
// "value", "textColor", "visible"}; "formatter" "NSDateFormatter" shows days through the shared
// date formatter, "NSNumberFormatter" amounts through the shared currency formatter).
//
// Columns are built once; afterwards only their visibility, order and widths change, each kept
// per document in the metadata:
// - "visibleReportColumns": identifier to 1 (shown) or 0; building completes it with each
//   column's default, and the corner menu (the button at the header's right end, the header's
//   contextual menu, or the table's from the keyboard) changes it.
// - "reportColumnOrder": identifiers left to right, stored when the user moves a column. Laying
//   out walks the stored identifiers; columns missing from it keep their resource positions
//   relative to the first stored one, an identifier already placed or naming no column is
//   skipped.
// - "reportColumnWidths": identifier to width, stored (visible columns only) when the user
//   resizes a column. While none is stored, every shown column takes the table's width divided by
//   their number, minus 2.9 points, and all columns share a change of the table's width equally;
//   once widths are stored only the last column follows the table.
//
// Row bands: a paid-off row (with colour coding off) is blue, an out-of-money row red, a debt
// row with colour coding on has a band of its debt's colour over its outstanding share (clamped
// to 0..1) of the row's width; 19 one-point lines darkening towards the bottom, clipped to a
// rectangle rounded on its right. A cell whose text colour is close to its band's colour, and
// every cell of a selected row, is drawn in black. The rows themselves are never changed.

#include <functional>
#include <optional>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "model/ReportRow.h"
#include "platform/Value.h"
#include "widgets/kit/TableViews.h"

class QMenu;

namespace vz {

class Document;

// One column of the resource.
struct ReportColumn {
    enum class Formatter { None, Date, Currency };
    QString identifier; // the report row key the column shows; exports look cells up by it
    QString title;      // header text
    Formatter formatter = Formatter::None;
    QString valueKey;     // the row key of the value; none: the column shows nothing
    QString textColorKey; // the row key of the text colour; none: the default colour
    Value visible;        // the resource's "visible"; non-zero shown by default
    bool operator==(const ReportColumn&) const = default;
};

// The columns of a definition (a JSON array); none for a text that is not one. Entries without
// an identifier are skipped.
std::vector<ReportColumn> reportColumnsFromJson(const QByteArray& definition);

// The colour band of a row; none when it has none.
struct ReportRowBand {
    QColor color;
    double fraction = 1.0; // the share of the row's width it covers, 0 to 1
    bool operator==(const ReportRowBand&) const = default;
};
std::optional<ReportRowBand> reportRowBand(const ReportRow& row, bool colorCodedRows);
// The colour a cell's text is drawn in: black on a selected row and where the cell's own colour
// is close to its row's band (so it stays readable); else the cell's own colour (none: the
// default).
std::optional<QColor> reportCellTextColor(const std::optional<QColor>& cellColor,
                                          const std::optional<ReportRowBand>& band, bool selected);

// The rows the table shows, in the columns of the resource (all of them; the view hides and
// orders them).
class ReportRowModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit ReportRowModel(QObject* parent = nullptr);

    void setColumns(std::vector<ReportColumn> columns);
    const std::vector<ReportColumn>& columns() const noexcept { return columns_; }
    // Replaces the rows (a model reset).
    void setRows(ReportRows visibleRows);
    const ReportRows& rows() const noexcept { return rows_; }
    // The row at an index; null outside the rows.
    const ReportRow* rowAt(int row) const;
    // The cell's text colour from its row; none without one.
    std::optional<QColor> textColor(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Display: the formatted value; foreground: the row's text colour; header: the title
    // (kKeyPathRole: the identifier).
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<ReportColumn> columns_;
    ReportRows rows_;
};

class ReportView;

// The button at the right end of the header that opens the column menu (mouse, or Space and
// Return when it has the focus).
class ReportCornerView : public QWidget {
    Q_OBJECT

public:
    explicit ReportCornerView(ReportView* reportView);
    ReportView* reportView() const { return reportView_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void popUpMenu();
    QPointer<ReportView> reportView_;
    QIcon icon_; // the package image "cornerView" (with its double-size variant)
};

class ReportView : public CopyableTableView {
    Q_OBJECT

public:
    explicit ReportView(QWidget* parent = nullptr);

    // The document whose metadata holds the column settings (set before buildColumns).
    void setDocument(Document* document);
    Document* document() const { return document_; }
    ReportRowModel* rowModel() const { return model_; }

    // Builds the columns from ":/report/reportColumns.json" (none when it cannot be read),
    // completes "visibleReportColumns" with the defaults, then lays the columns out.
    void buildColumns();
    void buildColumns(const QByteArray& definition);
    // Lays the visible columns out from the metadata.
    void redisplayColumns();
    // Every column of the resource, in resource order.
    const std::vector<ReportColumn>& allTableColumns() const { return model_->columns(); }
    // The default-visibility key of each column ("<identifier>-Visibility") to its "visible".
    const ValueMap& defaultColumns() const noexcept { return defaultColumns_; }
    // The identifiers of the shown columns, left to right.
    QStringList visibleColumnIdentifiers() const;
    // Whether only the last column follows the table's width (widths are stored).
    bool resizesLastColumnOnly() const noexcept { return lastColumnOnly_; }

    // The current widths and order into the metadata.
    void storeNewColumnWidth();
    void storeNewColumnOrder();

    // The column menu: one item per column ("   <title>", ticked when shown), then "Include
    // all", "Include none" and "Include default columns". The caller owns it.
    QMenu* columnMenu();
    void includeAllColumns();
    void includeNoColumns();
    void includeDefaultColumns();
    // Flips one column (an index into allTableColumns).
    void toggleColumn(int column);

    bool colorCodedRows() const;
    ReportCornerView* cornerView() const { return corner_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ValueMap visibilityDictionary() const;
    bool isShown(const ValueMap& visibility, const QString& identifier) const;
    void setVisibility(const std::function<int(int column)>& shown);
    void setLastColumnOnly(bool lastOnly);
    void popUpColumnMenu(const QPoint& globalPosition);
    void columnResized();
    void columnMoved();

    Document* document_ = nullptr;
    ReportRowModel* model_;
    ReportCornerView* corner_;
    ValueMap defaultColumns_;
    bool lastColumnOnly_ = false;
    bool laying_ = false; // our own moves and resizes are not the user's
    int layoutWidth_ = 0; // the viewport width the columns were last fitted to
};

} // namespace vz
