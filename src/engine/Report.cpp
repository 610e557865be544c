#include "engine/Report.h"

#include <algorithm>
#include <chrono>
#include <set>

#include <QCoreApplication>
#include <QThread>

#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "engine/ReportObjectContext.h"
#include "engine/RunRepair.h"
#include "engine/RunTotals.h"
#include "model/ActionObject.h"
#include "model/ColorPalette.h"
#include "platform/DateFormatters.h"
#include "platform/NumberFormatters.h"
#include "platform/ScopeGuard.h"
#include "platform/Settings.h"
#include "platform/VedazazException.h"
#include "platform/store/Context.h"

namespace vz {

namespace {

const QString kAmount = QStringLiteral("amount");
const QString kCannotBeReduced = QStringLiteral("cannotBeReduced");
const QString kUnmappedEventDate = QStringLiteral("unmappedEventDate");
const QString kName = QStringLiteral("name");
const QString kArchived = QStringLiteral("archived");
const QString kSupportAddressSetting = QStringLiteral("supportEmailAddress");
const QString kDefaultSupportAddress = QStringLiteral("support@zuzuzovo.example");

constexpr auto kStatusInterval = std::chrono::milliseconds(100);
// Room for about twice the rows of the longest runs seen, so that the rows are never moved
// to a new block as they grow: the block is address space, and a run touches only the pages
// its rows reach, so a short run costs no more than a tight fit.
constexpr std::size_t kRowsReserved = 65536;
// The places after the first that resortAfterTurn looks at one by one before it searches.
constexpr std::ptrdiff_t kScannedPlaces = 8;
// A replay that never settles is an internal failure, not an endless loop.
constexpr std::uint64_t kRepairLimit = 100000;

// Calls `call` on the application's thread: directly there (or without an application),
// queued from any other thread, never waiting.
void postToMainThread(std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

Error runError(int code, const QString& message) {
    return Error(kCocoaErrorDomain, code, {{kLocalizedDescriptionKey, Value(message)}});
}

// What an item must still pay before its account's next income, by the kind of item (fixed
// for the run).
enum class PaymentKind { Income, Debt, Expense, Transfer, TransferWithMinimum, Other };

PaymentKind paymentKindOf(const ActionObject& item, const ManagedDebtObject* debt) {
    const QString& entity = item.entityName();
    if (entity == u"Income") return PaymentKind::Income;
    if (debt != nullptr) return PaymentKind::Debt;
    if (entity == u"Expense") return PaymentKind::Expense;
    if (entity == u"Transfer")
        return item.respondsToKey(QStringLiteral("minimumAmount")) ? PaymentKind::TransferWithMinimum
                                                                   : PaymentKind::Transfer;
    return PaymentKind::Other;
}

// An item of the event list with its sort keys: the event date (read again whenever the item
// moves), the class rank and the place of the item's name among the names of the run (both
// fixed for the run), as sortForReportingPurposes orders them; and what the repairs ask of
// it again and again: the kind of its payments and its account's name (neither changes in a
// run: the run renames nothing and moves no item to another account).
struct Event {
    ActionObject* item = nullptr;
    const ManagedDebtObject* debt = nullptr; // the item when it is a debt
    Day date;
    std::optional<int> rank;
    std::size_t nameRank = 0; // equal names share a rank
    PaymentKind paymentKind = PaymentKind::Other;
    // The date, then (when the run allows, see keyByRank) the class rank and, for an item that
    // is no debt, the place of its name: where two keys differ they order as the event list
    // does, so most comparisons are one of integers.
    std::uint64_t key = 0;
    std::uint32_t rankKey = 0;
    // Whether the event's last move took it nearer the front of the list than its end: its
    // next place is looked for from that side first (a daily item goes to the first places,
    // a monthly one to the last).
    bool nearFront = false;

    explicit Event(ActionObject* i)
        : item(i), debt(dynamic_cast<const ManagedDebtObject*>(i)), rank(i->classRank()),
          paymentKind(paymentKindOf(*i, debt)) {
        refresh();
    }
    void refresh() {
        date = item->eventDate();
        key = std::uint64_t{orderedBits(date.dayCount())} << 32 | rankKey;
    }
    // Ranks the key by the class rank too, and by the name's place for an item that is no debt:
    // only when every item of the run has a rank of 0 to 31, no debt shares its rank with an
    // item that is no debt, and fewer than 2^24 names are ranked.
    void keyByRank() {
        rankKey = static_cast<std::uint32_t>(*rank) << 24 |
                  (debt != nullptr ? 0U : static_cast<std::uint32_t>(nameRank));
        refresh();
    }
    // The item's account name, read once.
    const QString& accountName() {
        if (!account_) account_ = item->accountName();
        return *account_;
    }

private:
    // A signed value as unsigned bits that order as the values do.
    static std::uint32_t orderedBits(std::int32_t value) {
        return static_cast<std::uint32_t>(value) ^ 0x80000000U;
    }
    std::optional<QString> account_;
};

// The event list: the events in event order, as pointers in a buffer with room after them.
// The loop takes the first event and puts it back at its new place; the events between the
// two places move up by one. When more of them follow the new place than precede it, the list
// starts one slot later instead and those that follow move down into the room at the end, so
// that an item whose next event comes after nearly every other (a monthly one) moves few.
class EventList {
public:
    void assign(std::vector<Event>& events) {
        buffer_.assign(events.size() + kRoom, nullptr);
        first_ = 0;
        size_ = events.size();
        for (std::size_t i = 0; i < size_; ++i)
            buffer_[i] = &events[i];
    }
    Event** begin() noexcept { return buffer_.data() + first_; }
    Event** end() noexcept { return begin() + size_; }
    Event* const* begin() const noexcept { return buffer_.data() + first_; }
    Event* const* end() const noexcept { return begin() + size_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    Event* front() const noexcept { return buffer_[first_]; }
    Event* operator[](std::size_t i) const noexcept { return buffer_[first_ + i]; }

    // Moves the first event to just after the `before` events that follow it.
    void moveFirstAfter(std::size_t before) {
        Event* const event = front();
        const std::size_t after = size_ - 1 - before;
        if (before <= after) {
            std::move(begin() + 1, begin() + 1 + before, begin());
            *(begin() + before) = event;
            return;
        }
        if (first_ + size_ == buffer_.size()) recentre();
        // The list starts at the second event; the events after the new place move down.
        Event** const place = begin() + 1 + before;
        std::move_backward(place, end(), end() + 1);
        *place = event;
        ++first_;
    }
    // Takes the event at `at` out of the list.
    void erase(Event** at) {
        std::move(at + 1, end(), at);
        --size_;
    }
    // Puts an event at `at`, after one was taken out.
    void insert(Event** at, Event* event) {
        std::move_backward(at, end(), end() + 1); // the room after the list holds at least one
        *at = event;
        ++size_;
    }

private:
    // Room for this many moves to the end between two returns to the buffer's start.
    static constexpr std::size_t kRoom = 1024;
    void recentre() {
        std::move(begin(), end(), buffer_.data());
        first_ = 0;
    }
    std::vector<Event*> buffer_;
    std::size_t first_ = 0;
    std::size_t size_ = 0;
};

// Gives each event the place of its item's name among the sorted names, so that comparing two
// places gives what comparing the names (case-sensitively) gives.
void rankNames(const EventList& events) {
    const QString name = QStringLiteral("name");
    std::vector<QString> names;
    names.reserve(events.size());
    for (const Event* event : events)
        names.push_back(event->item->stringValue(name));
    std::vector<QString> sorted = names;
    const auto less = [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    };
    std::sort(sorted.begin(), sorted.end(), less);
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const QString& a, const QString& b) {
                                 return QString::compare(a, b, Qt::CaseSensitive) == 0;
                             }),
                 sorted.end());
    for (std::size_t i = 0; i < events.size(); ++i)
        events[i]->nameRank = static_cast<std::size_t>(
            std::lower_bound(sorted.begin(), sorted.end(), names[i], less) - sorted.begin());
}

// Whether the events' keys may hold their class ranks and names' places (see Event::keyByRank).
bool keysCanRank(const std::vector<Event>& events) {
    if (events.size() >= (std::size_t{1} << 24)) return false;
    std::uint32_t debtRanks = 0;
    std::uint32_t otherRanks = 0;
    for (const Event& event : events) {
        if (!event.rank || *event.rank < 0 || *event.rank > 31) return false;
        (event.debt != nullptr ? debtRanks : otherRanks) |= std::uint32_t{1} << *event.rank;
    }
    return (debtRanks & otherRanks) == 0;
}

// The order of the event list. Two debts due on the same day go by their place among the
// outstanding debts ranked by the payoff order, as ManagedDebtObject::sortSpecificallyAtObjectLevel
// orders them, and only when the second one still owes something. Once the items are set up
// for the run the debts answer that themselves, for the two alone; before, the ranking is
// made once per sort (nothing changes while the list is sorted). Any other two items due on
// the same day with the same rank go by their names, as ActionObject orders them.
class EventOrder {
public:
    // Forgets the rankings: call before each sort.
    void startSort() { rankings_.clear(); }
    // Once the items are set up for the run, two debts are compared by the debts themselves:
    // their run memos answer for the two alone, without ranking every outstanding debt.
    void setDebtsSetUp() { debtsSetUp_ = true; }
    bool operator()(const Event* x, const Event* y) const {
        if (x->key != y->key) return x->key < y->key;
        return tied(*x, *y);
    }

private:
    // Two events whose keys are equal: the same date, and the same rank where the keys hold it.
    [[gnu::noinline]] bool tied(const Event& a, const Event& b) const {
        if (a.date != b.date) return a.date < b.date;
        if (a.rank && b.rank && *a.rank != *b.rank) return *a.rank < *b.rank;
        if (a.debt != nullptr && b.debt != nullptr) {
            // A debt that owes nothing is not ranked and places after every ranked one, so
            // nothing goes before it: the ranking is made only when it can tell.
            if (!b.debt->isOutstanding()) return false;
            if (debtsSetUp_) return a.debt->sortSpecificallyAtObjectLevel(*b.debt) < 0;
            const std::vector<ManagedDebtObject*>& ranked = ranking(*a.debt);
            return position(ranked, a.debt) < position(ranked, b.debt);
        }
        return a.nameRank < b.nameRank;
    }

