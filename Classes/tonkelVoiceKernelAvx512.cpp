// The voice's passes for CPUs with AVX-512 (F and DQ); compiled with -mavx512f -mavx512dq and
// 512-bit vectors, never contracting into fused multiply-adds (the same arithmetic as every
// other variant), chosen at run time by tonkelVoiceKernel.cpp. Any thread; callback-safe.
#if defined(__x86_64__)

#include "tonkelVoicePass.h"

void tonkelVoicePhasesAvx512(TonkelVoiceChunk& chunk, UInt32 frames, float* phaseC, float* phaseM)
{
    phasesInRuns(chunk, frames, phaseC, phaseM);
}

void tonkelVoiceSinesAvx512(const TonkelVoiceChunk& chunk, UInt32 frames, Float32* buffer)
{
    sinesVectorised(chunk, frames, buffer);
}

void tonkelVoiceSineValuesAvx512(const double* x, UInt32 count, double* out)
{
    sineValuesVectorised(x, count, out);
}

#endif
