// The window host's sound: the live device (or, for screenshots and tests, an offline one),
// and switching the live output from one device to the next. Main thread only; not
// callback-safe.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include <AudioToolbox/AudioDevice.h>

#include "devices/live_device_choice.h"

class LiveDevice;
class OfflineDevice;

class WindowAudio {
public:
    // The live device, by name (or part of one) or the default; false with `why` when there is
    // no device to play on. After startLive(), the device is kept even then (device() gives it),
    // and looked for again as one that was lost.
    bool openLive(const std::optional<std::string>& name, std::string& why);
    // Starts the live device on a thread of its own, choosing it and starting its stream at
    // `format` (LiveDevice::openAhead), so that the window opens meanwhile; openLive() then
    // waits for it and gives what it found.
    void startLive(const std::optional<std::string>& name, const AudioDeviceFormat& format);
    // Whether what startLive() started has finished (true when nothing was started), waiting
    // for it at most `limit`.
    bool startedWithin(std::chrono::milliseconds limit);
    ~WindowAudio();
    void useOffline(std::shared_ptr<OfflineDevice> device);

    std::shared_ptr<AudioDevice> device() const { return m_device; }
    OfflineDevice* offline() const { return m_offline.get(); }
    // What to call the device on the screen.
    std::string name() const;

    // While the live device has lost its sound, looks for a device to play on again (at most
    // every LiveDevice::kLookInterval). Call it from the host's loop.
    void lookForDevice();
    // Whether the live device has lost its sound, and since when (never while it waits for its
    // first sound).
    bool silentSince(std::chrono::steady_clock::time_point& since) const;
    // When the live stream's latest period began and how long one lasts; false without one.
    bool lastPeriod(std::chrono::steady_clock::time_point& start, double& seconds) const;

    // The end of the run: the sound stops and the live device leaves the graph (see
    // LiveDevice::leave).
    void leave();

    // Selects the next output device in the list (the first after the current one); its name
    // in `name`. The caller tells the session about the route change, which moves the stream.
    bool cycleOutput(std::string& name, std::string& why);

private:
    std::thread m_starting;  // startLive's; it alone touches m_starter and m_startWhy
    std::future<void> m_startDone;
    std::shared_ptr<LiveDevice> m_starter;
    bool m_started = false;
    std::string m_startWhy;
    std::shared_ptr<AudioDevice> m_device;
    std::shared_ptr<LiveDevice> m_live;
    bool m_awaiting = false;  // the start found no device, and none has played since
    std::shared_ptr<OfflineDevice> m_offline;
    std::vector<std::string> m_outputs;  // names of the devices that can play, found once
    bool m_listed = false;
    std::size_t m_current = 0;
};

// The names of the devices that can play, in the order listed. Pure; any thread; not
// callback-safe (it allocates).
std::vector<std::string> outputNames(const std::vector<LiveDeviceInfo>& devices);
