// The passes' loops, compiled once per instruction set: the vectorised phase runs and sines
// (tonkelVoiceKernel.cpp with the target's base instruction set, tonkelVoiceKernelAvx2.cpp,
// tonkelVoiceKernelAvx512.cpp) and the plain sample-by-sample reference (tonkelVoiceKernel.cpp).
// Built with -fopenmp-simd, -ffp-contract=off and -fno-trapping-math (see CMakeLists.txt).
// Include only from those files.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tonkelVoiceKernel.h"
#include "tonkelVoiceSine.h"

// A target without vectors (WebAssembly without SIMD) runs these loops one by one, as it must;
// clang would warn for every loop that it could not vectorise.
#if defined(__clang__) && defined(__wasm__) && !defined(__wasm_simd128__)
#pragma clang diagnostic ignored "-Wpass-failed"
#endif

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A float's bits and back.
[[gnu::always_inline]] inline std::uint32_t bitsOf(float f) { return tonkel_sine::bitCast<std::uint32_t>(f); }
[[gnu::always_inline]] inline float floatOf(std::uint32_t bits) { return tonkel_sine::bitCast<float>(bits); }

// A NaN with the same bits on every machine (hardware NaNs differ in sign and payload).
inline double voiceSinOutside(double x)
{
    return std::isfinite(x) ? std::sin(x) : std::numeric_limits<double>::quiet_NaN();
}

// ---- Phases

// The phases one sample at a time, as the recurrence states them.
inline void phasesInOrder(const double* step, float* phase, UInt32 frames, float start)
{
    float p = start;
    for (UInt32 i = 0; i < frames; i++) {
        phase[i] = p;
        p = tonkelAdvancePhase(p, step[i]);
    }
    phase[frames] = p;
}

// Both phases one sample at a time, the two recurrences side by side.
inline void phasesInOrderBoth(TonkelVoiceChunk& chunk, UInt32 frames, float* phaseC, float* phaseM)
{
    float c = *phaseC, m = *phaseM;
    for (UInt32 i = 0; i < frames; i++) {
        chunk.phaseC[i] = c;
        chunk.phaseM[i] = m;
        c = tonkelAdvancePhase(c, chunk.stepC[i]);
        m = tonkelAdvancePhase(m, chunk.stepM[i]);
    }
    chunk.phaseC[frames] = *phaseC = c;
    chunk.phaseM[frames] = *phaseM = m;
}

// Runs shorter than this are left to the sample-by-sample steps.
constexpr UInt32 kMinRun = 8;

// The same phases, computed in runs. While a phase stays within one binade [2^e, 2^(e+1)) and
// its step stays the same, each advance adds the same float increment (phase and sum round on
// the same grid there), so a run is filled in at once from its first increment, up to where it
// would leave the binade. The guess is then checked against the recurrence itself, every
// sample with its own step, all independently (so vectorised): the run is kept up to its first
// wrong entry, and the recurrence goes on from there. Whatever the guess, the result is the
// recurrence's: a wrong guess only costs time.
struct PhaseStream {
    const double* step;
    float* phase;
    UInt32 i;  // phase[0 .. i - 1] are done; p is phase i's value
    float p;
};

// One sample's step of a stream, and the run that may follow it.
[[gnu::always_inline]] inline void stepInRuns(PhaseStream& stream, UInt32 frames)
{
    const float p = stream.p;
    UInt32 i = stream.i;
    stream.phase[i] = p;
    const float q = tonkelAdvancePhase(p, stream.step[i]);
    i++;
    stream.i = i;
    stream.p = q;
    const std::uint32_t exponent = bitsOf(p) >> 23;
    // Both positive, normal and in the same binade, and moving.
    if (frames - i < kMinRun || exponent != bitsOf(q) >> 23 || exponent == 0 ||
        exponent >= 255 || p == q)
        return;
    const float delta = q - p;  // exact: the two lie in one binade
    const float edge = floatOf((q > p ? exponent + 1 : exponent) << 23);
    const float room = (edge - q) / delta;
    const UInt32 run = room < static_cast<float>(frames - i) ? static_cast<UInt32>(room) : frames - i;
    if (run < kMinRun) return;
    float* guess = stream.phase + i;
#pragma omp simd
    for (UInt32 k = 0; k <= run; k++) guess[k] = q + static_cast<float>(k) * delta;
    // guess[k + 1] must be guess[k] advanced by its own sample's step. Only a sum that the
    // single wrap brings into [0, 1] counts; the guesses are positive.
    const double* s = stream.step + i;
    UInt32 wrong = 0;
#pragma omp simd reduction(+ : wrong)
    for (UInt32 k = 0; k < run; k++) {
        float t = static_cast<float>(static_cast<double>(guess[k]) + s[k]);
        t = t > 1.0f ? t - 1.0f : t;
        wrong += ((t != guess[k + 1]) | (t > 1.0f)) ? 1u : 0u;
    }
    UInt32 good = run;  // guess[0 .. good] are the recurrence's
    if (wrong != 0) {
        good = 0;
        while (good < run && tonkelAdvancePhase(guess[good], s[good]) == guess[good + 1]) good++;
    }
    stream.i = i + good;
    stream.p = guess[good];
}

