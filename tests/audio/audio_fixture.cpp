/*
 * Returns the process-wide audio module to its starting state before and after each test, and
 * gives each test an in-memory device. The session gets that device wrapped in the fault injector,
 * so platform calls can be made to fail, while slices are pulled from the inner device directly.
 * The callbacks count their calls through the probe.
 */
#include "audio_fixture.h"

#include <AudioToolbox/AudioToolbox.h>

void resetAudioModule()
{
    MoAudio::shutdown();
    // A refused stop can leave the unit and its record behind; the unit goes first because it may
    // still render with the record.
    if (MoAudio::m_au) AudioComponentInstanceDispose(MoAudio::m_au);
    delete MoAudio::m_info;
    MoAudio::m_hasInit = false;
    MoAudio::m_isRunning = false;
    MoAudio::m_isMute = false;
    MoAudio::m_handleInput = false;
    MoAudio::m_srate = 44100.0;
    MoAudio::m_hwSampleRate = 44100.0;
    MoAudio::m_frameSize = 0;
    MoAudio::m_numChannels = 2;
    MoAudio::m_info = nullptr;
    MoAudio::m_callback = nullptr;
    MoAudio::m_bindle = nullptr;
    MoAudio::m_au = nullptr;
    MoAudio::m_renderProc = {nullptr, nullptr};
    AudioSessionHostResetForTesting();
    AudioServicesHostSetVibrateHandler(nullptr);
    NSRunLoop::mainRunLoop()->runPendingTasks();  // nothing is listening any more
}

void MoAudioTest::SetUp()
{
    resetAudioModule();
    m_device = std::make_shared<OfflineDevice>(std::make_unique<ConstantSource>(kMicValue),
                                               std::make_unique<MemorySink>(kSinkFrames));
    m_faults = std::make_shared<FaultInjectingDevice>(m_device);
    AudioSessionHostSetDevice(m_faults);
}

void MoAudioTest::TearDown()
{
    // Failures still injected could make the reset's own stop or disposal fail.
    m_faults->clearFailures();
    resetAudioModule();
}

SInt32 MoAudioTest::renderSlice(UInt32 frames)
{
    // The sink appends, so with 120 samples held the new slice starts at index 120; 0 means
    // silence or nothing added.
    const size_t before = sink().left().size();
    EXPECT_TRUE(m_device->renderNext(frames));
    return sink().left().size() > before ? sink().left()[before] : 0;
}

static void fill(Float32* buffer, UInt32 frames, Float32 value)
{
    // Channels are interleaved: 120 frames fill 240 floats.
    for (UInt32 i = 0; i < 2 * frames; i++) buffer[i] = value;
}

void writeQuarter(Float32* buffer, UInt32 frames, void* probe)
{
    static_cast<CallbackProbe*>(probe)->calls++;
    fill(buffer, frames, 0.25f);
}

void writeEighth(Float32* buffer, UInt32 frames, void* probe)
{
    static_cast<CallbackProbe*>(probe)->calls++;
    fill(buffer, frames, 0.125f);
}

void leaveAlone(Float32*, UInt32, void* probe) { static_cast<CallbackProbe*>(probe)->calls++; }
