// The sine pass for CPUs with AVX2 (4-lane vector sine); compiled with -mavx2, chosen at run
// time by tonkelVoiceKernel.cpp. Any thread; callback-safe.
#if defined(__x86_64__)

#include "tonkelVoiceSineLoop.h"

void tonkelVoiceSinesAvx2(const TonkelVoiceChunk& chunk, UInt32 frames, Float32* buffer)
{
    tonkelVoiceSineLoop(chunk, frames, buffer);
}

#endif
