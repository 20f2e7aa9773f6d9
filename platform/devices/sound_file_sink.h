// Writes an offline device's output to a sound file: WAV, 32-bit float, 2 channels, 44100
// Hz, each 8.24 sample divided by 2^24. Two identical renders give identical bytes (the
// file carries no time stamp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sample_sink.h"

typedef struct sf_private_tag SNDFILE;

class SoundFileSink final : public SampleSink {
public:
    // Creates (or truncates) the file at path; null, with the reason in `error`, on failure.
    // The host's thread.
    static std::unique_ptr<SoundFileSink> create(const std::string& path, std::string& error);
    ~SoundFileSink() override;

    // Gathers the frames and writes them in large chunks; an error may show on a later write
    // or on finish.
    bool write(const SInt32* left, const SInt32* right, UInt32 frames) override;
    bool finish() override;  // writes what is left and completes the file
    std::string error() const override { return m_error; }

private:
    explicit SoundFileSink(SNDFILE* file);
    bool flush();  // writes what is gathered in m_interleaved
    SNDFILE* m_file;
    std::vector<float> m_interleaved;
    UInt32 m_pending = 0;  // frames gathered, not yet written
    std::string m_error;
};
