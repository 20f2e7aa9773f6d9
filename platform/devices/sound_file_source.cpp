#include "sound_file_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <sndfile.h>
#include <soxr.h>

#include <AudioToolbox/AudioFixedPoint.h>
#include <Foundation/NSLogText.h>

namespace {
constexpr double kRate = 44100.0;
constexpr size_t kBlockFrames = 4096;
}  // namespace

std::unique_ptr<SoundFileSource> SoundFileSource::open(const std::string& path, std::string& error)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = NSLogEscaped(path, kLogPathBytes) + ": " + sf_strerror(nullptr);
        return nullptr;
    }
    if (info.channels < 1 || info.samplerate <= 0) {
        sf_close(file);
        error = NSLogEscaped(path, kLogPathBytes) + ": no audio in this file";
        return nullptr;
    }
    soxr_t resampler = nullptr;
    if (info.samplerate != (int)kRate) {
        soxr_error_t e = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        // One thread, so that every run converts alike.
        const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        resampler = soxr_create(info.samplerate, kRate, 2, &e, &io, &q, &rt);
        if (e) {
            sf_close(file);
            error = NSLogEscaped(path, kLogPathBytes) + ": cannot convert its sample rate: " + e;
            return nullptr;
        }
    }
    return std::unique_ptr<SoundFileSource>(
        new SoundFileSource(file, info.channels, info.samplerate, resampler));
}

SoundFileSource::SoundFileSource(SNDFILE* file, int channels, double rate, soxr_t resampler)
    : m_file(file), m_channels(channels), m_fileRate(rate), m_resampler(resampler),
      m_raw(kBlockFrames * (size_t)channels), m_block(kBlockFrames * 2)
{
    // One block's room, whatever the rates: the refill hands the resampler no more input at
    // a time than this room takes, so a file at 1 Hz costs no more than one at 44100 Hz.
    m_ready.resize(2 * kBlockFrames);
    m_feedFrames = std::clamp<size_t>((size_t)(kBlockFrames * rate / kRate), 1, kBlockFrames);
}

SoundFileSource::~SoundFileSource()
{
    if (m_resampler) soxr_delete(m_resampler);
    sf_close(m_file);
}

size_t SoundFileSource::readBlock()
{
    const sf_count_t n = sf_readf_float(m_file, m_raw.data(), kBlockFrames);
    if (n <= 0) return 0;
    for (sf_count_t i = 0; i < n; i++) {
        const float* frame = &m_raw[(size_t)i * (size_t)m_channels];
        m_block[2 * i] = frame[0];
        m_block[2 * i + 1] = m_channels > 1 ? frame[1] : frame[0];
    }
    return (size_t)n;
}

bool SoundFileSource::refill()
{
    m_readyPos = 0;
    m_readyFrames = 0;
    const size_t room = m_ready.size() / 2;
    if (!m_resampler) {
        if (m_fileDone) return false;
        const size_t n = readBlock();
        if (n == 0) {
            m_fileDone = true;
            return false;
        }
        std::memcpy(m_ready.data(), m_block.data(), n * 2 * sizeof(float));
        m_readyFrames = n;
        return true;
    }
    while (m_readyFrames == 0) {
        if (m_drained) return false;
        if (!m_fileDone && m_blockPos == m_blockFrames) {
            m_blockFrames = readBlock();
            m_blockPos = 0;
            if (m_blockFrames == 0) m_fileDone = true;
        }
        size_t used = 0;
        size_t made = 0;
        // Null input tells the resampler the file has ended, so it hands out what it holds.
        const float* in = m_fileDone ? nullptr : &m_block[2 * m_blockPos];
        const size_t inFrames = m_fileDone ? 0 : std::min(m_feedFrames, m_blockFrames - m_blockPos);
        if (soxr_process(m_resampler, in, inFrames, &used, m_ready.data(), room, &made)) {
            m_drained = true;
            return false;
        }
        m_blockPos += used;
        m_readyFrames = made;
        if (m_fileDone && made == 0) m_drained = true;
    }
    return true;
}

void SoundFileSource::read(SInt32* left, SInt32* right, UInt32 frames)
{
    UInt32 done = 0;
    while (done < frames) {
        if (m_readyPos == m_readyFrames && !refill()) break;
        const size_t n = std::min<size_t>(frames - done, m_readyFrames - m_readyPos);
        for (size_t i = 0; i < n; i++) {
            left[done + i] = fixed824::fromFloat(m_ready[2 * (m_readyPos + i)]);
            right[done + i] = fixed824::fromFloat(m_ready[2 * (m_readyPos + i) + 1]);
        }
        m_readyPos += n;
        done += (UInt32)n;
    }
    std::fill(left + done, left + frames, 0);
    std::fill(right + done, right + frames, 0);
}
