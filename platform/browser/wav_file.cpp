#include "wav_file.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint32_t get32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (std::uint32_t)p[3] << 24; }
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kExtensible = 0xFFFE;

}  // namespace

DecodedWav decodeWav(const std::uint8_t* bytes, std::size_t size)
{
    DecodedWav wav;
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        wav.error = "not a WAV file";
        return wav;
    }
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    bool haveFormat = false;
    const std::uint8_t* data = nullptr;
    std::uint64_t dataSize = 0;
    // Chunk by chunk, in 64 bits and within the file: a length may claim anything up to 4 GB.
    // What the native sound-file library does with a file that lies is done here too: a data
    // chunk longer than the file holds what the file holds; any other chunk that runs past the
    // end ends the search, so that no data is found after it.
    const std::uint64_t end = size;
    for (std::uint64_t at = 12; at + 8 <= end;) {
        const std::uint8_t* chunk = bytes + at;
        const std::uint64_t length = get32(chunk + 4);
        const std::uint64_t room = end - at - 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The library takes the length as a signed int: 2 GB and more is negative, so short.
            if (length < 16 || length >= 0x80000000u) {
                wav.error = "Error in WAV/W64/RF64 file. Short 'fmt ' chunk.";
                wav.refused = true;
                return wav;
            }
            if (length > room) break;
            format = get16(chunk + 8);
            channels = get16(chunk + 10);
            rate = get32(chunk + 12);
            bits = get16(chunk + 22);
            if (format == kExtensible && length >= 40) format = get16(chunk + 32);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) break;  // samples before their format are none
            data = chunk + 8;
            dataSize = std::min(length, room);  // a header written before the end
            break;
        }
        at += 8 + length + (length & 1);
    }
    if (!data) {
        wav.error = "Error in WAV file. No 'data' chunk marker.";
        wav.refused = true;
        return wav;
    }
    if (channels == 0 || rate == 0) {
        wav.error = "no audio in this file";
        return wav;
    }
    const bool pcm = format == kPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool flt = format == kFloat && (bits == 32 || bits == 64);
    if (!pcm && !flt) {
        wav.error = "a WAV encoding this page does not read (format " + std::to_string(format) + ", " +
                    std::to_string(bits) + " bits)";
        return wav;
    }
    const std::size_t width = bits / 8;
    const auto frames = static_cast<std::size_t>(dataSize / (width * channels));
    wav.sampleRate = rate;
    wav.channels = channels;
    wav.left.resize(frames);
    wav.right.resize(frames);
    auto sample = [&](const std::uint8_t* p) -> float {
        if (flt) {
            if (bits == 32) {
                float f;
                std::memcpy(&f, p, 4);
                return f;
            }
            double d;
            std::memcpy(&d, p, 8);
            return static_cast<float>(d);
        }
        // Integers scaled so that full scale is 1.0, as the native library reads them.
        switch (bits) {
        case 8: return static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
        case 16: return static_cast<float>(static_cast<std::int16_t>(get16(p))) / 32768.0f;
        case 24: {
            const std::int32_t v = static_cast<std::int32_t>((p[0] << 8 | p[1] << 16 | (std::uint32_t)p[2] << 24)) >> 8;
            return static_cast<float>(v) / 8388608.0f;
        }
        default: return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(get32(p))) / 2147483648.0);
        }
    };
    for (std::size_t i = 0; i < frames; i++) {
        const std::uint8_t* frame = data + i * width * channels;
        wav.left[i] = sample(frame);
        wav.right[i] = channels > 1 ? sample(frame + width) : wav.left[i];
    }
    return wav;
}
