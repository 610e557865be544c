#pragma once
// The per-date balance history of a run: the balance recorded after the last change on each
// day, so that a rollback can take back the balance from before a day. Bank accounts and line
// items keep one inside report object contexts; it lives only as long as the run's context.

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
        // The first block (and its memory) stays.
        if (blocks_.empty()) addBlock(0);
        blocks_.resize(1);
        blocks_.front().clear();
        blocks_.front().append(Day::distantPast().dayCount(), startingBalance);
    }
    // Records the balance under the day, replacing an entry of that day. With `pruneFirst`
    // (the owner was rolled back since its last record) every entry dated on or after the day
    // is dropped first. A run records in date order, so the entry almost always goes last.
    void record(const Day& day, const Decimal& balance, bool pruneFirst) {
        if (pruneFirst) dropFrom(day);
        const std::int32_t key = day.dayCount();
        if (blocks_.empty() || blocks_.back().days.back() < key) {
            if (blocks_.empty() || blocks_.back().isFull()) addBlock(blocks_.size());
            blocks_.back().append(key, balance);
            return;
        }
        const auto [b, i] = lowerBound(key);
        Block& block = blocks_[b];
        if (block.days[i] == key) {
            block.balances[i] = balance;
            return;
        }
        if (block.isFull()) {
            // The block's last entry moves to a block of its own just after it.
            const std::int32_t lastDay = block.days.back();
            const Decimal lastBalance = block.balances.back();
            block.days.pop_back();
            block.balances.pop_back();
            Block& next = addBlock(b + 1);
            next.append(lastDay, lastBalance);
        }
        Block& target = blocks_[b];
        target.days.insert(target.days.begin() + static_cast<std::ptrdiff_t>(i), key);
        target.balances.insert(target.balances.begin() + static_cast<std::ptrdiff_t>(i), balance);
    }
    // Drops every entry dated on or after the day.
    void dropFrom(const Day& day) {
        if (blocks_.empty() || blocks_.back().days.back() < day.dayCount()) return;
        const auto [b, i] = lowerBound(day.dayCount());
        Block& block = blocks_[b];
        block.days.resize(i);
        block.balances.resize(i);
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i == 0 ? b : b + 1), blocks_.end());
    }
    // The balance recorded under the newest day strictly before `day`; none when there is none.
    std::optional<Decimal> balanceBefore(const Day& day) const {
        if (blocks_.empty()) return std::nullopt;
        if (blocks_.back().days.back() < day.dayCount()) return blocks_.back().balances.back();
        const auto [b, i] = lowerBound(day.dayCount());
        if (i > 0) return blocks_[b].balances[i - 1];
        if (b == 0) return std::nullopt;
        return blocks_[b - 1].balances.back();
    }
    // Whether an entry is recorded under the day.
    bool hasEntryOn(const Day& day) const {
        if (blocks_.empty() || blocks_.back().days.back() < day.dayCount()) return false;
        const auto [b, i] = lowerBound(day.dayCount());
        return blocks_[b].days[i] == day.dayCount();
    }
    // The entries in date order, one per day.
    std::vector<Entry> entries() const {
        std::vector<Entry> all;
        all.reserve(size());
        for (const Block& block : blocks_)
            for (std::size_t i = 0; i < block.days.size(); ++i)
                all.emplace_back(Day::fromDayCount(block.days[i]), block.balances[i]);
        return all;
    }
    std::size_t size() const noexcept {
        std::size_t n = 0;
        for (const Block& block : blocks_)
            n += block.days.size();
        return n;
    }
    bool isEmpty() const noexcept { return blocks_.empty(); }

private:
    // Entries live in blocks that never regrow: a long run adds blocks instead of copying its
    // history into ever larger arrays. Days and balances are kept apart (20 bytes an entry).
    // A block holds 16 entries, each new one twice the last, up to 512; none is empty.
    static constexpr std::size_t kFirstBlock = 16;
    static constexpr std::size_t kLargestBlock = 512;
    struct Block {
        std::vector<std::int32_t> days; // day counts, ascending
        std::vector<Decimal> balances;
        std::size_t capacity = 0;

        bool isFull() const noexcept { return days.size() >= capacity; }
        void append(std::int32_t day, const Decimal& balance) {
            days.push_back(day);
            balances.push_back(balance);
        }
        void clear() noexcept {
            days.clear();
            balances.clear();
        }
    };

    Block& addBlock(std::size_t at) {
        const std::size_t capacity =
            blocks_.empty() ? kFirstBlock
                            : std::min(kLargestBlock, 2 * std::max(kFirstBlock, blocks_.back().capacity));
        Block& block = *blocks_.emplace(blocks_.begin() + static_cast<std::ptrdiff_t>(at));
        block.capacity = capacity;
        block.days.reserve(capacity);
        block.balances.reserve(capacity);
        return block;
    }
    // The first entry dated on or after the day: its block and its index there. Only for a
    // day not later than the last entry's.
    std::pair<std::size_t, std::size_t> lowerBound(std::int32_t day) const {
        const auto block = std::lower_bound(blocks_.begin(), blocks_.end(), day,
                                            [](const Block& b, std::int32_t d) { return b.days.back() < d; });
        const auto& days = block->days;
        return {static_cast<std::size_t>(block - blocks_.begin()),
                static_cast<std::size_t>(std::lower_bound(days.begin(), days.end(), day) - days.begin())};
    }

    // Sorted by day: a run appends at the end and a rollback cuts the tail.
    std::vector<Block> blocks_;
};

} // namespace vz
