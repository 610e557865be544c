/*
 * Keeps a filtered and sorted list of one entity's records, arranged_, together with the
 * selection, and announces changes to both through signals. Changes of the filter refetch the
 * list, changes of the sort order only reorder it, and change notices of the context are worked in
 * row by row unless they are large or touch a sort key behind a relationship. Structural changes
 * are bracketed by a signal before and one after, so that an item model can follow them.
 * Row-by-row updates rely on binary search, so arranged_ has to stay in the order of lessThan,
 * which sortArranged reproduces with integer ranks. Adding and deleting go through the context,
 * whose notices come back to contextChanged.
 */
#include "app/ui/ArrayController.h"

#include <algorithm>
#include <numeric>

#include <QHash>

#include <QAbstractItemView>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/TransactionFilters.h"
#include "app/ui/ViewController.h"
#include "model/ManagedEnvelopeObject.h"
#include "model/ManagedVedazazObject.h"
#include "platform/store/KeyPathReader.h"
#include "platform/store/UndoManager.h"
#include "widgets/kit/ArchiveNotifier.h"
#include "widgets/kit/PopUpEditor.h"

namespace vz {

namespace {
// A notice that touches more records than this share of the list rearranges it whole.
constexpr std::size_t kRearrangeShare = 8;
// Without this floor a short list would be rebuilt for small notices: with 80 rows an eighth is
// 10, yet a notice of 20 records is still within the floor.
constexpr std::size_t kRearrangeFloor = 64;

// The first four UTF-16 code units of a text as one number: ordering two texts by it agrees
// with their code-unit order wherever the numbers differ.
std::uint64_t textPrefix(const QString& text) {
    // A text shorter than four units is padded with zeros, so "ab" becomes 0x0061006200000000 and
    // sorts before "abc". Texts with equal numbers still need a full comparison.
    std::uint64_t key = 0;
    for (qsizetype i = 0; i < 4; ++i)
        key = (key << 16) | (i < text.size() ? text[i].unicode() : 0U);
    return key;
}

// Integer sort keys of values that are all nil, whole numbers (booleans included) or days,
// ordered as the values are (nil before every value); none for any other mix.
std::optional<std::vector<std::int64_t>> integerKeys(const std::vector<Value>& values) {
    std::vector<std::int64_t> keys(values.size());
    bool days = false, numbers = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Value& v = values[i];
        switch (v.type()) {
        case Value::Type::Null:
            // Nil takes the smallest key, which puts it before every value.
            keys[i] = INT64_MIN;
            break;
        case Value::Type::Integer:
        case Value::Type::Bool:
            numbers = true;
            keys[i] = *v.toInteger();
            // This number would collide with the key of nil, so the whole column goes to the
            // general comparison instead.
            if (keys[i] == INT64_MIN) return std::nullopt;
            break;
        case Value::Type::Day:
            days = true;
            keys[i] = v.toDay()->dayCount();
            break;
        default:
            return std::nullopt;
        }
        // Day counts and plain numbers share no scale, so a column that holds both gets no integer
        // keys.
        if (days && numbers) return std::nullopt;
    }
    return keys;
}

// The rank of each value in the descriptor's order (equal values share a rank), so that the
// sort itself compares integers. Texts are ranked through their distinct values, read once.
std::vector<std::uint32_t> ranksFor(const std::vector<Value>& values, const SortDescriptor& descriptor) {
    const std::size_t n = values.size();
    std::vector<std::uint32_t> ranks(n, 0);
    // Only the default comparison may take the text path, as it ranks by code units. A column of
    // nils alone, or an empty one, also passes this test and gets rank 0 throughout.
    const bool texts = descriptor.comparison() == SortDescriptor::Comparison::Default &&
                       std::all_of(values.begin(), values.end(), [](const Value& v) {
                           return v.isNull() || v.type() == Value::Type::String;
                       });
    std::uint32_t top = 0;
    if (texts) {
        QHash<QString, std::uint32_t> slots;
        std::vector<QString> distinct;
        // UINT32_MAX marks a nil value, which has no slot among the distinct texts.
        std::vector<std::uint32_t> slotOf(n, UINT32_MAX);
        for (std::size_t i = 0; i < n; ++i) {
            if (values[i].isNull()) continue;
            const QString text = *values[i].toString();
            const auto it = slots.constFind(text);
            if (it != slots.constEnd()) {
                slotOf[i] = *it;
            } else {
                slotOf[i] = static_cast<std::uint32_t>(distinct.size());
                slots.insert(text, slotOf[i]);
                distinct.push_back(text);
            }
        }
        // Sorting the prefixes settles most comparisons without touching the strings. For "b",
        // nil, "a", "b" the distinct texts are "b" and "a", their ranks 2 and 1, and the result is
        // 2, 0, 1, 2.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> order(distinct.size());
        for (std::size_t k = 0; k < distinct.size(); ++k)
            order[k] = {textPrefix(distinct[k]), static_cast<std::uint32_t>(k)};
        std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return QString::compare(distinct[a.second], distinct[b.second], Qt::CaseSensitive) < 0;
        });
        // Nil sorts before every text (rank 0).
        std::vector<std::uint32_t> rankOfSlot(distinct.size());
        for (std::size_t k = 0; k < order.size(); ++k)
            rankOfSlot[order[k].second] = static_cast<std::uint32_t>(k + 1);
        for (std::size_t i = 0; i < n; ++i)
            ranks[i] = slotOf[i] == UINT32_MAX ? 0 : rankOfSlot[slotOf[i]];
        top = static_cast<std::uint32_t>(distinct.size());
    } else if (const std::optional<std::vector<std::int64_t>> keys = integerKeys(values)) {
        // Whole numbers and days: ranked by a plain integer sort; nil first.
        std::vector<std::pair<std::int64_t, std::uint32_t>> order(n);
        for (std::size_t i = 0; i < n; ++i)
            order[i] = {(*keys)[i], static_cast<std::uint32_t>(i)};
        std::sort(order.begin(), order.end());
        for (std::size_t k = 0; k < n; ++k) {
            // The rank only grows when the key changes: 5, nil, 5, 9 gives 1, 0, 1, 2.
            if (k > 0 && order[k].first != order[k - 1].first) ++top;
            ranks[order[k].second] = top;
        }
    } else {
        // Ranks are first made in ascending order whatever the descriptor says, because the flip
        // at the end applies to all three paths; a descending comparison here would be reversed
        // twice.
        const SortDescriptor ascending(descriptor.keyPath(), true, descriptor.comparison());
        std::vector<std::uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0U);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return ascending.compareValues(values[a], values[b]) == std::weak_ordering::less;
        });
        for (std::size_t k = 1; k < n; ++k) {
            const bool same = ascending.compareValues(values[order[k - 1]], values[order[k]]) ==
                              std::weak_ordering::equivalent;
            ranks[order[k]] = same ? ranks[order[k - 1]] : ++top;
        }
    }
    if (!descriptor.ascending()) {
        // Subtracting from the top rank reverses the order and keeps equal values equal, so ties
        // still fall to the next descriptor. Ranks 2, 0, 1, 2 become 0, 2, 1, 0, with nil now
        // last.
        for (std::uint32_t& r : ranks)
            r = top - r;
    }
    return ranks;
}

