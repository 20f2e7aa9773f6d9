#include "output_pictures.h"

#include <algorithm>

#include <AudioToolbox/AudioOutputTap.h>

OutputPictures::OutputPictures(double sampleRate)
    : m_axis(40.0, 16000.0, kSpectrumBands, m_spectrum.binWidth(sampleRate), m_spectrum.bins())
{
}

void OutputPictures::show(HostOverlay& o)
{
    m_samples.assign(kSpectrumFrames, 0.0f);
    const std::size_t n = AudioOutputTap().readLatest(m_samples.data(), kSpectrumFrames);
    // Fewer than asked (the run has just begun): the newest at the end, silence before.
    std::rotate(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(n), m_samples.end());
    const std::size_t start = scopeTrigger(m_samples.data(), kSpectrumFrames, kScopeFrames);
    o.scope.assign(m_samples.begin() + static_cast<std::ptrdiff_t>(start),
                   m_samples.begin() + static_cast<std::ptrdiff_t>(start + kScopeFrames));
    m_spectrum.levels(m_samples.data(), m_levels);
    m_axis.gather(m_levels, o.spectrum);
    o.spectrumLowHz = m_axis.lowHz();
    o.spectrumHighHz = m_axis.highHz();
}
