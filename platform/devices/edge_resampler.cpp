#include "edge_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <soxr.h>

namespace {
soxr_t make(double from, double to, std::string& error)
{
    soxr_error_t e = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    // Medium quality: short delay matters more here than the last dB of stop band.
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_MQ, 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_t s = soxr_create(from, to, 2, &e, &io, &q, &rt);
    if (e) {
        error = std::string("cannot resample: ") + e;
        return nullptr;
    }
    return s;
}
}  // namespace

std::unique_ptr<EdgeResampler> EdgeResampler::create(double unitRate, double streamRate,
                                                     unsigned maxPieceFrames, std::string& error)
{
    soxr_t down = make(streamRate, unitRate, error);
    if (!down) return nullptr;
    soxr_t up = make(unitRate, streamRate, error);
    if (!up) {
        soxr_delete(down);
        return nullptr;
    }
    const unsigned piece = std::clamp(maxPieceFrames, 16u, 4096u);
    auto r = std::unique_ptr<EdgeResampler>(new EdgeResampler(down, up, piece, 16 * 4096));
    // Run both directions on silence once, so that their inner buffers reach their working
    // size here and not on the render thread.
    std::vector<float> zeros(4 * 4096, 0.0f);
    const float* in[2] = {zeros.data(), zeros.data() + 4096};
    float* out[2] = {zeros.data() + 8192, zeros.data() + 12288};
    auto silent = [](void*, const float* const*, float* const o[2], unsigned n) {
        std::memset(o[0], 0, n * sizeof(float));
        std::memset(o[1], 0, n * sizeof(float));
    };
    for (int i = 0; i < 8; i++) r->process(in, out, 1024, silent, nullptr);
    r->m_fifoRead = r->m_fifoWrite = 0;
    r->m_outWrite = 0;
    return r;
}

EdgeResampler::EdgeResampler(soxr_t down, soxr_t up, unsigned piece, size_t fifoFrames)
    : m_toUnit(down), m_toStream(up), m_piece(piece)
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
    soxr_delete(m_toStream);
    soxr_delete(m_toUnit);
}

void EdgeResampler::renderUnitPiece()
{
    const size_t n = m_piece;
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
    size_t used = 0, made = 0;
    soxr_process(m_toStream, unitOut, n, &used, dst, m_outFifo[0].size() - m_outWrite, &made);
    m_outWrite += made;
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
        size_t used = 0, made = 0;
        float* dst[2] = {m_fifo[0].data() + m_fifoWrite, m_fifo[1].data() + m_fifoWrite};
        const size_t room = m_fifo[0].size() - m_fifoWrite;
        soxr_process(m_toUnit, in, frames, &used, dst, room, &made);
        m_fifoWrite += made;
    }
    // Render the unit until the hardware's period is covered; the resampler's delay makes the
    // first periods take a few pieces more. Bounded, so a stuck resampler cannot hang here.
    for (int guard = 0; m_outWrite < frames && guard < 64; guard++) renderUnitPiece();
    const size_t got = std::min<size_t>(frames, m_outWrite);
    for (int c = 0; c < 2; c++) {
        std::memcpy(out[c], m_outFifo[c].data(), got * sizeof(float));
        std::memset(out[c] + got, 0, (frames - got) * sizeof(float));
        std::memmove(m_outFifo[c].data(), m_outFifo[c].data() + got, (m_outWrite - got) * sizeof(float));
    }
    m_outWrite -= got;
}
