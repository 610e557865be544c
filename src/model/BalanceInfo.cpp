/*
 * Computes balance figures from transaction effects: nine sums and two per-day dictionaries, one
 * with the balance at each day's end and one with the day's change. computeBalanceInfo() derives
 * them in one pass over a list, while BalanceAccumulator keeps them current as effects are added
 * and removed. The accumulator holds its days in a DayLedger, and info() hands out views on that
 * ledger instead of copies, so a shared ledger or chunk is copied before it is changed. The
 * dictionaries are laid out as sorted lists when first read. BalanceInfoCache keeps finished infos
 * by filter key.
 */
#include "model/BalanceInfo.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <queue>

namespace vz {

// The counted transactions of one day: how many, and the sum of their deltas.
struct DayTally {
    Day day;
    // Kept beside the sum because a zero sum does not mean an empty day: +50 and -50 on one day
    // give count 2 and delta 0, and the day must stay listed until both are taken back.
    std::int64_t count = 0;
    Decimal delta;
};

// Tallies in ascending day order, one per day that has a counted transaction. They are held
// in chunks that copies share: a change of a copy copies the one chunk it touches.
class DayLedger {
public:
    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    template <class F> void forEach(F&& f) const {
        for (const auto& chunk : chunks_)
            for (const DayTally& t : *chunk)
                f(t);
    }
    // Counts one more transaction on the day.
    void add(const Day& day, const Decimal& delta);
    // Takes back one transaction of the day; false when the day has none.
    bool remove(const Day& day, const Decimal& delta);
    // Adds tallies given in strictly ascending day order (building from cold).
    void addSorted(const std::vector<DayTally>& tallies);

private:
    using Chunk = std::vector<DayTally>;
    // A cold build fills chunks up to this size and add() splits one that reaches twice it, so a
    // chunk holds 1 to 255 tallies and copying one for a change stays cheap.
    static constexpr std::size_t kChunkSize = 128;
    std::size_t chunkFor(const Day& day) const;
    Chunk& writableChunk(std::size_t index);

    // No chunk in this list is left empty: chunkFor() reads the last tally of the chunks it
    // probes, so remove() drops a chunk as soon as it runs out.
    std::vector<std::shared_ptr<Chunk>> chunks_;
    std::size_t size_ = 0;
};

// ---------------------------------------------------------------------------------------------
// DateDetails

// One summand of a dictionary: an explicit list, or a view over a ledger's tallies.
struct DateDetails::Part {
    enum class Kind { Entries, RunningBalances, DayDeltas };
    Kind kind = Kind::Entries;
    // Set for the Entries kind alone; the two other kinds leave it null and set `ledger`.
    std::shared_ptr<const std::vector<DateAmount>> entries;
    // The share held here makes the accumulator copy its ledger before the next change, so the
    // days this part shows stay fixed.
    std::shared_ptr<const DayLedger> ledger;
};

// The dictionary is the day-by-day sum of its parts, laid out once on first read.
struct DateDetails::Impl {
    // Fixed once built: the layout is made once and would not follow a later change, so merged()
    // and sumOf() fill a new Impl instead of adding to an old one.
    std::vector<Part> parts;
    // Several threads may make the first read at once: one lays the list out and the others wait
    // for it.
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
        // Starts from zero, so deltas of +100, -30 and +5 on three days give balances of 100, 70
        // and 75 in one pass.
        Decimal running;
        const bool prefix = part.kind == Part::Kind::RunningBalances;
        part.ledger->forEach([&](const DayTally& tally) {
            if (prefix) {
                running += tally.delta;
                out->push_back({tally.day, running});
            } else {
                out->push_back({tally.day, tally.delta});
            }
        });
        return out;
    }

    std::shared_ptr<const std::vector<DateAmount>> layOut() const {
        // A single part needs no merging; an explicit list is then passed through without a copy.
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
        // The standard heap keeps its greatest element on top; ranking the later day lower brings
        // the earliest day there.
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
            // Days leave the heap in ascending order, so an equal day can only be the last one
            // written. {1: 100, 2: 70} and {2: 5} give {1: 100, 2: 75}: a day found in one list
            // alone keeps that list's amount, with nothing carried over from the other.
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
    // Lives until the program ends, so entries() can return a reference even for a dictionary
    // without an Impl.
    static const std::vector<DateAmount> empty;
    return empty;
}
} // namespace

