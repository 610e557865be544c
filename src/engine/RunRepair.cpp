#include "engine/RunRepair.h"

#include <algorithm>

namespace vz::run {

namespace {
constexpr std::size_t kLogReserved = 64;
} // namespace

void DaySet::insert(Day day) {
    if (day.isSentinel()) {
        far_.insert(day);
        return;
    }
    const std::int64_t d = day.dayCount();
    const std::int64_t word = (d >= 0 ? d : d - 63) / 64; // rounded down
    if (words_.empty()) {
        base_ = word * 64;
        words_.assign(1, 0);
    }
    const std::int64_t first = base_ / 64;
    const std::int64_t last = first + static_cast<std::int64_t>(words_.size()) - 1;
    const std::int64_t newFirst = std::min(first, word);
    const std::int64_t newLast = std::max(last, word);
    if (newLast - newFirst >= kMaxWords) {
        far_.insert(day);
        return;
    }
    if (newFirst < first) {
        words_.insert(words_.begin(), static_cast<std::size_t>(first - newFirst), 0);
        base_ = newFirst * 64;
    }
    if (newLast > last) words_.resize(static_cast<std::size_t>(newLast - newFirst + 1), 0);
    const std::int64_t offset = d - base_;
    words_[static_cast<std::size_t>(offset / 64)] |= std::uint64_t{1} << (offset % 64);
}

void RepairBook::logOverpayment(const QString& account, const ReportRow& row) {
    OverpaymentEntry entry;
    entry.actor = row.actor;
    entry.event = row.originalEvent.value_or(row.event.value_or(QString()));
    entry.overpayment = row.details().overpayment.value_or(Decimal());
    entry.debtPayment = row.details().debtPayment.value_or(Decimal());
    entry.amount = row.amount.value_or(entry.debtPayment);
    entry.date = row.date.value_or(Day::distantPast());
    std::vector<OverpaymentEntry>& entries = log_[account];
    // Room for a few years of monthly overpayments at once, instead of growing step by step.
    if (entries.capacity() == 0) entries.reserve(kLogReserved);
    entries.push_back(std::move(entry));
}

const std::vector<OverpaymentEntry>& RepairBook::overpayments(const QString& account) const {
    static const std::vector<OverpaymentEntry> none;
    const auto it = log_.find(account);
    return it == log_.end() ? none : it->second;
}

std::optional<Day> RepairBook::takeBackOverpayments(const QString& account, Decimal needed, Day failingDate) {
    auto it = log_.find(account);
    if (it == log_.end() || it->second.empty()) return std::nullopt;
    std::vector<OverpaymentEntry>& entries = it->second;
    Day oldest = entries.back().date;
    while (!entries.empty()) {
        const OverpaymentEntry entry = entries.back();
        entries.pop_back();
        oldest = entry.date;
        const bool covers = !(entry.overpayment < needed);
        // The payment keeps what is not needed; a full reduction leaves the minimum.
        const Decimal newAmount = covers ? entry.amount - needed : entry.amount - entry.overpayment;
        amounts_[entry.date][entry.actor] = newAmount;
        days_.insert(entry.date);
        DaySet& minimumDays = minimumOnly_[account];
        for (Day day = entry.date.addingDays(1); day < failingDate; day = day.addingDays(1)) {
            minimumDays.insert(day);
            days_.insert(day);
        }
        if (covers) break;
        needed = needed - entry.overpayment;
    }
    return oldest;
}

void RepairBook::forceAmount(ObjectId actor, Day date, const Decimal& amount) {
    amounts_[date][actor] = amount;
    days_.insert(date);
    forced_[date].insert(actor);
    cannotBeReduced_[date].insert(actor);
}

std::optional<Decimal> RepairBook::forcedAmount(ObjectId actor, Day date) const {
    const auto day = forced_.find(date);
    if (day == forced_.end() || !day->second.contains(actor)) return std::nullopt;
    return amounts_.at(date).at(actor);
}

void RepairBook::rollbackLog(Day date) {
    for (auto& [account, entries] : log_)
        std::erase_if(entries, [date](const OverpaymentEntry& e) { return !(e.date < date); });
}

bool RepairBook::isMinimumOnly(const QString& account, Day date) const {
    const auto it = minimumOnly_.find(account);
    return it != minimumOnly_.end() && it->second.contains(date);
}

EventOverride RepairBook::overrideFor(ObjectId actor, const QString& account, Day date) const {
    EventOverride result;
    const auto forcedDay = forced_.find(date);
    const bool forced = forcedDay != forced_.end() && forcedDay->second.contains(actor);
    if (!forced && isMinimumOnly(account, date)) {
        result.amount = MinimumAmount{};
    } else if (const auto day = amounts_.find(date); day != amounts_.end()) {
        if (const auto amount = day->second.find(actor); amount != day->second.end())
            result.amount = amount->second;
    }
    const auto flags = cannotBeReduced_.find(date);
    result.cannotBeReduced = flags != cannotBeReduced_.end() && flags->second.contains(actor);
    return result;
}

} // namespace vz::run
