// What the scope, the spectrum and the spectrogram make of known signals, and the readout's
// words, without a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "visuals/signal_view.h"
#include "visuals/spectrogram.h"
#include "visuals/spectrogram_picture.h"
#include "visuals/voice_readout.h"

namespace {

constexpr double kRate = 44100.0;

// Two-operator FM as the voice makes it: sin(2π fc t + β sin(2π fm t)), from sample `offset`
// on (a third of a sample late, so that no sample falls exactly on a zero).
std::vector<float> fmTone(double fc, double fm, double beta, std::size_t count, std::size_t offset = 0)
{
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = (static_cast<double>(i + offset) + 0.33) / kRate;
        out[i] = static_cast<float>(std::sin(2 * M_PI * fc * t + beta * std::sin(2 * M_PI * fm * t)));
    }
    return out;
}

// ---- the scope's trigger

TEST(ScopeTrigger, StartsAtARisingZeroCrossingWithTheWholePictureAfterIt)
{
    const std::vector<float> tone = fmTone(441, 882, 2.0, 4096);
    const std::size_t start = scopeTrigger(tone.data(), tone.size(), 882);
    ASSERT_GE(start, 1u);
    ASSERT_LE(start + 882, tone.size());
    EXPECT_LT(tone[start - 1], 0.0f);
    EXPECT_GE(tone[start], 0.0f);
}

// 441 Hz over 882 Hz repeats every 100 samples: wherever the stretch begins, the picture is
// the same.
TEST(ScopeTrigger, ASteadyToneStandsStill)
{
    const std::vector<float> reference = fmTone(441, 882, 2.0, 4096);
    const std::size_t s0 = scopeTrigger(reference.data(), reference.size(), 882);
    for (std::size_t offset : {1u, 13u, 37u, 50u, 99u, 1234u}) {
        SCOPED_TRACE(offset);
        const std::vector<float> later = fmTone(441, 882, 2.0, 4096, offset);
        const std::size_t s = scopeTrigger(later.data(), later.size(), 882);
        for (std::size_t i = 0; i < 882; i += 7) ASSERT_NEAR(later[s + i], reference[s0 + i], 1e-4f) << i;
    }
}

TEST(ScopeTrigger, WithoutACrossingOrEnoughSamples)
{
    const std::vector<float> dc(1000, 0.25f);
    EXPECT_EQ(scopeTrigger(dc.data(), dc.size(), 300), 700u);  // the newest picture
    EXPECT_EQ(scopeTrigger(dc.data(), 200, 300), 0u);
}

// ---- the spectrum

TEST(Spectrum, AFullScaleSineReadsZeroDecibelsAtItsBin)
{
    SpectrumAnalyser analyser(4096);
    const double bin = analyser.binWidth(kRate);
    const std::vector<float> sine = fmTone(100 * bin, 1, 0.0, 4096);
    std::vector<float> db;
    analyser.levels(sine.data(), db);
    ASSERT_EQ(db.size(), 2049u);
    EXPECT_NEAR(db[100], 0.0f, 0.05f);
    EXPECT_LT(db[300], -60.0f);
    EXPECT_EQ(std::max_element(db.begin(), db.end()) - db.begin(), 100);
}

// The strongest bands sit at the carrier and the sidebands carrier ± k × modulator, in the
// order the Bessel functions give for an index of 1 (J0 0.77, J1 0.44, J2 0.11).
TEST(Spectrum, FmSidebandsStandWhereTheyShould)
{
    SpectrumAnalyser analyser(4096);
    LogFrequencyAxis axis(40, 16000, 304, analyser.binWidth(kRate), analyser.bins());
    const std::vector<float> tone = fmTone(1000, 300, 1.0, 4096);
    std::vector<float> db, bands;
    analyser.levels(tone.data(), db);
    axis.gather(db, bands);
    // Peaks: bands louder than both neighbours, loudest first.
    std::vector<std::size_t> peaks;
    for (std::size_t b = 1; b + 1 < bands.size(); ++b)
        if (bands[b] > bands[b - 1] && bands[b] >= bands[b + 1] && bands[b] > -60) peaks.push_back(b);
    std::sort(peaks.begin(), peaks.end(), [&](auto a, auto b) { return bands[a] > bands[b]; });
    ASSERT_GE(peaks.size(), 5u);
    EXPECT_EQ(peaks[0], axis.bandOf(1000));
    const std::vector<std::size_t> j1{axis.bandOf(700), axis.bandOf(1300)};
    const std::vector<std::size_t> j2{axis.bandOf(400), axis.bandOf(1600)};
    EXPECT_TRUE(std::is_permutation(peaks.begin() + 1, peaks.begin() + 3, j1.begin()));
    EXPECT_TRUE(std::is_permutation(peaks.begin() + 3, peaks.begin() + 5, j2.begin()));
    EXPECT_NEAR(bands[peaks[0]], 20 * std::log10(0.7652), 0.5);
    EXPECT_NEAR(bands[peaks[1]], 20 * std::log10(0.4401), 0.5);
}