// Runs pay where they are long, that is for small steps (tonkelPhaseRunsPay); for larger ones
// a cycle crosses its binades too fast and the sample-by-sample recurrence is quicker.
[[gnu::always_inline]] inline bool runsPay(const double* step)
{
    return tonkelPhaseRunsPay(step[0]);
}

// Both phases of a chunk: in runs where they pay, the two interleaved so that the processor
// overlaps their sample-by-sample steps.
inline void phasesInRuns(TonkelVoiceChunk& chunk, UInt32 frames, float* phaseC, float* phaseM)
{
    const bool carrierRuns = runsPay(chunk.stepC), modulatorRuns = runsPay(chunk.stepM);
    if (!carrierRuns && !modulatorRuns) {
        phasesInOrderBoth(chunk, frames, phaseC, phaseM);
        return;
    }
    PhaseStream c{chunk.stepC, chunk.phaseC, 0, *phaseC};
    PhaseStream m{chunk.stepM, chunk.phaseM, 0, *phaseM};
    if (!carrierRuns) {
        phasesInOrder(c.step, c.phase, frames, c.p);
        c.i = frames;
        c.p = c.phase[frames];
    }
    if (!modulatorRuns) {
        phasesInOrder(m.step, m.phase, frames, m.p);
        m.i = frames;
        m.p = m.phase[frames];
    }
    while (c.i < frames && m.i < frames) {
        stepInRuns(c, frames);
        stepInRuns(m, frames);
    }
    while (c.i < frames) stepInRuns(c, frames);
    while (m.i < frames) stepInRuns(m, frames);
    chunk.phaseC[frames] = *phaseC = c.p;
    chunk.phaseM[frames] = *phaseM = m.p;
}

// ---- Sines

// The voice's sine of every x[i], vectorised as in the passes.
inline void sineValuesVectorised(const double* x, UInt32 count, double* out)
{
#pragma omp simd
    for (UInt32 i = 0; i < count; i++) out[i] = tonkelSinReduced(x[i]);
    for (UInt32 i = 0; i < count; i++)
        if (!tonkelSinInRange(x[i])) out[i] = voiceSinOutside(x[i]);
}

// Both channels of frames [0, frames) from samples. With AVX-512 eight samples at a time, each
// taken twice by a shuffle, then the rest one by one: the compiler's own vectorisation of the
// loop below takes 16 samples an iteration there and leaves a 120-frame call's last 8 to
// one-by-one code, a sixth of the sines' time. Elsewhere that loop is as fast.
inline void writeFrames(const Float32* samples, UInt32 frames, Float32* buffer)
{
    UInt32 i = 0;
#if defined(__AVX512F__)
    typedef float Eight __attribute__((vector_size(32)));
    for (; i + 8 <= frames; i += 8) {
        Eight v;
        std::memcpy(&v, samples + i, sizeof v);
        const Eight low = __builtin_shufflevector(v, v, 0, 0, 1, 1, 2, 2, 3, 3);
        const Eight high = __builtin_shufflevector(v, v, 4, 4, 5, 5, 6, 6, 7, 7);
        std::memcpy(buffer + 2 * i, &low, sizeof low);
        std::memcpy(buffer + 2 * i + 8, &high, sizeof high);
    }
#endif
#pragma omp simd
    for (UInt32 k = i; k < frames; k++) {
        buffer[2 * k] = samples[k];
        buffer[2 * k + 1] = samples[k];
    }
}

