// Writes an offline device's output as a sound file: 32-bit float, 2 channels, 44100 Hz, each
// 8.24 sample divided by 2^24. WAV, or RF64 (WAV with 64-bit sizes, which libsndfile, ffmpeg
// and sox read) when the data would not fit WAV's 32-bit sizes. When the frame count is known
// beforehand the header carries the true sizes from the first byte and the file is written
// front to back without seeking, so it may go to a pipe or a device; otherwise the header is
// completed at finish, which needs a seekable file of WAV size. Two identical renders give
// identical bytes (the file carries no time stamp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sample_sink.h"

class SoundFileSink final : public SampleSink {
public:
    // The most data bytes a WAV file's sizes can count (its RIFF size is 80 + the data).
    static constexpr std::uint64_t kWavDataLimit = 0xFFFFFFFFull - 80;

    struct Options {
        std::optional<std::uint64_t> frames;  // how many frames will come, when known
        std::uint64_t wavDataLimit = kWavDataLimit;  // more data than this is written as RF64
        // Asked when a signal interrupts a write (or cuts it short): true ends the write with
        // an error, false carries on. Null: always carry on.
        bool (*stopRequested)() = nullptr;
    };

    // Creates (or truncates) the file at path, frame count unknown; null, with the reason in
    // `error`, on failure. The host's thread.
    static std::unique_ptr<SoundFileSink> create(const std::string& path, std::string& error);
    // Writes to `fd`, which it takes over and closes at finish; the first write or finish
    // reports what goes wrong. Never null. The host's thread.
    static std::unique_ptr<SoundFileSink> create(int fd, const Options& options, std::string& error);
    ~SoundFileSink() override;
    SoundFileSink(const SoundFileSink&) = delete;
    SoundFileSink& operator=(const SoundFileSink&) = delete;

    // Gathers the frames and writes them in large chunks; an error may show on a later write
    // or on finish.
    bool write(const SInt32* left, const SInt32* right, UInt32 frames) override;
    bool finish() override;  // writes what is left, completes the header if needed, closes
    std::string error() const override { return m_error; }
    bool isRf64() const { return m_rf64; }

private:
    SoundFileSink(int fd, const Options& options);
    bool flush();  // writes what is gathered in m_interleaved
    bool writeAll(const void* data, std::size_t bytes);
    int m_fd;
    Options m_options;
    bool m_rf64 = false;
    bool m_headerWritten = false;  // written with the first samples, or at finish
    std::uint64_t m_declaredFrames = 0;  // what the header says
    std::uint64_t m_writtenFrames = 0;
    std::vector<float> m_interleaved;
    UInt32 m_pending = 0;  // frames gathered, not yet written
    std::string m_error;
};