    // The ranking a debt orders by: by the payoff order it was set up with.
    const std::vector<ManagedDebtObject*>& ranking(const ManagedDebtObject& debt) const {
        const unsigned sortOrder = debt.reportSortOrder();
        for (const auto& [order, ranked] : rankings_)
            if (order == sortOrder) return ranked;
        rankings_.emplace_back(sortOrder, debt.outstandingDebtsInRun(static_cast<int>(sortOrder)));
        return rankings_.back().second;
    }
    static std::ptrdiff_t position(const std::vector<ManagedDebtObject*>& ranked,
                                   const ManagedDebtObject* debt) {
        const auto at = std::find(ranked.begin(), ranked.end(), debt);
        return at == ranked.end() ? std::ptrdiff_t{-1} : at - ranked.begin();
    }

    mutable std::vector<std::pair<unsigned, std::vector<ManagedDebtObject*>>> rankings_;
    bool debtsSetUp_ = false;
};

// Whether at least one unarchived income or incoming transfer pays something into the account.
bool isFunded(const ManagedObject& account) {
    for (const QString& key : {QStringLiteral("incomes"), QStringLiteral("transfersTo")}) {
        if (!account.respondsToKey(key)) continue;
        for (const ManagedObject* item : account.toMany(key))
            if (!item->boolValue(kArchived) && item->decimalValueOrZero(kAmount) > Decimal()) return true;
    }
    return false;
}

// What an item must still pay, for its next event, before the account's next income; none
// for an income.
std::optional<Decimal> nextPaymentBeforeIncome(const Event& event) {
    const ActionObject& item = *event.item;
    switch (event.paymentKind) {
    case PaymentKind::Income:
        return std::nullopt;
    case PaymentKind::Debt:
        return event.debt->minimumFee();
    case PaymentKind::Expense:
    case PaymentKind::Transfer:
        return item.decimalValueOrZero(kAmount);
    case PaymentKind::TransferWithMinimum:
        return item.decimalValueOrZero(QStringLiteral("minimumAmount"));
    case PaymentKind::Other:
        break;
    }
    return Decimal();
}

} // namespace

