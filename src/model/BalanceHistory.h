#pragma once
// The per-date balance history of a run: the balance recorded after the last change on each
// day, so that a rollback can take back the balance from before a day. Bank accounts and line
// items keep one inside report object contexts; it lives only as long as the run's context.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Day.h"
#include "platform/Decimal.h"

namespace vz {

class BalanceHistory {
public:
    using Entry = std::pair<Day, Decimal>;

    // A new history with one entry: the starting balance under the distant past.
    void reset(const Decimal& startingBalance) {
        entries_.clear();
        entries_.emplace_back(Day::distantPast(), startingBalance);
    }
    // Records the balance under the day, replacing an entry of that day. With `pruneFirst`
    // (the owner was rolled back since its last record) every entry dated on or after the day
    // is dropped first. A run records in date order, so the entry almost always goes last.
    void record(const Day& day, const Decimal& balance, bool pruneFirst) {
        if (pruneFirst) dropFrom(day);
        if (entries_.empty() || entries_.back().first < day) {
            entries_.emplace_back(day, balance);
            return;
        }
        const auto at = lowerBound(day);
        if (at != entries_.end() && at->first == day)
            at->second = balance;
        else
            entries_.emplace(at, day, balance);
    }
    // Drops every entry dated on or after the day.
    void dropFrom(const Day& day) { entries_.erase(lowerBound(day), entries_.end()); }
    // The balance recorded under the newest day strictly before `day`; none when there is none.
    std::optional<Decimal> balanceBefore(const Day& day) const {
        const auto it = lowerBound(day);
        if (it == entries_.begin()) return std::nullopt;
        return std::prev(it)->second;
    }
    // Whether an entry is recorded under the day.
    bool hasEntryOn(const Day& day) const {
        const auto it = lowerBound(day);
        return it != entries_.end() && it->first == day;
    }
    // The entries in date order, one per day.
    const std::vector<Entry>& entries() const noexcept { return entries_; }
    bool isEmpty() const noexcept { return entries_.empty(); }

private:
    std::vector<Entry>::iterator lowerBound(const Day& day) {
        return std::lower_bound(entries_.begin(), entries_.end(), day,
                                [](const Entry& e, const Day& d) { return e.first < d; });
    }
    std::vector<Entry>::const_iterator lowerBound(const Day& day) const {
        return std::lower_bound(entries_.begin(), entries_.end(), day,
                                [](const Entry& e, const Day& d) { return e.first < d; });
    }

    // Sorted by day: a run appends at the end and a rollback cuts the tail.
    std::vector<Entry> entries_;
};

} // namespace vz
