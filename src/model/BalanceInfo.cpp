#include "model/BalanceInfo.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <ostream>
#include <queue>

namespace vz {

// ---------------------------------------------------------------------------------------------
// DateDetails

// One summand of a dictionary: an explicit list, or a view over a ledger's tallies.
struct DateDetails::Part {
    enum class Kind { Entries, RunningBalances, DayDeltas };
    Kind kind = Kind::Entries;
    std::shared_ptr<const std::vector<DateAmount>> entries;
    std::shared_ptr<const DayLedger> ledger;
};

// The dictionary is the day-by-day sum of its parts, laid out once on first read.
struct DateDetails::Impl {
    std::vector<Part> parts;
    mutable std::once_flag laidOut;
    mutable std::shared_ptr<const std::vector<DateAmount>> flat;

    const std::vector<DateAmount>& entries() const {
        std::call_once(laidOut, [this] { flat = layOut(); });
        return *flat;
    }

private:
    static std::shared_ptr<const std::vector<DateAmount>> layOutPart(const Part& part) {
        if (part.kind == Part::Kind::Entries) return part.entries;
        auto out = std::make_shared<std::vector<DateAmount>>();
        out->reserve(part.ledger->size());
        Decimal running;
        for (const DayTally& tally : *part.ledger) {
            if (part.kind == Part::Kind::RunningBalances) {
                running += tally.delta;
                out->push_back({tally.day, running});
            } else {
                out->push_back({tally.day, tally.delta});
            }
        }
        return out;
    }

