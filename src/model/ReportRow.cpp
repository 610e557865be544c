/*
 * Gives a report row access to its fields by text key, and manages the shared, reference-counted
 * storage behind its optional values, its details and its debt snapshots. One table, kFields, ties
 * keys to members; reading, writing, listing and comparing all go through it, with overloads
 * chosen by the member's type. Strings and colours are boxed through per-thread memos that keep
 * recently used boxes, so equal values can share one. Debt snapshots store just their changes
 * against an earlier snapshot until a full set of balances is needed. Throughout, a box or block
 * starts with one hold for its creator and is freed when the last hold is given up.
 */
#include "model/ReportRow.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <variant>

#include <QHash>

#include "model/ColorPalette.h"

namespace vz {

std::uint64_t OptionalDecimal::boxed(const Decimal& value) {
    static_assert(alignof(Box) <= 16);
    void* memory = BlockBatch::allocate(sizeof(Box), BlockBatch::Lifetime::Result);
    // The count starts at 1, the hold of the word returned. The box's address is even, so its
    // lowest bit is free to be set as a mark in that word; releaseBox gets the address back
    // through boxOf.
    Box* box = ::new (memory) Box{{1}, value};
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(box)) | 1U; // NOLINT: even, as aligned
}

void OptionalDecimal::releaseBox(std::uint64_t word) noexcept {
    Box* box = boxOf(word);
    // fetch_sub returns the count before the subtraction, so 1 means this was the last holder. The
    // acquire-release order makes what other threads did with the box visible before it is
    // destroyed.
    if (box->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The box was built by placement new in a BlockBatch block, so it is destroyed by hand first
    // and its memory handed back after.
    box->~Box();
    BlockBatch::release(box);
}

// The memo keeps the boxes of the strings a thread boxed last. Each entry holds its box, so the
// data block a hit is checked against stays alive and is never reused for another string while the
// entry lasts. A run's items and accounts bring a few hundred strings, whose addresses fall where
// they may: 256 sets of 4 (8 KB a thread) keep nearly every assignment a hit (the misses are mostly
// strings made afresh for one row), where 64 entries miss one in eight and even 512 mapped one to a
// place lose hot strings to one another. The entries are released at thread exit; strings boxed
// after that are not memoised.
constinit thread_local OptionalString::Memo OptionalString::memo_{};

// Works on one set of the string memo at a time, ordered from the last used to the longest unused.
// An entry's hold is separate from the holds of the values that use the box, so dropping an entry
// never frees a box still in use.
struct OptionalStringMemo {
    using Box = OptionalString::Box;
    using Memo = OptionalString::Memo;

    // Its destructor runs at thread exit and empties the memo.
    struct Release {
        ~Release() {
            // Closing comes first: a string boxed later during thread exit must not be put into a
            // memo that nobody will empty again.
            OptionalString::memo_.closed = true;
            for (auto& set : OptionalString::memo_.sets)
                for (Box*& entry : set)
                    if (entry) OptionalString::release(std::exchange(entry, nullptr));
        }
    };

    // The set's box that holds the string, moved to the front of its set; null when none does.
    static Box* find(Box** set, const QString& text) noexcept {
        // The search starts at the second entry, so the caller has to rule out the first one
        // beforehand; a string held there would be boxed a second time.
        for (std::size_t way = 1; way < Memo::kWays; ++way) {
            Box* box = set[way];
            // Sets fill from the front without gaps, so the first null ends the used entries.
            if (box == nullptr) return nullptr;
            if (OptionalString::holds(*box, text)) {
                // The entries before the hit move back by one and those after it stay. A hit on C
                // in A B C D leaves C A B D.
                for (std::size_t later = way; later > 0; --later)
                    set[later] = set[later - 1];
                set[0] = box;
                // This hold is for the caller; the memo keeps its own.
                box->hold();
                return box;
            }
        }
        return nullptr;
    }

    // Keeps a new box at the front of its set, releasing the one that falls off its end.
    static void keep(Box** set, Box* box) noexcept {
        Memo& memo = OptionalString::memo_;
        // The box then carries the caller's hold alone and is freed with its last user.
        if (memo.closed) return;
        if (!memo.registered) {
            // The first pass through this line constructs the object and thereby schedules its
            // destructor for this thread's exit. The registered flag spares later calls the check.
            static thread_local Release release;
            (void)release;
            memo.registered = true;
        }
        // The second hold, for the memo, beside the one the box was created with.
        box->hold();
        // Saved before the shift overwrites it. Adding E to A B C D gives E A B C, and D is
        // released once the set is consistent again.
        Box* last = set[Memo::kWays - 1];
        for (std::size_t way = Memo::kWays - 1; way > 0; --way)
            set[way] = set[way - 1];
        set[0] = box;
        if (last) OptionalString::release(last);
    }
};

namespace {

using R = ReportRow;
using D = ReportRowDetails;
// A key's member, of the row itself or of its details.
using Field =
    std::variant<OptionalDay R::*, OptionalString R::*, OptionalDecimal R::*, OptionalBool R::*,
                 OptionalInteger R::*, OptionalColor R::*, DebtSnapshotRef R::*, OptionalString D::*,
                 std::optional<QStringList> D::*, OptionalDecimal D::*, OptionalInteger D::*,
                 OptionalColor D::*, std::optional<D::InterestDictionary> D::*>;

// Pairs a key with a typed pointer to member; the variant's alternative tells both the value type
// and whether the row or its details hold it.
struct KeyedField {
    const char* key;
    Field field;
};

// The key is the member's own name turned into text, so renaming a member also changes the key
// that callers use.
#define VZ_ROW_FIELD(name)                                                                                   \
    KeyedField {                                                                                             \
#name, &R::name                                                                                      \
    }
#define VZ_DETAILS_FIELD(name)                                                                               \
    KeyedField {                                                                                             \
#name, &D::name                                                                                      \
    }

// The order here is the order of keys() and presentKeys(). A member left out cannot be read or set
// by key and is ignored by the row comparison, unless that compares it separately as it does
// actor.
const KeyedField kFields[] = {
    VZ_ROW_FIELD(date),
    VZ_ROW_FIELD(unmappedEventDate),
    VZ_ROW_FIELD(event),
    VZ_ROW_FIELD(originalEvent),
    VZ_ROW_FIELD(account),
    VZ_DETAILS_FIELD(associatedAccounts),
    VZ_ROW_FIELD(entity),
    VZ_ROW_FIELD(nameLookup),
    VZ_ROW_FIELD(amount),
    VZ_ROW_FIELD(startBalance),
    VZ_ROW_FIELD(finalBalance),
    VZ_ROW_FIELD(accountStartBalance),
    VZ_ROW_FIELD(accountFinalBalance),
    VZ_ROW_FIELD(isVisible),
    VZ_ROW_FIELD(isDebt),
    VZ_ROW_FIELD(isActiveDebt),
    VZ_ROW_FIELD(isIncome),
    VZ_ROW_FIELD(isExpense),
    VZ_ROW_FIELD(isTransfer),
    VZ_ROW_FIELD(isTransferWithdrawal),
    VZ_ROW_FIELD(isTransferDeposit),
    VZ_ROW_FIELD(isFunding),
    VZ_ROW_FIELD(isBudget),
    VZ_ROW_FIELD(isNotational),
    VZ_ROW_FIELD(paidFromDebt),
    VZ_ROW_FIELD(interest),
    VZ_DETAILS_FIELD(interestDictionary),
    VZ_ROW_FIELD(interimBalance),
    VZ_DETAILS_FIELD(debtPayment),
    VZ_DETAILS_FIELD(minimumFee),
    VZ_DETAILS_FIELD(overpayment),
    VZ_ROW_FIELD(hasOverpayment),
    VZ_DETAILS_FIELD(amountTowardsPrincipal),
    VZ_DETAILS_FIELD(interestToDate),
    VZ_DETAILS_FIELD(amountToDate),
    VZ_DETAILS_FIELD(amountTowardsPrincipalToDate),
    VZ_DETAILS_FIELD(overpaymentsToDate),
    VZ_DETAILS_FIELD(escrowAmount),
    VZ_DETAILS_FIELD(additionalFees),
    VZ_DETAILS_FIELD(availableCredit),
    VZ_DETAILS_FIELD(totalDebtsDelta),
    VZ_DETAILS_FIELD(totalAvailableCreditDelta),
    VZ_ROW_FIELD(paidOff),
    VZ_DETAILS_FIELD(debt_order),
    VZ_DETAILS_FIELD(debt_color),
    VZ_DETAILS_FIELD(icalString),
    VZ_DETAILS_FIELD(icalAmntString),
    VZ_ROW_FIELD(amountColor),
    VZ_DETAILS_FIELD(debtPaymentColor),
    VZ_ROW_FIELD(interestColor),
    VZ_DETAILS_FIELD(interestToDateColor),
    VZ_DETAILS_FIELD(totalInterestToDateColor),
    VZ_DETAILS_FIELD(amountTowardsPrincipalColor),
    VZ_DETAILS_FIELD(amountTowardsPrincipalToDateColor),
    VZ_DETAILS_FIELD(totalAmountTowardsPrincipalToDateColor),
    VZ_DETAILS_FIELD(amountToDateColor),
    VZ_DETAILS_FIELD(totalAmountToDateColor),
    VZ_DETAILS_FIELD(dateColor),
    VZ_DETAILS_FIELD(eventColor),
    VZ_DETAILS_FIELD(totalInterestToDate),
    VZ_DETAILS_FIELD(totalAmountToDate),
    VZ_DETAILS_FIELD(totalAmountTowardsPrincipalToDate),
    VZ_DETAILS_FIELD(totalOverpaymentsToDate),
    VZ_DETAILS_FIELD(initialBalance),
    VZ_DETAILS_FIELD(percentOutstanding),
    VZ_ROW_FIELD(totalDebtsCalculator),
    VZ_DETAILS_FIELD(totalDebts),
    VZ_ROW_FIELD(totalAvailableCreditCalculator),
    VZ_DETAILS_FIELD(totalAvailableCredit),
    VZ_ROW_FIELD(totalFunds),
    VZ_ROW_FIELD(netWorth),
    VZ_ROW_FIELD(debtSnapshot),
    VZ_ROW_FIELD(order),
    VZ_ROW_FIELD(outOfMoney),
};

#undef VZ_ROW_FIELD
#undef VZ_DETAILS_FIELD

// Immutable after static initialisation; read from every thread.
const QHash<QString, Field>& fieldsByKey() {
    static const QHash<QString, Field> table = [] {
        QHash<QString, Field> t;
        for (const KeyedField& f : kFields)
            t.insert(QString::fromLatin1(f.key), f.field);
        return t;
    }();
    return table;
}

// ---- to Value

Value toValue(const OptionalDay& v) {
    return v ? Value(*v) : Value();
}
Value toValue(const OptionalString& v) {
    return v ? Value(*v) : Value();
}
Value toValue(const OptionalDecimal& v) {
    return v ? Value(*v) : Value();
}
Value toValue(const OptionalBool& v) {
    // A present false must come out as a false Value and not as null, so presence is asked for by
    // name.
    return v.has_value() ? Value(*v) : Value();
}
Value toValue(const OptionalInteger& v) {
    return v ? Value(static_cast<long long>(*v)) : Value();
}
Value toValue(const OptionalColor& v) {
    return v ? colorValue(*v) : Value();
}
Value toValue(const std::optional<QStringList>& v) {
    // An absent list becomes null, while a present list without entries becomes an empty list.
    if (!v) return {};
    ValueList list;
    list.reserve(static_cast<std::size_t>(v->size()));
    for (const QString& s : *v)
        list.emplace_back(s);
    return Value(std::move(list));
}
Value toValue(const std::optional<D::InterestDictionary>& v) {
    if (!v) return {};
    ValueMap map;
    for (const auto& [name, amount] : *v)
        map.emplace(name, Value(amount));
    return Value(std::move(map));
}
Value toValue(const DebtSnapshotRef& v) {
    if (!v) return {};
    // The layout is the starting debt followed by one map per debt, hence the size plus one. The
    // matching fromValue reads the same layout back.
    ValueList list;
    list.reserve(v->size() + 1);
    list.emplace_back(v->startingDebt);
    for (std::size_t i = 0; i < v->size(); ++i) {
        list.emplace_back(ValueMap{{QStringLiteral("name"), Value(v->name(i))},
                                   {QStringLiteral("balance"), Value(v->balance(i))},
                                   {QStringLiteral("color"), colorValue(v->color(i))}});
    }
    return Value(std::move(list));
}

// ---- from Value; false for a value of the wrong type

bool fromValue(const Value& v, OptionalDay& out) {
    // The simple overloads overwrite the target even when they fail. setValue therefore hands them
    // a local value and not the row's member.
    out = v.toDay();
    return out.has_value();
}
bool fromValue(const Value& v, OptionalString& out) {
    out = v.toString();
    return out.has_value();
}
bool fromValue(const Value& v, OptionalDecimal& out) {
    out = v.toDecimal();
    return out.has_value();
}
bool fromValue(const Value& v, OptionalBool& out) {
    out = v.toBool();
    return out.has_value();
}
bool fromValue(const Value& v, OptionalInteger& out) {
    out = v.toInteger();
    return out.has_value();
}
bool fromValue(const Value& v, OptionalColor& out) {
    out = colorFromValue(v);
    return out.has_value();
}
bool fromValue(const Value& v, std::optional<QStringList>& out) {
    if (v.type() != Value::Type::List) return false;
    // Built aside and moved out at the end, so one unsuitable element refuses the whole list and
    // leaves the target as it was.
    QStringList list;
    for (const Value& e : v.toList()) {
        const auto s = e.toString();
        if (!s) return false;
        list.append(*s);
    }
    out = std::move(list);
    return true;
}
bool fromValue(const Value& v, std::optional<D::InterestDictionary>& out) {
    if (v.type() != Value::Type::Map) return false;
    D::InterestDictionary map;
    for (const auto& [name, amount] : v.toMap()) {
        const auto d = amount.toDecimal();
        if (!d) return false;
        map.emplace(name, *d);
    }
    out = std::move(map);
    return true;
}
bool fromValue(const Value& v, DebtSnapshotRef& out) {
    const ValueList& list = v.toList();
    // An empty list is refused because the first element has to be the starting debt; a list of
    // that element alone is a snapshot without debts.
    if (v.type() != Value::Type::List || list.empty()) return false;
    auto snapshot = DebtSnapshot::make();
    const auto starting = list.front().toDecimal();
    if (!starting) return false;
    snapshot->startingDebt = *starting;
    for (std::size_t i = 1; i < list.size(); ++i) {
        const ValueMap& m = list[i].toMap();
        // A missing key yields a null Value, which goes through the same conversions as a present
        // one.
        const auto find = [&m](const char* key) {
            const auto it = m.find(QString::fromLatin1(key));
            return it == m.end() ? Value() : it->second;
        };
        const auto name = find("name").toString();
        const auto balance = find("balance").toDecimal();
        const auto color = colorFromValue(find("color"));
        if (!name || !balance || !color) return false;
        snapshot->append({*name, *balance, *color});
    }
    // The target is replaced after all entries have been read, so a bad entry leaves the old
    // snapshot in place.
    out = std::move(snapshot);
    return true;
}

// Every field but the snapshot reads as an optional does.
template <class T> bool isPresent(const T& v) {
    return v.has_value();
}
bool isPresent(const DebtSnapshotRef& v) {
    return v != nullptr;
}

// A key's slot in a row: the row's own member, or its details' (the shared empty ones when
// the row has none).
template <class T> const T& slot(const R& row, T R::*member) {
    return row.*member;
}
template <class T> const T& slot(const R& row, T D::*member) {
    return row.details().*member;
}
// The slot to write; null when clearing a details key of a row without details, which keeps
// the row without them.
template <class T> T* slotToWrite(R& row, T R::*member, bool /*clearing*/) {
    return &(row.*member);
}
template <class T> T* slotToWrite(R& row, T D::*member, bool clearing) {
    if (clearing && !row.hasDetails()) return nullptr;
    // Details are asked for at the moment of writing, so reading a row never gives it any.
    return &(row.editDetails().*member);
}

} // namespace

const QStringList& ReportRow::keys() {
    static const QStringList list = [] {
        QStringList l;
        for (const KeyedField& f : kFields)
            l.append(QString::fromLatin1(f.key));
        return l;
    }();
    return list;
}

Value ReportRow::value(const QString& key) const {
    const auto it = fieldsByKey().constFind(key);
    // An unknown key reads as null, just like a known key without a value; keys() tells the two
    // apart.
    if (it == fieldsByKey().constEnd()) return {};
    // The visit hands over a pointer to member of a known type, which selects the slot and toValue
    // overloads at compile time.
    return std::visit([this](auto member) { return toValue(slot(*this, member)); }, *it);
}

// Returns false for an unknown key or a value of the wrong type and leaves the row unchanged in
// both cases. A null value clears the field and counts as success.
bool ReportRow::setValue(const QString& key, const Value& v) {
    const auto it = fieldsByKey().constFind(key);
    if (it == fieldsByKey().constEnd()) return false;
    return std::visit(
        [this, &v](auto member) {
            if (v.isNull()) {
                if (auto* target = slotToWrite(*this, member, true))
                    *target = std::remove_cvref_t<decltype(*target)>();
                return true;
            }
            // Parsed into a local first: a refused value then neither touches the field nor makes
            // the row acquire details.
            std::remove_cvref_t<decltype(slot(*this, member))> parsed;
            if (!fromValue(v, parsed)) return false;
            *slotToWrite(*this, member, false) = std::move(parsed);
            return true;
        },
        *it);
}

QStringList ReportRow::presentKeys() const {
    QStringList present;
    for (const KeyedField& f : kFields) {
        if (std::visit([this](auto member) { return isPresent(slot(*this, member)); }, f.field)) {
            present.append(QString::fromLatin1(f.key));
        }
    }
    return present;
}

DebtSnapshot::DebtSnapshot(const Decimal& starting, const std::vector<Entry>& debts)
    : startingDebt(starting), size_(debts.size()) {
    // Without debts the roster stays null; append copes with that, and loops over size_ never
    // reach it.
    if (debts.empty()) return;
    auto roster = std::make_shared<Roster>();
    roster->names.reserve(debts.size());
    roster->colors.reserve(debts.size());
    balances_.reserve(debts.size());
    for (const Entry& entry : debts) {
        roster->names.push_back(entry.name);
        roster->colors.push_back(entry.color);
        balances_.push_back(entry.balance);
    }
    // Names and colours sit in a roster that copies of the snapshot share, since a change of
    // balance does not affect them. Balances are kept apart for that reason.
    roster_ = std::move(roster);
}

// Copies by linking where possible: the new snapshot refers to the other one and starts with no
// changes of its own. The starting debt is copied, as it is not looked up through the link.
DebtSnapshot::DebtSnapshot(const DebtSnapshot& other)
    : startingDebt(other.startingDebt), roster_(other.roster_), size_(other.size_) {
    // A shared snapshot lives while this one refers to it; one that is not shared (a local copy)
    // may not, and neither may a long line of copies: those are copied in full.
    if (other.holders_.count.load(std::memory_order_relaxed) > 0 && other.links_ < kMostLinks && size_ > 0) {
        // The count is raised by hand for the reference made on the next line, which keeps the
        // other snapshot alive as long as this one is linked to it.
        other.holders_.count.fetch_add(1, std::memory_order_relaxed);
        base_ = DebtSnapshotRef(&other);
        links_ = other.links_ + 1;
        return;
    }
    // The copy starts a new line here, with no base and no links, so lookups through later copies
    // stay short.
    balances_ = other.allBalances();
}

std::vector<Decimal, BlockBatch::Allocator<Decimal>> DebtSnapshot::allBalances() const {
    // The first snapshot of the line holds every balance; the later ones set theirs on top, the
    // earliest first.
    const DebtSnapshot* line[kMostLinks + 1];
    std::size_t count = 0;
    // Collects the linked snapshots from this one back to the earliest. The array suffices because
    // the copy constructor stops linking at kMostLinks.
    for (const DebtSnapshot* s = this; s->base_; s = s->base_.get())
        line[count++] = s;
    // The last one collected is linked to the full snapshot. With nothing collected this snapshot
    // is itself full.
    const DebtSnapshot* first = count > 0 ? line[count - 1]->base_.get() : this;
    std::vector<Decimal, BlockBatch::Allocator<Decimal>> all(first->balances_.begin(),
                                                             first->balances_.end());
    // Counting down applies the earliest changes first, so later ones win. If the first holds 100
    // and 200, a copy sets place 0 to 90 and a copy of that sets it to 80, the result is 80 and
    // 200.
    while (count > 0) {
        const DebtSnapshot& s = *line[--count];
        // first_ has a meaning only once a change has been recorded, which the count tells.
        if (s.changed_ > 0) all[s.first_.place] = s.first_.balance;
        for (const Change& change : s.more_)
            all[change.place] = change.balance;
    }
    return all;
}

void DebtSnapshot::takeAllBalances() {
    if (!base_) return;
    // The balances must be gathered before the base is let go, as they are read through it.
    // Clearing the changes afterwards makes this a full snapshot with nothing left to apply.
    balances_ = allBalances();
    base_.reset();
    more_.clear();
    changed_ = 0;
    links_ = 0;
}

std::vector<DebtSnapshot::Entry> DebtSnapshot::entries() const {
    std::vector<Entry> list;
    list.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        list.push_back(entry(i));
    return list;
}

void DebtSnapshot::append(const Entry& entry) {
    // A linked snapshot has no balance list of its own to extend, so it becomes a full one first.
    takeAllBalances();
    // The roster may be shared: the snapshot takes a copy of its own.
    auto roster = roster_ ? std::make_shared<Roster>(*roster_) : std::make_shared<Roster>();
    roster->names.push_back(entry.name);
    roster->colors.push_back(entry.color);
    roster_ = std::move(roster);
    balances_.push_back(entry.balance);
    // Names, colours, balances and size_ have to grow together, since one place indexes all of
    // them.
    ++size_;
}

// The place must be below size(); it is not checked. Snapshots linked to this one read through it,
// so balances should be set before others are based on it.
void DebtSnapshot::setBalanceAt(std::size_t place, const Decimal& balance) {
    if (!base_) {
        balances_[place] = balance;
        return;
    }
    // The first change has a slot of its own, so a snapshot that alters a single balance needs no
    // list.
    if (changed_ == 0 || first_.place == place) {
        first_ = {place, balance};
        // Raises 0 to 1 for a first change and leaves a higher count alone when the same place is
        // set again.
        changed_ = std::max<std::uint32_t>(changed_, 1);
        return;
    }
    // A place is recorded at most once, in first_ or in more_, so changed_ equals the number of
    // places that differ from the base's record.
    for (Change& change : more_)
        if (change.place == place) {
            change.balance = balance;
            return;
        }
    more_.push_back({place, balance});
    ++changed_;
}

void DebtSnapshot::setBalance(const QString& name, const Decimal& balance) {
    // Names may repeat, and every debt of that name gets the balance. An unknown name changes
    // nothing.
    for (std::size_t i = 0; i < size_; ++i)
        if (roster_->names[i] == name) setBalanceAt(i, balance);
}

// Gives the places in ascending order, ready for setBalanceAt. They stay valid after append, which
// adds at the end.
std::vector<std::size_t> DebtSnapshot::placesOf(const QString& name) const {
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < size_; ++i)
        if (roster_->names[i] == name) places.push_back(i);
    return places;
}

