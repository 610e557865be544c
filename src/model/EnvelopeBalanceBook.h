#pragma once
// The bookkeeping behind an envelope's cached balance infos: its associated transactions, what
// each one adds to the envelope's balance, and accumulators for the unfiltered info and for
// the info of one filter, all kept in step one transaction at a time.
//
// A transaction's effect is what the envelope kind makes of it: skipped, counted with a
// contribution, or unknown (its figures cannot be read yet, which makes the whole info
// unknown). The book never reads a transaction itself; the owner computes the effect and the
// filter match and hands them in.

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

struct TransactionEffect {
    enum class Kind { Skipped, Counted, Unknown };
    Kind kind = Kind::Skipped;
    BalanceContribution contribution; // Counted only

    static TransactionEffect skipped() { return {}; }
    static TransactionEffect unknown() { return {Kind::Unknown, {}}; }
    static TransactionEffect counted(const BalanceContribution& c) { return {Kind::Counted, c}; }
    bool operator==(const TransactionEffect& other) const {
        return kind == other.kind && (kind != Kind::Counted || contribution == other.contribution);
    }
};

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
    std::optional<BalanceInfo> unfilteredInfo() const;

    // The live filter: the one filter whose info is kept in step. Setting one rebuilds its
    // accumulator from the members' effects with the given matches.
    bool hasLiveFilter() const noexcept { return live_.has_value(); }
    const QString& liveFilterKey() const; // empty without a live filter
    const Predicate* liveFilterPredicate() const { return live_ ? &live_->predicate : nullptr; }
    // Evaluates the live filter on a record (false without one).
    bool matchesLiveFilter(const ManagedObject* transaction);
    void setLiveFilter(const QString& key, const Predicate& predicate);
    void dropLiveFilter();
    // The live filter's info; none without a live filter or while a matching member's effect
    // is unknown.
    std::optional<BalanceInfo> liveFilterInfo() const;

    // The member's effect, for tests and the straightforward computation.
    const TransactionEffect* effectOf(const ManagedObject* transaction) const;

private:
    // What the book holds of one member, at the member's position in members_.
    struct Slot {
        TransactionEffect effect;
        bool inFilter = false;
    };
    struct Tally {
        BalanceAccumulator accumulator;
        std::int64_t unknown = 0;
        void apply(const TransactionEffect& effect, bool adding);
        std::optional<BalanceInfo> info() const;
    };
    struct LiveFilter {
        QString key;
        Predicate predicate;
        Predicate::Evaluator evaluator;
        Tally tally;
        LiveFilter(QString k, const Predicate& p) : key(std::move(k)), predicate(p), evaluator(p) {}
    };

    Slot* slotOf(const ManagedObject* transaction);

    std::vector<ManagedObject*> members_;
    std::vector<Slot> slots_;
    // Member to position; its nodes come from a pool (a cold build makes thousands at once).
    std::pmr::unsynchronized_pool_resource pool_;
    std::pmr::unordered_map<const ManagedObject*, std::size_t> index_{&pool_};
    Tally unfiltered_;
    std::optional<LiveFilter> live_;
};

} // namespace vz
