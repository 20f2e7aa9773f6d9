// The spectrogram of a headless render, taken from what the unit plays (the output tap) as
// the render goes, and written as a picture at the end. Host's thread, between slices; not
// callback-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "spectrogram.h"

class RenderSpectrogram {
public:
    // Turns the output tap on (and empties it) for a render of `totalFrames` at `sampleRate`.
    RenderSpectrogram(double sampleRate, std::uint64_t totalFrames);
    // Turns the tap off again.
    ~RenderSpectrogram();
    RenderSpectrogram(const RenderSpectrogram&) = delete;
    RenderSpectrogram& operator=(const RenderSpectrogram&) = delete;

    // Takes what the unit played since the last call; `deviceFrames` is the device's clock, so
    // frames the device rendered without a unit (silence) keep their place in time.
    void collect(std::uint64_t deviceFrames);
    // Completes it and draws it as a PNG file's bytes with `eventTimes` (seconds) as ticks;
    // empty if the image cannot be encoded. The host writes them where they go.
    std::vector<std::uint8_t> png(const std::vector<double>& eventTimes, const std::string& fontPath);

private:
    void pad(std::uint64_t frames);

    Spectrogram m_spectrogram;
    std::uint64_t m_ringPosition = 0;  // the tap's position read up to
    std::uint64_t m_taken = 0;         // frames given to the spectrogram
    std::vector<float> m_buffer;
};
