// The sound card: one full-duplex stream through RtAudio (JACK, PulseAudio or ALSA, in that
// order of preference), 2 channels out and up to 2 in, at the unit's rate when the hardware
// allows and resampled at this edge when it does not. Whatever period the hardware delivers
// is rendered, cut into slices of at most 4096 frames. A stream that dies becomes a route
// change for the session; with no device left the device says so once in the log, and
// lookForDevice, called from the host's loop, brings the sound back when a device appears.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <AudioToolbox/AudioDevice.h>
#include <AudioToolbox/AudioRenderGate.h>

class RtAudio;
class EdgeResampler;

struct LiveDeviceOptions {
    // "jack", "pulse" or "alsa"; empty: the first of them that opens.
    std::string api;
    // JACK: connect to the system's playback and capture ports (tests connect by hand).
    bool connectPorts = true;
    // JACK client name; must be unique among the server's clients.
    std::string clientName = "tonkel";
    // Measure the render thread's own CPU time and page faults per callback: system calls in
    // the callback, so for benchmarks only.
    bool measureRenderThread = false;
};

// What the render thread measured, for benchmarks and tests.
struct LiveDeviceStats {
    UInt64 callbacks = 0;
    UInt64 xruns = 0;              // periods the hardware reported an overflow or underflow
    UInt64 worstCycleNs = 0;       // longest time spent in one callback, by the wall clock
    UInt64 worstCycleCpuNs = 0;    // the same by the render thread's own CPU time (no preemption;
                                   // with LiveDeviceOptions::measureRenderThread)
    UInt64 minPeriodNs = 0;        // shortest and longest time between two callbacks
    UInt64 maxPeriodNs = 0;
    // Callbacks by wall-clock time: [0] under 1 us, [b] from 2^(b-1) to 2^b us, the last open.
    static constexpr unsigned kBuckets = 16;
    std::array<UInt64, kBuckets> cycleHistogram{};
    // With LiveDeviceOptions::measureRenderThread: callbacks that took a page fault, and the faults
    // taken in the callback that was longest by CPU time.
    UInt64 faultingCycles = 0;
    UInt64 worstCycleFaults = 0;
};

class LiveDevice final : public AudioDevice {
public:
    // deviceName: an output device's name, or a part of it (--device); none: the default.
    // Opens nothing yet. Main thread.
    explicit LiveDevice(std::optional<std::string> deviceName = std::nullopt,
                        LiveDeviceOptions options = {});
    ~LiveDevice() override;
    LiveDevice(const LiveDevice&) = delete;
    LiveDevice& operator=(const LiveDevice&) = delete;

    // "api: name (N in, M out)" for every device of every API. Main thread; slow (probes).
    static std::vector<std::string> listDevices();
    // From now on ALSA's and JACK's own messages go nowhere instead of to standard error: they
    // repeat, at length, what the device reports itself. Until then they are shown. Before any
    // device is used; main thread; not callback-safe.
    static void hideLibraryMessages();

    // Whether a device to play on is there; the reason in `error` when not. Main thread.
    bool ready(std::string& error);
    // Closes the current stream; the next open (a route change makes one) plays on the
    // device of that name. Main thread.
    void selectDevice(std::optional<std::string> deviceName);
    // The JACK client name and the period the stream runs with, once open. Main thread.
    std::string clientName() const { return m_options.clientName; }
    unsigned periodFrames() const { return m_periodFrames; }
    // While the device has no stream (none would open, or the last one died), tries at most
    // every kLookInterval to open one; when it opens, the session hears of a route change to
    // it, so that the unit is rebuilt on it. Cheap when there is a stream. Main thread, from
    // the host's loop; not callback-safe (it probes and opens devices).
    void lookForDevice();
    static constexpr std::chrono::milliseconds kLookInterval{500};
    // Whether the sound is lost now, and since when (the last period played). Main thread; not
    // callback-safe.
    bool silentSince(std::chrono::steady_clock::time_point& since) const;
    // Any thread.
    LiveDeviceStats stats() const;
    void resetStats();

    OSStatus open(const AudioDeviceFormat& format, AudioDeviceRenderer* renderer) override;
    OSStatus start() override;
    void stop() override;
    void close() override;
    std::string routeName() const override;
    bool inputAvailable() const override;
    Float64 hardwareSampleRate() const override;
    UInt64 framesRendered() const override { return m_frames.load(); }

    // RtAudio's callback: one hardware period. Render thread; callback-safe.
    int onAudio(float* out, const float* in, unsigned frames, bool xrun);

private:
    struct Choice {
        int api = 0;  // RtAudio::Api
        unsigned outputId = 0, inputId = 0;
        unsigned outputChannels = 0, inputChannels = 0;
        std::string name;
        unsigned preferredRate = 0;
    };
    bool choose(std::string& error);
    OSStatus openStream(const AudioDeviceFormat& format, std::string& error);
    void closeStream();
    void renderPiece(float* const out[2], const float* const in[2], UInt32 frames);
    void watch();
    void noteDeath();
    bool startStream(std::string& error);
    void noteSilence(UInt64 sinceNs);

    std::optional<std::string> m_deviceName;
    LiveDeviceOptions m_options;
    mutable std::mutex m_mutex;  // m_choice; never taken on the render thread
    std::optional<Choice> m_choice;

    std::unique_ptr<RtAudio> m_audio;
    AudioDeviceFormat m_format{0, 0};  // of the stream open
    AudioDeviceFormat m_wanted{0, 0};  // of the last open asked for
    std::chrono::steady_clock::time_point m_lastLook{};
    unsigned m_streamRate = 0;
    unsigned m_periodFrames = 0;
    unsigned m_outChannels = 0, m_inChannels = 0;
    std::unique_ptr<EdgeResampler> m_resampler;  // null when the stream runs at the unit's rate
    std::vector<SInt32> m_buffers;               // in L, in R, out L, out R: 4096 frames each
    std::vector<float> m_scratch;                // the stream's side of a piece, per channel
    AudioDeviceRenderer* m_renderer = nullptr;
    AudioRenderGate m_gate;
    bool m_saidNoDevice = false;
    // Whether a named device that is not there gives way to the default one: once the device
    // has played, or another was switched to; at first a wrong name is an error.
    std::atomic<bool> m_fallBack{false};

    std::atomic<UInt64> m_frames{0};
    std::atomic<UInt64> m_callbacks{0};
    std::atomic<UInt64> m_xruns{0};
    std::atomic<UInt64> m_worstCycleNs{0};
    std::atomic<UInt64> m_worstCycleCpuNs{0};
    std::atomic<UInt64> m_minPeriodNs{0};
    std::atomic<UInt64> m_maxPeriodNs{0};
    std::atomic<UInt64> m_lastCallbackNs{0};
    std::array<std::atomic<UInt64>, LiveDeviceStats::kBuckets> m_cycleHistogram{};
    std::atomic<UInt64> m_faultingCycles{0};
    std::atomic<UInt64> m_worstCycleFaults{0};

    std::atomic<bool> m_watching{false};
    std::atomic<bool> m_dead{false};
    std::atomic<UInt64> m_silentSinceNs{0};  // monotonic clock; 0 while there is sound
    std::thread m_watcher;
};
