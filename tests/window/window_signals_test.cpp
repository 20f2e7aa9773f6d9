// Screenshots at chosen times of a script show the fingers where they are, the voice's
// readout in the words the formatter gives for the voice's own parameters, and a spectrum
// whose highest bars stand at the carrier and its sidebands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <UIKit/UIKit.h>

#include "tonkelViewController.h"
#include "visuals/voice_readout.h"
#include "hosts/window_host.h"
#include "window/window_renderer.h"
#include "window_test_child.h"
#include "window_test_png.h"

namespace {

using namespace window_test;

constexpr int kScale = 2;

// A steady tone from 0.5 s on: tilt and one finger set it, the finger lifts at 1.5 s, a second
// finger touches down for a moment in between. The offsets stay at the lift-off point.
#if TONKEL_TWO_BUTTON_LAYOUT
const char* kScript =
    "0 accel 0.1 0 -1\n0.5 touch down 1 100 150\n1.2 touch down 2 250 200\n1.4 touch up 2 250 200\n"
    "1.5 touch up 1 100 150\n2.5 end\n";
const double kCarrier = 440 + 500 * 0.1 + 100, kModulator = 880 + 150, kIndex = 10 * 0.1;
const std::vector<VoiceReadoutField> kReadout{{"carrier", "590.0 Hz"}, {"index", "1.00"}, {"modulator", "1030.0 Hz"}};
#else
const char* kScript =
    "0 accel 0.2 0.1 -0.9\n0.5 touch down 1 100 150\n1.2 touch down 2 250 200\n1.4 touch up 2 250 200\n"
    "1.5 touch up 1 100 150\n2.5 end\n";
const double kCarrier = 440 + 700 * 0.2 + 100, kModulator = 880 + 800 * 0.1 + 150, kIndex = 1.0;
const std::vector<VoiceReadoutField> kReadout{
    {"carrier", "680.0 Hz"}, {"modulator", "1110.0 Hz"}, {"index", "1.00"}, {"gate", "sounding"}};
#endif

TEST(WindowSignalsChild, Draws)
{
    if (!role()) GTEST_SKIP() << "run by WindowSignals tests";
    const std::string at = role(), d = dir();
    std::string out = d + "/" + at + ".png", script = d + "/p.tks";
    std::vector<std::string> args{"tonkel", "--screenshot", out, "--script", script, "--at", at};
    ASSERT_NO_FATAL_FAILURE(runAsMain(args));
    // What the window shows is the formatting of the voice's own parameters.
    UIApplicationVoiceState voice;
    voice.carrier = g_fc + g_fcOffset;
    voice.modulator = g_fm + g_fmOffset;
    voice.index = g_beta;
#if TONKEL_TWO_BUTTON_LAYOUT
    voice.tiltSetsIndex = true;
#else
    voice.hasGate = true;
    voice.sounding = !toggle;
#endif
    EXPECT_EQ(WindowHost::readout(), voiceReadoutFields(voice));
    if (std::stod(at) > 0.5) {
        EXPECT_EQ(WindowHost::readout(), kReadout);
    }
}

struct Shot {
    std::vector<unsigned char> rgba;
    int w = 0, h = 0;
    const unsigned char* at(float x, float y) const
    {
        return &rgba[(static_cast<size_t>(y * kScale) * static_cast<size_t>(w) + static_cast<size_t>(x * kScale)) * 4];
    }
    bool is(float x, float y, SDL_Color c) const
    {
        const unsigned char* p = at(x, y);
        return p[0] == c.r && p[1] == c.g && p[2] == c.b;
    }
};

class WindowSignals : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = makeDir();
        writeFile(s_dir + "/p.tks", kScript);
    }
    static void TearDownTestSuite()
    {
        std::remove((s_dir + "/p.tks").c_str());
        for (const char* at : {"0.2", "1", "1.3", "2"}) std::remove((s_dir + "/" + at + ".png").c_str());
        rmdir(s_dir.c_str());
    }
    static Shot take(const std::string& at)
    {
        Shot shot;
        EXPECT_EQ(runChild("WindowSignalsChild.Draws", at, s_dir), 0) << at;
        const std::string png = readFile(s_dir + "/" + at + ".png");
        shot.rgba = decodePng(std::vector<std::uint8_t>(png.begin(), png.end()), shot.w, shot.h);
        EXPECT_EQ(shot.rgba.size(), static_cast<size_t>(320 * kScale) * 480 * kScale * 4) << at;
        return shot;
    }
    static std::string s_dir;
};
std::string WindowSignals::s_dir;

constexpr SDL_Color kDiscCentre{235, 240, 250, 255};
constexpr SDL_Color kAccent{10, 132, 255, 255};

