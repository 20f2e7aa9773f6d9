#include "spectrogram.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::size_t kTransform = 4096;  // 93 ms at 44100 Hz, 10.8 Hz a bin
constexpr std::uint64_t kMaxHop = 2048;   // half a transform: every sample is looked at

}  // namespace

Spectrogram::Spectrogram(double sampleRate, std::uint64_t totalFrames, int columns, int bands)
    : m_rate(sampleRate),
      m_total(totalFrames),
      // A render of no frames has no column: its picture is the axes alone.
      m_columns(static_cast<int>(std::min<std::uint64_t>(totalFrames, static_cast<std::uint64_t>(columns)))),
      m_bands(bands),
      m_fft(kTransform),
      m_axis(kLowHz, std::min(kHighHz, sampleRate / 2), static_cast<std::size_t>(bands), m_fft.binWidth(sampleRate),
             m_fft.bins()),
      m_hop(std::clamp<std::uint64_t>(totalFrames / static_cast<std::uint64_t>(std::max(m_columns, 1)), 1, kMaxHop)),
      m_history(kTransform, 0.0f),
      m_sum(static_cast<std::size_t>(bands), 0.0),
      m_levels(static_cast<std::size_t>(m_columns) * static_cast<std::size_t>(bands), SpectrumAnalyser::kFloorDb)
{
}

void Spectrogram::add(const float* samples, std::size_t count)
{
    if (m_finished) return;
    const std::size_t half = kTransform / 2;
    while (count > 0 && m_received < m_total) {
        // Take samples up to the point where the next spectrum can be made.
        const std::uint64_t needed = m_nextCentre + half;  // received needed for the next transform
        std::uint64_t take = needed > m_received ? needed - m_received : 0;
        take = std::min<std::uint64_t>({take, count, m_total - m_received});
        if (take > 0) {
            const std::size_t n = static_cast<std::size_t>(take);
            if (n >= kTransform) {
                std::copy(samples + (n - kTransform), samples + n, m_history.begin());
            } else {
                std::copy(m_history.begin() + static_cast<std::ptrdiff_t>(n), m_history.end(), m_history.begin());
                std::copy(samples, samples + n, m_history.end() - static_cast<std::ptrdiff_t>(n));
            }
            samples += n;
            count -= n;
            m_received += take;
        }
        if (m_received >= m_nextCentre + half) transform();
    }
}

void Spectrogram::transform()
{
    // m_history ends at m_nextCentre + half: centred on m_nextCentre.
    m_fft.powers(m_history.data(), m_power);
    m_axis.gather(m_power, m_bandPower);
    const int column = static_cast<int>(std::min<std::uint64_t>(
        m_nextCentre * static_cast<std::uint64_t>(m_columns) / std::max<std::uint64_t>(m_total, 1),
        static_cast<std::uint64_t>(m_columns - 1)));
    closeColumnsBefore(column);
    for (std::size_t b = 0; b < m_sum.size(); ++b) m_sum[b] += m_bandPower[b];
    ++m_sumCount;
    m_nextCentre += m_hop;
}

void Spectrogram::closeColumnsBefore(int column)
{
    while (m_openColumn < column) {
        float* out = &m_levels[static_cast<std::size_t>(m_openColumn) * static_cast<std::size_t>(m_bands)];
        if (m_sumCount > 0) {
            for (int b = 0; b < m_bands; ++b)
                out[b] = std::max(SpectrumAnalyser::kFloorDb,
                                  10.0f * std::log10(static_cast<float>(std::max(m_sum[b] / m_sumCount, 1e-30))));
        } else if (m_openColumn > 0) {
            // A column no spectrum's centre fell in (a very short render): its neighbour's.
            std::copy(out - m_bands, out, out);
        }
        std::fill(m_sum.begin(), m_sum.end(), 0.0);
        m_sumCount = 0;
        ++m_openColumn;
    }
}

void Spectrogram::finish()
{
    if (m_finished) return;
    const std::vector<float> silence(4096, 0.0f);
    while (m_received < m_total) add(silence.data(), silence.size());
    // The spectra centred in the last half transform, with silence after the end.
    std::size_t half = kTransform / 2;
    while (m_nextCentre < m_total) {
        const std::uint64_t missing = m_nextCentre + half - m_received;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(missing, kTransform));
        std::copy(m_history.begin() + static_cast<std::ptrdiff_t>(n), m_history.end(), m_history.begin());
        std::fill(m_history.end() - static_cast<std::ptrdiff_t>(n), m_history.end(), 0.0f);
        m_received += n;
        transform();
    }
    closeColumnsBefore(m_columns);
    m_finished = true;
}

float Spectrogram::level(int column, int band) const
{
    return m_levels[static_cast<std::size_t>(column) * static_cast<std::size_t>(m_bands) + static_cast<std::size_t>(band)];
}

int Spectrogram::brightestBand(int column) const
{
    const float* row = &m_levels[static_cast<std::size_t>(column) * static_cast<std::size_t>(m_bands)];
    return static_cast<int>(std::max_element(row, row + m_bands) - row);
}

double Spectrogram::columnTime(int column) const
{
    return (static_cast<double>(column) + 0.5) * seconds() / m_columns;
}
