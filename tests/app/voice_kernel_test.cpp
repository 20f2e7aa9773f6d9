// The voice's inner passes: its own sine against a long double reference, and every variant
// against the sample-by-sample recurrence and against each other, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tonkelViewController.h"
#include "tonkelVoiceKernel.h"
#include "voice_variants.h"
#include "tonkelVoiceSine.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- The sine

// |got - sin x| in ulps of the correctly rounded sine, against long double.
double ulpsOff(double x, double got)
{
    const long double exact = sinl(static_cast<long double>(x));
    const double magnitude = std::fabs(static_cast<double>(exact));
    const double ulp = magnitude < DBL_MIN ? std::ldexp(1.0, -1074) : std::nextafter(magnitude, kInf) - magnitude;
    return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / ulp);
}

void expectWithinAnUlp(double x)
{
    ASSERT_TRUE(tonkelSinInRange(x)) << x;
    const double got = tonkelSinReduced(x);
    ASSERT_LE(ulpsOff(x, got), 1.0) << "x = " << x << " (" << std::hexfloat << x << std::defaultfloat << ")";
}

TEST(VoiceSine, IsWithinAnUlpOverTheVoicesRange)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> voiceRange(-64.0, 64.0);
    std::uniform_real_distribution<float> phase(0.0f, 1.0f);
    for (int i = 0; i < 100000; i++) {
        expectWithinAnUlp(voiceRange(rng));
        expectWithinAnUlp(kTwoPi * static_cast<double>(phase(rng)));
    }
    std::uniform_real_distribution<double> exponent(-40.0, 10.6);
    for (int i = 0; i < 50000; i++) expectWithinAnUlp((i % 2 ? -1.0 : 1.0) * std::exp2(exponent(rng)));
}

// Where the quadrant turns (odd multiples of pi/4), where the reduced argument cancels to
// almost nothing (multiples of pi/2: 29 pi/2 is the nearest any double comes below 2^10 pi/2),
// and at the end of the exact reduction.
TEST(VoiceSine, IsWithinAnUlpAtTheEdgesOfTheReduction)
{
    const long double quarterPi = 0.785398163397448309615660845819875721L;
    for (int k = 1; k <= 2 * 1024 * 2; k++) {
        const double centre = static_cast<double>(k * quarterPi);
        if (!tonkelSinInRange(centre + 1e-9)) break;
        double up = centre, down = centre;
        for (int step = 0; step < 4; step++) {
            expectWithinAnUlp(up);
            expectWithinAnUlp(-up);
            expectWithinAnUlp(down);
            expectWithinAnUlp(-down);
            up = std::nextafter(up, kInf);
            down = std::nextafter(down, -kInf);
        }
    }
    expectWithinAnUlp(45.553093477052);  // 29 pi/2, the closest
    for (double x : {0.0, -0.0, DBL_TRUE_MIN, DBL_MIN, 1e-300, 1e-20, tonkel_sine::kLimit})
        expectWithinAnUlp(x);
    EXPECT_FALSE(tonkelSinInRange(std::nextafter(tonkel_sine::kLimit, kInf)));
    EXPECT_FALSE(tonkelSinInRange(kInf));
    EXPECT_FALSE(tonkelSinInRange(-kInf));
    EXPECT_FALSE(tonkelSinInRange(kNaN));
}