QString Report::inconsistencyText(const QString& detail) {
    QString address = Settings::shared().stringValue(kSupportAddressSetting);
    if (address.isEmpty()) address = kDefaultSupportAddress;
    QString text = QStringLiteral("An internal inconsistency error has been detected. Please contact ") +
                   address + QStringLiteral(" for assistance.");
    if (!detail.isEmpty()) text += QStringLiteral("\n") + detail;
    return text;
}

ValueMap Report::lastReportRunValue(int sortOrder, const ValueMap& options, std::optional<Day> endDate) {
    ValueMap value;
    value[QStringLiteral("sortOrder")] = Value(static_cast<long long>(sortOrder));
    value[QStringLiteral("reportOptions")] = Value(options);
    if (endDate) value[QStringLiteral("endDate")] = Value(*endDate);
    return value;
}

// ---------------------------------------------------------------------------------------------
// One run: the working state of Report::runReportWithSortOrder.

class Report::Run {
public:
    Run(Report& report, Context& context, int sortOrder, const ValueMap& options, std::optional<Day> endDate,
        bool withStatus, bool withAlerts)
        : report_(report), context_(context), sortOrder_(sortOrder), options_(options), endDate_(endDate),
          withStatus_(withStatus), withAlerts_(withAlerts) {}

    std::optional<ReportRows> execute();

private:
    enum class Outcome { Continue, Repaired, Ended };

    void start();
    bool stopRuleMet() const;
    // Once per event, from execute() alone: in line there.
    [[gnu::always_inline]] Outcome turn();
    // The rare parts of a turn, out of its line: the end at the 50-year limit, and the repair
    // book's override of the event's options on a day it holds.
    [[gnu::noinline]] Outcome pastTheLimit();
    [[gnu::noinline]] void applyOverride(Event& event, Day date);
    // A turn that failed: with `refusal` null, while an exception is being handled (one of
    // another kind than the run's own failures is thrown on). The rows from `unfinished` on
    // were begun by the item that failed while acting: they are dropped first.
    static constexpr std::size_t kNoUnfinishedRows = static_cast<std::size_t>(-1);
    [[gnu::noinline]] Outcome failedTurn(ActionObject& item, Day date, std::size_t unfinished,
                                         const OutOfMoneyException* refusal);
    void completeRows(Event& acting, std::size_t first, bool beganInPhase0);
    void sortEvents();
    void pushRow(ReportRow&& row);
    // Notes whether a row that follows `previous` (null: the first) keeps the rows in date order.
    void noteRowOrder(const ReportRow& row, const ReportRow* previous);
    void dropRowsFrom(Day date);
    // Once per turn, from turn() alone: in line there.
    [[gnu::always_inline]] void resortAfterTurn(ActionObject* acted);
    // resortAfterTurn for an item that is not the first.
    [[gnu::noinline]] void resortMovedItem(ActionObject* acted);
    // Whether a funded account's balance is below zero; read only where the run needs it.
    bool anyFundedAccountNegative() const;
    void phaseBookkeeping(ActionObject* acted);
    void end();

    Outcome outOfMoney(ActionObject& item, Day date, const OutOfMoneyException& e);
    Outcome escrowNotCovered(ActionObject& item, Day date);
    Outcome overTheLimit(ActionObject& item, Day date, const ChargeException& e);
    Outcome internalFailure(const QString& reason);
    Decimal rollbackActionObjects(Day date);
    void backToPhase0IfInDebt();

