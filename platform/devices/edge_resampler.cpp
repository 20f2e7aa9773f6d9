#include "edge_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <speex/speex_resampler.h>

namespace {
// Quality 3: 0.54 ms, flat to 18.4 kHz, images and aliases 78 dB down (all of them beyond
// 22 kHz on the way out). 5 keeps them 100 dB down but adds 0.9 ms to every gesture; 4 is
// 0.73 ms for the same 78 dB. soxr's medium quality delivered in bursts of 20 ms, its low
// quality rolls off from 16 kHz, libsamplerate's fastest from 15.8 kHz (bench/README).
constexpr int kQuality = 3;

SpeexResamplerState* make(double from, double to, std::string& error)
{
    int e = RESAMPLER_ERR_SUCCESS;
    SpeexResamplerState* s = speex_resampler_init(2, (spx_uint32_t)std::lround(from), (spx_uint32_t)std::lround(to),
                                                  kQuality, &e);
    if (!s || e != RESAMPLER_ERR_SUCCESS) {
        if (s) speex_resampler_destroy(s);
        error = std::string("cannot resample: ") + speex_resampler_strerror(e);
        return nullptr;
    }
    return s;
}

// Both channels of one direction; returns the frames made. Consumes all of `n` where `room`
// allows.
size_t convert(SpeexResamplerState* s, const float* const in[2], size_t n, float* const out[2], size_t room)
{
    spx_uint32_t made = 0;
    for (spx_uint32_t c = 0; c < 2; c++) {
        spx_uint32_t inLen = (spx_uint32_t)n, outLen = (spx_uint32_t)room;
        speex_resampler_process_float(s, c, in[c], &inLen, out[c], &outLen);
        made = outLen;
    }
    return made;
}
}  // namespace

std::unique_ptr<EdgeResampler> EdgeResampler::create(double unitRate, double streamRate,
                                                     unsigned maxPieceFrames, std::string& error)
{
    if (!(unitRate >= 1000 && unitRate <= 768000 && streamRate >= 1000 && streamRate <= 768000)) {
        error = "cannot resample: rate out of range";
        return nullptr;
    }
    SpeexResamplerState* down = make(streamRate, unitRate, error);
    if (!down) return nullptr;
    SpeexResamplerState* up = make(unitRate, streamRate, error);
    if (!up) {
        speex_resampler_destroy(down);
        return nullptr;
    }
    const unsigned piece = std::clamp(maxPieceFrames, 16u, 4096u);
    return std::unique_ptr<EdgeResampler>(new EdgeResampler(down, up, unitRate / streamRate, piece, 16 * 4096));
}

EdgeResampler::EdgeResampler(SpeexResamplerState* down, SpeexResamplerState* up, double unitPerStream,
                             unsigned piece, size_t fifoFrames)
    : m_toUnit(down), m_toStream(up), m_unitPerStream(unitPerStream), m_piece(piece)
{
    for (int c = 0; c < 2; c++) {
        m_fifo[c].assign(fifoFrames, 0.0f);
        m_unitIn[c].assign(piece, 0.0f);
        m_unitOut[c].assign(piece, 0.0f);
        m_unitInPtr[c] = m_unitIn[c].data();
        m_unitOutPtr[c] = m_unitOut[c].data();
        m_outFifo[c].assign(fifoFrames, 0.0f);
    }
}

EdgeResampler::~EdgeResampler()
{
    speex_resampler_destroy(m_toStream);
    speex_resampler_destroy(m_toUnit);
}

void EdgeResampler::renderUnitPiece(unsigned frames)
{
    const size_t n = frames;
    const size_t have = std::min(n, m_fifoWrite - m_fifoRead);
    for (int c = 0; c < 2; c++) {
        std::memcpy(m_unitIn[c].data(), m_fifo[c].data() + m_fifoRead, have * sizeof(float));
        // The microphone runs a little behind at the start: fill with silence.
        std::memset(m_unitIn[c].data() + have, 0, (n - have) * sizeof(float));
    }
    m_fifoRead += have;
    m_render(m_context, m_unitInPtr, m_unitOutPtr, (unsigned)n);
    const float* unitOut[2] = {m_unitOut[0].data(), m_unitOut[1].data()};
    float* dst[2] = {m_outFifo[0].data() + m_outWrite, m_outFifo[1].data() + m_outWrite};
    m_outWrite += convert(m_toStream, unitOut, n, dst, m_outFifo[0].size() - m_outWrite);
}

void EdgeResampler::process(const float* const in[2], float* const out[2], unsigned frames,
                            RenderFn render, void* context)
{
    m_render = render;
    m_context = context;
    // Keep the unread frames of both queues at their fronts.
    if (m_fifoRead > 0) {
        const size_t keep = m_fifoWrite - m_fifoRead;
        for (auto& f : m_fifo) std::memmove(f.data(), f.data() + m_fifoRead, keep * sizeof(float));
        m_fifoWrite = keep;
        m_fifoRead = 0;
    }
    if (in) {
        float* dst[2] = {m_fifo[0].data() + m_fifoWrite, m_fifo[1].data() + m_fifoWrite};
        m_fifoWrite += convert(m_toUnit, in, frames, dst, m_fifo[0].size() - m_fifoWrite);
    }
    // Render just the unit frames that cover the period: one frame more than the ratio asks
    // always makes enough, so at most a frame or two wait for the next period. Long periods
    // take several pieces; bounded by the period's own count, so a stuck resampler cannot hang here.
    const unsigned pieces = (unsigned)std::ceil((double)frames * m_unitPerStream / m_piece) + 4;
    for (unsigned guard = 0; m_outWrite < frames && guard < pieces; guard++) {
        const double want = std::ceil((double)(frames - m_outWrite) * m_unitPerStream) + 1;
        renderUnitPiece((unsigned)std::min<double>(want, m_piece));
    }
    const size_t got = std::min<size_t>(frames, m_outWrite);
    for (int c = 0; c < 2; c++) {
        std::memcpy(out[c], m_outFifo[c].data(), got * sizeof(float));
        std::memset(out[c] + got, 0, (frames - got) * sizeof(float));
        std::memmove(m_outFifo[c].data(), m_outFifo[c].data() + got, (m_outWrite - got) * sizeof(float));
    }
    m_outWrite -= got;
}
