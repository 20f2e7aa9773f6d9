// The one road of every offline render on this machine (a render to a file, a screenshot's
// sound up to its moment): the schedule's spans rendered through the offline device in slices
// of kSliceFrames, the events due applied between them. Main thread; not callback-safe.
#pragma once

#include <functional>

class OfflineDevice;
class SliceSchedule;

enum class OfflineOutcome { Rendered, Stopped, SinkFailed };

// Renders until the schedule is done (then finishes it), `stop` says to stop, or the device's
// sink fails. `afterSpan` runs after every span rendered.
OfflineOutcome renderScheduled(SliceSchedule& schedule, OfflineDevice& device,
                               const std::function<bool()>& stop = nullptr,
                               const std::function<void()>& afterSpan = nullptr);