// The days must come in strictly ascending order: nothing is sorted here, and find() relies on it
// for its binary search.
DateDetails DateDetails::fromSortedEntries(std::vector<DateAmount> entries) {
    if (entries.empty()) return {};
    auto impl = std::make_shared<Impl>();
    impl->parts.push_back(
        {Part::Kind::Entries, std::make_shared<const std::vector<DateAmount>>(std::move(entries)), {}});
    return DateDetails(std::move(impl));
}

// Takes a share of the ledger and sums nothing yet. A missing or empty ledger gives a dictionary
// without an Impl, so that an Impl stands for at least one day.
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

// Answers without laying anything out, because no function here makes an Impl for an empty
// dictionary.
bool DateDetails::isEmpty() const noexcept {
    return impl_ == nullptr;
}

std::size_t DateDetails::size() const {
    return entries().size();
}

const std::vector<DateAmount>& DateDetails::entries() const {
    return impl_ ? impl_->entries() : emptyEntries();
}

// None for a day without an entry, even when earlier days have one: a balance is not carried
// forward to the days after it.
std::optional<Decimal> DateDetails::find(const Day& day) const {
    const auto& list = entries();
    const auto it = std::lower_bound(list.begin(), list.end(), day,
                                     [](const DateAmount& e, const Day& d) { return e.day < d; });
    if (it == list.end() || it->day != day) return std::nullopt;
    return it->amount;
}

// Joins the lists of parts without adding amounts; the sums by day wait for the first read. When
// one side is empty the other's Impl is shared, along with a layout it may already have.
DateDetails DateDetails::merged(const DateDetails& other) const {
    if (!impl_) return other;
    if (!other.impl_) return *this;
    auto impl = std::make_shared<Impl>();
    impl->parts.reserve(impl_->parts.size() + other.impl_->parts.size());
    impl->parts = impl_->parts;
    impl->parts.insert(impl->parts.end(), other.impl_->parts.begin(), other.impl_->parts.end());
    return DateDetails(std::move(impl));
}

// Gathers the parts in one list. Chaining merged() would copy the growing list at each step: for
// four one-part dictionaries 2 + 3 + 4 parts instead of 4.
DateDetails DateDetails::sumOf(const std::vector<DateDetails>& details) {
    auto impl = std::make_shared<Impl>();
    for (const DateDetails& d : details)
        if (d.impl_) impl->parts.insert(impl->parts.end(), d.impl_->parts.begin(), d.impl_->parts.end());
    if (impl->parts.empty()) return {};
    return DateDetails(std::move(impl));
}

// A shared Impl settles equality without a read. Otherwise both sides are laid out, so the same
// days and amounts compare equal however they are split into parts.
bool DateDetails::operator==(const DateDetails& other) const {
    return impl_ == other.impl_ || entries() == other.entries();
}

Value DateDetails::toValue() const {
    ValueMap map;
    for (const DateAmount& e : entries())
        map.emplace(e.day.isoText(), Value(e.amount));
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
    // The order is tied to value(): the first nine names match its list of sums, and indexes 9 and
    // 10 are the dictionaries.
    static const std::array<QString, 11> names = {
        QStringLiteral("balance"),     QStringLiteral("clearedBalance"),   QStringLiteral("unclearedBalance"),
        QStringLiteral("credits"),     QStringLiteral("clearedCredits"),   QStringLiteral("unclearedCredits"),
        QStringLiteral("debits"),      QStringLiteral("clearedDebits"),    QStringLiteral("unclearedDebits"),
        QStringLiteral("dateDetails"), QStringLiteral("dateDeltaDetails"),
    };
    return names;
}

Value BalanceInfo::value(const QString& key) const {
    const auto& k = keys();
    const Decimal* sums[] = {&balance, &clearedBalance, &unclearedBalance,
                             &credits, &clearedCredits, &unclearedCredits,
                             &debits,  &clearedDebits,  &unclearedDebits};
    for (std::size_t i = 0; i < 9; ++i)
        if (key == k[i]) return Value(*sums[i]);
    if (key == k[9]) return dateDetails.toValue();
    if (key == k[10]) return dateDeltaDetails.toValue();
    return {};
}

// +100 cleared and -30 not cleared give balance 70, cleared 100, uncleared -30, credits 100 and
// debits -30. Debits stay negative, so the balance is credits plus debits; a zero delta falls on
// the credit side.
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

