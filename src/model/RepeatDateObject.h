#pragma once
// The repeat rule of a scheduled item as a stored record: the attributes of "ActionItem"
// ("nextDate", "repeatRule", "customRepeatRule", "repeatMultiplier", "daysOfWeek",
// "daysOfMonth", "monthsOfYear", "closestWeekday", "ends", "endDate", "repeatTimes",
// "dayIndex", "mappedEventDate") fed through the repeat-rule engine (RepeatRule.h), with the
// item's cache of computed occurrences.
//
// - Stepping: advanceToNextDateWithOptions, advancePastDate, rollbackToLastDate and
//   rollbackToBeforeDate move "nextDate" through the cached date infos; subclasses override
//   dateAfter (an income mapping of the event day) and the rollbacks, calling this class.
// - Editing: the setters behind "nextDate", "repeatRule", "customRepeatRule" and "ends" keep
//   the masks in step with the rule and the next date; the validators of "nextDate" and the
//   three masks refuse values that the next date does not fit.
// - The date caches are emptied whenever a repeat-rule key ("nextDate", "repeatMultiplier",
//   "repeatRule", "customRepeatRule", "daysOfWeek", "daysOfMonth", "monthsOfYear") changes by
//   key-value coding, by a setter or by undo; stepping writes "nextDate" without emptying them.
//
// No entity of its own: ActionObject (entity "ActionItem") derives from it.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "model/ManagedVedazazObject.h"
#include "model/RepeatRule.h"

namespace vz {

class RepeatDateObject : public ManagedVedazazObject {
    VZ_RECORD_CLASS(RepeatDateObject, ManagedVedazazObject)

public:
    static constexpr char kClassName[] = "RepeatDateObject";
    static void declareKeys(RecordKeyTable& keys);

    // The rule as the engine reads it: missing numbers 0, a missing day index -1, a missing
    // next date never, "repeatTimes" as a 32-bit integer.
    RepeatState repeatState() const { return currentRepeatState(); }
    // The same, without a copy; valid until the record's next write.
    const RepeatState& currentRepeatState() const {
        return memoCurrent() ? stateMemo_.state : rereadRepeatState();
    }
    // repeatState().eventDate().
    Day ruleEventDate() const { return currentRepeatState().eventDate(); }

    // ---- occurrences
    // The info of the occurrence after a date in a slot with a repeat count. A date in 1999 or
    // earlier tells the user (when the item belongs to an open document) and is taken 2000
    // years on. The info lives in the item's cache until the cache is emptied.
    virtual DateInfo& dateAfter(Day date, int dayIndex, int repeatTimes, const ValueMap& options);
    DateInfo& dateAfter(Day date, int dayIndex, int repeatTimes) {
        return dateAfter(date, dayIndex, repeatTimes, {});
    }
    DateInfo& dateAfterDateInfo(const DateInfo& info) {
        return dateAfter(info.date, info.dayIndex, info.repeatTimes);
    }
    DateInfo nextDateInfo() const { return repeat::nextDateInfo(currentRepeatState()); }
    // Makes an info the current occurrence; the caches and masks stay as they are.
    void setNextDateFromDateInfo(const DateInfo& info);
    virtual Day advanceToNextDateWithOptions(const ValueMap& options);
    Day advanceToNextDate() { return advanceToNextDateWithOptions({}); }
    Day advanceToNextDateInInterface();
    // Advances while "nextDate" is on or before the date; returns "nextDate".
    Day advancePastDate(Day date);
    // Back to the cached occurrence before the current one; returns "nextDate".
    virtual Day rollbackToLastDate();
    // Back, one cached occurrence at a time, while the one before takes effect on or after
    // the date; returns "nextDate".
    virtual Day rollbackToBeforeDate(Day date);
    Day upcomingDate() const { return currentRepeatState().nextDate; }
    bool hasEnded() const { return currentRepeatState().hasEnded(); }

    // ---- caches
    // Resets the caches to the current occurrence; in a run (sortOrder != -1) it also notes
    // the payoff order and maps a monthly or yearly weekend move of the current occurrence.
    virtual void initializeForReportWithSortOrder(int sortOrder, const ValueMap& options);
    void initializeForReportWithSortOrder(int sortOrder) { initializeForReportWithSortOrder(sortOrder, {}); }
    DateInfo& cacheDate(Day date, int dayIndex, int repeatTimes) {
        return cache_.cacheDate(date, dayIndex, repeatTimes);
    }
    // The info of the date with that day index, or with none the last one cached for the date.
    DateInfo* cachedDateInfoForDate(Day date, std::optional<int> dayIndex = std::nullopt);
    std::vector<Day> cachedDates() const { return cache_.cachedDates(); }
    const DateInfoCache& dateInfoCache() const noexcept { return cache_; }
    unsigned reportSortOrder() const noexcept { return reportSortOrder_; }
    bool loaded() const noexcept { return loaded_; }
    void setLoaded(bool loaded) noexcept { loaded_ = loaded; }

