// The live device's rate conversion, without hardware: a 48000 Hz stream around a unit that
// runs at 44100 Hz keeps both the pace and the pitch.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "devices/edge_resampler.h"

namespace {

struct UnitSide {
    std::vector<float> heard;  // the microphone as the unit gets it
    size_t frames = 0;
};

// The unit plays back what it hears.
void loopThrough(void* context, const float* const in[2], float* const out[2], unsigned frames)
{
    auto* unit = static_cast<UnitSide*>(context);
    for (unsigned i = 0; i < frames; i++) {
        out[0][i] = in[0][i];
        out[1][i] = -in[1][i];
        unit->heard.push_back(in[0][i]);
    }
    unit->frames += frames;
}

int risingCrossings(const std::vector<float>& v, size_t from, size_t to)
{
    int n = 0;
    for (size_t i = from + 1; i < to; i++) n += v[i - 1] < 0.0f && v[i] >= 0.0f;
    return n;
}

}  // namespace

TEST(EdgeResampler, A48000HzStreamAroundA44100HzUnitKeepsPaceAndPitch)
{
    std::string error;
    auto resampler = EdgeResampler::create(44100.0, 48000.0, 120, error);
    ASSERT_TRUE(resampler) << error;
    UnitSide unit;
    unit.heard.reserve(200000);
    constexpr unsigned kPeriod = 128;
    constexpr size_t kSeconds = 2;
    std::vector<float> hwIn(2 * kPeriod), hwOut(2 * kPeriod), played;
    played.reserve(48000 * kSeconds);
    for (size_t t = 0; t < 48000 * kSeconds; t += kPeriod) {
        for (unsigned i = 0; i < kPeriod; i++)
            hwIn[i] = hwIn[kPeriod + i] = 0.5f * (float)std::sin(2 * M_PI * 1000.0 * (double)(t + i) / 48000.0);
        const float* in[2] = {hwIn.data(), hwIn.data() + kPeriod};
        float* out[2] = {hwOut.data(), hwOut.data() + kPeriod};
        resampler->process(in, out, kPeriod, loopThrough, &unit);
        for (unsigned i = 0; i < kPeriod; i++) {
            played.push_back(hwOut[i]);
            ASSERT_EQ(hwOut[kPeriod + i], -hwOut[i]);
        }
    }
    // The unit renders 44100 frames for every 48000 of the stream, and runs ahead only by the
    // resampler's delay.
    EXPECT_GE(unit.frames, 44100u * kSeconds);
    EXPECT_LE(unit.frames, 44100u * kSeconds + 1500);
    // A 1 kHz tone stays 1 kHz on both sides (the last second, past the start-up delay).
    EXPECT_NEAR(risingCrossings(unit.heard, unit.heard.size() - 44100, unit.heard.size()), 1000, 2);
    EXPECT_NEAR(risingCrossings(played, played.size() - 48000, played.size()), 1000, 2);
}

TEST(EdgeResampler, WithoutAMicrophoneTheUnitHearsSilence)
{
    std::string error;
    auto resampler = EdgeResampler::create(44100.0, 96000.0, 120, error);
    ASSERT_TRUE(resampler) << error;
    UnitSide unit;
    unit.heard.reserve(100000);
    std::vector<float> hwOut(2 * 256);
    float* out[2] = {hwOut.data(), hwOut.data() + 256};
    for (int i = 0; i < 100; i++) resampler->process(nullptr, out, 256, loopThrough, &unit);
    EXPECT_GT(unit.frames, 0u);
    for (float v : unit.heard) ASSERT_EQ(v, 0.0f);
}

namespace {

struct Steady {
    double streamRate;
    unsigned period;
};

std::ostream& operator<<(std::ostream& os, const Steady& p)
{
    return os << p.streamRate << " Hz, " << p.period << " frames";
}

struct Counter {
    unsigned pieces = 0, frames = 0;
    bool on = false;  // the unit's parameter: a step from 0 to 0.5
};

void countingStep(void* context, const float* const*, float* const out[2], unsigned frames)
{
    auto* unit = static_cast<Counter*>(context);
    unit->pieces++;
    unit->frames += frames;
    for (unsigned i = 0; i < frames; i++) out[0][i] = out[1][i] = unit->on ? 0.5f : 0.0f;
}

class EdgeResamplerSteady : public ::testing::TestWithParam<Steady> {};

}  // namespace

// Every period renders the unit frames it needs and no more: the unit reads its parameters
// every period, no period does the work of many, and a change is heard within about 1 ms.
TEST_P(EdgeResamplerSteady, EachPeriodRendersOnlyWhatItNeedsAndAChangeIsHeardAtOnce)
{
    const Steady p = GetParam();
    constexpr unsigned kSlice = 120;
    std::string error;
    auto resampler = EdgeResampler::create(44100.0, p.streamRate, kSlice, error);
    ASSERT_TRUE(resampler) << error;
    Counter unit;
    std::vector<float> hwOut(2 * p.period);
    float* out[2] = {hwOut.data(), hwOut.data() + p.period};
    const double need = p.period * 44100.0 / p.streamRate;
    const unsigned mostPieces = (unsigned)std::ceil((need + 2) / kSlice);
    const unsigned periods = (unsigned)(2 * p.streamRate / p.period);
    double worstDelayMs = 0;
    for (unsigned n = 0; n < periods; n++) {
        const unsigned before = unit.pieces, framesBefore = unit.frames;
        const bool stepHere = n % 50 == 25;
        if (stepHere) unit.on = !unit.on;
        resampler->process(nullptr, out, p.period, countingStep, &unit);
        ASSERT_LE(unit.pieces - before, mostPieces) << "period " << n;
        ASSERT_LE(unit.frames - framesBefore, (unsigned)std::ceil(need) + 2) << "period " << n;
        if (stepHere) {
            // Half way to the new level, in this period or the next.
            std::vector<float> seen(hwOut.begin(), hwOut.begin() + p.period);
            resampler->process(nullptr, out, p.period, countingStep, &unit);
            n++;
            seen.insert(seen.end(), hwOut.begin(), hwOut.begin() + p.period);
            size_t i = 0;
            while (i < seen.size() && (unit.on ? seen[i] < 0.25f : seen[i] > 0.25f)) i++;
            worstDelayMs = std::max(worstDelayMs, (double)i / p.streamRate * 1000);
        }
    }
    // Pace: the unit keeps up with the stream to within the pieces' rounding.
    EXPECT_NEAR(unit.frames, periods * need, 4.0);
    // The filter's delay, 24 to 27 frames at the lower of the two rates (0.54 ms from 44100 up).
    EXPECT_LE(worstDelayMs, 28 / std::min(44100.0, p.streamRate) * 1000);
}

INSTANTIATE_TEST_SUITE_P(Rates, EdgeResamplerSteady,
                         ::testing::Values(Steady{48000, 128}, Steady{48000, 64}, Steady{48000, 1024},
                                           Steady{96000, 256}, Steady{32000, 100}, Steady{22050, 64}));