// Every variant's sines are the scalar variant's, bit for bit, in range and beyond (a huge
// index takes the C library's sine), and no number gives the same NaN everywhere.
TEST(VoiceSine, EveryVariantGivesTheScalarVariantsSamples)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<float> phase(0.0f, 1.0f);
    std::uniform_real_distribution<double> index(-12.0, 12.0);
    const auto variants = runnableVoiceVariants();
    ASSERT_EQ(std::string(variants.front()->name), "scalar");
    for (int round = 0; round < 200; round++) {
        TonkelVoiceChunk chunk{};
        for (UInt32 i = 0; i < kTonkelVoiceChunk; i++) {
            chunk.phaseC[i] = phase(rng);
            chunk.phaseM[i] = phase(rng);
            chunk.beta[i] = index(rng);
        }
        if (round % 4 == 1) chunk.beta[round % kTonkelVoiceChunk] = 3e6;  // past the exact reduction
        if (round % 4 == 2) chunk.beta[round % kTonkelVoiceChunk] = kInf;
        if (round % 4 == 3) chunk.phaseM[round % kTonkelVoiceChunk] = std::numeric_limits<float>::quiet_NaN();
        const UInt32 frames = 1 + static_cast<UInt32>(rng() % kTonkelVoiceChunk);
        std::vector<Float32> reference(2 * frames);
        variants.front()->sines(chunk, frames, reference.data());
        for (const TonkelVoiceVariant* v : variants) {
            SCOPED_TRACE(v->name);
            std::vector<Float32> got(2 * frames);
            v->sines(chunk, frames, got.data());
            ASSERT_EQ(0, std::memcmp(reference.data(), got.data(), got.size() * sizeof(Float32))) << "round " << round;
        }
    }
}

// The same, in double and in the samples, on the arguments where a sine's arithmetic is most
// delicate: around every k pi/4 in the exact reduction (the quadrant turns at odd k, the
// reduced argument cancels at even k), 29 pi/2 (the nearest any double comes to a multiple of
// pi/2 there), the reduction's end and just past it, zero and the smallest numbers, and the
// modulator's 2 pi phase for float phases around every k / 8.
class VoiceSineEdges : public ::testing::Test {
protected:
    static std::vector<double> arguments()
    {
        std::vector<double> x;
        auto around = [&x](double centre, int radius) {
            double up = centre, down = centre;
            for (int i = 0; i <= radius; i++) {
                for (double v : {up, down, -up, -down}) x.push_back(v);
                up = std::nextafter(up, kInf);
                down = std::nextafter(down, -kInf);
            }
        };
        const long double quarterPi = 0.785398163397448309615660845819875721L;
        for (int k = 1; static_cast<double>(k * quarterPi) <= tonkel_sine::kLimit; k++)
            around(static_cast<double>(k * quarterPi), 3);
        around(45.553093477052, 16);  // 29 pi/2
        around(tonkel_sine::kLimit, 64);
        around(0.0, 64);
        for (double v : {DBL_TRUE_MIN, DBL_MIN, 1e-300, 1e-20, 0x1p-27, 0.5, 1.0}) around(v, 2);
        for (float phase : modulatorPhases()) x.push_back(kTwoPi * static_cast<double>(phase));
        return x;
    }
    static std::vector<float> modulatorPhases()
    {
        std::vector<float> phases;
        for (int k = 0; k <= 8; k++) {
            float up = static_cast<float>(k) / 8.0f, down = up;
            for (int i = 0; i < 64; i++) {
                if (up <= 1.0f) phases.push_back(up);
                if (down >= 0.0f) phases.push_back(down);
                up = std::nextafter(up, 2.0f);
                down = std::nextafter(down, -1.0f);
            }
        }
        return phases;
    }
};

TEST_F(VoiceSineEdges, EveryVariantGivesTheScalarVariantsDoubles)
{
    const std::vector<double> x = arguments();
    const auto variants = runnableVoiceVariants();
    std::vector<double> reference(x.size());
    variants.front()->sineValues(x.data(), static_cast<UInt32>(x.size()), reference.data());
    for (const TonkelVoiceVariant* v : variants) {
        std::vector<double> got(x.size());
        v->sineValues(x.data(), static_cast<UInt32>(x.size()), got.data());
        for (std::size_t i = 0; i < x.size(); i++)
            ASSERT_EQ(0, std::memcmp(&got[i], &reference[i], sizeof(double)))
                << v->name << ": sin " << std::hexfloat << x[i] << " = " << got[i] << ", scalar " << reference[i];
    }
}

