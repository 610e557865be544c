#pragma once
// Sort descriptors: a key path and a direction. Values compare by value (decimals exactly,
// days by date, strings by UTF-16 code units unless a case-insensitive comparison is asked
// for); nil sorts before every value (after every value when descending); a nil link on the
// way yields nil. Several descriptors sort by the first, then the next for ties; sorting is
// stable, so records equal under every descriptor keep their order.

#include <algorithm>
#include <compare>
#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/Value.h"

namespace vz {

class ManagedObject;

class SortDescriptor {
public:
    enum class Comparison {
        Default,         // by value (the platform's compare:)
        CaseInsensitive, // strings ignoring case; other values by value
    };

    SortDescriptor(QString keyPath, bool ascending = true, Comparison comparison = Comparison::Default);

    const QString& keyPath() const noexcept { return keyPath_; }
    const QStringList& keys() const noexcept { return keys_; }
    bool ascending() const noexcept { return ascending_; }
    Comparison comparison() const noexcept { return comparison_; }
    // The same key path in the other direction.
    SortDescriptor reversed() const;

    // Orders two values as this descriptor does (direction included).
    std::weak_ordering compareValues(const Value& a, const Value& b) const;
    // Orders two records by the value at the key path.
    std::weak_ordering compareObjects(const ManagedObject* a, const ManagedObject* b) const;

    // Canonical text, e.g. "order ASC" or "name DESC CI"; a list joins with ", ".
    QString formatText() const;
    static QString formatText(const std::vector<SortDescriptor>& descriptors);

    bool operator==(const SortDescriptor& other) const noexcept {
        return keyPath_ == other.keyPath_ && ascending_ == other.ascending_ &&
               comparison_ == other.comparison_;
    }

private:
    QString keyPath_;
    QStringList keys_;
    bool ascending_;
    Comparison comparison_;
};

using SortDescriptors = std::vector<SortDescriptor>;

// Sorts records in place (stable), reading each record's sort values once.
void sortRecords(std::vector<ManagedObject*>& records, const SortDescriptors& descriptors);
// A sorted copy.
std::vector<ManagedObject*> sortedRecords(std::vector<ManagedObject*> records,
                                          const SortDescriptors& descriptors);

namespace detail {
// The stable order of n items whose sort values are keys[descriptor][item].
std::vector<std::size_t> stableOrder(const std::vector<std::vector<Value>>& keys,
                                     const SortDescriptors& descriptors);
} // namespace detail

// Sorts any items in place (stable) by values that `valueAt(item, keyPath)` answers: report
// rows, balance infos and other keyed structs.
template <typename T>
void sortItems(std::vector<T>& items, const SortDescriptors& descriptors,
               const std::function<Value(const T&, const QString& keyPath)>& valueAt) {
    if (descriptors.empty() || items.size() < 2) {
        return;
    }
    const std::size_t n = items.size();
    std::vector<std::vector<Value>> keys(descriptors.size(), std::vector<Value>(n));
    for (std::size_t d = 0; d < descriptors.size(); ++d) {
        for (std::size_t i = 0; i < n; ++i) {
            keys[d][i] = valueAt(items[i], descriptors[d].keyPath());
        }
    }
    const std::vector<std::size_t> order = detail::stableOrder(keys, descriptors);
    std::vector<T> sorted;
    sorted.reserve(n);
    for (std::size_t i : order) {
        sorted.push_back(std::move(items[i]));
    }
    items = std::move(sorted);
}

} // namespace vz
