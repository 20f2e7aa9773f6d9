// The render path against its floor: (a) two libm sines in double per sample, the least the
// voice can cost; (b) the voice, tonkelCallback; (c) one whole render cycle (input pull,
// conversions in and out, gate, voice), all over 120-frame slices; beside them (d) what the
// output tap adds to a slice for the window, (e) what a render's spectrogram costs, and (f) the
// cycle's conversions alone, in each instruction set's form. The
// voice and the cycle run once per voice variant the CPU has. The last line is
// `cycle/floor ratio: R` for the
// variant chosen at run time, for scripts.
#include "../mo_audio.cpp"

#include <AudioToolbox/AudioOutputTap.h>
#include <AudioToolbox/AudioUnitInstance.h>
#include <benchmark/benchmark.h>

#include "build_note.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "visuals/spectrogram.h"
#include "tonkelViewController.h"
#include "tonkelVoiceKernel.h"

namespace {

constexpr UInt32 kSlice = 120;
constexpr double kNsPerSampleAtRate = 1e9 / 44100.0;

// The voice variants, by their index in the build's list.
const TonkelVoiceVariant* variantAt(std::size_t index)
{
    std::size_t count = 0;
    const TonkelVoiceVariant* all = tonkelVoiceVariants(&count);
    return index < count ? &all[index] : nullptr;
}

// (a) Two std::sin in double per sample, phases advanced as cheaply as possible.
void BM_Floor(benchmark::State& state)
{
    float out[2 * kSlice];
    double carrier = 0.01, modulator = 0.02;
    const double carrierStep = 6.283185307179586 * 440.0 / 44100.0;
    const double modulatorStep = 6.283185307179586 * 880.0 / 44100.0;
    for (auto _ : state) {
        for (UInt32 i = 0; i < kSlice; i++) {
            const float s = static_cast<float>(std::sin(carrier + std::sin(modulator)));
            out[2 * i] = out[2 * i + 1] = s;
            carrier += carrierStep;
            modulator += modulatorStep;
        }
        if (carrier > 1e6) carrier = modulator = 0.0;
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSlice);
}

bool selectKernel(benchmark::State& state)
{
    const TonkelVoiceVariant* variant = variantAt(static_cast<std::size_t>(state.range(0)));
    if (variant != nullptr && tonkelSelectVoiceVariant(variant->name)) return true;
    state.SkipWithError("this CPU cannot run the voice variant");
    return false;
}

// (b) The voice over 120-frame calls.
void BM_Voice(benchmark::State& state)
{
    if (!selectKernel(state)) return;
    Float32 buffer[2 * kSlice];
    for (auto _ : state) {
        tonkelCallback(buffer, kSlice, nullptr);
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSlice);
}

// The microphone: copies a prepared slice, as a device's input would.
struct SliceInput : OpaqueAudioComponentInstance {
    SInt32 samples[kSlice];
    SliceInput()
    {
        for (UInt32 i = 0; i < kSlice; i++) samples[i] = static_cast<SInt32>(i * 100003u % 16777216u) - 8388608;
    }
    OSStatus renderInput(AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                         AudioBufferList* ioData) override
    {
        for (UInt32 b = 0; b < ioData->mNumberBuffers; b++)
            std::memcpy(ioData->mBuffers[b].mData, samples, ioData->mBuffers[b].mDataByteSize);
        return noErr;
    }
};

// The cycle's conversions of the voice variant's instruction set (the base ones for `scalar`),
// so that each variant's cycle is what a CPU with just that instruction set runs.
void selectConversions(const char* variant)
{
    s_conversions = &kCycleConversions[0];
    for (const CycleConversions& c : kCycleConversions)
        if (std::strcmp(c.name, variant) == 0) s_conversions = &c;
}

// (c) One whole render cycle of 120 frames, as the I/O unit calls it.
void BM_Cycle(benchmark::State& state)
{
    if (!selectKernel(state)) return;
    selectConversions(tonkelVoiceVariantName());
    SliceInput input;
    MoAudioUnitInfo info;
    info.m_userBuffer = new Float32[info.m_maxFrames * 2];
    SInt32 left[kSlice], right[kSlice];
    MoAudio::m_info = &info;
    MoAudio::m_au = &input;
    MoAudio::m_callback = &audioCallback;
    MoAudio::m_bindle = nullptr;
    MoAudio::m_handleInput = true;
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp timeStamp{};
    for (auto _ : state) {
        AudioBufferList list{};
        list.mNumberBuffers = 2;
        list.mBuffers[0] = {1, kSlice * 4, left};
        list.mBuffers[1] = {1, kSlice * 4, right};
        timeStamp.mSampleTime += kSlice;
        benchmark::DoNotOptimize(SMALLRenderProc(nullptr, &flags, &timeStamp, 0, kSlice, &list));
        benchmark::ClobberMemory();
    }
    MoAudio::m_info = nullptr;
    MoAudio::m_au = nullptr;
    MoAudio::m_callback = nullptr;
    s_conversions = widestConversions();
    state.SetItemsProcessed(state.iterations() * kSlice);
}

// (f) The cycle's two conversions alone (8.24 to float and back), 120 frames, once per
// instruction set's form that the CPU runs.
void BM_Conversions(benchmark::State& state)
{
    s_conversions = &kCycleConversions[state.range(0)];
    SInt32 left[kSlice], right[kSlice];
    Float32 user[2 * kSlice];
    for (UInt32 i = 0; i < kSlice; i++) left[i] = right[i] = static_cast<SInt32>(i * 100003u % 16777216u) - 8388608;
    for (auto _ : state) {
        fixedToUser(left, right, user, kSlice);
        benchmark::ClobberMemory();
        userToFixed(user, left, right, kSlice);
        benchmark::ClobberMemory();
    }
    s_conversions = widestConversions();
    state.SetItemsProcessed(state.iterations() * kSlice);
}

// (d) The output tap: one slice of 8.24 output into the ring, as the unit does after a render.
void BM_Tap(benchmark::State& state)
{
    SInt32 out[kSlice];
    for (UInt32 i = 0; i < kSlice; i++) out[i] = static_cast<SInt32>(i * 100003u % 16777216u) - 8388608;
    AudioSampleRing& tap = AudioOutputTap();
    for (auto _ : state) {
        tap.writeFixed(out, kSlice);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSlice);
}

// (e) A render's spectrogram, fed a slice at a time (a ten-minute render's columns).
void BM_Spectrogram(benchmark::State& state)
{
    Spectrogram spectrogram(44100.0, 600 * 44100);
    float out[kSlice];
    for (UInt32 i = 0; i < kSlice; i++) out[i] = std::sin(0.1f * static_cast<float>(i));
    for (auto _ : state) {
        spectrogram.add(out, kSlice);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSlice);
}

// Each is repeated, the repetitions of all of them shuffled together (main turns that on), and
// judged by its fastest repetition in CPU time: the ratios are about the code, a busy machine
// only ever adds time, and shuffling spreads its bursts over all of them alike.
void repeated(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kNanosecond)->MinTime(0.05)->Repetitions(12)->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}
// One argument per variant of the build that this CPU runs.
void everyVariant(benchmark::internal::Benchmark* b)
{
    for (std::size_t i = 0; variantAt(i) != nullptr; i++)
        if (tonkelVoiceVariantRuns(variantAt(i)->name)) b->Arg(static_cast<int64_t>(i));
    repeated(b);
}

