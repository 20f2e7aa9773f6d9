// The voice's passes: the plain sample-by-sample reference (`scalar`), the variant for the
// target's base instruction set (`baseline` on x86-64: SSE2; `neon` on aarch64; `simd128` for
// WebAssembly SIMD), and the choice of the variant, made once when the program loads.
#include "tonkelVoiceKernel.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <Foundation/NSLogText.h>

#include "tonkelVoicePass.h"

float tonkelWrapPhase(float phase)
{
    // The single subtraction at the upper end keeps in-range phases (0 to 44100 Hz) exactly
    // where they would be; a phase that is still outside [0, 1] after it (a negative frequency,
    // or one above the rate) is brought back by whole cycles, because a single-precision phase
    // that runs away loses its pitch within seconds. One that is no number at all (a step past
    // the float range, or none) starts again from 0, so the voice sounds again as soon as the
    // parameters do.
    if (phase > 1.0f) phase -= 1.0f;
    if (phase < 0.0f || phase > 1.0f) phase -= std::floor(phase);
    if (!(phase >= 0.0f && phase <= 1.0f)) phase = 0.0f;
    return phase;
}

#if defined(__x86_64__)
void tonkelVoicePhasesAvx2(TonkelVoiceChunk& chunk, UInt32 frames, float* phaseC, float* phaseM);
void tonkelVoiceSinesAvx2(const TonkelVoiceChunk& chunk, UInt32 frames, Float32* buffer);
void tonkelVoiceSineValuesAvx2(const double* x, UInt32 count, double* out);
void tonkelVoicePhasesAvx512(TonkelVoiceChunk& chunk, UInt32 frames, float* phaseC, float* phaseM);
void tonkelVoiceSinesAvx512(const TonkelVoiceChunk& chunk, UInt32 frames, Float32* buffer);
void tonkelVoiceSineValuesAvx512(const double* x, UInt32 count, double* out);
#endif

namespace {

// ---- scalar: one sample at a time, nothing vectorised.

// Out of line, so that no compiler vectorises the loops that call it.
[[gnu::noinline]] double sineOfOne(double x)
{
    return tonkelSinInRange(x) ? tonkelSinReduced(x) : voiceSinOutside(x);
}

void phasesScalar(TonkelVoiceChunk& chunk, UInt32 frames, float* phaseC, float* phaseM)
{
    phasesInOrder(chunk.stepC, chunk.phaseC, frames, *phaseC);
    phasesInOrder(chunk.stepM, chunk.phaseM, frames, *phaseM);
    *phaseC = chunk.phaseC[frames];
    *phaseM = chunk.phaseM[frames];
}

void sinesScalar(const TonkelVoiceChunk& chunk, UInt32 frames, Float32* buffer)
{
    for (UInt32 i = 0; i < frames; i++) {
        const double modulator = sineOfOne(kTwoPi * static_cast<double>(chunk.phaseM[i]));
        const double angle = kTwoPi * static_cast<double>(chunk.phaseC[i]) + chunk.beta[i] * modulator;
        buffer[2 * i] = buffer[2 * i + 1] = static_cast<Float32>(sineOfOne(angle));
    }
}

void sineValuesScalar(const double* x, UInt32 count, double* out)
{
    for (UInt32 i = 0; i < count; i++) out[i] = sineOfOne(x[i]);
}

// ---- The target's base instruction set.

void phasesBase(TonkelVoiceChunk& chunk, UInt32 frames, float* phaseC, float* phaseM)
{
    phasesInRuns(chunk, frames, phaseC, phaseM);
}

void sinesBase(const TonkelVoiceChunk& chunk, UInt32 frames, Float32* buffer)
{
    sinesVectorised(chunk, frames, buffer);
}

void sineValuesBase(const double* x, UInt32 count, double* out)
{
    sineValuesVectorised(x, count, out);
}

#if defined(__x86_64__)
constexpr const char* kBaseName = "baseline";
#elif defined(__aarch64__)
constexpr const char* kBaseName = "neon";
#elif defined(__wasm_simd128__)
constexpr const char* kBaseName = "simd128";
#else
constexpr const char* kBaseName = "baseline";
#endif

// Best last: the load-time choice is the last one the CPU runs.
const TonkelVoiceVariant kVariants[] = {
    {"scalar", &phasesScalar, &sinesScalar, &sineValuesScalar},
    {kBaseName, &phasesBase, &sinesBase, &sineValuesBase},
#if defined(__x86_64__)
    {"avx2", &tonkelVoicePhasesAvx2, &tonkelVoiceSinesAvx2, &tonkelVoiceSineValuesAvx2},
    {"avx512", &tonkelVoicePhasesAvx512, &tonkelVoiceSinesAvx512, &tonkelVoiceSineValuesAvx512},
#endif
};
constexpr std::size_t kVariantCount = sizeof kVariants / sizeof kVariants[0];

bool cpuRuns(const TonkelVoiceVariant& variant)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (std::strcmp(variant.name, "avx2") == 0) return __builtin_cpu_supports("avx2");
    if (std::strcmp(variant.name, "avx512") == 0)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#endif
    (void)variant;
    return true;
}

