// What Emscripten's C++ library (Debian's, a C++20 library still in the making) lacks and the
// sources use, forced into every source of the web build only:
// - std::bit_cast;
// - floating-point std::from_chars and std::to_chars (it has only the integer ones), so that
//   the web page reads and writes scripts exactly as the native program does:
// - from_chars (general): no leading blank or '+', no hexadecimal; out of range is an error;
// - to_chars (fixed or scientific, no precision): the shortest digits that read back to the
//   same double, the closest of them to it, as the native library writes them.
// Any thread; not callback-safe (to_chars formats with snprintf).
#pragma once

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#if defined(__EMSCRIPTEN__) && !defined(TONKEL_HAVE_FLOAT_CHARCONV)

namespace std {

#if !defined(__cpp_lib_bit_cast)
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept
{
    return __builtin_bit_cast(To, from);
}
#endif

inline from_chars_result from_chars(const char* first, const char* last, double& value, chars_format)
{
    const char* p = first;
    if (p != last && *p == '-') ++p;
    // strtod takes what from_chars refuses: blanks and '+' in front, hexadecimal.
    if (p == last || *p == '+' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' ||
        *p == '\f')
        return {first, errc::invalid_argument};
    if (last - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        value = 0;  // as from_chars does in general format: "0", then 'x' stops it
        return {p + 1, errc()};
    }
    const std::string text(first, last);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return {first, errc::invalid_argument};
    const char* stop = first + (end - text.c_str());
    if (errno == ERANGE && (v == 0 || std::isinf(v))) return {stop, errc::result_out_of_range};
    value = v;
    return {stop, errc()};
}

inline to_chars_result to_chars(char* first, char* last, double value, chars_format format)
{
    std::string out;
    if (std::isnan(value)) {
        out = std::signbit(value) ? "-nan" : "nan";
    } else if (std::isinf(value)) {
        out = value < 0 ? "-inf" : "inf";
    } else if (value == 0) {
        out = std::signbit(value) ? "-0" : "0";
        if (format == chars_format::scientific) out += "e+00";
    } else {
        // The fewest significant digits that read back to the same double (17 always do, and
        // any more than the fewest do too: a binary search finds them).
        char sci[64];
        int lo = 1, hi = 17;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            std::snprintf(sci, sizeof sci, "%.*e", mid - 1, value);
            if (std::strtod(sci, nullptr) == value) hi = mid;
            else lo = mid + 1;
        }
        std::snprintf(sci, sizeof sci, "%.*e", lo - 1, value);
        if (format == chars_format::scientific) {
            out = sci;
        } else {
            // d.ddde±X as plain digits.
            const char* s = sci;
            std::string sign;
            if (*s == '-') {
                sign = "-";
                ++s;
            }
            std::string digits;
            const char* e = s;
            for (; *e && *e != 'e'; ++e)
                if (*e != '.') digits += *e;
            const int exponent = std::atoi(e + 1);
            const int n = static_cast<int>(digits.size());
            if (exponent >= n - 1) {
                out = sign + digits + std::string(static_cast<size_t>(exponent - (n - 1)), '0');
            } else if (exponent >= 0) {
                out = sign + digits.substr(0, static_cast<size_t>(exponent + 1)) + "." +
                      digits.substr(static_cast<size_t>(exponent + 1));
            } else {
                out = sign + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
            }
        }
    }
    if (static_cast<size_t>(last - first) < out.size()) return {last, errc::value_too_large};
    std::memcpy(first, out.data(), out.size());
    return {first + out.size(), errc()};
}

}  // namespace std

#endif
