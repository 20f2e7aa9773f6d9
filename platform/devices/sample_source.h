// Where an offline device's microphone samples come from.
#pragma once

#include <cstring>

#include <AudioToolbox/CoreAudioTypes.h>

class SampleSource {
public:
    virtual ~SampleSource() = default;
    // The next `frames` frames of 8.24 samples, one buffer per channel; silence once the
    // source has nothing more. The host's thread (not the render thread): it may block.
    virtual void read(SInt32* left, SInt32* right, UInt32 frames) = 0;
};

// A microphone that hears nothing.
class SilenceSource final : public SampleSource {
public:
    void read(SInt32* left, SInt32* right, UInt32 frames) override
    {
        std::memset(left, 0, frames * sizeof(SInt32));
        std::memset(right, 0, frames * sizeof(SInt32));
    }
};
