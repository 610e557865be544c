#pragma once
// The per-date balance history of a run: the balance recorded after the last change on each
// day, so that a rollback can take back the balance from before a day. Bank accounts and line
// items keep one inside report object contexts; it lives only as long as the run's context.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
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
        blocks_.front().size = 0;
        blocks_.front().append(Day::distantPast().dayCount(), startingBalance);
    }
    // Records the balance under the day, replacing an entry of that day. With `pruneFirst`
    // (the owner was rolled back since its last record) every entry dated on or after the day
    // is dropped first. A run records in date order, so the entry almost always goes last.
    void record(const Day& day, const Decimal& balance, bool pruneFirst) {
        if (pruneFirst) dropFrom(day);
        const std::int32_t key = day.dayCount();
        if (blocks_.empty()) {
            addBlock(0).append(key, balance);
            return;
        }
        Block& last = blocks_.back();
        const std::int32_t lastDay = last.lastDay();
        if (lastDay < key) {
            if (last.isFull())
                addBlock(blocks_.size()).append(key, balance);
            else
                last.append(key, balance);
            return;
        }
        // Another change on the last day recorded: the common case after the first one.
        if (lastDay == key) {
            last.balances[last.size - 1] = balance;
            return;
        }
        insertEarlier(key, balance);
    }
    // Drops every entry dated on or after the day.
    void dropFrom(const Day& day) {
        if (blocks_.empty() || blocks_.back().lastDay() < day.dayCount()) return;
        const auto [b, i] = lowerBound(day.dayCount());
        blocks_[b].size = i;
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i == 0 ? b : b + 1), blocks_.end());
    }
    // The balance recorded under the newest day strictly before `day`; none when there is none.
    std::optional<Decimal> balanceBefore(const Day& day) const {
        if (blocks_.empty()) return std::nullopt;
        const Block& last = blocks_.back();
        if (last.lastDay() < day.dayCount()) return last.balances[last.size - 1];
        const auto [b, i] = lowerBound(day.dayCount());
        if (i > 0) return blocks_[b].balances[i - 1];
        if (b == 0) return std::nullopt;
        const Block& before = blocks_[b - 1];
        return before.balances[before.size - 1];
    }
    // Whether an entry is recorded under the day.
    bool hasEntryOn(const Day& day) const {
        if (blocks_.empty() || blocks_.back().lastDay() < day.dayCount()) return false;
        const auto [b, i] = lowerBound(day.dayCount());
        return blocks_[b].days[i] == day.dayCount();
    }
    // The entries in date order, one per day.
    std::vector<Entry> entries() const {
        std::vector<Entry> all;
        all.reserve(size());
        for (const Block& block : blocks_)
            for (std::size_t i = 0; i < block.size; ++i)
                all.emplace_back(Day::fromDayCount(block.days[i]), block.balances[i]);
        return all;
    }
    std::size_t size() const noexcept {
        std::size_t n = 0;
        for (const Block& block : blocks_)
            n += block.size;
        return n;
    }
    bool isEmpty() const noexcept { return blocks_.empty(); }

private:
    // Entries live in blocks that never regrow: a long run adds blocks instead of copying its
    // history into ever larger arrays. Days and balances are kept apart (20 bytes an entry) in
    // arrays of the block's capacity, so that an append is two stores.
    // A block holds 16 entries, each new one twice the last, up to 512; none is empty.
    static constexpr std::size_t kFirstBlock = 16;
    static constexpr std::size_t kLargestBlock = 512;
    struct Block {
        std::unique_ptr<std::int32_t[]> days; // day counts, ascending
        std::unique_ptr<Decimal[]> balances;
        std::size_t size = 0;
        std::size_t capacity = 0;

        bool isFull() const noexcept { return size >= capacity; }
        std::int32_t lastDay() const noexcept { return days[size - 1]; }
        void append(std::int32_t day, const Decimal& balance) noexcept {
            days[size] = day;
            balances[size] = balance;
            ++size;
        }
        void insert(std::size_t at, std::int32_t day, const Decimal& balance) noexcept {
            std::copy_backward(days.get() + at, days.get() + size, days.get() + size + 1);
            std::copy_backward(balances.get() + at, balances.get() + size, balances.get() + size + 1);
            days[at] = day;
            balances[at] = balance;
            ++size;
        }
    };

    Block& addBlock(std::size_t at) {
        const std::size_t capacity =
            blocks_.empty() ? kFirstBlock
                            : std::min(kLargestBlock, 2 * std::max(kFirstBlock, blocks_.back().capacity));
        Block& block = *blocks_.emplace(blocks_.begin() + static_cast<std::ptrdiff_t>(at));
        block.capacity = capacity;
        block.days = std::make_unique_for_overwrite<std::int32_t[]>(capacity);
        block.balances = std::make_unique<Decimal[]>(capacity);
        return block;
    }
    // An entry dated before the last one (only after a rollback): into its place, replacing an
    // entry of that day.
    void insertEarlier(std::int32_t key, const Decimal& balance) {
        const auto [b, i] = lowerBound(key);
        Block& block = blocks_[b];
        if (block.days[i] == key) {
            block.balances[i] = balance;
            return;
        }
        if (block.isFull()) {
            // The block's last entry moves to a block of its own just after it.
            const std::int32_t movedDay = block.lastDay();
            const Decimal movedBalance = block.balances[block.size - 1];
            --block.size;
            Block& next = addBlock(b + 1);
            next.append(movedDay, movedBalance);
        }
        blocks_[b].insert(i, key, balance);
    }
    // The first entry dated on or after the day: its block and its index there. Only for a
    // day not later than the last entry's.
    std::pair<std::size_t, std::size_t> lowerBound(std::int32_t day) const {
        const auto block = std::lower_bound(blocks_.begin(), blocks_.end(), day,
                                            [](const Block& b, std::int32_t d) { return b.lastDay() < d; });
        const std::int32_t* days = block->days.get();
        return {static_cast<std::size_t>(block - blocks_.begin()),
                static_cast<std::size_t>(std::lower_bound(days, days + block->size, day) - days)};
    }

    // Sorted by day: a run appends at the end and a rollback cuts the tail.
    std::vector<Block> blocks_;
};

} // namespace vz
