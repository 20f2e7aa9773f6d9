// The audio module. The render cycle (SMALLRenderProc and the conversions) runs on the unit's
// render thread: it allocates nothing, takes no lock and logs only the failed input pull.
// The statics it reads are written on the main thread only while the unit is not rendering.
#include "mo_audio.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <AudioToolbox/AudioFixedPoint.h>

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

// 8.24 has no value for |v| >= 128.0 or NaN: fixed824::fromFloat saturates to the int32 range
// (NaN gives 0); in range it truncates toward zero, unclipped. The vector forms in userToFixed
// do the same with whole registers.
//
// The sample loops of the two conversions: 16 frames at a time with AVX-512, 8 with AVX2, 4
// with SSE2 (every x86-64 has it), then one at a time for the rest. Each sample takes the same
// single-precision steps every way: the vector forms are the scalar ones instruction for
// instruction. The channel buffers and the user buffer never overlap.
namespace {

#if defined(__SSE2__)
#define MO_AUDIO_SSE2 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define MO_AUDIO_WIDE 1
#define MO_AUDIO_AVX2 __attribute__((target("avx2"), always_inline))
#define MO_AUDIO_AVX512 __attribute__((target("avx512f")))
#endif

// Frames [i, frames) one at a time, then at the end of every form.
inline void fixedToUserFrom(UInt32 i, const SInt32* __restrict left, const SInt32* __restrict right,
                            Float32* __restrict buffy, UInt32 frames)
{
    for (; i < frames; i++) {
        buffy[2 * i] = fixed824::toFloat(left[i]);
        buffy[2 * i + 1] = fixed824::toFloat(right[i]);
    }
}

inline void userToFixedFrom(UInt32 i, const Float32* __restrict buffy, SInt32* __restrict left,
                            SInt32* __restrict right, UInt32 frames)
{
    for (; i < frames; i++) {
        left[i] = fixed824::fromFloat(buffy[2 * i]);
        right[i] = fixed824::fromFloat(buffy[2 * i + 1]);
    }
}

// Four frames at a time from frame i on (none without SSE2); returns where it stopped.
[[gnu::always_inline]] inline UInt32 fixedToUserSse2(UInt32 i, const SInt32* __restrict left,
                                                     const SInt32* __restrict right, Float32* __restrict buffy,
                                                     UInt32 frames)
{
#if defined(MO_AUDIO_SSE2)
    // Dividing by 2^24 is exact, so multiplying by 2^-24 gives the same bits.
    const __m128 inverseScale = _mm_set1_ps(1.0f / fixed824::kScale);
    for (; i + 4 <= frames; i += 4) {
        const __m128 l = _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128((const __m128i*)(left + i))), inverseScale);
        const __m128 r = _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128((const __m128i*)(right + i))), inverseScale);
        _mm_storeu_ps(buffy + 2 * i, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(buffy + 2 * i + 4, _mm_unpackhi_ps(l, r));
    }
#else
    (void)left, (void)right, (void)buffy, (void)frames;
#endif
    return i;
}