// In the passes: the carrier's argument is 2 pi phaseC + beta sin(2 pi phaseM), so phaseC = 0
// and sin(2 pi 0.25) = 1 make it beta exactly; the modulator's is 2 pi phaseM.
TEST_F(VoiceSineEdges, EveryVariantGivesTheScalarVariantsSamples)
{
    ASSERT_EQ(tonkelSinReduced(kTwoPi * 0.25), 1.0);
    const std::vector<double> carrierArguments = arguments();
    const std::vector<float> phases = modulatorPhases();
    const auto variants = runnableVoiceVariants();
    auto compare = [&](const TonkelVoiceChunk& chunk, UInt32 frames) {
        std::vector<Float32> reference(2 * frames);
        variants.front()->sines(chunk, frames, reference.data());
        for (const TonkelVoiceVariant* v : variants) {
            std::vector<Float32> got(2 * frames);
            v->sines(chunk, frames, got.data());
            for (UInt32 i = 0; i < frames; i++)
                ASSERT_TRUE(sameBits(got[2 * i], reference[2 * i]))
                    << v->name << ": carrier " << std::hexfloat << kTwoPi * chunk.phaseC[i] << " + "
                    << chunk.beta[i] << " sin(" << kTwoPi * chunk.phaseM[i] << ")";
        }
    };
    for (std::size_t start = 0; start < carrierArguments.size(); start += kTonkelVoiceChunk) {
        TonkelVoiceChunk chunk{};
        const auto frames = static_cast<UInt32>(std::min<std::size_t>(kTonkelVoiceChunk, carrierArguments.size() - start));
        for (UInt32 i = 0; i < frames; i++) {
            chunk.phaseC[i] = 0.0f;
            chunk.phaseM[i] = 0.25f;
            chunk.beta[i] = carrierArguments[start + i];
        }
        compare(chunk, frames);
    }
    for (std::size_t start = 0; start < phases.size(); start += kTonkelVoiceChunk) {
        TonkelVoiceChunk chunk{};
        const auto frames = static_cast<UInt32>(std::min<std::size_t>(kTonkelVoiceChunk, phases.size() - start));
        for (UInt32 i = 0; i < frames; i++) {
            chunk.phaseC[i] = 0.0f;
            chunk.phaseM[i] = phases[start + i];
            chunk.beta[i] = 1e3;  // the modulator's last bits well into the carrier's
        }
        compare(chunk, frames);
    }
}

// ---- The phases

// The recurrence as it reads: the float nearest phase + step, one cycle off above 1, whole
// cycles off if still outside [0, 1], and 0 for what is no number.
float recurrence(float phase, double step)
{
    phase = static_cast<float>(static_cast<double>(phase) + step);
    if (phase > 1.0f) phase -= 1.0f;
    if (phase < 0.0f || phase > 1.0f) phase -= std::floor(phase);
    if (!std::isfinite(phase)) phase = 0.0f;
    return phase;
}

// A random trace of one phase's steps: stretches of one frequency, most of them low (where
// the runs engage), some at any pitch, some at the awkward values.
class StepTrace {
public:
    explicit StepTrace(std::uint64_t seed) : m_rng(seed) {}

    double next()
    {
        if (m_left == 0) {
            m_left = 1 + m_rng() % 400;
            m_step = frequency() / 44100.0;
        }
        m_left--;
        return m_step;
    }

    float startPhase()
    {
        const float special[] = {0.0f, -0.0f, 1.0f, 0.5f, 0x1p-7f, std::nextafter(0x1p-3f, 0.0f),
                                 std::nextafter(1.0f, 0.0f), 1e-30f, std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity()};
        if (m_rng() % 3 == 0) return special[m_rng() % (sizeof special / sizeof special[0])];
        return std::uniform_real_distribution<float>(0.0f, 1.0f)(m_rng);
    }

private:
    double frequency()
    {
        switch (m_rng() % 10) {
        case 0:
        case 1:
        case 2:
        case 3: return std::uniform_real_distribution<double>(-344.0, 344.0)(m_rng);
        case 4: return std::uniform_real_distribution<double>(-2.0, 2.0)(m_rng);
        case 5:
        case 6: return std::uniform_real_distribution<double>(-3000.0, 3000.0)(m_rng);
        case 7: {
            // Binary fractions of a cycle: sums that fall on ties of the float grid.
            const int k = 1 + static_cast<int>(m_rng() % 7);
            return 44100.0 * std::ldexp(static_cast<double>(k), -static_cast<int>(8 + m_rng() % 24));
        }
        case 8: return std::uniform_real_distribution<double>(44000.0, 100000.0)(m_rng);
        default: {
            const double awkward[] = {0.0, -0.0, 44100.0, -44100.0, 22050.0, 1e39, -1e39, 7e43, kInf, -kInf, kNaN};
            return awkward[m_rng() % (sizeof awkward / sizeof awkward[0])];
        }
        }
    }