bool isArchived(const ManagedObject* record) {
    // A record of another class, or null, counts as not archived.
    const auto* object = dynamic_cast<const ManagedVedazazObject*>(record);
    return object != nullptr && object->isArchivedObject();
}
} // namespace

ArrayController::ArrayController(Context* context, QString entityName, QObject* parent)
    : QObject(parent), context_(context), entityName_(std::move(entityName)) {
    // The order has to be set before the first rearrangement, which sorts by it. Calls made here
    // run this class's own versions, even where a subclass overrides them.
    sorts_ = defaultSortDescriptors();
    listenerToken_ =
        context_->addChangeListener([this](const ChangeNotice& notice) { contextChanged(notice); });
    connect(&ArchiveNotifier::shared(), &ArchiveNotifier::archivedObjects, this,
            &ArrayController::rearrangeObjects);
    rearrangeObjects();
}

QMessageBox* ArrayController::deletionSheet() const {
    return qobject_cast<QMessageBox*>(sheet_.data());
}

ArrayController::~ArrayController() {
    // The sheet is a child of the document window, not of this controller, so it would otherwise
    // stay open after the controller is gone.
    if (sheet_) delete sheet_.data();
    // Both listeners capture this and have to be removed here. The context and the followed
    // filters must therefore outlive the controller.
    if (followed_ != nullptr) followed_->removeChangeListener(followToken_);
    context_->removeChangeListener(listenerToken_);
}

