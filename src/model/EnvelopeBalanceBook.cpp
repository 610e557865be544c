#include "model/EnvelopeBalanceBook.h"

namespace vz {

void EnvelopeBalanceBook::Tally::apply(const TransactionEffect& effect, bool adding) {
    switch (effect.kind) {
    case TransactionEffect::Kind::Skipped: return;
    case TransactionEffect::Kind::Unknown: unknown += adding ? 1 : -1; return;
    case TransactionEffect::Kind::Counted:
        if (adding)
            accumulator.add(effect.contribution);
        else
            accumulator.remove(effect.contribution);
        return;
    }
}

std::optional<BalanceInfo> EnvelopeBalanceBook::Tally::info() const {
    if (unknown > 0) return std::nullopt;
    return accumulator.info();
}

bool EnvelopeBalanceBook::add(ManagedObject* transaction, const TransactionEffect& effect, bool matchesFilter) {
    const auto [it, inserted] = slots_.try_emplace(transaction);
    if (!inserted) return false;
    it->second.index = members_.size();
    it->second.effect = effect;
    it->second.inFilter = matchesFilter && live_.has_value();
    members_.push_back(transaction);
    unfiltered_.apply(effect, true);
    if (it->second.inFilter) live_->tally.apply(effect, true);
    return true;
}

bool EnvelopeBalanceBook::remove(ManagedObject* transaction) {
    const auto it = slots_.find(transaction);
    if (it == slots_.end()) return false;
    const Slot slot = it->second;
    slots_.erase(it);
    unfiltered_.apply(slot.effect, false);
    if (slot.inFilter && live_) live_->tally.apply(slot.effect, false);
    // Swap with the last member to keep the list dense.
    ManagedObject* last = members_.back();
    members_[slot.index] = last;
    members_.pop_back();
    if (last != transaction) slots_[last].index = slot.index;
    return true;
}

bool EnvelopeBalanceBook::update(ManagedObject* transaction, const TransactionEffect& effect, bool matchesFilter) {
    const auto it = slots_.find(transaction);
    if (it == slots_.end()) return false;
    Slot& slot = it->second;
    const bool inFilter = matchesFilter && live_.has_value();
    const bool effectChanged = !(slot.effect == effect);
    if (!effectChanged && slot.inFilter == inFilter) return false;
    if (effectChanged) {
        unfiltered_.apply(slot.effect, false);
        unfiltered_.apply(effect, true);
    }
    if (live_) {
        if (slot.inFilter) live_->tally.apply(slot.effect, false);
        if (inFilter) live_->tally.apply(effect, true);
    }
    slot.effect = effect;
    slot.inFilter = inFilter;
    return true;
}

void EnvelopeBalanceBook::addAll(const std::vector<std::pair<ManagedObject*, TransactionEffect>>& transactions) {
    std::vector<BalanceContribution> counted;
    counted.reserve(transactions.size());
    members_.reserve(members_.size() + transactions.size());
    slots_.reserve(slots_.size() + transactions.size());
    for (const auto& [transaction, effect] : transactions) {
        const auto [it, inserted] = slots_.try_emplace(transaction);
        if (!inserted) continue;
        it->second.index = members_.size();
        it->second.effect = effect;
        it->second.inFilter = live_.has_value() && live_->evaluator(transaction);
        members_.push_back(transaction);
        if (effect.kind == TransactionEffect::Kind::Counted)
            counted.push_back(effect.contribution);
        else if (effect.kind == TransactionEffect::Kind::Unknown)
            ++unfiltered_.unknown;
        if (it->second.inFilter) live_->tally.apply(effect, true);
    }
    unfiltered_.accumulator.addAll(std::move(counted));
}

void EnvelopeBalanceBook::clear() {
    members_.clear();
    slots_.clear();
    unfiltered_ = Tally();
    live_.reset();
}

std::optional<BalanceInfo> EnvelopeBalanceBook::unfilteredInfo() const { return unfiltered_.info(); }

const QString& EnvelopeBalanceBook::liveFilterKey() const {
    static const QString none;
    return live_ ? live_->key : none;
}

bool EnvelopeBalanceBook::matchesLiveFilter(const ManagedObject* transaction) {
    return live_.has_value() && live_->evaluator(transaction);
}

void EnvelopeBalanceBook::setLiveFilter(const QString& key, const Predicate& predicate) {
    live_.emplace(key, predicate);
    std::vector<BalanceContribution> counted;
    for (ManagedObject* transaction : members_) {
        Slot& slot = slots_[transaction];
        slot.inFilter = live_->evaluator(transaction);
        if (!slot.inFilter) continue;
        if (slot.effect.kind == TransactionEffect::Kind::Counted)
            counted.push_back(slot.effect.contribution);
        else if (slot.effect.kind == TransactionEffect::Kind::Unknown)
            ++live_->tally.unknown;
    }
    live_->tally.accumulator.addAll(std::move(counted));
}

void EnvelopeBalanceBook::dropLiveFilter() {
    if (!live_) return;
    live_.reset();
    for (auto& [transaction, slot] : slots_) slot.inFilter = false;
}

std::optional<BalanceInfo> EnvelopeBalanceBook::liveFilterInfo() const {
    if (!live_) return std::nullopt;
    return live_->tally.info();
}

const TransactionEffect* EnvelopeBalanceBook::effectOf(const ManagedObject* transaction) const {
    const auto it = slots_.find(transaction);
    return it == slots_.end() ? nullptr : &it->second.effect;
}

} // namespace vz