    std::mt19937_64 m_rng;
    std::uint64_t m_left = 0;
    double m_step = 0.0;
};

TEST(VoicePhases, EveryVariantComputesTheRecurrenceBitForBit)
{
    const auto variants = runnableVoiceVariants();
    long runsLong = 0;  // samples in stretches long enough for a run
    for (std::uint64_t trace = 0; trace < 400; trace++) {
        StepTrace carrier(2 * trace + 1), modulator(2 * trace + 2);
        float startC = carrier.startPhase(), startM = modulator.startPhase();
        TonkelVoiceChunk steps{};
        std::vector<float> expectC, expectM;
        float c = startC, m = startM;
        for (int call = 0; call < 8; call++) {
            const UInt32 frames = 1 + static_cast<UInt32>((trace * 7919 + call * 104729) % kTonkelVoiceChunk);
            for (UInt32 i = 0; i < frames; i++) {
                steps.stepC[i] = carrier.next();
                steps.stepM[i] = modulator.next();
                runsLong += std::fabs(steps.stepC[i]) < 0x1p-7;
            }
            expectC.assign(1, c);
            expectM.assign(1, m);
            for (UInt32 i = 0; i < frames; i++) {
                expectC.push_back(c = recurrence(c, steps.stepC[i]));
                expectM.push_back(m = recurrence(m, steps.stepM[i]));
            }
            for (const TonkelVoiceVariant* v : variants) {
                SCOPED_TRACE(std::string(v->name) + ", trace " + std::to_string(trace) + ", call " + std::to_string(call));
                TonkelVoiceChunk chunk = steps;
                float phaseC = expectC.front(), phaseM = expectM.front();
                v->phases(chunk, frames, &phaseC, &phaseM);
                ASSERT_TRUE(sameBits(phaseC, c) && sameBits(phaseM, m)) << phaseC << " " << phaseM;
                for (UInt32 i = 0; i <= frames; i++) {
                    ASSERT_TRUE(sameBits(chunk.phaseC[i], expectC[i])) << "carrier, frame " << i;
                    ASSERT_TRUE(sameBits(chunk.phaseM[i], expectM[i])) << "modulator, frame " << i;
                }
            }
        }
    }
    EXPECT_GT(runsLong, 100000);
}

// ---- The same bytes on every machine

// A fixed trace of parameters, rendered by every variant, hashed. The figure below is what the
// trace gives on x86-64, and it must be the same on every machine and architecture the voice
// is built for (the trace keeps within the exact reduction, so no C library's sine takes part;
// its numbers come from the engine's raw output, whose sequence the standard fixes).
TEST(VoiceGolden, EveryVariantOnEveryMachineGivesTheseBytes)
{
    constexpr std::uint64_t kExpected = 0x9948743e4ba8f55b;
    for (const TonkelVoiceVariant* v : runnableVoiceVariants()) {
        SCOPED_TRACE(v->name);
        std::mt19937_64 rng(1);
        auto uniform = [&rng](double low, double high) {
            return low + (high - low) * (static_cast<double>(rng() >> 11) * 0x1p-53);
        };
        std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
        float c = 0.01f, m = 0.02f;
        double fc = 440.0, fm = 880.0, beta = 1.0;
        TonkelVoiceChunk chunk{};
        Float32 out[2 * kTonkelVoiceChunk];
        for (int call = 0; call < 3000; call++) {
            const UInt32 frames = 1 + static_cast<UInt32>(rng() % kTonkelVoiceChunk);
            for (UInt32 i = 0; i < frames; i++) {
                if (rng() % 97 == 0) fc = uniform(-1500.0, 1500.0);
                if (rng() % 89 == 0) fm = uniform(-3000.0, 3000.0);
                if (rng() % 101 == 0) beta = uniform(-30.0, 30.0);
                chunk.stepC[i] = fc / 44100.0;
                chunk.stepM[i] = fm / 44100.0;
                chunk.beta[i] = beta;
            }
            v->phases(chunk, frames, &c, &m);
            v->sines(chunk, frames, out);
            const auto* bytes = reinterpret_cast<const unsigned char*>(out);
            for (std::size_t k = 0; k < 2 * frames * sizeof(Float32); k++) {
                hash ^= bytes[k];
                hash *= 1099511628211ull;
            }
        }
        EXPECT_EQ(hash, kExpected) << std::hex << "0x" << hash;
    }
}

