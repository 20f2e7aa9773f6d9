// Reads an offline device's microphone from a sound file (any format libsndfile reads):
// mono goes to both channels, of more channels the first two are used, another sample rate
// than 44100 Hz is converted (soxr), and past the end there is silence. Streams the file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sample_source.h"

typedef struct sf_private_tag SNDFILE;
typedef struct soxr* soxr_t;

class SoundFileSource final : public SampleSource {
public:
    // Opens the file at path; null, with the reason in `error`, when it cannot be read.
    // The host's thread.
    static std::unique_ptr<SoundFileSource> open(const std::string& path, std::string& error);
    ~SoundFileSource() override;
    SoundFileSource(const SoundFileSource&) = delete;
    SoundFileSource& operator=(const SoundFileSource&) = delete;

    void read(SInt32* left, SInt32* right, UInt32 frames) override;
    double fileSampleRate() const { return m_fileRate; }

private:
    SoundFileSource(SNDFILE* file, int channels, double rate, soxr_t resampler);
    // Puts more 44100 Hz stereo frames into m_ready; false once the file is used up.
    bool refill();
    // Reads up to one block of the file as stereo into m_block; returns the frames read.
    size_t readBlock();

    SNDFILE* m_file;
    int m_channels;
    double m_fileRate;
    soxr_t m_resampler;  // null when the file is at 44100 Hz
    std::vector<float> m_raw;    // one block of the file, its own channels
    std::vector<float> m_block;  // the same as stereo
    size_t m_blockFrames = 0;
    size_t m_blockPos = 0;
    bool m_fileDone = false;
    bool m_drained = false;
    size_t m_feedFrames = 0;     // the most input frames handed to the resampler at once
    std::vector<float> m_ready;  // stereo frames at 44100 Hz, ready to be handed out
    size_t m_readyFrames = 0;
    size_t m_readyPos = 0;
};
