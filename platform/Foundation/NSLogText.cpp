#include "Foundation/NSLogText.h"

namespace {

// The length of the well-formed UTF-8 character at s[i] that is no control (C1 is
// U+0080..U+009F, 0xC2 0x80..0x9F), or 0.
std::size_t printableCharacter(std::string_view s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return c >= 0x20 && c != 0x7F ? 1 : 0;
    std::size_t n = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000, code = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        code = (code << 6) | (t & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code <= 0x9F) return 0;  // C1
    return n;
}

enum : unsigned { kBackslash = 1, kQuote = 2 };

std::string escape(std::string_view s, std::size_t limit, unsigned also)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::min(s.size(), limit) + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t n = printableCharacter(s, i);
        const std::size_t take = n ? n : 1;
        if (i + take > limit) break;
        const char c = s[i];
        if (n == 1 && c == '\\' && (also & kBackslash)) out += "\\\\";
        else if (n == 1 && c == '\'' && (also & kQuote)) out += "\\'";
        else if (n) out.append(s.substr(i, n));
        else {
            const auto b = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
        i += take;
    }
    if (i < s.size()) out += "...";
    return out;
}

}  // namespace

std::string NSLogEscaped(std::string_view text, std::size_t limit) { return escape(text, limit, kBackslash); }

std::string NSLogQuoted(std::string_view text, std::size_t limit)
{
    return "'" + escape(text, limit, kBackslash | kQuote) + "'";
}

std::string NSLogLineText(std::string_view line) { return escape(line, std::string_view::npos, 0); }