    void fail(int code, const QString& message, const QString& alertTitle, const QString& alertMessage);
    void alert(const QString& title, const QString& message);
    void postStatus(Day date);
    void appendFailureRow(ActionObject& item, Day date, const Decimal& shortfall, ReportRow row = {});

    run::ContextTotals contextTotals();
    std::optional<ReportRows> takeRows();

    Report& report_;
    Context& context_;
    const int sortOrder_;
    const ValueMap& options_;
    const std::optional<Day> endDate_;
    const bool withStatus_;
    const bool withAlerts_;

    // The items' events, made once per run, and the list in event order: the list holds
    // pointers, so that moving an item to its new place shifts pointers, not events.
    std::vector<Event> eventStore_;
    EventList events_;
    bool allRanked_ = false; // every item has a class rank
    EventOrder order_;
    ValueMap eventOptions_; // the options of the current event
    ValueMap::iterator eventUnmappedDate_;
    bool overridden_ = false; // eventOptions_ holds an override
    std::optional<ReportRows> rows_ = ReportRows();
    bool rowsInDateOrder_ = true; // every row has a date, none before the one above it
    std::unique_ptr<run::RunTotals> totals_;
    run::RepairBook book_;
    run::ContextTotals contextTotals_;
    std::set<ActionObject*> mustOccur_;
    std::vector<ManagedObject*> funded_;
    std::vector<ManagedObject*> unfunded_;
    std::vector<ActionObject*> phase1_;
    int phase_ = 0;
    std::size_t debtFreeRowCount_ = 0;
    Decimal startingDebt_;
    Decimal runningDebt_;
    Day limit_;
    std::optional<Day> debtFreeRowDate_;
    bool cancelled_ = false;
    std::uint64_t repairs_ = 0;
    std::optional<Day> lastStatusDate_;
    std::chrono::steady_clock::time_point lastStatusTime_{};
};

run::ContextTotals Report::Run::contextTotals() {
    Context* context = &context_;
    run::ContextTotals totals;
    totals.totalDebt = [context] { return ManagedDebtObject::totalDebtInContext(context); };
    totals.totalAvailableCredit = [context] {
        return ManagedDebtObject::totalAvailableCreditInContext(context);
    };
    totals.totalFunds = [context] { return ManagedAccountObject::totalFundsInContext(context); };
    totals.debtSnapshot = [context] { return ManagedDebtObject::debtSnapshotInContext(context); };
    return totals;
}

// The rows leave with the result: a run's rows are thousands of large records.
std::optional<ReportRows> Report::Run::takeRows() {
    return std::move(rows_);
}

void Report::Run::alert(const QString& title, const QString& message) {
    if (!withAlerts_ || !report_.hooks_.alert) return;
    AlertRequest request{title, message};
    postToMainThread([hook = report_.hooks_.alert, request] { hook(request); });
}

void Report::Run::fail(int code, const QString& message, const QString& alertTitle,
                       const QString& alertMessage) {
    alert(alertTitle, alertMessage);
    report_.reportError_ = runError(code, message);
}

void Report::Run::postStatus(Day date) {
    if (!withStatus_ || !report_.hooks_.status) return;
    if (lastStatusDate_ && !(*lastStatusDate_ < date)) return;
    const auto now = std::chrono::steady_clock::now();
    if (lastStatusDate_ && now - lastStatusTime_ < kStatusInterval) return;
    lastStatusDate_ = date;
    lastStatusTime_ = now;
    const QString text = dateFormatter().stringFromDate(date);
    postToMainThread([hook = report_.hooks_.status, text] { hook(text); });
}

void Report::Run::start() {
    limit_ = todayAtMidnight().addingYears(kYearLimit);
    rows_->reserve(kRowsReserved);
    eventOptions_ = options_;
    eventOptions_.erase(kAmount);
    eventOptions_.erase(kCannotBeReduced);
    eventUnmappedDate_ = eventOptions_.insert_or_assign(kUnmappedEventDate, Value()).first;

    const FetchRequest request = context_.fetchRequestFromTemplate(QStringLiteral("unarchivedActionItems"));
    const std::vector<ManagedObject*> records = context_.fetch(request);
    eventStore_.reserve(records.size());
    for (ManagedObject* record : records)
        if (auto* item = dynamic_cast<ActionObject*>(record)) eventStore_.emplace_back(item);
    events_.assign(eventStore_);
    rankNames(events_);
    allRanked_ = std::all_of(eventStore_.begin(), eventStore_.end(),
                             [](const Event& e) { return e.rank.has_value(); });
    if (keysCanRank(eventStore_))
        for (Event& event : eventStore_)
            event.keyByRank();
    sortEvents();

    startingDebt_ = ManagedDebtObject::totalDebtInContext(&context_);
    for (Event* event : events_) {
        event->item->initializeForReportWithSortOrder(sortOrder_, options_);
        if (event->item->isActive() && !(startingDebt_ > Decimal())) mustOccur_.insert(event->item);
        event->refresh();
    }
    // Initialising may move an item's first event.
    order_.setDebtsSetUp();
    sortEvents();

    for (ManagedObject* account : context_.fetch(QString::fromLatin1(ManagedAccountObject::kEntityName)))
        (isFunded(*account) ? funded_ : unfunded_).push_back(account);

    phase1_.assign(1, nullptr); // the placeholder: never empty in phase 0
    std::map<QString, Decimal> initialBalances;
    for (ManagedDebtObject* debt : ManagedDebtObject::outstandingDebtsInContext(&context_))
        initialBalances[debt->stringValue(kName)] = debt->debtBalance();
    totals_ = std::make_unique<run::RunTotals>(startingDebt_, std::move(initialBalances));
    contextTotals_ = contextTotals();
    runningDebt_ = startingDebt_;
}

