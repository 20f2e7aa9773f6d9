// The voice's inner passes. The voice works through a call in chunks: a reading pass takes
// every parameter afresh for each sample and stores each sample's phase steps and modulation
// index here; the variant in use then advances the single-precision phases over the chunk,
// exactly as the sample-by-sample recurrence does, and evaluates the two double sines per
// sample. Every variant gives the same bits: they differ only in the instruction set the
// compiler had for the same plain arithmetic.
#pragma once

#include <cstddef>

#include <AudioToolbox/CoreAudioTypes.h>

// Frames per chunk: small enough for an audio thread's stack (the chunk and the passes' own
// arrays take about 12 KiB, 14 on x86-64).
constexpr UInt32 kTonkelVoiceChunk = 256;

// One chunk, one entry per frame.
struct TonkelVoiceChunk {
    alignas(64) double stepC[kTonkelVoiceChunk];  // (g_fc + g_fcOffset) / 44100, as read for that sample
    alignas(64) double stepM[kTonkelVoiceChunk];  // (g_fm + g_fmOffset) / 44100
    alignas(64) double beta[kTonkelVoiceChunk];   // g_beta
    // The phases before each sample's advance, and after the last (written by the pass).
    alignas(64) float phaseC[kTonkelVoiceChunk + 1];
    alignas(64) float phaseM[kTonkelVoiceChunk + 1];
};

// One sample's advance of a phase by `step` cycles: the float nearest phase + step (in
// double), then the wrap. Inline so that every pass computes it alike.
float tonkelWrapPhase(float phase);
inline float tonkelAdvancePhase(float phase, double step)
{
    phase = static_cast<float>(static_cast<double>(phase) + step);
    // Within [0, 1], the common case, the wrap changes nothing: one range test decides.
    if (!(phase >= 0.0f && phase <= 1.0f)) [[unlikely]]
        phase = tonkelWrapPhase(phase);
    return phase;
}

// Phases whose step is below this (344 Hz) are quicker in runs (see tonkelVoicePass.h); above
// it, one sample at a time. Either way they are the recurrence's: this only chooses the faster
// way, per chunk and phase.
constexpr double kTonkelPhaseRunsBelow = 0x1p-7;
inline bool tonkelPhaseRunsPay(double step)
{
    return step > -kTonkelPhaseRunsBelow && step < kTonkelPhaseRunsBelow;
}

// One variant of the passes.
struct TonkelVoiceVariant {
    const char* name;
    // Advances *phaseC and *phaseM over `frames` samples of `chunk` (its steps), writing
    // chunk.phaseC and chunk.phaseM.
    void (*phases)(TonkelVoiceChunk& chunk, UInt32 frames, float* phaseC, float* phaseM);
    // Frame i of buffer (both channels) = the float nearest
    // sin(2 pi phaseC[i] + beta[i] * sin(2 pi phaseM[i])), in double, 2 pi being
    // 6.283185307179586, for i < frames <= kTonkelVoiceChunk.
    void (*sines)(const TonkelVoiceChunk& chunk, UInt32 frames, Float32* buffer);
    // out[i] = the voice's sine of x[i] in double, for i < count, as this variant's passes take
    // it: for the tests, which compare the variants' doubles (rounding to float hides nearly
    // every difference in their last bits).
    void (*sineValues)(const double* x, UInt32 count, double* out);
};

// Advances the phases and writes the samples of one chunk with the variant in use. Any thread;
// callback-safe.
void tonkelVoicePass(TonkelVoiceChunk& chunk, UInt32 frames, float* phaseC, float* phaseM, Float32* buffer);

// Only the samples of one chunk whose phases are already in place (chunk.phaseC and
// chunk.phaseM), with the variant in use: for a caller that advanced them sample by sample
// itself. Any thread; callback-safe.
void tonkelVoiceSines(const TonkelVoiceChunk& chunk, UInt32 frames, Float32* buffer);

// The variants this build has, those the CPU cannot run included (`count` set to how many).
const TonkelVoiceVariant* tonkelVoiceVariants(std::size_t* count);
// True if this CPU runs the variant of that name.
bool tonkelVoiceVariantRuns(const char* name);
// The variant in use: the best one the CPU has, chosen when the program loads, or the one the
// environment variable TONKEL_VOICE names (an unknown or unrunnable name ends the program at
// load time with a message and exit status 2).
const char* tonkelVoiceVariantName();
// Switches variant (benchmarks and tests); false, and no change, if the name is unknown or the
// CPU cannot run it. Main thread, while nothing renders; not callback-safe.
bool tonkelSelectVoiceVariant(const char* name);
