// WAV files without a sound-file library (the web build has none): the microphone file read as
// the native program reads it (any PCM or float WAV, mono to both channels, samples scaled to
// full scale 1.0). The output's header is the native program's own (devices/float_wav.h).
// Pure functions; any thread; not callback-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DecodedWav {
    double sampleRate = 0;
    unsigned channels = 0;
    std::vector<float> left, right;  // one per frame; mono gives the same on both
    std::string error;               // why the bytes are no WAV this reads; empty when read
    bool refused = false;            // a WAV file that cannot be read: `error` is the native
                                     // program's message, and no other decoder is to try
};

DecodedWav decodeWav(const std::uint8_t* bytes, std::size_t size);
