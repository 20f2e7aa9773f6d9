// MIDI in from a controller: a port "tonkel" on the ALSA sequencer (through RtMidi) where the
// machine has one, else a JACK MIDI input port of a client of its own ("tonkel-midi-in:in").
// The library's thread (RtMidi's reader, JACK's process callback) only copies each channel
// message into a lock-free ring allocated at open; the host takes them on its main thread,
// where every event of the application is delivered. System messages (clock, SysEx, active
// sensing) are left out: they play nothing. A JACK server that goes away takes the port with
// it; the port is opened again when one answers. Main thread, but for the library's callbacks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "performance/performance_script.h"

class MidiInput {
public:
    MidiInput();
    ~MidiInput();
    MidiInput(const MidiInput&) = delete;
    MidiInput& operator=(const MidiInput&) = delete;

    // Opens the port, connected from the first source whose name holds `connectFrom`, when
    // given. False with `error` set when neither the ALSA sequencer nor a JACK server takes it.
    bool open(const std::optional<std::string>& connectFrom, std::string& error);
    // "the ALSA sequencer" or "JACK MIDI", and the port's name (or the source's).
    const std::string& description() const { return m_description; }

    // The messages that came since the last call, in the order they came, appended to `out`.
    // On JACK, also looks for a server come back (at most every kLookAgain). Main thread.
    void take(std::vector<perf::Midi>& out);
    static constexpr std::chrono::milliseconds kLookAgain{500};

    // Messages lost because the main thread fell a whole ring behind; said once by the host.
    std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }
    // How many messages a ring holds: seconds of the densest controller's playing.
    static constexpr std::size_t kRingMessages = 8192;

    // One opening of the port (the .cpp's).
    struct Port;

private:
    std::unique_ptr<Port> m_port;
    std::string m_description;
    std::optional<std::string> m_connectFrom;
    std::atomic<std::uint64_t> m_dropped{0};
    bool m_lost = false;
    std::chrono::steady_clock::time_point m_nextLook{};
};
