// The device edge's rate converters side by side, unit (44100 Hz, 120-frame slices) to a
// 48000 Hz stream of 128-frame periods, driven the way the live device drives them: each
// period renders slices until its frames are covered.
//   delay      from the period in which a slice first carries a change to the frame that plays
//              it (a step, half way up), median and max over many periods; 0 without converter
//   slices     the most slices any one period rendered, after the first second
//   pass band  the highest tone within 0.1 dB, and the tone 3 dB down
//   spurious   for tones from 100 Hz to 20 kHz, the worst of everything that is not the tone
//              (images, aliases, noise), dB below the tone
//   cost       ns of CPU per output frame, both channels
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

namespace {

constexpr double kUnitRate = 44100, kStreamRate = 48000;
constexpr unsigned kSlice = 120, kPeriod = 128;

// One direction, one channel, streaming: consumes all of `in`, writes what it has.
struct Converter {
    virtual ~Converter() = default;
    virtual size_t process(const float* in, size_t n, float* out, size_t room) = 0;
};

struct Soxr final : Converter {
    soxr_t s = nullptr;
    Soxr(unsigned long recipe)
    {
        soxr_error_t e = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
        const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        s = soxr_create(kUnitRate, kStreamRate, 1, &e, &io, &q, &rt);
    }
    ~Soxr() override { soxr_delete(s); }
    size_t process(const float* in, size_t n, float* out, size_t room) override
    {
        size_t used = 0, made = 0;
        soxr_process(s, in, n, &used, out, room, &made);
        return made;
    }
};

struct Speex final : Converter {
    SpeexResamplerState* s = nullptr;
    explicit Speex(int quality)
    {
        int err = 0;
        s = speex_resampler_init(1, (spx_uint32_t)kUnitRate, (spx_uint32_t)kStreamRate, quality, &err);
    }
    ~Speex() override { speex_resampler_destroy(s); }
    size_t process(const float* in, size_t n, float* out, size_t room) override
    {
        spx_uint32_t inLen = (spx_uint32_t)n, outLen = (spx_uint32_t)room;
        speex_resampler_process_float(s, 0, in, &inLen, out, &outLen);
        return outLen;
    }
};

struct Src final : Converter {
    SRC_STATE* s = nullptr;
    explicit Src(int type)
    {
        int err = 0;
        s = src_new(type, 1, &err);
    }
    ~Src() override { src_delete(s); }
    size_t process(const float* in, size_t n, float* out, size_t room) override
    {
        SRC_DATA d{};
        d.data_in = in;
        d.input_frames = (long)n;
        d.data_out = out;
        d.output_frames = (long)room;
        d.src_ratio = kStreamRate / kUnitRate;
        src_process(s, &d);
        return (size_t)d.output_frames_gen;
    }
};

struct Candidate {
    std::string name;
    std::function<std::unique_ptr<Converter>()> make;
};

// The live device's loop around one converter; `render` fills one slice.
struct Edge {
    std::unique_ptr<Converter> conv;
    std::vector<float> fifo = std::vector<float>(1 << 16);
    size_t have = 0;
    bool exact = false;  // pieces of just the frames the period still needs, not whole slices
    template <class Render>
    unsigned period(float* out, Render&& render)
    {
        unsigned slices = 0;
        float slice[kSlice * 4];
        for (int guard = 0; have < kPeriod && guard < 64; guard++, slices++) {
            const unsigned n = exact ? std::max(1u, (unsigned)std::ceil((double)(kPeriod - have) * kUnitRate / kStreamRate))
                                     : kSlice;
            render(slice, n);
            have += conv->process(slice, n, fifo.data() + have, fifo.size() - have);
        }
        const size_t got = std::min<size_t>(kPeriod, have);
        std::copy(fifo.begin(), fifo.begin() + (long)got, out);
        std::fill(out + got, out + kPeriod, 0.0f);
        std::copy(fifo.begin() + (long)got, fifo.begin() + (long)have, fifo.begin());
        have -= got;
        return slices;
    }
};

void measureDelay(const Candidate& c, bool exact, double& medianMs, double& maxMs, unsigned& maxSlices)
{
    std::vector<double> delays;
    maxSlices = 0;
    for (int trial = 0; trial < 60; trial++) {
        Edge edge{c.make ? c.make() : nullptr};
        edge.exact = exact;
        const unsigned stepAt = 400 + (unsigned)trial * 7;  // periods, past the start
        bool on = false;
        std::vector<float> played;
        float out[kPeriod];
        for (unsigned p = 0; p < stepAt + 200; p++) {
            if (p == stepAt) on = true;
            auto render = [&](float* s, unsigned n) { std::fill(s, s + n, on ? 0.5f : 0.0f); };
            unsigned slices;
            if (edge.conv) {
                slices = edge.period(out, render);
            } else {
                std::fill(out, out + kPeriod, on ? 0.5f : 0.0f);
                slices = 1;
            }
            if (p > 400) maxSlices = std::max(maxSlices, slices);
            played.insert(played.end(), out, out + kPeriod);
        }
        size_t first = stepAt * kPeriod;
        while (first < played.size() && played[first] < 0.25f) first++;
        delays.push_back((double)(first - stepAt * kPeriod) / kStreamRate * 1000);
    }
    std::sort(delays.begin(), delays.end());
    medianMs = delays[delays.size() / 2];
    maxMs = delays.back();
}

// Level of `f` in the output and of everything else, from a least-squares sine fit.
void tone(const Candidate& c, double f, double& gainDb, double& spuriousDb)
{
    auto conv = c.make();
    const size_t n = 44100;
    std::vector<float> in(n), out(n * 2);
    for (size_t i = 0; i < n; i++) in[i] = 0.5f * (float)std::sin(2 * M_PI * f * (double)i / kUnitRate);
    size_t made = 0;
    for (size_t i = 0; i < n; i += kSlice) made += conv->process(in.data() + i, std::min<size_t>(kSlice, n - i), out.data() + made, out.size() - made);
    // A stretch well past the start, windowed (Blackman-Harris) so the fit sees only the tone.
    const size_t from = 8000, len = std::min<size_t>(32768, made - from - 100);
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0, wsum = 0;
    std::vector<double> w(len);
    for (size_t i = 0; i < len; i++) {
        const double x = 2 * M_PI * (double)i / (double)(len - 1);
        w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        const double t = 2 * M_PI * f * (double)(from + i) / kStreamRate;
        const double s = std::sin(t), co = std::cos(t), y = out[from + i];
        ss += w[i] * s * s, cc += w[i] * co * co, sc += w[i] * s * co, ys += w[i] * y * s, yc += w[i] * y * co;
        wsum += w[i];
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double sig = 0, res = 0;
    for (size_t i = 0; i < len; i++) {
        const double t = 2 * M_PI * f * (double)(from + i) / kStreamRate;
        const double fit = a * std::sin(t) + b * std::cos(t);
        sig += w[i] * fit * fit;
        res += w[i] * (out[from + i] - fit) * (out[from + i] - fit);
    }
    gainDb = 20 * std::log10(std::sqrt(a * a + b * b) / 0.5);
    spuriousDb = 10 * std::log10(std::max(res, 1e-30) / sig);
}

double costNs(const Candidate& c)
{
    auto conv = c.make();
    std::vector<float> in(kSlice, 0.25f), out(4096);
    const int slices = 40000;
    const auto t0 = std::chrono::steady_clock::now();
    size_t made = 0;
    for (int i = 0; i < slices; i++) {
        in[0] = (float)(i & 7) * 0.01f;
        made += conv->process(in.data(), kSlice, out.data(), out.size());
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    return 2 * ns / (double)std::max<size_t>(made, 1);  // two channels
}

}  // namespace

int main()
{
    const std::vector<Candidate> candidates{
        {"none (44100 Hz stream)", nullptr},
        {"soxr MQ (before)", [] { return std::make_unique<Soxr>(SOXR_MQ); }},
        {"soxr LQ", [] { return std::make_unique<Soxr>(SOXR_LQ); }},
        {"soxr LQ minimum phase", [] { return std::make_unique<Soxr>(SOXR_LQ | SOXR_MINIMUM_PHASE); }},
        {"soxr HQ minimum phase", [] { return std::make_unique<Soxr>(SOXR_HQ | SOXR_MINIMUM_PHASE); }},
        {"speex 3", [] { return std::make_unique<Speex>(3); }},
        {"speex 4", [] { return std::make_unique<Speex>(4); }},
        {"speex 5", [] { return std::make_unique<Speex>(5); }},
        {"speex 7", [] { return std::make_unique<Speex>(7); }},
        {"samplerate sinc fastest", [] { return std::make_unique<Src>(SRC_SINC_FASTEST); }},
        {"samplerate sinc medium", [] { return std::make_unique<Src>(SRC_SINC_MEDIUM_QUALITY); }},
    };
    std::printf("44100 Hz unit in %u-frame slices to a 48000 Hz stream in %u-frame periods\n", kSlice, kPeriod);
    std::printf("%-26s %14s %7s %16s %10s %10s %10s %8s\n", "converter", "delay med/max", "slices",
                "exact pieces", "0.1 dB", "-3 dB", "spurious", "cost");
    for (const Candidate& c : candidates) {
        double med = 0, mx = 0;
        unsigned slices = 0;
        measureDelay(c, false, med, mx, slices);
        double emed = 0, emx = 0;
        unsigned eslices = 0;
        if (c.make) measureDelay(c, true, emed, emx, eslices);
        if (!c.make) {
            std::printf("%-26s %6.2f/%5.2f ms %7u\n", c.name.c_str(), med, mx, slices);
            continue;
        }
        double flat = 0, minus3 = 0, worst = -300;
        for (double f = 100; f <= 22000; f += 100) {
            double g = 0, s = 0;
            tone(c, f, g, s);
            if (std::fabs(g) <= 0.1 && flat == f - 100) flat = f;
            if (g >= -3 && (minus3 == f - 100 || minus3 == 0)) minus3 = f;
            if (f <= 20000) worst = std::max(worst, s);
        }
        std::printf("%-26s %6.2f/%5.2f ms %7u %5.2f/%5.2f ms %u %6.1f kHz %6.1f kHz %7.1f dB %5.1f ns\n",
                    c.name.c_str(), med, mx, slices, emed, emx, eslices, flat / 1000, minus3 / 1000, worst,
                    costNs(c));
    }
    return 0;
}
