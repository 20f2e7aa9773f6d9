// The FM voice: its samples, its phases, the gate and the sine pass.
//
// tonkelCallback's phases are process-wide and set once, on the first call. Tests that need a
// fresh process (first call, concurrent first calls, the ten-minute phase run) run their body
// in a re-executed child; every other test works from the phases as it finds them, so the
// order in which tests run does not matter.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tonkelViewController.h"
#include "tonkelVoiceKernel.h"
#include "voice_variants.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct Params {
    double fc, fm, fcOffset, fmOffset, beta;
};

void apply(const Params& p)
{
    g_fc = p.fc;
    g_fm = p.fm;
    g_fcOffset = p.fcOffset;
    g_fmOffset = p.fmOffset;
    g_beta = p.beta;
}

Params current()
{
    return {g_fc, g_fm, g_fcOffset, g_fmOffset, g_beta};
}

// Every test leaves the parameters and the gate as it found them.
class VoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = current();
#if !TONKEL_TWO_BUTTON_LAYOUT
        savedToggle_ = toggle.load();
        toggle = false;
#endif
    }
    void TearDown() override
    {
        apply(saved_);
#if !TONKEL_TWO_BUTTON_LAYOUT
        toggle = savedToggle_;
#endif
    }

private:
    Params saved_{};
#if !TONKEL_TWO_BUTTON_LAYOUT
    bool savedToggle_ = false;
#endif
};

// tonkelCallback's phases, set first if this process has not rendered yet.
TonkelPhases voicePhases()
{
    Float32 unused[2] = {0.0f, 0.0f};
    tonkelCallback(unused, 0, nullptr);
    TonkelPhases phases{};
    EXPECT_TRUE(tonkelVoicePhases(&phases));
    return phases;
}

