// The sine pass: the baseline variant (any x86-64: 2-lane vector sine) and the choice of the
// variant, made once when the program loads.
#include "tonkelVoiceKernel.h"

#include <atomic>

#include "tonkelVoiceSineLoop.h"

#if defined(__x86_64__)
void tonkelVoiceSinesAvx2(const TonkelVoiceChunk& chunk, UInt32 frames, Float32* buffer);
#endif

namespace {

using SinePass = void (*)(const TonkelVoiceChunk&, UInt32, Float32*);

void sinesBaseline(const TonkelVoiceChunk& chunk, UInt32 frames, Float32* buffer)
{
    tonkelVoiceSineLoop(chunk, frames, buffer);
}

bool cpuHas(TonkelSineKernel kernel)
{
    if (kernel == TonkelSineKernel::baseline) return true;
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

SinePass passFor(TonkelSineKernel kernel)
{
#if defined(__x86_64__)
    if (kernel == TonkelSineKernel::avx2) return &tonkelVoiceSinesAvx2;
#endif
    return &sinesBaseline;
}

// Constant-initialised, so the baseline is in place before any constructor runs; the upgrade
// below happens during static initialisation, long before anything renders.
std::atomic<SinePass> s_pass{&sinesBaseline};
std::atomic<TonkelSineKernel> s_kernel{TonkelSineKernel::baseline};

const bool s_upgraded = tonkelSelectSineKernel(TonkelSineKernel::avx2);

}  // namespace

void tonkelVoiceSines(const TonkelVoiceChunk& chunk, UInt32 frames, Float32* buffer)
{
    s_pass.load(std::memory_order_relaxed)(chunk, frames, buffer);
}

TonkelSineKernel tonkelSineKernel()
{
    (void)s_upgraded;
    return s_kernel.load(std::memory_order_relaxed);
}

bool tonkelSelectSineKernel(TonkelSineKernel kernel)
{
    if (!cpuHas(kernel)) return false;
    s_pass.store(passFor(kernel), std::memory_order_relaxed);
    s_kernel.store(kernel, std::memory_order_relaxed);
    return true;
}