// Undoes addToSums() only when given the same delta and cleared flag, since these pick the sums to
// change. Taking back -30 subtracts a negative: debits go from -30 to 0 and the balance rises by
// 30.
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

// Collects the dictionaries first and joins them in one step per kind, where calling add() for
// each info would copy the part lists again and again.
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
    // The sums come first because a difference there ends the comparison before the dictionaries
    // have to be laid out.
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

void PrintTo(const BalanceInfo& info, std::ostream* os) {
    *os << info.debugText().toStdString();
}
void PrintTo(const DateDetails& details, std::ostream* os) {
    *os << details.debugText().toStdString();
}

// One unknown effect voids the whole result, as it does in BalanceAccumulator::info(). A list with
// nothing counted gives an info with empty dictionaries.
std::optional<BalanceInfo> computeBalanceInfo(const std::vector<TransactionEffect>& effectsInLedgerOrder) {
    BalanceInfo info;
    std::map<Day, Decimal> dateDetails;
    std::map<Day, Decimal> dateDeltaDetails;
    for (const TransactionEffect& e : effectsInLedgerOrder) {
        if (e.isUnknown()) return std::nullopt;
        if (!e.isCounted()) continue;
        info.addToSums(e.delta, e.cleared);
        // Later effects of a day overwrite earlier ones, so the balance after the day's last
        // effect stands: +100 and then -30 on one day leave 70. The balance runs in list order,
        // not in date order.
        dateDetails[e.date] = info.balance;
        const auto it = dateDeltaDetails.find(e.date);
        if (it == dateDeltaDetails.end())
            dateDeltaDetails.emplace(e.date, e.delta);
        else
            it->second += e.delta;
    }
    // Walking the map gives the days in ascending order and once each, as fromSortedEntries()
    // needs.
    auto toEntries = [](const std::map<Day, Decimal>& map) {
        std::vector<DateAmount> entries;
        entries.reserve(map.size());
        for (const auto& [day, amount] : map)
            entries.push_back({day, amount});
        return entries;
    };
    info.dateDetails = DateDetails::fromSortedEntries(toEntries(dateDetails));
    info.dateDeltaDetails = DateDetails::fromSortedEntries(toEntries(dateDeltaDetails));
    return info;
}

// ---------------------------------------------------------------------------------------------
// BalanceInfoCache

const BalanceInfo* BalanceInfoCache::find(const FilterKey& key) const {
    // An absent key means the unfiltered info, which has a slot of its own. The pointer leads into
    // the cache, so it must not be kept across store(), dropFilteredEntriesExcept() or clear().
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
    // An entry with the same text is replaced in place, which keeps one entry per key.
    for (auto& [text, held] : filtered_) {
        if (text == *key) {
            held = std::move(info);
            return;
        }
    }
    filtered_.emplace_back(*key, std::move(info));
}

// Without a key to keep, the filtered entries all go. The unfiltered info stays either way.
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
    for (const auto& entry : filtered_)
        keys.push_back(entry.first);
    // Entries are held in the order in which their keys were first stored; sorting makes the
    // result independent of it.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// ---------------------------------------------------------------------------------------------
// BalanceAccumulator

// ---- DayLedger

std::size_t DayLedger::chunkFor(const Day& day) const {
    // The first chunk whose last day is on or after the day; else the last chunk.
    std::size_t lo = 0, hi = chunks_.size();
    // With chunks ending on days 10, 20 and 30, day 15 leads to the second and day 35 to the last,
    // where it is appended. A day between two chunks goes to the front of the later one, so the
    // order holds across chunks.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (chunks_[mid]->back().day < day)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Needs at least one chunk, or the subtraction would wrap round; add() and remove() both check
    // for that first.
    return lo < chunks_.size() ? lo : chunks_.size() - 1;
}

DayLedger::Chunk& DayLedger::writableChunk(std::size_t index) {
    // A use count above one means another ledger still reads this chunk. Only this ledger's
    // pointer is replaced, so the other goes on seeing the old tallies.
    if (chunks_[index].use_count() > 1) chunks_[index] = std::make_shared<Chunk>(*chunks_[index]);
    return *chunks_[index];
}

namespace {
std::vector<DayTally>::iterator tallyAt(std::vector<DayTally>& tallies, const Day& day) {
    return std::lower_bound(tallies.begin(), tallies.end(), day,
                            [](const DayTally& t, const Day& d) { return t.day < d; });
}
} // namespace

