/*
 * Connects the application's render procedure to the session's audio device, in both directions.
 * Properties are set first, initialize opens the device with this unit as its renderer, and start
 * lets slices flow. For a slice the device calls renderSlice, which runs the procedure on the
 * device's own output buffers; the procedure may come back through AudioUnitRender into
 * renderInput for the microphone samples of that same slice. m_slice links the two calls, while
 * the initialized and running flags stop the main thread from changing settings the render thread
 * reads.
 */
#include "AudioToolbox/RemoteIOUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AudioToolbox/AudioOutputTap.h"
#include "AudioToolbox/AudioStatus.h"
#include "AudioToolbox/AudioSessionInternal.h"

namespace {

// Comes to 4 + 8 + 32 + (24 << 7) = 3116; the shifted part states 24 fraction bits.
constexpr UInt32 kCanonicalFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked |
                                   kAudioFormatFlagIsNonInterleaved |
                                   (kAudioUnitSampleFractionBits << kLinearPCMFormatFlagsSampleFractionShift);
constexpr Float64 kDefaultRate = 44100.0;
constexpr UInt32 kDefaultSliceFrames = 1024;

AudioStreamBasicDescription canonicalFormat()
{
    // Non-interleaved, so the byte counts describe one channel: 4 bytes per frame, not 8 for the
    // stereo pair.
    return {kDefaultRate, kAudioFormatLinearPCM, kCanonicalFlags, 4, 1, 4, kAudioDeviceChannels, 32, 0};
}

// The devices carry exactly one format: 2 channels of non-interleaved signed 8.24.
bool supported(const AudioStreamBasicDescription& f)
{
    // The aligned-high flag is masked out before comparing, so 3116 and 3132 both pass.
    return f.mSampleRate > 0.0 && f.mFormatID == kAudioFormatLinearPCM &&
           (f.mFormatFlags & ~kAudioFormatFlagIsAlignedHigh) == kCanonicalFlags &&
           f.mBytesPerPacket == 4 && f.mFramesPerPacket == 1 && f.mBytesPerFrame == 4 &&
           f.mChannelsPerFrame == kAudioDeviceChannels && f.mBitsPerChannel == 32;
}

// The size must match exactly. On failure out stays unset, so callers must return before using it.
template <typename T>
OSStatus readValue(UInt32 size, const void* data, T& out)
{
    if (!data) return kAudio_ParamError;
    if (size != sizeof(T)) return kAudioUnitErr_InvalidPropertyValue;
    std::memcpy(&out, data, sizeof(T));
    return noErr;
}

// Unlike readValue, accepts a larger buffer and reports the size actually written through ioSize.
template <typename T>
OSStatus writeValue(const T& value, void* out, UInt32* ioSize)
{
    if (!out || !ioSize) return kAudio_ParamError;
    if (*ioSize < sizeof(T)) return kAudioUnitErr_InvalidPropertyValue;
    std::memcpy(out, &value, sizeof(T));
    *ioSize = sizeof(T);
    return noErr;
}

void silence(AudioDeviceSlice& slice)
{
    for (SInt32* out : slice.output) std::memset(out, 0, slice.frames * sizeof(SInt32));
}

}  // namespace

RemoteIOUnit::RemoteIOUnit() : m_playFormat(canonicalFormat()), m_recordFormat(canonicalFormat()) {}

RemoteIOUnit::~RemoteIOUnit()
{
    // Stop comes before close, and m_device is null until initialize succeeds, hence the check on
    // the next line.
    stop();
    if (m_initialized) m_device->close();
}

// Only the application's side of each element has a settable format; other combinations give null,
// which callers report as an invalid element.
AudioStreamBasicDescription* RemoteIOUnit::formatAt(AudioUnitScope scope, AudioUnitElement element)
{
    if (scope == kAudioUnitScope_Input && element == 0) return &m_playFormat;
    if (scope == kAudioUnitScope_Output && element == 1) return &m_recordFormat;
    return nullptr;
}

