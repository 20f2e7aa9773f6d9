#include "float_wav.h"

namespace {
constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kFrameBytes = kChannels * sizeof(float);

void put(std::vector<std::uint8_t>& out, const char* fourCC)
{
    for (int i = 0; i < 4; i++) out.push_back(static_cast<std::uint8_t>(fourCC[i]));
}

template <typename T>
void putLE(std::vector<std::uint8_t>& out, T value)
{
    for (std::size_t i = 0; i < sizeof(T); i++) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putFormat(std::vector<std::uint8_t>& out)
{
    put(out, "fmt ");
    putLE<std::uint32_t>(out, 16);
    putLE<std::uint16_t>(out, 3);  // IEEE float
    putLE<std::uint16_t>(out, kChannels);
    putLE<std::uint32_t>(out, kRate);
    putLE<std::uint32_t>(out, kRate * kFrameBytes);
    putLE<std::uint16_t>(out, kFrameBytes);
    putLE<std::uint16_t>(out, 32);
}
}  // namespace

std::vector<std::uint8_t> floatWavHeader(std::uint64_t frames, bool rf64)
{
    const std::uint64_t data = frames * kFrameBytes;
    std::vector<std::uint8_t> h;
    h.reserve(96);
    if (!rf64) {
        // The layout libsndfile gives a float WAV: a fact chunk, and padding that puts the
        // samples at byte 88.
        put(h, "RIFF");
        putLE<std::uint32_t>(h, static_cast<std::uint32_t>(80 + data));
        put(h, "WAVE");
        putFormat(h);
        put(h, "fact");
        putLE<std::uint32_t>(h, 4);
        putLE<std::uint32_t>(h, static_cast<std::uint32_t>(frames));
        put(h, "PAD ");
        putLE<std::uint32_t>(h, 24);
        h.resize(h.size() + 24, 0);
        put(h, "data");
        putLE<std::uint32_t>(h, static_cast<std::uint32_t>(data));
        return h;
    }
    // The 32-bit sizes say "see ds64", which holds the true ones.
    constexpr std::uint64_t kHeaderBytes = 92;
    put(h, "RF64");
    putLE<std::uint32_t>(h, 0xFFFFFFFF);
    put(h, "WAVE");
    put(h, "ds64");
    putLE<std::uint32_t>(h, 28);
    putLE<std::uint64_t>(h, kHeaderBytes - 8 + data);
    putLE<std::uint64_t>(h, data);
    putLE<std::uint64_t>(h, frames);
    putLE<std::uint32_t>(h, 0);  // no table of other chunk sizes
    putFormat(h);
    put(h, "fact");
    putLE<std::uint32_t>(h, 4);
    putLE<std::uint32_t>(h, 0xFFFFFFFF);
    put(h, "data");
    putLE<std::uint32_t>(h, 0xFFFFFFFF);
    return h;
}