BENCHMARK(BM_Floor)->Apply(repeated);
BENCHMARK(BM_Voice)->Apply(everyVariant);
BENCHMARK(BM_Cycle)->Apply(everyVariant);
BENCHMARK(BM_Tap)->Apply(repeated);
BENCHMARK(BM_Spectrogram)->Apply(repeated);
BENCHMARK(BM_Conversions)->Apply([](benchmark::internal::Benchmark* b) {
    for (std::size_t i = 0; i < std::size(kCycleConversions); i++)
        if (cpuRunsConversions(kCycleConversions[i])) b->Arg(static_cast<int64_t>(i));
    repeated(b);
});

// Keeps each benchmark's fastest time per 120-frame slice, by name, for the summary.
class SummaryReporter : public BuildNoted<> {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                nsPerSlice[run.run_name.function_name +
                           (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nsPerSlice;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::string chosen = tonkelVoiceVariantName();
    // Shuffled repetitions unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    argc = count;
    argv = args.data();
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    tonkelSelectVoiceVariant(chosen.c_str());

    auto perSample = [&](const std::string& name) {
        auto it = reporter.nsPerSlice.find(name);
        return it == reporter.nsPerSlice.end() ? -1.0 : it->second / kSlice;
    };
    auto line = [](const char* what, double ns) {
        if (ns > 0) std::printf("%-34s %7.2f ns/sample, real-time factor %6.0f\n", what, ns, kNsPerSampleAtRate / ns);
    };

    const double floor = perSample("BM_Floor");
    std::printf("\n");
    line("(a) floor: two std::sin per sample", floor);
    std::string chosenArg;
    for (std::size_t i = 0; variantAt(i) != nullptr; i++) {
        const std::string arg = "/" + std::to_string(i);
        const std::string name = variantAt(i)->name;
        if (name == chosen) chosenArg = arg;
        const double voice = perSample("BM_Voice" + arg), cycle = perSample("BM_Cycle" + arg);
        if (voice <= 0 || cycle <= 0) {
            std::printf("%-34s not run: %s\n", ("    " + name).c_str(),
                        tonkelVoiceVariantRuns(name.c_str()) ? "left out by the filter" : "this CPU cannot run it");
            continue;
        }
        line(("(b) voice, " + name).c_str(), voice);
        line(("(c) 120-frame cycle, " + name).c_str(), cycle);
        if (floor > 0)
            std::printf("%-34s voice/floor %.2f, cycle/floor %.2f\n", ("    ratios, " + name).c_str(),
                        voice / floor, cycle / floor);
    }
    const double tap = perSample("BM_Tap"), spectrogram = perSample("BM_Spectrogram");
    line("(d) output tap, 120 frames", tap);
    line("(e) spectrogram of a render", spectrogram);
    for (std::size_t i = 0; i < std::size(kCycleConversions); i++)
        line(("(f) cycle's conversions, " + std::string(kCycleConversions[i].name)).c_str(),
             perSample("BM_Conversions/" + std::to_string(i)));
    std::printf("voice variant chosen at run time: %s\n", chosen.c_str());
    const double cycle = perSample("BM_Cycle" + chosenArg);
    if (floor <= 0 || cycle <= 0) {
        std::printf("cycle/floor ratio: n/a\n");
        return 1;
    }
    std::printf("cycle/floor ratio: %.2f\n", cycle / floor);
    return 0;
}
