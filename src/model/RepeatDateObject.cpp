/*
 * Keeps a repeating item's stored schedule, its in-memory reading (a RepeatState memo stamped with
 * the record's write count) and its cache of occurrences in step. An edit copies the state, lets a
 * repeat:: function change the copy, stores the fields that differ and, unless just the ending
 * changed, empties the cache. A step asks dateAfter for the next occurrence and hands it to
 * applyDateInfo, which writes it while a flag keeps the cache from being emptied. Rolling back
 * walks the same cache towards its start, so it reaches no further than the occurrences held
 * there. After a fetch or insert, the schedule is completed first and the cache set up from it
 * last.
 */
#include "model/RepeatDateObject.h"

#include <bit>
#include <limits>

#include "model/DocumentServices.h"
#include "model/RepeatRuleDescriptions.h"
#include "platform/DateFormatters.h"
#include "platform/ScopeGuard.h"
#include "platform/store/RecordClassRegistry.h"

namespace vz {

namespace {

const QString kNextDate = QStringLiteral("nextDate");
const QString kRepeatRule = QStringLiteral("repeatRule");
const QString kCustomRepeatRule = QStringLiteral("customRepeatRule");
const QString kRepeatMultiplier = QStringLiteral("repeatMultiplier");
const QString kDaysOfWeek = QStringLiteral("daysOfWeek");
const QString kDaysOfMonth = QStringLiteral("daysOfMonth");
const QString kMonthsOfYear = QStringLiteral("monthsOfYear");
const QString kClosestWeekday = QStringLiteral("closestWeekday");
const QString kEnds = QStringLiteral("ends");
const QString kEndDate = QStringLiteral("endDate");
const QString kRepeatTimes = QStringLiteral("repeatTimes");
const QString kDayIndex = QStringLiteral("dayIndex");
const QString kMappedEventDate = QStringLiteral("mappedEventDate");

// A day is taken as it is and an instant is cut to its day. Null and values of other types give
// none, so callers cannot tell a missing date from an unreadable one.
std::optional<Day> dayOf(const Value& value) {
    if (auto day = value.toDay()) return day;
    if (auto instant = value.toInstant()) return instant->dateAtMidnight();
    return std::nullopt;
}

int intOf(const Value& value) {
    return static_cast<int>(value.toInteger().value_or(0));
}

// A stored code (missing: 0) as its enum; an unlisted integer is kept as it is.
template <repeat::ScheduleCode Code> Code codeOf(const Value& value) {
    return repeat::fromStored<Code>(intOf(value));
}
template <repeat::ScheduleCode Code> Value codeValue(Code code) {
    return Value(repeat::stored(code));
}

// The bits are kept and the sign is ignored: a mask with bit 31 set, 0x80000000, is stored as
// -2147483648, and readRepeatState casts it back to the same mask.
Value maskValue(std::uint32_t mask) {
    return Value(static_cast<int>(std::bit_cast<std::int32_t>(mask)));
}

// A count stored as a decimal, read as a 32-bit integer (saturating).
int repeatCountOf(const std::optional<Decimal>& count) {
    // The limits are tested on the decimal itself, before the narrowing: 3000000000 gives
    // 2147483647, where a plain cast to int could not hold it.
    if (!count) return 0;
    if (*count >= Decimal(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (*count <= Decimal(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<int>(count->toLongLong());
}

// The slot a loaded item keeps: a stored day index valid for its rule (a weekday for the weekly
// rule, a day the next date fills for monthly and yearly rules), else for those the single
// chosen day of the stored mask when the date fills it (a rule on the 31st saved on 30 April),
// else none.
int slotKeptOnLoad(const RepeatState& s, repeat::CustomRule rule) {
    // The check reads the rule from the state, so it runs on a copy that carries the rule in
    // force; the caller's state stays as stored.
    RepeatState probe = s;
    probe.customRepeatRule = rule;
    if (repeat::isValidSlot(probe, s.dayIndex)) return s.dayIndex;
    const std::uint32_t days = s.daysOfMonth & repeat::kDayBits;
    // With several days chosen the mask cannot say which one the item stands on, so only a single
    // bit is used. Bit 30 alone gives 30 + 1 = slot 31, since bits count from 0 and days from 1.
    if ((rule == repeat::CustomRule::EveryNMonths || rule == repeat::CustomRule::EveryNYears) &&
        std::popcount(days) == 1) {
        const int slot = std::countr_zero(days) + 1;
        if (repeat::isValidSlot(probe, slot)) return slot;
    }
    return -1;
}

} // namespace

// Counts setter nesting: the upcoming amount is refreshed once, when the outermost ends.
struct RepeatDateObject::EditScope {
    // While the count is above zero, ruleChanged still empties the cache on each field's change
    // notice but leaves the upcoming amount alone, so it is not worked out from a half-written
    // rule.
    explicit EditScope(RepeatDateObject& o) : object(o) { ++object.editing_; }
    ~EditScope() { --object.editing_; }
    EditScope(const EditScope&) = delete;
    EditScope& operator=(const EditScope&) = delete;
    RepeatDateObject& object;
};

void RepeatDateObject::declareKeys(RecordKeyTable& keys) {
    keys.setter(kNextDate, &RepeatDateObject::setNextDate);
    // The cast picks the one-argument overload. The name alone is ambiguous, as a second overload
    // also takes changeDays.
    keys.setter(kRepeatRule,
                static_cast<void (RepeatDateObject::*)(const Value&)>(&RepeatDateObject::setRepeatRule));
    keys.setter(kCustomRepeatRule, static_cast<void (RepeatDateObject::*)(const Value&)>(
                                       &RepeatDateObject::setCustomRepeatRule));
    keys.setter(kEnds, &RepeatDateObject::setEnds);
    keys.validator(kNextDate, &RepeatDateObject::validateNextDate);
    keys.validator(kDaysOfWeek, &RepeatDateObject::validateDaysOfWeek);
    keys.validator(kDaysOfMonth, &RepeatDateObject::validateDaysOfMonth);
    keys.validator(kMonthsOfYear, &RepeatDateObject::validateMonthsOfYear);
    // repeatRules returns a string list, not a Value, so the getter wraps each title. The downcast
    // relies on the table being used for records of this class.
    keys.getter(QStringLiteral("repeatRules"), [](const ManagedObject& o) {
        ValueList titles;
        for (const QString& title : static_cast<const RepeatDateObject&>(o).repeatRules())
            titles.emplace_back(title);
        return Value(std::move(titles));
    });
    keys.getter(QStringLiteral("repeatRuleCustomString"), &RepeatDateObject::repeatRuleCustomString);
    keys.getter(QStringLiteral("allDaysInMonth"), &RepeatDateObject::allDaysInMonth);
    keys.getter(QStringLiteral("allMonthsInYear"),
                [](const ManagedObject&) { return Value(allMonthsInYear()); });
    keys.getter(QStringLiteral("allDaysInWeek"), [](const ManagedObject&) { return Value(allDaysInWeek()); });
}

// The keys whose change makes cached occurrences stale. The ending, the day index, the weekend
// move and the mapped date are not among them, so writing those does not empty the cache through
// didChangeValue.
bool RepeatDateObject::isDeCacheKey(const QString& key) {
    return key == kNextDate || key == kRepeatMultiplier || key == kRepeatRule || key == kCustomRepeatRule ||
           key == kDaysOfWeek || key == kDaysOfMonth || key == kMonthsOfYear;
}

// The write count is stored with the state so that a later write shows the memo to be old. The
// read counter tells checkCachedRule that the rule may have changed since its last comparison.
const RepeatState& RepeatDateObject::rereadRepeatState() const {
    stateMemo_.state = readRepeatState();
    stateMemo_.writes = attributeWriteCount();
    ++memoReads_;
    return stateMemo_.state;
}

namespace {
// The rule keys in the order of RepeatDateObject::Field.
const std::array<const QString*, 13> kFieldNames{
    &kRepeatRule,     &kCustomRepeatRule, &kRepeatMultiplier, &kDaysOfWeek,
    &kDaysOfMonth,    &kMonthsOfYear,     &kClosestWeekday,   &kEnds,
    &kEndDate,        &kNextDate,         &kDayIndex,         &kRepeatTimes,
    &kMappedEventDate};
} // namespace

// May return null when the layout has no such key; callers then go by the key's name. The lookup
// by name is done once per object.
const KeyAccessor* RepeatDateObject::fieldAccessor(Field field) const {
    // This checks the number of names, not their order: two swapped entries would compile and make
    // one field read another's value.
    static_assert(kFieldNames.size() == static_cast<std::size_t>(Field::Count));
    if (!fieldsResolved_) resolveFieldAccessors();
    return fieldAccessors_[static_cast<std::size_t>(field)];
}

// Reads the one field without bringing the whole memo up to date. A missing date reads as
// Day::never(), as it does in readRepeatState.
Day RepeatDateObject::storedNextDate() const {
    const KeyAccessor* accessor = fieldAccessor(Field::NextDate);
    return (accessor != nullptr ? dayValue(*accessor) : dayValue(kNextDate)).value_or(Day::never());
}

void RepeatDateObject::resolveFieldAccessors() const {
    // Every record of a layout has the same accessors, and a run's records are new copies of
    // the document's: the last few layouts' are kept per thread, known by their serial.
    struct Resolved {
        std::uint64_t serial = 0;
        std::array<const KeyAccessor*, static_cast<std::size_t>(Field::Count)> accessors{};
    };
    constexpr std::size_t kLayoutsKept = 8;
    // One table per thread needs no lock. Entries are matched by serial and not by the layout's
    // address, which a later layout could reuse.
    thread_local std::array<Resolved, kLayoutsKept> resolved;
    thread_local std::size_t nextSlot = 0;
    const EntityLayout& own = layout();
    const std::uint64_t serial = own.serial();
    for (const Resolved& r : resolved) {
        if (r.serial == serial) {
            fieldAccessors_ = r.accessors;
            fieldsResolved_ = true;
            return;
        }
    }
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
        fieldAccessors_[i] = own.find(*kFieldNames[i]);
    fieldsResolved_ = true;
    resolved[nextSlot] = {serial, fieldAccessors_};
    // The slots are refilled in turn, whatever their last use: after slot 7 comes (7 + 1) % 8 = 0,
    // so the ninth layout replaces the first.
    nextSlot = (nextSlot + 1) % kLayoutsKept;
}

Value RepeatDateObject::fieldValue(Field field) const {
    if (const KeyAccessor* accessor = fieldAccessor(field)) return valueForAccessor(*accessor);
    return valueForKey(*kFieldNames[static_cast<std::size_t>(field)]);
}

void RepeatDateObject::setPrimitiveValueKeepingRuleState(const QString& key, const Value& value) {
    // A subclass writes the same key on every step: its accessor, and whether it is a rule
    // key, are resolved once. The kept copy shares the caller's text, so the same key is
    // recognised by its data pointer.
    if (key.constData() != ownKey_.key.constData() || key.size() != ownKey_.key.size()) {
        // The same text in another buffer keeps the resolved accessor. Only the kept copy is
        // replaced below, so that the next call with this buffer matches by pointer again.
        if (key != ownKey_.key) {
            ownKey_.accessor = layout().find(key);
            // Together with the seven keys of isDeCacheKey these six make up the thirteen fields
            // that RepeatState is read from. A new field has to be added here too, or the memo
            // would be taken as current after a write to it.
            ownKey_.ruleKey = isDeCacheKey(key) || key == kClosestWeekday || key == kEnds ||
                              key == kEndDate || key == kRepeatTimes || key == kDayIndex ||
                              key == kMappedEventDate;
        }
        ownKey_.key = key;
    }
    // The count and the memo's standing are taken before the write, because the write itself moves
    // the count and would make a current memo look old.
    const std::uint64_t before = attributeWriteCount();
    const bool current = memoCurrent();
    const KeyAccessor* accessor = ownKey_.accessor;
    if (const Decimal* decimal = value.ifDecimal(); decimal != nullptr && accessor != nullptr)
        setPrimitiveDecimal(*accessor, *decimal);
    else if (const Day* day = value.ifDay(); day != nullptr && accessor != nullptr)
        setPrimitiveDay(*accessor, *day);
    else
        setPrimitiveValueForKey(key, value);
    // A key outside the rule changes nothing in the memo, so the edit is empty and the write is
    // merely accounted for. After a rule key this is skipped, and the next use reads the state
    // again.
    if (!ownKey_.ruleKey) noteOwnWrite(before, current, [](RepeatState&) {});
}

RepeatState RepeatDateObject::readRepeatState() const {
    RepeatState s;
    s.repeatRule = codeOf<repeat::Rule>(fieldValue(Field::RepeatRule));
    s.customRepeatRule = codeOf<repeat::CustomRule>(fieldValue(Field::CustomRepeatRule));
    s.repeatMultiplier = intOf(fieldValue(Field::RepeatMultiplier));
    s.daysOfWeek = static_cast<std::uint32_t>(intOf(fieldValue(Field::DaysOfWeek)));
    s.daysOfMonth = static_cast<std::uint32_t>(intOf(fieldValue(Field::DaysOfMonth)));
    s.monthsOfYear = static_cast<std::uint32_t>(intOf(fieldValue(Field::MonthsOfYear)));
    s.closestWeekday = codeOf<repeat::WeekendMove>(fieldValue(Field::ClosestWeekday));
    s.ends = codeOf<repeat::Ends>(fieldValue(Field::Ends));
    s.endDate = dayOf(fieldValue(Field::EndDate));
    s.nextDate = dayOf(fieldValue(Field::NextDate)).value_or(Day::never());
    // A missing index has to read as -1, the value for no slot, so intOf with its default of 0 is
    // not used here.
    s.dayIndex = static_cast<int>(fieldValue(Field::DayIndex).toInteger().value_or(-1));
    s.repeatTimes = repeatCountOf(fieldValue(Field::RepeatTimes).toDecimal());
    s.mappedEventDate = dayOf(fieldValue(Field::MappedEventDate));
    return s;
}

// Writes just the differences, so an unchanged field causes no write. The weekend move, the repeat
// count and the mapped date are not compared: an edit that changes those must store them itself.
// `before` has to be a copy, as the memo can change during the writes.
void RepeatDateObject::storeChangedFields(const RepeatState& before, const RepeatState& after) {
    if (after.nextDate != before.nextDate) storeValueForKey(kNextDate, Value(after.nextDate));
    if (after.repeatRule != before.repeatRule) storeValueForKey(kRepeatRule, codeValue(after.repeatRule));
    if (after.customRepeatRule != before.customRepeatRule)
        storeValueForKey(kCustomRepeatRule, codeValue(after.customRepeatRule));
    if (after.repeatMultiplier != before.repeatMultiplier)
        storeValueForKey(kRepeatMultiplier, Value(after.repeatMultiplier));
    if (after.dayIndex != before.dayIndex) storeValueForKey(kDayIndex, Value(after.dayIndex));
    if (after.daysOfMonth != before.daysOfMonth) storeValueForKey(kDaysOfMonth, maskValue(after.daysOfMonth));
    if (after.daysOfWeek != before.daysOfWeek) storeValueForKey(kDaysOfWeek, maskValue(after.daysOfWeek));
    if (after.monthsOfYear != before.monthsOfYear)
        storeValueForKey(kMonthsOfYear, maskValue(after.monthsOfYear));
    if (after.ends != before.ends) storeValueForKey(kEnds, codeValue(after.ends));
    if (after.endDate != before.endDate) storeValueForKey(kEndDate, Value(after.endDate));
}

// The cache goes first, so that the hook and the refreshed amount do not work from occurrences of
// the old rule.
void RepeatDateObject::ruleChanged() {
    cache_.clear();
    didEmptyDateCaches();
    if (editing_ == 0) refreshUpcomingAmount();
}

void RepeatDateObject::didChangeValue(const QString& key) {
    ManagedVedazazObject::didChangeValue(key);
    // While applyDateInfo writes an occurrence the flag is set: the item merely moves along its
    // unchanged rule, and emptying the cache would lose the earlier occurrences that a rollback
    // needs.
    if (!applyingInfo_ && isDeCacheKey(key)) ruleChanged();
}

// ---------------------------------------------------------------------------------------------
// Occurrences

void RepeatDateObject::alertTooFarInPast(Day date) {
    // Without a document the message is dropped, but dateAfterFromThePast still moves the date.
    DocumentServices* owner = document();
    if (owner == nullptr) return;
    owner->displaySheetWith(
        {QStringLiteral("Too far in the past"),
         QStringLiteral(
             "%1 is set to next occur at %2. That can't be right.\nAdvancing 2000 years and hoping "
             "for the best.\nYou should double check its next event date.")
             .arg(stringValue(QStringLiteral("name")), dateFormatter().stringFromDate(date))});
}

void RepeatDateObject::checkCachedRule(const RepeatState& s) {
    // The rule fields change only when the memo is read again from the record.
    if (checkedAtRead_ == memoReads_) return;
    // Noted before the comparison, so that an unchanged rule is not compared again until the memo
    // is next read.
    checkedAtRead_ = memoReads_;
    const CachedRule rule = cachedRuleOf(s);
    if (rule == cachedRule_) return;
    cachedRule_ = rule;
    // An empty cache holds nothing of the old rule, so the hook is not called for it.
    if (!cache_.isEmpty()) {
        cache_.clear();
        didEmptyDateCaches();
    }
}

DateInfo& RepeatDateObject::dateAfter(Day date, int dayIndex, int repeatTimes, const ValueMap& options) {
    (void)options; // read by subclasses
    return ruleDateAfter(date, dayIndex, repeatTimes);
}

// The date is first moved by movedOutOfThePast, and the occurrence after the moved date is
// returned. The rule state is read after the alert, which calls into the document.
DateInfo& RepeatDateObject::dateAfterFromThePast(Day date, int dayIndex, int repeatTimes) {
    alertTooFarInPast(date);
    const RepeatState& s = currentRepeatState();
    // The same test opens checkCachedRule; made here it saves the call on the usual path.
    if (checkedAtRead_ != memoReads_) checkCachedRule(s);
    return repeat::dateAfter(s, cache_, repeat::movedOutOfThePast(date), dayIndex, repeatTimes);
}

// A record without a context, or one whose context has tracking suspended, takes the ordinary
// store path.
bool RepeatDateObject::stepsWriteDirectly() const noexcept {
    const Context* context = managedObjectContext();
    return context != nullptr && context->isReportObjectContext() && !context->isTrackingSuspended();
}

void RepeatDateObject::storeStepValue(Field field, const Value& value) {
    const QString& key = *kFieldNames[static_cast<std::size_t>(field)];
    if (!stepsWriteDirectly()) {
        storeValueForKey(key, value);
        return;
    }
    // A run's copy has undo off, no observers and no listeners of its change notices: the
    // value goes straight to the record (still part of a context rollback) and only the class
    // hooks hear of the change.
    const KeyAccessor* accessor = fieldAccessor(field);
    if (accessor == nullptr) {
        setPrimitiveValueForKey(key, value);
    } else if (const Day* day = value.ifDay()) {
        setPrimitiveDay(*accessor, *day);
    } else if (const Decimal* decimal = value.ifDecimal()) {
        setPrimitiveDecimal(*accessor, *decimal);
    } else {
        setPrimitiveValueForKey(accessor->key, value);
    }
    // Called after the write, so that the hooks find the new value in the record.
    didChangeValue(key);
}

void RepeatDateObject::storeStepNextDate(Day date) {
    const KeyAccessor* accessor = stepsWriteDirectly() ? fieldAccessor(Field::NextDate) : nullptr;
    // Covers both an ordinary record and a layout without the key; storeStepValue then chooses the
    // way to write. didStepNextDate is called on the direct route only.
    if (accessor == nullptr) {
        storeStepValue(Field::NextDate, Value(date));
        return;
    }
    setPrimitiveDay(*accessor, date);
    didStepNextDate();
}

void RepeatDateObject::didStepNextDate() {
    didChangeValue(kNextDate);
}

// Meant for the day index, the mapped date and the repeat count. Another field would land in the
// last branch and overwrite the memo's repeat count.
void RepeatDateObject::storeStepField(Field field, const Value& value) {
    // The write keeps the memo current when it is the record's only one.
    const std::uint64_t before = attributeWriteCount();
    const bool current = memoCurrent();
    storeStepValue(field, value);
    noteOwnWrite(before, current, [&](RepeatState& m) {
        if (field == Field::DayIndex)
            m.dayIndex = static_cast<int>(value.toInteger().value_or(-1));
        else if (field == Field::MappedEventDate)
            m.mappedEventDate = value.toDay();
        else
            m.repeatTimes = repeatCountOf(value.toDecimal());
    });
}

void RepeatDateObject::setNextDateFromDateInfo(const DateInfo& info) {
    applyDateInfo(info);
}

inline void RepeatDateObject::applyDateInfo(const DateInfo& info) {
    // The fields compared below, read before the first write.
    struct Before {
        Day nextDate;
        int dayIndex;
        std::optional<Day> mappedEventDate;
        repeat::Ends ends;
        int repeatTimes;
    };
    // The values are copied because noteOwnWrite changes the memo in place; a reference would
    // already show the new date when the later fields are compared.
    const Before s = [this] {
        const RepeatState& state = currentRepeatState();
        return Before{state.nextDate, state.dayIndex, state.mappedEventDate, state.ends, state.repeatTimes};
    }();
    // Each write below that is the record's only one keeps the memo current, so that the
    // next step does not read the rule again. The memo is current before the first one: it
    // was just read.
    if (info.date != s.nextDate) {
        // The scope covers the date alone, since the other fields written below are not keys that
        // empty the cache.
        const FlagScope applying(applyingInfo_, true);
        const std::uint64_t before = attributeWriteCount();
        // A run's step, in line: the day written in place and the class hook told.
        if (const KeyAccessor* accessor = stepsWriteDirectly() ? fieldAccessor(Field::NextDate) : nullptr) {
            setPrimitiveDay(*accessor, info.date);
            didStepNextDate();
        } else {
            storeStepNextDate(info.date);
        }
        noteOwnWrite(before, true, [&](RepeatState& m) { m.nextDate = info.date; });
    }
    if (info.dayIndex != s.dayIndex) storeStepField(Field::DayIndex, Value(static_cast<int>(info.dayIndex)));
    // An occurrence without a mapped date acts on its own date; an item that has none does
    // not get one here.
    if (s.mappedEventDate && info.mappedEventDate != s.mappedEventDate)
        storeStepField(Field::MappedEventDate, Value(info.mappedEventDate));
    // The count is stepped just for items that end after a number of times; for other endings the
    // stored count stays as it is.
    if (s.ends == repeat::Ends::AfterTimes && info.repeatTimes != s.repeatTimes)
        storeStepField(Field::RepeatTimes, Value(Decimal(info.repeatTimes)));
}

Day RepeatDateObject::advanceToNextDateWithOptions(const ValueMap& options) {
    const RepeatState& s = currentRepeatState();
    // Copied, so that the writes and the hooks they run cannot change the occurrence while it is
    // applied. The arguments are passed by value, so the memo may be read again meanwhile.
    const DateInfo next = dateAfter(s.nextDate, s.dayIndex, s.repeatTimes, options);
    applyDateInfo(next);
    return next.date;
}

Day RepeatDateObject::advanceToNextDateInInterface() {
    const Day next = advanceToNextDate();
    // The step itself leaves the amount alone, because the flag in applyDateInfo holds ruleChanged
    // back, so it is refreshed here.
    refreshUpcomingAmount();
    return next;
}

Day RepeatDateObject::advancePastDate(Day date) {
    RepeatState s = repeatState();
    // Steps until the next date lies after `date`, so an occurrence on `date` itself is passed
    // too. A weekly item due on 1 May, advanced past 8 May, moves to the 8th and then the 15th,
    // unless its schedule ends first.
    while (!(date < s.nextDate) && !s.hasEnded()) {
        advanceToNextDate();
        const RepeatState now = repeatState();
        // Guards against an endless loop when a step leaves the item where it was. A changed day
        // index on the same date counts as movement.
        if (now.nextDate == s.nextDate && now.dayIndex == s.dayIndex) break; // nothing moved
        s = now;
    }
    return s.nextDate;
}

Day RepeatDateObject::rollbackToLastDate() {
    const RepeatState& s = currentRepeatState();
    const std::ptrdiff_t pos = cache_.positionOfCurrent(s.nextDate, s.dayIndex);
    // At position 0 or below there is no cached occurrence before the current one, so the item
    // stays and its present date is returned.
    if (pos <= 0) return s.nextDate;
    cache_.noteCurrent(pos - 1);
    const DateInfo previous = cache_.at(pos - 1);
    setNextDateFromDateInfo(previous);
    return previous.date;
}

Day RepeatDateObject::rollbackToBeforeDate(Day date) {
    // A repair asks every item; most have nothing to take back, their previous occurrence
    // taking effect before the date: that is answered without the loop's frame.
    const RepeatState& s = currentRepeatState();
    const std::ptrdiff_t pos = cache_.positionOfCurrent(s.nextDate, s.dayIndex);
    // The comparison uses the date on which the previous occurrence takes effect, which can differ
    // from its scheduled date. For 10 May, one effective on the 9th ends the matter here, while
    // one on the 10th itself is taken back.
    if (pos <= 0 || cache_.at(pos - 1).eventDate() < date) return s.nextDate;
    return rollbackOneByOne(date);
}

Day RepeatDateObject::rollbackOneByOne(Day date) {
    // The position is asked for through a function because each rollback changes the item; values
    // read once would go stale after the first round.
    repeat::rollbackWhileNotBefore(
        cache_, date,
        [this] {
            const RepeatState& s = currentRepeatState();
            return std::pair{s.nextDate, s.dayIndex};
        },
        [this] { rollbackToLastDate(); });
    return upcomingDate();
}

// ---------------------------------------------------------------------------------------------
// Caches

void RepeatDateObject::initializeForReportWithSortOrder(int sortOrder, const ValueMap& options) {
    (void)options; // read by subclasses
    // Forgets the day kept by todayForRun, so that the next run reads the clock again.
    runToday_.reset();
    const RepeatState before = repeatState();
    RepeatState after = before;
    repeat::initializeCache(after, cache_, sortOrder);
    cachedRule_ = cachedRuleOf(before);
    // The awake methods pass -1 to set up the cache without a run: no sort order is kept, and a
    // mapped date changed by initializeCache is not written to the record.
    if (sortOrder == -1) return;
    reportSortOrder_ = static_cast<unsigned>(sortOrder);
    if (after.mappedEventDate != before.mappedEventDate)
        setValueForKey(kMappedEventDate, Value(after.mappedEventDate));
}

Day RepeatDateObject::todayForRun() const {
    if (!inReportObjectContext()) return todayAtMidnight();
    // Fixed when first asked for, so that a run that passes midnight does not work with two
    // different days.
    if (!runToday_) runToday_ = todayAtMidnight();
    return *runToday_;
}

DateInfo* RepeatDateObject::cachedDateInfoForDate(Day date, std::optional<int> dayIndex) {
    return dayIndex ? cache_.cachedDateInfo(date, *dayIndex) : cache_.cachedDateInfo(date);
}

// ---------------------------------------------------------------------------------------------
// Editing

void RepeatDateObject::setNextDate(const Value& date) {
    EditScope scope(*this);
    const RepeatState before = repeatState();
    const std::optional<Day> next = dayOf(date);
    if (!next) {
        storeValueForKey(kNextDate, Value());
    } else {
        RepeatState after = before;
        // The stored date is passed as an optional because `before` cannot show that it was
        // missing: there it already reads as Day::never().
        repeat::setNextDate(after, *next, dayOf(valueForKey(kNextDate)));
        storeChangedFields(before, after);
    }
    // The old slot belonged to the old date. The test also catches a null index, which differs
    // from -1 and so gets an explicit -1.
    if (valueForKey(kDayIndex) != Value(-1)) storeValueForKey(kDayIndex, Value(-1));
    cache_.clear();
    didEmptyDateCaches();
    // The state is read again here because the reset day index was written after `after` had been
    // stored.
    if (!(repeatState() == before)) refreshUpcomingAmount();
}

// The shared frame of the rule setters: `edit` changes a copy, and the record sees just the
// resulting differences. The cache is emptied even if nothing differs, but the amount is refreshed
// only after a real change.
template <class Edit> void RepeatDateObject::editRule(Edit&& edit) {
    EditScope scope(*this);
    const RepeatState before = repeatState();
    RepeatState after = before;
    edit(after);
    storeChangedFields(before, after);
    cache_.clear();
    didEmptyDateCaches();
    if (!(after == before)) refreshUpcomingAmount();
}

void RepeatDateObject::setRepeatRule(const Value& rule, bool changeDays) {
    editRule([&](RepeatState& s) { repeat::setRepeatRule(s, codeOf<repeat::Rule>(rule), changeDays); });
}

void RepeatDateObject::setCustomRepeatRule(const Value& rule, bool isNever) {
    editRule(
        [&](RepeatState& s) { repeat::setCustomRepeatRule(s, codeOf<repeat::CustomRule>(rule), isNever); });
}

// Leaves the cached occurrences in place, in line with isDeCacheKey, which does not list the
// ending.
void RepeatDateObject::setEnds(const Value& ends) {
    const RepeatState before = repeatState();
    RepeatState after = before;
    repeat::setEnds(after, codeOf<repeat::Ends>(ends));
    storeChangedFields(before, after);
}

bool RepeatDateObject::validateNextDate(Value& value, std::optional<Error>& error) {
    const std::optional<Day> proposed = dayOf(value);
    if (!proposed) return true;
    const repeat::NextDateVerdict verdict =
        repeat::validateNextDate(*proposed, isArchivedObject(), todayAtMidnight());
    if (!verdict.accepted) {
        error = Error::validationError(QStringLiteral("%1 - %2: Next event date (%3) is too far in the past. "
                                                      "Please change to the next future date.")
                                           .arg(entityName(), stringValue(QStringLiteral("name")),
                                                dateFormatter().stringFromDate(*proposed)),
                                       this);
        return false;
    }
    // Written back just when the check moved the day, so an accepted proposal keeps its form: an
    // instant stays an instant and is not cut to a day.
    if (verdict.date != *proposed) value = Value(verdict.date);
    return true;
}

namespace {

// Runs a mask check; an empty proposal that the check replaced is handed back replaced.
template <class Check>
bool checkMask(RepeatDateObject& item, Value& value, std::optional<Error>& error, const char* kind,
               Check check) {
    auto mask = static_cast<std::uint32_t>(intOf(value));
    const std::uint32_t proposed = mask;
    // The check takes the mask by reference and may replace it. A null proposal goes in as 0.
    const bool accepted = check(item.repeatState(), mask);
    // Done before the verdict is looked at, so the caller gets the replaced mask even when the
    // proposal is refused.
    if (mask != proposed) value = maskValue(mask);
    if (!accepted) {
        error = Error::validationError(
            QStringLiteral("%1 - %2: Starting date doesn't match this repeat rule (%3), please "
                           "change the start date first, then the rule to match")
                .arg(item.entityName(), item.stringValue(QStringLiteral("name")), QLatin1String(kind)),
            &item);
    }
    return accepted;
}

} // namespace

bool RepeatDateObject::validateDaysOfWeek(Value& value, std::optional<Error>& error) {
    return checkMask(*this, value, error, "weekly", repeat::validateDaysOfWeek);
}

bool RepeatDateObject::validateDaysOfMonth(Value& value, std::optional<Error>& error) {
    return checkMask(*this, value, error, "monthly", repeat::validateDaysOfMonth);
}

bool RepeatDateObject::validateMonthsOfYear(Value& value, std::optional<Error>& error) {
    return checkMask(*this, value, error, "yearly", repeat::validateMonthsOfYear);
}

// ---------------------------------------------------------------------------------------------
// Texts

QStringList RepeatDateObject::repeatRules() const {
    return repeat::repeatRules(repeatState());
}
QString RepeatDateObject::repeatRuleCustomString() const {
    return repeat::repeatRuleCustomString(repeatState());
}
ValueList RepeatDateObject::allDaysInMonth() const {
    return repeat::allDaysInMonth(repeatState().customRepeatRule);
}
ValueList RepeatDateObject::allMonthsInYear() {
    return repeat::allMonthsInYear();
}
ValueList RepeatDateObject::allDaysInWeek() {
    return repeat::allDaysInWeek();
}

// ---------------------------------------------------------------------------------------------
// Awaking

void RepeatDateObject::awakeFromInsert() {
    ManagedVedazazObject::awakeFromInsert();
    setNextDate(Value(todayAtMidnight()));
    initializeForReportWithSortOrder(-1);
    // Set last, once the starting date and the cache are in place.
    loaded_ = true;
}

void RepeatDateObject::awakeFromFetch() {
    ManagedVedazazObject::awakeFromFetch();
    // A copy from before the repairs: the steps below write to the record but still judge by what
    // was saved.
    const RepeatState stored = repeatState();
    // The slot the stored schedule stands for, so that the rule means what it meant when saved.
    const repeat::CustomRule rule =
        stored.repeatRule == repeat::Rule::Custom
            ? stored.customRepeatRule
            : repeat::fromStored<repeat::CustomRule>(repeat::stored(stored.repeatRule));
    const int slot = slotKeptOnLoad(stored, rule);
    // A missing index reads as -1 in `stored`, so when no slot is kept the two are equal; the null
    // test makes sure that -1 is really written.
    if (stored.dayIndex != slot || valueForKey(kDayIndex).isNull()) storeValueForKey(kDayIndex, Value(slot));
    // Sets the rule the item already has, to bring its dependent fields in line. The slot must be
    // stored before this, because the edit starts from the record's current state.
    setRepeatRule(codeValue(stored.repeatRule), true);
    // A missing month mask gets the month of the next date: May is month 5 and gives maskBit(4).
    // The state is read anew, as setting the rule may have changed it.
    if (valueForKey(kMonthsOfYear).isNull())
        storeValueForKey(kMonthsOfYear, maskValue(repeat::maskBit(repeatState().nextDate.month() - 1)));
    // An item that never ends keeps no leftover end date.
    if (stored.ends == repeat::Ends::Never && stored.endDate) storeValueForKey(kEndDate, Value());
    if (valueForKey(kRepeatTimes).isNull()) storeValueForKey(kRepeatTimes, Value(Decimal(0)));
    // Comes after the repairs, so that the cache starts from the completed schedule.
    initializeForReportWithSortOrder(-1);
    loaded_ = true;
}

} // namespace vz
