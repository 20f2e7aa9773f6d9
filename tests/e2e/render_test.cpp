// Through the programs: what a headless render writes, against the voice computed directly.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "e2e_support.h"
#include "voice_model.h"

namespace {

using e2e::Layout;
using e2e::Step;

struct Performance {
    const char* name;
    Layout layout;
    std::vector<Step> steps;
    const char* end;
    bool withMic;
};

const char* programFor(Layout layout) { return layout == Layout::Trigger ? "tonkel" : "tonkel-two-button"; }

// Times fall on and between slice boundaries (a slice is 120 frames, 2.72 ms): 0.0027 is
// frame 119, dispatched before the slice at 120; 0.00272109 is frame 120 exactly.
const Performance kPerformances[] = {
    {"trigger_tilt_touch_slider_gate",
     Layout::Trigger,
     {
         {"0", "accel 0.25 -0.5 -0.8"},
         {"0.0027", "accel -1 1 0"},  // a negative carrier
         {"0.00272109", "slider 3.5"},
         {"0.0105", "touch down 1 100 200"},
         {"0.02", "touch move 1 0 150"},    // on the left edge: no change
         {"0.03", "touch move 1 -20 150"},  // outside: no change
         {"0.04", "touch move 1 50.5 60.25"},
         {"0.05", "touch up 1 50 60"},      // the offsets keep the lift-off point
         {"0.06", "switch on"},             // the microphone passes
         {"0.065", "switch on"},            // already on: stays on
         {"0.07", "trigger down"},          // the voice, from where it stood
         {"0.08", "touch down 2 10 10"},    // two touches with the trigger held: no change
         {"0.085", "touch up 2 10 10"},
         {"0.09", "trigger up"},
         {"0.1", "slider 25"},              // kept within the range
         {"0.11", "switch off"},
         {"0.12", "slider 0"},              // a pure sine
         {"0.125", "accel 0.1 0.2 -1"},
     },
     "0.15",
     true},
    // A reading far past anything an accelerometer gives drives the carrier's step past the
    // float range: its phase starts again from 0 and the tone is back with the next reading.
    {"trigger_absurd_reading_then_a_normal_one",
     Layout::Trigger,
     {
         {"0", "accel 0.1 0.2 -1"},
         {"0.01", "accel 1e41 0 -1"},
         {"0.02", "accel 0.2 0.1 -1"},
     },
     "0.04",
     false},
    {"two_button_tilt_touch_session",
     Layout::TwoButton,
     {
         {"0", "accel 0.5 0.9 0"},
         {"0.01", "touch down 1 20 150"},
         {"0.015", "touch move 1 -20 150"},  // negative offsets count here
         {"0.02", "touch move 1 30 -5"},
         {"0.022", "touch down 2 -5 10"},    // outside the window: lands nowhere
         {"0.025", "button feedback"},      // only relabels
         {"0.03", "touch up 1 30 -5"},
         {"0.04", "route Wired Headphones"},
         {"0.05", "interruption begin"},    // silence, the voice stands still
         {"0.07", "interruption end"},
         {"0.08", "button sine"},
         {"0.09", "accel -0.3 0 0"},
     },
     "0.1",
     false},
};

// The two-button layout's tilt sets the index too: an absurd reading makes the carrier's
// angle so large that its sine hangs on the last bit of the modulator's, so no reference
// computed another way can follow it. Its bytes are compared between the voice's variants.
const Performance kAbsurdIndex{"two_button_absurd_reading_then_a_normal_one",
                               Layout::TwoButton,
                               {
                                   {"0", "accel 0.3 0 0"},
                                   {"0.01", "accel -1e41 0 0"},
                                   {"0.02", "accel 0.2 0 0"},
                               },
                               "0.04",
                               false};

class RenderMatchesVoice : public ::testing::TestWithParam<Performance> {};

// A microphone with distinct channels and a level that moves, so pass-through is visible.
std::vector<short> micSamples(std::size_t frames)
{
    std::vector<short> mic(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        mic[2 * i] = static_cast<short>((i * 37) % 20000 - 10000);
        mic[2 * i + 1] = static_cast<short>(-static_cast<int>((i * 53) % 30000));
    }
    return mic;
}

TEST_P(RenderMatchesVoice, SliceBySlice)
{
    const Performance& perf = GetParam();
    e2e::TempDir dir;
    const std::string script = dir.write("perf.tks", e2e::scriptText(perf.steps, perf.end));
    std::vector<std::string> args = {"--script", script, "--out", dir.path("out.wav")};
    std::vector<float> mic;
    if (perf.withMic) {
        const auto pcm = micSamples(3000);  // shorter than the performance: then silence
        e2e::writePcm16(dir.path("mic.wav"), 2, pcm);
        for (short s : pcm) mic.push_back(static_cast<float>(s) / 32768.0f);
        args.insert(args.end(), {"--in", dir.path("mic.wav")});
    }

    const auto result = e2e::run(programFor(perf.layout), args);
    ASSERT_EQ(result.status, 0) << result.err;
    e2e::Wav wav;
    ASSERT_TRUE(e2e::readWav(dir.path("out.wav"), wav));
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, 44100);
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    const auto expected = e2e::expectedOutput(perf.layout, perf.steps, perf.end, mic);
    ASSERT_EQ(wav.samples.size(), expected.size());
    // The voice may take its sines from a vector library: a rounding step apart at most.
    long mismatches = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::fabs(wav.samples[i] - expected[i]) <= 1e-6) continue;
        if (++mismatches <= 5)
            ADD_FAILURE() << "frame " << i / 2 << " (slice " << i / 240 << ") channel " << i % 2
                          << ": got " << wav.samples[i] << ", expected " << expected[i];
    }
    EXPECT_EQ(mismatches, 0);
}