[[gnu::always_inline]] inline UInt32 userToFixedSse2(UInt32 i, const Float32* __restrict buffy,
                                                     SInt32* __restrict left, SInt32* __restrict right,
                                                     UInt32 frames)
{
#if defined(MO_AUDIO_SSE2)
    const __m128 scale = _mm_set1_ps(fixed824::kScale);
    const __m128 twoTo31 = _mm_set1_ps(2147483648.0f);
    for (; i + 4 <= frames; i += 4) {
        const __m128 a = _mm_loadu_ps(buffy + 2 * i);      // L0 R0 L1 R1
        const __m128 b = _mm_loadu_ps(buffy + 2 * i + 4);  // L2 R2 L3 R3
        const __m128 channels[2] = {_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                                    _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
        SInt32* const out[2] = {left + i, right + i};
        for (int c = 0; c < 2; c++) {
            const __m128 v = _mm_mul_ps(channels[c], scale);
            // The truncating conversion gives 0x80000000 for NaN and beyond either end: right
            // as it is below -2^31, flipped to 0x7fffffff at 2^31 and above, cleared for NaN.
            __m128i r = _mm_cvttps_epi32(v);
            r = _mm_xor_si128(r, _mm_castps_si128(_mm_cmpge_ps(v, twoTo31)));
            r = _mm_and_si128(r, _mm_castps_si128(_mm_cmpord_ps(v, v)));
            _mm_storeu_si128((__m128i*)out[c], r);
        }
    }
#else
    (void)buffy, (void)left, (void)right, (void)frames;
#endif
    return i;
}

void fixedToUserBase(const SInt32* __restrict left, const SInt32* __restrict right, Float32* __restrict buffy,
                     UInt32 frames)
{
    fixedToUserFrom(fixedToUserSse2(0, left, right, buffy, frames), left, right, buffy, frames);
}

void userToFixedBase(const Float32* __restrict buffy, SInt32* __restrict left, SInt32* __restrict right,
                     UInt32 frames)
{
    userToFixedFrom(userToFixedSse2(0, buffy, left, right, frames), buffy, left, right, frames);
}

#if defined(MO_AUDIO_WIDE)
// The SSE2 steps on eight frames: the same instructions, twice as wide.
MO_AUDIO_AVX2 inline UInt32 fixedToUserAvx2(UInt32 i, const SInt32* __restrict left, const SInt32* __restrict right,
                                            Float32* __restrict buffy, UInt32 frames)
{
    const __m256 inverseScale = _mm256_set1_ps(1.0f / fixed824::kScale);
    for (; i + 8 <= frames; i += 8) {
        const __m256 l = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256((const __m256i*)(left + i))), inverseScale);
        const __m256 r = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256((const __m256i*)(right + i))), inverseScale);
        const __m256 low = _mm256_unpacklo_ps(l, r);   // frames 0 1 | 4 5
        const __m256 high = _mm256_unpackhi_ps(l, r);  // frames 2 3 | 6 7
        _mm256_storeu_ps(buffy + 2 * i, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(buffy + 2 * i + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
    return i;
}

// v in 8.24, truncated and saturated as in userToFixedSse2.
MO_AUDIO_AVX2 inline __m256i saturatedFixed(__m256 v)
{
    v = _mm256_mul_ps(v, _mm256_set1_ps(fixed824::kScale));
    const __m256i r = _mm256_xor_si256(_mm256_cvttps_epi32(v),
                                       _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ)));
    return _mm256_and_si256(r, _mm256_castps_si256(_mm256_cmp_ps(v, v, _CMP_ORD_Q)));
}

MO_AUDIO_AVX2 inline UInt32 userToFixedAvx2(UInt32 i, const Float32* __restrict buffy, SInt32* __restrict left,
                                            SInt32* __restrict right, UInt32 frames)
{
    // Each channel's frames come out of the shuffles in the order 0 1 4 5 2 3 6 7, put right
    // after the conversion.
    constexpr int kInOrder = _MM_SHUFFLE(3, 1, 2, 0);
    for (; i + 8 <= frames; i += 8) {
        const __m256 a = _mm256_loadu_ps(buffy + 2 * i);      // frames 0 1 2 3
        const __m256 b = _mm256_loadu_ps(buffy + 2 * i + 8);  // frames 4 5 6 7
        const __m256i l = saturatedFixed(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256i r = saturatedFixed(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm256_storeu_si256((__m256i*)(left + i), _mm256_permute4x64_epi64(l, kInOrder));
        _mm256_storeu_si256((__m256i*)(right + i), _mm256_permute4x64_epi64(r, kInOrder));
    }
    return i;
}

__attribute__((target("avx2"))) void fixedToUserWithAvx2(const SInt32* __restrict left, const SInt32* __restrict right,
                                                          Float32* __restrict buffy, UInt32 frames)
{
    const UInt32 i = fixedToUserSse2(fixedToUserAvx2(0, left, right, buffy, frames), left, right, buffy, frames);
    fixedToUserFrom(i, left, right, buffy, frames);
}

__attribute__((target("avx2"))) void userToFixedWithAvx2(const Float32* __restrict buffy, SInt32* __restrict left,
                                                          SInt32* __restrict right, UInt32 frames)
{
    const UInt32 i = userToFixedSse2(userToFixedAvx2(0, buffy, left, right, frames), buffy, left, right, frames);
    userToFixedFrom(i, buffy, left, right, frames);
}

// Sixteen frames: the channels interleaved and taken apart by two-source permutations. The
// conversions in their masked forms, every lane set: the plain ones leave g++ 12 warning of
// their undefined pass-through operand.
constexpr __mmask16 kAll = 0xffff;
MO_AUDIO_AVX512 void fixedToUserWithAvx512(const SInt32* __restrict left, const SInt32* __restrict right,
                                           Float32* __restrict buffy, UInt32 frames)
{
    const __m512 inverseScale = _mm512_set1_ps(1.0f / fixed824::kScale);
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    UInt32 i = 0;
    for (; i + 16 <= frames; i += 16) {
        const __m512 l = _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(kAll, _mm512_loadu_si512(left + i)), inverseScale);
        const __m512 r = _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(kAll, _mm512_loadu_si512(right + i)), inverseScale);
        _mm512_storeu_ps(buffy + 2 * i, _mm512_permutex2var_ps(l, low, r));
        _mm512_storeu_ps(buffy + 2 * i + 16, _mm512_permutex2var_ps(l, high, r));
    }
    i = fixedToUserSse2(fixedToUserAvx2(i, left, right, buffy, frames), left, right, buffy, frames);
    fixedToUserFrom(i, left, right, buffy, frames);
}

