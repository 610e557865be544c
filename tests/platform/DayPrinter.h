#pragma once
// Readable days and instants in test failure messages.
#include <ostream>

#include "platform/Day.h"

namespace vz {
inline void PrintTo(const Day& day, std::ostream* os) {
    *os << day.isoText().toStdString();
}
inline void PrintTo(const Instant& instant, std::ostream* os) {
    *os << instant.toQDateTime().toString(Qt::ISODateWithMs).toStdString();
}
} // namespace vz