std::vector<Float32> render(TonkelPhases& phases, UInt32 frames)
{
    std::vector<Float32> out(2 * frames);
    tonkelVoiceRender(phases, out.data(), frames);
    return out;
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The voice as the algorithm states it, one sample at a time with libm's sines: the yardstick
// for the two-pass fast path.
float referenceAdvance(float phase, double frequency)
{
    phase = static_cast<float>(static_cast<double>(phase) + frequency / 44100.0);
    if (phase > 1.0f) phase -= 1.0f;
    if (phase < 0.0f || phase > 1.0f) phase = phase - std::floor(phase);
    return phase;
}

std::vector<Float32> referenceRender(TonkelPhases& phases, const Params& p, UInt32 frames)
{
    std::vector<Float32> out(2 * frames);
    for (UInt32 i = 0; i < frames; i++) {
        const double carrier = kTwoPi * static_cast<double>(phases.phaseC);
        const double modulator = std::sin(kTwoPi * static_cast<double>(phases.phaseM));
        out[2 * i] = out[2 * i + 1] = static_cast<float>(std::sin(carrier + p.beta * modulator));
        phases.phaseC = referenceAdvance(phases.phaseC, p.fc + p.fcOffset);
        phases.phaseM = referenceAdvance(phases.phaseM, p.fm + p.fmOffset);
    }
    return out;
}

// Selects a variant for the scope, then the one in use before.
class VariantInUse {
public:
    explicit VariantInUse(const char* name) : m_saved(tonkelVoiceVariantName())
    {
        EXPECT_TRUE(tonkelSelectVoiceVariant(name)) << name;
    }
    ~VariantInUse() { tonkelSelectVoiceVariant(m_saved); }

private:
    const char* m_saved;
};

// ---- The first call, in a fresh process

class VoiceFirstCallTest : public VoiceTest {
protected:
    void SetUp() override
    {
        VoiceTest::SetUp();
        // Re-execute the binary for the child, so its phases are really unset.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

[[noreturn]] void reportFirstCalls()
{
    Float32 buffer[8];
    for (Float32& f : buffer) f = 7.0f;
    tonkelCallback(buffer, 0, nullptr);  // sets the phases, writes and advances nothing
    TonkelPhases phases{};
    const bool set = tonkelVoicePhases(&phases);
    bool untouched = true;
    for (Float32 f : buffer) untouched = untouched && f == 7.0f;
    const bool phasesOk = set && sameBits(phases.phaseC, static_cast<float>(440.0 / 44100.0)) &&
                          sameBits(phases.phaseM, static_cast<float>(880.0 / 44100.0));
    tonkelCallback(buffer, 4, nullptr);
    bool channelsSame = true;
    for (int i = 0; i < 4; i++) channelsSame = channelsSame && sameBits(buffer[2 * i], buffer[2 * i + 1]);
    std::fprintf(stderr, "untouched=%d phases=%d channels=%d samples=%.6g,%.6g,%.6g,%.6g\n", untouched,
                 phasesOk, channelsSame, buffer[0], buffer[2], buffer[4], buffer[6]);
    std::fflush(stderr);
    _exit(0);
}

TEST_F(VoiceFirstCallTest, SetsPhasesOneStepInAndGivesTheKnownFirstSamples)
{
#if TONKEL_TWO_BUTTON_LAYOUT
    // g_beta starts at 0: a plain 440 Hz sine.
    EXPECT_EXIT(reportFirstCalls(), ::testing::ExitedWithCode(0),
                "untouched=1 phases=1 channels=1 samples=0\\.0626483,");
#else
    EXPECT_EXIT(reportFirstCalls(), ::testing::ExitedWithCode(0),
                "untouched=1 phases=1 channels=1 samples=0\\.186639,0\\.364892,0\\.527281,0\\.667996");
#endif
}

[[noreturn]] void reportConcurrentFirstCalls()
{
    g_fc = 1234.5;
    g_fm = 678.9;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&go] {
            while (!go.load()) {
            }
            Float32 unused[2];
            tonkelCallback(unused, 0, nullptr);
        });
    go = true;
    for (std::thread& t : threads) t.join();
    TonkelPhases phases{};
    const bool ok = tonkelVoicePhases(&phases) &&
                    sameBits(phases.phaseC, static_cast<float>(1234.5 / 44100.0)) &&
                    sameBits(phases.phaseM, static_cast<float>(678.9 / 44100.0));
    std::fprintf(stderr, "phases=%d\n", ok);
    std::fflush(stderr);
    _exit(0);
}

TEST_F(VoiceFirstCallTest, ConcurrentFirstCallsSetThePhasesOnce)
{
    EXPECT_EXIT(reportConcurrentFirstCalls(), ::testing::ExitedWithCode(0), "phases=1");
}

// A frequency held for ten minutes: the phase must not run away and lose its pitch.
struct HeldFrequency {
    const char* name;
    double hz;  // effective carrier frequency
};
void PrintTo(const HeldFrequency& h, std::ostream* os) { *os << h.hz << " Hz"; }

class VoicePhaseBoundTest : public VoiceFirstCallTest, public ::testing::WithParamInterface<HeldFrequency> {};

[[noreturn]] void reportLastSecondCrossings(double hz)
{
    g_fc = hz;  // the phases start from it, too: the same start on every run
    g_fcOffset = 0.0;
    g_beta = 0.0;  // the pure carrier
    constexpr UInt32 kSlice = 120;
    constexpr long kTotal = 10L * 60 * 44100;
    constexpr long kLastSecond = kTotal - 44100;
    Float32 buffer[2 * kSlice];
    Float32 previous = 0.0f;
    int crossings = 0;
    for (long frame = 0; frame < kTotal; frame += kSlice) {
        tonkelCallback(buffer, kSlice, nullptr);
        for (UInt32 i = 0; i < kSlice; i++) {
            const Float32 sample = buffer[2 * i];
            if (frame + i >= kLastSecond && previous < 0.0f && sample >= 0.0f) crossings++;
            previous = sample;
        }
    }
    std::fprintf(stderr, "rising zero crossings in the last second: %d.\n", crossings);
    std::fflush(stderr);
    _exit(0);
}

TEST_P(VoicePhaseBoundTest, KeepsItsPitchAfterTenMinutes)
{
    EXPECT_EXIT(reportLastSecondCrossings(GetParam().hz), ::testing::ExitedWithCode(0),
                "in the last second: 260\\.");
}

INSTANTIATE_TEST_SUITE_P(Held, VoicePhaseBoundTest,
                         ::testing::Values(HeldFrequency{"TiltedFullyLeft", -260.0},
                                           // Above the rate: aliases to 260 Hz.
                                           HeldFrequency{"AboveTheRate", 44100.0 + 260.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The fast path against the algorithm as stated

struct VoiceCase {
    const char* name;
    Params params;
    TonkelPhases start;
    UInt32 frames;
};
void PrintTo(const VoiceCase& c, std::ostream* os) { *os << c.name; }

class VoiceReferenceTest : public VoiceTest, public ::testing::WithParamInterface<VoiceCase> {};

TEST_P(VoiceReferenceTest, FastPathAgreesWithThePlainScalarLoop)
{
    const VoiceCase& c = GetParam();
    apply(c.params);
    TonkelPhases expectedPhases = c.start;
    const std::vector<Float32> expected = referenceRender(expectedPhases, c.params, c.frames);

    for (const TonkelVoiceVariant* variant : runnableVoiceVariants()) {
        SCOPED_TRACE(variant->name);
        VariantInUse use(variant->name);
        TonkelPhases phases = c.start;
        const std::vector<Float32> got = render(phases, c.frames);
        // The phases are the recurrence's own: exact. The samples differ from libm's sine by
        // its last bits at most.
        EXPECT_TRUE(sameBits(phases.phaseC, expectedPhases.phaseC)) << phases.phaseC << " vs " << expectedPhases.phaseC;
        EXPECT_TRUE(sameBits(phases.phaseM, expectedPhases.phaseM)) << phases.phaseM << " vs " << expectedPhases.phaseM;
        int mismatches = 0;
        for (size_t i = 0; i < got.size() && mismatches < 5; i++)
            if (!(std::fabs(got[i] - expected[i]) <= 1e-6)) {
                ADD_FAILURE() << "element " << i << ": " << got[i] << " vs " << expected[i];
                mismatches++;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, VoiceReferenceTest,
    ::testing::Values(
        VoiceCase{"Initial", {440.0, 880.0, 0.0, 0.0, 1.0}, {0.0099773f, 0.0199546f}, 1000},
        VoiceCase{"DeepModulation", {261.6, 523.2, 13.0, -7.0, 10.0}, {0.3f, 0.7f}, 300},
        VoiceCase{"NegativeCarrier", {-260.0, 880.0, 0.0, 0.0, 1.0}, {0.002f, 0.5f}, 600},
        VoiceCase{"OffsetsDriveBothNegative", {100.0, 50.0, -400.0, -900.0, 3.0}, {0.9f, 0.01f}, 777},
        VoiceCase{"AboveTheRate", {50000.0, 44100.0, 0.0, 0.0, 2.0}, {0.9f, 0.1f}, 600},
        VoiceCase{"ExactlyTheRate", {44100.0, 0.0, 0.0, 0.0, 1.0}, {0.25f, 0.0f}, 100},
        VoiceCase{"PhaseOfExactlyOneStays", {0.0, 0.0, 0.0, 0.0, 1.0}, {1.0f, 1.0f}, 50},
        VoiceCase{"LongCallAcrossChunks", {1000.0, 1500.0, 33.0, 44.0, 1.5}, {0.0f, 0.0f}, 5000},
        VoiceCase{"OneFrame", {440.0, 880.0, 0.0, 0.0, 1.0}, {0.5f, 0.5f}, 1},
        VoiceCase{"PartialVector", {440.0, 880.0, 0.0, 0.0, 4.0}, {0.1f, 0.2f}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Each sample's sines are the same wherever it falls in a chunk and whichever variant computes
// them, so a frame's sample depends neither on its neighbours nor on the call's length.
TEST_F(VoiceTest, SinePassIsTheSameForASampleAloneAndInABatch)
{
    for (const TonkelVoiceVariant* variant : runnableVoiceVariants()) {
        SCOPED_TRACE(variant->name);
        TonkelVoiceChunk batch{};
        for (UInt32 i = 0; i < kTonkelVoiceChunk; i++) {
            batch.phaseC[i] = 0.0039f * static_cast<float>(i);
            batch.phaseM[i] = 1.0f - 0.0027f * static_cast<float>(i);
            batch.beta[i] = 0.05 * i;
        }
        std::vector<Float32> all(2 * kTonkelVoiceChunk);
        variant->sines(batch, kTonkelVoiceChunk, all.data());
        for (UInt32 i = 0; i < kTonkelVoiceChunk; i++) {
            TonkelVoiceChunk alone{};
            alone.phaseC[0] = batch.phaseC[i];
            alone.phaseM[0] = batch.phaseM[i];
            alone.beta[0] = batch.beta[i];
            Float32 one[2];
            variant->sines(alone, 1, one);
            ASSERT_TRUE(sameBits(one[0], all[2 * i]) && sameBits(one[1], all[2 * i])) << "frame " << i;
        }
    }
}

// ---- tonkelCallback and audioCallback on the process's own phases

TEST_F(VoiceTest, CallbackRendersFromItsPhasesAndIgnoresUserData)
{
    apply({523.25, 311.1, 5.0, -2.0, 2.5});
    TonkelPhases phases = voicePhases();
    const std::vector<Float32> expected = render(phases, 333);
    std::vector<Float32> got(2 * 333);
    int unrelated = 0;
    tonkelCallback(got.data(), 333, &unrelated);
    EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), got.size() * sizeof(Float32)));
    const TonkelPhases after = voicePhases();
    EXPECT_TRUE(sameBits(after.phaseC, phases.phaseC) && sameBits(after.phaseM, phases.phaseM));
}

TEST_F(VoiceTest, ZeroFramesWritesNothingAndAdvancesNothing)
{
    const TonkelPhases before = voicePhases();
    Float32 buffer[4] = {0.25f, -0.5f, 0.75f, -1.0f};
    tonkelCallback(buffer, 0, nullptr);
    audioCallback(buffer, 0, nullptr);
    EXPECT_EQ(0.25f, buffer[0]);
    EXPECT_EQ(-0.5f, buffer[1]);
    EXPECT_EQ(0.75f, buffer[2]);
    EXPECT_EQ(-1.0f, buffer[3]);
    const TonkelPhases after = voicePhases();
    EXPECT_TRUE(sameBits(after.phaseC, before.phaseC) && sameBits(after.phaseM, before.phaseM));
}

TEST_F(VoiceTest, WithoutModulationIsAPureSineAtTheCarrierSum)
{
    constexpr UInt32 kFrames = 500;
    const TonkelPhases start{0.125f, 0.375f};
    std::vector<Float32> first;
    for (double fm : {0.0, 880.0, -1234.0, 20000.0}) {
        apply({300.0, fm, 47.0, 11.0, 0.0});
        TonkelPhases phases = start;
        const std::vector<Float32> got = render(phases, kFrames);
        if (first.empty()) {
            first = got;
            for (UInt32 i = 0; i < kFrames; i++) {
                // Only the float phase's rounding drifts from the exact tone.
                const double exact = std::sin(kTwoPi * (0.125 + 347.0 * i / 44100.0));
                ASSERT_NEAR(exact, got[2 * i], 1e-4) << "frame " << i;
            }
        }
        EXPECT_EQ(0, std::memcmp(first.data(), got.data(), got.size() * sizeof(Float32))) << "fm " << fm;
    }
}

TEST_F(VoiceTest, OutputDoesNotDependOnHowTheStreamIsSliced)
{
    apply({659.25, 987.77, -3.0, 12.0, 3.3});
    const UInt32 pattern[] = {120, 1, 0, 7, 121, 4096};
    TonkelPhases fixed = voicePhases();
    std::vector<Float32> sliced;
    std::vector<Float32> slice(2 * 4096);
    for (int round = 0; round < 3; round++)
        for (UInt32 frames : pattern) {
            tonkelCallback(slice.data(), frames, nullptr);
            sliced.insert(sliced.end(), slice.begin(), slice.begin() + 2 * frames);
        }
    std::vector<Float32> reference;
    const UInt32 total = static_cast<UInt32>(sliced.size() / 2);
    for (UInt32 done = 0; done < total; done += 120) {
        const std::vector<Float32> part = render(fixed, std::min<UInt32>(120, total - done));
        reference.insert(reference.end(), part.begin(), part.end());
    }
    ASSERT_EQ(reference.size(), sliced.size());
    EXPECT_EQ(0, std::memcmp(reference.data(), sliced.data(), sliced.size() * sizeof(Float32)));
    const TonkelPhases after = voicePhases();
    EXPECT_TRUE(sameBits(after.phaseC, fixed.phaseC) && sameBits(after.phaseM, fixed.phaseM));
}

// A write from the main thread lands in the middle of a render call: samples before it keep the
// old frequency, later ones take the new one from the next sample on.
TEST_F(VoiceTest, AParameterWrittenDuringACallChangesOnlyLaterSamples)
{
    constexpr UInt32 kFrames = 4096;
    const Params before{440.0, 880.0, 0.0, 0.0, 1.0};
    const Params after{660.0, 880.0, 0.0, 0.0, 1.0};
    std::vector<Float32> got(2 * kFrames);
    for (int attempt = 0; attempt < 200; attempt++) {
        apply(before);
        const TonkelPhases start = voicePhases();
        std::atomic<bool> ready{false};
        std::atomic<bool> go{false};
        // The write waits a little longer at each attempt, so that on a machine of any speed (an
        // emulated one starts the call slowly) some attempt lands inside the call.
        const long delay = static_cast<long>(attempt) * attempt * 8;
        std::thread writer([&ready, &go, &after, delay] {
            ready = true;
            while (!go.load()) {
            }
            for (long spin = 0; spin < delay; spin++) asm volatile("" ::: "memory");
            g_fc = after.fc;
        });
        while (!ready.load()) {
        }
        go = true;
        tonkelCallback(got.data(), kFrames, nullptr);
        writer.join();

        apply(before);
        TonkelPhases phases = start;
        const std::vector<Float32> old = render(phases, kFrames);
        UInt32 changed = 0;  // the first frame that differs from the old frequency throughout
        while (changed < kFrames && sameBits(got[2 * changed], old[2 * changed])) changed++;
        if (changed < 2 || changed == kFrames) continue;  // the write missed the call: again

        // The frame before the change was the last advanced at the old frequency.
        phases = start;
        std::vector<Float32> expected = render(phases, changed - 1);
        apply(after);
        const std::vector<Float32> rest = render(phases, kFrames - (changed - 1));
        expected.insert(expected.end(), rest.begin(), rest.end());
        EXPECT_EQ(0, std::memcmp(expected.data(), got.data(), got.size() * sizeof(Float32)))
            << "write landed before frame " << changed;
        return;
    }
    FAIL() << "the write never landed inside a render call";
}

#if !TONKEL_TWO_BUTTON_LAYOUT
TEST_F(VoiceTest, ClosedGatePassesTheBufferThroughAndFreezesThePhases)
{
    apply({440.0, 880.0, 100.0, 200.0, 1.0});
    const TonkelPhases start = voicePhases();
    std::vector<Float32> buffer(2 * 120);
    for (size_t i = 0; i < buffer.size(); i++) buffer[i] = static_cast<Float32>(i) * 0.37f - 20.0f;
    buffer[3] = std::nanf("");
    const std::vector<Float32> input = buffer;

    toggle = true;
    for (int call = 0; call < 3; call++) audioCallback(buffer.data(), 120, nullptr);
    EXPECT_EQ(0, std::memcmp(input.data(), buffer.data(), buffer.size() * sizeof(Float32)));
    const TonkelPhases frozen = voicePhases();
    EXPECT_TRUE(sameBits(frozen.phaseC, start.phaseC) && sameBits(frozen.phaseM, start.phaseM));

    // Opened again, the voice continues from the stored phases.
    toggle = false;
    audioCallback(buffer.data(), 120, nullptr);
    TonkelPhases phases = start;
    const std::vector<Float32> expected = render(phases, 120);
    EXPECT_EQ(0, std::memcmp(expected.data(), buffer.data(), buffer.size() * sizeof(Float32)));
}
#else
TEST_F(VoiceTest, EveryCallRendersTheVoiceWithoutAGate)
{
    apply({440.0, 880.0, 0.0, 0.0, 0.5});
    for (int call = 0; call < 3; call++) {
        TonkelPhases phases = voicePhases();
        const std::vector<Float32> expected = render(phases, 120);
        std::vector<Float32> buffer(2 * 120, 9.0f);
        audioCallback(buffer.data(), 120, nullptr);
        EXPECT_EQ(0, std::memcmp(expected.data(), buffer.data(), buffer.size() * sizeof(Float32)));
    }
}
#endif

}  // namespace
