#include "slice_schedule.h"

#include <algorithm>

#include <Foundation/NSRunLoop.h>

#include "performance_player.h"

SliceSchedule::SliceSchedule(std::span<const PerformanceScriptLine> events, std::uint64_t endFrame,
                             PerformancePlayer& player, std::uint64_t maxSpan)
    : m_events(events), m_end(endFrame), m_player(player), m_maxSpan(std::max<std::uint64_t>(maxSpan, 1))
{
}

SliceSchedule SliceSchedule::upTo(const PerformanceScript& script, double seconds, PerformancePlayer& player)
{
    constexpr double kSampleRate = 44100.0;
    const auto untilFrame =
        static_cast<std::uint64_t>(std::min(seconds, script.endFrame() / kSampleRate) * kSampleRate);
    const auto& events = script.events;
    const auto played = std::find_if(events.begin(), events.end(),
                                     [&](const PerformanceScriptLine& line) { return line.event.time > seconds; });
    const std::span<const PerformanceScriptLine> due(events.data(), static_cast<std::size_t>(played - events.begin()));
    return SliceSchedule(due, untilFrame / kSliceFrames * kSliceFrames, player);
}

void SliceSchedule::apply(const PerformanceEvent& event)
{
    if (const auto* a = std::get_if<perf::Accel>(&event.action)) m_lastReading = *a;
    m_player.apply(event);
}

std::uint64_t SliceSchedule::next()
{
    NSRunLoop* mainLoop = NSRunLoop::mainRunLoop();
    while (m_next < m_events.size() && m_events[m_next].event.frame() <= m_start) {
        apply(m_events[m_next++].event);
        mainLoop->runPendingTasks();
    }
    mainLoop->runPendingTasks();
    // Up to the slice before which the next event is due.
    std::uint64_t until = m_end;
    if (m_next < m_events.size()) {
        const std::uint64_t due = m_events[m_next].event.frame();
        until = std::min(m_end, (due + kSliceFrames - 1) / kSliceFrames * kSliceFrames);
    }
    if (m_maxSpan < until - m_start) until = m_start + m_maxSpan;
    const std::uint64_t frames = std::max<std::uint64_t>(until - m_start, 1);
    m_start += frames;
    return frames;
}

void SliceSchedule::finish()
{
    while (m_next < m_events.size()) apply(m_events[m_next++].event);
    NSRunLoop::mainRunLoop()->runPendingTasks();
}
