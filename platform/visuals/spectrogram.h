// The spectrogram of a whole render, built while it renders: a fixed number of columns across
// the performance's length, each the average power of the short spectra whose centres fall in
// it, in bands of log frequency. Memory is columns x bands, whatever the length. No drawing
// (spectrogram_picture draws it). One thread; not callback-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "signal_view.h"

class Spectrogram {
public:
    static constexpr int kDefaultColumns = 1600;
    static constexpr int kDefaultBands = 360;
    static constexpr double kLowHz = 30.0;
    static constexpr double kHighHz = 20000.0;

    // For `totalFrames` frames at `sampleRate`; fewer columns for a render shorter than that
    // many frames (none for a render of none).
    Spectrogram(double sampleRate, std::uint64_t totalFrames, int columns = kDefaultColumns,
                int bands = kDefaultBands);

    // The next samples of the performance, in order. Samples past totalFrames are ignored.
    void add(const float* samples, std::size_t count);
    // Pads the end with silence up to totalFrames and completes every column.
    void finish();

    int columns() const { return m_columns; }
    int bands() const { return m_bands; }
    double sampleRate() const { return m_rate; }
    std::uint64_t totalFrames() const { return m_total; }
    double seconds() const { return static_cast<double>(m_total) / m_rate; }
    const LogFrequencyAxis& axis() const { return m_axis; }

    // A column's level in dB in `band` (0 the lowest); after finish().
    float level(int column, int band) const;
    // The band with the highest level in a column.
    int brightestBand(int column) const;
    // The time at a column's centre, seconds.
    double columnTime(int column) const;

private:
    void transform();  // one short spectrum, centred at m_nextCentre
    void closeColumnsBefore(int column);

    double m_rate;
    std::uint64_t m_total;
    int m_columns, m_bands;
    SpectrumAnalyser m_fft;
    LogFrequencyAxis m_axis;
    std::uint64_t m_hop;         // frames between two short spectra
    std::vector<float> m_history;  // the last m_fft.size() samples, oldest first
    std::uint64_t m_received = 0;  // samples taken so far
    std::uint64_t m_nextCentre = 0;
    std::vector<float> m_power, m_bandPower;
    std::vector<double> m_sum;     // the open column's summed band powers
    int m_sumCount = 0;
    int m_openColumn = 0;
    std::vector<float> m_levels;   // columns x bands, dB
    bool m_finished = false;
};
