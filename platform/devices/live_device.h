// The sound card: one full-duplex stream on JACK (a client of its own), PulseAudio or ALSA
// (through RtAudio), in that order of preference, 2 channels out and up to 2 in, at the unit's
// rate when the hardware allows and resampled at this edge when it does not. Whatever period
// the hardware delivers is rendered, cut into slices of at most 4096 frames; on JACK the
// period may change while it plays. A stream that dies becomes a route
// change for the session; with no device left the device says so once in the log, and
// lookForDevice, called from the host's loop, brings the sound back when a device appears.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <AudioToolbox/AudioDeviceBase.h>

#include "live_device_choice.h"
#include "live_device_stats.h"
#include "live_jack_stream.h"
#include "live_period.h"

class RtAudio;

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

class LiveDevice final : public AudioFloatDeviceBase {
public:
    // deviceName: an output device's name, or a part of it (--device); none: the default.
    // Opens nothing yet. Main thread.
    explicit LiveDevice(std::optional<std::string> deviceName = std::nullopt,
                        LiveDeviceOptions options = {});
    ~LiveDevice() override;
    LiveDevice(const LiveDevice&) = delete;
    LiveDevice& operator=(const LiveDevice&) = delete;

    // Every device of every API (tonkel's own JACK clients left out). Main thread; slow (probes).
    static std::vector<LiveDeviceInfo> devices();
    // The same as lines, "api: name (N in, M out)" (--list-devices prints them).
    static std::vector<std::string> listDevices();
    // From now on ALSA's and JACK's own messages go nowhere instead of to standard error: they
    // repeat, at length, what the device reports itself. Until then they are shown. Before any
    // device is used; main thread; not callback-safe.
    static void hideLibraryMessages();
    // What the message of no device found advises ("for sound, start ..."): the host knows
    // where the program runs. Before any device is used; main thread.
    static void setNoDeviceAdvice(std::string advice);

    // Whether a device to play on is there; the reason in `error` when not. Main thread.
    bool ready(std::string& error);
    // For a window that opens while the device starts: first expect(), on the main thread,
    // with the unit's format (it sets the environment JACK's client opens with); then
    // openAhead(), on a thread of its own, chooses the device as ready() does and starts its
    // stream, which plays silence until the unit comes (prepare() keeps it). Nothing else may
    // use the device until openAhead() has returned.
    void expect(const AudioDeviceFormat& format);
    bool openAhead(std::string& error);
    // Closes the current stream; the next open (a route change makes one) plays on the
    // device of that name. Main thread.
    void selectDevice(std::optional<std::string> deviceName);
    // The JACK client name and the period the stream runs with, once open. Main thread.
    std::string clientName() const { return m_options.clientName; }
    unsigned periodFrames() const { return m_periodFrames.load(); }
    // While the device has no stream (none would open, or the last one died), tries at most
    // every kLookInterval to open one; when it opens, the session hears of a route change to
    // it, so that the unit is rebuilt on it. Cheap when there is a stream. Main thread, from
    // the host's loop; not callback-safe (it probes and opens devices).
    void lookForDevice();
    // The end of the run: the stream stops and its JACK client leaves the graph, deactivated
    // before it closes, so that no other client misses a period when the process exits (the
    // unit, which the application never stops, would otherwise keep it active to the last).
    // Nothing opens again after it. Main thread.
    void leave();
    static constexpr std::chrono::milliseconds kLookInterval{500};
    // Whether the sound is lost now, and since when (the last period played). Main thread; not
    // callback-safe.
    bool silentSince(std::chrono::steady_clock::time_point& since) const;
    // When the latest period's callback began and how long a period lasts; false before the
    // first. Main thread; not callback-safe.
    bool lastPeriod(std::chrono::steady_clock::time_point& start, double& seconds) const;
    // Any thread.
    LiveDeviceStats stats() const { return m_meter.stats(); }
    void resetStats() { m_meter.reset(); }

    std::string routeName() const override;
    bool inputAvailable() const override;
    Float64 hardwareSampleRate() const override;

    // RtAudio's callback: one hardware period. Render thread; callback-safe.
    int onAudio(float* out, const float* in, unsigned frames, bool xrun) { return m_period.render(out, in, frames, xrun); }

private:
    struct Choice {
        int api = 0;  // RtAudio::Api
        unsigned outputId = 0, inputId = 0;
        unsigned outputChannels = 0, inputChannels = 0;
        std::string name;
        std::string inputName;  // the microphone's device (JACK connects to it by name)
        unsigned preferredRate = 0;
    };
    // Opens the stream (or keeps the one running) for a unit; closing it waits for the next
    // unit unless the stream died.
    OSStatus prepare(const AudioDeviceFormat& format) override;
    void released() override;
    // Chooses the device to play on; `patient`: the first look, which gives a JACK server that
    // answers a moment (kJackSettle) to show its device.
    bool choose(std::string& error, bool patient = false);
    // PIPEWIRE_LATENCY for the unit's `format`, at the server's rate (0: not known yet).
    static void askForLatency(const AudioDeviceFormat& format, unsigned serverRate);

    bool chooseOn(int api, bool patient, std::vector<std::string>& seen, std::string& error);
    static constexpr std::chrono::milliseconds kJackSettle{2000};
    OSStatus openStream(const AudioDeviceFormat& format, std::string& error);
    OSStatus openJackStream(const Choice& c, const AudioDeviceFormat& format, std::string& error);
    void closeStream();
    // The watchdog thread; a stream it finds dead becomes a route change (live_device_death.cpp).
    void watch();
    void noteDeath();
    // JACK's rate is not the one the stream opened with: the edge resampler follows. Watchdog.
    void followRate();
    bool startStream(std::string& error);
    bool hasStream() const { return m_audio || m_jack; }
    static void onJackPeriod(void* self, float* const out[2], const float* const in[2], unsigned frames, bool xrun);
    void noteSilence(UInt64 sinceNs);

    std::optional<std::string> m_deviceName;
    LiveDeviceOptions m_options;
    mutable std::mutex m_mutex;  // m_choice; never taken on the render thread
    std::optional<Choice> m_choice;
    bool m_environmentSettled = false;  // by expect()

    std::unique_ptr<RtAudio> m_audio;      // PulseAudio's or ALSA's stream
    std::unique_ptr<LiveJackStream> m_jack;  // or JACK's
    AudioDeviceFormat m_format{0, 0};  // of the stream open
    AudioDeviceFormat m_wanted{0, 0};  // of the last open asked for
    std::chrono::steady_clock::time_point m_lastLook{};
    std::atomic<unsigned> m_streamRate{0};  // JACK's may change while it plays (the watchdog follows)
    std::atomic<unsigned> m_periodFrames{0};  // JACK's may change while it plays (the watchdog follows)
    LiveDeviceMeter m_meter;
    LivePeriod m_period{*this, m_meter};
    bool m_saidNoDevice = false;
    // Whether a named device that is not there gives way to the default one: once the device
    // has played, or another was switched to; at first a wrong name is an error.
    std::atomic<bool> m_fallBack{false};

    bool m_left = false;  // leave() was called
    std::atomic<bool> m_watching{false};
    std::atomic<bool> m_dead{false};
    std::atomic<UInt64> m_silentSinceNs{0};  // monotonic clock; 0 while there is sound
    std::thread m_watcher;
};
