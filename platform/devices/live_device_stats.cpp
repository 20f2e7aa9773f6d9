#include "live_device_stats.h"

#include <algorithm>
#include <bit>
#include <ctime>

#include <sys/resource.h>

namespace {

// The calling thread's CPU time: a system call, but no lock and no allocation.
UInt64 threadCpuNs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (UInt64)ts.tv_sec * 1000000000ull + (UInt64)ts.tv_nsec;
}

// Minor and major page faults of the calling thread so far (0 if they cannot be read): a
// system call, no lock.
UInt64 threadFaults()
{
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return (UInt64)usage.ru_minflt + (UInt64)usage.ru_majflt;
}

// Histogram bucket of a callback's time: 0 under 1 us, then one per power of two.
unsigned cycleBucket(UInt64 ns)
{
    const unsigned b = (unsigned)std::bit_width(ns / 1000);
    return std::min(b, LiveDeviceStats::kBuckets - 1);
}

void raiseMax(std::atomic<UInt64>& slot, UInt64 v)
{
    UInt64 old = slot.load(std::memory_order_relaxed);
    while (v > old && !slot.compare_exchange_weak(old, v, std::memory_order_relaxed)) {}
}

void lowerMin(std::atomic<UInt64>& slot, UInt64 v)
{
    UInt64 old = slot.load(std::memory_order_relaxed);
    while ((old == 0 || v < old) && !slot.compare_exchange_weak(old, v, std::memory_order_relaxed)) {}
}

}  // namespace

UInt64 liveNowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (UInt64)ts.tv_sec * 1000000000ull + (UInt64)ts.tv_nsec;
}

LiveDeviceMeter::Cycle LiveDeviceMeter::begin(bool xrun)
{
    const Cycle cycle{liveNowNs(), m_measure ? threadCpuNs() : 0, m_measure ? threadFaults() : 0};
    const UInt64 last = m_lastCallbackNs.exchange(cycle.start, std::memory_order_relaxed);
    if (last) {
        lowerMin(m_minPeriodNs, cycle.start - last);
        raiseMax(m_maxPeriodNs, cycle.start - last);
    }
    if (xrun) m_xruns.fetch_add(1, std::memory_order_relaxed);
    return cycle;
}

void LiveDeviceMeter::end(const Cycle& cycle)
{
    m_callbacks.fetch_add(1, std::memory_order_relaxed);
    const UInt64 cycleNs = liveNowNs() - cycle.start;
    const UInt64 cycleCpuNs = m_measure ? threadCpuNs() - cycle.startCpu : 0;
    raiseMax(m_worstCycleNs, cycleNs);
    m_cycleHistogram[cycleBucket(cycleNs)].fetch_add(1, std::memory_order_relaxed);
    const UInt64 faults = m_measure ? threadFaults() - cycle.startFaults : 0;
    if (faults) m_faultingCycles.fetch_add(1, std::memory_order_relaxed);
    // Only the render thread raises the worst CPU time, so the fault count beside it matches.
    if (cycleCpuNs > m_worstCycleCpuNs.load(std::memory_order_relaxed)) {
        m_worstCycleCpuNs.store(cycleCpuNs, std::memory_order_relaxed);
        m_worstCycleFaults.store(faults, std::memory_order_relaxed);
    }
}

LiveDeviceStats LiveDeviceMeter::stats() const
{
    LiveDeviceStats s;
    s.callbacks = m_callbacks.load();
    s.xruns = m_xruns.load();
    s.worstCycleNs = m_worstCycleNs.load();
    s.worstCycleCpuNs = m_worstCycleCpuNs.load();
    s.minPeriodNs = m_minPeriodNs.load();
    s.maxPeriodNs = m_maxPeriodNs.load();
    for (unsigned b = 0; b < LiveDeviceStats::kBuckets; b++) s.cycleHistogram[b] = m_cycleHistogram[b].load();
    s.faultingCycles = m_faultingCycles.load();
    s.worstCycleFaults = m_worstCycleFaults.load();
    return s;
}

void LiveDeviceMeter::reset()
{
    m_callbacks.store(0);
    for (auto& count : m_cycleHistogram) count.store(0);
    m_faultingCycles.store(0);
    m_worstCycleFaults.store(0);
    m_xruns.store(0);
    m_worstCycleNs.store(0);
    m_worstCycleCpuNs.store(0);
    m_minPeriodNs.store(0);
    m_maxPeriodNs.store(0);
}