// The absurd readings pass, the tone comes back: after the normal reading (and a slice for it
// to land) the file holds a tone again, crossing zero, with no NaN (a NaN voice would leave
// the device's conversion a constant).
TEST(Render, TheToneComesBackAfterAnAbsurdReading)
{
    for (const Performance& perf : {kPerformances[1], kAbsurdIndex}) {
        ASSERT_NE(std::string(perf.name).find("absurd"), std::string::npos);
        SCOPED_TRACE(perf.name);
        e2e::TempDir dir;
        const std::string script = dir.write("perf.tks", e2e::scriptText(perf.steps, perf.end));
        const auto result = e2e::run(programFor(perf.layout), {"--script", script, "--out", dir.path("out.wav")});
        ASSERT_EQ(result.status, 0) << result.err;
        e2e::Wav wav;
        ASSERT_TRUE(e2e::readWav(dir.path("out.wav"), wav));
        ASSERT_EQ(wav.frames(), 1764);
        int rising = 0;
        for (long f = 1000; f + 1 < wav.frames(); f++) {
            ASSERT_TRUE(std::isfinite(wav.samples[2 * f])) << "frame " << f;
            rising += wav.samples[2 * f] < 0.0f && wav.samples[2 * f + 2] >= 0.0f;
        }
        EXPECT_GE(rising, 3);  // 0.017 s of a 540 Hz (trigger) or 540 Hz (two-button) carrier
    }
}

// ---- Every voice variant gives the same bytes

const char* const kVariantNames[] = {"scalar", "baseline", "avx2", "avx512", "neon", "simd128"};

// The variants this machine runs, asked of the program itself.
const std::vector<std::string>& runnableVariants()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> runnable;
        e2e::TempDir dir;
        const std::string script = dir.write("end.tks", "0 end\n");
        for (const char* name : kVariantNames) {
            const auto r = e2e::run("tonkel", {"--script", script, "--out", dir.path("out.wav")},
                                    {std::string("TONKEL_VOICE=") + name});
            if (r.status == 0) runnable.push_back(name);
        }
        return runnable;
    }();
    return names;
}