TEST(LogFrequencyAxis, BandsRunEvenlyInLogFrequency)
{
    LogFrequencyAxis axis(40, 16000, 300, kRate / 4096, 2049);
    EXPECT_EQ(axis.bandOf(40), 0u);
    EXPECT_EQ(axis.bandOf(16000), 299u);
    EXPECT_EQ(axis.bandOf(800), 150u);  // the geometric middle: sqrt(40 x 16000)
    EXPECT_NEAR(axis.position(800), 0.5, 1e-9);
    EXPECT_NEAR(axis.centre(150) / axis.centre(149), std::pow(400.0, 1.0 / 300), 1e-9);
}

// ---- the spectrogram

// An exponential sweep from 100 Hz to 8 kHz over 3 s: the brightest band of every column is
// the sweep's frequency at that column's time, and so is the brightest pixel of the picture.
TEST(Spectrogram, ItsBrightestRowFollowsASweep)
{
    const double seconds = 3.0, f0 = 100, f1 = 8000;
    const auto total = static_cast<std::size_t>(seconds * kRate);
    Spectrogram sg(kRate, total, 400, 200);
    const double k = std::log(f1 / f0) / seconds;
    std::vector<float> chunk;
    double phase = 0;
    for (std::size_t at = 0; at < total;) {
        const std::size_t n = std::min<std::size_t>(1000 + at % 777, total - at);  // uneven pieces
        chunk.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(at + i) / kRate;
            chunk[i] = static_cast<float>(0.5 * std::sin(phase));
            phase += 2 * M_PI * f0 * std::exp(k * t) / kRate;
        }
        sg.add(chunk.data(), n);
        at += n;
    }
    sg.finish();
    ASSERT_EQ(sg.columns(), 400);
    const SpectrogramPicture picture = drawSpectrogram(sg, {0.5, 1.5}, "");
    for (int c = 5; c < sg.columns() - 5; c += 5) {
        SCOPED_TRACE(c);
        const double expected = f0 * std::exp(k * sg.columnTime(c));
        const int band = static_cast<int>(sg.axis().bandOf(expected));
        EXPECT_NEAR(sg.brightestBand(c), band, 2);
        // In the picture, frequency goes up: the brightest pixel of the column's row of pixels.
        int bestY = -1, best = -1;
        for (int y = 0; y < sg.bands(); ++y) {
            const std::uint8_t* px = &picture.rgba[(static_cast<std::size_t>(picture.plotTop + y) * picture.width +
                                                   static_cast<std::size_t>(picture.plotLeft + c)) * 4];
            const int brightness = px[0] + px[1] + px[2];
            if (brightness > best) best = brightness, bestY = y;
        }
        EXPECT_NEAR(sg.bands() - 1 - bestY, band, 2);
    }
}

// The script's events are orange ticks just under the time axis, at their times, and only there.
TEST(Spectrogram, EventsAreTicksUnderTheTimeAxis)
{
    Spectrogram sg(kRate, static_cast<std::uint64_t>(2 * kRate), 400, 100);
    sg.finish();
    const SpectrogramPicture picture = drawSpectrogram(sg, {0.5, 1.5}, "");
    const int y = picture.plotTop + sg.bands() + 7;  // below the axis' own second marks
    std::vector<int> ticks;
    for (int x = 0; x < picture.width; ++x) {
        const std::uint8_t* px = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + static_cast<std::size_t>(x)) * 4];
        if (px[0] == 255 && px[1] == 150 && px[2] == 60) ticks.push_back(x - picture.plotLeft);
    }
    EXPECT_EQ(ticks, (std::vector<int>{100, 300}));
}

