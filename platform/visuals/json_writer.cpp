#include "json_writer.h"

#include <cmath>
#include <cstdio>

// To a thousandth of a point, the trailing zeros left out: finer than any screen shows, and by
// hand, since the page makes a description 60 times a second and printf is slow there.
void jsonNumber(std::string& out, double v)
{
    if (!std::isfinite(v)) v = 0;
    long long milli = std::llround(v * 1000.0);
    if (milli < 0) {
        out += '-';
        milli = -milli;
    }
    char digits[24];
    int n = 0;
    const long long whole = milli / 1000;
    int fraction = static_cast<int>(milli % 1000);
    long long w = whole;
    do {
        digits[n++] = static_cast<char>('0' + w % 10);
        w /= 10;
    } while (w > 0);
    while (n > 0) out += digits[--n];
    if (fraction != 0) {
        out += '.';
        int places = 3;
        while (fraction % 10 == 0) fraction /= 10, --places;
        char f[3];
        for (int i = places - 1; i >= 0; --i, fraction /= 10) f[i] = static_cast<char>('0' + fraction % 10);
        out.append(f, static_cast<std::size_t>(places));
    }
}

void jsonString(std::string& out, std::string_view t)
{
    out += '"';
    for (char c : t) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", u);
            out += e;
        } else {
            out += c;
        }
    }
    out += '"';
}