bool Report::Run::anyFundedAccountNegative() const {
    return ManagedAccountObject::negativeAccountBalancesForAccounts(funded_) > 0;
}

bool Report::Run::stopRuleMet() const {
    if (events_.empty()) return true;
    if (endDate_) return !(events_.front()->date < *endDate_);
    return phase1_.empty() && !anyFundedAccountNegative();
}

// Completes the rows the item just made at the end of the rows, from `first` on, and drops
// those the totals do not keep; the kept ones close up in place.
void Report::Run::completeRows(Event& acting, std::size_t first, bool beganInPhase0) {
    ReportRows& rows = *rows_;
    // Completing the rows adds none and moves none: the loop walks them by address.
    ReportRow* const begin = rows.data();
    ReportRow* const made = begin + rows.size();
    ReportRow* kept = begin + first; // where the next kept row goes
    for (ReportRow* at = kept; at != made; ++at) {
        ReportRow& row = *at;
        ReportRow* previous = kept == begin ? nullptr : kept - 1;
        const bool keep = totals_->completeRow(row, previous, runningDebt_, contextTotals_);
        if (const ReportRowDetails& details = row.details(); beganInPhase0 && details.totalDebts &&
                                                             details.totalDebts->isZero() &&
                                                             details.totalInterestToDate) {
            report_.totalInterestPaid_ = details.totalInterestToDate;
            report_.outtaDebtOnDate_ = row.date;
            debtFreeRowDate_ = row.date;
        }
        if (row.hasOverpayment.value_or(false)) {
            if (row.actor == acting.item->objectId()) {
                book_.logOverpayment(acting.accountName(), row);
            } else {
                const ManagedObject* actor = context_.objectWithId(row.actor);
                const auto* item = dynamic_cast<const ActionObject*>(actor);
                book_.logOverpayment(item ? item->accountName() : row.account.value_or(QString()), row);
            }
        }
        if (!keep) continue;
        noteRowOrder(row, previous);
        if (kept != at) *kept = std::move(row);
        ++kept;
    }
    if (kept != made) rows.erase(rows.begin() + (kept - begin), rows.end());
}

void Report::Run::noteRowOrder(const ReportRow& row, const ReportRow* previous) {
    if (!row.date || (previous != nullptr && previous->date && *row.date < *previous->date))
        rowsInDateOrder_ = false;
}

void Report::Run::pushRow(ReportRow&& row) {
    noteRowOrder(row, rows_->empty() ? nullptr : &rows_->back());
    rows_->push_back(std::move(row));
}

// Drops the rows dated on or after `date` (and any without a date). Rows in date order lose
// only their tail, without visiting the rows kept.
void Report::Run::dropRowsFrom(Day date) {
    auto dropped = [date](const ReportRow& row) { return !(row.date.value_or(date) < date); };
    if (!rowsInDateOrder_) {
        std::erase_if(*rows_, dropped);
        return;
    }
    while (!rows_->empty() && dropped(rows_->back()))
        rows_->pop_back();
}

void Report::Run::sortEvents() {
    order_.startSort();
    if (!allRanked_) {
        std::stable_sort(events_.begin(), events_.end(), std::cref(order_));
        return;
    }
    // With every item ranked the order is a strict weak one, so any stable sort gives the
    // same list: after a rollback most of it is still in order, and an insertion sort only
    // compares neighbours there, moving the few items that went back into their places.
    for (auto at = events_.begin() + (events_.empty() ? 0 : 1); at < events_.end(); ++at) {
        if (!order_(*at, *(at - 1))) continue;
        const auto place = std::upper_bound(events_.begin(), at, *at, std::cref(order_));
        Event* const event = *at;
        std::move_backward(place, at, at + 1);
        *place = event;
    }
}

inline void Report::Run::resortAfterTurn(ActionObject* acted) {
    // Only the acting item moved: put it back where it now belongs. It is the first (the loop
    // takes the first item), so it is looked for only when something else came first.
    if (events_.empty()) return;
    Event* const event = events_.front();
    if (event->item != acted) {
        resortMovedItem(acted);
        return;
    }
    event->refresh();
    // The item that acted is the first: it moves to its new place (see moveFirstAfter). The
    // list is in key order, so with no other event of its key the place is the first event of
    // a greater key, found on the keys alone; only among equal keys does the event order
    // itself decide. Most items go to the last few places (a monthly item's next event comes
    // after nearly every other) or to the first few (a daily or weekly one's), the same side
    // as the last time: that side's few places are looked at one by one before the rest is
    // searched.
    const std::uint64_t key = event->key;
    Event** const rest = events_.begin() + 1;
    Event** const end = events_.end();
    const auto byKey = [](std::uint64_t k, const Event* e) { return k < e->key; };
    Event** place;
    if (end - rest <= kScannedPlaces) {
        place = std::upper_bound(rest, end, key, byKey);
    } else if (event->nearFront) {
        // The place is among the first few when the event after them has a greater key: the
        // look from the front stops there at the latest.
        Event** const bound = rest + kScannedPlaces;
        if (key < (*bound)->key) {
            place = rest;
            while (!(key < (*place)->key))
                ++place;
        } else {
            place = std::upper_bound(bound + 1, end, key, byKey);
            event->nearFront = place - rest < end - place;
        }
    } else {
        // The place is among the last few when the event before them has no greater key: the
        // look from the end stops there at the latest.
        Event** const bound = end - kScannedPlaces - 1;
        if (!(key < (*bound)->key)) {
            place = end;
            while (key < (*(place - 1))->key)
                --place;
        } else {
            place = std::upper_bound(rest, bound, key, byKey);
            event->nearFront = place - rest < end - place;
        }
    }
    if (place != rest && (*(place - 1))->key == key) {
        order_.startSort();
        place = std::upper_bound(rest, end, event, std::cref(order_));
    }
    events_.moveFirstAfter(static_cast<std::size_t>(place - rest));
}

