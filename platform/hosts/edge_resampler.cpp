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
    if (soxr_set_input_fn(up, (soxr_input_fn_t)&EdgeResampler::pull, r.get(), piece)) {
        error = "cannot resample: no input function";
        return nullptr;
    }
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
    }
}

EdgeResampler::~EdgeResampler()
{
    soxr_delete(m_toStream);
    soxr_delete(m_toUnit);
}

size_t EdgeResampler::pull(void* self, const void** data, size_t requested)
{
    auto* r = static_cast<EdgeResampler*>(self);
    const size_t n = std::min<size_t>(requested ? requested : r->m_piece, r->m_piece);
    const size_t have = std::min(n, r->m_fifoWrite - r->m_fifoRead);
    for (int c = 0; c < 2; c++) {
        std::memcpy(r->m_unitIn[c].data(), r->m_fifo[c].data() + r->m_fifoRead, have * sizeof(float));
        // The microphone runs a little behind at the start: fill with silence.
        std::memset(r->m_unitIn[c].data() + have, 0, (n - have) * sizeof(float));
    }
    r->m_fifoRead += have;
    r->m_render(r->m_context, r->m_unitInPtr, r->m_unitOutPtr, (unsigned)n);
    *data = r->m_unitOutPtr;
    return n;
}

void EdgeResampler::process(const float* const in[2], float* const out[2], unsigned frames,
                            RenderFn render, void* context)
{
    m_render = render;
    m_context = context;
    // Keep the microphone's unread frames at the front of the queue.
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
    const size_t got = soxr_output(m_toStream, const_cast<float**>(out), frames);
    for (int c = 0; c < 2; c++) std::memset(out[c] + got, 0, (frames - got) * sizeof(float));
}
