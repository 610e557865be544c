#pragma once
// The base of dated schedule entries (a line item's interest rates and minimum-payment
// rules): each entry applies from its "startDate" until the next entry of the same schedule
// starts. This class knows the order by start date, an entry's neighbours in its schedule and
// the start-date rules; a subclass says which entries form the schedule (othersLikeMe) and
// when the owner is next due (ownerStartDate). No entity of its own.

#include <optional>
#include <vector>

#include <QString>

#include "model/ManagedVedazazObject.h"

namespace vz {

class CalculatedObject : public ManagedVedazazObject {
    VZ_RECORD_CLASS(CalculatedObject, ManagedVedazazObject)

public:
    static constexpr char kClassName[] = "CalculatedObject";
    static void declareKeys(RecordKeyTable& keys);

    // "startDate" ascending; built once per thread.
    static const SortDescriptors& descriptorToSortByStartDate();

    // ---- what a subclass supplies (raise AbstractMethodException here)
    // The unarchived entries of this entry's schedule, sorted by start date.
    virtual std::vector<ManagedObject*> othersLikeMe() const;
    // The day the owner is next due; none when the owner is not known.
    virtual std::optional<Day> ownerStartDate() const;
    // How messages name the entry.
    virtual QString name() const { return entityName(); }

    // ---- neighbours
    std::vector<ManagedObject*> othersLikeMeExceptMe() const;
    // The entry just before / after this one in othersLikeMe; null when none or when this
    // entry is not in it.
    ManagedObject* previousRate() const;
    ManagedObject* nextRate() const;

    std::optional<Day> startDate() const { return dayValue(QStringLiteral("startDate")); }

    // The outcome of checking a proposed start date against the other entries of a schedule.
    enum class StartDateVerdict {
        Accepted,
        Overlaps, // another entry starts on that day
        TooLate,  // no entry would be active on the owner's next due date
    };
    // Accepts a start unless another entry starts on the same day, or the schedule's earliest
    // start (the proposal included) would fall after the owner's start date (without one that
    // test is left out). Entries without a start are passed over.
    static StartDateVerdict checkStartDate(const Day& proposed,
                                           const std::vector<std::optional<Day>>& otherStarts,
                                           const std::optional<Day>& ownerStart);
    // Refuses a missing date, a day another entry of the schedule already starts on, and a day
    // that would leave no entry active on the owner's next due date (archived entries are
    // only asked for a date).
    bool validateStartDate(Value& value, std::optional<Error>& error);

    // Today as the start of a new entry.
    void awakeFromInsert() override;
};

} // namespace vz
