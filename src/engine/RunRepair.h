#pragma once
// The repair book of a payment-plan run, pure over values: the overpayments each bank account
// made (so a later shortfall of that account can take them back, newest first), the amounts
// that events must use on given days, the events whose amount may not be reduced or is forced
// even on a minimum-only day, and each account's minimum-only days (the days between a reduced
// overpayment and the shortfall, on which that account's events pay only their minimums).
//
// Events are keyed by the acting record's identifier, never by name, so an expense and a debt
// that share a name never share an override.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include <QString>

#include "model/ReportRow.h"
#include "platform/BlockBatch.h"
#include "platform/Day.h"
#include "platform/Decimal.h"
#include "platform/store/StoreTypes.h"

namespace vz::run {

// A set of days asked about on every event: a bit per day over the days seen, so a look-up
// is an index; days far outside that window (the sentinels) are kept apart.
class DaySet {
public:
    void insert(Day day);
    bool contains(Day day) const noexcept {
        // A day before the window wraps around to an offset past its end.
        const auto offset = static_cast<std::uint64_t>(std::int64_t{day.dayCount()} - base_);
        if (offset < bits_) return ((words_[offset / 64] >> (offset % 64)) & 1U) != 0;
        return !far_.empty() && far_.contains(day);
    }

private:
    // The widest window of bits (in 64-day words): some seven centuries.
    static constexpr std::int64_t kMaxWords = 4096;
    std::int64_t base_ = 0; // the first day of the first word
    std::vector<std::uint64_t> words_;
    std::uint64_t bits_ = 0; // the days the words cover
    std::set<Day> far_;
};

struct OverpaymentEntry {
    ObjectId actor;
    QString event;
    Decimal overpayment;
    Decimal debtPayment;
    Decimal amount; // what the event paid in all (payment plus fees)
    Day date;
};

// The "amount" an event is given: its minimum, or a fixed amount.
struct MinimumAmount {
    bool operator==(const MinimumAmount&) const = default;
};
using AmountOverride = std::variant<MinimumAmount, Decimal>;

// What the run tells one event.
struct EventOverride {
    std::optional<AmountOverride> amount;
    bool cannotBeReduced = false;
};

class RepairBook {
public:
    RepairBook() = default;
    RepairBook(const RepairBook&) = delete;
    RepairBook& operator=(const RepairBook&) = delete;

    // Logs a completed row that carries an overpayment, under the paying account's name.
    void logOverpayment(const QString& account, const ReportRow& row);
    const std::vector<OverpaymentEntry>& overpayments(const QString& account) const;

    // Takes back the account's overpayments, newest first, until `needed` is covered: each
    // reduced entry gets its new amount as an override on its date, the days after it and
    // before `failingDate` become minimum-only days of the account, and the entry leaves the
    // log. Returns the date of the oldest entry taken (where the replay starts); none when the
    // log was empty.
    std::optional<Day> takeBackOverpayments(const QString& account, Decimal needed, Day failingDate);

    // Forces an event's amount on a day: kept on minimum-only days and never reduced.
    void forceAmount(ObjectId actor, Day date, const Decimal& amount);
    // The amount forced for the event on the day, if any.
    std::optional<Decimal> forcedAmount(ObjectId actor, Day date) const;

    // Drops every log entry dated on or after `date` (their rows are replayed).
    void rollbackLog(Day date);

    // What the event of `actor`, paid from `account`, is told on `date`.
    EventOverride overrideFor(ObjectId actor, const QString& account, Day date) const;
    // False when no event is told anything on `date` (overrideFor gives nothing for any event),
    // a cheap test made before the run asks for an event's account.
    bool holdsDay(Day date) const { return days_.contains(date); }

    bool isMinimumOnly(const QString& account, Day date) const;

private:
    // The maps only grow while the run goes: their nodes are carved from the run's block batch.
    template <class T> using Allocator = BlockBatch::Allocator<T, BlockBatch::Lifetime::Work>;
    template <class K, class V> using Map = std::map<K, V, std::less<K>, Allocator<std::pair<const K, V>>>;
    using IdSet = std::set<ObjectId, std::less<ObjectId>, Allocator<ObjectId>>;
    // What the book holds for one bank account. A household has a few accounts: they are found
    // by a look along a short list, most often by the name's string data alone.
    struct Account {
        QString name;
        std::vector<OverpaymentEntry> log;
        DaySet minimumOnly;
    };
    Account* findAccount(const QString& name);
    const Account* findAccount(const QString& name) const;
    Account& account(const QString& name);
    // What the book holds for one day, found with one look-up.
    struct DayEntry {
        Map<ObjectId, Decimal> amounts;
        IdSet cannotBeReduced;
        IdSet forced;
    };
    // The entry of a day, by a look-up remembered for the day last asked about (the events of
    // one day are asked about one after another); an entry added forgets it.
    const DayEntry* dayEntry(Day date) const;
    std::vector<Account> accounts_;
    Map<Day, DayEntry> byDay_;
    mutable std::optional<Day> lookedUpDay_;
    mutable const DayEntry* lookedUpEntry_ = nullptr;
    DaySet days_; // every day of the entries above, and every minimum-only day
};

} // namespace vz::run
