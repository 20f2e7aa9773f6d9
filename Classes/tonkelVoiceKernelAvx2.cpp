// The voice's passes for CPUs with AVX2; compiled with -mavx2 (and no FMA: the same arithmetic
// as every other variant), chosen at run time by tonkelVoiceKernel.cpp. Any thread;
// callback-safe.
#if defined(__x86_64__)

#include "tonkelVoicePass.h"

void tonkelVoicePhasesAvx2(TonkelVoiceChunk& chunk, UInt32 frames, float* phaseC, float* phaseM)
{
    phasesInRuns(chunk, frames, phaseC, phaseM);
}

void tonkelVoiceSinesAvx2(const TonkelVoiceChunk& chunk, UInt32 frames, Float32* buffer)
{
    sinesVectorised(chunk, frames, buffer);
}

void tonkelVoiceSineValuesAvx2(const double* x, UInt32 count, double* out)
{
    sineValuesVectorised(x, count, out);
}

#endif
