#include "live_period.h"

#include <algorithm>
#include <thread>

#include <AudioToolbox/AudioStatus.h>


void LivePeriod::setStream(unsigned outChannels, unsigned inChannels, unsigned periodFrames,
                           std::unique_ptr<EdgeResampler> resampler)
{
    m_scratch.assign(4 * std::max(periodFrames, kAudioDeviceMaxSliceFrames), 0.0f);
    m_outChannels = outChannels;
    m_inChannels = inChannels;
    m_resampler = std::move(resampler);
    m_next.reset();
    m_handOver.store(kNone);
}

void LivePeriod::dropResampler()
{
    m_resampler.reset();
    m_next.reset();
    m_handOver.store(kNone);
}

void LivePeriod::changeRate(std::unique_ptr<EdgeResampler> resampler)
{
    // An offer not taken yet is withdrawn; one taken left the old resampler in m_next. Either
    // way m_next is this side's once the render thread is not in the middle of taking it.
    for (;;) {
        int state = m_handOver.load(std::memory_order_acquire);
        if (state == kTaking) {
            std::this_thread::yield();
            continue;
        }
        if (state == kOffered && !m_handOver.compare_exchange_strong(state, kNone, std::memory_order_acq_rel))
            continue;
        break;
    }
    m_next = std::move(resampler);
    m_handOver.store(kOffered, std::memory_order_release);
}

void LivePeriod::renderPiece(void* self, const float* const in[2], float* const out[2], unsigned frames)
{
    static_cast<LivePeriod*>(self)->m_device.renderFloat(in, kAudioUnitErr_NoConnection, out, frames);
}

int LivePeriod::render(float* out, const float* in, unsigned frames, bool xrun)
{
    // The stream's channels, one buffer each (a mono microphone feeds both sides).
    float* outCh[2] = {out, m_outChannels > 1 ? out + frames : nullptr};
    const float* inCh[2] = {in, in && m_inChannels > 1 ? in + frames : in};
    return renderChannels(outCh, in ? inCh : nullptr, frames, xrun);
}

int LivePeriod::renderChannels(float* const out[2], const float* const in[2], unsigned frames, bool xrun)
{
    const LiveDeviceMeter::Cycle cycle = m_meter.begin(xrun);
    int offered = kOffered;
    if (m_handOver.compare_exchange_strong(offered, kTaking, std::memory_order_acq_rel)) {
        m_resampler.swap(m_next);
        m_handOver.store(kTaken, std::memory_order_release);
    }

    float* outCh[2] = {out[0], out[1] ? out[1] : m_scratch.data()};
    const float* inCh[2] = {in ? in[0] : nullptr, in ? in[1] : nullptr};
    const bool haveInput = in && m_inChannels > 0;

    if (m_resampler) {
        m_resampler->process(haveInput ? inCh : nullptr, outCh, frames, &LivePeriod::renderPiece, this);
    } else {
        for (unsigned done = 0; done < frames;) {
            const unsigned n = std::min(frames - done, kAudioDeviceMaxSliceFrames);
            float* o[2] = {outCh[0] + done, outCh[1] + done};
            const float* i[2] = {haveInput ? inCh[0] + done : nullptr, haveInput ? inCh[1] + done : nullptr};
            renderPiece(this, haveInput ? i : nullptr, o, n);
            done += n;
        }
    }
    m_meter.end(cycle);
    return 0;
}
