// The audio module. The render cycle (SMALLRenderProc and the conversions) runs on the unit's
// render thread: it allocates nothing, takes no lock and logs only the failed input pull.
// The statics it reads are written on the main thread only while the unit is not rendering.
#include "mo_audio.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "mo_def.h"

bool MoAudio::m_hasInit = false;
bool MoAudio::m_isRunning = false;
bool MoAudio::m_isMute = false;
bool MoAudio::m_handleInput = false;
Float64 MoAudio::m_srate = 44100.0;
Float64 MoAudio::m_hwSampleRate = 44100.0;
UInt32 MoAudio::m_frameSize = 0;
UInt32 MoAudio::m_numChannels = 2;
MoAudioUnitInfo* MoAudio::m_info = nullptr;
MoAudioRenderCallback MoAudio::m_callback = nullptr;
void* MoAudio::m_bindle = nullptr;
AudioUnit MoAudio::m_au = nullptr;
AURenderCallbackStruct MoAudio::m_renderProc = {nullptr, nullptr};

// Full scale of the 8.24 device format.
static const Float32 kFixedScale = 16777216.0f;

// 8.24 has no value for |v| >= 128.0 or NaN, and casting one to int is undefined: saturate
// to the int32 range (NaN gives 0). In range the cast truncates toward zero, unclipped.
// Written as selects, not branches, so the conversion loop vectorises.
static inline SInt32 floatToFixed(Float32 sample)
{
    const Float32 v = sample * kFixedScale;
    Float32 c = v > -2147483648.0f ? v : -2147483648.0f;  // NaN fails the test too
    c = c < 2147483520.0f ? c : 2147483520.0f;            // the largest float below 2^31
    c = (v == v) ? c : 0.0f;
    const SInt32 r = (SInt32)c;
    return v >= 2147483648.0f ? std::numeric_limits<SInt32>::max() : r;
}

static void convertToUser(AudioBufferList* inData, Float32* buffy, UInt32 numFrames,
                          UInt32& actualFrames)
{
    assert(inData->mNumberBuffers == MoAudio::m_numChannels);

    UInt32 inFrames = inData->mBuffers[0].mDataByteSize / 4;

    assert(inFrames <= numFrames);

    const SInt32* left = (const SInt32*)inData->mBuffers[0].mData;
    const SInt32* right = (const SInt32*)inData->mBuffers[1].mData;
    for (UInt32 i = 0; i < inFrames; i++) {
        buffy[2 * i] = (Float32)left[i] / kFixedScale;
        buffy[2 * i + 1] = (Float32)right[i] / kFixedScale;
    }

    actualFrames = inFrames;
}

static void convertFromUser(AudioBufferList* inData, Float32* buffy, UInt32 numFrames)
{
    assert(inData->mNumberBuffers == MoAudio::m_numChannels);

    UInt32 inFrames = inData->mBuffers[0].mDataByteSize / 4;

    assert(inFrames <= numFrames);

    SInt32* left = (SInt32*)inData->mBuffers[0].mData;
    SInt32* right = (SInt32*)inData->mBuffers[1].mData;
    for (UInt32 i = 0; i < inFrames; i++) {
        left[i] = floatToFixed(buffy[2 * i]);
        right[i] = floatToFixed(buffy[2 * i + 1]);
    }
}

static void silenceData(AudioBufferList* inData)
{
    for (UInt32 i = 0; i < inData->mNumberBuffers; i++)
        memset(inData->mBuffers[i].mData, 0, inData->mBuffers[i].mDataByteSize);
}

static OSStatus SMALLRenderProc(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber,
                                UInt32 inNumberFrames, AudioBufferList* ioData)
{
    (void)inRefCon;
    (void)inBusNumber;
    OSStatus err = 0;

    if (MoAudio::m_handleInput) {
        err = AudioUnitRender(MoAudio::m_au, ioActionFlags, inTimeStamp, 1, inNumberFrames, ioData);
        if (err) {
            // The one text the render path may write: a failed pull is rare and worth seeing.
            printf("MoAudio: render procedure encountered error %d\n", (int)err);
            return err;
        }
    }

    UInt32 actualFrames = 0;
    convertToUser(ioData, MoAudio::m_info->m_userBuffer, MoAudio::m_info->m_maxFrames, actualFrames);

    MoAudio::m_callback(MoAudio::m_info->m_userBuffer, actualFrames, MoAudio::m_bindle);

    convertFromUser(ioData, MoAudio::m_info->m_userBuffer, MoAudio::m_info->m_maxFrames);

    if (MoAudio::m_isMute) silenceData(ioData);

    return err;
}

// ---------------------------------------------------------------------------------------------
// Session and I/O unit lifecycle (main thread).