TEST_F(WindowSignals, AFingersDiscIsWhereTheFingerIsAndGoesWhenItLifts)
{
    const Shot before = take("0.2"), one = take("1"), two = take("1.3"), after = take("2");
    ASSERT_FALSE(one.rgba.empty());
    ASSERT_FALSE(after.rgba.empty());
    // Plain: as the surface was before any finger came.
    const auto plain = [&](const Shot& s, float x, float y) { return std::memcmp(s.at(x, y), before.at(x, y), 3) == 0; };
    EXPECT_FALSE(before.is(100, 150, kDiscCentre));
    EXPECT_TRUE(one.is(100, 150, kDiscCentre));
    // Alone, it sets the offsets: it wears the ring.
    EXPECT_TRUE(one.is(100 + WindowRenderer::kFingerRadius + 1.5f, 150, kAccent));
    // With a second finger down both show, and neither sets the offsets.
    EXPECT_TRUE(two.is(100, 150, kDiscCentre));
    EXPECT_TRUE(two.is(250, 200, kDiscCentre));
    EXPECT_FALSE(two.is(100 + WindowRenderer::kFingerRadius + 1.5f, 150, kAccent));
    EXPECT_TRUE(plain(one, 250, 200));
    // Lifted: the surface is plain again where it was.
    EXPECT_TRUE(plain(after, 100, 150));
    EXPECT_TRUE(plain(after, 100 + WindowRenderer::kFingerRadius + 1.5f, 150));
}

TEST_F(WindowSignals, TheReadoutChangesWithTheVoice)
{
    const Shot before = take("0.2"), after = take("2");
    const CGRect r = WindowRenderer::readoutRect();
    int differ = 0;
    for (float y = r.origin.y; y < r.origin.y + r.size.height; y += 0.5f)
        for (float x = r.origin.x; x < r.origin.x + r.size.width; x += 0.5f)
            differ += std::memcmp(before.at(x, y), after.at(x, y), 3) != 0;
    EXPECT_GT(differ, 100) << "the carrier's new number is drawn";
}

// The bar heights across the spectrum's band: the strongest peaks stand at the carrier, then
// at carrier ± modulator, then at carrier ± 2 × modulator (an index of 1).
TEST_F(WindowSignals, TheSpectrumsHighestBarsAreTheCarrierAndItsSidebands)
{
    const Shot shot = take("1");
    ASSERT_FALSE(shot.rgba.empty());
    const CGRect r = WindowRenderer::spectrumRect();
    // The bars' box, as the renderer lays it out: 2 points in, 3 from the top, 9 for labels.
    const int x0 = static_cast<int>((r.origin.x + 2) * kScale), w = static_cast<int>((r.size.width - 4) * kScale);
    const int y0 = static_cast<int>((r.origin.y + 3) * kScale), h = static_cast<int>((r.size.height - 12) * kScale);
    std::vector<int> bar(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
        for (int y = y0; y < y0 + h; ++y) {
            const unsigned char* p = &shot.rgba[(static_cast<size_t>(y) * static_cast<size_t>(shot.w) + static_cast<size_t>(x0 + x)) * 4];
            bar[static_cast<size_t>(x)] += p[0] == kAccent.r && p[1] == kAccent.g && p[2] == kAccent.b;
        }
    const auto columnOf = [&](double hz) { return std::log(hz / 40.0) / std::log(16000.0 / 40.0) * w; };
    std::vector<int> peaks;
    for (int x = 1; x + 1 < w; ++x)
        if (bar[static_cast<size_t>(x)] > bar[static_cast<size_t>(x - 1)] && bar[static_cast<size_t>(x)] >= bar[static_cast<size_t>(x + 1)])
            peaks.push_back(x);
    std::sort(peaks.begin(), peaks.end(), [&](int a, int b) { return bar[static_cast<size_t>(a)] > bar[static_cast<size_t>(b)]; });
    // A peak's own shoulders are not peaks: keep the highest within 8 pixels (8 %).
    std::vector<int> kept;
    for (int x : peaks)
        if (std::none_of(kept.begin(), kept.end(), [x](int k) { return std::abs(k - x) < 8; })) kept.push_back(x);
    peaks = kept;
    ASSERT_GE(peaks.size(), 5u);
    const auto near = [&](int x, std::initializer_list<double> hzs) {
        for (double hz : hzs)
            if (std::abs(x - columnOf(hz)) <= 3) return true;
        return false;
    };
    const double fc = kCarrier, fm = kModulator;
    (void)kIndex;
    EXPECT_TRUE(near(peaks[0], {fc})) << peaks[0] << " vs " << columnOf(fc);
    for (int i : {1, 2}) EXPECT_TRUE(near(peaks[static_cast<size_t>(i)], {fc + fm, std::abs(fc - fm)})) << peaks[static_cast<size_t>(i)];
    for (int i : {3, 4})
        EXPECT_TRUE(near(peaks[static_cast<size_t>(i)], {fc + 2 * fm, std::abs(fc - 2 * fm)})) << peaks[static_cast<size_t>(i)];
}

}  // namespace