    std::shared_ptr<const std::vector<DateAmount>> layOut() const {
        if (parts.size() == 1) return layOutPart(parts.front());
        std::vector<std::shared_ptr<const std::vector<DateAmount>>> lists;
        lists.reserve(parts.size());
        std::size_t total = 0;
        for (const Part& part : parts) {
            lists.push_back(layOutPart(part));
            total += lists.back()->size();
        }
        // k-way merge by day; equal days are summed.
        using Cursor = std::pair<std::size_t, std::size_t>; // list, index
        auto later = [&lists](const Cursor& a, const Cursor& b) {
            return (*lists[a.first])[a.second].day > (*lists[b.first])[b.second].day;
        };
        std::priority_queue<Cursor, std::vector<Cursor>, decltype(later)> heap(later);
        for (std::size_t i = 0; i < lists.size(); ++i)
            if (!lists[i]->empty()) heap.push({i, 0});
        auto out = std::make_shared<std::vector<DateAmount>>();
        out->reserve(total);
        while (!heap.empty()) {
            const Cursor c = heap.top();
            heap.pop();
            const DateAmount& entry = (*lists[c.first])[c.second];
            if (!out->empty() && out->back().day == entry.day)
                out->back().amount += entry.amount;
            else
                out->push_back(entry);
            if (c.second + 1 < lists[c.first]->size()) heap.push({c.first, c.second + 1});
        }
        return out;
    }
};

namespace {
const std::vector<DateAmount>& emptyEntries() {
    static const std::vector<DateAmount> empty;
    return empty;
}
} // namespace

DateDetails DateDetails::fromSortedEntries(std::vector<DateAmount> entries) {
    if (entries.empty()) return {};
    auto impl = std::make_shared<Impl>();
    impl->parts.push_back({Part::Kind::Entries, std::make_shared<const std::vector<DateAmount>>(std::move(entries)), {}});
    return DateDetails(std::move(impl));
}

DateDetails DateDetails::runningBalancesOf(std::shared_ptr<const DayLedger> ledger) {
    if (!ledger || ledger->empty()) return {};
    auto impl = std::make_shared<Impl>();
    impl->parts.push_back({Part::Kind::RunningBalances, {}, std::move(ledger)});
    return DateDetails(std::move(impl));
}

DateDetails DateDetails::dayDeltasOf(std::shared_ptr<const DayLedger> ledger) {
    if (!ledger || ledger->empty()) return {};
    auto impl = std::make_shared<Impl>();
    impl->parts.push_back({Part::Kind::DayDeltas, {}, std::move(ledger)});
    return DateDetails(std::move(impl));
}

bool DateDetails::isEmpty() const noexcept { return impl_ == nullptr; }

std::size_t DateDetails::size() const { return entries().size(); }

const std::vector<DateAmount>& DateDetails::entries() const {
    return impl_ ? impl_->entries() : emptyEntries();
}

std::optional<Decimal> DateDetails::find(const Day& day) const {
    const auto& list = entries();
    const auto it = std::lower_bound(list.begin(), list.end(), day,
                                     [](const DateAmount& e, const Day& d) { return e.day < d; });
    if (it == list.end() || it->day != day) return std::nullopt;
    return it->amount;
}

DateDetails DateDetails::merged(const DateDetails& other) const {
    if (!impl_) return other;
    if (!other.impl_) return *this;
    auto impl = std::make_shared<Impl>();
    impl->parts.reserve(impl_->parts.size() + other.impl_->parts.size());
    impl->parts = impl_->parts;
    impl->parts.insert(impl->parts.end(), other.impl_->parts.begin(), other.impl_->parts.end());
    return DateDetails(std::move(impl));
}

DateDetails DateDetails::sumOf(const std::vector<DateDetails>& details) {
    auto impl = std::make_shared<Impl>();
    for (const DateDetails& d : details)
        if (d.impl_) impl->parts.insert(impl->parts.end(), d.impl_->parts.begin(), d.impl_->parts.end());
    if (impl->parts.empty()) return {};
    return DateDetails(std::move(impl));
}

bool DateDetails::operator==(const DateDetails& other) const {
    return impl_ == other.impl_ || entries() == other.entries();
}

Value DateDetails::toValue() const {
    ValueMap map;
    for (const DateAmount& e : entries()) map.emplace(e.day.isoText(), Value(e.amount));
    return Value(std::move(map));
}

QString DateDetails::debugText() const {
    QString text = QStringLiteral("{");
    bool first = true;
    for (const DateAmount& e : entries()) {
        if (!first) text += QStringLiteral(", ");
        first = false;
        text += e.day.isoText() + QStringLiteral(": ") + e.amount.toQString();
    }
    return text + QStringLiteral("}");
}

// ---------------------------------------------------------------------------------------------
// BalanceInfo

const std::array<QString, 11>& BalanceInfo::keys() {
    static const std::array<QString, 11> names = {
        QStringLiteral("balance"),          QStringLiteral("clearedBalance"), QStringLiteral("unclearedBalance"),
        QStringLiteral("credits"),          QStringLiteral("clearedCredits"), QStringLiteral("unclearedCredits"),
        QStringLiteral("debits"),           QStringLiteral("clearedDebits"),  QStringLiteral("unclearedDebits"),
        QStringLiteral("dateDetails"),      QStringLiteral("dateDeltaDetails"),
    };
    return names;
}

Value BalanceInfo::value(const QString& key) const {
    const auto& k = keys();
    const Decimal* sums[] = {&balance, &clearedBalance, &unclearedBalance, &credits, &clearedCredits,
                             &unclearedCredits, &debits, &clearedDebits, &unclearedDebits};
    for (std::size_t i = 0; i < 9; ++i)
        if (key == k[i]) return Value(*sums[i]);
    if (key == k[9]) return dateDetails.toValue();
    if (key == k[10]) return dateDeltaDetails.toValue();
    return {};
}

void BalanceInfo::addToSums(const Decimal& delta, bool cleared) {
    balance += delta;
    (cleared ? clearedBalance : unclearedBalance) += delta;
    if (delta.isNegative()) {
        debits += delta;
        (cleared ? clearedDebits : unclearedDebits) += delta;
    } else {
        credits += delta;
        (cleared ? clearedCredits : unclearedCredits) += delta;
    }
}

void BalanceInfo::subtractFromSums(const Decimal& delta, bool cleared) {
    balance -= delta;
    (cleared ? clearedBalance : unclearedBalance) -= delta;
    if (delta.isNegative()) {
        debits -= delta;
        (cleared ? clearedDebits : unclearedDebits) -= delta;
    } else {
        credits -= delta;
        (cleared ? clearedCredits : unclearedCredits) -= delta;
    }
}

void BalanceInfo::add(const BalanceInfo& other) {
    addSums(other);
    dateDetails = dateDetails.merged(other.dateDetails);
    dateDeltaDetails = dateDeltaDetails.merged(other.dateDeltaDetails);
}

BalanceInfo BalanceInfo::sumOf(const std::vector<BalanceInfo>& infos) {
    BalanceInfo sum;
    std::vector<DateDetails> details;
    std::vector<DateDetails> deltas;
    details.reserve(infos.size());
    deltas.reserve(infos.size());
    for (const BalanceInfo& info : infos) {
        sum.addSums(info);
        details.push_back(info.dateDetails);
        deltas.push_back(info.dateDeltaDetails);
    }
    sum.dateDetails = DateDetails::sumOf(details);
    sum.dateDeltaDetails = DateDetails::sumOf(deltas);
    return sum;
}

void BalanceInfo::addSums(const BalanceInfo& other) {
    balance += other.balance;
    clearedBalance += other.clearedBalance;
    unclearedBalance += other.unclearedBalance;
    credits += other.credits;
    clearedCredits += other.clearedCredits;
    unclearedCredits += other.unclearedCredits;
    debits += other.debits;
    clearedDebits += other.clearedDebits;
    unclearedDebits += other.unclearedDebits;
}

bool BalanceInfo::operator==(const BalanceInfo& other) const {
    return balance == other.balance && clearedBalance == other.clearedBalance &&
           unclearedBalance == other.unclearedBalance && credits == other.credits &&
           clearedCredits == other.clearedCredits && unclearedCredits == other.unclearedCredits &&
           debits == other.debits && clearedDebits == other.clearedDebits &&
           unclearedDebits == other.unclearedDebits && dateDetails == other.dateDetails &&
           dateDeltaDetails == other.dateDeltaDetails;
}

QString BalanceInfo::debugText() const {
    QString text;
    const auto& k = keys();
    for (std::size_t i = 0; i < k.size(); ++i) {
        if (i > 0) text += QStringLiteral(" ");
        text += k[i] + QStringLiteral("=") + value(k[i]).debugText();
    }
    return text;
}

void PrintTo(const BalanceInfo& info, std::ostream* os) { *os << info.debugText().toStdString(); }
void PrintTo(const DateDetails& details, std::ostream* os) { *os << details.debugText().toStdString(); }

BalanceInfo computeBalanceInfo(const std::vector<BalanceContribution>& contributionsInLedgerOrder) {
    BalanceInfo info;
    std::map<Day, Decimal> dateDetails;
    std::map<Day, Decimal> dateDeltaDetails;
    for (const BalanceContribution& c : contributionsInLedgerOrder) {
        info.addToSums(c.delta, c.cleared);
        dateDetails[c.date] = info.balance;
        const auto it = dateDeltaDetails.find(c.date);
        if (it == dateDeltaDetails.end())
            dateDeltaDetails.emplace(c.date, c.delta);
        else
            it->second += c.delta;
    }
    auto toEntries = [](const std::map<Day, Decimal>& map) {
        std::vector<DateAmount> entries;
        entries.reserve(map.size());
        for (const auto& [day, amount] : map) entries.push_back({day, amount});
        return entries;
    };
    info.dateDetails = DateDetails::fromSortedEntries(toEntries(dateDetails));
    info.dateDeltaDetails = DateDetails::fromSortedEntries(toEntries(dateDeltaDetails));
    return info;
}

// ---------------------------------------------------------------------------------------------
// BalanceInfoCache

const BalanceInfo* BalanceInfoCache::find(const FilterKey& key) const {
    if (!key) return unfiltered_ ? &*unfiltered_ : nullptr;
    for (const auto& [text, info] : filtered_)
        if (text == *key) return &info;
    return nullptr;
}

void BalanceInfoCache::store(const FilterKey& key, BalanceInfo info) {
    if (!key) {
        unfiltered_ = std::move(info);
        return;
    }
    for (auto& [text, held] : filtered_) {
        if (text == *key) {
            held = std::move(info);
            return;
        }
    }
    filtered_.emplace_back(*key, std::move(info));
}

void BalanceInfoCache::dropFilteredEntriesExcept(const FilterKey& keep) {
    filtered_.erase(std::remove_if(filtered_.begin(), filtered_.end(),
                                   [&keep](const auto& entry) { return !keep || entry.first != *keep; }),
                    filtered_.end());
}

void BalanceInfoCache::clear() {
    unfiltered_.reset();
    filtered_.clear();
}

std::vector<QString> BalanceInfoCache::filteredKeys() const {
    std::vector<QString> keys;
    for (const auto& entry : filtered_) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// ---------------------------------------------------------------------------------------------
// BalanceAccumulator

namespace {
DayLedger::iterator tallyAt(DayLedger& ledger, const Day& day) {
    return std::lower_bound(ledger.begin(), ledger.end(), day,
                            [](const DayTally& t, const Day& d) { return t.day < d; });
}
} // namespace

DayLedger& BalanceAccumulator::mutableLedger() {
    // Infos handed out share the tallies; copy them before the first change after that.
    if (!ledger_)
        ledger_ = std::make_shared<DayLedger>();
    else if (ledger_.use_count() > 1)
        ledger_ = std::make_shared<DayLedger>(*ledger_);
    return *ledger_;
}

void BalanceAccumulator::add(const BalanceContribution& c) {
    sums_.addToSums(c.delta, c.cleared);
    DayLedger& ledger = mutableLedger();
    auto it = tallyAt(ledger, c.date);
    if (it == ledger.end() || it->day != c.date)
        ledger.insert(it, DayTally{c.date, 1, c.delta});
    else {
        ++it->count;
        it->delta += c.delta;
    }
    ++count_;
}

void BalanceAccumulator::remove(const BalanceContribution& c) {
    DayLedger& ledger = mutableLedger();
    auto it = tallyAt(ledger, c.date);
    if (it == ledger.end() || it->day != c.date) return; // never added: nothing to take back
    sums_.subtractFromSums(c.delta, c.cleared);
    if (--it->count == 0)
        ledger.erase(it);
    else
        it->delta -= c.delta;
    --count_;
}

void BalanceAccumulator::addAll(std::vector<BalanceContribution> contributions) {
    if (contributions.empty()) return;
    std::stable_sort(contributions.begin(), contributions.end(),
                     [](const BalanceContribution& a, const BalanceContribution& b) { return a.date < b.date; });
    DayLedger fresh;
    fresh.reserve(contributions.size());
    for (const BalanceContribution& c : contributions) {
        sums_.addToSums(c.delta, c.cleared);
        if (!fresh.empty() && fresh.back().day == c.date) {
            ++fresh.back().count;
            fresh.back().delta += c.delta;
        } else {
            fresh.push_back(DayTally{c.date, 1, c.delta});
        }
    }
    count_ += static_cast<std::int64_t>(contributions.size());
    if (!ledger_ || ledger_->empty()) {
        ledger_ = std::make_shared<DayLedger>(std::move(fresh));
        return;
    }
    // Merge into the tallies already held.
    DayLedger merged;
    merged.reserve(ledger_->size() + fresh.size());
    auto a = ledger_->begin();
    auto b = fresh.begin();
    while (a != ledger_->end() || b != fresh.end()) {
        if (b == fresh.end() || (a != ledger_->end() && a->day < b->day)) {
            merged.push_back(*a++);
        } else if (a == ledger_->end() || b->day < a->day) {
            merged.push_back(*b++);
        } else {
            merged.push_back(DayTally{a->day, a->count + b->count, a->delta + b->delta});
            ++a;
            ++b;
        }
    }
    ledger_ = std::make_shared<DayLedger>(std::move(merged));
}

void BalanceAccumulator::clear() {
    sums_ = BalanceInfo();
    ledger_.reset();
    count_ = 0;
}

BalanceInfo BalanceAccumulator::info() const {
    BalanceInfo info = sums_;
    if (ledger_ && !ledger_->empty()) {
        info.dateDetails = DateDetails::runningBalancesOf(ledger_);
        info.dateDeltaDetails = DateDetails::dayDeltasOf(ledger_);
    }
    return info;
}

} // namespace vz
