/*
 * Gives tables and outlines their shared list behaviour: copying selected rows as tab-separated
 * text, tinting rows by their record and offering an archive menu. Everything that concerns a
 * record starts at recordAt, which takes it from the model's kRecordRole. Tints go from rowColorOf
 * to paintTint and are drawn before the base class paints the cells. A context menu event goes
 * through contextMenuAt, which selects the clicked row, to archiveMenuFor, whose actions call the
 * change methods. Changes of archive status or filter end with a post to ArchiveNotifier.
 */
#include "widgets/kit/TableViews.h"

#include <algorithm>
#include <array>

#include <QAbstractItemModel>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QToolTip>

#include "app/Document.h"
#include "app/TransactionFilters.h"
#include "model/ColorHelpers.h"
#include "model/ManagedVedazazObject.h"
#include "platform/CatchBoundary.h"
#include "platform/Settings.h"
#include "platform/Value.h"
#include "platform/store/Context.h"
#include "platform/store/UndoManager.h"
#include "widgets/YUpGeometry.h"
#include "widgets/kit/ArchiveNotifier.h"
#include "widgets/kit/LookViews.h"

namespace vz {

namespace {

const QColor kListBackground(220, 228, 235);

// Alternating colours stay off because the base class would paint them over the tints, which are
// drawn before it runs.
void applyListLook(QAbstractItemView* view) {
    view->setAlternatingRowColors(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, kListBackground);
    view->setPalette(palette);
}

// Draws the tint of one row rectangle (y-down, as the table lays rows out).
void paintTint(QPainter& painter, const QRect& row, const QColor& colour) {
    // Saving and restoring keeps the clip path and the antialiasing hint from affecting what the
    // caller draws next with the same painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(bezierPathWithRoundedRect(QRectF(row), 8, 85));
    // Draws one line per pixel from the top. A row taller than kTintLines is tinted in its upper
    // part, and the clip path cuts off what would fall below a shorter one.
    for (int i = 0; i < kTintLines; ++i) {
        painter.fillRect(QRect(row.x(), row.y() + i, row.width(), 1), tintLineColor(colour, i));
    }
    painter.restore();
}

// Null when the record, its context or the context's undo manager is missing.
UndoManager* undoManagerOf(ManagedObject* record) {
    Context* context = record ? record->managedObjectContext() : nullptr;
    return context ? context->undoManager() : nullptr;
}

} // namespace

// The model stores the address as an integer, and a missing role reads as 0, which becomes null.
// Since reinterpret_cast adjusts nothing, a model must convert its object to ManagedObject* before
// turning it into a number. The caller gets no ownership.
ManagedObject* recordAt(const QModelIndex& index) {
    if (!index.isValid()) return nullptr;
    return reinterpret_cast<ManagedObject*>(index.data(kRecordRole).value<quintptr>());
}

// Text in fixed formats that do not follow the user's locale. Each case has already settled the
// type, which is why the optionals are dereferenced without a test. Null gives an empty string and
// a record gives its name.
QString canonicalText(const Value& value) {
    switch (value.type()) {
    case Value::Type::Null:
        return {};
    case Value::Type::Bool:
        return *value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case Value::Type::Decimal:
        return value.toDecimal()->toQString();
    case Value::Type::Day:
        return value.toDay()->toQDate().toString(QStringLiteral("yyyy-MM-dd")) +
               QStringLiteral(" 00:00:00 +0000");
    case Value::Type::Instant:
        return value.toInstant()->toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
               QStringLiteral(" +0000");
    case Value::Type::String:
        return *value.toString();
    case Value::Type::Record:
        return value.toRecord()->stringValue(QStringLiteral("name"));
    default:
        return value.debugText();
    }
}

// Tabs and line ends inside a cell would start new columns or rows in the copied text. Each such
// character becomes one space, so a carriage return with line feed gives two.
QString tabSafe(QString text) {
    for (QChar& c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) c = QLatin1Char(' ');
    }
    return text;
}