// Renders with every variant; each file must be the scalar variant's, byte for byte.
void expectTheSameBytesFromEveryVariant(const char* program, const std::vector<std::string>& args,
                                        const std::string& out)
{
    ASSERT_FALSE(runnableVariants().empty());
    ASSERT_EQ(runnableVariants().front(), "scalar");
    std::string reference;
    for (const std::string& name : runnableVariants()) {
        SCOPED_TRACE(name);
        const auto r = e2e::run(program, args, {"TONKEL_VOICE=" + name});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bytes = e2e::readBytes(out);
        ASSERT_GT(bytes.size(), 44u);
        if (reference.empty())
            reference = bytes;
        else
            EXPECT_TRUE(bytes == reference) << "differs from the scalar variant's file";
    }
}

class EveryVariant : public ::testing::TestWithParam<Performance> {};

TEST_P(EveryVariant, GivesTheSameBytes)
{
    const Performance& perf = GetParam();
    e2e::TempDir dir;
    const std::string script = dir.write("perf.tks", e2e::scriptText(perf.steps, perf.end));
    std::vector<std::string> args = {"--script", script, "--out", dir.path("out.wav")};
    if (perf.withMic) {
        e2e::writePcm16(dir.path("mic.wav"), 2, micSamples(3000));
        args.insert(args.end(), {"--in", dir.path("mic.wav")});
    }
    expectTheSameBytesFromEveryVariant(programFor(perf.layout), args, dir.path("out.wav"));
}

TEST(Render, EveryVoiceVariantGivesTheSameBytesForEveryExample)
{
    const std::string examples = std::string(TONKEL_SOURCE_DIR) + "/examples/";
    int scripts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(examples)) {
        if (entry.path().extension() != ".tks") continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        scripts++;
        e2e::TempDir dir;
        const char* program = name.rfind("two-button", 0) == 0 ? "tonkel-two-button" : "tonkel";
        expectTheSameBytesFromEveryVariant(
            program, {"--script", entry.path().string(), "--in", examples + "voice.wav", "--out", dir.path("out.wav")},
            dir.path("out.wav"));
    }
    EXPECT_GT(scripts, 0);
}

TEST(Render, AnUnknownOrUnrunnableVoiceVariantIsRefusedAtStartUp)
{
    e2e::TempDir dir;
    const std::string script = dir.write("end.tks", "1 end\n");
    std::vector<std::string> refused = {"bogus", "AVX2"};
    for (const char* name : kVariantNames)
        if (std::find(runnableVariants().begin(), runnableVariants().end(), name) == runnableVariants().end())
            refused.push_back(name);
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        const auto r = e2e::run("tonkel", {"--script", script, "--out", dir.path("out.wav")}, {"TONKEL_VOICE=" + name});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("tonkel: TONKEL_VOICE=" + name + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("; this machine runs: scalar, "), std::string::npos) << r.err;
        EXPECT_FALSE(e2e::exists(dir.path("out.wav")));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"end.tks"});
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, RenderMatchesVoice, ::testing::ValuesIn(kPerformances),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Scripts, EveryVariant, ::testing::ValuesIn(kPerformances),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(AbsurdIndex, EveryVariant, ::testing::Values(kAbsurdIndex),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Render, TheSameScriptTwiceGivesTheSameBytes)
{
    e2e::TempDir dir;
    const auto& perf = kPerformances[0];
    const std::string script = dir.write("perf.tks", e2e::scriptText(perf.steps, perf.end));
    e2e::writePcm16(dir.path("mic.wav"), 2, micSamples(3000));
    for (const char* out : {"a.wav", "b.wav"}) {
        const auto r = e2e::run("tonkel", {"--script", script, "--in", dir.path("mic.wav"), "--out", dir.path(out)});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string a = e2e::readBytes(dir.path("a.wav"));
    EXPECT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == e2e::readBytes(dir.path("b.wav")));
}

struct GateCase {
    const char* name;
    int micChannels;
};

class GatePassesMicrophone : public ::testing::TestWithParam<GateCase> {};

