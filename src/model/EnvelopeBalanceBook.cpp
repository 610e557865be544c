#include "model/EnvelopeBalanceBook.h"

namespace vz {

void EnvelopeBalanceBook::Tally::apply(const TransactionEffect& effect, bool adding) {
    switch (effect.kind) {
    case TransactionEffect::Kind::Skipped:
        return;
    case TransactionEffect::Kind::Unknown:
        unknown += adding ? 1 : -1;
        return;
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

EnvelopeBalanceBook::Slot* EnvelopeBalanceBook::slotOf(const ManagedObject* transaction) {
    const auto it = index_.find(transaction);
    return it == index_.end() ? nullptr : &slots_[it->second];
}

bool EnvelopeBalanceBook::add(ManagedObject* transaction, const TransactionEffect& effect,
                              bool matchesFilter) {
    const auto [it, inserted] = index_.try_emplace(transaction, members_.size());
    if (!inserted) return false;
    const bool inFilter = matchesFilter && live_.has_value();
    members_.push_back(transaction);
    slots_.push_back(Slot{effect, inFilter});
    unfiltered_.apply(effect, true);
    if (inFilter) live_->tally.apply(effect, true);
    return true;
}

bool EnvelopeBalanceBook::remove(ManagedObject* transaction) {
    const auto it = index_.find(transaction);
    if (it == index_.end()) return false;
    const std::size_t position = it->second;
    index_.erase(it);
    const Slot slot = slots_[position];
    unfiltered_.apply(slot.effect, false);
    if (slot.inFilter && live_) live_->tally.apply(slot.effect, false);
    // The last member takes the freed position.
    const std::size_t last = members_.size() - 1;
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
    if (effectChanged) {
        unfiltered_.apply(slot->effect, false);
        unfiltered_.apply(effect, true);
    }
    if (live_) {
        if (slot->inFilter) live_->tally.apply(slot->effect, false);
        if (inFilter) live_->tally.apply(effect, true);
    }
    slot->effect = effect;
    slot->inFilter = inFilter;
    return true;
}

namespace {
// Sorts out one effect of a cold build: a counted one joins the list for the accumulator,
// an unknown one is counted.
void collect(const TransactionEffect& effect, std::vector<BalanceContribution>& counted,
             std::int64_t& unknown) {
    if (effect.kind == TransactionEffect::Kind::Counted)
        counted.push_back(effect.contribution);
    else if (effect.kind == TransactionEffect::Kind::Unknown)
        ++unknown;
}
} // namespace

void EnvelopeBalanceBook::addAll(const std::vector<NewMember>& transactions) {
    members_.reserve(members_.size() + transactions.size());
    slots_.reserve(slots_.size() + transactions.size());
    index_.reserve(index_.size() + transactions.size());
    // The counted effects go to the accumulators in one sorted pass each.
    std::vector<BalanceContribution> counted;
    std::vector<BalanceContribution> countedInFilter;
    counted.reserve(transactions.size());
    for (const auto& [transaction, effect, matches] : transactions) {
        if (!index_.try_emplace(transaction, members_.size()).second) continue;
        const bool inFilter = matches && live_.has_value();
        members_.push_back(transaction);
        slots_.push_back(Slot{effect, inFilter});
        collect(effect, counted, unfiltered_.unknown);
        if (inFilter) collect(effect, countedInFilter, live_->tally.unknown);
    }
    unfiltered_.accumulator.addAll(counted);
    if (live_) live_->tally.accumulator.addAll(countedInFilter);
}

void EnvelopeBalanceBook::clear() {
    members_.clear();
    slots_.clear();
    index_.clear();
    unfiltered_ = Tally();
    live_.reset();
}

std::optional<BalanceInfo> EnvelopeBalanceBook::unfilteredInfo() const {
    return unfiltered_.info();
}

const QString& EnvelopeBalanceBook::liveFilterKey() const {
    static const QString none;
    return live_ ? live_->key : none;
}

bool EnvelopeBalanceBook::matchesLiveFilter(const ManagedObject* transaction) {
    return live_.has_value() && live_->evaluator(transaction);
}

void EnvelopeBalanceBook::setLiveFilter(const QString& key, const Predicate& predicate) {
    live_.emplace(key, predicate);
    std::vector<BalanceContribution> matching;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        Slot& slot = slots_[i];
        slot.inFilter = live_->evaluator(members_[i]);
        if (slot.inFilter) collect(slot.effect, matching, live_->tally.unknown);
    }
    live_->tally.accumulator.addAll(matching);
}

void EnvelopeBalanceBook::dropLiveFilter() {
    if (!live_) return;
    live_.reset();
    for (Slot& slot : slots_)
        slot.inFilter = false;
}

std::optional<BalanceInfo> EnvelopeBalanceBook::liveFilterInfo() const {
    if (!live_) return std::nullopt;
    return live_->tally.info();
}

const TransactionEffect* EnvelopeBalanceBook::effectOf(const ManagedObject* transaction) const {
    const auto it = index_.find(transaction);
    return it == index_.end() ? nullptr : &slots_[it->second].effect;
}

} // namespace vz
