#pragma once
// The list views of every pane: tables and outlines with the gray look, copying of the
// selected rows as tab text, row tooltips, rows tinted by their record's colour and a
// contextual menu that archives and unarchives records.
//
// The views read their rows from any item model that answers kRecordRole with the row's
// record (the list models of app/ui do) and kKeyPathRole in the horizontal header with a
// column's key path. Copy uses each cell's display text (the column's formatter when it has
// one, else the value's canonical text).
//
// Look: gradient header sections, vertical and horizontal grid lines, no alternating rows,
// whole-row selection, the pale blue-gray background (220, 228, 235). Tint: an unselected
// row whose record gives a colour gets 19 one-point lines of that colour darkened by
// f[i]/255, clipped to the row's rounded rectangle.

#include <functional>
#include <optional>

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <QTreeView>

class QMenu;

namespace vz {

class ManagedObject;
class TransactionFilters;

// Item-data roles the list models answer.
inline constexpr int kRecordRole = Qt::UserRole + 1;  // the row's ManagedObject* as quintptr
inline constexpr int kKeyPathRole = Qt::UserRole + 2; // header: the column's key path

// The record of an index; null when the model gives none.
ManagedObject* recordAt(const QModelIndex& index);
// The canonical text of a value: "" for nil, plain decimals ("1250.5"), dates as
// "yyyy-MM-dd HH:mm:ss +0000", booleans 1 and 0.
QString canonicalText(const class Value& value);
// A cell text made fit for tab text: tabs, carriage returns and line feeds become blanks.
QString tabSafe(QString text);
// The tab text of rows: a header line of the columns' titles, then one line per row; cells
// joined by tabs, lines by line feeds, no line feed at the end. Columns in the given order.
QString tabTextForRows(const QAbstractItemModel& model, const QList<int>& rows, const QList<int>& columns);
// The tint lines of a colour: line i in the colour scaled by f[i]/255.
QColor tintLineColor(const QColor& color, int line);
inline constexpr int kTintLines = 19;
// The record's row colour (ManagedVedazazObject::rowColorAtIndex); none for other records.
std::optional<QColor> rowColorOf(const ManagedObject* record, int row, bool inOutline);

// Archive menu and actions shared by the coloured table and outline.
class ArchiveMenuSupport {
public:
    virtual ~ArchiveMenuSupport() = default;
    // The document's filters whose archived-items choice the menu's last item switches.
    void setArchiveFilters(TransactionFilters* filters) { filters_ = filters; }
    TransactionFilters* archiveFilters() const { return filters_; }
    // The menu for a record (null: no row under the mouse); null when the record cannot be
    // archived at all. The caller owns it.
    QMenu* archiveMenuFor(ManagedObject* record, QWidget* parent);
    // Archives or unarchives a record when it may be (asked again), as one undo step.
    static void changeStatus(ManagedObject* record);
    void changeArchivedItemsFilter(int value);
    static void changeAutoArchive(ManagedObject* record);

private:
    TransactionFilters* filters_ = nullptr;
};

class CopyableTableView : public QTableView {
    Q_OBJECT

public:
    explicit CopyableTableView(QWidget* parent = nullptr);

    // Puts the selected rows as tab text on the clipboard; nothing without a model.
    void copy();
    // The text copy would put on the clipboard.
    QString copyText() const;
    QList<int> selectedRows() const;
    // The tooltip of the record at a row; empty when none.
    QString tooltipAtRow(int row) const;
    // Installs the gradient header (done at construction).
    void makeHeaderCellsGradients();

Q_SIGNALS:
    // The standard delete key was pressed over the table.
    void deleteRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
};

class ColoredTableView : public CopyableTableView, public ArchiveMenuSupport {
    Q_OBJECT

public:
    using MenuProvider = std::function<QMenu*(const QPoint& position, ColoredTableView* table)>;
    explicit ColoredTableView(QWidget* parent = nullptr);

    // Keeps the column layout (widths, order) in the user's settings under this name and
    // restores it now; empty: not kept.
    void setAutosaveName(const QString& name);
    QString autosaveName() const { return autosaveName_; }

    // When set, the contextual menu is whatever it returns (the ledger's own menu).
    void setMenuProvider(MenuProvider provider) { menuProvider_ = std::move(provider); }
    // The contextual menu for a point of the viewport (selects the row under it alone);
    // null when none is shown. The caller owns it.
    QMenu* contextMenuAt(const QPoint& position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void saveColumnLayout();

    MenuProvider menuProvider_;
    QString autosaveName_;
};

// The ledger's table of future transactions: a double click edits the clicked cell.
class FutureTransactionsTableView : public ColoredTableView {
    Q_OBJECT

public:
    explicit FutureTransactionsTableView(QWidget* parent = nullptr);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class CopyableOutlineView : public QTreeView {
    Q_OBJECT

public:
    explicit CopyableOutlineView(QWidget* parent = nullptr);
    void makeHeaderCellsGradients();
};

class ColoredOutlineView : public CopyableOutlineView, public ArchiveMenuSupport {
    Q_OBJECT

public:
    explicit ColoredOutlineView(QWidget* parent = nullptr);
    QMenu* contextMenuAt(const QPoint& position);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

} // namespace vz