// With the switch on and the trigger never pressed, the file is the microphone bit for bit
// (a mono file on both channels), then silence after the microphone's end.
TEST_P(GatePassesMicrophone, BitForBit)
{
    const int channels = GetParam().micChannels;
    constexpr std::size_t kMicFrames = 1000;
    std::vector<short> pcm(kMicFrames * channels);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<short>(i % 2 ? 32767 - (i * 7919) % 65535 : (i * 104729) % 65536 - 32768);
    e2e::TempDir dir;
    e2e::writePcm16(dir.path("mic.wav"), channels, pcm);
    const std::string script = dir.write("gate.tks", "0 switch on\n0.05 end\n");
    const auto r = e2e::run("tonkel", {"--script", script, "--in", dir.path("mic.wav"), "--out", dir.path("out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;

    e2e::Wav wav;
    ASSERT_TRUE(e2e::readWav(dir.path("out.wav"), wav));
    ASSERT_EQ(wav.frames(), 2205);
    std::vector<float> expected(2 * 2205, 0.0f);
    for (std::size_t f = 0; f < kMicFrames; ++f)
        for (int c = 0; c < 2; ++c)
            expected[2 * f + c] = static_cast<float>(pcm[f * channels + (channels == 1 ? 0 : c)]) / 32768.0f;
    EXPECT_EQ(0, std::memcmp(wav.samples.data(), expected.data(), expected.size() * sizeof(float)));
}

INSTANTIATE_TEST_SUITE_P(Channels, GatePassesMicrophone,
                         ::testing::Values(GateCase{"stereo", 2}, GateCase{"mono", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The end's frame is floor(T * 44100 + 0.5), however the last slice falls.
TEST(Render, TheFileLastsExactlyToTheEnd)
{
    const std::pair<const char*, long> table[] = {{"0", 0}, {"0.00001", 0}, {"0.0000114", 1}, {"0.0027210884", 120},
                                                  {"0.1", 4410}, {"0.00273", 120}};
    e2e::TempDir dir;
    for (auto [end, frames] : table) {
        SCOPED_TRACE(end);
        const std::string script = dir.write("end.tks", std::string(end) + " end\n");
        const auto r = e2e::run("tonkel", {"--script", script, "--out", dir.path("out.wav")});
        ASSERT_EQ(r.status, 0) << r.err;
        e2e::Wav wav;
        ASSERT_TRUE(e2e::readWav(dir.path("out.wav"), wav));
        EXPECT_EQ(wav.frames(), frames);
    }
}

}  // namespace

namespace {

// A microphone at another rate is heard at its own pitch and length: a 22050 Hz file of a
// 1 kHz tone, 0.2 s long, passes the open gate as 0.2 s of 1 kHz at 44100 Hz.
TEST(Render, AMicrophoneAtAnotherRateKeepsItsPitchAndLength)
{
    constexpr int kRate = 22050;
    constexpr int kFrames = kRate / 5;
    std::vector<short> pcm(kFrames);
    for (int i = 0; i < kFrames; ++i) pcm[i] = static_cast<short>(16000 * std::sin(6.283185307179586 * 1000.0 * i / kRate));
    e2e::TempDir dir;
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = kRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(dir.path("mic.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(sf_writef_short(file, pcm.data(), kFrames), kFrames);
    sf_close(file);

    const std::string script = dir.write("gate.tks", "0 switch on\n0.3 end\n");
    const auto r = e2e::run("tonkel", {"--script", script, "--in", dir.path("mic.wav"), "--out", dir.path("out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    e2e::Wav wav;
    ASSERT_TRUE(e2e::readWav(dir.path("out.wav"), wav));
    ASSERT_EQ(wav.frames(), 13230);

    int rising = 0;  // over 0.05 .. 0.15 s, away from the resampler's edges: 100 cycles
    for (long f = 2205; f < 6615; ++f) rising += wav.samples[2 * f] <= 0.0f && wav.samples[2 * f + 2] > 0.0f;
    EXPECT_NEAR(rising, 100, 1);
    float after = 0;  // past the file's end (0.2 s and a little for the filter): silence
    for (long f = 9261; f < wav.frames(); ++f) after = std::max(after, std::fabs(wav.samples[2 * f]));
    EXPECT_LT(after, 1e-3f);
}

}  // namespace
