/*
 * Carries out a device's open, start, stop and close, and turns float buffers into the fixed-point
 * slices the unit renders. The renderer pointer is set in open and cleared in close, and the gate
 * decides whether the render thread may follow it. Opening leaves the gate shut, so slices stay
 * silent until start.
 */
#include "AudioToolbox/AudioDeviceBase.h"

#include <algorithm>
#include <cstring>

#include "AudioToolbox/AudioFixedPoint.h"
#include "AudioToolbox/AudioStatus.h"

void AudioDeviceBase::silence(AudioDeviceSlice& slice)
{
    for (UInt32 c = 0; c < kAudioDeviceChannels; c++) std::memset(slice.output[c], 0, slice.frames * sizeof(SInt32));
}

OSStatus AudioDeviceBase::open(const AudioDeviceFormat& format, AudioDeviceRenderer* renderer)
{
    if (m_renderer) return kAudioUnitErr_CannotDoInCurrentContext;  // another unit has it
    if (!renderer || format.sampleRate <= 0.0) return kAudio_ParamError;
    // A refusal here leaves the renderer unset, so open can be tried again.
    if (OSStatus s = prepare(format)) return s;
    m_renderer = renderer;
    return noErr;
}

OSStatus AudioDeviceBase::start()
{
    if (!m_renderer) return kAudioUnitErr_Uninitialized;
    m_gate.open();
    return noErr;
}

void AudioDeviceBase::stop() { m_gate.close(); }

void AudioDeviceBase::close()
{
    stop();
    // The gate must be shut before this: the render thread reads the plain pointer inside it.
    m_renderer = nullptr;
    released();
}

void AudioFloatDeviceBase::renderFloat(const float* const in[kAudioDeviceChannels], OSStatus noInput,
                                       float* const out[kAudioDeviceChannels], UInt32 frames)
{
    frames = std::min(frames, kAudioDeviceMaxSliceFrames);
    AudioDeviceSlice slice{frames, clock(), {m_input[0], m_input[1]}, noErr, {m_output[0], m_output[1]}};
    for (UInt32 c = 0; c < kAudioDeviceChannels; c++) {
        if (in && in[c]) {
            for (UInt32 i = 0; i < frames; i++) m_input[c][i] = fixed824::fromFloat(in[c][i]);
        } else {
            std::memset(m_input[c], 0, frames * sizeof(SInt32));
        }
    }
    if (!in) slice.inputStatus = noInput;
    renderGated(slice);
    for (UInt32 c = 0; c < kAudioDeviceChannels; c++)
        for (UInt32 i = 0; i < frames; i++) out[c][i] = fixed824::toFloat(m_output[c][i]);
    // Moved after the render, started or not: two slices of 512 frames see times 0 and 512.
    advanceClock(frames);
}
