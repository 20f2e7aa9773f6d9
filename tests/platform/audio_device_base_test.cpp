// What every device shares: the gate (silence until started, and again once stopped), the
// clock, one unit at a time, and for float streams the 8.24 edge and the input's status.
#include <gtest/gtest.h>

#include <AudioToolbox/AudioDeviceBase.h>
#include <AudioToolbox/AudioStatus.h>

namespace {

struct FloatDevice final : AudioFloatDeviceBase {
    std::string routeName() const override { return "test"; }
    bool inputAvailable() const override { return true; }
    Float64 hardwareSampleRate() const override { return 44100.0; }
};

// Plays back what it hears, halved, and keeps the slice's time and input status.
struct HalfEcho final : AudioDeviceRenderer {
    void renderSlice(AudioDeviceSlice& s) override
    {
        sampleTime = s.sampleTime;
        status = s.inputStatus;
        for (UInt32 c = 0; c < kAudioDeviceChannels; c++)
            for (UInt32 i = 0; i < s.frames; i++) s.output[c][i] = s.input[c][i] / 2;
    }
    Float64 sampleTime = -1;
    OSStatus status = 1;
};

TEST(AudioDeviceBase, OneUnitAtATimeAndOnlyOnceOpen)
{
    FloatDevice device;
    HalfEcho echo;
    EXPECT_EQ(device.start(), kAudioUnitErr_Uninitialized);
    EXPECT_EQ(device.open({44100.0, 120}, nullptr), kAudio_ParamError);
    EXPECT_EQ(device.open({0.0, 120}, &echo), kAudio_ParamError);
    ASSERT_EQ(device.open({44100.0, 120}, &echo), noErr);
    EXPECT_EQ(device.open({44100.0, 120}, &echo), kAudioUnitErr_CannotDoInCurrentContext);
    ASSERT_EQ(device.start(), noErr);
    EXPECT_TRUE(device.isStarted());
    device.close();
    EXPECT_FALSE(device.isStarted());
    EXPECT_EQ(device.open({44100.0, 120}, &echo), noErr);
}

TEST(AudioDeviceBase, FloatSamplesCrossAsThe824EdgeHasThemAndSilenceWhileStopped)
{
    FloatDevice device;
    HalfEcho echo;
    ASSERT_EQ(device.open({44100.0, 120}, &echo), noErr);
    float left[3] = {0.5f, -1.0f, 200.0f}, right[3] = {0.25f, 0.0f, -0.125f};
    float outL[3], outR[3];
    const float* in[2] = {left, right};
    float* out[2] = {outL, outR};

    device.renderFloat(in, noErr, out, 3);  // open, not started: silence, the clock runs
    EXPECT_EQ(outL[0], 0.0f);
    EXPECT_EQ(echo.sampleTime, -1);
    ASSERT_EQ(device.start(), noErr);
    device.renderFloat(in, noErr, out, 3);
    EXPECT_EQ(echo.sampleTime, 3.0);
    EXPECT_EQ(echo.status, noErr);
    EXPECT_EQ(outL[0], 0.25f);
    EXPECT_EQ(outL[1], -0.5f);
    EXPECT_EQ(outL[2], 64.0f);  // 200 has no 8.24 value: saturated to the int32 range, halved
    EXPECT_EQ(outR[2], -0.0625f);

    const float* leftOnly[2] = {left, nullptr};  // a missing channel is silence
    device.renderFloat(leftOnly, noErr, out, 3);
    EXPECT_EQ(outR[0], 0.0f);
    device.renderFloat(nullptr, kAudioUnitErr_NoConnection, out, 3);  // no input at all: said
    EXPECT_EQ(echo.status, kAudioUnitErr_NoConnection);

    device.stop();
    device.renderFloat(in, noErr, out, 3);
    EXPECT_EQ(outL[0], 0.0f);
    EXPECT_EQ(device.framesRendered(), 15u);
    device.close();
}

}  // namespace
