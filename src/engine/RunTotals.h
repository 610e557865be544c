#pragma once
// The running totals of a payment-plan run, pure over report rows: completing the rows of one
// event with per-debt and run-wide totals, the running total debt, available credit, funds,
// net worth and the debts' snapshot; the display order of visible rows; and the consistency
// check of a finished run (each balance starts where the same debt's or account's previous
// row left it).
//
// Every history entry carries the date of the row that added it, so rolling the run back
// before a date truncates each history to the entries dated earlier: rows dropped as
// invisible are undone as exactly as kept ones.

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include <QHash>
#include <QString>

#include "model/ReportRow.h"
#include "platform/BlockBatch.h"
#include "platform/Day.h"
#include "platform/Decimal.h"

namespace vz::run {

// The four run-wide totals and the four per-debt totals, in this order.
inline constexpr std::size_t kTotalCount = 4;

// Running totals that move together: their values, oldest first, each entry with the date of
// the row that added it. They start at 0 (dated before every day). A push dated like the last
// entry replaces it: truncating by date keeps or drops entries of one date together, so only
// the last of them is ever read.
//
// The entries live in chunks carved from the thread's block batch (see BlockBatch.h), each
// twice the last up to a fixed size, that never regrow; a truncation keeps the chunks it
// empties for the entries that follow.
template <std::size_t N> class TotalsHistory {
public:
    using Values = std::array<Decimal, N>;
    static_assert(std::is_trivially_copyable_v<Decimal> && alignof(Values) <= 16);

    TotalsHistory() {
        chunks_.reserve(4);
        Chunk& first = chunks_.emplace_back(kFirstChunk);
        first.append(Day::distantPast().dayCount(), Values{});
        used_ = 1;
    }
    TotalsHistory(TotalsHistory&&) noexcept = default;
    TotalsHistory& operator=(TotalsHistory&&) noexcept = default;

    const Decimal& current(std::size_t index = 0) const noexcept { return last().lastValues()[index]; }
    // Every value now.
    const Values& currentValues() const noexcept { return last().lastValues(); }
    void push(Day date, const Values& values) {
        Chunk& chunk = last();
        const std::int32_t day = date.dayCount();
        const std::int32_t lastDay = chunk.lastDay();
        if (day == lastDay && (used_ > 1 || chunk.size > 1)) { // never the starting 0
            chunk.lastValues() = values;
            return;
        }
        if (day < lastDay) inDateOrder_ = false;
        if (chunk.size < chunk.capacity) {
            chunk.append(day, values);
            return;
        }
        if (used_ == chunks_.size())
            chunks_.emplace_back(std::min(kLargestChunk, 2 * static_cast<std::size_t>(chunk.capacity)));
        ++used_;
        last().append(day, values);
    }
    // Drops every entry from the first one dated on or after `date`; the starting 0 stays.
    void truncateFrom(Day date) {
        const std::int32_t day = date.dayCount();
        if (inDateOrder_) {
            if (last().lastDay() < day) return; // nothing dated on or after the day
            // Whole chunks from the end, then the tail of the last one left.
            while (used_ > 1 && !(last().days()[0] < day)) {
                last().size = 0;
                --used_;
            }
            // The last chunk left starts before the day (the first one with the starting 0).
            Chunk& chunk = last();
            const std::int32_t* days = chunk.days();
            chunk.size = static_cast<std::uint32_t>(
                std::lower_bound(days + (used_ == 1 ? 1 : 0), days + chunk.size, day) - days);
            return;
        }
        for (std::size_t c = 0; c < used_; ++c) {
            Chunk& chunk = chunks_[c];
            for (std::uint32_t i = c == 0 ? 1 : 0; i < chunk.size; ++i) {
                if (chunk.days()[i] < day) continue;
                chunk.size = i;
                used_ = i == 0 ? c : c + 1;
                for (std::size_t rest = used_; rest < chunks_.size(); ++rest)
                    chunks_[rest].size = 0;
                return;
            }
        }
    }
    std::size_t size() const noexcept {
        std::size_t n = 0;
        for (std::size_t c = 0; c < used_; ++c)
            n += chunks_[c].size;
        return n;
    }

private:
    static constexpr std::size_t kFirstChunk = 16;
    static constexpr std::size_t kLargestChunk = std::max<std::size_t>(kFirstChunk, 8192 / sizeof(Values));
    struct Chunk {
        explicit Chunk(std::size_t entries)
            : piece(BlockBatch::allocatePiece(entries * (sizeof(Values) + sizeof(std::int32_t)),
                                              BlockBatch::Lifetime::Work)),
              capacity(static_cast<std::uint32_t>(entries)) {}
        // The values first (aligned as the piece is), then the days.
        Values* values() const noexcept { return reinterpret_cast<Values*>(piece.get()); }
        std::int32_t* days() const noexcept {
            return reinterpret_cast<std::int32_t*>(piece.get() + capacity * sizeof(Values));
        }
        std::int32_t lastDay() const noexcept { return days()[size - 1]; }
        Values& lastValues() const noexcept { return values()[size - 1]; }
        void append(std::int32_t day, const Values& entry) noexcept {
            ::new (values() + size) Values(entry);
            days()[size] = day;
            ++size;
        }
        BlockBatch::Piece piece;
        std::uint32_t size = 0;
        std::uint32_t capacity;
    };
    Chunk& last() noexcept { return chunks_[used_ - 1]; }
    const Chunk& last() const noexcept { return chunks_[used_ - 1]; }

    std::vector<Chunk> chunks_; // the first `used_` hold entries (none empty), the rest are spare
    std::size_t used_ = 0;
    bool inDateOrder_ = true; // no entry dated before the one above it: truncating drops a tail
};

// "totalInterestToDate", "totalAmountToDate", "totalAmountTowardsPrincipalToDate", "totalOverpaymentsToDate".
const std::array<QString, kTotalCount>& totalsToDateKeys();
// "interestToDate", "amountToDate", "amountTowardsPrincipalToDate", "overpaymentsToDate".
const std::array<QString, kTotalCount>& debtTotalsToDateKeys();
// Total key to the row key it sums: interest, debtPayment, amountTowardsPrincipal, overpayment.
const std::map<QString, QString>& rowKeyToTotalKeyMap();

// What a row falls back on when no earlier row carries a total: the context's state now.
struct ContextTotals {
    std::function<Decimal()> totalDebt;
    std::function<Decimal()> totalAvailableCredit;
    std::function<Decimal()> totalFunds;
    std::function<std::vector<DebtSnapshot::Entry>()> debtSnapshot;
};

class RunTotals {
public:
    RunTotals(Decimal startingDebt, std::map<QString, Decimal> initialBalances)
        : startingDebt_(std::move(startingDebt)), initialBalances_(std::move(initialBalances)) {
        // Room for the debts known at the start (rows of others may add more).
        perDebt_.reserve(initialBalances_.size());
        perDebtSlot_.reserve(static_cast<qsizetype>(initialBalances_.size()));
    }

