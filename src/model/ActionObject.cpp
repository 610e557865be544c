/*
 * Gives scheduled money items their common behaviour: whether they are still active, how they sort
 * within a report, their colours, names and account lookups, catching up to today, validation and
 * export. Most answers are computed from values stored by key, plus the repeat state inherited
 * from RepeatDateObject. Colour, the account name during a run and compound interest are cached,
 * and the change hooks drop those caches when their source values change. Catching up walks the
 * due occurrences one by one and hands them to a callback that raises here, as do performing an
 * action and the export columns, so concrete classes must supply them.
 */
#include "model/ActionObject.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "model/ColorPalette.h"
#include "platform/DateFormatters.h"
#include "platform/VedazazException.h"
#include "platform/store/Context.h"

VZ_REGISTER_RECORD_CLASS("ActionObject", vz::ActionObject)

namespace vz {

namespace {

// Whether two strings hold the same text, eight bytes at a time: the keys of an event's
// options differ in length or early on, and the one asked for is short.
bool sameText(const QString& a, const QString& b) noexcept {
    const qsizetype n = a.size();
    if (n != b.size()) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(a.constData());
    const auto* q = reinterpret_cast<const unsigned char*>(b.constData());
    // Copies of one QString share their data, so an equal pointer settles the comparison without
    // reading any text.
    if (p == q) return true;
    // A QString holds two bytes per character, so "name" takes 8 bytes and is settled by one word,
    // while "order" takes 10: one word, then two single bytes in the tail loop.
    std::size_t bytes = static_cast<std::size_t>(n) * sizeof(char16_t);
    for (; bytes >= 8; bytes -= 8, p += 8, q += 8) {
        // Copying through memcpy keeps the eight-byte read valid whatever the alignment of the
        // string data; reading it through a cast pointer would not be.
        std::uint64_t x = 0, y = 0;
        std::memcpy(&x, p, 8);
        std::memcpy(&y, q, 8);
        if (x != y) return false;
    }
    for (; bytes > 0; --bytes, ++p, ++q)
        if (*p != *q) return false;
    return true;
}

const QString kName = QStringLiteral("name");
const QString kOrder = QStringLiteral("order");
const QString kArchived = QStringLiteral("archived");
const QString kColorData = QStringLiteral("colorData");
const QString kAccount = QStringLiteral("account");
const QString kAutoArchive = QStringLiteral("autoArchive");
const QString kMapEventDateToIncome = QStringLiteral("mapEventDateToIncome");
const QString kClosestWeekday = QStringLiteral("closestWeekday");
const QString kNextDate = QStringLiteral("nextDate");
const QString kMappedEventDate = QStringLiteral("mappedEventDate");
const QString kRepeatRule = QStringLiteral("repeatRule");
const QString kEnds = QStringLiteral("ends");
const QString kEndDate = QStringLiteral("endDate");
const QString kLiquid = QStringLiteral("liquid");
const QString kAccountEntity = QStringLiteral("Account");

// Up to this many event options a scan is cheaper than the map's ordered comparisons.
constexpr std::size_t kOptionScanLimit = 8;

// QString::compare promises only the sign of its result, so it is reduced to -1, 0 or 1 to match
// what the date and rank comparisons return.
int sign(int comparison) {
    return comparison < 0 ? -1 : (comparison > 0 ? 1 : 0);
}

// The platform's gray: white level 0.5.
QColor grayColor() {
    return QColor::fromRgbF(0.5f, 0.5f, 0.5f);
}

} // namespace

void ActionObject::declareKeys(RecordKeyTable& keys) {
    keys.setter(kOrder, &ActionObject::setOrder);
    keys.validator(kName, &ActionObject::validateName);
    keys.validator(QStringLiteral("url"), &ActionObject::validateUrl);
    // A lambda is used because classRank is overloaded: it picks the form without arguments, not
    // the static one taking an entity name.
    keys.getter(QStringLiteral("classRank"), [](const ManagedObject& o) {
        return Value(static_cast<const ActionObject&>(o).classRank());
    });
    keys.getter(QStringLiteral("eventDate"), &ActionObject::eventDate);
    keys.getter(QStringLiteral("isActive"), &ActionObject::isActive);
    keys.getter(QStringLiteral("eventName"), &ActionObject::eventName);
    keys.getter(QStringLiteral("transactionEventName"), &ActionObject::transactionEventName);
    keys.getter(QStringLiteral("accountName"), &ActionObject::accountName);
    keys.getter(QStringLiteral("entityPlusName"), &ActionObject::entityPlusName);
    keys.getter(QStringLiteral("tooltip"), &ActionObject::tooltip);
    // The two colour getters return a QColor, so they are wrapped to convert the result into a
    // Value.
    keys.getter(QStringLiteral("color"), [](const ManagedObject& o) {
        return colorValue(static_cast<const ActionObject&>(o).color());
    });
    keys.getter(QStringLiteral("activeColor"), [](const ManagedObject& o) {
        return colorValue(static_cast<const ActionObject&>(o).activeColor());
    });
    keys.dependsOn(QStringLiteral("repeatRules"),
                   {QStringLiteral("repeatRule"), QStringLiteral("customRepeatRule"),
                    QStringLiteral("repeatMultiplier"), QStringLiteral("daysOfWeek"),
                    QStringLiteral("daysOfMonth"), QStringLiteral("monthsOfYear"), kNextDate,
                    QStringLiteral("closestWeekday")});
    keys.dependsOn(QStringLiteral("allDaysInMonth"), {QStringLiteral("customRepeatRule")});
    keys.dependsOn(QStringLiteral("activeColor"),
                   {kNextDate, QStringLiteral("ends"), QStringLiteral("endDate")});
}

// ---------------------------------------------------------------------------------------------
// Run interface

// In this order: a never-repeating item is inactive once its date is never or before today;
// any item whose end date is before today is inactive; an item that never ends is active; one
// that ends on a date is active unless the end date is before its next date. An item that ends
// after a number of times is active while it has a next date: its end date only records where
// the count started.
bool ActionObject::isActive() const {
    const RepeatState& s = currentRepeatState();
    const Day next = s.nextDate;
    const std::optional<Day> endDate = s.endDate;
    // Today is asked for only where it decides: the clock's local date is dear to read.
    std::optional<Day> today;
    const auto isBeforeToday = [this, &today](Day day) {
        if (!today) today = todayForRun();
        return day < *today;
    };
    // The never test comes first, so an undated item is settled without reading the clock. A date
    // of today is not before today and leaves the item active as far as this check goes.
    if (s.repeatRule == repeat::Rule::Never && (next.isNever() || isBeforeToday(next))) return false;
    // This must stay ahead of the end date checks: with a count, the end date marks where counting
    // started and is normally past, so the next line would call the item inactive too early.
    if (s.ends == repeat::Ends::AfterTimes) return !next.isNever();
    if (endDate && isBeforeToday(*endDate)) return false;
    if (s.ends == repeat::Ends::Never) return true;
    // With an end date of 10 March, a next date of 10 March is still active and one of 11 March is
    // not. Without an end date the item counts as active.
    return !(endDate && *endDate < next);
}

// Returns a pointer into the caller's map, or null when the key is absent, so the result must not
// outlive the map or the entry. Both branches give the same answer and differ only in cost: up to
// eight options are scanned, more are looked up by order.
const Value* ActionObject::eventOption(const ValueMap& options, const QString& key) noexcept {
    if (options.size() > kOptionScanLimit) {
        const auto it = options.find(key);
        return it == options.end() ? nullptr : &it->second;
    }
    for (const auto& [name, value] : options)
        if (sameText(name, key)) return &value;
    return nullptr;
}

// An absent option and one whose value does not convert to a day both come back as nullopt, so a
// caller cannot tell them apart here.
std::optional<Day> ActionObject::scannedUnmappedEventDateOption(const ValueMap& options) {
    if (options.size() > kOptionScanLimit) {
        static const QString key = QStringLiteral("unmappedEventDate");
        const Value* value = eventOption(options, key);
        return value == nullptr ? std::nullopt : value->toDay();
    }
    for (const auto& [name, value] : options)
        if (isUnmappedEventDateKey(name)) return value.toDay();
    return std::nullopt;
}

// The open hand-over holds a single refusal, and the first one wins. When none is open or it is
// already filled, false is returned before anything is moved, so the caller still owns an intact
// exception and can throw it.
bool RefusalHandOver::handOver(ActionObject& from, OutOfMoneyException&& refusal) {
    RefusalHandOver* open = from.refusalHandOver_;
    if (open == nullptr || open->refusal_) return false;
    open->refusal_ = std::make_unique<OutOfMoneyException>(std::move(refusal));
    return true;
}

void ActionObject::performActionOnDateInto(Day date, int sortOrder, const ValueMap& options,
                                           ReportRows& rows) {
    (void)date;
    (void)sortOrder;
    (void)options;
    (void)rows;
    AbstractMethodException::raise(QString::fromLatin1(abstract_method::kActionObjectPerformAction));
}

// Orders by event date, then class rank, then name; a negative result puts this object first. On
// one day an Income (rank 1) precedes an Expense (rank 3) whatever their names. Rank decides only
// when both sides have one and they differ, otherwise the comparison falls through to the object
// level.
int ActionObject::sortForReportingPurposes(const ActionObject& other) const {
    const Day mine = eventDate();
    const Day theirs = other.eventDate();
    if (mine != theirs) return mine < theirs ? -1 : 1;
    const std::optional<int> myRank = classRank();
    const std::optional<int> theirRank = other.classRank();
    if (myRank && theirRank && *myRank != *theirRank) return *myRank < *theirRank ? -1 : 1;
    return sortSpecificallyAtObjectLevel(other);
}

int ActionObject::sortSpecificallyAtObjectLevel(const ActionObject& other) const {
    // The comparison goes by character code and not by locale, so "Zoo" sorts before "apple".
    return sign(QString::compare(stringValue(kName), other.stringValue(kName), Qt::CaseSensitive));
}

// Lower ranks come first within a day, so incomes are handled ahead of the transfers, expenses and
// debts that may draw on them. Changing a number changes the order of same-day report rows. Other
// entity names have no rank.
std::optional<int> ActionObject::classRank(const QString& entityName) {
    if (entityName == u"Account") return 0;
    if (entityName == u"Income") return 1;
    if (entityName == u"Transfer") return 2;
    if (entityName == u"Expense") return 3;
    if (entityName == u"Debt") return 4;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Presentation and names

QColor ActionObject::color() const {
    // Decoded on first use and then kept. Missing or unreadable colour data gives black, and that
    // fallback is cached as well until "colorData" changes.
    if (!color_) color_ = colorFromData(bytesValue(kColorData)).value_or(QColor(Qt::black));
    return *color_;
}

// The value is stored before the cache is filled, because didChangeValue clears color_ for this
// key; in the opposite order a notification from the store would throw the new colour away.
void ActionObject::setColor(const QColor& color) {
    setValueForKey(kColorData, Value(colorToData(color)));
    color_ = color;
}

// Activity is tested before the archived flag, so an archived item that is still active shows
// black. White and gray tell apart archived and unarchived items among the inactive ones; tooltip
// follows the same order.
QColor ActionObject::activeColor() const {
    if (isActive()) return QColor(Qt::black);
    return isArchivedObject() ? QColor(Qt::white) : grayColor();
}

std::optional<QString> ActionObject::tooltip() const {
    if (isActive()) return std::nullopt;
    return isArchivedObject() ? QStringLiteral("This object is archived and inactive")
                              : QStringLiteral("This object is inactive");
}

QString ActionObject::eventName() const {
    return stringValue(kName);
}

QString ActionObject::transactionEventName() const {
    return stringValue(kName);
}

std::optional<QString> ActionObject::accountNameValue() const {
    // "account.name", read key by key with the constant keys.
    const ManagedObject* account = valueForKey(kAccount).toRecord();
    // Having no account gives nullopt. Callers that must tell "no account" from an empty name use
    // this method, since accountName turns both into an empty string.
    if (account == nullptr) return std::nullopt;
    return account->valueForKey(kName).toString();
}

QString ActionObject::accountName() const {
    // A run asks for it on every event; the account and its name stay as the run found them
    // unless "account" itself changes.
    const bool inRun = inReportObjectContext();
    // The cached name is neither read nor filled outside a run, so a renamed account shows up at
    // once there. Within a run an empty name is cached too, which spares items without an account
    // the repeated lookup.
    if (inRun && runAccountName_) return *runAccountName_;
    QString name = accountNameValue().value_or(QString());
    if (inRun) runAccountName_ = name;
    return name;
}

QString ActionObject::entityPlusName() const {
    return QStringLiteral("%1: %2").arg(entityName(), stringValue(kName));
}

QStringList ActionObject::associatedAccounts() const {
    const auto name = accountNameValue();
    return name ? QStringList{*name} : QStringList{};
}

// Matching is by exact name. An item without an account matches nothing, not even an empty name.
bool ActionObject::involvesAccount(const QString& name) const {
    const auto mine = accountNameValue();
    return mine && *mine == name;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void ActionObject::awakeFromInsert() {
    RepeatDateObject::awakeFromInsert();
    futureImperfect_ = false;
}

void ActionObject::awakeFromFetch() {
    RepeatDateObject::awakeFromFetch();
    // Records fetched without these values get defaults here, while values already stored are left
    // alone. The colour follows from the item's order, as in setOrder.
    if (valueForKey(kColorData).isNull()) setColor(colorAtIndex(static_cast<unsigned>(intValue(kOrder))));
    if (valueForKey(kMapEventDateToIncome).isNull()) setValueForKey(kMapEventDateToIncome, Value(false));
    if (valueForKey(kClosestWeekday).isNull())
        setValueForKey(kClosestWeekday, Value(repeat::stored(repeat::WeekendMove::None)));
    futureImperfect_ = false;
}

// Expenses, incomes, transfers and bank accounts do not hear a run's steps of "nextDate" here
// (see didStepNextDate): a reaction to "nextDate" added here must be added there too.
void ActionObject::didChangeValue(const QString& key) {
    RepeatDateObject::didChangeValue(key);
    // Undo and redo write "colorData" directly: read the colour again.
    if (key == kColorData) color_.reset();
    // Pointing the item at another account during a run must drop the name remembered by
    // accountName, or later events would report the old account.
    if (key == kAccount) runAccountName_.reset();
}

void ActionObject::didEmptyDateCaches() {
    RepeatDateObject::didEmptyDateCaches();
    // Compound results depend on the repeat schedule, so they are dropped along with the dates
    // derived from it.
    compoundCache_.clear();
}

void ActionObject::setDefaultAccount() {
    setDefaultAccountForKey(kAccount);
}

void ActionObject::setDefaultAccountForKey(const QString& key) {
    // When no account qualifies, the lookup returns null and the key is set to a null record,
    // replacing whatever was there.
    setValueForKey(key, Value(defaultAccountInContext(managedObjectContext())));
}

ManagedObject* ActionObject::defaultAccountInContext(Context* context) {
    // The model is asked first whether it has an Account entity at all, so the retrieval below
    // runs only where that entity exists.
    if (context == nullptr || context->model().entityNamed(kAccountEntity) == nullptr) return nullptr;
    for (ManagedObject* account : retrieveEntitiesNamed(kAccountEntity, context)) {
        // The first liquid, unarchived account in retrieval order wins, so the default depends on
        // that order. An account whose "liquid" value is unset does not qualify.
        if (account->valueForKey(kLiquid) == Value(true) && !account->boolValue(kArchived)) return account;
    }
    return nullptr;
}

// Needs three things: the item opted in, it has no next date left (a missing date counts as
// never), and the archiving check agrees. The cheap stored values are tested before that check,
// which is called without a place to put its reason.
bool ActionObject::shouldBeArchived() const {
    if (!boolValue(kAutoArchive)) return false;
    if (!dayValue(kNextDate).value_or(Day::never()).isNever()) return false;
    return canBeArchivedWithReason(nullptr);
}

// Performs the due occurrences in date order and gathers their rows, stopping at the first one
// after today. With a next date of 1 March, a monthly rule and today 1 May, the callback runs for
// 1 March, 1 April and 1 May, because an occurrence due today counts as due. An item whose date is
// never does not enter the loop, as never sorts after real days.
ActionObject::CatchUp ActionObject::makeCurrent() {
    CatchUp result;
    const Day today = todayAtMidnight();
    prepareToAdvance();
    DateInfo info = nextDateInfo();
    int occurrences = 0;
    while (info.date <= today) {
        AdvanceRows rows = advancingCallbackWithDateInfo(info);
        result.rows.insert(result.rows.end(), std::make_move_iterator(rows.begin()),
                           std::make_move_iterator(rows.end()));
        // Bounds the loop for items far behind. The rows of the occurrences already performed are
        // still returned beside the alert, so a caller has to handle both. The date in the message
        // is read from the record after the last callback.
        if (++occurrences == kCatchUpLimit) {
            result.alert = AlertRequest{
                QStringLiteral("Too far in the past"),
                QStringLiteral(
                    "Trying to advance %1 to the next future date is taking too long Currently, it's at "
                    "%2. Please advance manually.")
                    .arg(eventName(),
                         dateFormatter().stringFromDate(dayValue(kNextDate).value_or(Day::never())))};
            break;
        }
        // The step starts from the occurrence just performed, so it must come after the callback
        // and not before it; otherwise the first due date would be skipped.
        info = dateAfterDateInfo(info);
    }
    return result;
}

AdvanceRows ActionObject::advancingCallbackWithDateInfo(const DateInfo& info) {
    (void)info;
    // Reached only when a class is advanced without supplying its own callback. It raises instead
    // of returning no rows, so makeCurrent cannot pass over occurrences silently.
    AbstractMethodException::raise(QString::fromLatin1(abstract_method::kActionObjectAdvancingCallback));
}

// ---------------------------------------------------------------------------------------------
// Setters and validators

void ActionObject::setOrder(const Value& order) {
    // Uses storeValueForKey because this method is itself the setter registered for "order". The
    // store comes first, since the colour below is picked from the order read back. An item that
    // already has a colour keeps it when it is reordered.
    storeValueForKey(kOrder, order);
    if (valueForKey(kColorData).isNull()) setColor(colorAtIndex(static_cast<unsigned>(intValue(kOrder))));
}

// Compares exactly, so "Rent" and "rent" may coexist. A null name passes, and the object is
// skipped in the comparison so that keeping its own name is not a clash. The error is set only
// when false is returned.
bool ActionObject::validateName(Value& value, std::optional<Error>& error) {
    const std::optional<QString> name = value.toString();
    if (!name) return true;
    for (const ManagedObject* other : retrieveOthersLikeMe()) {
        if (other != this && other->valueForKey(kName).toString() == name) {
            error = Error::validationError(
                QStringLiteral("%1s must have unique names. You already have one named %2")
                    .arg(entityName(), *name),
                this);
            return false;
        }
    }
    return true;
}

bool ActionObject::validateAmount(Value& value, std::optional<Error>& error) {
    const std::optional<Decimal> proposed = value.toDecimal();
    // Zero passes, and so does a value that is not a number, because only a negative decimal is
    // refused.
    if (proposed && proposed->isNegative()) {
        error =
            Error::validationError(QStringLiteral("%1 amounts cannot be negative").arg(entityName()), this);
        return false;
    }
    return true;
}

bool ActionObject::validateUrl(Value& value, std::optional<Error>& error) {
    (void)error;
    const std::optional<QString> url = value.toString();
    // The value is rewritten in place and never refused. The test looks for "http" anywhere in the
    // text in either case, so secure addresses stay as they are, and a null value is left null.
    if (url && !url->contains(u"http", Qt::CaseInsensitive))
        value = Value(QStringLiteral("http://%1").arg(*url));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Compound interest

CompoundingSchedule ActionObject::compoundingSchedule() const {
    const RepeatState& s = currentRepeatState();
    // The fields are filled by position, so their order here must match the declaration of
    // CompoundingSchedule.
    return {s.repeatRule,
            s.customRepeatRule,
            s.repeatMultiplier,
            static_cast<int>(s.daysOfWeek),
            static_cast<int>(s.daysOfMonth),
            static_cast<int>(s.monthsOfYear)};
}

Decimal ActionObject::interestFromCompoundingPrincipal(const Decimal& principal, const Decimal& rate,
                                                       int compounding) {
    (void)compounding;
    // A run's balances seldom repeat: computing is cheaper than looking them up.
    return interestUnderSchedule(principal, rate, compoundingSchedule());
}

Decimal ActionObject::compoundPrincipal(const Decimal& principal, const Decimal& rate, int compounding) {
    return compoundCache_.compound(principal, rate, compounding, compoundingSchedule());
}

// ---------------------------------------------------------------------------------------------
// Account dates

Day ActionObject::nextDateForAccount(const QString& entityName, ManagedObject* account, Context* context,
                                     const QString& accountKey) {
    // Never sorts after real days, so it serves as the starting maximum and is also the answer
    // when no matching record has a next date.
    Day earliest = Day::never();
    const Value wanted(account);
    for (const ManagedObject* record : retrieveEntitiesNamed(entityName, context)) {
        const std::optional<Day> next = record->dayValue(kNextDate);
        if (next && *next < earliest && record->valueForKey(accountKey) == wanted) earliest = *next;
    }
    return earliest;
}

Day ActionObject::lastDateBefore(Day date, const QString& entityName, ManagedObject* account,
                                 Context* context, const QString& accountKey) {
    // Needed before the walk below: no real occurrence reaches never, so an endlessly repeating
    // item would keep the loop running.
    if (date.isNever()) return date;
    // The distant past marks "nothing found yet". If it is still there at the end, the given date
    // is returned unchanged.
    Day best = Day::distantPast();
    const Value wanted(account);
    for (ManagedObject* record : retrieveEntitiesNamed(entityName, context)) {
        auto* item = dynamic_cast<RepeatDateObject*>(record);
        if (item == nullptr || record->valueForKey(accountKey) != wanted) continue;
        const RepeatState state = item->repeatState();
        DateInfo info;
        info.date = state.nextDate;
        info.dayIndex = state.dayIndex;
        info.repeatTimes = state.repeatTimes;
        // Walks forward from the current occurrence until the date is reached, then reads the
        // answer from the item's date cache; `info` itself is not used afterwards. For a monthly
        // item next due on 1 March and a date of 15 April, the walk stops at 1 May and the latest
        // date not after 15 April is 1 April. An occurrence on the date itself counts too.
        while (info.date < date)
            info = item->dateAfterDateInfo(info);
        // The current occurrence counts too, also when an edit has just emptied the cache.
        std::optional<Day> latest = item->dateInfoCache().latestCachedDateNotAfter(date);
        if (state.nextDate <= date && (!latest || *latest < state.nextDate)) latest = state.nextDate;
        if (latest && *latest > best) best = *latest;
    }
    return best > Day::distantPast() ? best : date;
}

// ---------------------------------------------------------------------------------------------
// Export table

std::vector<QStringList> ActionObject::exportRows() const {
    // One line per item by default, built from exportColumns. A class that exports several lines
    // overrides this method, and one that exports a single line needs only the columns.
    return {exportColumns()};
}

QStringList ActionObject::exportColumns() const {
    AbstractMethodException::raise(QString::fromLatin1(abstract_method::kActionObjectExportColumns));
}

QString ActionObject::exportSectionHeader() {
    AbstractMethodException::raise(QString::fromLatin1(abstract_method::kActionObjectExportSectionHeader));
}

QStringList ActionObject::exportHeaders() {
    AbstractMethodException::raise(QString::fromLatin1(abstract_method::kActionObjectExportHeaders));
}

} // namespace vz
