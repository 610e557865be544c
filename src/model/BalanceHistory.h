#pragma once
// The per-date balance history of a run: the balance recorded after the last change on each
// day, so that a rollback can take back the balance from before a day. Bank accounts and line
// items keep one inside report object contexts; it lives only as long as the run's context.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/BlockBatch.h"
#include "platform/Day.h"
#include "platform/Decimal.h"

namespace vz {

class BalanceHistory {
public:
    using Entry = std::pair<Day, Decimal>;

    // A new history with one entry: the starting balance under the distant past.
    void reset(const Decimal& startingBalance) {
        // The blocks (and their memory) stay.
        if (count_ == 0) addBlock(0);
        count_ = 1;
        blocks_.front().size = 0;
        blocks_.front().append(Day::distantPast().dayCount(), startingBalance);
    }
    // Records the balance under the day, replacing an entry of that day. With `pruneFirst`
    // (the owner was rolled back since its last record) every entry dated on or after the day
    // is dropped first. A run records in date order, so the entry almost always goes last.
    void record(const Day& day, const Decimal& balance, bool pruneFirst) {
        if (pruneFirst) dropFrom(day);
        const std::int32_t key = day.dayCount();
        if (count_ == 0) {
            addBlock(0).append(key, balance);
            return;
        }
        Block& last = blocks_[count_ - 1];
        const std::int32_t lastDay = last.lastDay();
        if (lastDay < key) {
            if (last.isFull())
                addBlock(count_).append(key, balance);
            else
                last.append(key, balance);
            return;
        }
        // Another change on the last day recorded: the common case after the first one.
        if (lastDay == key) {
            last.balances()[last.size - 1] = balance;
            return;
        }
        insertEarlier(key, balance);
    }
    // Drops every entry dated on or after the day.
    void dropFrom(const Day& day) {
        if (count_ == 0 || blocks_[count_ - 1].lastDay() < day.dayCount()) return;
        const auto [b, i] = lowerBound(day.dayCount());
        blocks_[b].size = i;
        count_ = i == 0 ? b : b + 1;
    }
    // The balance recorded under the newest day strictly before `day`; none when there is none.
    std::optional<Decimal> balanceBefore(const Day& day) const {
        if (count_ == 0) return std::nullopt;
        const Block& last = blocks_[count_ - 1];
        if (last.lastDay() < day.dayCount()) return last.balances()[last.size - 1];
        const auto [b, i] = lowerBound(day.dayCount());
        if (i > 0) return blocks_[b].balances()[i - 1];
        if (b == 0) return std::nullopt;
        const Block& before = blocks_[b - 1];
        return before.balances()[before.size - 1];
    }
    // Whether an entry is recorded under the day.
    bool hasEntryOn(const Day& day) const {
        if (count_ == 0 || blocks_[count_ - 1].lastDay() < day.dayCount()) return false;
        const auto [b, i] = lowerBound(day.dayCount());
        return blocks_[b].days()[i] == day.dayCount();
    }
    // The entries in date order, one per day.
    std::vector<Entry> entries() const {
        std::vector<Entry> all;
        all.reserve(size());
        for (std::size_t b = 0; b < count_; ++b)
            for (std::size_t i = 0; i < blocks_[b].size; ++i)
                all.emplace_back(Day::fromDayCount(blocks_[b].days()[i]), blocks_[b].balances()[i]);
        return all;
    }
    std::size_t size() const noexcept {
        std::size_t n = 0;
        for (std::size_t b = 0; b < count_; ++b)
            n += blocks_[b].size;
        return n;
    }
    bool isEmpty() const noexcept { return count_ == 0; }

private:
    // Entries live in blocks that never regrow: a long run adds blocks instead of copying its
    // history into ever larger arrays. A block is one piece of the thread's block batch (see
    // BlockBatch.h), its balances and then its days (20 bytes an entry), so that an append is
    // two stores. A block holds 16 entries, each new one twice the last, up to 512; a block
    // emptied by a rollback is kept for the entries that follow.
    static constexpr std::size_t kFirstBlock = 16;
    static constexpr std::size_t kLargestBlock = 512;
    static_assert(std::is_trivially_copyable_v<Decimal> && alignof(Decimal) <= 16);
    struct Block {
        explicit Block(std::size_t entries)
            : piece(BlockBatch::allocatePiece(entries * (sizeof(Decimal) + sizeof(std::int32_t)),
                                              BlockBatch::Lifetime::Store)),
              capacity(entries) {}
        BlockBatch::Piece piece;
        std::size_t size = 0;
        std::size_t capacity;