// ---- A phase that is no number comes back

class VoiceRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_[0] = g_fc;
        saved_[1] = g_fm;
        saved_[2] = g_fcOffset;
        saved_[3] = g_fmOffset;
        saved_[4] = g_beta;
    }
    void TearDown() override
    {
        g_fc = saved_[0];
        g_fm = saved_[1];
        g_fcOffset = saved_[2];
        g_fmOffset = saved_[3];
        g_beta = saved_[4];
    }
    static void apply(double fc, double fm, double beta)
    {
        g_fc = fc;
        g_fm = fm;
        g_fcOffset = 0.0;
        g_fmOffset = 0.0;
        g_beta = beta;
    }

private:
    double saved_[5] = {};
};

struct AbsurdCarrier {
    const char* name;
    double fc;
};

class VoiceRecoveryFrom : public VoiceRecoveryTest, public ::testing::WithParamInterface<AbsurdCarrier> {};

// Samples with an absurd carrier (a step past the float range, an infinite one, none at all)
// leave the carrier's phase at 0; with sane parameters the voice sounds again at once.
TEST_P(VoiceRecoveryFrom, TheNextSaneSample)
{
    for (const TonkelVoiceVariant* v : runnableVoiceVariants()) {
        SCOPED_TRACE(v->name);
        const std::string saved = tonkelVoiceVariantName();
        ASSERT_TRUE(tonkelSelectVoiceVariant(v->name));
        apply(GetParam().fc, 880.0, 1.0);
        TonkelPhases phases{0.3f, 0.6f};
        std::vector<Float32> absurd(2 * 5);
        tonkelVoiceRender(phases, absurd.data(), 5);
        EXPECT_TRUE(sameBits(phases.phaseC, 0.0f)) << phases.phaseC;

        apply(440.0, 880.0, 1.0);
        std::vector<Float32> got(2 * 300);
        tonkelVoiceRender(phases, got.data(), 300);
        EXPECT_TRUE(std::isfinite(phases.phaseC) && std::isfinite(phases.phaseM));
        float loudest = 0.0f;
        for (Float32 sample : got) {
            ASSERT_TRUE(std::isfinite(sample));
            loudest = std::max(loudest, std::fabs(sample));
        }
        EXPECT_GT(loudest, 0.9f);
        tonkelSelectVoiceVariant(saved.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Carriers, VoiceRecoveryFrom,
                         ::testing::Values(AbsurdCarrier{"PastTheFloatRange", 440.0 + 700.0 * 1e41},
                                           AbsurdCarrier{"Infinite", kInf}, AbsurdCarrier{"NotANumber", kNaN}),
                         [](const auto& info) { return std::string(info.param.name); });

// A phase that is already no number (as a voice that ran before this fix could hold) is
// finite after one sample with a finite step.
TEST_F(VoiceRecoveryTest, APhaseThatIsNoNumberIsFiniteAfterOneSample)
{
    apply(440.0, 880.0, 1.0);
    for (const TonkelVoiceVariant* v : runnableVoiceVariants()) {
        SCOPED_TRACE(v->name);
        const std::string saved = tonkelVoiceVariantName();
        ASSERT_TRUE(tonkelSelectVoiceVariant(v->name));
        TonkelPhases phases{std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()};
        Float32 two[4];
        tonkelVoiceRender(phases, two, 2);
        EXPECT_TRUE(std::isfinite(phases.phaseC) && std::isfinite(phases.phaseM));
        EXPECT_TRUE(std::isfinite(two[2]));  // the second sample, from the recovered phases
        tonkelSelectVoiceVariant(saved.c_str());
    }
}

}  // namespace