// Compares the balances as they read, so a linked snapshot equals a full one with the same
// contents. The order of the debts counts.
bool DebtSnapshot::operator==(const DebtSnapshot& other) const {
    if (!(startingDebt == other.startingDebt) || size() != other.size()) return false;
    for (std::size_t i = 0; i < size(); ++i)
        if (!(balance(i) == other.balance(i)) || name(i) != other.name(i) || color(i) != other.color(i))
            return false;
    return true;
}

namespace {

std::uint32_t load4(const unsigned char* p) noexcept {
    std::uint32_t v = 0;
    // Copying the bytes allows an address of any alignment, which a cast to an integer pointer
    // would not.
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

bool OptionalString::sameContents(const QString& boxed, const QString& text) noexcept {
    // A null string and an empty one are kept apart, because the box must give back the kind it
    // was asked for.
    if (boxed.size() != text.size() || boxed.isNull() != text.isNull()) return false;
    // The strings are short (names): compare them eight bytes at a time, the last eight
    // overlapping the ones before, without a call.
    const auto* a = reinterpret_cast<const unsigned char*>(boxed.constData());
    const auto* b = reinterpret_cast<const unsigned char*>(text.constData());
    const std::size_t bytes = static_cast<std::size_t>(text.size()) * sizeof(QChar);
    if (bytes < 8) {
        // A QChar takes two bytes, so lengths below eight are 0, 2, 4 or 6. Four and six compare
        // their first four bytes here, and two and six their last two on the next line.
        if (bytes >= 4 && load4(a) != load4(b)) return false;
        return bytes % 4 == 0 || (a[bytes - 2] == b[bytes - 2] && a[bytes - 1] == b[bytes - 1]);
    }
    // Stops short of the last eight bytes, which the final line compares. Five characters are 10
    // bytes: the loop covers bytes 0 to 7 and the last step bytes 2 to 9. Exactly eight bytes skip
    // the loop.
    for (std::size_t i = 0; i + 8 < bytes; i += 8)
        if (load8(a + i) != load8(b + i)) return false;
    return load8(a + bytes - 8) == load8(b + bytes - 8);
}

namespace {

// Whether the box can share the string as it is: one with a data block of its own, or an empty one
// (null or not). One without a block may point at a buffer that changes: the box takes a copy.
bool shareable(const QString& text) noexcept {
    // isMutable serves here as the test for a data block, not as leave to write to the string.
    return text.data_ptr().isMutable() || text.isEmpty();
}

} // namespace

// The set passed in must be the one that belongs to the text, with its first entry already ruled
// out. The box returned carries one hold for the caller, whether found or new.
OptionalString::Box* OptionalString::boxFromSet(const QString& text, Box** ways) {
    if (Box* box = OptionalStringMemo::find(ways, text)) return box;
    auto* box = new Box{{1}, false, shareable(text) ? text : QString(text.constData(), text.size())};
    OptionalStringMemo::keep(ways, box);
    return box;
}

OptionalString::Box* OptionalString::boxFromSet(QString&& text, Box** ways) {
    // The lookup comes before any move, so on a hit the caller's string is left as it was.
    if (Box* box = OptionalStringMemo::find(ways, text)) return box;
    auto* box =
        new Box{{1}, false, shareable(text) ? std::move(text) : QString(text.constData(), text.size())};
    OptionalStringMemo::keep(ways, box);
    return box;
}

// The colour memo: a run colours its rows with a handful of colours, so eight entries, the last
// used first, keep nearly every assignment a hit. The entries are released at thread exit; colours
// boxed after that are not memoised.
constinit thread_local OptionalColor::Memo OptionalColor::memo_{};

// Empties the colour memo at thread exit, in the same order as the string memo: closed first, then
// each entry cleared before its box is released.
struct OptionalColorMemo {
    struct Release {
        ~Release() {
            OptionalColor::memo_.closed = true;
            for (OptionalColor::Box*& entry : OptionalColor::memo_.boxes)
                if (entry) OptionalColor::release(std::exchange(entry, nullptr));
        }
    };
};

OptionalColor::Box* OptionalColor::boxFromMemo(const QColor& color) {
    Memo& memo = memo_;
    // The first entry is for the caller to check beforehand. The colours form a single list that
    // is filled from the front, so a null ends the search.
    for (std::size_t i = 1; i < Memo::kSize; ++i) {
        Box* box = memo.boxes[i];
        if (box == nullptr) break;
        if (box->value == color) {
            for (std::size_t later = i; later > 0; --later)
                memo.boxes[later] = memo.boxes[later - 1];
            memo.boxes[0] = box;
            box->hold();
            return box;
        }
    }
    auto* box = new Box{{1}, false, color};
    // After closing, the new box goes out with the caller's hold alone.
    if (memo.closed) return box;
    if (!memo.registered) {
        static thread_local OptionalColorMemo::Release release;
        (void)release;
        memo.registered = true;
    }
    // The memo's own hold. The last entry, if there is one, gives up its hold after the shift.
    box->hold();
    Box* last = memo.boxes[Memo::kSize - 1];
    for (std::size_t i = Memo::kSize - 1; i > 0; --i)
        memo.boxes[i] = memo.boxes[i - 1];
    memo.boxes[0] = box;
    if (last) release(last);
    return box;
}

// Stands in for the details of rows that have none, so that reading a details key needs no
// allocation.
const ReportRowDetails ReportRow::kNoDetails{};

// Copies the given details, or makes empty ones for null. The caller owns the result and gives it
// back through releaseDetails.
ReportRowDetails* ReportRow::makeDetails(const ReportRowDetails* from) {
    void* memory = BlockBatch::allocate(sizeof(ReportRowDetails));
    try {
        return from ? ::new (memory) ReportRowDetails(*from) : ::new (memory) ReportRowDetails();
    } catch (...) {
        // Placement new does not free the block when the constructor throws, so it is released
        // here before the exception goes on.
        BlockBatch::release(memory);
        throw;
    }
}

void ReportRow::releaseDetails(ReportRowDetails* details) noexcept {
    // The pointer must not be null. The members are destroyed while the block is still held, then
    // the block goes back to its batch.
    std::destroy_at(details);
    BlockBatch::release(details);
}

bool ReportRow::operator==(const ReportRow& other) const {
    // actor has no key in kFields, so the loop below would miss it.
    if (actor != other.actor) return false;
    for (const KeyedField& f : kFields) {
        const bool same = std::visit(
            [this, &other](auto member) {
                // Reading through slot makes a row without details equal to one whose details are
                // all empty.
                const auto& a = slot(*this, member);
                const auto& b = slot(other, member);
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(a)>, DebtSnapshotRef>) {
                    // Rows often can share a snapshot, so the pointers are compared first. Two
                    // different snapshots are compared by contents, and null equals null alone.
                    return a == b || (a && b && *a == *b);
                } else {
                    return a == b;
                }
            },
            f.field);
        if (!same) return false;
    }
    return true;
}

Value colorValue(const QColor& color) {
    const std::array<double, 4> c = rgbaComponents(color);
    return Value(ValueList{Value(c[0]), Value(c[1]), Value(c[2]), Value(c[3])});
}

// The reverse of colorValue: accepts a list of exactly four numbers in the same order and gives
// nothing for any other shape.
std::optional<QColor> colorFromValue(const Value& value) {
    if (value.type() != Value::Type::List) return std::nullopt;
    const ValueList& list = value.toList();
    if (list.size() != 4) return std::nullopt;
    std::array<double, 4> c{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto d = list[i].toDouble();
        if (!d) return std::nullopt;
        c[i] = *d;
    }
    return colorFromRgbaComponents(c);
}

} // namespace vz
