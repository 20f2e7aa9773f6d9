// Where an offline device's output samples go.
#pragma once

#include <string>
#include <vector>

#include <AudioToolbox/CoreAudioTypes.h>

class SampleSink {
public:
    virtual ~SampleSink() = default;
    // Appends `frames` frames of 8.24 samples; false when they could not be kept.
    // The host's thread (not the render thread): it may block.
    virtual bool write(const SInt32* left, const SInt32* right, UInt32 frames) = 0;
    // Completes the output (a file gets its final header); false on failure. Host's thread.
    virtual bool finish() { return true; }
    // Why the last write or finish failed; empty when nothing failed.
    virtual std::string error() const { return {}; }
};

// Keeps the samples in memory, for tests. All room is taken at construction; a write past
// the capacity fails and keeps nothing of that write.
class MemorySink final : public SampleSink {
public:
    explicit MemorySink(size_t capacityFrames)
    {
        m_left.reserve(capacityFrames);
        m_right.reserve(capacityFrames);
    }
    bool write(const SInt32* left, const SInt32* right, UInt32 frames) override
    {
        if (m_left.size() + frames > m_left.capacity()) return false;
        m_left.insert(m_left.end(), left, left + frames);
        m_right.insert(m_right.end(), right, right + frames);
        return true;
    }
    std::string error() const override { return {}; }
    const std::vector<SInt32>& left() const { return m_left; }
    const std::vector<SInt32>& right() const { return m_right; }

private:
    std::vector<SInt32> m_left;
    std::vector<SInt32> m_right;
};