// On x86-64 the sine loops run over doubles only, the arguments worked out in a loop before
// them: a loop that also reads or writes floats is vectorised at the floats' width, two vectors
// of doubles an iteration, whose temporaries overflow the 16 registers of SSE2 and AVX2 (g++
// 12, SSE2: 73 instructions a sine, 22 of them spills, against 56 and 12 so), and with AVX-512
// 16 samples an iteration leave a 120-frame call's last 8 to other code. The voice is 5 %
// (SSE2), 5 % (AVX2) and 10 % (AVX-512) faster so. Elsewhere (NEON, WebAssembly; not measured)
// the plain loops.
#if defined(__SSE2__)
#define TONKEL_SINES_OVER_DOUBLES 1
#endif

// The sines over the chunk, vectorised. Arguments beyond the exact reduction are rare (a huge
// modulation index): counted in the vector loop (a count in double, the loop's own width:
// every compiler and instruction set vectorises that, and a sum of ones is exact in any order)
// and redone one by one.
inline void sinesVectorised(const TonkelVoiceChunk& chunk, UInt32 frames, Float32* buffer)
{
    const float* carrier = chunk.phaseC;
    const float* modulator = chunk.phaseM;
    const double* beta = chunk.beta;
    alignas(64) double modulatorValue[kTonkelVoiceChunk];
    alignas(64) Float32 samples[kTonkelVoiceChunk];
#if defined(TONKEL_SINES_OVER_DOUBLES)
    alignas(64) double argument[kTonkelVoiceChunk];
#pragma omp simd
    for (UInt32 i = 0; i < frames; i++) argument[i] = kTwoPi * static_cast<double>(modulator[i]);
    double outside = 0.0;
#pragma omp simd reduction(+ : outside)
    for (UInt32 i = 0; i < frames; i++) {
        const double x = argument[i];
        modulatorValue[i] = tonkelSinReduced(x);
        outside += tonkelSinInRange(x) ? 0.0 : 1.0;
    }
#else
    double outside = 0.0;
#pragma omp simd reduction(+ : outside)
    for (UInt32 i = 0; i < frames; i++) {
        const double x = kTwoPi * static_cast<double>(modulator[i]);
        modulatorValue[i] = tonkelSinReduced(x);
        outside += tonkelSinInRange(x) ? 0.0 : 1.0;
    }
#endif
    if (outside != 0.0)
        for (UInt32 i = 0; i < frames; i++) {
            const double x = kTwoPi * static_cast<double>(modulator[i]);
            if (!tonkelSinInRange(x)) modulatorValue[i] = voiceSinOutside(x);
        }

#if defined(TONKEL_SINES_OVER_DOUBLES)
#pragma omp simd
    for (UInt32 i = 0; i < frames; i++)
        argument[i] = kTwoPi * static_cast<double>(carrier[i]) + beta[i] * modulatorValue[i];
    outside = 0.0;
#pragma omp simd reduction(+ : outside)
    for (UInt32 i = 0; i < frames; i++) {
        const double x = argument[i];
        argument[i] = tonkelSinReduced(x);  // now the carrier's sine
        outside += tonkelSinInRange(x) ? 0.0 : 1.0;
    }
#pragma omp simd
    for (UInt32 i = 0; i < frames; i++) samples[i] = static_cast<Float32>(argument[i]);
#else
    outside = 0.0;
#pragma omp simd reduction(+ : outside)
    for (UInt32 i = 0; i < frames; i++) {
        const double x = kTwoPi * static_cast<double>(carrier[i]) + beta[i] * modulatorValue[i];
        samples[i] = static_cast<Float32>(tonkelSinReduced(x));
        outside += tonkelSinInRange(x) ? 0.0 : 1.0;
    }
#endif
    if (outside != 0.0)
        for (UInt32 i = 0; i < frames; i++) {
            const double x = kTwoPi * static_cast<double>(carrier[i]) + beta[i] * modulatorValue[i];
            if (!tonkelSinInRange(x)) samples[i] = static_cast<Float32>(voiceSinOutside(x));
        }
    writeFrames(samples, frames, buffer);
}

}  // namespace
