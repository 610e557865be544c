/*
 * Answers who comes before and after a dated entry in its schedule and vets a new start date for
 * it. Neighbours are not stored: the lookups ask othersLikeMe afresh and find this entry in the
 * list by pointer. Validation gathers the other entries' starts and passes them, with the owner's
 * date, to the static checkStartDate, which reads no object state. othersLikeMe and ownerStartDate
 * raise here, so these paths work only in a subclass that overrides both.
 */
#include "model/CalculatedObject.h"

#include <algorithm>

#include "platform/DateFormatters.h"
#include "platform/ThreadDictionary.h"
#include "platform/VedazazException.h"

namespace vz {

namespace {
const QString kStartDate = QStringLiteral("startDate");
} // namespace

void CalculatedObject::declareKeys(RecordKeyTable& keys) {
    keys.validator(kStartDate, &CalculatedObject::validateStartDate);
    keys.getter(QStringLiteral("previousRate"), &CalculatedObject::previousRate);
    keys.getter(QStringLiteral("nextRate"), &CalculatedObject::nextRate);
}

const SortDescriptors& CalculatedObject::descriptorToSortByStartDate() {
    return threadCached<SortDescriptors>(kClassName, "descriptorToSortByStartDate",
                                         [] { return SortDescriptors{SortDescriptor(kStartDate, true)}; });
}

std::vector<ManagedObject*> CalculatedObject::othersLikeMe() const {
    AbstractMethodException::raise(QString::fromUtf8(abstract_method::kCalculatedObjectOthersLikeMe));
}

std::optional<Day> CalculatedObject::ownerStartDate() const {
    AbstractMethodException::raise(QString::fromUtf8(abstract_method::kCalculatedObjectOwnerStartDate));
}

std::vector<ManagedObject*> CalculatedObject::othersLikeMeExceptMe() const {
    std::vector<ManagedObject*> others = othersLikeMe();
    // Pointers are compared, so another entry with equal values stays in, and a list without this
    // entry comes back unchanged.
    others.erase(std::remove(others.begin(), others.end(), this), others.end());
    return others;
}

ManagedObject* CalculatedObject::previousRate() const {
    const std::vector<ManagedObject*> all = othersLikeMe();
    const auto it = std::find(all.begin(), all.end(), this);
    // The begin test must come before std::prev, which may not step back from the first element.
    // In a schedule A, B, C, entry B gets A and entry A gets null.
    return it == all.end() || it == all.begin() ? nullptr : *std::prev(it);
}

ManagedObject* CalculatedObject::nextRate() const {
    const std::vector<ManagedObject*> all = othersLikeMe();
    const auto it = std::find(all.begin(), all.end(), this);
    return it == all.end() || std::next(it) == all.end() ? nullptr : *std::next(it);
}

CalculatedObject::StartDateVerdict
CalculatedObject::checkStartDate(const Day& proposed, const std::vector<std::optional<Day>>& otherStarts,
                                 const std::optional<Day>& ownerStart) {
    // Starting from the proposal lets a late date pass when an older entry covers the due day:
    // with the owner due on the 10th, a proposal for the 15th is accepted beside an entry from the
    // 5th, but is TooLate on its own.
    Day earliest = proposed;
    for (const std::optional<Day>& start : otherStarts) {
        if (!start) continue;
        if (*start == proposed) return StartDateVerdict::Overlaps;
        if (*start < earliest) earliest = *start;
    }
    // A start on the owner's very day still passes.
    if (ownerStart && earliest > *ownerStart) return StartDateVerdict::TooLate;
    return StartDateVerdict::Accepted;
}

// On false, error holds a message and this object; on true it is left as the caller passed it.
bool CalculatedObject::validateStartDate(Value& value, std::optional<Error>& error) {
    const std::optional<Day> proposed = value.toDay();
    if (!proposed) {
        error = Error::validationError(QStringLiteral("Please set a start date for %1.").arg(name()), this);
        return false;
    }
    // An archived entry takes no part in its schedule.
    if (isArchivedObject()) return true;
    std::vector<std::optional<Day>> others;
    for (const ManagedObject* other : othersLikeMeExceptMe())
        others.push_back(other->dayValue(kStartDate));
    switch (checkStartDate(*proposed, others, ownerStartDate())) {
    case StartDateVerdict::Overlaps:
        error = Error::validationError(
            QStringLiteral("Cannot set start date to %1: overlaps with a different rate")
                .arg(dateFormatter().stringFromDate(*proposed)),
            this);
        return false;
    case StartDateVerdict::TooLate:
        error = Error::validationError(
            QStringLiteral("Cannot set start date that late: A rate must be active when payment is due."),
            this);
        return false;
    case StartDateVerdict::Accepted:
        break;
    }
    return true;
}

void CalculatedObject::awakeFromInsert() {
    // The base class goes first, so the date set below is the one that stands.
    ManagedVedazazObject::awakeFromInsert();
    setPrimitiveValueForKey(kStartDate, Value(todayAtMidnight()));
}

} // namespace vz
