// The voice's sine pass. The voice works through a call in chunks: a strict scalar pass reads
// the parameters and advances the phases sample by sample, writing each sample's angle inputs
// here; this pass then evaluates the two double-precision sines per sample, vectorised.
#pragma once

#include <AudioToolbox/CoreAudioTypes.h>

// Frames per chunk: small enough for an audio thread's stack (the chunk's three arrays of
// doubles and the sine pass's own two arrays take about 9 KiB).
constexpr UInt32 kTonkelVoiceChunk = 256;
// The sine pass always runs whole vectors of this many samples, so that every sample goes
// through the same vector sine wherever it falls in a call (a scalar tail would round
// differently and make the output depend on how the stream is sliced).
constexpr UInt32 kTonkelVoiceLanes = 4;
static_assert(kTonkelVoiceChunk % kTonkelVoiceLanes == 0);

// One chunk's inputs, one entry per frame. Entries from the frame count up to the next
// multiple of kTonkelVoiceLanes must hold finite values (the scalar pass zeroes them).
struct TonkelVoiceChunk {
    alignas(64) double carrier[kTonkelVoiceChunk];    // phaseC, widened to double
    alignas(64) double modulator[kTonkelVoiceChunk];  // phaseM, widened to double
    alignas(64) double beta[kTonkelVoiceChunk];       // g_beta as read for that sample
};

// Frame i of buffer (both channels) = the float nearest
// sin(2 pi carrier[i] + beta[i] * sin(2 pi modulator[i])), in double, 2 pi being
// 6.283185307179586, for i < frames <= kTonkelVoiceChunk. Any thread; callback-safe.
void tonkelVoiceSines(const TonkelVoiceChunk& chunk, UInt32 frames, Float32* buffer);

// The variants of the sine pass: glibc's 2-lane vector sine (any x86-64) and its 4-lane AVX2 one.
enum class TonkelSineKernel { baseline, avx2 };
// The variant in use; the best one the CPU has is chosen when the program loads.
TonkelSineKernel tonkelSineKernel();
// Switches variant (benchmarks and tests); false, and no change, if the CPU lacks it.
// Main thread, while nothing renders; not callback-safe.
bool tonkelSelectSineKernel(TonkelSineKernel kernel);
