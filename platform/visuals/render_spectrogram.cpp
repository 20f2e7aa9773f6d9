#include "render_spectrogram.h"

#include <algorithm>

#include <AudioToolbox/AudioOutputTap.h>

#include "spectrogram_picture.h"

RenderSpectrogram::RenderSpectrogram(double sampleRate, std::uint64_t totalFrames)
    : m_spectrogram(sampleRate, totalFrames), m_buffer(8192)
{
    AudioOutputTap().reset();
    AudioOutputTapSetEnabled(true);
}

RenderSpectrogram::~RenderSpectrogram()
{
    AudioOutputTapSetEnabled(false);
}

void RenderSpectrogram::pad(std::uint64_t frames)
{
    std::fill(m_buffer.begin(), m_buffer.end(), 0.0f);
    while (frames > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, m_buffer.size()));
        m_spectrogram.add(m_buffer.data(), n);
        m_taken += n;
        frames -= n;
    }
}

void RenderSpectrogram::collect(std::uint64_t deviceFrames)
{
    const AudioSampleRing& tap = AudioOutputTap();
    for (;;) {
        std::uint64_t first = 0;
        const std::size_t n = tap.read(m_ringPosition, m_buffer.data(), m_buffer.size(), first);
        if (n == 0) break;
        // The host renders at most a batch between two calls, far less than the ring holds;
        // should samples ever be lost, silence keeps the time.
        if (first > m_ringPosition) {
            std::vector<float> keep(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(n));
            pad(first - m_ringPosition);
            std::copy(keep.begin(), keep.end(), m_buffer.begin());
        }
        m_spectrogram.add(m_buffer.data(), n);
        m_taken += n;
        m_ringPosition = first + n;
    }
    if (m_taken < deviceFrames) pad(deviceFrames - m_taken);
}

std::vector<std::uint8_t> RenderSpectrogram::png(const std::vector<double>& eventTimes, const std::string& fontPath)
{
    m_spectrogram.finish();
    return encodeSpectrogramPng(m_spectrogram, eventTimes, fontPath);
}
