#include "signal_view.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

// The page's build has kissfft's C++ header, not its library: the same transform, its own
// rounding (the page's spectrum is the window's within a hair).
#ifdef __EMSCRIPTEN__
#include <complex>
#include <kissfft.hh>
#else
#include <kiss_fftr.h>
#endif

std::size_t scopeTrigger(const float* samples, std::size_t count, std::size_t window)
{
    if (count < window || window == 0) return 0;
    const std::size_t latest = count - window;  // the newest start with the whole picture
    // Look back one picture's length: a periodic signal shorter than it repeats in there.
    const std::size_t earliest = latest >= window ? latest - window : 0;
    std::size_t best = latest;
    float bestRise = -1.0f;
    for (std::size_t i = std::max<std::size_t>(earliest, 1); i <= latest; ++i) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            const float rise = samples[i] - samples[i - 1];
            // Within a hair of each other two crossings count as equal; the newer wins.
            if (rise >= bestRise * (1.0f - 1e-3f)) {
                best = i;
                bestRise = std::max(rise, bestRise);
            }
        }
    }
    return best;
}

#ifdef __EMSCRIPTEN__
struct SpectrumAnalyser::Fft {
    // The real transform as a complex one of half the size.
    explicit Fft(std::size_t size) : fft(size / 2, false), out(size / 2) {}
    kissfft<float> fft;
    std::vector<std::complex<float>> out;
};
#else
struct SpectrumAnalyser::Fft {
    explicit Fft(std::size_t) {}
    kiss_fftr_cfg cfg = nullptr;
    std::vector<kiss_fft_cpx> out;
    ~Fft() { kiss_fftr_free(cfg); }
};
#endif

SpectrumAnalyser::SpectrumAnalyser(std::size_t size) : m_size(size)
{
    if (size < 2 || size % 2 != 0) throw std::invalid_argument("spectrum size must be even");
    m_fft = std::make_unique<Fft>(size);
#ifndef __EMSCRIPTEN__
    m_fft->cfg = kiss_fftr_alloc(static_cast<int>(size), 0, nullptr, nullptr);
    if (!m_fft->cfg) throw std::bad_alloc();
    m_fft->out.resize(bins());
#endif
    m_window.resize(size);
    m_input.resize(size);
    double sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        m_window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / size));
        sum += m_window[i];
    }
    m_scale = static_cast<float>(2.0 / sum);
}

SpectrumAnalyser::~SpectrumAnalyser() = default;

void SpectrumAnalyser::powers(const float* samples, std::vector<float>& power)
{
    for (std::size_t i = 0; i < m_size; ++i) m_input[i] = samples[i] * m_window[i];
    power.resize(bins());
#ifdef __EMSCRIPTEN__
    m_fft->fft.transform_real(m_input.data(), m_fft->out.data());
    const std::size_t half = m_size / 2;
    for (std::size_t k = 0; k < bins(); ++k) {
        // Bin 0 and the half rate's bin come packed in the first value.
        const std::complex<float> v = k == 0      ? std::complex<float>(m_fft->out[0].real(), 0.0f)
                                      : k == half ? std::complex<float>(m_fft->out[0].imag(), 0.0f)
                                                  : m_fft->out[k];
        const float re = v.real() * m_scale, im = v.imag() * m_scale;
        power[k] = re * re + im * im;
    }
#else
    kiss_fftr(m_fft->cfg, m_input.data(), m_fft->out.data());
    for (std::size_t k = 0; k < bins(); ++k) {
        const float re = m_fft->out[k].r * m_scale, im = m_fft->out[k].i * m_scale;
        power[k] = re * re + im * im;
    }
#endif
}

void SpectrumAnalyser::levels(const float* samples, std::vector<float>& db)
{
    powers(samples, db);
    for (float& v : db) v = std::max(kFloorDb, 10.0f * std::log10(std::max(v, 1e-30f)));
}

LogFrequencyAxis::LogFrequencyAxis(double lowHz, double highHz, std::size_t bands, double binWidth,
                                   std::size_t bins)
    : m_low(lowHz), m_high(highHz), m_first(bands), m_last(bands)
{
    const auto binAt = [&](double hz) {
        return static_cast<std::size_t>(std::clamp(hz / binWidth, 0.0, static_cast<double>(bins - 1)));
    };
    for (std::size_t b = 0; b < bands; ++b) {
        const double lo = m_low * std::pow(m_high / m_low, static_cast<double>(b) / bands);
        const double hi = m_low * std::pow(m_high / m_low, static_cast<double>(b + 1) / bands);
        std::size_t first = static_cast<std::size_t>(std::ceil(lo / binWidth));
        std::size_t last = hi / binWidth > 0 ? static_cast<std::size_t>(std::ceil(hi / binWidth)) - 1 : 0;
        if (first > last || first >= bins) {
            first = last = binAt(std::sqrt(lo * hi) + 0.5 * binWidth);  // the bin nearest the centre
        }
        m_first[b] = std::min(first, bins - 1);
        m_last[b] = std::min(last, bins - 1);
    }
}

double LogFrequencyAxis::position(double hz) const
{
    return std::log(hz / m_low) / std::log(m_high / m_low);
}

double LogFrequencyAxis::centre(std::size_t band) const
{
    return m_low * std::pow(m_high / m_low, (static_cast<double>(band) + 0.5) / static_cast<double>(bands()));
}

std::size_t LogFrequencyAxis::bandOf(double hz) const
{
    if (!(hz > m_low)) return 0;
    const double p = position(hz) * static_cast<double>(bands());
    return std::min(bands() - 1, static_cast<std::size_t>(std::max(0.0, p)));
}

void LogFrequencyAxis::gather(const std::vector<float>& perBin, std::vector<float>& perBand) const
{
    perBand.resize(bands());
    for (std::size_t b = 0; b < bands(); ++b) {
        float best = perBin[m_first[b]];
        for (std::size_t k = m_first[b] + 1; k <= m_last[b]; ++k) best = std::max(best, perBin[k]);
        perBand[b] = best;
    }
}

float levelShade(float db, float quietDb)
{
    return std::clamp((db - quietDb) / -quietDb, 0.0f, 1.0f);
}