// ---- content

void ArrayController::setFilterPredicate(const Predicate& predicate) {
    filter_ = predicate;
    rearrangeObjects();
}

void ArrayController::followFilter(TransactionFilters* filters, const QString& key) {
    if (followed_ != nullptr) followed_->removeChangeListener(followToken_);
    followed_ = filters;
    // A key other than the two transaction keys reads the archived items predicate.
    const auto current = [filters, key]() -> Predicate {
        if (key == QLatin1String("currentTransactionsPredicate"))
            return filters->currentTransactionsPredicate();
        if (key == QLatin1String("futureTransactionsPredicate"))
            return filters->futureTransactionsPredicate();
        return filters->archivedItemsPredicate();
    };
    // Reading the predicate before listening matters: a first read may build it and notify, which
    // would otherwise make this controller rearrange an extra time.
    setFilterPredicate(current());
    followToken_ = filters->addChangeListener([this, key, current](const QString& changed) {
        if (changed == key) setFilterPredicate(current());
    });
}

ManagedObject* ArrayController::objectAt(int row) const {
    return row >= 0 && row < count() ? arranged_[static_cast<std::size_t>(row)] : nullptr;
}

int ArrayController::indexOf(const ManagedObject* record) const {
    // A linear search by pointer; the record itself is not read, so this also works for one that
    // has been deleted.
    const auto it = std::find(arranged_.begin(), arranged_.end(), record);
    return it == arranged_.end() ? -1 : static_cast<int>(it - arranged_.begin());
}

void ArrayController::rearrangeObjects() {
    Q_EMIT aboutToRearrange();
    // Identifier order first, then a stable sort: ties keep identifier order, as lessThan has it.
    arranged_ = context_->fetch(entityName_, filter_);
    sortArranged();
    // Records that left the list leave the selection before rearranged is emitted, so its
    // receivers find no selected record without a row.
    std::erase_if(selection_, [this](ManagedObject* r) { return indexOf(r) < 0; });
    Q_EMIT rearranged();
    Q_EMIT selectionChanged();
}

void ArrayController::sortArranged() {
    const std::size_t n = arranged_.size();
    std::vector<std::vector<std::uint32_t>> ranks;
    ranks.reserve(sorts_.size());
    for (const SortDescriptor& d : sorts_) {
        // Keys are read once per record and descriptor, not once per comparison; the sort below
        // then compares only integers.
        KeyPathReader reader(d.keys());
        std::vector<Value> values;
        values.reserve(n);
        for (const ManagedObject* record : arranged_)
            values.push_back(reader.read(record));
        ranks.push_back(ranksFor(values, d));
    }
    std::vector<std::int64_t> ids(n);
    for (std::size_t i = 0; i < n; ++i)
        ids[i] = arranged_[i]->objectId().value;
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0U);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        for (const std::vector<std::uint32_t>& r : ranks) {
            if (r[a] != r[b]) return r[a] < r[b];
        }
        // Identifiers settle the remaining ties, as in lessThan. Without them the order of equal
        // records would be open, and the binary searches could look for a record in the wrong
        // place.
        return ids[a] < ids[b];
    });
    std::vector<ManagedObject*> sorted(n);
    for (std::size_t i = 0; i < n; ++i)
        sorted[i] = arranged_[order[i]];
    arranged_ = std::move(sorted);
}

bool ArrayController::lessThan(const ManagedObject* a, const ManagedObject* b) const {
    for (const SortDescriptor& d : sorts_) {
        const std::weak_ordering o = d.compareObjects(a, b);
        if (o != std::weak_ordering::equivalent) return o == std::weak_ordering::less;
    }
    return a->objectId() < b->objectId();
}

