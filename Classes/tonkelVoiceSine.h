// The voice's own double-precision sine, written in plain arithmetic (additions,
// multiplications, comparisons and selections, nothing the hardware or a library could round
// its own way), so that a compiler can vectorise a loop of it for any instruction set and every
// build, scalar or SSE2, AVX2, AVX-512, NEON or WebAssembly SIMD, gives the same bits. It must
// be compiled without floating-point contraction (-ffp-contract=off) and without fast-math.
//
// Method: x = n pi/2 + (y0 + y1), the reduced argument a double-double, with pi/2 in three
// pieces (two of 42 bits, whose products with n are exact, and a third rounded one), then the
// sine or cosine kernel of y0 + y1 on [-pi/4, pi/4] as the quadrant n mod 4 asks. The kernels'
// polynomials are fdlibm's (k_sin.c, k_cos.c: Copyright (C) 1993 by Sun Microsystems, freely
// distributable). The reduction holds pi/2 to 139 bits, and for |x| up to 2^10 pi/2 no double
// comes nearer a multiple of pi/2 than 2^-60.5 (29 pi/2), so the reduced argument is good to
// about 2^-68 of itself there. Beyond 2^10 pi/2 (and for a non-finite x) tonkelSinInRange is
// false and the caller takes the C library's sine. bench/sine_accuracy measures the error
// against a long double reference.
#pragma once

#include <cstdint>
#include <cstring>

namespace tonkel_sine {

// Where the reduction is exact: |n| <= 2^10, so n times a 42-bit piece of pi/2 is exact.
constexpr double kLimit = 0x1.921fb54442d18p+10;  // 2^10 pi/2

constexpr double kInvPio2 = 0x1.45f306dc9c883p-1;  // 2/pi
constexpr double kPio2_1 = 0x1.921fb54443000p+0;    // pi/2 to 42 bits
constexpr double kPio2_2 = -0x1.73dcb3b39a000p-43;  // pi/2 - kPio2_1 to 42 bits
constexpr double kPio2_3 = 0x1.45c06e0e68948p-86;   // pi/2 - kPio2_1 - kPio2_2, rounded
// Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 to the nearest integer.
constexpr double kRound = 0x1.8p52;

constexpr double kS1 = -1.66666666666666324348e-01;
constexpr double kS2 = 8.33333333332248946124e-03;
constexpr double kS3 = -1.98412698298579493134e-04;
constexpr double kS4 = 2.75573137070700676789e-06;
constexpr double kS5 = -2.50507602534068634195e-08;
constexpr double kS6 = 1.58969099521155010221e-10;

constexpr double kC1 = 4.16666666666666019037e-02;
constexpr double kC2 = -1.38888888888741095749e-03;
constexpr double kC3 = 2.48015872894767294178e-05;
constexpr double kC4 = -2.75573143513906633035e-07;
constexpr double kC5 = 2.08757232129817482790e-09;
constexpr double kC6 = -1.13596475577881948265e-11;

[[gnu::always_inline]] inline double absolute(double x) { return x < 0.0 ? -x : x; }

// A value's bits as another type of the same size, and back (std::bit_cast is missing from
// some standard libraries the voice is built with).
template <class To, class From>
[[gnu::always_inline]] inline To bitCast(From from)
{
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}
[[gnu::always_inline]] inline std::uint64_t bitsOf(double x) { return bitCast<std::uint64_t>(x); }
[[gnu::always_inline]] inline double doubleOf(std::uint64_t bits) { return bitCast<double>(bits); }

// The choices the quadrant n mod 4 makes, all exact, so that however a target makes them the
// bits are the same. tonkelSinReduced takes the quadrant's bits everywhere; with AVX2 the odd
// bit as a bool, so that the choices are blends (one instruction each: 12 % fewer instructions,
// and about 2 % faster, than comparisons of doubles and blends), elsewhere as a mask for
// logical operations (SSE2 has no blend instruction; with SSE2 and AVX-512 the sines are 13 and
// 6 % faster so than with comparisons, and AVX-512's mask blends take fewer instructions but
// are no faster). Plain values, not an object: an object in the omp simd loops trips
// AddressSanitizer in g++'s unoptimised build (an overflow reported in its constructor).
//
// As a bool: a blend.
[[gnu::always_inline]] inline double choose(bool odd, double ifOdd, double ifEven) { return odd ? ifOdd : ifEven; }
// As bits: odd is all ones or zero, negative the sign bit or zero.
[[gnu::always_inline]] inline double choose(std::uint64_t odd, double ifOdd, double ifEven)
{
    return doubleOf(bitsOf(ifEven) ^ (odd & (bitsOf(ifOdd) ^ bitsOf(ifEven))));
}
[[gnu::always_inline]] inline double withSign(std::uint64_t negative, double x) { return doubleOf(bitsOf(x) ^ negative); }

}  // namespace tonkel_sine

