/*
 * Keeps running balance totals by folding each change into them, so an info is read off instead of
 * being summed again. Position i of members_ and slots_ describes one record and index_ maps that
 * record to i, so each mutation has to change all three together. A slot stores the effect exactly
 * as it was added, because that same value must be taken out again when the member changes or
 * leaves.
 */
#include "model/EnvelopeBalanceBook.h"

namespace vz {

EnvelopeBalanceBook::Slot* EnvelopeBalanceBook::slotOf(const ManagedObject* transaction) {
    const auto it = index_.find(transaction);
    return it == index_.end() ? nullptr : &slots_[it->second];
}

bool EnvelopeBalanceBook::add(ManagedObject* transaction, const TransactionEffect& effect,
                              bool matchesFilter) {
    // The new position is members_.size() before the push, so the index entry has to be made ahead
    // of both push_backs.
    const auto [it, inserted] = index_.try_emplace(transaction, members_.size());
    if (!inserted) return false;
    const bool inFilter = matchesFilter && live_.has_value();
    members_.push_back(transaction);
    slots_.push_back(Slot{effect, inFilter});
    unfiltered_.add(effect);
    if (inFilter) live_->accumulator.add(effect);
    return true;
}

bool EnvelopeBalanceBook::remove(ManagedObject* transaction) {
    const auto it = index_.find(transaction);
    if (it == index_.end()) return false;
    const std::size_t position = it->second;
    index_.erase(it);
    // A copy, because the last member's slot may overwrite this one below.
    const Slot slot = slots_[position];
    unfiltered_.remove(slot.effect);
    if (slot.inFilter && live_) live_->accumulator.remove(slot.effect);
    // The last member takes the freed position.
    const std::size_t last = members_.size() - 1;
    // With members A, B, C, removing A moves C to position 0 and points its index entry there.
    // When the removed member is itself the last, the block must be skipped: the index assignment
    // would insert the erased record again.
    if (position != last) {
        members_[position] = members_[last];
        slots_[position] = slots_[last];
        index_[members_[position]] = position;
    }
    members_.pop_back();
    slots_.pop_back();
    return true;
}

bool EnvelopeBalanceBook::update(ManagedObject* transaction, const TransactionEffect& effect,
                                 bool matchesFilter) {
    Slot* slot = slotOf(transaction);
    if (slot == nullptr) return false;
    const bool inFilter = matchesFilter && live_.has_value();
    const bool effectChanged = !(slot->effect == effect);
    if (!effectChanged && slot->inFilter == inFilter) return false;
    // A change of the filter match alone leaves the unfiltered total as it is.
    if (effectChanged) {
        unfiltered_.remove(slot->effect);
        unfiltered_.add(effect);
    }
    if (live_) {
        // The old effect leaves under the old match and the new one enters under the new match,
        // which covers joining, leaving and staying. The slot is overwritten only afterwards,
        // since the old values are needed here.
        if (slot->inFilter) live_->accumulator.remove(slot->effect);
        if (inFilter) live_->accumulator.add(effect);
    }
    slot->effect = effect;
    slot->inFilter = inFilter;
    return true;
}

void EnvelopeBalanceBook::addAll(const std::vector<NewMember>& transactions) {
    members_.reserve(members_.size() + transactions.size());
    slots_.reserve(slots_.size() + transactions.size());
    index_.reserve(index_.size() + transactions.size());
    // The effects go to the accumulators in one sorted pass each.
    std::vector<TransactionEffect> all;
    std::vector<TransactionEffect> inFilter;
    all.reserve(transactions.size());
    for (const auto& [transaction, effect, matches] : transactions) {
        // A record listed twice in the batch is skipped the second time too, and its effect is not
        // collected.
        if (!index_.try_emplace(transaction, members_.size()).second) continue;
        const bool filtered = matches && live_.has_value();
        members_.push_back(transaction);
        slots_.push_back(Slot{effect, filtered});
        all.push_back(effect);
        if (filtered) inFilter.push_back(effect);
    }
    unfiltered_.addAll(all);
    if (live_) live_->accumulator.addAll(inFilter);
}

void EnvelopeBalanceBook::clear() {
    members_.clear();
    slots_.clear();
    index_.clear();
    unfiltered_.clear();
    live_.reset();
}

const QString& EnvelopeBalanceBook::liveFilterKey() const {
    static const QString none;
    return live_ ? live_->key : none;
}

bool EnvelopeBalanceBook::matchesLiveFilter(const ManagedObject* transaction) {
    return live_.has_value() && live_->evaluator(transaction);
}

void EnvelopeBalanceBook::setLiveFilter(const QString& key, const Predicate& predicate) {
    // Replaces the previous filter together with its accumulator, so the totals start empty. It
    // comes before the loop because the loop uses the new evaluator.
    live_.emplace(key, predicate);
    std::vector<TransactionEffect> matching;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        Slot& slot = slots_[i];
        slot.inFilter = live_->evaluator(members_[i]);
        if (slot.inFilter) matching.push_back(slot.effect);
    }
    live_->accumulator.addAll(matching);
}

std::optional<BalanceInfo> EnvelopeBalanceBook::liveFilterInfo() const {
    if (!live_) return std::nullopt;
    return live_->accumulator.info();
}

const TransactionEffect* EnvelopeBalanceBook::effectOf(const ManagedObject* transaction) const {
    const auto it = index_.find(transaction);
    return it == index_.end() ? nullptr : &slots_[it->second].effect;
}

} // namespace vz
