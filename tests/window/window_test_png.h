// Reading back the PNG files the window host writes, independently of its encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace window_test {

// An inflater for the two block kinds our encoder may write (stored, fixed codes), written from
// the deflate format itself: the test's independent reading of the file.
class Inflater {
public:
    explicit Inflater(const std::vector<unsigned char>& in) : m_in(in) {}
    bool run(std::vector<unsigned char>& out)
    {
        for (bool last = false; !last;) {
            last = bits(1);
            const unsigned type = bits(2);
            if (type == 0) {
                m_bit = (m_bit + 7) & ~7u;
                const unsigned n = bits(16);
                if ((bits(16) ^ 0xFFFF) != n) return false;
                for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(bits(8)));
            } else if (type == 1) {
                if (!fixedBlock(out)) return false;
            } else {
                return false;
            }
            if (m_bit > m_in.size() * 8) return false;
        }
        return true;
    }

private:
    unsigned bits(int n)
    {
        unsigned v = 0;
        for (int i = 0; i < n; ++i, ++m_bit)
            if (m_bit < m_in.size() * 8) v |= ((m_in[m_bit / 8] >> (m_bit % 8)) & 1u) << i;
        return v;
    }
    unsigned huffman(int n)  // n bits, most significant first
    {
        unsigned v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bits(1);
        return v;
    }
    unsigned literal()
    {
        unsigned c = huffman(7);
        if (c <= 0x17) return 256 + c;
        c = (c << 1) | bits(1);
        if (c >= 0x30 && c <= 0xBF) return c - 0x30;
        if (c >= 0xC0 && c <= 0xC7) return 280 + c - 0xC0;
        c = (c << 1) | bits(1);
        return 144 + c - 0x190;
    }
    bool fixedBlock(std::vector<unsigned char>& out)
    {
        static const unsigned lbase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int lextra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const unsigned dbase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const int dextra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            const unsigned sym = literal();
            if (sym < 256) {
                out.push_back(static_cast<unsigned char>(sym));
            } else if (sym == 256) {
                return true;
            } else {
                if (sym > 285) return false;
                const unsigned length = lbase[sym - 257] + bits(lextra[sym - 257]);
                const unsigned dcode = huffman(5);
                if (dcode > 29) return false;
                const unsigned distance = dbase[dcode] + bits(dextra[dcode]);
                if (distance > out.size()) return false;
                for (unsigned i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
            }
            if (m_bit > m_in.size() * 8) return false;
        }
    }
    const std::vector<unsigned char>& m_in;
    size_t m_bit = 0;
};

inline std::uint32_t crc32Of(const unsigned char* p, size_t n)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// The image rows of a PNG, each behind its filter byte; checks every chunk's CRC on the way.
inline std::vector<unsigned char> unpackPng(const std::vector<std::uint8_t>& png, int& w, int& h)
{
    auto be32 = [&](size_t at) {
        return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
               (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
    };
    std::vector<unsigned char> idat;
    for (size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t len = be32(at);
        const std::string type(png.begin() + static_cast<long>(at) + 4,
                               png.begin() + static_cast<long>(at) + 8);
        EXPECT_EQ(crc32Of(&png[at + 4], len + 4), be32(at + 8 + len)) << type;
        if (type == "IHDR") w = static_cast<int>(be32(at + 8)), h = static_cast<int>(be32(at + 12));
        if (type == "IDAT")
            idat.insert(idat.end(), png.begin() + static_cast<long>(at) + 8,
                        png.begin() + static_cast<long>(at + 8 + len));
        at += 12 + len;
    }
    std::vector<unsigned char> raw;
    EXPECT_GE(idat.size(), 6u);
    if (idat.size() < 6) return raw;
    EXPECT_EQ((idat[0] * 256 + idat[1]) % 31, 0) << "zlib header check";
    const std::vector<unsigned char> deflate(idat.begin() + 2, idat.end() - 4);
    EXPECT_TRUE(Inflater(deflate).run(raw));
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) a = (a + byte) % 65521, b = (b + a) % 65521;
    const size_t t = idat.size() - 4;
    EXPECT_EQ((b << 16) | a, (std::uint32_t{idat[t]} << 24) | (std::uint32_t{idat[t + 1]} << 16) |
                                 (std::uint32_t{idat[t + 2]} << 8) | idat[t + 3]);
    return raw;
}

}  // namespace window_test
