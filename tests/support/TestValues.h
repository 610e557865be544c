#pragma once
// Short spellings for the values tests write most: an amount from its text, a day from
// year, month and day, and a record as a relationship value. Each refuses bad input loudly
// (a test's literal that does not parse is a fault of the test).

#include <stdexcept>

#include "platform/Day.h"
#include "platform/Decimal.h"
#include "platform/Value.h"
#include "platform/store/ManagedObject.h"

namespace vz::test {

inline Decimal dec(const char* text) {
    const std::optional<Decimal> d = Decimal::fromString(text);
    if (!d) throw std::invalid_argument(text);
    return *d;
}

inline Day ymd(int year, int month, int day) {
    const std::optional<Day> d = Day::fromYmd(year, month, day);
    if (!d) throw std::invalid_argument("not a day");
    return *d;
}

inline Value ref(ManagedObject* record) {
    return Value(record);
}

} // namespace vz::test