        Decimal* balances() const noexcept { return reinterpret_cast<Decimal*>(piece.get()); }
        std::int32_t* days() const noexcept { // day counts, ascending
            return reinterpret_cast<std::int32_t*>(piece.get() + capacity * sizeof(Decimal));
        }
        bool isFull() const noexcept { return size >= capacity; }
        std::int32_t lastDay() const noexcept { return days()[size - 1]; }
        void append(std::int32_t day, const Decimal& balance) noexcept {
            days()[size] = day;
            ::new (balances() + size) Decimal(balance);
            ++size;
        }
        void insert(std::size_t at, std::int32_t day, const Decimal& balance) noexcept {
            std::int32_t* d = days();
            Decimal* v = balances();
            std::copy_backward(d + at, d + size, d + size + 1);
            std::memmove(static_cast<void*>(v + at + 1), v + at, (size - at) * sizeof(Decimal));
            d[at] = day;
            ::new (v + at) Decimal(balance);
            ++size;
        }
    };

    // An empty block in use at `at` (a spare one when there is one).
    Block& addBlock(std::size_t at) {
        if (count_ == blocks_.size()) {
            const std::size_t capacity =
                count_ == 0
                    ? kFirstBlock
                    : std::min(kLargestBlock, 2 * std::max(kFirstBlock, blocks_[count_ - 1].capacity));
            blocks_.emplace_back(capacity);
        }
        blocks_[count_].size = 0;
        const auto first = blocks_.begin() + static_cast<std::ptrdiff_t>(at);
        const auto spare = blocks_.begin() + static_cast<std::ptrdiff_t>(count_);
        std::rotate(first, spare, spare + 1);
        ++count_;
        return *first;
    }
    // An entry dated before the last one (only after a rollback): into its place, replacing an
    // entry of that day.
    void insertEarlier(std::int32_t key, const Decimal& balance) {
        const auto [b, i] = lowerBound(key);
        Block& block = blocks_[b];
        if (block.days()[i] == key) {
            block.balances()[i] = balance;
            return;
        }
        if (block.isFull()) {
            // The block's last entry moves to a block of its own just after it.
            const std::int32_t movedDay = block.lastDay();
            const Decimal movedBalance = block.balances()[block.size - 1];
            --block.size;
            Block& next = addBlock(b + 1);
            next.append(movedDay, movedBalance);
        }
        blocks_[b].insert(i, key, balance);
    }
    // The first entry dated on or after the day: its block and its index there. Only for a
    // day not later than the last entry's.
    std::pair<std::size_t, std::size_t> lowerBound(std::int32_t day) const {
        const auto block =
            std::lower_bound(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(count_), day,
                             [](const Block& b, std::int32_t d) { return b.lastDay() < d; });
        const std::int32_t* days = block->days();
        return {static_cast<std::size_t>(block - blocks_.begin()),
                static_cast<std::size_t>(std::lower_bound(days, days + block->size, day) - days)};
    }

    // Sorted by day: a run appends at the end and a rollback cuts the tail. The first `count_`
    // blocks are in use (none empty), the rest are spare.
    std::vector<Block> blocks_;
    std::size_t count_ = 0;
};

} // namespace vz