// The header line comes first, even when no rows are given, and there is no line end after the
// last row. Three rows with two columns give four lines of one tab each. Columns are logical
// indexes, written in the order passed in.
QString tabTextForRows(const QAbstractItemModel& model, const QList<int>& rows, const QList<int>& columns) {
    QStringList lines;
    QStringList cells;
    for (int column : columns)
        cells << tabSafe(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    lines << cells.join(QLatin1Char('\t'));
    for (int row : rows) {
        cells.clear();
        for (int column : columns)
            cells << tabSafe(model.index(row, column).data(Qt::DisplayRole).toString());
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

QColor tintLineColor(const QColor& color, int line) {
    static constexpr std::array<int, kTintLines> f{212, 210, 208, 207, 205, 203, 202, 199, 197, 196,
                                                   194, 192, 190, 188, 185, 184, 182, 179, 179};
    const QColor rgb = color.toRgb();
    const double k = f[static_cast<std::size_t>(line)] / 255.0;
    return QColor::fromRgbF(static_cast<float>(rgb.redF() * k), static_cast<float>(rgb.greenF() * k),
                            static_cast<float>(rgb.blueF() * k));
}

// No colour for a null record or one of another class, since dynamic_cast gives null for both; the
// caller then leaves the row untinted.
std::optional<QColor> rowColorOf(const ManagedObject* record, int row, bool inOutline) {
    const auto* object = dynamic_cast<const ManagedVedazazObject*>(record);
    if (object == nullptr) return std::nullopt;
    return object->rowColorAtIndex(row, inOutline);
}

// ---- archive menu

QMenu* ArchiveMenuSupport::archiveMenuFor(ManagedObject* record, QWidget* parent) {
    // The result depends on the record. An archivable one gets the archive entries and the filter
    // entry; null, as for a click on empty space, gets the filter entry alone. A record of another
    // class or one that cannot be archived gives nullptr, and the unfinished menu is deleted
    // first.
    auto* menu = new QMenu(QStringLiteral("Contextual Menu"), parent);
    if (auto* object = dynamic_cast<ManagedVedazazObject*>(record)) {
        if (!object->isArchivableObject()) {
            delete menu;
            return nullptr;
        }
        const bool archived = object->isArchivedObject();
        QString reason;
        const bool allowed =
            archived ? object->canBeUnarchivedWithReason(&reason) : object->canBeArchivedWithReason(&reason);
        if (allowed) {
            const QString title = QStringLiteral("%1 %2").arg(archived ? QStringLiteral("Unarchive")
                                                                       : QStringLiteral("Archive"),
                                                              object->stringValue(QStringLiteral("name")));
            // The action runs after this method has returned, so the lambda holds a RecordRef and
            // not the plain pointer. changeStatus accepts null.
            const RecordRef ref(object);
            menu->addAction(title, menu, [ref] { changeStatus(ref.get()); });
        } else {
            // When the change is not allowed, the reason itself is shown as a disabled entry.
            menu->addAction(reason)->setEnabled(false);
        }
        menu->addSeparator();
        QAction* autoArchive =
            menu->addAction(QStringLiteral("Automatically archive this item if it becomes inactive"));
        autoArchive->setCheckable(true);
        // The key is tested first, so an object without autoArchive shows an unchecked entry and
        // its value is not read.
        autoArchive->setChecked(object->respondsToKey(QStringLiteral("autoArchive")) &&
                                object->boolValue(QStringLiteral("autoArchive")));
        const RecordRef ref(object);
        QObject::connect(autoArchive, &QAction::triggered, menu, [ref] { changeAutoArchive(ref.get()); });
        menu->addSeparator();
    } else if (record != nullptr) {
        delete menu;
        return nullptr;
    }
    // A missing or non-integer setting counts as 0, meaning archived items are hidden.
    const bool showingArchived =
        filters_ != nullptr && filters_->document()
                                       .metadataValueForKey(QStringLiteral("archivedItemsFilter"))
                                       .toInteger()
                                       .value_or(0) != 0;
    // The tag is the value to switch to, the opposite of the current state: with archived items
    // showing it is 0.
    const int tag = showingArchived ? 0 : 1;
    QAction* filter = menu->addAction(showingArchived ? QStringLiteral("Show only unarchived items")
                                                      : QStringLiteral("Show archived and unarchived items"));
    filter->setData(tag);
    // The lambda uses this, so the menu must not outlive the support object. The views below pass
    // themselves as the menu's parent.
    QObject::connect(filter, &QAction::triggered, menu, [this, tag] { changeArchivedItemsFilter(tag); });
    return menu;
}

void ArchiveMenuSupport::changeStatus(ManagedObject* record) {
    auto* object = dynamic_cast<ManagedVedazazObject*>(record);
    if (object == nullptr) return;
    guarded([&] {
        const bool archived = object->isArchivedObject();
        QString reason;
        // Permission is tested again because the record may have changed while the menu was open.
        // The return leaves just the lambda, so the notifier is still posted to afterwards.
        if (!(archived ? object->canBeUnarchivedWithReason(&reason)
                       : object->canBeArchivedWithReason(&reason))) {
            return;
        }
        UserActionGuard action(undoManagerOf(object));
        object->setArchived(Value(!archived));
    });
    ArchiveNotifier::shared().post();
}

// Posts even without filters_, in which case no filter changes.
void ArchiveMenuSupport::changeArchivedItemsFilter(int value) {
    if (filters_ != nullptr) filters_->setArchivedItemsPredicateToValue(value);
    ArchiveNotifier::shared().post();
}

void ArchiveMenuSupport::changeAutoArchive(ManagedObject* record) {
    if (record == nullptr || !record->respondsToKey(QStringLiteral("autoArchive"))) return;
    guarded([&] {
        UserActionGuard action(undoManagerOf(record));
        // Flips the stored value instead of taking the checked state of the menu entry. Unlike the
        // two methods above, this one does not post to ArchiveNotifier.
        record->setValueForKey(QStringLiteral("autoArchive"),
                               Value(!record->boolValue(QStringLiteral("autoArchive"))));
    });
}

// ---- CopyableTableView

CopyableTableView::CopyableTableView(QWidget* parent) : QTableView(parent) {
    // The header is replaced first, because the header settings below apply to the header
    // installed at that moment.
    makeHeaderCellsGradients();
    applyListLook(this);
    setShowGrid(true);
    setGridStyle(Qt::SolidLine);
    verticalHeader()->hide();
    // Matches the 19 brightness values in tintLineColor, one per pixel line of a row.
    verticalHeader()->setDefaultSectionSize(19);
    horizontalHeader()->setStretchLastSection(true);
    setTabKeyNavigation(false);
}

void CopyableTableView::makeHeaderCellsGradients() {
    // A repeated call keeps the header already installed, along with its column widths and order.
    if (qobject_cast<GradientTableHeaderView*>(horizontalHeader())) return;
    setHorizontalHeader(new GradientTableHeaderView(Qt::Horizontal, this));
}

QList<int> CopyableTableView::selectedRows() const {
    QList<int> rows;
    if (selectionModel() == nullptr) return rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows << index.row();
    // The selection model reports rows in the order of its selection ranges, so they are sorted to
    // copy from top to bottom.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QString CopyableTableView::copyText() const {
    if (model() == nullptr) return {};
    QList<int> columns;
    // Walks the columns as the user sees them: with the last of three columns dragged to the front
    // the order is 2, 0, 1. Hidden columns are counted by the header too and are therefore copied.
    for (int visual = 0; visual < horizontalHeader()->count(); ++visual) {
        columns << horizontalHeader()->logicalIndex(visual);
    }
    return tabTextForRows(*model(), selectedRows(), columns);
}

void CopyableTableView::copy() {
    if (model() == nullptr) return;
    QGuiApplication::clipboard()->setText(copyText());
}

// Below the last row rowAt gives -1, which makes an invalid index, a null record and so an empty
// tip.
QString CopyableTableView::tooltipAtRow(int row) const {
    if (model() == nullptr) return {};
    const auto* object = dynamic_cast<const ManagedVedazazObject*>(recordAt(model()->index(row, 0)));
    if (object == nullptr) return {};
    return object->tooltip().value_or(QString());
}

void CopyableTableView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace) {
        // The view deletes nothing itself; whoever is connected to the signal decides. Returning
        // here keeps the key from the base class.
        Q_EMIT deleteRequested();
        return;
    }
    QTableView::keyPressEvent(event);
}

bool CopyableTableView::viewportEvent(QEvent* event) {
    // Tool tip events end here, so the base class does not show the model's own tips. An empty tip
    // hides the one left from another row.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = tooltipAtRow(rowAt(help->pos().y()));
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), tip, viewport());
        }
        return true;
    }
    return QTableView::viewportEvent(event);
}

