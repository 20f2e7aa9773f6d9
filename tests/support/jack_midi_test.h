// What the JACK MIDI tests share: the skip under ThreadSanitizer and the wait for a condition.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// libjack's lock-free ring, which both ends of a JACK MIDI port use (RtMidi's too), is invisible
// to ThreadSanitizer in the uninstrumented library: every message is a reported race.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "libjack's ring is invisible to ThreadSanitizer"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

namespace jack_test {

// Whether `condition` holds within 20 s (a loaded machine), looked at every 2 ms.
inline bool waitFor(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace jack_test