    unsigned repeatTimesPerMonth() const { return repeat::repeatTimesPerMonth(currentRepeatState()); }
    double repeatTimesPerYear() const { return repeat::repeatTimesPerYear(currentRepeatState()); }

    // ---- editing
    void setNextDate(const Value& date);
    void setRepeatRule(const Value& rule) { setRepeatRule(rule, false); }
    // With `changeDays` (loading) every mask of a simple rule is rebuilt from the next date.
    void setRepeatRule(const Value& rule, bool changeDays);
    void setCustomRepeatRule(const Value& rule) { setCustomRepeatRule(rule, false); }
    void setCustomRepeatRule(const Value& rule, bool isNever);
    void setEnds(const Value& ends);
    bool validateNextDate(Value& value, std::optional<Error>& error);
    bool validateDaysOfWeek(Value& value, std::optional<Error>& error);
    bool validateDaysOfMonth(Value& value, std::optional<Error>& error);
    bool validateMonthsOfYear(Value& value, std::optional<Error>& error);

    // ---- texts
    QStringList repeatRules() const;
    QString repeatRuleCustomString() const;
    ValueList allDaysInMonth() const;
    static ValueList allMonthsInYear();
    static ValueList allDaysInWeek();

    // Sent after the rule changed (incomes, expenses and debts refresh their upcoming amount).
    virtual void refreshUpcomingAmount() {}

    // The keys whose change empties the date caches.
    static bool isDeCacheKey(const QString& key);

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void didChangeValue(const QString& key) override;

protected:
    // The rule's own dateAfter (this class's), in line for an override to call.
    DateInfo& ruleDateAfter(Day date, int dayIndex, int repeatTimes) {
        if (repeat::isTooFarInPast(date)) return dateAfterFromThePast(date, dayIndex, repeatTimes);
        // Neither the check nor the step writes the record: the memo stays valid throughout.
        const RepeatState& s = currentRepeatState();
        // The rule fields are compared only after the memo was read again (most steps: not).
        if (checkedAtRead_ != memoReads_) checkCachedRule(s);
        return repeat::dateAfter(s, cache_, date, dayIndex, repeatTimes);
    }
    // Sent whenever the date caches were emptied because the rule changed; subclasses drop
    // values derived from the rule (the compound interest cache).
    virtual void didEmptyDateCaches() {}
    // Sent in place of didChangeValue("nextDate") when stepping wrote the next date straight
    // to the record in a run's context. It is didChangeValue("nextDate") here; a class whose
    // didChangeValue ignores "nextDate", as every one above it does, may send nothing.
    virtual void didStepNextDate();
    // setPrimitiveValueForKey for a subclass's own attribute written on every step of a run:
    // when the key is none of the rule's, the rule state read so far stays current instead of
    // being read again by name at the next step.
    void setPrimitiveValueKeepingRuleState(const QString& key, const Value& value);
    // Today. In a report object context it is read from the clock once per run (the clock's
    // local date is dear to read, and contended when runs go at once) and kept until the run
    // sets the item up again.
    Day todayForRun() const;
    // The stored "nextDate" through its resolved accessor; never when absent.
    Day storedNextDate() const;

private:
    struct EditScope;
    // rollbackToBeforeDate past its first check: back one cached occurrence at a time.
    [[gnu::noinline]] Day rollbackOneByOne(Day date);
    // setNextDateFromDateInfo, in line where a run steps the item on.
    [[gnu::always_inline]] void applyDateInfo(const DateInfo& info);
    // Writes the fields that differ between two states, by key.
    void storeChangedFields(const RepeatState& before, const RepeatState& after);
    // A rule setter: the edit applied to the state, the changed fields written, the caches
    // renewed and, when something changed, the upcoming amount refreshed.
    template <class Edit> void editRule(Edit&& edit);
    // Empties the caches for a rule change and tells the subclass; refreshes the upcoming
    // amount unless a setter will do it once at its end.
    void ruleChanged();
    void alertTooFarInPast(Day date);
    // ruleDateAfter of a date in 1999 or earlier: the user is told and the date moved on.
    DateInfo& dateAfterFromThePast(Day date, int dayIndex, int repeatTimes);