void DayLedger::add(const Day& day, const Decimal& delta) {
    if (chunks_.empty()) {
        chunks_.push_back(std::make_shared<Chunk>(Chunk{DayTally{day, 1, delta}}));
        size_ = 1;
        return;
    }
    const std::size_t index = chunkFor(day);
    Chunk& chunk = writableChunk(index);
    const auto it = tallyAt(chunk, day);
    if (it != chunk.end() && it->day == day) {
        ++it->count;
        it->delta += delta;
        return;
    }
    chunk.insert(it, DayTally{day, 1, delta});
    ++size_;
    // At 256 tallies the chunk becomes two of 128. The upper half is copied out before the chunk
    // is cut, and goes in directly after it to keep the days ascending.
    if (chunk.size() >= 2 * kChunkSize) {
        auto upper =
            std::make_shared<Chunk>(chunk.begin() + static_cast<std::ptrdiff_t>(kChunkSize), chunk.end());
        chunk.resize(kChunkSize);
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(upper));
    }
}

bool DayLedger::remove(const Day& day, const Decimal& delta) {
    if (chunks_.empty()) return false;
    const std::size_t index = chunkFor(day);
    {
        // Looks in the chunk as it is held, so that a day without a tally is refused before
        // writableChunk() copies a shared chunk for nothing.
        const Chunk& held = *chunks_[index];
        const auto found = std::lower_bound(held.begin(), held.end(), day,
                                            [](const DayTally& t, const Day& d) { return t.day < d; });
        if (found == held.end() || found->day != day) return false;
    }
    Chunk& chunk = writableChunk(index);
    const auto it = tallyAt(chunk, day);
    // With +50 and -20 on a day, taking back -20 leaves count 1 and delta 50; taking back +50 then
    // removes the tally. The delta is not compared with what was added, so the caller must pass
    // the same one.
    if (--it->count == 0) {
        chunk.erase(it);
        --size_;
        if (chunk.empty()) chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(index));
    } else {
        it->delta -= delta;
    }
    return true;
}

