// Converts a full-duplex stream between the hardware's rate and the unit's rate, one
// hardware period at a time: the microphone down (or up) to the unit's rate, the unit's
// output back to the hardware's. Everything is allocated at creation; process() takes no
// lock and logs nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct soxr* soxr_t;

class EdgeResampler {
public:
    // Renders `frames` frames at the unit's rate: in[c] (microphone) to out[c], 2 channels.
    using RenderFn = void (*)(void* context, const float* const in[2], float* const out[2],
                              unsigned frames);

    // Null, with the reason in `error`, when the resampler cannot be made. Main thread.
    static std::unique_ptr<EdgeResampler> create(double unitRate, double streamRate,
                                                 unsigned maxPieceFrames, std::string& error);
    ~EdgeResampler();
    EdgeResampler(const EdgeResampler&) = delete;
    EdgeResampler& operator=(const EdgeResampler&) = delete;

    // One hardware period: in (null for no microphone) to out, `frames` frames per channel at
    // the hardware's rate. Render thread; callback-safe.
    void process(const float* const in[2], float* const out[2], unsigned frames, RenderFn render,
                 void* context);

private:
    EdgeResampler(soxr_t down, soxr_t up, unsigned piece, size_t fifoFrames);
    // Renders one piece of the unit and queues it, converted, for the hardware.
    void renderUnitPiece();

    soxr_t m_toUnit;      // hardware rate -> unit rate (microphone)
    soxr_t m_toStream;    // unit rate -> hardware rate (output)
    unsigned m_piece;
    std::vector<float> m_fifo[2];   // microphone at the unit's rate, not yet rendered
    size_t m_fifoRead = 0, m_fifoWrite = 0;
    std::vector<float> m_outFifo[2];  // output at the hardware's rate, not yet played
    size_t m_outWrite = 0;
    std::vector<float> m_unitIn[2], m_unitOut[2];
    const float* m_unitInPtr[2];
    float* m_unitOutPtr[2];
    RenderFn m_render = nullptr;
    void* m_context = nullptr;
};