// Memory and width stay the same whatever the length; a render shorter than the width has a
// column a frame.
TEST(Spectrogram, AnyLengthFitsItsColumns)
{
    Spectrogram hour(kRate, static_cast<std::uint64_t>(3600 * kRate));
    EXPECT_EQ(hour.columns(), Spectrogram::kDefaultColumns);
    Spectrogram blip(kRate, 100);
    EXPECT_EQ(blip.columns(), 100);
    const std::vector<float> click(100, 0.5f);
    blip.add(click.data(), click.size());
    blip.finish();
    EXPECT_GT(blip.level(50, blip.brightestBand(50)), -60.0f);
}

// A render of no length has no column: the picture is its axes, the time axis' 0 and an event
// at 0 at the axes' corner, and nothing is divided by its zero length.
TEST(Spectrogram, NoLengthDrawsTheAxesAlone)
{
    Spectrogram none(kRate, 0, 400, 100);
    EXPECT_EQ(none.columns(), 0);
    const std::vector<float> click(100, 0.5f);
    none.add(click.data(), click.size());  // past its end: ignored
    none.finish();
    const auto colour = [](const SpectrogramPicture& p, int x, int y) {
        const std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)) * 4];
        return std::vector<int>{px[0], px[1], px[2]};
    };
    const SpectrogramPicture bare = drawSpectrogram(none, {}, "");
    EXPECT_EQ(bare.width, bare.plotLeft + 16);
    const int axisY = bare.plotTop + none.bands();
    EXPECT_EQ(colour(bare, bare.plotLeft, axisY + 3), (std::vector<int>{150, 160, 175}));  // the 0 second mark
    const SpectrogramPicture ticked = drawSpectrogram(none, {0.0}, "");
    EXPECT_EQ(colour(ticked, ticked.plotLeft, axisY + 7), (std::vector<int>{255, 150, 60}));  // the event
}

// ---- the readout's words

struct ReadoutCase {
    const char* name;
    UIApplicationVoiceState state;
    std::vector<VoiceReadoutField> fields;
    const char* line;
};
void PrintTo(const ReadoutCase& c, std::ostream* os) { *os << c.name; }

class VoiceReadout : public ::testing::TestWithParam<ReadoutCase> {};

TEST_P(VoiceReadout, SaysWhatTheVoicePlays)
{
    const ReadoutCase& c = GetParam();
    EXPECT_EQ(voiceReadoutFields(c.state), c.fields);
    EXPECT_EQ(voiceReadoutLine(c.state), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceReadout,
    ::testing::Values(
        ReadoutCase{"TriggerLayoutAtRest",
                    {440.0, 880.0, 1.0, true, true, false},
                    {{"carrier", "440.0 Hz"}, {"modulator", "880.0 Hz"}, {"index", "1.00"}, {"gate", "sounding"}},
                    "carrier 440.0 Hz \xC2\xB7 modulator 880.0 Hz \xC2\xB7 index 1.00 \xC2\xB7 sounding"},
        ReadoutCase{"GatedOffWithAnOffset",
                    {540.25, 1140.06, 6.5, true, false, false},
                    {{"carrier", "540.2 Hz"}, {"modulator", "1140.1 Hz"}, {"index", "6.50"}, {"gate", "mic through"}},
                    "carrier 540.2 Hz \xC2\xB7 modulator 1140.1 Hz \xC2\xB7 index 6.50 \xC2\xB7 mic through"},
        ReadoutCase{"NegativeCarrierAndAHairBelowZero",
                    {-260.0, -0.04, 0.0, true, true, false},
                    {{"carrier", "-260.0 Hz"}, {"modulator", "0.0 Hz"}, {"index", "0.00"}, {"gate", "sounding"}},
                    "carrier -260.0 Hz \xC2\xB7 modulator 0.0 Hz \xC2\xB7 index 0.00 \xC2\xB7 sounding"},
        ReadoutCase{"TwoButtonLayoutShowsItsTiltFirstAndNoGate",
                    {690.0, 880.0, -5.0, false, true, true},
                    {{"carrier", "690.0 Hz"}, {"index", "-5.00"}, {"modulator", "880.0 Hz"}},
                    "carrier 690.0 Hz \xC2\xB7 index -5.00 \xC2\xB7 modulator 880.0 Hz"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
