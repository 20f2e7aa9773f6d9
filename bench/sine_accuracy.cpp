// The voice's sine against a long double reference: the largest error in ulps and how often the
// result is not the correctly rounded sine, over 10^8 arguments (by default) in sets that
// cover what the voice computes and the edges of the argument reduction.
// Usage: tonkel-sine-accuracy [TOTAL_ARGUMENTS]
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "tonkelVoiceSine.h"

namespace {

static_assert(LDBL_MANT_DIG >= 64, "the reference needs a long double wider than double");

// The voice's sine as the voice takes it: the reduced form in range, the C library's beyond.
double voiceSin(double x) { return tonkelSinInRange(x) ? tonkelSinReduced(x) : std::sin(x); }

struct Tally {
    std::uint64_t count = 0, notCorrectlyRounded = 0;
    double worstUlps = 0.0, worstAt = 0.0;

    void check(double x)
    {
        const long double exact = sinl(static_cast<long double>(x));
        const double got = voiceSin(x);
        const double rounded = static_cast<double>(exact);
        // One ulp of the correctly rounded result (the spacing above its magnitude).
        const double magnitude = std::fabs(rounded);
        const double ulp = magnitude < DBL_MIN ? std::ldexp(1.0, -1074)
                                               : std::nextafter(magnitude, INFINITY) - magnitude;
        const double ulps = static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / ulp);
        count++;
        if (got != rounded) notCorrectlyRounded++;
        if (ulps > worstUlps) {
            worstUlps = ulps;
            worstAt = x;
        }
    }
};

void report(const char* name, const Tally& t)
{
    std::printf("%-46s %11llu args  max %.3f ulp at %-24.17g not correctly rounded %.2e\n", name,
                static_cast<unsigned long long>(t.count), t.worstUlps, t.worstAt,
                t.count ? static_cast<double>(t.notCorrectlyRounded) / static_cast<double>(t.count) : 0.0);
    std::fflush(stdout);
}

// The doubles around `centre`, `radius` steps each way.
void around(Tally& t, double centre, int radius)
{
    double up = centre, down = centre;
    t.check(centre);
    for (int i = 0; i < radius; i++) {
        up = std::nextafter(up, INFINITY);
        down = std::nextafter(down, -INFINITY);
        t.check(up);
        t.check(down);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const double total = argc > 1 ? std::strtod(argv[1], nullptr) : 1e8;
    auto share = [&](double fraction) { return static_cast<std::uint64_t>(total * fraction); };
    std::mt19937_64 rng(20261222);
    Tally all;
    auto run = [&](const char* name, std::uint64_t n, const std::function<double()>& next) {
        Tally t;
        for (std::uint64_t i = 0; i < n; i++) t.check(next());
        report(name, t);
        all.count += t.count;
        all.notCorrectlyRounded += t.notCorrectlyRounded;
        if (t.worstUlps > all.worstUlps) {
            all.worstUlps = t.worstUlps;
            all.worstAt = t.worstAt;
        }
    };

    // The modulator's argument: 2 pi times a float phase in [0, 1], in double.
    std::uniform_int_distribution<std::uint32_t> phaseBits(0, 0x3f800000u);
    run("2 pi * float phase in [0, 1]", share(0.3), [&] {
        const std::uint32_t bits = phaseBits(rng);
        float phase;
        std::memcpy(&phase, &bits, sizeof phase);
        return 6.283185307179586 * static_cast<double>(phase);
    });
    // The carrier's: 2 pi phase + beta * sin(...), the index within the slider's 0 to 10 and
    // tilt's reach in the two-button layout.
    std::uniform_real_distribution<double> voiceRange(-64.0, 64.0);
    run("uniform in [-64, 64]", share(0.3), [&] { return voiceRange(rng); });
    // Every magnitude up to the end of the exact reduction, and past it (the C library's).
    std::uniform_real_distribution<double> exponent(-30.0, std::log2(tonkel_sine::kLimit) + 2.0);
    std::bernoulli_distribution negative(0.5);
    run("log-uniform |x| in [2^-30, 4 x 2^10 pi/2], +-", share(0.2), [&] {
        const double x = std::exp2(exponent(rng));
        return negative(rng) ? -x : x;
    });

    // The reduction's edges: around every k pi/4 in the exact range (where the quadrant turns,
    // and at even k where the reduced argument cancels to almost nothing: 29 pi/2 comes
    // nearest), as many doubles each way as the budget allows.
    const std::uint64_t edgeBudget = share(0.2);
    const long double quarterPi = 0.785398163397448309615660845819875721L;
    const std::uint64_t kMax = static_cast<std::uint64_t>(tonkel_sine::kLimit / 0.7853981633974483);
    const int radius = static_cast<int>(edgeBudget / (4 * kMax));
    Tally edges;
    for (std::uint64_t k = 1; k <= kMax; k++) {
        const double centre = static_cast<double>(static_cast<long double>(k) * quarterPi);
        around(edges, centre, radius);
        around(edges, -centre, radius);
    }
    report(("around every k pi/4, +-" + std::to_string(radius) + " doubles, +-").c_str(), edges);
    Tally limit;
    around(limit, tonkel_sine::kLimit, 10000);
    around(limit, -tonkel_sine::kLimit, 10000);
    around(limit, 0.0, 10000);
    report("around +-2^10 pi/2 and 0 (+-10^4 doubles)", limit);
    for (const Tally* t : {&edges, &limit}) {
        all.count += t->count;
        all.notCorrectlyRounded += t->notCorrectlyRounded;
        if (t->worstUlps > all.worstUlps) {
            all.worstUlps = t->worstUlps;
            all.worstAt = t->worstAt;
        }
    }
    report("all", all);
    return all.worstUlps <= 1.0 ? 0 : 1;
}