    // Completes one row. `previous` is the last kept row (null when none); `runningDebt` is
    // updated where the row changes the total debt. Returns true when the row is visible and
    // so is to be kept ("order" set from the counter, which then grows). An invisible row gets
    // only what goes on past it: the debt's and the run's totals to date and the total debt.
    bool completeRow(ReportRow& row, const ReportRow* previous, Decimal& runningDebt,
                     const ContextTotals& context);

    // Truncates every history before `date`.
    void rollback(Day date);

    std::int64_t orderCounter() const noexcept { return order_; }
    const Decimal& startingDebt() const noexcept { return startingDebt_; }
    // The run-wide total now.
    const Decimal& total(std::size_t index) const { return totals_.current(index); }
    // The debt's totals; null when the debt has none yet.
    const TotalsHistory<kTotalCount>* debtTotals(const QString& debt) const;

private:
    Decimal startingDebt_;
    std::map<QString, Decimal> initialBalances_;
    TotalsHistory<kTotalCount> totals_;
    // A debt's histories, with its initial balance read once when its first row comes. Debts
    // go by name (two debts of one name share them).
    struct DebtTotals {
        QString name;
        TotalsHistory<kTotalCount> histories;
        Decimal initialBalance;
        // The name's places in the snapshots' roster, found once for the roster of `placesIn`.
        DebtSnapshotRef placesIn;
        std::vector<std::size_t> places;
    };
    DebtTotals& debtTotalsOf(const ReportRow& row);
    // completeRow for any row (completeRow itself takes the common row's short way).
    [[gnu::noinline]] bool completeAnyRow(ReportRow& row, const ReportRow* previous, Decimal& runningDebt,
                                          const ContextTotals& context);
    std::vector<DebtTotals> perDebt_; // in the order of their first rows
    QHash<QString, std::size_t> perDebtSlot_;
    // The slot the acting record's rows found last, by identifier: most rows find theirs there
    // and only compare their name with the slot's (the same string data, as a rule).
    struct RecentDebt {
        ObjectId actor;
        std::size_t slot = 0;
    };
    static constexpr std::size_t kRecentDebts = 32;
    std::array<RecentDebt, kRecentDebts> recentDebts_{};
    std::int64_t order_ = 0;
};

// True when each debt row starts where the same debt's previous row ended and each row's
// account (for a charge to a debt, that debt) starts where its previous row left it.
bool consistencyCheckReportRows(const ReportRows& rows);

} // namespace vz::run