int ArrayController::insertionRow(const ManagedObject* record) const {
    // Only valid while arranged_ is sorted by lessThan; the result is the first row whose record
    // does not come before the new one.
    const auto it =
        std::lower_bound(arranged_.begin(), arranged_.end(), record,
                         [this](const ManagedObject* a, const ManagedObject* b) { return lessThan(a, b); });
    return static_cast<int>(it - arranged_.begin());
}

bool ArrayController::belongs(const ManagedObject* record) const {
    return !record->isDeleted() && record->isKindOfEntity(entityName_) && filter_.evaluate(record);
}

void ArrayController::insertRecord(ManagedObject* record) {
    const int row = insertionRow(record);
    Q_EMIT rowAboutToBeInserted(row);
    arranged_.insert(arranged_.begin() + row, record);
    Q_EMIT rowInserted(row);
}

void ArrayController::removeRow(int row) {
    // The pointer is taken before the row is erased, as the selection is searched for it
    // afterwards.
    ManagedObject* record = arranged_[static_cast<std::size_t>(row)];
    Q_EMIT rowAboutToBeRemoved(row);
    arranged_.erase(arranged_.begin() + row);
    Q_EMIT rowRemoved(row);
    const auto sel = std::find(selection_.begin(), selection_.end(), record);
    if (sel != selection_.end()) {
        selection_.erase(sel);
        Q_EMIT selectionChanged();
    }
}

// A changed record stays where it is while its neighbours still bracket it; otherwise it
// moves to its new place.
void ArrayController::placeChangedRecord(int row) {
    ManagedObject* record = arranged_[static_cast<std::size_t>(row)];
    const bool afterPrevious = row == 0 || lessThan(arranged_[static_cast<std::size_t>(row - 1)], record);
    const bool beforeNext =
        row + 1 >= count() || lessThan(record, arranged_[static_cast<std::size_t>(row + 1)]);
    if (afterPrevious && beforeNext) {
        Q_EMIT rowChanged(row);
        return;
    }
    // Its new place lies on the side of the neighbour it no longer follows or precedes.
    const auto less = [this](const ManagedObject* a, const ManagedObject* b) { return lessThan(a, b); };
    const auto begin = arranged_.begin();
    if (!afterPrevious) {
        // The search stops before the record's own row, since its changed key is out of order
        // there. In 10, 20, 30, 40 with the last changed to 15, the target is row 1 and the
        // rotation gives 10, 15, 20, 30.
        const int target = static_cast<int>(std::lower_bound(begin, begin + row, record, less) - begin);
        Q_EMIT rowAboutToMove(row, target);
        std::rotate(begin + target, begin + row, begin + row + 1);
        Q_EMIT rowMoved();
        Q_EMIT rowChanged(target);
    } else {
        // beginMoveRows counts the destination in the list before the move.
        const int destination =
            static_cast<int>(std::lower_bound(begin + row + 1, arranged_.end(), record, less) - begin);
        Q_EMIT rowAboutToMove(row, destination);
        std::rotate(begin + row, begin + row + 1, begin + destination);
        Q_EMIT rowMoved();
        // Taking the record out shifts the rows behind it up by one. In 10, 20, 30, 40 with 20
        // changed to 35, the destination is 3 before the move and the record ends at row 2.
        Q_EMIT rowChanged(destination - 1);
    }
}

bool ArrayController::sortsThroughRelationships() const {
    return std::any_of(sorts_.begin(), sorts_.end(),
                       [](const SortDescriptor& d) { return d.keys().size() > 1; });
}

