/*
 * Holds the one notifier that shared() builds on first use.
 */
#include "widgets/kit/ArchiveNotifier.h"

namespace vz {

ArchiveNotifier& ArchiveNotifier::shared() {
    static ArchiveNotifier notifier;
    return notifier;
}

} // namespace vz
