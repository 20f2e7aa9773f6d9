// The spectrogram as a picture: time across, log frequency up, level as brightness, a time
// axis in seconds and a frequency axis in Hz, and a tick under the time axis at every event of
// the performance. Main thread; not callback-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spectrogram.h"

struct SpectrogramPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom
    // Where the spectrogram itself lies in the picture, in pixels (one column, one band each).
    int plotLeft = 0, plotTop = 0;
};

// Draws `spectrogram` (finished) with `eventTimes` (seconds) as ticks; labels in the font at
// `fontPath` (left out when it cannot be opened).
SpectrogramPicture drawSpectrogram(const Spectrogram& spectrogram, const std::vector<double>& eventTimes,
                                   const std::string& fontPath);

// Draws it and encodes it as a PNG file's bytes; empty if libpng refuses the image.
std::vector<std::uint8_t> encodeSpectrogramPng(const Spectrogram& spectrogram, const std::vector<double>& eventTimes,
                                               const std::string& fontPath);

// Draws and writes it as a PNG (through a temporary file). False with `error` set on failure.
bool writeSpectrogramPng(const std::string& path, const Spectrogram& spectrogram,
                         const std::vector<double>& eventTimes, const std::string& fontPath, std::string& error);
