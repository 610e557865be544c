#pragma once
// For a test's lifetime: the clock reads a fixed moment and the local zone is UTC.

#include <QTimeZone>

#include "platform/Day.h"

namespace vz::test {

class FixedClock {
public:
    explicit FixedClock(Instant now) {
        clock::setLocalTimeZoneForTesting(QTimeZone::utc());
        clock::setNowForTesting([now] { return now; });
    }
    ~FixedClock() {
        clock::setNowForTesting({});
        clock::setLocalTimeZoneForTesting(std::nullopt);
    }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
};

} // namespace vz::test
