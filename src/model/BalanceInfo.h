#pragma once
// Balance infos: the figures of an envelope or a payment source computed from ledger
// transactions, what one transaction does to them, and the accumulator that keeps an info in
// step with single changes.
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
// The way of an amount into a balance: the transaction's stored values (TransactionFields)
// become one TransactionEffect per envelope (the envelope kind decides), the effects are
// summed into a BalanceInfo (computeBalanceInfo, or a BalanceAccumulator one change at a
// time), and infos are kept per filter in a BalanceInfoCache.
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

// The per-day tallies of an accumulator (defined with it).
class DayLedger;

// An immutable dictionary from day to amount.
//
// Cache: a dictionary made from an accumulator's tallies, or summed from other dictionaries,
// keeps its parts and lays them out as one sorted list on first read (held until the value
// goes). That saves each change of a transaction the copy of a whole year's days, and each
// sum of a payment source's envelopes the merge, unless someone reads the dates.
class DateDetails {
public:
    DateDetails() = default; // empty
    // From entries in strictly ascending day order.
    static DateDetails fromSortedEntries(std::vector<DateAmount> entries);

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
    friend class BalanceAccumulator;
    // The running balances (prefix sums of the tallies' deltas) of a ledger.
    static DateDetails runningBalancesOf(std::shared_ptr<const DayLedger> ledger);
    // The tallies' deltas of a ledger.
    static DateDetails dayDeltasOf(std::shared_ptr<const DayLedger> ledger);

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
    // text to decimals); null for any other key.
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

// A reconciliation cache: filter key to balance info, one per envelope and payment source.
//
// Cache: holds the unfiltered info and the info of each ledger filter asked for, as they
// were at their last refresh (a refresh stores its result; readers only read). Dropped: an
// envelope drops its filtered entries except the current filter's at every change that moves
// money (they would be stale), and the whole cache when it is deleted. Saves: every reader
// of a balance (tables, graphs, the payment source's sum) an accumulation over transactions.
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

// What one transaction does to one envelope's balance info: nothing (skipped), a signed
// change on its date, cleared or not (counted), or not yet known (unknown: the transaction
// is not set up yet, and an info that counts it is unknown as a whole).
struct TransactionEffect {
    enum class Kind : std::uint8_t { Skipped, Counted, Unknown };
    Kind kind = Kind::Skipped;
    Decimal delta; // counted only: the change of the envelope's balance
    Day date;      // counted only: the transaction's date
    bool cleared = false;

    static TransactionEffect skipped() noexcept { return {}; }
    static TransactionEffect unknown() noexcept { return {Kind::Unknown, {}, {}, false}; }
    // An envelope kind names the change; the envelope places it on the transaction's date
    // and cleared state (placed).
    static TransactionEffect counted(const Decimal& delta, const Day& date = {}, bool cleared = false) {
        return {Kind::Counted, delta, date, cleared};
    }
    TransactionEffect placed(const Day& onDate, bool isCleared) const {
        return kind == Kind::Counted ? counted(delta, onDate, isCleared) : *this;
    }
    bool isCounted() const noexcept { return kind == Kind::Counted; }
    bool isUnknown() const noexcept { return kind == Kind::Unknown; }
    bool operator==(const TransactionEffect& other) const {
        return kind == other.kind && (kind != Kind::Counted || (delta == other.delta && date == other.date &&
                                                                cleared == other.cleared));
    }
};

// The straightforward computation: the effects taken in the given order (ledger order),
// each counted one added to the sums, with dateDetails[date] set to the running balance and
// dateDeltaDetails[date] increased by the delta. None when an effect is unknown.
std::optional<BalanceInfo> computeBalanceInfo(const std::vector<TransactionEffect>& effectsInLedgerOrder);

// Keeps a balance info in step with effects added and removed one at a time, exactly: the
// info after any sequence of adds and removes equals the straightforward computation over
// the effects present. A change costs a binary search and a few decimal operations; the info
// is a snapshot sharing the per-day tallies until the next change.
class BalanceAccumulator {
public:
    BalanceAccumulator() = default;

    void add(const TransactionEffect& effect);
    // Removes an effect added before (the same values).
    void remove(const TransactionEffect& effect);
    // Adds many at once (sorted by day internally); for building from cold.
    void addAll(const std::vector<TransactionEffect>& effects);
    void clear();

    std::int64_t countedCount() const noexcept { return counted_; }
    // The info; none while an unknown effect is held.
    std::optional<BalanceInfo> info() const;

private:
    DayLedger& mutableLedger();

    BalanceInfo sums_; // the nine sums; its date dictionaries stay empty
    std::shared_ptr<DayLedger> ledger_;
    std::int64_t counted_ = 0;
    std::int64_t unknown_ = 0;
};

} // namespace vz
