// The sine pass's one loop, compiled once per instruction set (tonkelVoiceKernel.cpp for any
// x86-64, tonkelVoiceKernelAvx2.cpp for AVX2) with -fopenmp-simd, so that glibc's vector sines
// (_ZGVbN2v_sin, _ZGVdN4v_sin) compute it without fast-math. Include only from those two files.
#pragma once

#include <cmath>

#include "tonkelVoiceKernel.h"

// glibc declares its vector variants only under -ffast-math; this says the same without it.
// (Other C libraries, the web build's, have none: the loops then call the scalar sine.)
#if defined(__GLIBC__)
#pragma omp declare simd notinbranch
extern "C" double sin(double) noexcept;
#endif

// Internal linkage: each including file keeps its own copy, built for its own instruction set.
static inline void tonkelVoiceSineLoop(const TonkelVoiceChunk& chunk, UInt32 frames, Float32* buffer)
{
    const double* carrier = static_cast<const double*>(__builtin_assume_aligned(chunk.carrier, 64));
    const double* modulator = static_cast<const double*>(__builtin_assume_aligned(chunk.modulator, 64));
    const double* beta = static_cast<const double*>(__builtin_assume_aligned(chunk.beta, 64));
    alignas(64) double modulatorValue[kTonkelVoiceChunk];
    alignas(64) Float32 samples[kTonkelVoiceChunk];
    constexpr double kTwoPi = 6.283185307179586;

    // Whole vectors only: the vectorised loops then never leave a sample to a scalar tail.
    const UInt32 whole = (frames + kTonkelVoiceLanes - 1) / kTonkelVoiceLanes * kTonkelVoiceLanes;
    // Two loops, not one: fewer values stay live across each vector call (a tenth faster).
#pragma omp simd aligned(modulator, modulatorValue : 64)
    for (UInt32 i = 0; i < whole; i++) modulatorValue[i] = sin(kTwoPi * modulator[i]);
#pragma omp simd aligned(carrier, beta, modulatorValue, samples : 64)
    for (UInt32 i = 0; i < whole; i++)
        samples[i] = static_cast<Float32>(sin(kTwoPi * carrier[i] + beta[i] * modulatorValue[i]));

#pragma omp simd
    for (UInt32 i = 0; i < frames; i++) {
        buffer[2 * i] = samples[i];
        buffer[2 * i + 1] = samples[i];
    }
}