const TonkelVoiceVariant* find(const char* name)
{
    for (const TonkelVoiceVariant& v : kVariants)
        if (std::strcmp(v.name, name) == 0) return &v;
    return nullptr;
}

// Constant-initialised, so that the base variant is in place before any constructor runs; the
// choice below happens during static initialisation, long before anything renders.
std::atomic<const TonkelVoiceVariant*> s_variant{&kVariants[1]};

std::string runnableNames()
{
    std::string names;
    for (const TonkelVoiceVariant& v : kVariants)
        if (cpuRuns(v)) names += (names.empty() ? "" : ", ") + std::string(v.name);
    return names;
}

// The program's name for messages, as its other messages give it; this runs before main.
const char* programName()
{
#if defined(__GLIBC__)
    return program_invocation_short_name;
#else
    return "tonkel";
#endif
}

bool chooseAtLoad()
{
    const char* forced = std::getenv("TONKEL_VOICE");
    if (forced != nullptr && *forced != '\0') {
        const TonkelVoiceVariant* v = find(forced);
        if (v == nullptr || !cpuRuns(*v)) {
            std::fprintf(stderr, "%s: TONKEL_VOICE=%s: %s; this machine runs: %s\n", programName(),
                         NSLogEscaped(forced).c_str(),
                         v == nullptr ? "no such voice variant" : "this CPU cannot run that voice variant",
                         runnableNames().c_str());
            std::exit(2);
        }
        s_variant.store(v, std::memory_order_relaxed);
        return true;
    }
    for (const TonkelVoiceVariant& v : kVariants)
        if (cpuRuns(v)) s_variant.store(&v, std::memory_order_relaxed);
    return true;
}

const bool s_chosen = chooseAtLoad();

}  // namespace

void tonkelVoicePass(TonkelVoiceChunk& chunk, UInt32 frames, float* phaseC, float* phaseM, Float32* buffer)
{
    const TonkelVoiceVariant* v = s_variant.load(std::memory_order_relaxed);
    v->phases(chunk, frames, phaseC, phaseM);
    v->sines(chunk, frames, buffer);
}

void tonkelVoiceSines(const TonkelVoiceChunk& chunk, UInt32 frames, Float32* buffer)
{
    s_variant.load(std::memory_order_relaxed)->sines(chunk, frames, buffer);
}

const TonkelVoiceVariant* tonkelVoiceVariants(std::size_t* count)
{
    *count = kVariantCount;
    return kVariants;
}

bool tonkelVoiceVariantRuns(const char* name)
{
    const TonkelVoiceVariant* v = find(name);
    return v != nullptr && cpuRuns(*v);
}

const char* tonkelVoiceVariantName()
{
    (void)s_chosen;
    return s_variant.load(std::memory_order_relaxed)->name;
}

bool tonkelSelectVoiceVariant(const char* name)
{
    const TonkelVoiceVariant* v = find(name);
    if (v == nullptr || !cpuRuns(*v)) return false;
    s_variant.store(v, std::memory_order_relaxed);
    return true;
}
