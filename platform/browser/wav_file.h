// WAV files without a sound-file library (the web build has none): the output as the native
// program writes it (32-bit float, stereo, 44100 Hz: the same header, byte for byte), and the
// microphone file read as the native program reads it (any PCM or float WAV, mono to both
// channels, samples scaled to full scale 1.0). Pure functions; any thread; not callback-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The header of a 32-bit float stereo WAV at 44100 Hz holding `frames` frames; the
// interleaved samples follow it, little-endian.
std::vector<std::uint8_t> floatWavHeader(std::uint64_t frames);

struct DecodedWav {
    double sampleRate = 0;
    unsigned channels = 0;
    std::vector<float> left, right;  // one per frame; mono gives the same on both
    std::string error;               // why the bytes are no WAV this reads; empty when read
    bool refused = false;            // a WAV file that cannot be read: `error` is the native
                                     // program's message, and no other decoder is to try
};

DecodedWav decodeWav(const std::uint8_t* bytes, std::size_t size);
