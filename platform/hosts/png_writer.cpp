#include "png_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "replacing_file.h"

namespace {

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void putBig32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void putChunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& body)
{
    putBig32(out, static_cast<std::uint32_t>(body.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    putBig32(out, crc32(out.data() + start, out.size() - start));
}

// Writes bits least significant first, as deflate packs them.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : m_out(out) {}
    void bits(std::uint32_t value, int count)
    {
        m_acc |= static_cast<std::uint64_t>(value) << m_count;
        m_count += count;
        while (m_count >= 8) {
            m_out.push_back(static_cast<std::uint8_t>(m_acc & 0xFF));
            m_acc >>= 8;
            m_count -= 8;
        }
    }
    // Huffman codes go most significant bit first.
    void code(std::uint32_t code, int length)
    {
        std::uint32_t reversed = 0;
        for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
        bits(reversed, length);
    }
    void flush()
    {
        if (m_count > 0) m_out.push_back(static_cast<std::uint8_t>(m_acc & 0xFF));
        m_acc = 0;
        m_count = 0;
    }

private:
    std::vector<std::uint8_t>& m_out;
    std::uint64_t m_acc = 0;
    int m_count = 0;
};

// The fixed literal/length code of deflate.
void putLiteralOrLength(BitWriter& w, unsigned symbol)
{
    if (symbol < 144)
        w.code(0x30 + symbol, 8);
    else if (symbol < 256)
        w.code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        w.code(symbol - 256, 7);
    else
        w.code(0xC0 + symbol - 280, 8);
}

constexpr unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void putMatch(BitWriter& w, unsigned length, unsigned distance)
{
    int l = 28;
    while (kLengthBase[l] > length) --l;
    putLiteralOrLength(w, 257 + static_cast<unsigned>(l));
    w.bits(length - kLengthBase[l], kLengthExtra[l]);
    int d = 29;
    while (kDistanceBase[d] > distance) --d;
    w.code(static_cast<std::uint32_t>(d), 5);
    w.bits(distance - kDistanceBase[d], kDistanceExtra[d]);
}

// A zlib stream of one deflate block with the fixed codes; matches found through a hash of the
// next three bytes, the latest position only. Screens are mostly flat colour, which this
// shrinks a hundredfold; it is not meant to compete with zlib.
std::vector<std::uint8_t> zlibCompress(const std::vector<std::uint8_t>& raw)
{
    constexpr std::size_t kWindow = 32768, kMaxMatch = 258, kHashSize = 1 << 15;
    std::vector<std::uint8_t> z{0x78, 0x01};
    BitWriter w(z);
    w.bits(1, 1);  // the last block
    w.bits(1, 2);  // fixed Huffman codes
    std::vector<std::int64_t> head(kHashSize, -1);
    const auto hash = [&](std::size_t i) {
        return ((raw[i] << 10) ^ (raw[i + 1] << 5) ^ raw[i + 2]) & (kHashSize - 1);
    };
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t bestLength = 0, bestDistance = 0;
        if (i + 3 <= raw.size()) {
            const std::size_t h = hash(i);
            const std::int64_t candidate = head[h];
            head[h] = static_cast<std::int64_t>(i);
            if (candidate >= 0 && i - static_cast<std::size_t>(candidate) <= kWindow) {
                const auto from = static_cast<std::size_t>(candidate);
                std::size_t n = 0;
                while (n < kMaxMatch && i + n < raw.size() && raw[from + n] == raw[i + n]) ++n;
                if (n >= 3) bestLength = n, bestDistance = i - from;
            }
        }
        if (bestLength == 0) {
            putLiteralOrLength(w, raw[i]);
            ++i;
            continue;
        }
        putMatch(w, static_cast<unsigned>(bestLength), static_cast<unsigned>(bestDistance));
        // Positions inside the match enter the hash too, so that the next rows find them.
        for (std::size_t k = i + 1; k < i + bestLength && k + 3 <= raw.size(); ++k)
            head[hash(k)] = static_cast<std::int64_t>(k);
        i += bestLength;
    }
    putLiteralOrLength(w, 256);  // end of block
    w.flush();
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putBig32(z, (b << 16) | a);
    return z;
}

}  // namespace

std::vector<std::uint8_t> encodePng(int width, int height, const std::uint8_t* rgba)
{
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> raw;
    raw.reserve((stride + 1) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // filter type None
        const std::uint8_t* row = rgba + stride * static_cast<std::size_t>(y);
        raw.insert(raw.end(), row, row + stride);
    }

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    putBig32(header, static_cast<std::uint32_t>(width));
    putBig32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", zlibCompress(raw));
    putChunk(png, "IEND", {});
    return png;
}

bool writePngFile(const std::string& path, int width, int height, const std::uint8_t* rgba,
                  std::string& error)
{
    const std::vector<std::uint8_t> png = encodePng(width, height, rgba);
    ReplacingFile file;
    if (!file.create(path, error)) return false;
    const std::uint8_t* p = png.data();
    std::size_t left = png.size();
    while (left > 0) {
        const ssize_t n = ::write(file.fd(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot write " + file.describe() + ": " + std::strerror(errno);
            return false;  // the temporary file goes with `file`
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return file.commit(error);
}