void Report::Run::resortMovedItem(ActionObject* acted) {
    const auto at =
        std::find_if(events_.begin(), events_.end(), [acted](const Event* e) { return e->item == acted; });
    if (at == events_.end()) return;
    (*at)->refresh();
    order_.startSort();
    Event* const event = *at;
    events_.erase(at);
    events_.insert(std::upper_bound(events_.begin(), events_.end(), event, std::cref(order_)), event);
}

void Report::Run::phaseBookkeeping(ActionObject* acted) {
    if (phase_ == 0) {
        if (runningDebt_.isZero() && mustOccur_.empty() && !anyFundedAccountNegative()) {
            debtFreeRowCount_ = rows_->size();
            phase1_.clear();
            for (const Event* event : events_)
                if (event->item->isActive()) phase1_.push_back(event->item);
            phase_ = 1;
        }
    } else if (acted != nullptr) {
        std::erase(phase1_, acted);
    }
}

void Report::Run::backToPhase0IfInDebt() {
    if (runningDebt_ > Decimal() && phase_ == 1) {
        phase_ = 0;
        phase1_.assign(1, nullptr);
    }
}

Decimal Report::Run::rollbackActionObjects(Day date) {
    for (Event* event : events_)
        event->item->rollbackToBeforeDate(date);
    for (Event* event : events_)
        event->refresh();
    totals_->rollback(date);
    book_.rollbackLog(date);
    dropRowsFrom(date);
    if (debtFreeRowDate_ && !(*debtFreeRowDate_ < date)) {
        debtFreeRowDate_.reset();
        report_.outtaDebtOnDate_.reset();
        report_.totalInterestPaid_.reset();
    }
    if (debtFreeRowCount_ > rows_->size()) debtFreeRowCount_ = rows_->size();
    sortEvents();
    if (rows_->empty()) return startingDebt_;
    return rows_->back().totalDebtsCalculator.value_or(startingDebt_);
}

void Report::Run::appendFailureRow(ActionObject& item, Day date, const Decimal& shortfall, ReportRow row) {
    const QString event = item.eventName();
    row.actor = item.objectId();
    row.date = date;
    row.event = QStringLiteral("%1 - short by %2").arg(event, formatCurrency(shortfall));
    row.account = item.accountName();
    row.outOfMoney = true;
    row.order = totals_->orderCounter();
    row.originalEvent = event;
    pushRow(std::move(row));
}

Report::Run::Outcome Report::Run::outOfMoney(ActionObject& item, Day date, const OutOfMoneyException& e) {
    const Decimal shortfall = e.valueForKey(OutOfMoneyException::kAmountKey).toDecimal().value_or(Decimal());
    const QString account = item.accountName();
    Decimal needed = shortfall;
    for (std::size_t i = 1; i < events_.size(); ++i) {
        Event& other = *events_[i];
        if (other.accountName() != account || !other.item->isActive()) continue;
        const std::optional<Decimal> payment = nextPaymentBeforeIncome(other);
        if (!payment) break;
        needed = needed + *payment;
    }
    const std::optional<Day> replayFrom = book_.takeBackOverpayments(account, needed, date);
    if (!replayFrom) {
        const QString amountText = formatCurrency(shortfall);
        const QString dateText = dateFormatter().stringFromDate(date);
        const QString event = item.eventName();
        auto message = [&](const char* section) {
            return QStringLiteral(
                       "You ran out of money\n%1 is short by %2 for %3 on %4\n\nCheck the '%5' section in "
                       "the help for tips to help diagnose.")
                .arg(account, amountText, event, dateText, QString::fromLatin1(section));
        };
        fail(kOutOfMoneyError, message("Report Troubleshooting"), QStringLiteral("Out of money"),
             message("Scenario Troubleshooting"));
        ReportRow row;
        row.amount = e.valueForKey(OutOfMoneyException::kWithdrawalKey).toDecimal();
        row.amountColor = QColor::fromRgbF(1.0F / 3, 1.0F / 3, 1.0F / 3);
        row.accountStartBalance = e.valueForKey(OutOfMoneyException::kAccountBalanceKey).toDecimal();
        appendFailureRow(item, date, shortfall, std::move(row));
        return Outcome::Ended;
    }
    runningDebt_ = rollbackActionObjects(*replayFrom);
    backToPhase0IfInDebt();
    return Outcome::Repaired;
}

