#include "offline_render.h"

#include "devices/offline_device.h"
#include "performance/slice_schedule.h"

OfflineOutcome renderScheduled(SliceSchedule& schedule, OfflineDevice& device, const std::function<bool()>& stop,
                               const std::function<void()>& afterSpan)
{
    while (!schedule.done()) {
        if (stop && stop()) return OfflineOutcome::Stopped;
        const std::uint64_t frames = schedule.next();
        if (!device.renderNext(frames, kSliceFrames)) return OfflineOutcome::SinkFailed;
        if (afterSpan) afterSpan();
    }
    // Nothing of the performance goes unheard in the log; it can no longer change the sound.
    schedule.finish();
    return OfflineOutcome::Rendered;
}
