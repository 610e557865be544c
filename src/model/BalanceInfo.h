#pragma once
// Balance infos: the figures of an envelope or a payment source computed from ledger
// transactions, and the incremental accumulator that keeps one in step with single changes.
//
// A balance info holds nine sums of the signed changes ("deltas") of the counted transactions
// and two dictionaries keyed by transaction date:
//   dateDetails[d]      the running balance after the last counted transaction dated d. The
//                       transactions are taken in ledger order, whose first key is the date,
//                       so this is the sum of the deltas of every counted transaction dated on
//                       or before d; it exists for the days that have a counted transaction.
//   dateDeltaDetails[d] the sum of the deltas of the counted transactions dated d.
// A counted transaction whose delta is zero still gives its date an entry in both.
// A payment source's info is the key-by-key sum of its envelopes' infos: there dateDetails[d]
// is the sum of the running balances that the envelopes having a transaction on d recorded.
//
// Values are immutable and cheap to copy. The date dictionaries of an accumulator's info
// share the accumulator's per-day tallies and are laid out as a plain sorted list only when
// first read, so that keeping an info up to date costs a few operations per change.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "platform/Day.h"
#include "platform/Decimal.h"
#include "platform/Value.h"

namespace vz {

struct DateAmount {
    Day day;
    Decimal amount;
    bool operator==(const DateAmount&) const = default;
};

// The counted transactions of one day: how many, and the sum of their deltas.
struct DayTally {
    Day day;
    std::int64_t count = 0;
    Decimal delta;
};

// Tallies in ascending day order, one per day that has a counted transaction. They are held
// in chunks that copies share: a change of a copy copies the one chunk it touches.
class DayLedger {
public:
    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    template <class F> void forEach(F&& f) const {
        for (const auto& chunk : chunks_)
            for (const DayTally& t : *chunk)
                f(t);
    }
    // Counts one more transaction on the day.
    void add(const Day& day, const Decimal& delta);
    // Takes back one transaction of the day; false when the day has none.
    bool remove(const Day& day, const Decimal& delta);
    // Adds tallies given in strictly ascending day order (building from cold).
    void addSorted(const std::vector<DayTally>& tallies);

private:
    using Chunk = std::vector<DayTally>;
    static constexpr std::size_t kChunkSize = 128;
    std::size_t chunkFor(const Day& day) const;
    Chunk& writableChunk(std::size_t index);

    std::vector<std::shared_ptr<Chunk>> chunks_;
    std::size_t size_ = 0;
};

// An immutable dictionary from day to amount.
class DateDetails {
public:
    DateDetails() = default; // empty
    // From entries in strictly ascending day order.
    static DateDetails fromSortedEntries(std::vector<DateAmount> entries);
    // The running balances (prefix sums of the tallies' deltas) of a ledger.
    static DateDetails runningBalancesOf(std::shared_ptr<const DayLedger> ledger);
    // The tallies' deltas of a ledger.
    static DateDetails dayDeltasOf(std::shared_ptr<const DayLedger> ledger);

    bool isEmpty() const noexcept;
    std::size_t size() const;
    // The amount under a day; none when the day has no entry.
    std::optional<Decimal> find(const Day& day) const;
    // All entries, ascending by day.
    const std::vector<DateAmount>& entries() const;

    // Day-by-day sum: a day present in both gets the sum of the two amounts, a day present in
    // one keeps that amount.
    DateDetails merged(const DateDetails& other) const;
    // The day-by-day sum of many.
    static DateDetails sumOf(const std::vector<DateDetails>& details);

    // Equal when both hold the same days with amounts equal by value.
    bool operator==(const DateDetails& other) const;
    // A map from the days' ISO text ("2009-03-05") to amounts, for key-value access.
    Value toValue() const;
    QString debugText() const;

private:
    struct Part;
    struct Impl;
    explicit DateDetails(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_; // null: empty
};

struct BalanceInfo {
    Decimal balance;
    Decimal clearedBalance;
    Decimal unclearedBalance;
    Decimal credits;
    Decimal clearedCredits;
    Decimal unclearedCredits;
    Decimal debits;
    Decimal clearedDebits;
    Decimal unclearedDebits;
    DateDetails dateDetails;
    DateDetails dateDeltaDetails;