void DayLedger::addSorted(const std::vector<DayTally>& tallies) {
    if (tallies.empty()) return;
    if (!chunks_.empty()) {
        // Merge into what is held (rare: cold builds start empty).
        std::vector<DayTally> merged;
        merged.reserve(size_ + tallies.size());
        forEach([&merged](const DayTally& t) { merged.push_back(t); });
        std::vector<DayTally> combined;
        combined.reserve(merged.size() + tallies.size());
        auto a = merged.begin();
        auto b = tallies.begin();
        while (a != merged.end() || b != tallies.end()) {
            // Takes the earlier day of the two lists; a day in both becomes one tally with counts
            // and deltas added.
            if (b == tallies.end() || (a != merged.end() && a->day < b->day)) {
                combined.push_back(*a++);
            } else if (a == merged.end() || b->day < a->day) {
                combined.push_back(*b++);
            } else {
                combined.push_back(DayTally{a->day, a->count + b->count, a->delta + b->delta});
                ++a;
                ++b;
            }
        }
        // Emptying the ledger first sends the inner call down the cold path below, so the
        // recursion ends after one step.
        chunks_.clear();
        size_ = 0;
        addSorted(combined);
        return;
    }
    // 300 tallies become chunks of 128, 128 and 44.
    for (std::size_t i = 0; i < tallies.size(); i += kChunkSize) {
        const std::size_t end = std::min(tallies.size(), i + kChunkSize);
        chunks_.push_back(std::make_shared<Chunk>(tallies.begin() + static_cast<std::ptrdiff_t>(i),
                                                  tallies.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    size_ = tallies.size();
}

// ---- BalanceAccumulator

DayLedger& BalanceAccumulator::mutableLedger() {
    // Infos handed out share the tallies: copy the list of chunks (not the chunks) first.
    if (!ledger_)
        ledger_ = std::make_shared<DayLedger>();
    else if (ledger_.use_count() > 1)
        ledger_ = std::make_shared<DayLedger>(*ledger_);
    // A copied ledger still shares its chunks, and writableChunk() then copies the one a change
    // touches. For 1000 days built cold that is a list of 8 pointers and at most 128 tallies.
    return *ledger_;
}

void BalanceAccumulator::add(const TransactionEffect& e) {
    // A number and not a flag, because unknown effects can be taken back one by one and info()
    // gives a result again once none is left.
    if (e.isUnknown()) ++unknown_;
    if (!e.isCounted()) return;
    sums_.addToSums(e.delta, e.cleared);
    mutableLedger().add(e.date, e.delta);
    ++counted_;
}

void BalanceAccumulator::remove(const TransactionEffect& e) {
    if (e.isUnknown() && unknown_ > 0) --unknown_;
    if (!e.isCounted()) return;
    // The ledger goes first because it can tell whether the day has anything to take back; the
    // sums follow only then, which keeps the two in step. Without a ledger the call ends before
    // mutableLedger() would create one.
    if (!ledger_ || !mutableLedger().remove(e.date, e.delta)) return; // never added: nothing to take back
    sums_.subtractFromSums(e.delta, e.cleared);
    --counted_;
}

void BalanceAccumulator::addAll(const std::vector<TransactionEffect>& effects) {
    // The counted ones in date order (sorting the days beside the effects keeps the
    // comparisons off the effects themselves).
    std::vector<std::pair<Day, const TransactionEffect*>> dated;
    dated.reserve(effects.size());
    for (const TransactionEffect& e : effects) {
        if (e.isCounted())
            dated.emplace_back(e.date, &e);
        else if (e.isUnknown())
            ++unknown_;
    }
    // Unknown effects have been counted by now; with nothing dated the ledger is neither made nor
    // copied.
    if (dated.empty()) return;
    // The sort need not be stable: only sums are built from it, so the order within a day has no
    // effect.
    std::sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const TransactionEffect*> order;
    order.reserve(dated.size());
    for (const auto& entry : dated)
        order.push_back(entry.second);
    std::vector<DayTally> fresh;
    fresh.reserve(order.size());
    // Each effect goes into one of four part sums (cleared or not, credit or debit),
    // and the nine sums follow from the parts: one addition per effect instead of
    // four. Currency sums are exact, so the grouping changes no digit.
    Decimal parts[2][2];
    bool used[2][2] = {{false, false}, {false, false}};
    for (const TransactionEffect* c : order) {
        const int cleared = c->cleared ? 1 : 0;
        const int debit = c->delta.isNegative() ? 1 : 0;
        // +100 and -30 cleared and +5 not cleared give parts of 100, -30 and 5, from which the
        // loop below forms balance 75, cleared 70, uncleared 5, credits 105 and debits -30.
        parts[cleared][debit] += c->delta;
        used[cleared][debit] = true;
        // Equal days are neighbours after the sort, so comparing with the last tally is enough to
        // give addSorted() strictly ascending days.
        if (!fresh.empty() && fresh.back().day == c->date) {
            ++fresh.back().count;
            fresh.back().delta += c->delta;
        } else {
            fresh.push_back(DayTally{c->date, 1, c->delta});
        }
    }
    for (int cleared = 0; cleared < 2; ++cleared) {
        for (int debit = 0; debit < 2; ++debit) {
            if (!used[cleared][debit]) continue;
            const Decimal& part = parts[cleared][debit];
            sums_.balance += part;
            (cleared ? sums_.clearedBalance : sums_.unclearedBalance) += part;
            if (debit) {
                sums_.debits += part;
                (cleared ? sums_.clearedDebits : sums_.unclearedDebits) += part;
            } else {
                sums_.credits += part;
                (cleared ? sums_.clearedCredits : sums_.unclearedCredits) += part;
            }
        }
    }
    counted_ += static_cast<std::int64_t>(order.size());
    mutableLedger().addSorted(fresh);
}

void BalanceAccumulator::clear() {
    sums_ = BalanceInfo();
    // Gives up this accumulator's share only; infos handed out keep the ledger they read.
    ledger_.reset();
    counted_ = 0;
    unknown_ = 0;
}

std::optional<BalanceInfo> BalanceAccumulator::info() const {
    if (unknown_ > 0) return std::nullopt;
    BalanceInfo info = sums_;
    // Both dictionaries are views on the one ledger, so the cost of taking an info does not grow
    // with the number of days. In return, the next counted add() while the info lives copies the
    // list of chunks.
    if (ledger_ && !ledger_->empty()) {
        info.dateDetails = DateDetails::runningBalancesOf(ledger_);
        info.dateDeltaDetails = DateDetails::dayDeltasOf(ledger_);
    }
    return info;
}

} // namespace vz