OSStatus RemoteIOUnit::setProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                   AudioUnitElement element, const void* data, UInt32 size)
{
    switch (id) {
    case kAudioOutputUnitProperty_EnableIO: {
        UInt32 on;
        if (OSStatus s = readValue(size, data, on)) return s;
        // Enables and formats are frozen once the device is open, because it was opened with the
        // rate taken from them.
        if (m_initialized) return kAudioUnitErr_Initialized;
        if (scope == kAudioUnitScope_Input && element == 1) m_inputEnabled = on != 0;
        else if (scope == kAudioUnitScope_Output && element == 0) m_outputEnabled = on != 0;
        else return kAudioUnitErr_InvalidElement;
        return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback: {
        AURenderCallbackStruct cb;
        if (OSStatus s = readValue(size, data, cb)) return s;
        if (scope != kAudioUnitScope_Input || element != 0) return kAudioUnitErr_InvalidElement;
        // The render thread reads it without a lock.
        if (m_running) return kAudioUnitErr_CannotDoInCurrentContext;
        // A null inputProc is accepted too; renderSlice then leaves the slice silent.
        m_renderCallback = cb;
        return noErr;
    }
    case kAudioUnitProperty_StreamFormat: {
        AudioStreamBasicDescription f;
        if (OSStatus s = readValue(size, data, f)) return s;
        AudioStreamBasicDescription* slot = formatAt(scope, element);
        if (!slot) return kAudioUnitErr_InvalidElement;
        if (m_initialized) return kAudioUnitErr_Initialized;
        if (!supported(f)) return kAudioUnitErr_FormatNotSupported;
        *slot = f;
        return noErr;
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus RemoteIOUnit::getProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                   AudioUnitElement element, void* data, UInt32* size) const
{
    switch (id) {
    case kAudioOutputUnitProperty_EnableIO:
        if (scope == kAudioUnitScope_Input && element == 1)
            return writeValue(UInt32(m_inputEnabled), data, size);
        if (scope == kAudioUnitScope_Output && element == 0)
            return writeValue(UInt32(m_outputEnabled), data, size);
        return kAudioUnitErr_InvalidElement;
    case kAudioUnitProperty_SetRenderCallback:
        if (scope != kAudioUnitScope_Input || element != 0) return kAudioUnitErr_InvalidElement;
        return writeValue(m_renderCallback, data, size);
    case kAudioUnitProperty_StreamFormat: {
        // formatAt is non-const because setProperty writes through its result; here the slot is
        // only read.
        const auto* slot = const_cast<RemoteIOUnit*>(this)->formatAt(scope, element);
        if (!slot) return kAudioUnitErr_InvalidElement;
        return writeValue(*slot, data, size);
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus RemoteIOUnit::initialize()
{
    if (m_initialized) return noErr;
    auto device = AudioSessionCurrentDevice();
    if (!device) return kAudioServicesNoHardwareError;
    // One device clock drives both directions, so the rates must agree even when input is
    // disabled.
    if (m_playFormat.mSampleRate != m_recordFormat.mSampleRate) return kAudioUnitErr_FormatNotSupported;
    const Float64 rate = m_playFormat.mSampleRate;
    const Float32 duration = AudioSessionPreferredIOBufferDuration();
    UInt32 frames = kDefaultSliceFrames;
    // For example, 0.01 s at 44100 Hz gives 441 frames. A tiny duration that rounds to 0 is raised
    // to 1, and a long one is cut to the device's maximum.
    if (duration > 0.0f)
        frames = (UInt32)std::clamp(std::lround(duration * rate), 1L, (long)kAudioDeviceMaxSliceFrames);
    // A failed open leaves m_device null and the unit uninitialized, so initialize can be called
    // again.
    if (OSStatus s = device->open({rate, frames}, this)) return s;
    m_device = std::move(device);
    m_initialized = true;
    return noErr;
}

OSStatus RemoteIOUnit::start()
{
    if (!m_initialized) return kAudioUnitErr_Uninitialized;
    if (m_running) return noErr;
    if (OSStatus s = m_device->start()) return s;
    // Set only after the device has started, so a failed start can be retried.
    m_running = true;
    return noErr;
}

OSStatus RemoteIOUnit::stop()
{
    if (!m_running) return noErr;
    // The flag falls after the device has stopped; until then setProperty must keep refusing a new
    // render procedure.
    m_device->stop();
    m_running = false;
    return noErr;
}

void RemoteIOUnit::renderSlice(AudioDeviceSlice& slice)
{
    // Pre-silenced: a procedure that writes nothing, or fails, plays silence.
    silence(slice);
    // With output disabled the procedure is not called at all, and the zeros written above remain.
    if (m_renderCallback.inputProc && m_outputEnabled) render(slice);
    // What plays goes to whoever looks at it (both channels carry the same voice).
    if (AudioOutputTapEnabled()) AudioOutputTap().writeFixed(slice.output[0], slice.frames);
}

void RemoteIOUnit::render(AudioDeviceSlice& slice)
{
    const UInt32 bytes = slice.frames * (UInt32)sizeof(SInt32);
    // The list points straight at the device's memory, so the procedure writes in place without a
    // copy. A slice of 1024 frames gives 4096 bytes per channel.
    AudioBufferList list{2, {{1, bytes, slice.output[0]}, {1, bytes, slice.output[1]}}};
    // Only the sample time is flagged valid; the zero host time carries no meaning.
    AudioTimeStamp stamp{slice.sampleTime, 0, 1.0, 0, kAudioTimeStampSampleTimeValid, 0};
    AudioUnitRenderActionFlags flags = 0;
    // Opens the window in which renderInput may pull; it is closed as soon as the procedure
    // returns, so a later pull cannot reach an old slice.
    m_slice = &slice;
    const OSStatus s = m_renderCallback.inputProc(m_renderCallback.inputProcRefCon, &flags, &stamp, 0,
                                                  slice.frames, &list);
    m_slice = nullptr;
    // Needed a second time because a failing procedure may already have written part of the
    // buffers.
    if (s != noErr) silence(slice);
}

OSStatus RemoteIOUnit::renderInput(AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                   UInt32 inBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData)
{
    if (inBusNumber != 1) return kAudioUnitErr_InvalidElement;
    if (!m_inputEnabled) return kAudioUnitErr_NoConnection;
    if (!m_slice) return kAudioUnitErr_CannotDoInCurrentContext;  // only inside a render cycle
    // A failed capture is passed on to the procedure unchanged, and its buffers are not touched.
    if (m_slice->inputStatus != noErr) return m_slice->inputStatus;
    if (!ioData || ioData->mNumberBuffers < kAudioDeviceChannels) return kAudio_ParamError;
    // Asking for 2048 frames in a 1024-frame slice copies 1024.
    const UInt32 frames = std::min(inNumberFrames, m_slice->frames);
    for (UInt32 ch = 0; ch < kAudioDeviceChannels; ch++) {
        AudioBuffer& b = ioData->mBuffers[ch];
        // The buffer's own size limits the copy as well: 2000 bytes hold 500 samples.
        const UInt32 n = std::min(frames, b.mDataByteSize / (UInt32)sizeof(SInt32));
        // memmove, because the caller's buffer might overlap the input; when it is the input
        // buffer itself there is nothing to copy.
        if (b.mData != m_slice->input[ch]) std::memmove(b.mData, m_slice->input[ch], n * sizeof(SInt32));
    }
    return noErr;
}