    // The rule fields the cache was filled under. A change that reached the item without a
    // change notice (a context rollback) is caught by comparing them before each step.
    struct CachedRule {
        repeat::Rule repeatRule = repeat::Rule::EveryDay;
        repeat::CustomRule customRepeatRule = repeat::CustomRule::EveryNDays;
        int repeatMultiplier = 0;
        std::uint32_t daysOfWeek = 0, daysOfMonth = 0, monthsOfYear = 0;
        bool operator==(const CachedRule&) const = default;
    };
    static CachedRule cachedRuleOf(const RepeatState& s) noexcept {
        return {s.repeatRule, s.customRepeatRule, s.repeatMultiplier,
                s.daysOfWeek, s.daysOfMonth,      s.monthsOfYear};
    }
    // Empties the cache when it was filled under other rule fields, then notes these.
    void checkCachedRule(const RepeatState& s);

    // The rule as last read, with the record's attribute write count it was read at: stepping
    // reads it many times a turn and it changes only when an attribute is written. Stepping's
    // own writes keep it valid (noteOwnWrite); any other write makes the next read re-read it.
    struct StateMemo {
        RepeatState state;
        // The write count it was read at; a record's count never reaches the initial value.
        std::uint64_t writes = ~std::uint64_t{0};
    };
    RepeatState readRepeatState() const;
    // Reads the memo again from the record.
    const RepeatState& rereadRepeatState() const;
    // The stored value of a rule key, through its accessor resolved once per record (the
    // record's entity never changes).
    enum class Field : unsigned char {
        RepeatRule,
        CustomRepeatRule,
        RepeatMultiplier,
        DaysOfWeek,
        DaysOfMonth,
        MonthsOfYear,
        ClosestWeekday,
        Ends,
        EndDate,
        NextDate,
        DayIndex,
        RepeatTimes,
        MappedEventDate,
        Count
    };
    Value fieldValue(Field field) const;
    // Whether stepping writes straight to the record: a run's context with tracking on.
    bool stepsWriteDirectly() const noexcept;
    // Writes a value that stepping changed (the caller knows it differs from the stored one);
    // in a run, through the field's resolved accessor, a day or a decimal in place.
    void storeStepValue(Field field, const Value& value);
    // The same for the next date.
    void storeStepNextDate(Day date);
    // storeStepValue of the day index, the mapped event date or the repeat count, keeping the
    // memo in step.
    void storeStepField(Field field, const Value& value);
    // The field's accessor in the record's layout, resolved once; null when the layout has none.
    const KeyAccessor* fieldAccessor(Field field) const;
    void resolveFieldAccessors() const;
    // Whether the memo is current at the record's write count.
    bool memoCurrent() const noexcept { return stateMemo_.writes == attributeWriteCount(); }
    // After one write of this class: when the memo was current just before it (`writesBefore`)
    // and that write was the only one, `apply` brings the memo in step and it stays current.
    template <class Apply> void noteOwnWrite(std::uint64_t writesBefore, bool wasCurrent, Apply&& apply) {
        if (wasCurrent && attributeWriteCount() == writesBefore + 1) {
            apply(stateMemo_.state);
            stateMemo_.writes = writesBefore + 1;
        }
    }

    DateInfoCache cache_;
    mutable StateMemo stateMemo_;
    mutable std::array<const KeyAccessor*, static_cast<std::size_t>(Field::Count)> fieldAccessors_{};
    mutable bool fieldsResolved_ = false;
    CachedRule cachedRule_;
    // How often the memo was read from the record, and at which of those reads the cache's
    // rule fields were last compared with it (checkCachedRule).
    mutable std::uint64_t memoReads_ = 0;
    std::uint64_t checkedAtRead_ = ~std::uint64_t{0};
    mutable std::optional<Day> runToday_;
    // The key last written by setPrimitiveValueKeepingRuleState, with its accessor (null when
    // the layout has none) and whether it is one of the rule's keys.
    struct OwnKey {
        QString key;
        const KeyAccessor* accessor = nullptr;
        bool ruleKey = false;
    };
    OwnKey ownKey_;
    unsigned reportSortOrder_ = 0;
    bool loaded_ = false;
    bool applyingInfo_ = false; // stepping writes "nextDate": the caches stay
    int editing_ = 0;           // inside a setter: the upcoming amount is refreshed once, at its end
};

} // namespace vz