// The same with masks: set where v is 2^31 or above (flipped), or a number at all (kept).
MO_AUDIO_AVX512 inline __m512i saturatedFixed(__m512 v)
{
    v = _mm512_mul_ps(v, _mm512_set1_ps(fixed824::kScale));
    const __m512i r = _mm512_maskz_cvttps_epi32(kAll, v);
    const __mmask16 high = _mm512_cmp_ps_mask(v, _mm512_set1_ps(2147483648.0f), _CMP_GE_OQ);
    return _mm512_maskz_mov_epi32(_mm512_cmp_ps_mask(v, v, _CMP_ORD_Q),
                                  _mm512_mask_xor_epi32(r, high, r, _mm512_set1_epi32(-1)));
}

MO_AUDIO_AVX512 void userToFixedWithAvx512(const Float32* __restrict buffy, SInt32* __restrict left,
                                           SInt32* __restrict right, UInt32 frames)
{
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    UInt32 i = 0;
    for (; i + 16 <= frames; i += 16) {
        const __m512 a = _mm512_loadu_ps(buffy + 2 * i);
        const __m512 b = _mm512_loadu_ps(buffy + 2 * i + 16);
        _mm512_storeu_si512(left + i, saturatedFixed(_mm512_permutex2var_ps(a, even, b)));
        _mm512_storeu_si512(right + i, saturatedFixed(_mm512_permutex2var_ps(a, odd, b)));
    }
    i = userToFixedSse2(userToFixedAvx2(i, buffy, left, right, frames), buffy, left, right, frames);
    userToFixedFrom(i, buffy, left, right, frames);
}
#endif

// The conversions by instruction set, narrowest first.
struct CycleConversions {
    const char* name;
    void (*toUser)(const SInt32* __restrict, const SInt32* __restrict, Float32* __restrict, UInt32);
    void (*fromUser)(const Float32* __restrict, SInt32* __restrict, SInt32* __restrict, UInt32);
};

const CycleConversions kCycleConversions[] = {
    {"baseline", &fixedToUserBase, &userToFixedBase},
#if defined(MO_AUDIO_WIDE)
    {"avx2", &fixedToUserWithAvx2, &userToFixedWithAvx2},
    {"avx512", &fixedToUserWithAvx512, &userToFixedWithAvx512},
#endif
};

bool cpuRunsConversions(const CycleConversions& c)
{
#if defined(MO_AUDIO_WIDE)
    __builtin_cpu_init();
    if (std::strcmp(c.name, "avx2") == 0) return __builtin_cpu_supports("avx2");
    if (std::strcmp(c.name, "avx512") == 0) return __builtin_cpu_supports("avx512f");
#endif
    (void)c;
    return true;
}

// The widest the CPU runs.
const CycleConversions* widestConversions()
{
    const CycleConversions* widest = &kCycleConversions[0];
    for (const CycleConversions& c : kCycleConversions)
        if (cpuRunsConversions(c)) widest = &c;
    return widest;
}
// The form in use: the base one from the start (constant-initialised, so a render during
// another file's static initialisation still has one), the widest once this file's
// initialisation has run.
const CycleConversions* s_conversions = &kCycleConversions[0];
[[maybe_unused]] const bool s_widestChosen = (s_conversions = widestConversions(), true);

}  // namespace

