// The live device's callback: one hardware period of the stream, whatever its length and
// channels, to the unit's two channels and slices. At the unit's rate the period is cut into
// slices of at most kAudioDeviceMaxSliceFrames; at another rate the edge resampler renders
// just the unit frames the period needs. Each slice goes through the device base (its gate,
// its 8.24 edge, its clock), and the meter measures the whole period.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <AudioToolbox/AudioDeviceBase.h>

#include "edge_resampler.h"
#include "live_device_stats.h"

class LivePeriod {
public:
    LivePeriod(AudioFloatDeviceBase& device, LiveDeviceMeter& meter) : m_device(device), m_meter(meter) {}

    LivePeriod(const LivePeriod&) = delete;
    LivePeriod& operator=(const LivePeriod&) = delete;

    // The stream's shape: its output and input channels (a mono microphone feeds both sides;
    // 0 inputs: none), its longest period, and the resampler when it runs at another rate
    // (null: at the unit's). Main thread, while no period runs; allocates.
    void setStream(unsigned outChannels, unsigned inChannels, unsigned periodFrames,
                   std::unique_ptr<EdgeResampler> resampler);
    // The stream is gone: so is its resampler. Main thread, while no period runs.
    void dropResampler();
    // The stream's rate changed while it runs: the resampler for the new one (null: the unit's
    // rate, none), which the render thread takes at its next period; the one it gives back is
    // freed here at the next change, or when the stream goes. Not the render thread.
    void changeRate(std::unique_ptr<EdgeResampler> resampler);

    // One period: `frames` frames of non-interleaved float, out and in (in null: no
    // microphone). Render thread; callback-safe.
    int render(float* out, const float* in, unsigned frames, bool xrun);
    // The same with a buffer per channel (JACK's ports): out[1] null for a mono output, in
    // null for no microphone. Render thread; callback-safe.
    int renderChannels(float* const out[2], const float* const in[2], unsigned frames, bool xrun);

private:
    static void renderPiece(void* self, const float* const in[2], float* const out[2], unsigned frames);

    AudioFloatDeviceBase& m_device;
    LiveDeviceMeter& m_meter;
    unsigned m_outChannels = 0, m_inChannels = 0;
    std::unique_ptr<EdgeResampler> m_resampler;  // null when the stream runs at the unit's rate
    // The hand-over to the render thread: kNone, kOffered (m_next is the new one), kTaking (the
    // render thread swaps them), kTaken (m_next is the old one, to be freed off the render thread).
    enum : int { kNone, kOffered, kTaking, kTaken };
    std::atomic<int> m_handOver{kNone};
    std::unique_ptr<EdgeResampler> m_next;
    std::vector<float> m_scratch = std::vector<float>(4 * kAudioDeviceMaxSliceFrames, 0.0f);  // a mono stream's other side
};
