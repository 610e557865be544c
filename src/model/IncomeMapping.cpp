/*
 * Shifts an occurrence's event date back to an income day that the account looks up. Set-up
 * overwrites the date on each call, while the later step marks the info so that it is done once.
 * Neither checks whether mapping was requested; that is left to the caller.
 */
#include "model/IncomeMapping.h"

#include "model/RunAccount.h"

namespace vz::income_mapping {

namespace {
const QString kMapEventDateToIncome = QStringLiteral("mapEventDateToIncome");
const QString kMappedEventDate = QStringLiteral("mappedEventDate");
} // namespace

bool isRequestedByOptions(const ValueMap& options) {
    if (options.empty()) return false;
    const auto it = options.find(kMapEventDateToIncome);
    return it != options.end() && it->second.toBool().value_or(false);
}

bool isRequested(const ManagedObject& item, const ValueMap& options) {
    return item.boolValue(kMapEventDateToIncome) || isRequestedByOptions(options);
}

void mapCurrentOccurrence(RepeatDateObject& item, const RunAccount* account) {
    if (account == nullptr) return;
    const RepeatState state = item.repeatState();
    if (state.nextDate.isNever()) return;
    const Day mapped = account->lastIncomeDateBefore(state.nextDate);
    // The occurrence may not be cached; the item's own key is set regardless.
    if (DateInfo* info = item.cachedDateInfoForDate(state.nextDate, state.dayIndex))
        info->mappedEventDate = mapped;
    item.setValueForKey(kMappedEventDate, Value(mapped));
}

DateInfo& mapOccurrence(RepeatDateObject& item, DateInfo& info, const RunAccount* account) {
    if (info.mappedEventDateToIncome) return info;
    std::optional<Day> mapped;
    if (account != nullptr && !info.date.isNever()) {
        mapped = account->lastIncomeDateBefore(info.eventDate());
        // Never back past the previous occurrence (the same day is allowed).
        const std::optional<Day> previous = item.dateInfoCache().cachedDateBefore(info.date);
        // With a previous occurrence on March 10, a payday of March 8 is dropped and one of March
        // 10 is kept.
        if (previous && *mapped < *previous) mapped.reset();
    }
    info.mappedEventDate = mapped;
    // Set even when no day was found, so a later call returns early.
    info.mappedEventDateToIncome = true;
    return info;
}

} // namespace vz::income_mapping
