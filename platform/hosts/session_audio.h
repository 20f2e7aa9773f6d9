// The sound a live session plays through: the live device the command line names, or an
// offline device (a screenshot's, or one a test renders as far as its own clock). Main thread
// only; not callback-safe.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <AudioToolbox/AudioDevice.h>

class OfflineDevice;

class SessionAudio {
public:
    virtual ~SessionAudio() = default;

    // Opens the device; false with `why` when there is none to play on.
    virtual bool open(std::string& why) = 0;
    // Starts opening the device, to play `format`, while the host does other things; open()
    // then finishes it.
    virtual void openSoon(const AudioDeviceFormat&) {}
    // Whether what openSoon() started has finished, waiting for it at most `limit`.
    virtual bool readyWithin(std::chrono::milliseconds) { return true; }
    // Null until open() succeeded; after openSoon(), the live device even when it found none.
    virtual std::shared_ptr<AudioDevice> device() const = 0;
    // What to call the device on the screen and in the log.
    virtual std::string name() const = 0;
    // Once a turn of the session's loop, after the main run loop has run: the live device
    // looks for a device while it has lost its own; an offline one may render.
    virtual void turn() {}
    // Whether the live device has lost its sound, and since when.
    virtual bool silentSince(std::chrono::steady_clock::time_point&) const { return false; }
    // When the live stream's latest period began and how long one lasts; false without one.
    virtual bool lastPeriod(std::chrono::steady_clock::time_point&, double&) const { return false; }
    // The end of the run: the live device leaves the graph (deactivated before it closes, so
    // that no other client misses a period when the process ends).
    virtual void leave() {}
    // Selects the next output device; its name in `name`, or false with `why`.
    virtual bool cycleOutput(std::string& name, std::string& why);
};

// The live device by name (or part of one), else the default.
std::unique_ptr<SessionAudio> makeLiveAudio(const std::optional<std::string>& name);
// An offline device, rendered by whoever made it (nothing renders it at the session's turn).
std::unique_ptr<SessionAudio> makeOfflineAudio(std::shared_ptr<OfflineDevice> device);
