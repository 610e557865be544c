/*
 * Carries what a run learns from a shortfall into the replay. Completed rows add overpayments to
 * their account's log; takeBackOverpayments turns the newest of them into amounts per day and
 * minimum-only days, and overrideFor reads both back for each event. Taking from the back means
 * newest first only if rows are logged in date order. Each change to the day entries or
 * minimum-only days is also put in days_, or holdsDay would deny a day that has something to tell.
 */
#include "engine/RunRepair.h"

#include <algorithm>
#include <utility>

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
    // Integer division truncates towards zero, so negative days are shifted first: day -1 gives
    // word -1 and, with base -64, bit 63, instead of a negative offset in word 0.
    const std::int64_t word = (d >= 0 ? d : d - 63) / 64; // rounded down
    if (words_.empty()) {
        base_ = word * 64;
        words_.assign(1, 0);
    }
    const std::int64_t first = base_ / 64;
    const std::int64_t last = first + static_cast<std::int64_t>(words_.size()) - 1;
    const std::int64_t newFirst = std::min(first, word);
    const std::int64_t newLast = std::max(last, word);
    // Caps the memory one distant day could claim. The window only grows, so a day refused here
    // can never fall inside it later, and contains need not look in far_ for days the window
    // covers.
    if (newLast - newFirst >= kMaxWords) {
        far_.insert(day);
        return;
    }
    // The base moves back by as many days as the new front words hold, so bits already set still
    // stand for the same days.
    if (newFirst < first) {
        words_.insert(words_.begin(), static_cast<std::size_t>(first - newFirst), 0);
        base_ = newFirst * 64;
    }
    if (newLast > last) words_.resize(static_cast<std::size_t>(newLast - newFirst + 1), 0);
    bits_ = static_cast<std::uint64_t>(words_.size()) * 64;
    const std::int64_t offset = d - base_;
    words_[static_cast<std::size_t>(offset / 64)] |= std::uint64_t{1} << (offset % 64);
}

const RepairBook::Account* RepairBook::findAccount(const QString& name) const {
    for (const Account& account : accounts_)
        if (account.name.constData() == name.constData() && account.name.size() == name.size())
            return &account;
    for (const Account& account : accounts_)
        if (account.name == name) return &account;
    return nullptr;
}

RepairBook::Account* RepairBook::findAccount(const QString& name) {
    return const_cast<Account*>(std::as_const(*this).findAccount(name));
}

RepairBook::Account& RepairBook::account(const QString& name) {
    if (Account* known = findAccount(name)) return *known;
    return accounts_.emplace_back(Account{name, {}, {}});
}

void RepairBook::logOverpayment(const QString& account, const ReportRow& row) {
    OverpaymentEntry entry;
    entry.actor = row.actor;
    entry.event = row.originalEvent.value_or(row.event.value_or(QString()));
    entry.overpayment = row.details().overpayment.value_or(Decimal());
    entry.debtPayment = row.details().debtPayment.value_or(Decimal());
    // Comes after debtPayment is set, since that stands in for a missing amount.
    entry.amount = row.amount.value_or(entry.debtPayment);
    entry.date = row.date.value_or(Day::distantPast());
    std::vector<OverpaymentEntry>& entries = this->account(account).log;
    // Room for a few years of monthly overpayments at once, instead of growing step by step.
    if (entries.capacity() == 0) entries.reserve(kLogReserved);
    entries.push_back(std::move(entry));
}

const std::vector<OverpaymentEntry>& RepairBook::overpayments(const QString& account) const {
    static const std::vector<OverpaymentEntry> none;
    const Account* known = findAccount(account);
    return known == nullptr ? none : known->log;
}

std::optional<Day> RepairBook::takeBackOverpayments(const QString& account, Decimal needed, Day failingDate) {
    Account* known = findAccount(account);
    if (known == nullptr || known->log.empty()) return std::nullopt;
    std::vector<OverpaymentEntry>& entries = known->log;
    DaySet& minimumDays = known->minimumOnly;
    Day oldest = entries.back().date;
    // With overpayments of 100 on day 10 (amount 300) and 50 on day 20 (amount 250), 120 needed
    // and day 23 failing, day 20 drops to 200 and leaves 70 to find; day 10 then drops to 230 and
    // covers it. Days 11 to 22 become minimum-only and day 10 is returned. If the log runs out
    // first, the oldest date is still returned.
    while (!entries.empty()) {
        const OverpaymentEntry entry = entries.back();
        entries.pop_back();
        oldest = entry.date;
        const bool covers = !(entry.overpayment < needed);
        // The payment keeps what is not needed; a full reduction leaves the minimum.
        const Decimal newAmount = covers ? entry.amount - needed : entry.amount - entry.overpayment;
        // The remembered look-up may hold null for this very date, which would hide the entry
        // added next.
        lookedUpDay_.reset();
        byDay_[entry.date].amounts[entry.actor] = newAmount;
        days_.insert(entry.date);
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
    lookedUpDay_.reset();
    DayEntry& day = byDay_[date];
    day.amounts[actor] = amount;
    days_.insert(date);
    day.forced.insert(actor);
    day.cannotBeReduced.insert(actor);
}

std::optional<Decimal> RepairBook::forcedAmount(ObjectId actor, Day date) const {
    const auto day = byDay_.find(date);
    if (day == byDay_.end() || !day->second.forced.contains(actor)) return std::nullopt;
    // forceAmount stores an amount for each id it marks as forced, and amounts are never erased,
    // so at() finds one.
    return day->second.amounts.at(actor);
}

// Only the logs are cut; amounts and minimum-only days stay, so the replay meets them.
void RepairBook::rollbackLog(Day date) {
    for (Account& account : accounts_)
        std::erase_if(account.log, [date](const OverpaymentEntry& e) { return !(e.date < date); });
}

bool RepairBook::isMinimumOnly(const QString& account, Day date) const {
    const Account* known = findAccount(account);
    return known != nullptr && known->minimumOnly.contains(date);
}

const RepairBook::DayEntry* RepairBook::dayEntry(Day date) const {
    // An empty lookedUpDay_ equals no day, so the first question after a reset goes to the map.
    if (lookedUpDay_ != date) {
        const auto found = byDay_.find(date);
        lookedUpEntry_ = found == byDay_.end() ? nullptr : &found->second;
        lookedUpDay_ = date;
    }
    return lookedUpEntry_;
}

EventOverride RepairBook::overrideFor(ObjectId actor, const QString& account, Day date) const {
    EventOverride result;
    const DayEntry* day = dayEntry(date);
    const bool forced = day != nullptr && day->forced.contains(actor);
    // A minimum-only day outranks an amount stored by a reduction, but not a forced one.
    if (!forced && isMinimumOnly(account, date)) {
        result.amount = MinimumAmount{};
    } else if (day != nullptr) {
        if (const auto amount = day->amounts.find(actor); amount != day->amounts.end())
            result.amount = amount->second;
    }
    result.cannotBeReduced = day != nullptr && day->cannotBeReduced.contains(actor);
    return result;
}

} // namespace vz::run
