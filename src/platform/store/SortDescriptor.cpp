/*
 * Sorts records by values read in advance. sortRecords fills one column of values per descriptor,
 * stableOrder sorts item indexes against those columns, and the record pointers are then
 * rearranged to match. compareValues decides each comparison, direction included, so comparing two
 * records directly and sorting a list follow the same rule.
 */
#include "platform/store/SortDescriptor.h"

#include <numeric>

#include "platform/store/KeyPathReader.h"
#include "platform/store/ManagedObject.h"

namespace vz {

// keys_ is split from the member keyPath_, since the parameter has already been moved from; this
// relies on keyPath_ being declared before keys_.
SortDescriptor::SortDescriptor(QString keyPath, bool ascending, Comparison comparison)
    : keyPath_(std::move(keyPath)), keys_(keyPath_.split(QLatin1Char('.'))), ascending_(ascending),
      comparison_(comparison) {}

SortDescriptor SortDescriptor::reversed() const {
    return SortDescriptor(keyPath_, !ascending_, comparison_);
}

std::weak_ordering SortDescriptor::compareValues(const Value& a, const Value& b) const {
    std::weak_ordering c = std::weak_ordering::equivalent;
    // Both values must be strings to ignore case; a string against nil or a number takes the
    // general comparison below.
    if (comparison_ == Comparison::CaseInsensitive && a.type() == Value::Type::String &&
        b.type() == Value::Type::String) {
        const int r = QString::compare(*a.toString(), *b.toString(), Qt::CaseInsensitive);
        c = r < 0   ? std::weak_ordering::less
            : r > 0 ? std::weak_ordering::greater
                    : std::weak_ordering::equivalent;
    } else {
        c = a.sortCompare(b);
    }
    // Direction is applied last, so descending also moves nil to the end, while equivalent stays
    // equivalent and leaves the tie to the next descriptor.
    if (ascending_) {
        return c;
    }
    return c == std::weak_ordering::less      ? std::weak_ordering::greater
           : c == std::weak_ordering::greater ? std::weak_ordering::less
                                              : std::weak_ordering::equivalent;
}

std::weak_ordering SortDescriptor::compareObjects(const ManagedObject* a, const ManagedObject* b) const {
    KeyPathReader reader(keys_);
    const Value va = reader.read(a);
    const Value vb = reader.read(b);
    return compareValues(va, vb);
}

QString SortDescriptor::formatText() const {
    QString text = keyPath_ + (ascending_ ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    if (comparison_ == Comparison::CaseInsensitive) {
        text += QStringLiteral(" CI");
    }
    return text;
}

QString SortDescriptor::formatText(const std::vector<SortDescriptor>& descriptors) {
    QStringList parts;
    for (const SortDescriptor& d : descriptors) {
        parts << d.formatText();
    }
    return parts.join(QStringLiteral(", "));
}

std::vector<std::size_t> detail::stableOrder(const std::vector<std::vector<Value>>& keys,
                                             const SortDescriptors& descriptors) {
    // Every column must be as long as the first. With no columns the order is empty, not the
    // identity.
    const std::size_t n = keys.empty() ? 0 : keys.front().size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Each result entry is the old index of the item that belongs there: one ascending column 2,
    // 1, 2 gives 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t d = 0; d < descriptors.size(); ++d) {
            const auto c = descriptors[d].compareValues(keys[d][a], keys[d][b]);
            if (c != 0) {
                return c < 0;
            }
        }
        // A full tie must answer false for a valid strict ordering; the stable sort then keeps
        // input order.
        return false;
    });
    return order;
}

void sortRecords(std::vector<ManagedObject*>& records, const SortDescriptors& descriptors) {
    // Without descriptors stableOrder would return no indexes and the list would end up empty, so
    // this exit is required.
    if (descriptors.empty() || records.size() < 2) {
        return;
    }
    const std::size_t n = records.size();
    std::vector<std::vector<Value>> keys(descriptors.size());
    for (std::size_t d = 0; d < descriptors.size(); ++d) {
        KeyPathReader reader(descriptors[d].keys());
        keys[d].reserve(n);
        for (const ManagedObject* r : records) {
            keys[d].push_back(reader.read(r));
        }
    }
    const std::vector<std::size_t> order = detail::stableOrder(keys, descriptors);
    std::vector<ManagedObject*> sorted;
    sorted.reserve(n);
    for (std::size_t i : order) {
        sorted.push_back(records[i]);
    }
    records = std::move(sorted);
}

// The list is taken by value, so the caller's order is untouched; only pointers are copied, not
// records.
std::vector<ManagedObject*> sortedRecords(std::vector<ManagedObject*> records,
                                          const SortDescriptors& descriptors) {
    sortRecords(records, descriptors);
    return records;
}

} // namespace vz
