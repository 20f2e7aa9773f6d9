// The devices the live device can play on, and how it picks one: every API's devices as
// records, never tonkel's own JACK clients (playing into them would play into a tonkel's own
// input), and the line --list-devices prints for each.
#pragma once

#include <string>
#include <vector>

struct LiveDeviceInfo {
    std::string api;  // "jack", "pulse", "alsa"
    std::string name;
    unsigned inputs = 0, outputs = 0;
    bool operator==(const LiveDeviceInfo&) const = default;
};

// "api: name (N in, M out)". Pure; any thread; not callback-safe (it allocates).
std::string describeLiveDevice(const LiveDeviceInfo& device);

// Inside the devices only. The name a LiveDevice's JACK client goes by, from now on one of
// tonkel's own (with JACK's "-NN" added too). Any thread.
void addOwnClientName(const std::string& clientName);
// Whether a JACK client of that name is one of tonkel's own. Any thread.
bool isOwnClientName(const std::string& clientName);