void ArrayController::contextChanged(const ChangeNotice& notice) {
    const std::size_t touched = notice.inserted.size() + notice.updated.size() + notice.deleted.size();
    // Both limits have to be exceeded. With 1000 rows an eighth is 125, so a notice of 126 records
    // rearranges the list and one of 100 does not.
    if (touched > kRearrangeFloor && touched > arranged_.size() / kRearrangeShare) {
        rearrangeObjects();
        return;
    }
    // A sort key read through a relationship can change without a change of the record.
    if (sortsThroughRelationships() && !notice.updated.empty() &&
        std::any_of(notice.updated.begin(), notice.updated.end(), [this](const ChangeNotice::Update& u) {
            return !u.object->isKindOfEntity(entityName_);
        })) {
        rearrangeObjects();
        return;
    }
    // Deletions come first, so the binary searches for updated and inserted records no longer
    // compare against deleted ones.
    for (ManagedObject* record : notice.deleted) {
        const int row = indexOf(record);
        if (row >= 0) removeRow(row);
    }
    for (const ChangeNotice::Update& update : notice.updated) {
        ManagedObject* record = update.object;
        if (!record->isKindOfEntity(entityName_)) continue;
        const int row = indexOf(record);
        // An update can change whether the filter accepts a record, so a listed record may have to
        // go, a missing one may have to appear, and only one that stays is checked for its place.
        const bool listed = belongs(record);
        if (row >= 0 && !listed) {
            removeRow(row);
        } else if (row >= 0) {
            placeChangedRecord(row);
        } else if (listed) {
            insertRecord(record);
        }
    }
    for (ManagedObject* record : notice.inserted) {
        // The record may already be listed, for instance through an update in the same notice; the
        // test prevents a second row.
        if (belongs(record) && indexOf(record) < 0) insertRecord(record);
    }
}

// ---- order

SortDescriptors ArrayController::defaultSortDescriptors() const {
    return {SortDescriptor(QStringLiteral("order"), true)};
}

void ArrayController::setSortDescriptors(const SortDescriptors& proposed) {
    const SortDescriptors previous = sorts_;
    const SortDescriptors defaults = defaultSortDescriptors();
    // Proposing the present first key in ascending order means going back to the default order.
    // Together with sortByColumnKey this gives a cycle: ascending, descending, default.
    if (!sorts_.empty() && !proposed.empty() && proposed.front().keyPath() == sorts_.front().keyPath() &&
        proposed.front().ascending()) {
        sorts_ = defaults;
    } else if (!proposed.empty()) {
        // Only the first proposed descriptor is used. The defaults follow as tie breakers, except
        // one with the same key: "name" gives name, then order.
        SortDescriptors next{proposed.front()};
        for (const SortDescriptor& d : defaults) {
            if (d.keyPath() != proposed.front().keyPath()) next.push_back(d);
        }
        sorts_ = std::move(next);
    } else {
        // An empty proposal leaves no descriptors, so the list falls back to identifier order.
        sorts_.clear();
    }
    Q_EMIT sortDescriptorsChanged();
    // When the list is already in the order the new first descriptor leaves its ties in (the
    // rest of the new list), sorting by that first descriptor alone is enough.
    const auto rest = [](const SortDescriptors& d) {
        return SortDescriptors(d.begin() + (d.empty() ? 0 : 1), d.end());
    };
    // Two cases qualify: a new first key in front of the whole previous list (order to name,
    // order), and the same first key in another direction with the same rest (name ascending to
    // name descending).
    const bool tiesInPlace =
        !sorts_.empty() && (previous == rest(sorts_) ||
                            (!previous.empty() && previous.front().keyPath() == sorts_.front().keyPath() &&
                             rest(previous) == rest(sorts_)));
    if (tiesInPlace) {
        Q_EMIT aboutToRearrange();
        sortByFirstDescriptor();
        Q_EMIT rearranged();
        Q_EMIT selectionChanged();
    } else {
        resort();
    }
}

void ArrayController::sortByFirstDescriptor() {
    const std::size_t n = arranged_.size();
    KeyPathReader reader(sorts_.front().keys());
    std::vector<Value> values;
    values.reserve(n);
    for (const ManagedObject* record : arranged_)
        values.push_back(reader.read(record));
    const std::vector<std::uint32_t> ranks = ranksFor(values, sorts_.front());
    // A counting sort by rank keeps the present order among equal ranks.
    std::uint32_t top = 0;
    for (std::uint32_t r : ranks)
        top = std::max(top, r);
    // Counts are stored one place up, so the running sum turns start[r] into the first row for
    // rank r. Ranks 1, 0, 1 give 0, 1, 3: the two records of rank 1 go to rows 1 and 2 in their
    // present order.
    std::vector<std::size_t> start(static_cast<std::size_t>(top) + 2, 0);
    for (std::uint32_t r : ranks)
        ++start[r + 1];
    for (std::size_t k = 1; k < start.size(); ++k)
        start[k] += start[k - 1];
    std::vector<ManagedObject*> sorted(n);
    for (std::size_t i = 0; i < n; ++i)
        sorted[start[ranks[i]]++] = arranged_[i];
    arranged_ = std::move(sorted);
}

