// The voice variants this CPU runs, for the tests that compare them.
#pragma once

#include <cstddef>
#include <vector>

#include "tonkelVoiceKernel.h"

inline std::vector<const TonkelVoiceVariant*> runnableVoiceVariants()
{
    std::size_t count = 0;
    const TonkelVoiceVariant* all = tonkelVoiceVariants(&count);
    std::vector<const TonkelVoiceVariant*> variants;
    for (std::size_t i = 0; i < count; i++)
        if (tonkelVoiceVariantRuns(all[i].name)) variants.push_back(&all[i]);
    return variants;
}
