#include "sound_file_sink.h"

#include <algorithm>

#include <sndfile.h>

#include "fixed_point.h"

namespace {
constexpr int kRate = 44100;
constexpr int kChannels = 2;
// Frames gathered before they go to the file: one system call per chunk, not per slice.
constexpr UInt32 kChunkFrames = 32768;
}  // namespace

std::unique_ptr<SoundFileSink> SoundFileSink::create(const std::string& path, std::string& error)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        error = path + ": " + sf_strerror(nullptr);
        return nullptr;
    }
    // The PEAK chunk carries a time stamp, which would make identical renders differ.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return std::unique_ptr<SoundFileSink>(new SoundFileSink(file));
}

SoundFileSink::SoundFileSink(SNDFILE* file) : m_file(file), m_interleaved(kChunkFrames * kChannels) {}

SoundFileSink::~SoundFileSink() { finish(); }

bool SoundFileSink::write(const SInt32* left, const SInt32* right, UInt32 frames)
{
    if (!m_file) {
        m_error = "the sound file is closed";
        return false;
    }
    while (frames > 0) {
        const UInt32 n = std::min(frames, kChunkFrames - m_pending);
        float* out = m_interleaved.data() + 2 * m_pending;
        for (UInt32 i = 0; i < n; i++) {
            out[2 * i] = fixed824::toFloat(left[i]);
            out[2 * i + 1] = fixed824::toFloat(right[i]);
        }
        m_pending += n;
        if (m_pending == kChunkFrames && !flush()) return false;
        left += n;
        right += n;
        frames -= n;
    }
    return true;
}

bool SoundFileSink::flush()
{
    const UInt32 n = m_pending;
    m_pending = 0;
    if (n == 0) return true;
    if (sf_writef_float(m_file, m_interleaved.data(), n) != (sf_count_t)n) {
        m_error = sf_strerror(m_file);
        return false;
    }
    return true;
}

bool SoundFileSink::finish()
{
    if (!m_file) return m_error.empty();
    const bool flushed = flush();
    const int status = sf_close(m_file);
    m_file = nullptr;
    if (status != 0) {
        m_error = sf_error_number(status);
        return false;
    }
    return flushed && m_error.empty();
}
