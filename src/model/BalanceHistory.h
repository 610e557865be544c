#pragma once
// The per-date balance history of a run: the balance recorded after the last change on each
// day, so that a rollback can take back the balance from before a day. Bank accounts and line
// items keep one inside report object contexts; it lives only as long as the run's context.

#include <map>
#include <optional>

#include "platform/Day.h"
#include "platform/Decimal.h"

namespace vz {

class BalanceHistory {
public:
    // A new history with one entry: the starting balance under the distant past.
    void reset(const Decimal& startingBalance) {
        entries_.clear();
        entries_.emplace(Day::distantPast(), startingBalance);
    }
    // Records the balance under the day, replacing an entry of that day. With `pruneFirst`
    // (the owner was rolled back since its last record) every entry dated on or after the day
    // is dropped first.
    void record(const Day& day, const Decimal& balance, bool pruneFirst) {
        if (pruneFirst) entries_.erase(entries_.lower_bound(day), entries_.end());
        entries_.insert_or_assign(day, balance);
    }
    // Drops every entry dated on or after the day.
    void dropFrom(const Day& day) { entries_.erase(entries_.lower_bound(day), entries_.end()); }
    // The balance recorded under the newest day strictly before `day`; none when there is none.
    std::optional<Decimal> balanceBefore(const Day& day) const {
        auto it = entries_.lower_bound(day);
        if (it == entries_.begin()) return std::nullopt;
        return std::prev(it)->second;
    }
    const std::map<Day, Decimal>& entries() const noexcept { return entries_; }
    bool isEmpty() const noexcept { return entries_.empty(); }

private:
    std::map<Day, Decimal> entries_;
};

} // namespace vz
