// The header of the sound files the program writes: 32-bit float, 2 channels, 44100 Hz, laid
// out as libsndfile lays out a float WAV, or RF64 (WAV with 64-bit sizes) for more data than
// WAV's sizes count. Written here once for every writer (the native program's sound file, the
// page's render). Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

// The header for `frames` frames; the interleaved samples follow it, little-endian.
std::vector<std::uint8_t> floatWavHeader(std::uint64_t frames, bool rf64 = false);
