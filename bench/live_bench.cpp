// The live device against a JACK server for a minute: the period jitter, the xruns and the
// worst time spent in one callback (the render cycle with the voice) as a fraction of the
// 120-frame budget, while another thread writes the synthesis parameters at 1 kHz.
// TONKEL_BENCH_SECONDS sets the measured time (default 60); the first second is not counted.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "build_note.h"

#include <AudioToolbox/AudioSessionHost.h>

#include "devices/live_device.h"
#include "mo_audio.h"
#include "tonkelViewController.h"

namespace {

constexpr double kBudgetNs = 120.0 / 44100.0 * 1e9;  // 2.72 ms

double seconds()
{
    const char* s = std::getenv("TONKEL_BENCH_SECONDS");
    return s ? std::atof(s) : 60.0;
}

// Writes every parameter a thousand times a second, sweeping them so that nothing is constant.
void writeParameters(std::atomic<bool>& running)
{
    auto next = std::chrono::steady_clock::now();
    for (long n = 0; running.load(); n++) {
        const double phase = (double)n / 1000.0;
        g_fc.store(220.0 + 200.0 * std::sin(phase));
        g_fm.store(110.0 + 90.0 * std::cos(0.7 * phase));
        g_fcOffset.store((double)(n % 320));
        g_fmOffset.store((double)(n % 480));
        g_beta.store(5.0 + 5.0 * std::sin(0.3 * phase));
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
    }
}

void BM_LiveStream(benchmark::State& state)
{
    LiveDeviceOptions options;
    options.api = "jack";
    options.clientName = "tonkel-bench-live";
    options.measureRenderThread = true;
    auto device = std::make_shared<LiveDevice>(std::nullopt, options);
    std::string error;
    if (!device->ready(error)) {
        state.SkipWithError(("no JACK server: " + error).c_str());
        return;
    }
    AudioSessionHostSetDevice(device);
    if (!MoAudio::init(44100.0, 120, 2) || !MoAudio::start(audioCallback, nullptr)) {
        state.SkipWithError("cannot start the audio module on the JACK server");
        return;
    }
    std::atomic<bool> running{true};
    std::thread writer(writeParameters, std::ref(running));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // ports connect, the stream settles

    LiveDeviceStats s{};
    for (auto _ : state) {
        device->resetStats();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds()));
        s = device->stats();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    running.store(false);
    writer.join();
    MoAudio::stop();

    const double periodNs = device->periodFrames() / 44100.0 * 1e9;
    state.counters["xruns"] = (double)s.xruns;
    state.counters["callbacks"] = (double)s.callbacks;
    state.counters["period_ms"] = periodNs / 1e6;
    state.counters["min_period_ms"] = s.minPeriodNs / 1e6;
    state.counters["max_period_ms"] = s.maxPeriodNs / 1e6;
    state.counters["worst_cycle_us"] = s.worstCycleNs / 1e3;
    state.counters["worst_cycle_of_budget_pct"] = 100.0 * s.worstCycleNs / kBudgetNs;
    state.counters["worst_cycle_cpu_us"] = s.worstCycleCpuNs / 1e3;
    state.counters["worst_cycle_cpu_of_budget_pct"] = 100.0 * s.worstCycleCpuNs / kBudgetNs;
    std::printf("period %u frames (%.3f ms); between callbacks %.3f .. %.3f ms\n", device->periodFrames(),
                periodNs / 1e6, s.minPeriodNs / 1e6, s.maxPeriodNs / 1e6);
    std::printf("xruns: %llu\n", (unsigned long long)s.xruns);
    std::printf("worst cycle: %.1f us = %.2f %% of the %.2f ms budget (wall clock, preemption included)\n",
                s.worstCycleNs / 1e3, 100.0 * s.worstCycleNs / kBudgetNs, kBudgetNs / 1e6);
    std::printf("worst cycle: %.1f us = %.2f %% of the budget (the render thread's CPU time)\n",
                s.worstCycleCpuNs / 1e3, 100.0 * s.worstCycleCpuNs / kBudgetNs);
    std::printf("page faults: in %llu callbacks; %llu in the one longest by CPU time\n",
                (unsigned long long)s.faultingCycles, (unsigned long long)s.worstCycleFaults);
    std::printf("callbacks by wall-clock time:\n");
    for (unsigned b = 0; b < LiveDeviceStats::kBuckets; b++) {
        if (!s.cycleHistogram[b]) continue;
        const double lo = b ? std::ldexp(1.0, (int)b - 1) : 0.0;
        std::printf("  %6.0f us and up: %llu\n", lo, (unsigned long long)s.cycleHistogram[b]);
    }
    state.counters["faulting_callbacks"] = (double)s.faultingCycles;
}

}  // namespace

BENCHMARK(BM_LiveStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
int main(int argc, char** argv) { return runBenchmarksBuildNoted(argc, argv); }
