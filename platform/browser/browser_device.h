// The audio device of the web page: it has no thread and no clock of its own. Whoever drives
// it (the AudioWorklet's process(), once per render quantum; the offline render, once per
// slice) calls render() on the one thread the application runs on, which then runs the render
// cycle through the unit, exactly as a native device's render thread would. Samples cross as
// float, converted at this edge to and from the unit's 8.24, as the native sound files do.
#pragma once

#include <string>

#include <AudioToolbox/AudioDeviceBase.h>

class BrowserDevice final : public AudioFloatDeviceBase {
public:
    static constexpr UInt32 kMaxFrames = kAudioDeviceMaxSliceFrames;

    explicit BrowserDevice(std::string route = "Speaker") : m_route(std::move(route)) {}

    // Renders `frames` (at most kMaxFrames) frames: the microphone from inLeft/inRight (null:
    // silence), the output into outLeft/outRight. While no unit runs, writes silence and still
    // advances the clock. The application's thread; callback-safe (no allocation, lock or text).
    void render(const float* inLeft, const float* inRight, float* outLeft, float* outRight, UInt32 frames);

    // What the device reports. The application's thread.
    void setRouteName(std::string name) { m_route = std::move(name); }
    void setHardwareSampleRate(Float64 rate) { m_hardwareRate = rate; }

    std::string routeName() const override { return m_route; }
    bool inputAvailable() const override { return true; }  // no microphone: silence in
    Float64 hardwareSampleRate() const override { return m_hardwareRate; }

private:
    std::string m_route;
    Float64 m_hardwareRate = 44100.0;
};
