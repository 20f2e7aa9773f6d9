// What the live device's render thread measures around each callback, for benchmarks and
// tests: periods, xruns, the time a callback takes (by the wall clock and, when asked, by the
// thread's own CPU time and page faults) and a histogram of it.
#pragma once

#include <array>
#include <atomic>

#include <AudioToolbox/CoreAudioTypes.h>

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

// Callback-safe clock (a vDSO call, no lock): the monotonic clock in nanoseconds.
UInt64 liveNowNs();

// The counters behind LiveDeviceStats. begin() and end() bracket one callback on the render
// thread (callback-safe; with measureRenderThread they make system calls, so that is for
// benchmarks only); the rest any thread.
class LiveDeviceMeter {
public:
    explicit LiveDeviceMeter(bool measureRenderThread) : m_measure(measureRenderThread) {}

    struct Cycle {
        UInt64 start, startCpu, startFaults;
    };
    Cycle begin(bool xrun);
    void end(const Cycle& cycle);

    LiveDeviceStats stats() const;
    void reset();
    // Callbacks so far (the watchdog's pulse), and when the last one began (0: none since
    // forgetLastCallback, which a new stream calls).
    UInt64 callbacks() const { return m_callbacks.load(); }
    UInt64 lastCallbackNs() const { return m_lastCallbackNs.load(); }
    void forgetLastCallback() { m_lastCallbackNs.store(0); }

private:
    const bool m_measure;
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
};
