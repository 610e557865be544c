#pragma once
// The bookkeeping behind an envelope's balance infos.
//
// Cache: holds the envelope's associated transactions, the effect of each on the envelope
// (see TransactionEffect) and whether it matches the live filter, and two accumulators kept
// in step with them: one over every member (the unfiltered info) and one over the members
// matching the live filter (the info of the ledger's current filter). Built on first use of
// the envelope's balances (a pass over its transactions); after that changed one transaction
// at a time. Dropped when the envelope is deleted or leaves its context, and by a budget
// turning into a fault; the live filter's part is rebuilt when another filter becomes live.
// Saves: a change of one transaction costs a few operations instead of a pass over every
// transaction of the envelope in ledger order (tens of milliseconds in a large ledger).
//
// The book never reads a transaction itself: the owner computes the effect and the filter
// match and hands them in. Members are held by address; a transaction that leaves its
// context is taken out first (ManagedTransactionObject::willLeaveContext), and the book is
// dropped without a word when the whole context ends.

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QString>

#include "model/BalanceInfo.h"
#include "platform/store/Predicate.h"

namespace vz {

class ManagedObject;

class EnvelopeBalanceBook {
public:
    EnvelopeBalanceBook() = default;
    EnvelopeBalanceBook(const EnvelopeBalanceBook&) = delete;
    EnvelopeBalanceBook& operator=(const EnvelopeBalanceBook&) = delete;

    bool contains(const ManagedObject* transaction) const { return index_.count(transaction) != 0; }
    const std::vector<ManagedObject*>& members() const noexcept { return members_; }
    std::size_t size() const noexcept { return members_.size(); }

    // Adds a member with its effect and its match of the live filter; false when already in.
    bool add(ManagedObject* transaction, const TransactionEffect& effect, bool matchesFilter);
    // Removes a member; false when it was not in.
    bool remove(ManagedObject* transaction);
    // Replaces a member's effect and filter match; true when either changed.
    bool update(ManagedObject* transaction, const TransactionEffect& effect, bool matchesFilter);
    // A member to add in a cold build, with its effect and its match of the live filter.
    struct NewMember {
        ManagedObject* transaction;
        TransactionEffect effect;
        bool matchesFilter;
    };
    // Adds many members at once (building from cold); members already in are skipped.
    void addAll(const std::vector<NewMember>& transactions);
    void clear();

    // The unfiltered info; none while a member's effect is unknown.
    std::optional<BalanceInfo> unfilteredInfo() const { return unfiltered_.info(); }

    // The live filter: the one filter whose info is kept in step. Setting one rebuilds its
    // accumulator from the members' effects and their matches of it.
    bool hasLiveFilter() const noexcept { return live_.has_value(); }
    const QString& liveFilterKey() const; // empty without a live filter
    // Evaluates the live filter on a record (false without one).
    bool matchesLiveFilter(const ManagedObject* transaction);
    void setLiveFilter(const QString& key, const Predicate& predicate);
    // The live filter's info; none without a live filter or while a matching member's effect
    // is unknown.
    std::optional<BalanceInfo> liveFilterInfo() const;

    // The member's effect; null for a record that is not a member.
    const TransactionEffect* effectOf(const ManagedObject* transaction) const;

private:
    // What the book holds of one member, at the member's position in members_.
    struct Slot {
        TransactionEffect effect;
        bool inFilter = false;
    };
    struct LiveFilter {
        QString key;
        Predicate predicate; // outlives its evaluator
        Predicate::Evaluator evaluator;
        BalanceAccumulator accumulator;
        LiveFilter(QString k, const Predicate& p) : key(std::move(k)), predicate(p), evaluator(predicate) {}
    };

    Slot* slotOf(const ManagedObject* transaction);

    std::vector<ManagedObject*> members_;
    std::vector<Slot> slots_;
    // Member to position; its nodes come from a pool (a cold build makes thousands at once).
    std::pmr::unsynchronized_pool_resource pool_;
    std::pmr::unordered_map<const ManagedObject*, std::size_t> index_{&pool_};
    BalanceAccumulator unfiltered_;
    std::optional<LiveFilter> live_;
};

} // namespace vz
