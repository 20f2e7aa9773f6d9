// The audio module: full-duplex real-time audio through the remote I/O unit.
// Every operation is called on the main thread; the render cycle runs on the unit's
// render thread and reads the statics below without locks (see mo_audio.cpp).
#pragma once

#include <AudioToolbox/AudioToolbox.h>

// The client's render callback: interleaved stereo float frames, rewritten in place.
// Render thread; at most 4096 frames; must not block.
typedef void (*MoAudioRenderCallback)(Float32* buffer, UInt32 frameSize, void* userData);

// The module's single working record.
struct MoAudioUnitInfo {
    AudioStreamBasicDescription m_streamFormat;  // unset until MoAudio::init fills it
    UInt32 m_maxFrames;                          // capacity of the user buffer in frames
    UInt32 m_done;                               // kept at 0; nothing reads it
    Float32* m_userBuffer;                       // m_maxFrames x m_numChannels floats
    bool m_ready;                                // kept false; nothing reads it

    MoAudioUnitInfo() : m_maxFrames(4096), m_done(0), m_userBuffer(nullptr), m_ready(false) {}
    ~MoAudioUnitInfo()
    {
        m_maxFrames = 4096;
        m_done = 0;
        delete[] m_userBuffer;
        m_userBuffer = nullptr;
    }
    MoAudioUnitInfo(const MoAudioUnitInfo&) = delete;
    MoAudioUnitInfo& operator=(const MoAudioUnitInfo&) = delete;
};

class MoAudio {
public:
    static bool init(Float64 srate, UInt32 frameSize, UInt32 numChannels);
    static bool start(MoAudioRenderCallback callback, void* bindle);
    static void stop();
    static void shutdown();
    static void checkInput();
    static void vibrate();

public:
    static bool m_hasInit;
    static bool m_isRunning;
    static bool m_isMute;
    static bool m_handleInput;
    static Float64 m_srate;
    static Float64 m_hwSampleRate;
    static UInt32 m_frameSize;
    static UInt32 m_numChannels;
    static MoAudioUnitInfo* m_info;
    static MoAudioRenderCallback m_callback;
    static void* m_bindle;
    static AudioUnit m_au;
    static AURenderCallbackStruct m_renderProc;
};