// ---- ColoredTableView

ColoredTableView::ColoredTableView(QWidget* parent) : CopyableTableView(parent) {
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

void ColoredTableView::setAutosaveName(const QString& name) {
    autosaveName_ = name;
    if (name.isEmpty()) return;
    const QByteArray state = Settings::shared().value(QStringLiteral("TableColumns ") + name).toByteArray();
    // The saved layout is restored before the signals are connected, so on the first call
    // restoring does not trigger a save. UniqueConnection keeps a later call from saving twice per
    // change.
    if (!state.isEmpty()) horizontalHeader()->restoreState(state);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &ColoredTableView::saveColumnLayout,
            Qt::UniqueConnection);
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this, &ColoredTableView::saveColumnLayout,
            Qt::UniqueConnection);
}

void ColoredTableView::saveColumnLayout() {
    // Clearing the name stops the saving, though the connections made earlier remain.
    if (!autosaveName_.isEmpty()) {
        Settings::shared().setValue(QStringLiteral("TableColumns ") + autosaveName_,
                                    horizontalHeader()->saveState());
    }
}

void ColoredTableView::paintEvent(QPaintEvent* event) {
    if (model() != nullptr) {
        // The painter ends with this block, before the base call opens its own; Qt allows one
        // active painter on a widget at a time.
        QPainter painter(viewport());
        // rowAt gives -1 where there is no row. At the top that becomes 0; at the bottom it means
        // the rows end above the edge, so the last model row is used. An empty model gives last =
        // -1 and the loop does not run.
        const int first = std::max(0, rowAt(0));
        const int last =
            rowAt(viewport()->height() - 1) < 0 ? model()->rowCount() - 1 : rowAt(viewport()->height() - 1);
        for (int row = first; row <= last && row >= 0; ++row) {
            // Selected rows get no tint, which leaves them to the base class's highlight.
            if (selectionModel() && selectionModel()->isRowSelected(row, QModelIndex())) continue;
            const std::optional<QColor> colour = rowColorOf(recordAt(model()->index(row, 0)), row, false);
            if (!colour) continue;
            paintTint(painter, QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row)),
                      *colour);
        }
    }
    CopyableTableView::paintEvent(event);
}

