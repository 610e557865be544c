#pragma once
// Work deferred to the end of the current event: it runs once control returns to the event
// loop of the calling thread, like the platform's end-of-run-loop-cycle processing. Used by
// the undo manager to close the group of one event and by contexts to post their change
// notices.

#include <functional>
#include <memory>

namespace vz {

// Queues `work` on the calling thread's event loop. It is dropped when `guard` has expired by
// then. Returns false (and queues nothing) on a thread without a Qt event dispatcher; the
// caller then relies on its explicit processing points.
bool postToEndOfEvent(std::weak_ptr<void> guard, std::function<void()> work);

} // namespace vz
