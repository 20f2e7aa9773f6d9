// Converts a full-duplex stream between the hardware's rate and the unit's rate, one
// hardware period at a time: the microphone down (or up) to the unit's rate, the unit's
// output back to the hardware's. Each period renders just the unit frames its own frames
// need (in pieces of at most the slice size), so the unit reads its parameters every period
// and no period does more than its share. libspeexdsp's streaming resampler at quality 3:
// 0.54 ms of delay, flat within 0.1 dB to 18.4 kHz, everything else 78 dB down (bench/README).
// Everything is allocated at creation; process() takes no lock and logs nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct SpeexResamplerState_ SpeexResamplerState;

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
    EdgeResampler(SpeexResamplerState* down, SpeexResamplerState* up, double unitPerStream, unsigned piece,
                   size_t fifoFrames);
    // Renders `frames` frames of the unit and queues them, converted, for the hardware.
    void renderUnitPiece(unsigned frames);

    SpeexResamplerState* m_toUnit;    // hardware rate -> unit rate (microphone)
    SpeexResamplerState* m_toStream;  // unit rate -> hardware rate (output)
    double m_unitPerStream;           // unit frames per hardware frame
    unsigned m_piece;                 // the most the unit renders at once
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