QMenu* ColoredTableView::contextMenuAt(const QPoint& position) {
    // A provider, when set, replaces the whole default, including the selection of the clicked
    // row.
    if (menuProvider_) return menuProvider_(position, this);
    const int row = rowAt(position.y());
    ManagedObject* record = nullptr;
    if (row >= 0 && model() != nullptr) {
        selectRow(row);
        if (selectionModel()) {
            // Leaves the clicked row as the one selected, so that the menu and the selection refer
            // to the same record. A click below the rows keeps the selection and passes a null
            // record on.
            selectionModel()->select(model()->index(row, 0),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        record = recordAt(model()->index(row, 0));
    }
    return archiveMenuFor(record, this);
}

void ColoredTableView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = contextMenuAt(viewport()->mapFrom(this, event->pos()));
    if (menu == nullptr) return;
    // popup returns at once, so the menu cannot be deleted here and deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- FutureTransactionsTableView

FutureTransactionsTableView::FutureTransactionsTableView(QWidget* parent) : ColoredTableView(parent) {
    // Clicks and keys start no editing; mouseDoubleClickEvent opens the editor itself.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void FutureTransactionsTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || index.row() < 0 || index.column() < 0) return;
    setCurrentIndex(index);
    // AllEditTriggers makes the view edit although its own triggers are off. The base handler is
    // not called, and a double-click outside the cells does nothing.
    edit(index, QAbstractItemView::AllEditTriggers, nullptr);
}

// ---- outlines

CopyableOutlineView::CopyableOutlineView(QWidget* parent) : QTreeView(parent) {
    makeHeaderCellsGradients();
    applyListLook(this);
}

void CopyableOutlineView::makeHeaderCellsGradients() {
    if (qobject_cast<GradientTableHeaderView*>(header())) return;
    setHeader(new GradientTableHeaderView(Qt::Horizontal, this));
}

ColoredOutlineView::ColoredOutlineView(QWidget* parent) : CopyableOutlineView(parent) {}

void ColoredOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    // As in the table, selected rows keep their highlight and the tint goes under what the base
    // class draws. It starts at the left edge of the viewport, so the indentation is covered as
    // well.
    if (!selected) {
        const std::optional<QColor> colour =
            rowColorOf(recordAt(index), visualRect(index).y() / std::max(1, option.rect.height()), true);
        if (colour)
            paintTint(*painter, QRect(0, option.rect.y(), viewport()->width(), option.rect.height()),
                      *colour);
    }
    CopyableOutlineView::drawRow(painter, option, index);
}

// Works like the table's version but without a provider: the clicked row becomes the selection,
// and a click on empty space leads to the menu with the filter entry alone.
QMenu* ColoredOutlineView::contextMenuAt(const QPoint& position) {
    const QModelIndex index = indexAt(position);
    ManagedObject* record = nullptr;
    if (index.isValid()) {
        setCurrentIndex(index);
        if (selectionModel()) {
            selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        record = recordAt(index);
    }
    return archiveMenuFor(record, this);
}

void ColoredOutlineView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = contextMenuAt(viewport()->mapFrom(this, event->pos()));
    if (menu == nullptr) return;
    // The menu outlives this call and frees itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace vz
