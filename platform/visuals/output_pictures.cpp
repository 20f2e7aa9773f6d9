#include "output_pictures.h"

#include <algorithm>

#include <AudioToolbox/AudioOutputTap.h>

OutputPictures::OutputPictures(double sampleRate)
    : m_axis(40.0, 16000.0, kSpectrumBands, m_spectrum.binWidth(sampleRate), m_spectrum.bins())
{
}

void OutputPictures::readTap(std::vector<float>& samples)
{
    samples.assign(kSpectrumFrames, 0.0f);
    const std::size_t n = AudioOutputTap().readLatest(samples.data(), kSpectrumFrames);
    // Fewer than asked (the run has just begun): the newest at the end, silence before.
    std::rotate(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n), samples.end());
}

void OutputPictures::show(HostOverlay& o)
{
    readTap(m_samples);
    show(o, m_samples);
}

void OutputPictures::show(HostOverlay& o, const std::vector<float>& samples)
{
    if (samples.size() != kSpectrumFrames) {  // not readTap's: no pictures rather than a wrong one
        o.scope.clear();
        o.spectrum.clear();
        return;
    }
    const std::size_t start = scopeTrigger(samples.data(), kSpectrumFrames, kScopeFrames);
    o.scope.assign(samples.begin() + static_cast<std::ptrdiff_t>(start),
                   samples.begin() + static_cast<std::ptrdiff_t>(start + kScopeFrames));
    m_spectrum.levels(samples.data(), m_levels);
    m_axis.gather(m_levels, o.spectrum);
    o.spectrumLowHz = m_axis.lowHz();
    o.spectrumHighHz = m_axis.highHz();
}
