// The one order in which a script and its sound are made offline (the headless host, the
// page's render, the screenshots): the sound in slices of kSliceFrames from frame 0 (the last
// one shorter), each event applied on the main thread, in file order, before the first slice
// that starts at or after its frame, and the main run loop drained after every event and
// before every span. Between two events nothing happens on this thread, so the slices up to
// the next event's form one span the device may take in one request. The same script always
// gives the same bytes. Main thread; not callback-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "performance_script.h"

class PerformancePlayer;

// The slice every offline render is made of, frames.
constexpr std::uint32_t kSliceFrames = 120;

class SliceSchedule {
public:
    // `events` played by `player` against a sound of `endFrame` frames, in spans of at most
    // `maxSpan` frames (a whole number of slices).
    SliceSchedule(std::span<const PerformanceScriptLine> events, std::uint64_t endFrame, PerformancePlayer& player,
                  std::uint64_t maxSpan = UINT64_MAX);

    // A screenshot's at `seconds`: the events up to then, the sound up to the slice boundary
    // at or before it (never past the script's end).
    static SliceSchedule upTo(const PerformanceScript& script, double seconds, PerformancePlayer& player);

    bool done() const { return m_start >= m_end; }
    // The first frame of the next span.
    std::uint64_t start() const { return m_start; }
    // Applies the events due by the next span's start, then says how many frames it has: the
    // caller renders exactly those before asking again.
    std::uint64_t next();
    // After the last span: what falls after the last slice's start is still played out.
    void finish();
    // The last tilt reading played, for a host that shows it (the reading, the tilt pad).
    const std::optional<perf::Accel>& lastReading() const { return m_lastReading; }

private:
    void apply(const PerformanceEvent& event);

    std::span<const PerformanceScriptLine> m_events;
    std::uint64_t m_end;
    PerformancePlayer& m_player;
    std::uint64_t m_maxSpan;
    std::optional<perf::Accel> m_lastReading;
    std::size_t m_next = 0;
    std::uint64_t m_start = 0;
};