// True where tonkelSinReduced gives the sine; false beyond the exact reduction or for NaN
// and infinities.
[[gnu::always_inline]] inline bool tonkelSinInRange(double x)
{
    return tonkel_sine::absolute(x) <= tonkel_sine::kLimit;
}

// sin(x) for tonkelSinInRange(x), within one ulp (see bench/README.md for the measured error);
// meaningless elsewhere. No branches: vectorises as it stands.
[[gnu::always_inline]] inline double tonkelSinReduced(double x)
{
    using namespace tonkel_sine;
    const double shifted = x * kInvPio2 + kRound;
    const double n = shifted - kRound;
    // shifted = 1.5 * 2^52 + n: its significand is 2^51 + n, whose last two bits are n mod 4.
    const std::uint64_t bits = bitsOf(shifted);
#if defined(__AVX2__) && !defined(__AVX512F__)
    const bool odd = (bits & 1) != 0;
#else
    const std::uint64_t odd = std::uint64_t{0} - (bits & 1);
#endif
    const std::uint64_t negative = (bits & 2) << 62;

    // x - n pi/2 as the double-double y0 + y1. n * kPio2_1 is exact and so is the first
    // subtraction (the two are within a factor of two); n * kPio2_2 is exact and its
    // subtraction's rounding error is kept (two-sum); the rest is far below y0's last bit.
    const double r = x - n * kPio2_1;
    const double a = n * kPio2_2;
    const double s = r - a;
    const double sa = s - r;
    const double e = (r - (s - sa)) - (a + sa);
    const double tail = e - n * kPio2_3;
    const double y0 = s + tail;
    const double y1 = tail - (y0 - s);

    // One polynomial for both kernels, its coefficients chosen by the quadrant (choosing costs
    // less than evaluating both), then each kernel's compensated sum in one form,
    // h + (g + (m t - k y1)):
    //   sine (n even)   y0 + (y1 + (z y0 t - z/2 y1)),            t = S1 + z S2 + ... + z^5 S6
    //   cosine (n odd)  w + (((1 - w) - z/2) + (z^2 t - y0 y1)),  t = C1 + z C2 + ... + z^5 C6,
    // w = 1 - z/2, z = y0^2; both within an ulp (bench/README.md).
    const double z = y0 * y0;
    const double zz = z * z;
    const double k2 = choose(odd, kC2, kS2), k3 = choose(odd, kC3, kS3);
    const double k4 = choose(odd, kC4, kS4), k5 = choose(odd, kC5, kS5);
    const double k6 = choose(odd, kC6, kS6), k1 = choose(odd, kC1, kS1);
    const double q = k2 + z * (k3 + z * k4) + z * zz * (k5 + z * k6);
    const double t = k1 + z * q;
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    const double h = choose(odd, w, y0);
    const double g = choose(odd, (1.0 - w) - hz, y1);
    const double m = choose(odd, zz, z * y0);
    const double k = choose(odd, y0, hz);
    return withSign(negative, h + (g + (m * t - k * y1)));
}
