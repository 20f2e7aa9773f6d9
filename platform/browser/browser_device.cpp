#include "browser_device.h"

#include <algorithm>
#include <cstring>

#include <AudioToolbox/AudioStatus.h>

#include <AudioToolbox/AudioFixedPoint.h>

void BrowserDevice::render(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                           UInt32 frames)
{
    frames = std::min(frames, kMaxFrames);
    const float* in[kAudioDeviceChannels] = {inLeft, inRight};
    for (UInt32 c = 0; c < kAudioDeviceChannels; c++) {
        if (in[c]) {
            for (UInt32 i = 0; i < frames; i++) m_input[c][i] = fixed824::fromFloat(in[c][i]);
        } else {
            std::memset(m_input[c], 0, frames * sizeof(SInt32));
        }
    }
    AudioDeviceSlice slice{};
    slice.frames = frames;
    slice.sampleTime = static_cast<Float64>(m_frames);
    slice.inputStatus = noErr;
    for (UInt32 c = 0; c < kAudioDeviceChannels; c++) {
        slice.input[c] = m_input[c];
        slice.output[c] = m_output[c];
    }
    if (m_gate.enter()) {
        m_renderer->renderSlice(slice);
        m_gate.leave();
    } else {
        for (UInt32 c = 0; c < kAudioDeviceChannels; c++) std::memset(m_output[c], 0, frames * sizeof(SInt32));
    }
    float* out[kAudioDeviceChannels] = {outLeft, outRight};
    for (UInt32 c = 0; c < kAudioDeviceChannels; c++)
        for (UInt32 i = 0; i < frames; i++) out[c][i] = fixed824::toFloat(m_output[c][i]);
    m_frames += frames;
}

OSStatus BrowserDevice::open(const AudioDeviceFormat& format, AudioDeviceRenderer* renderer)
{
    if (m_open) return kAudioUnitErr_CannotDoInCurrentContext;  // another unit has it
    if (!renderer || format.sampleRate <= 0.0) return kAudio_ParamError;
    m_renderer = renderer;
    m_open = true;
    return noErr;
}

OSStatus BrowserDevice::start()
{
    if (!m_open) return kAudioUnitErr_Uninitialized;
    m_gate.open();
    return noErr;
}

void BrowserDevice::close()
{
    stop();
    m_renderer = nullptr;
    m_open = false;
}