    // "balance", "clearedBalance", "unclearedBalance", "credits", "clearedCredits",
    // "unclearedCredits", "debits", "clearedDebits", "unclearedDebits", "dateDetails",
    // "dateDeltaDetails".
    static const std::array<QString, 11>& keys();
    // The value under one of the keys (decimals; the date dictionaries as maps from ISO day
    // text to decimals); nil for any other key.
    Value value(const QString& key) const;

    // Adds one counted delta to the nine sums (not to the date dictionaries): a delta of zero
    // or more is a credit, a negative one a debit; `cleared` picks the cleared or uncleared sums.
    void addToSums(const Decimal& delta, bool cleared);
    // Takes back what addToSums added for the same delta and cleared flag.
    void subtractFromSums(const Decimal& delta, bool cleared);
    // Adds another info key by key: the sums, and the date dictionaries day by day.
    void add(const BalanceInfo& other);
    // The key-by-key sum of many infos (zero sums and empty dictionaries for none).
    static BalanceInfo sumOf(const std::vector<BalanceInfo>& infos);

    bool operator==(const BalanceInfo& other) const;
    QString debugText() const;

private:
    void addSums(const BalanceInfo& other);
};

void PrintTo(const BalanceInfo& info, std::ostream* os);
void PrintTo(const DateDetails& details, std::ostream* os);

// The key of a reconciliation cache entry: none for the unfiltered info (the null key), else
// the filter predicate's canonical format text. Two filters with the same text share an entry.
using FilterKey = std::optional<QString>;

// A reconciliation cache: filter key to balance info. Entries are replaced, not removed,
// except the stale filtered entries an owner drops on purpose.
class BalanceInfoCache {
public:
    const BalanceInfo* find(const FilterKey& key) const;
    void store(const FilterKey& key, BalanceInfo info);
    // Drops every filtered entry except the one under `keep` (none: drops them all).
    void dropFilteredEntriesExcept(const FilterKey& keep);
    void clear();
    bool isEmpty() const noexcept { return !unfiltered_ && filtered_.empty(); }
    std::size_t size() const noexcept { return (unfiltered_ ? 1U : 0U) + filtered_.size(); }
    // The filtered keys present, in text order.
    std::vector<QString> filteredKeys() const;

private:
    std::optional<BalanceInfo> unfiltered_;
    std::vector<std::pair<QString, BalanceInfo>> filtered_; // few: a linear search is fastest
};

// What one counted transaction adds to one envelope's balance info.
struct BalanceContribution {
    Decimal delta;
    bool cleared = false;
    Day date;
    bool operator==(const BalanceContribution& other) const {
        return delta == other.delta && cleared == other.cleared && date == other.date;
    }
};

// The straightforward computation: the contributions taken in the given order (ledger order),
// each added to the sums, with dateDetails[date] set to the running balance and
// dateDeltaDetails[date] increased by the delta.
BalanceInfo computeBalanceInfo(const std::vector<BalanceContribution>& contributionsInLedgerOrder);

// Keeps a balance info in step with contributions added and removed one at a time, exactly:
// the info after any sequence of adds and removes equals the straightforward computation over
// the contributions present. A change costs a binary search and a few decimal operations; the
// info is a snapshot sharing the per-day tallies until the next change.
class BalanceAccumulator {
public:
    BalanceAccumulator() = default;

    void add(const BalanceContribution& contribution);
    // Removes a contribution added before (the same values).
    void remove(const BalanceContribution& contribution);
    // Adds many at once (sorted by day internally); for building from cold.
    void addAll(const std::vector<BalanceContribution>& contributions);
    void clear();

    std::int64_t contributionCount() const noexcept { return count_; }
    BalanceInfo info() const;

private:
    DayLedger& mutableLedger();

    BalanceInfo sums_; // the nine sums; its date dictionaries stay empty
    std::shared_ptr<DayLedger> ledger_;
    std::int64_t count_ = 0;
};

} // namespace vz
