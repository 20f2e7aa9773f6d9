// MoAudio is process-global: every test starts from the module's program-start state, on a
// fresh offline device whose output stays in memory.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <AudioToolbox/AudioSessionHost.h>
#include <Foundation/NSRunLoop.h>

#include "mo_audio.h"
#include "devices/offline_device.h"
#include "fault_injecting_device.h"

// A microphone that always hears the same 8.24 value.
class ConstantSource final : public SampleSource {
public:
    explicit ConstantSource(SInt32 value) : m_value(value) {}
    void read(SInt32* left, SInt32* right, UInt32 frames) override
    {
        for (UInt32 i = 0; i < frames; i++) left[i] = right[i] = m_value;
    }

private:
    SInt32 m_value;
};

// Puts the module and the session back as they are when the program starts.
void resetAudioModule();

// What the fixture's microphone hears.
constexpr SInt32 kMicValue = 1000;

class MoAudioTest : public ::testing::Test {
protected:
    static constexpr size_t kSinkFrames = 1 << 16;

    void SetUp() override;
    void TearDown() override;

    MemorySink& sink() { return static_cast<MemorySink&>(m_device->sink()); }
    // Delivers the session's queued notifications, as the host's loop does.
    static void deliver() { NSRunLoop::mainRunLoop()->runPendingTasks(); }
    // Renders one slice and returns its first left sample.
    SInt32 renderSlice(UInt32 frames = 120);
    bool initDefault() { return MoAudio::init(44100.0, 120, 2); }

    std::shared_ptr<OfflineDevice> m_device;
    std::shared_ptr<FaultInjectingDevice> m_faults;  // around m_device: the session's device
};

// Render callbacks that write a recognisable constant, and count their calls.
struct CallbackProbe {
    int calls = 0;
};
void writeQuarter(Float32* buffer, UInt32 frames, void* probe);  // 0.25 on both channels
void writeEighth(Float32* buffer, UInt32 frames, void* probe);   // 0.125
void leaveAlone(Float32* buffer, UInt32 frames, void* probe);    // passes the input through

constexpr SInt32 kQuarter = 4194304;  // 0.25 in 8.24
constexpr SInt32 kEighth = 2097152;   // 0.125
