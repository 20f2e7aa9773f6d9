// The live device's look at a JACK server: one client of ours lists the server's devices
// (its clients, by the ports they have), in place of RtAudio's probe, which opens a client for
// the count and one for each device; and every JACK call made at start runs within a
// deadline. A server that takes a client in but never answers again (several programs
// starting at once on one server have met one stuck in jack_client_close) costs the caller
// the deadline, never the program: the call is left to finish on a thread of its own, and
// what it opened is let go there. Inside the devices only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "live_device_choice.h"

typedef struct _jack_client jack_client_t;

namespace jack_look {

// How long a JACK call at start may take: a client's opening takes 20 to 30 ms, but a server
// letting a dozen clients go at once answers no one for seconds (6.5 s for twelve here, the
// dummy driver's jackd 1.9.21).
constexpr std::chrono::milliseconds kDeadline{10000};
// How long the look waits for its client to close: nothing waits on the close but the look.
constexpr std::chrono::milliseconds kCloseDeadline{1000};

// Runs `call` on a thread of its own and waits for it at most `limit`. False when it has not
// returned by then: `late` then runs on that thread once `call` returns (to let go of what
// it opened). While a few are late, every other bounded call fails at once, so that a server
// that never answers holds a few threads, not one per retry. Any thread.
bool within(std::chrono::milliseconds limit, std::function<void()> call, std::function<void()> late = {});

struct Look {
    // Whether a server answered: false with `why` (none there, or no answer in time).
    bool answered = false;
    std::string why;
    std::vector<LiveDeviceInfo> devices;  // tonkel's own clients left out
    unsigned rate = 0;

    // Opens a client named `clientName`, lists the devices and closes it (a close that takes
    // longer than kCloseDeadline is left to its thread). A server that answers with no device
    // that can play, or refuses the client, gets up to `settle` to show one (one that has just
    // started answers before its driver's ports are there). Any thread.
    static Look at(const std::string& clientName, std::chrono::milliseconds settle);
};

}  // namespace jack_look
