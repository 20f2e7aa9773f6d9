// What a scope and a spectrum show of a stretch of output: where a scope's picture starts so
// that a steady tone stands still, the magnitude spectrum of the newest samples (the FFT is
// kissfft's), and a logarithmic frequency axis that gathers FFT bins into bands. No drawing:
// the window, the browser and the spectrogram share them. Main thread (or any one thread per
// object); not callback-safe (they allocate).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// The start of a `window`-sample picture in `samples` (count of them): at a rising zero
// crossing (a sample below zero followed by one at or above it) with the whole picture after
// it, the steepest such crossing within the last `window` candidates' reach (the same point of
// every period of a periodic signal), the newest among equals. Without any crossing, the
// newest picture: count - window. 0 when count < window.
std::size_t scopeTrigger(const float* samples, std::size_t count, std::size_t window);

// Magnitudes of a real signal's spectrum, Hann-windowed, scaled so that a full-scale sine
// reads 0 dB at its bin.
class SpectrumAnalyser {
public:
    // `size`: samples per transform, even (a power of two is fastest).
    explicit SpectrumAnalyser(std::size_t size = 4096);
    ~SpectrumAnalyser();
    SpectrumAnalyser(const SpectrumAnalyser&) = delete;
    SpectrumAnalyser& operator=(const SpectrumAnalyser&) = delete;

    std::size_t size() const { return m_size; }
    std::size_t bins() const { return m_size / 2 + 1; }
    // Hz between two bins at `sampleRate`.
    double binWidth(double sampleRate) const { return sampleRate / static_cast<double>(m_size); }

    // The spectrum of samples[0 .. size()), one level per bin (0 Hz to half the rate), in dB
    // (never below kFloorDb).
    void levels(const float* samples, std::vector<float>& db);
    // The same as powers (squared magnitudes, full-scale sine 1.0), for averaging.
    void powers(const float* samples, std::vector<float>& power);

    static constexpr float kFloorDb = -120.0f;

private:
    struct Fft;
    std::size_t m_size;
    std::unique_ptr<Fft> m_fft;
    std::vector<float> m_window;
    std::vector<float> m_input;
    float m_scale = 1.0f;  // 2 / (sum of the window): a full-scale sine's bin reads 1.0
};

// `bands` frequency bands evenly spaced in log frequency from `lowHz` to `highHz`; band 0 is
// the lowest. Each band takes the strongest bin inside it, or, where the band is narrower than
// a bin, the bin nearest its centre.
class LogFrequencyAxis {
public:
    LogFrequencyAxis(double lowHz, double highHz, std::size_t bands, double binWidth, std::size_t bins);

    std::size_t bands() const { return m_first.size(); }
    double lowHz() const { return m_low; }
    double highHz() const { return m_high; }
    // Where `hz` lies on the axis, 0 at lowHz to 1 at highHz (outside for outside).
    double position(double hz) const;
    double centre(std::size_t band) const;
    // The band that holds `hz` (clamped to the axis).
    std::size_t bandOf(double hz) const;

    // Per-bin values (levels or powers) to per-band values.
    void gather(const std::vector<float>& perBin, std::vector<float>& perBand) const;

private:
    double m_low, m_high;
    std::vector<std::size_t> m_first, m_last;  // bins [first, last] of each band
};

// Turns dB into 0..1 for drawing: `quietDb` and below are 0, 0 dB and above are 1.
float levelShade(float db, float quietDb = -90.0f);
