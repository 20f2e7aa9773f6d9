// What every device has in common, whatever its samples' ends: the renderer a unit opened it
// with, the gate that lets the render thread into the unit only while the device runs, the
// frame clock, open/start/stop/close, and the one step of a slice (the unit's render through
// the gate, or silence). A device adds where its samples come from and go to.
#pragma once

#include <atomic>

#include "AudioToolbox/AudioDevice.h"
#include "AudioToolbox/AudioRenderGate.h"

class AudioDeviceBase : public AudioDevice {
public:
    // Takes the renderer (one unit at a time) after prepare() agrees. Main thread.
    OSStatus open(const AudioDeviceFormat& format, AudioDeviceRenderer* renderer) override;
    OSStatus start() override;
    // The device keeps its clock and its stream; slices render as silence from now on.
    void stop() override;
    // Stops, lets the renderer go, then released(). Main thread.
    void close() override;
    UInt64 framesRendered() const override { return m_frames.load(); }

    // Whether a unit renders now. Any thread.
    bool isStarted() const { return m_gate.isOpen(); }

protected:
    // The device's own part of open, before it takes the renderer (a stream to open); a
    // status other than 0 refuses the open. Main thread.
    virtual OSStatus prepare(const AudioDeviceFormat& format)
    {
        (void)format;
        return noErr;
    }
    // The device's own part of close, once the renderer is gone. Main thread.
    virtual void released() {}

    bool isOpen() const { return m_renderer != nullptr; }

    // One slice: the unit renders it while the device runs, else its output is silence. The
    // clock is left alone. Render thread; callback-safe.
    void renderGated(AudioDeviceSlice& slice)
    {
        if (m_gate.enter()) {
            m_renderer->renderSlice(slice);
            m_gate.leave();
        } else {
            silence(slice);
        }
    }
    // The frame clock, at the unit's rate: one thread moves it (the one that renders, or waits
    // for the render).
    void advanceClock(UInt64 frames) { m_frames.fetch_add(frames, std::memory_order_relaxed); }
    Float64 clock() const { return (Float64)m_frames.load(std::memory_order_relaxed); }

private:
    static void silence(AudioDeviceSlice& slice);

    AudioDeviceRenderer* m_renderer = nullptr;
    AudioRenderGate m_gate;
    std::atomic<UInt64> m_frames{0};
};

// A device whose ends carry float samples (a sound card's stream, a web page's worklet): the
// slice's edge to and from the unit's 8.24, at the frame clock, in buffers of its own.
class AudioFloatDeviceBase : public AudioDeviceBase {
public:
    // Renders `frames` (at most kAudioDeviceMaxSliceFrames) frames at the clock and advances it:
    // the microphone from in[0], in[1] (a null channel is silence; in itself null: no input,
    // the slice says noInput), the output into out[0], out[1]. Render thread; callback-safe.
    void renderFloat(const float* const in[kAudioDeviceChannels], OSStatus noInput,
                     float* const out[kAudioDeviceChannels], UInt32 frames);

private:
    SInt32 m_input[kAudioDeviceChannels][kAudioDeviceMaxSliceFrames] = {};
    SInt32 m_output[kAudioDeviceChannels][kAudioDeviceMaxSliceFrames] = {};
};
