#include "sound_file_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <AudioToolbox/AudioFixedPoint.h>
#include <Foundation/NSLogText.h>

#include "float_wav.h"

namespace {
constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kFrameBytes = kChannels * sizeof(float);
// Frames gathered before they go to the file: one system call per chunk, not per slice.
constexpr UInt32 kChunkFrames = 32768;
}  // namespace

std::unique_ptr<SoundFileSink> SoundFileSink::create(const std::string& path, std::string& error)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = NSLogEscaped(path, kLogPathBytes) + ": " + std::strerror(errno);
        return nullptr;
    }
    return create(fd, Options{}, error);
}

std::unique_ptr<SoundFileSink> SoundFileSink::create(int fd, const Options& options, std::string& error)
{
    (void)error;  // nothing is written yet: a failure shows on the first write or at finish
    return std::unique_ptr<SoundFileSink>(new SoundFileSink(fd, options));
}

SoundFileSink::SoundFileSink(int fd, const Options& options)
    : m_fd(fd), m_options(options), m_interleaved(kChunkFrames * kChannels)
{
    m_declaredFrames = options.frames.value_or(0);
    m_rf64 = m_declaredFrames * kFrameBytes > options.wavDataLimit;
}

SoundFileSink::~SoundFileSink()
{
    if (m_fd >= 0) close(m_fd);
}

bool SoundFileSink::writeAll(const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    const auto stopping = [this] { return m_options.stopRequested && m_options.stopRequested(); };
    while (bytes > 0) {
        const ssize_t n = ::write(m_fd, p, bytes);
        if (n < 0) {
            if (errno == EINTR && !stopping()) continue;
            m_error = std::strerror(errno);
            return false;
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
        // A signal cuts a write to a pipe short rather than failing it: a stop asked for
        // meanwhile must not wait for a reader that may never read again.
        if (bytes > 0 && stopping()) {
            m_error = std::strerror(EINTR);
            return false;
        }
    }
    return true;
}

bool SoundFileSink::write(const SInt32* left, const SInt32* right, UInt32 frames)
{
    if (m_fd < 0) {
        m_error = "the sound file is closed";
        return false;
    }
    if (!m_error.empty()) return false;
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
    if (!m_headerWritten) {
        const auto h = floatWavHeader(m_declaredFrames, m_rf64);
        if (!writeAll(h.data(), h.size())) return false;
        m_headerWritten = true;
    }
    const UInt32 n = m_pending;
    m_pending = 0;
    if (n == 0) return true;
    // WAV is little-endian, as the machines this runs on are.
    static_assert(sizeof(float) == 4);
    if (!writeAll(m_interleaved.data(), static_cast<std::size_t>(n) * kFrameBytes)) return false;
    m_writtenFrames += n;
    return true;
}

bool SoundFileSink::finish()
{
    if (m_fd < 0) return m_error.empty();
    bool ok = m_error.empty() && flush();
    if (ok && m_writtenFrames != m_declaredFrames) {
        // Only a file of unknown length gets here in normal use: it is sought back to its
        // header, which must keep its size.
        const bool rf64 = m_writtenFrames * kFrameBytes > m_options.wavDataLimit;
        const auto h = floatWavHeader(m_writtenFrames, rf64);
        if (rf64 != m_rf64) {
            m_error = "too long for a WAV file whose length was not known when it was begun";
            ok = false;
        } else if (pwrite(m_fd, h.data(), h.size(), 0) != static_cast<ssize_t>(h.size())) {
            m_error = errno == ESPIPE ? "the output ended after " + std::to_string(m_writtenFrames) +
                                            " of " + std::to_string(m_declaredFrames) + " frames"
                                      : std::strerror(errno);
            ok = false;
        }
    }
    const int status = close(m_fd);
    const int closeErrno = errno;
    m_fd = -1;
    if (status != 0 && ok) {
        m_error = std::strerror(closeErrno);
        ok = false;
    }
    return ok;
}