Report::Run::Outcome Report::Run::escrowNotCovered(ActionObject& item, Day date) {
    const auto* debt = dynamic_cast<const ManagedDebtObject*>(&item);
    const Decimal minimum = debt ? debt->minimumFee() : Decimal();
    const Decimal escrow = debt ? debt->escrowAmount() : Decimal();
    const QString message = QStringLiteral("%1's payment of %2 will not cover the escrow amount (%3) on %4")
                                .arg(item.eventName(), formatCurrency(minimum), formatCurrency(escrow),
                                     dateFormatter().stringFromDate(date));
    fail(kRunFailureError, message, QStringLiteral("Out of money"), message);
    appendFailureRow(item, date, escrow - minimum);
    return Outcome::Ended;
}

Report::Run::Outcome Report::Run::overTheLimit(ActionObject& item, Day date, const ChargeException& e) {
    const Value& debtName = e.valueForKey(ChargeException::kAccountKey);
    const std::optional<Decimal> overcharge = e.valueForKey(ChargeException::kOverchargeKey).toDecimal();
    ObjectId debtId;
    if (const auto name = debtName.toString(); name && overcharge) {
        for (const Event* other : events_)
            if (other->debt != nullptr && other->item->stringValue(kName) == *name)
                debtId = other->item->objectId();
    }
    const ReportRow* repair = nullptr;
    if (!debtId.isNull()) {
        for (auto row = rows_->rbegin(); row != rows_->rend(); ++row)
            if (row->actor == debtId && row->isDebt.value_or(false)) {
                repair = &*row;
                break;
            }
    }
    if (repair != nullptr && repair->date) {
        const Day d = *repair->date;
        const Decimal paid = repair->amount.value_or(Decimal());
        // A forced payment the debt could not take in full cannot grow any further.
        const std::optional<Decimal> forced = book_.forcedAmount(debtId, d);
        if (!forced || !(paid < *forced)) {
            book_.forceAmount(debtId, d, paid + *overcharge);
            runningDebt_ = rollbackActionObjects(d);
            return Outcome::Repaired;
        }
    }
    const QString message = QStringLiteral("Cannot pay %1\n%2").arg(item.eventName(), e.reason());
    fail(kRunFailureError, message, QStringLiteral("Over the limit"), message);
    Decimal available;
    if (const auto* source = item.toOneAs<ManagedDebtObject>(QStringLiteral("paymentSource")))
        available = source->availableCredit().value_or(Decimal());
    appendFailureRow(item, date, item.decimalValueOrZero(kAmount) - available);
    return Outcome::Ended;
}

Report::Run::Outcome Report::Run::internalFailure(const QString& reason) {
    const QString text = inconsistencyText(reason);
    fail(kRunFailureError, text, QStringLiteral("Inconsistency error"), text);
    rows_.reset();
    return Outcome::Ended;
}

Report::Run::Outcome Report::Run::pastTheLimit() {
    // Past the limit with the debts paid, the run only waited for an item that never comes.
    if (phase_ == 0 && !runningDebt_.isZero()) {
        const QString message =
            QStringLiteral("Giving up - you'll still be in debt after 50 years. Better try "
                           "re-organizing now.\nCan you reduce your expenses?");
        fail(kFiftyYearsError, message, QStringLiteral("You need more time"), message);
    }
    return Outcome::Ended;
}

void Report::Run::applyOverride(Event& event, Day date) {
    const run::EventOverride override = book_.overrideFor(event.item->objectId(), event.accountName(), date);
    if (override.amount) {
        if (std::holds_alternative<run::MinimumAmount>(*override.amount))
            eventOptions_[kAmount] = Value(QStringLiteral("minimum"));
        else
            eventOptions_[kAmount] = Value(std::get<Decimal>(*override.amount));
        overridden_ = true;
    }
    if (override.cannotBeReduced) {
        eventOptions_[kCannotBeReduced] = Value(true);
        overridden_ = true;
    }
}

Report::Run::Outcome Report::Run::failedTurn(ActionObject& item, Day date, std::size_t unfinished,
                                             const OutOfMoneyException* refusal) {
    const auto dropUnfinished = [&] {
        if (unfinished != kNoUnfinishedRows)
            rows_->erase(rows_->begin() + static_cast<std::ptrdiff_t>(unfinished), rows_->end());
    };
    Outcome outcome = Outcome::Ended;
    if (refusal != nullptr) {
        dropUnfinished();
        outcome = outOfMoney(item, date, *refusal);
    } else {
        // The exception being handled: a failure of the run's own kinds is handled here, any
        // other goes on to the run's end.
        try {
            throw;
        } catch (const OutOfMoneyException& e) {
            dropUnfinished();
            outcome = outOfMoney(item, date, e);
        } catch (const EscrowException&) {
            dropUnfinished();
            outcome = escrowNotCovered(item, date);
        } catch (const ChargeException& e) {
            dropUnfinished();
            outcome = overTheLimit(item, date, e);
        }
    }
    // A repair put every item back; the replay starts at the next turn.
    if (outcome == Outcome::Repaired && ++repairs_ > kRepairLimit)
        return internalFailure(QStringLiteral("The repair of a shortfall never settled"));
    return outcome;
}

