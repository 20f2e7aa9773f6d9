#include "live_period.h"

#include <algorithm>

#include <AudioToolbox/AudioStatus.h>


void LivePeriod::setStream(unsigned outChannels, unsigned inChannels, unsigned periodFrames,
                           std::unique_ptr<EdgeResampler> resampler)
{
    m_scratch.assign(4 * std::max(periodFrames, kAudioDeviceMaxSliceFrames), 0.0f);
    m_outChannels = outChannels;
    m_inChannels = inChannels;
    m_resampler = std::move(resampler);
}

void LivePeriod::dropResampler() { m_resampler.reset(); }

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