static inline void fixedToUser(const SInt32* __restrict left, const SInt32* __restrict right,
                               Float32* __restrict buffy, UInt32 frames)
{
    s_conversions->toUser(left, right, buffy, frames);
}

static inline void userToFixed(const Float32* __restrict buffy, SInt32* __restrict left,
                               SInt32* __restrict right, UInt32 frames)
{
    s_conversions->fromUser(buffy, left, right, frames);
}

static void convertToUser(AudioBufferList* inData, Float32* buffy, UInt32 numFrames,
                          UInt32& actualFrames)
{
    assert(inData->mNumberBuffers == MoAudio::m_numChannels);

    UInt32 inFrames = inData->mBuffers[0].mDataByteSize / 4;

    assert(inFrames <= numFrames);

    fixedToUser((const SInt32*)inData->mBuffers[0].mData, (const SInt32*)inData->mBuffers[1].mData,
                buffy, inFrames);

    actualFrames = inFrames;
}

static void convertFromUser(AudioBufferList* inData, Float32* buffy, UInt32 numFrames)
{
    assert(inData->mNumberBuffers == MoAudio::m_numChannels);

    UInt32 inFrames = inData->mBuffers[0].mDataByteSize / 4;

    assert(inFrames <= numFrames);

    userToFixed(buffy, (SInt32*)inData->mBuffers[0].mData, (SInt32*)inData->mBuffers[1].mData,
                inFrames);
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

// Whether the unit in m_au is rendering. The flags follow the client's calls, and the two
// notifications start and stop the unit behind them; this follows the unit, so that what the
// render cycle reads (callback, record) is never written or freed while it runs.
static bool s_unitRendering = false;

// The unit may render only with a callback and a record to render with.
static bool canRender()
{
    return MoAudio::m_hasInit && MoAudio::m_callback != NULL && MoAudio::m_info != NULL;
}

static void startUnit(AudioUnit unit)
{
    if (AudioOutputUnitStart(unit) == noErr) s_unitRendering = true;
}

static void quietUnit(AudioUnit unit)
{
    if (s_unitRendering && AudioOutputUnitStop(unit) == noErr) s_unitRendering = false;
}

// Before the record or the callback goes: a unit that will not stop is disposed of, which
// stops its stream and waits for the render thread to leave. False when even that failed and
// the unit may still render.
static bool silenceUnitForCertain()
{
    quietUnit(MoAudio::m_au);
    if (!s_unitRendering) return true;
    if (AudioComponentInstanceDispose(MoAudio::m_au) != noErr) return false;
    MoAudio::m_au = NULL;
    s_unitRendering = false;
    return true;
}

static bool setupRemoteIO(AudioUnit& inRemoteUnit, AURenderCallbackStruct inRenderProc,
                          AudioStreamBasicDescription& outFormat)
{
    AudioComponentDescription desc;
    desc.componentType = kAudioUnitType_Output;
    desc.componentSubType = kAudioUnitSubType_RemoteIO;
    desc.componentManufacturer = kAudioUnitManufacturer_Apple;
    desc.componentFlags = 0;
    desc.componentFlagsMask = 0;

    AudioComponent comp = AudioComponentFindNext(NULL, &desc);
    OSStatus err = AudioComponentInstanceNew(comp, &inRemoteUnit);
    if (err) return false;

    UInt32 one = 1;
    err = AudioUnitSetProperty(inRemoteUnit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input,
                               1, &one, sizeof(one));
    if (err) return false;

    err = AudioUnitSetProperty(inRemoteUnit, kAudioUnitProperty_SetRenderCallback,
                               kAudioUnitScope_Input, 0, &inRenderProc, sizeof(inRenderProc));
    if (err) return false;

    AudioStreamBasicDescription localFormat;
    UInt32 size = sizeof(localFormat);
    err = AudioUnitGetProperty(inRemoteUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input,
                               0, &localFormat, &size);
    if (err) return false;

    // The unit's own 8.24 non-interleaved format at the rate and channel count asked for.
    localFormat.mSampleRate = outFormat.mSampleRate;
    localFormat.mFormatID = outFormat.mFormatID;
    localFormat.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked |
                               kAudioFormatFlagIsNonInterleaved |
                               (kAudioUnitSampleFractionBits << kLinearPCMFormatFlagsSampleFractionShift);
    localFormat.mBytesPerPacket = 4;
    localFormat.mFramesPerPacket = 1;
    localFormat.mBytesPerFrame = 4;
    localFormat.mChannelsPerFrame = outFormat.mChannelsPerFrame;
    localFormat.mBitsPerChannel = 32;

    err = AudioUnitSetProperty(inRemoteUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                               &localFormat, sizeof(localFormat));
    if (err) return false;

    size = sizeof(outFormat);
    err = AudioUnitGetProperty(inRemoteUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                               &outFormat, &size);
    if (err) return false;

    // The microphone side delivers the same format.
    err = AudioUnitSetProperty(inRemoteUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output,
                               1, &outFormat, sizeof(outFormat));
    if (err) return false;

    err = AudioUnitInitialize(inRemoteUnit);
    if (err) return false;

    return true;
}

static void rioInterruptionListener(void* inUserData, UInt32 inInterruption)
{
    // Read at every call: a route change replaces the unit.
    AudioUnit unit = *(AudioUnit*)inUserData;

    if (inInterruption == kAudioSessionEndInterruption) {
        AudioSessionSetActive(true);
        if (canRender()) startUnit(unit);
    } else if (inInterruption == kAudioSessionBeginInterruption) {
        if (AudioOutputUnitStop(unit) == noErr) s_unitRendering = false;
    }
}

static void propListener(void* inClientData, AudioSessionPropertyID inID, UInt32 inDataSize,
                         const void* inData)
{
    (void)inClientData;
    (void)inDataSize;
    (void)inData;
    if (inID != kAudioSessionProperty_AudioRouteChange) return;
    // After shutdown there is no record, so no format to build a unit with.
    if (MoAudio::m_info == NULL) return;

    // Disposing stops the stream and waits for the render thread to leave the unit. A rebuild
    // that failed before left no unit: this change builds one from nothing.
    OSStatus err = noErr;
    if (MoAudio::m_au != NULL) {
        err = AudioComponentInstanceDispose(MoAudio::m_au);
        if (err) return;
    }
    s_unitRendering = false;
    MoAudio::m_au = NULL;

    if (!setupRemoteIO(MoAudio::m_au, MoAudio::m_renderProc, MoAudio::m_info->m_streamFormat)) return;

    UInt32 size = sizeof(MoAudio::m_hwSampleRate);
    err = AudioSessionGetProperty(kAudioSessionProperty_CurrentHardwareSampleRate, &size,
                                  &MoAudio::m_hwSampleRate);
    if (err) return;

    MoAudio::checkInput();

    if (canRender()) startUnit(MoAudio::m_au);
}

// What an earlier failed init or a shutdown left behind goes before a new init builds anew.
// False when an earlier unit still renders and cannot be stopped: its record stays.
static bool releaseEarlierAttempt()
{
    if (MoAudio::m_au != NULL) {
        if (!silenceUnitForCertain()) return false;
        // A stopped unit that will not go is left behind; the new one takes its place.
        if (MoAudio::m_au != NULL) AudioComponentInstanceDispose(MoAudio::m_au);
        MoAudio::m_au = NULL;
    }
    delete MoAudio::m_info;
    MoAudio::m_info = NULL;
    return true;
}

bool MoAudio::init(Float64 srate, UInt32 frameSize, UInt32 numChannels)
{
    if (m_hasInit) return false;

    assert(numChannels == 2);

    m_renderProc.inputProc = SMALLRenderProc;
    m_renderProc.inputProcRefCon = NULL;

    if (!releaseEarlierAttempt()) return false;
    m_info = new MoAudioUnitInfo;
    m_info->m_streamFormat.mSampleRate = srate;
    m_info->m_streamFormat.mFormatID = kAudioFormatLinearPCM;
    m_info->m_streamFormat.mFormatFlags = kAudioFormatFlagIsSignedInteger;
    m_info->m_streamFormat.mBytesPerPacket = 4 * numChannels;
    m_info->m_streamFormat.mFramesPerPacket = 1;
    m_info->m_streamFormat.mBytesPerFrame = 4 * numChannels;
    m_info->m_streamFormat.mChannelsPerFrame = numChannels;
    m_info->m_streamFormat.mBitsPerChannel = 32;
    m_info->m_streamFormat.mReserved = 0;
    m_info->m_ready = false;

    if (frameSize > m_info->m_maxFrames) frameSize = m_info->m_maxFrames;

    m_srate = srate;
    m_frameSize = frameSize;
    m_numChannels = numChannels;

    OSStatus err = AudioSessionInitialize(NULL, NULL, rioInterruptionListener, &m_au);
    if (err) return false;

    err = AudioSessionSetActive(true);
    if (err) return false;

    UInt32 category = kAudioSessionCategory_PlayAndRecord;
    err = AudioSessionSetProperty(kAudioSessionProperty_AudioCategory, sizeof(category), &category);
    if (err) return false;

    err = AudioSessionAddPropertyListener(kAudioSessionProperty_AudioRouteChange, propListener, NULL);
    if (err) return false;

    // Its status is not examined: an unreadable route leaves the name null, which holds
    // neither word, and the loudspeaker is chosen.
    CFStringRef route = NULL;
    UInt32 size = sizeof(route);
    AudioSessionGetProperty(kAudioSessionProperty_AudioRoute, &size, &route);
    UInt32 routeOverride = kAudioSessionOverrideAudioRoute_Speaker;
    if (CFStringFind(route, CFSTR("Headset"), 0).location != kCFNotFound ||
        CFStringFind(route, CFSTR("Headphone"), 0).location != kCFNotFound)
        routeOverride = kAudioSessionOverrideAudioRoute_None;

    err = AudioSessionSetProperty(kAudioSessionProperty_OverrideAudioRoute, sizeof(routeOverride), &routeOverride);
    if (err) return false;

    Float32 preferredBufferSize = (Float32)((Float64)frameSize / srate);
    err = AudioSessionSetProperty(kAudioSessionProperty_PreferredHardwareIOBufferDuration,
                                  sizeof(preferredBufferSize), &preferredBufferSize);
    if (err) return false;

    err = AudioSessionSetProperty(kAudioSessionProperty_PreferredHardwareSampleRate, sizeof(srate), &srate);
    if (err) return false;

    size = sizeof(m_hwSampleRate);
    err = AudioSessionGetProperty(kAudioSessionProperty_CurrentHardwareSampleRate, &size, &m_hwSampleRate);
    if (err) return false;

    if (!setupRemoteIO(m_au, m_renderProc, m_info->m_streamFormat)) return false;

    m_info->m_userBuffer = new (std::nothrow) Float32[m_info->m_maxFrames * m_numChannels];
    if (m_info->m_userBuffer == NULL) return false;

    checkInput();

    m_hasInit = true;
    return true;
}

void MoAudio::checkInput()
{
    m_handleInput = true;
    UInt32 hasInput = 0;
    UInt32 size = sizeof(hasInput);
    OSStatus err = AudioSessionGetProperty(kAudioSessionProperty_AudioInputAvailable, &size, &hasInput);
    if (!err && !hasInput) m_handleInput = false;
}

bool MoAudio::start(MoAudioRenderCallback callback, void* bindle)
{
    assert(callback != NULL);

    if (!m_hasInit || m_isRunning) return false;

    // A notification may have set the unit going after a stop: halt it while the callback changes.
    quietUnit(m_au);

    m_callback = callback;
    m_bindle = bindle;

    OSStatus err = AudioOutputUnitStart(m_au);
    if (err) return false;
    s_unitRendering = true;

    m_isRunning = true;
    return true;
}

void MoAudio::stop()
{
    if (!m_isRunning) return;
    if (AudioOutputUnitStop(m_au) == noErr) s_unitRendering = false;
    m_isRunning = false;
}

void MoAudio::shutdown()
{
    if (!m_hasInit) return;
    stop();
    m_hasInit = false;
    // The end of an interruption or a route change may have restarted it behind the flags, and
    // a stop may have failed: the render thread must be out for good before its callback and
    // record go. A unit that cannot be stopped at all keeps both, so it renders what it did.
    if (!silenceUnitForCertain()) return;
    m_callback = NULL;
    delete m_info;
    m_info = NULL;
}

void MoAudio::vibrate()
{
    AudioServicesPlaySystemSound(kSystemSoundID_Vibrate);
}