void ArrayController::resort() {
    // Reorders the present records without a fetch, so the list's content and the selection stay
    // the same.
    Q_EMIT aboutToRearrange();
    sortArranged();
    Q_EMIT rearranged();
    Q_EMIT selectionChanged();
}

void ArrayController::sortByColumnKey(const QString& keyPath) {
    if (!sorts_.empty() && sorts_.front().keyPath() == keyPath) {
        SortDescriptors proposed = sorts_;
        // For a descending column the reversed proposal is ascending on the same key, which
        // setSortDescriptors takes as a return to the defaults.
        proposed.front() = proposed.front().reversed();
        setSortDescriptors(proposed);
    } else {
        setSortDescriptors({SortDescriptor(keyPath, true)});
    }
}

void ArrayController::removeSort() {
    sorts_.clear();
    Q_EMIT sortDescriptorsChanged();
    resort();
}

// ---- selection

QList<int> ArrayController::selectionIndexes() const {
    QList<int> rows;
    for (ManagedObject* record : selection_) {
        // Selected records need not be listed, since setSelectedObjects does not check; those
        // without a row are left out.
        const int row = indexOf(record);
        if (row >= 0) rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool ArrayController::setSelectionIndexes(const QList<int>& rows) {
    std::vector<ManagedObject*> records;
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (int row : sorted) {
        // Rows outside the list are dropped without an error, and the result is true all the same.
        if (ManagedObject* record = objectAt(row)) records.push_back(record);
    }
    setSelectedObjects(records);
    return true;
}

void ArrayController::setSelectedObjects(const std::vector<ManagedObject*>& records) {
    // Open editors are cancelled even when the selection turns out to be unchanged.
    PopUpEditor::cancelAllEditors();
    if (records == selection_) return;
    selection_ = records;
    Q_EMIT selectionChanged();
}

// ---- adding

bool ArrayController::validateAddOfObject(ManagedObject* record) const {
    (void)record;
    return true;
}

ManagedObject* ArrayController::add() {
    PopUpEditor::cancelAllEditors();
    // The guard lasts until the function returns, so it covers the insertion, the default order
    // set in addObject and the deletion of a rejected record.
    UserActionGuard action(context_->undoManager());
    ManagedObject* record = context_->insertNewObject(entityName_);
    if (!validateAddOfObject(record)) {
        context_->deleteObject(record);
        return nullptr;
    }
    addObject(record);
    return record;
}

void ArrayController::addObject(ManagedObject* record) {
    PopUpEditor::cancelAllEditors();
    if (record == nullptr || !validateAddOfObject(record)) return;
    // The order is set before the pending changes are processed, so that the record is placed by
    // it when the notice arrives.
    if (auto* object = dynamic_cast<ManagedVedazazObject*>(record)) object->setDefaultOrder();
    // The record joins the list now, not at the end of the event.
    context_->processPendingChanges();
    // The notice lists the record only if the filter accepts it. Here it is inserted regardless,
    // so a new record is visible at first; a later update or rearrangement applies the filter to
    // it again.
    if (indexOf(record) < 0 && !record->isDeleted() && record->isKindOfEntity(entityName_))
        insertRecord(record);
    setSelectedObjects({record});
    QAbstractItemView* table = table_.data();
    if (QAbstractItemModel* model = table != nullptr ? table->model() : nullptr)
        table->scrollTo(model->index(model->rowCount() - 1, 0));
    const RecordRef ref(record);
    // The pane is told from the event loop, after the caller has finished. The timer is bound to
    // this controller and does not fire once it is destroyed, and the reference is tested because
    // the record may be gone by then.
    QTimer::singleShot(0, this, [this, ref] {
        if (!ref) return;
        if (auto* pane = qobject_cast<ViewController*>(viewController_.data())) {
            pane->addedNewObjectToController(this);
        }
    });
}

// ---- deleting

QString ArrayController::deletionMessage(bool archivable) {
    const QString hint = archivable
                             ? QStringLiteral("\nChoose archive instead to preserve this object and hide it.")
                             : QString();
    return QStringLiteral("Selected items will be permanently deleted.%1\n\nContinue delete?").arg(hint);
}

void ArrayController::removeObjectsAtArrangedObjectIndexes(const QList<int>& rows) {
    // Rows are turned into record references at once, because the list can change while the sheet
    // is open and the row numbers would then mean other records.
    std::vector<RecordRef> chosen;
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    for (int row : sorted) {
        if (ManagedObject* record = objectAt(row)) chosen.emplace_back(record);
    }
    // Only one sheet can be open at a time; a further request is ignored until it has closed.
    if (chosen.empty() || sheet_) return;
    // The record in the lowest chosen row alone decides whether the message offers archiving.
    const auto* first = dynamic_cast<const ManagedVedazazObject*>(chosen.front().get());
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Confirm Deletion"),
                                deletionMessage(first != nullptr && first->isArchivableObject()),
                                QMessageBox::NoButton, documentWindow());
    QPushButton* del = box->addButton(QStringLiteral("Delete"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(del);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    sheet_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, del, chosen] {
        if (box->clickedButton() != del) return;
        std::vector<ManagedObject*> records;
        for (const RecordRef& ref : chosen) {
            // Records that vanished while the sheet was open are skipped.
            if (ManagedObject* record = ref.get()) records.push_back(record);
        }
        localRemoveObjects(records);
        Q_EMIT objectsDeleted();
    });
    // open() returns at once; the deletion happens later in the handler of finished, so callers
    // must not expect the records to be gone on return.
    box->open();
}

void ArrayController::remove() {
    removeObjectsAtArrangedObjectIndexes(selectionIndexes());
}

void ArrayController::localRemoveObjects(const std::vector<ManagedObject*>& records) {
    if (records.empty()) return;
    {
        // The inner block ends both guards before the pending changes are processed below.
        UserActionGuard action(context_->undoManager());
        UndoGroupGuard group(context_->undoManager());
        for (ManagedObject* record : records) {
            // All cleanups run before the first deletion, so no envelope's cleanup meets a record
            // that this batch has already deleted.
            if (auto* envelope = dynamic_cast<ManagedEnvelopeObject*>(record))
                envelope->cleanupBeforeDelete();
        }
        for (ManagedObject* record : records)
            context_->deleteObject(record);
    }
    context_->processPendingChanges();
}

// ---- values read by the panes' controls

bool ArrayController::hasExactlyOneUnarchivedSelectedItem() const {
    return selection_.size() == 1 && !isArchived(selection_.front());
}

bool ArrayController::hasMoreThanOneUnarchivedItem() const {
    int unarchived = 0;
    for (const ManagedObject* record : arranged_) {
        // Counting stops at the second unarchived record, as the exact number is not needed.
        if (!isArchived(record) && ++unarchived > 1) return true;
    }
    return false;
}

bool ArrayController::hasMoreThanOneUnarchivedSelectedItem() const {
    const bool anyUnarchivedSelected = std::any_of(selection_.begin(), selection_.end(),
                                                   [](const ManagedObject* r) { return !isArchived(r); });
    // True when the selection holds no unarchived record, an empty selection included; otherwise
    // the whole list is counted, not the selection. It is false only when an unarchived record is
    // selected and the list has no other.
    return !anyUnarchivedSelected || hasMoreThanOneUnarchivedItem();
}

// ---- connections

void ArrayController::setAssociatedTableView(QAbstractItemView* view) {
    table_ = view;
}

ViewController* ArrayController::viewController() const {
    return qobject_cast<ViewController*>(viewController_.data());
}

void ArrayController::setViewController(ViewController* pane) {
    viewController_ = pane;
}

void ArrayController::setDocumentWindow(QWidget* window) {
    documentWindow_ = window;
}

QWidget* ArrayController::documentWindow() const {
    // A window set explicitly wins over the table's own; with neither, the result is null and the
    // deletion sheet gets no parent.
    if (documentWindow_) return documentWindow_;
    return table_ ? table_->window() : nullptr;
}

} // namespace vz