inline Report::Run::Outcome Report::Run::turn() {
    Event& event = *events_.front();
    ActionObject* item = event.item;
    if (!mustOccur_.empty()) mustOccur_.erase(item);
    // The event date and "nextDate" from one read of the item's rule.
    const RepeatState& state = item->currentRepeatState();
    const Day date = state.eventDate();
    const Day nextDate = state.nextDate;

    if (withStatus_ && phase_ == 0) postStatus(date);

    if (!(date < limit_)) return pastTheLimit();

    // The event's options: the run's, with the event's override (only on a day the repair
    // book holds) and its unmapped date, kept from turn to turn and changed in place.
    if (book_.holdsDay(date)) applyOverride(event, date);
    if (Day* held = eventUnmappedDate_->second.mutableDay())
        *held = nextDate;
    else
        eventUnmappedDate_->second = Value(nextDate);
    const ValueMap& eventOptions = eventOptions_;
    ScopeExit clearOverride([this] {
        if (!overridden_) return;
        eventOptions_.erase(kAmount);
        eventOptions_.erase(kCannotBeReduced);
        overridden_ = false;
    });

    const bool beganInPhase0 = phase_ == 0;
    // The item makes its rows at the end of the run's rows; when it fails while acting, the
    // rows it began are dropped before the failure is handled. An item refused money may hand
    // the refusal over instead of throwing it (see RefusalHandOver); both are handled alike.
    const std::size_t first = rows_->size();
    std::unique_ptr<OutOfMoneyException> refused;
    try {
        RefusalHandOver handOver(*item);
        item->performActionOnDateInto(date, sortOrder_, eventOptions, *rows_);
        refused = handOver.take();
    } catch (...) {
        return failedTurn(*item, date, first, nullptr);
    }
    if (refused) return failedTurn(*item, date, first, refused.get());
    try {
        completeRows(event, first, beganInPhase0);
        item->advanceToNextDateWithOptions(options_);
    } catch (...) {
        return failedTurn(*item, date, kNoUnfinishedRows, nullptr);
    }

    resortAfterTurn(item);
    // In debt, phase 0 has nothing to note.
    if (phase_ != 0 || runningDebt_.isZero()) phaseBookkeeping(item);
    if (runningDebt_.isNegative()) return internalFailure(QStringLiteral("Overpay past $zero detected"));
    return Outcome::Continue;
}

void Report::Run::end() {
    if (!cancelled_ && phase_ == 1 && debtFreeRowCount_ > 0 && !endDate_ && !report_.reportError_ && rows_) {
        rows_->resize(std::min(rows_->size(), debtFreeRowCount_));
        if (!run::consistencyCheckReportRows(*rows_)) internalFailure({});
    }
    if (!cancelled_ && !report_.reportError_) {
        QStringList lines;
        for (const ManagedObject* account : unfunded_) {
            const auto* source = dynamic_cast<const ManagedPaymentSourceObject*>(account);
            const Decimal balance = source ? source->balance().value_or(Decimal()) : Decimal();
            if (balance < Decimal())
                lines.append(QStringLiteral("%1 will be %2")
                                 .arg(account->stringValue(kName), formatCurrency(balance)));
        }
        if (!lines.isEmpty())
            alert(QStringLiteral("Warning"),
                  QStringLiteral(
                      "Even though your debts are paid off, the following accounts will have negative "
                      "balances since nothing is ever deposited into them.\nBe sure to deposit money into "
                      "them to get rid of this warning.\n") +
                      lines.join(QStringLiteral("\n")));
    }
}

std::optional<ReportRows> Report::Run::execute() {
    // The run's rows carve their details and snapshots from shared blocks.
    BlockBatch rowBatch;
    // Whatever happens, the context drops the simulation, the status clears and the run ends.
    ScopeExit exit([this] {
        try {
            context_.rollback();
        } catch (...) {
            // A context that cannot roll back is discarded with the run object.
        }
        if (withStatus_ && report_.hooks_.status)
            postToMainThread([hook = report_.hooks_.status] { hook(QString()); });
        report_.running_.store(false);
    });
    try {
        start();
        bool ended = false;
        while (!ended) {
            if (!report_.running()) {
                cancelled_ = true;
                report_.cancelled_ = true;
                return takeRows();
            }
            if (stopRuleMet()) break;
            ended = turn() == Outcome::Ended;
            ++report_.eventCount_;
        }
        end();
    } catch (const PlatformException& e) {
        internalFailure(e.reason());
    } catch (const std::exception& e) {
        internalFailure(QString::fromUtf8(e.what()));
    }
    return takeRows();
}

// ---------------------------------------------------------------------------------------------

Report::Report() = default;
Report::~Report() = default;

void Report::setReportObjectContext(std::unique_ptr<ReportObjectContext> context) {
    roc_ = std::move(context);
    rocUsed_ = false;
}

std::optional<ReportRows> Report::runReportWithSortOrder(int sortOrder, const ValueMap& options,
                                                         std::optional<Day> endDate, bool withStatus,
                                                         bool withAlerts) {
    if (hooks_.lastReportRun)
        postToMainThread([hook = hooks_.lastReportRun,
                          value = lastReportRunValue(sortOrder, options, endDate)] { hook(value); });
    if (!roc_ || rocUsed_) return std::nullopt;
    rocUsed_ = true;
    outtaDebtOnDate_.reset();
    totalInterestPaid_.reset();
    reportError_.reset();
    cancelled_ = false;
    eventCount_ = 0;
    Run run(*this, roc_->context(), sortOrder, options, endDate, withStatus, withAlerts);
    return run.execute();
}

} // namespace vz
