// The remote I/O unit on the offline device: what it accepts, and that disposing it while
// another thread renders is safe.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <AudioToolbox/AudioSessionHost.h>
#include <AudioToolbox/AudioToolbox.h>

#include "devices/offline_device.h"
#include "fault_injecting_device.h"

namespace {

// Takes the output unit through its life on an offline device: find the component, make an
// instance, set its format and callback, initialise, start, dispose. The fixture wraps an
// OfflineDevice in a FaultInjectingDevice and gives the session the wrapper; tests read the format
// asked for from the wrapper and drive rendering on the device inside. The refusal cases start
// from canonical() and spoil one field each. The render callback raises an atomic counter, by
// which the disposing thread knows that rendering has begun.
AudioStreamBasicDescription canonical()
{
    // The 4 bytes per frame belong to one channel: without interleaving each of the 2 channels has
    // its own buffer, and 32 bits are 4 bytes.
    return {44100.0, kAudioFormatLinearPCM, 0xC2C, 4, 1, 4, 2, 32, 0};
}

AudioUnit newUnit()
{
    const AudioComponentDescription desc{kAudioUnitType_Output, kAudioUnitSubType_RemoteIO,
                                         kAudioUnitManufacturer_Apple, 0, 0};
    AudioUnit unit = nullptr;
    // A failure is recorded but does not stop the caller, which then gets whatever unit holds,
    // null to begin with.
    EXPECT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &desc), &unit), noErr);
    return unit;
}

// Raised on the rendering thread and read on the test's, hence atomic. It is not set back to 0, so
// a reader compares it with an earlier reading.
std::atomic<int> g_cycles{0};
OSStatus countCycle(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                    AudioBufferList* io)
{
    g_cycles.fetch_add(1);
    // Writes into the buffer as well as counting, so a cycle really uses the memory it is handed.
    static_cast<SInt32*>(io->mBuffers[0].mData)[0] = 1;
    return noErr;
}

class AudioUnitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AudioSessionHostResetForTesting();
        m_device = std::make_shared<OfflineDevice>(nullptr, std::make_unique<MemorySink>(1 << 20));
        m_faults = std::make_shared<FaultInjectingDevice>(m_device);
        AudioSessionHostSetDevice(m_faults);
    }
    void TearDown() override { AudioSessionHostResetForTesting(); }
    std::shared_ptr<OfflineDevice> m_device;
    std::shared_ptr<FaultInjectingDevice> m_faults;  // around m_device: the session's device
};

}  // namespace

TEST(AudioComponent, OnlyTheRemoteIOUnitIsFound)
{
    AudioComponentDescription desc{kAudioUnitType_Output, kAudioUnitSubType_RemoteIO,
                                   kAudioUnitManufacturer_Apple, 0, 0};
    AudioComponent remote = AudioComponentFindNext(nullptr, &desc);
    EXPECT_NE(remote, nullptr);
    // Passing the last match continues the search after it, so null means there is no second one.
    EXPECT_EQ(AudioComponentFindNext(remote, &desc), nullptr);
    // Only the subtype changes, which shows that the description is compared.
    desc.componentSubType = 0x64656620;  // 'def '
    EXPECT_EQ(AudioComponentFindNext(nullptr, &desc), nullptr);
    AudioUnit unit = nullptr;
    EXPECT_EQ(AudioComponentInstanceNew(nullptr, &unit), kAudio_ParamError);
    EXPECT_EQ(unit, nullptr);
}

struct FormatCase {
    // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    // A plain function pointer, so the lambdas given for it cannot capture anything.
    void (*change)(AudioStreamBasicDescription&);
};

// The fixture still sets up the device, while WithParamInterface adds GetParam().
class StreamFormatTest : public AudioUnitTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(StreamFormatTest, TheUnitCarriesOnlyNonInterleavedStereo824)
{
    AudioUnit unit = newUnit();
    AudioStreamBasicDescription f = canonical();
    GetParam().change(f);
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof(f)),
              kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
}

// Two of the flag cases in numbers: clearing 0x20 turns 0xC2C into 0xC0C, which is interleaved.
// The count of fraction bits starts at bit 7, so 0xC2C >> 7 is 24 while 0x82C >> 7 is 16. The
// other fields stay as canonical() set them.
INSTANTIATE_TEST_SUITE_P(
    Refused, StreamFormatTest,
    ::testing::Values(
        FormatCase{"Interleaved", [](AudioStreamBasicDescription& f) { f.mFormatFlags &= ~0x20u; }},
        FormatCase{"Float", [](AudioStreamBasicDescription& f) { f.mFormatFlags = 0x29; }},
        FormatCase{"SixteenFractionBits", [](AudioStreamBasicDescription& f) { f.mFormatFlags = 0x82C; }},
        FormatCase{"Mono", [](AudioStreamBasicDescription& f) { f.mChannelsPerFrame = 1; }},
        FormatCase{"NoRate", [](AudioStreamBasicDescription& f) { f.mSampleRate = 0; }},
        FormatCase{"NotPCM", [](AudioStreamBasicDescription& f) { f.mFormatID = 0x61616320; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioUnitTest, PropertiesAndStatesRefuseWhatTheUnitCannotDo)
{
    AudioUnit unit = newUnit();
    const AudioStreamBasicDescription f = canonical();
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof(f)),
              kAudioUnitErr_InvalidElement);
    // The structure has one 8-byte and eight 4-byte fields, 40 in all, so 39 is one byte short.
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, 39),
              kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(AudioOutputUnitStart(unit), kAudioUnitErr_Uninitialized);
    // Initialising is the turning point: before it the unit cannot be started, and after it the
    // format can no longer be set.
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof(f)),
              kAudioUnitErr_Initialized);
    // One unit holds the device at a time.
    AudioUnit second = newUnit();
    // The first unit has not been started, so initialising alone is enough to hold the device.
    EXPECT_EQ(AudioUnitInitialize(second), kAudioUnitErr_CannotDoInCurrentContext);
    EXPECT_EQ(AudioComponentInstanceDispose(second), noErr);
    // The input is pulled only inside a render cycle.
    SInt32 l[4], r[4];
    // Two one-channel buffers of 4 samples, 16 bytes each, fit the 4 frames asked for. The refusal
    // is then not about the list.
    AudioBufferList list{2, {{1, sizeof l, l}, {1, sizeof r, r}}};
    EXPECT_EQ(AudioUnitRender(unit, nullptr, nullptr, 1, 4, &list), kAudioUnitErr_NoConnection);
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
}

TEST_F(AudioUnitTest, TheSliceLengthFollowsThePreferredDuration)
{
    // The session must exist before the preference can be set, and the preference must be in place
    // before AudioUnitInitialize, since the format is read back right after it.
    AudioSessionInitialize(nullptr, nullptr, nullptr, nullptr);
    // 256 frames at 44100 per second last about 5.8 ms. The value is rounded to Float32, and
    // turning it back into frames must still give 256 and not 255.
    const Float32 seconds = 256.0f / 44100.0f;
    ASSERT_EQ(AudioSessionSetProperty(kAudioSessionProperty_PreferredHardwareIOBufferDuration, 4, &seconds), noErr);
    AudioUnit unit = newUnit();
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    EXPECT_EQ(m_faults->lastFormat().sliceFrames, 256u);
    EXPECT_EQ(m_faults->lastFormat().sampleRate, 44100.0);
    AudioComponentInstanceDispose(unit);
}

TEST_F(AudioUnitTest, DisposingWhileAnotherThreadRendersIsSafe)
{
    std::atomic<bool> done{false};
    // Renders without a pause, even while no unit is started, so the disposals below meet it at
    // arbitrary points.
    std::thread host([&] {
        while (!done.load()) m_device->renderNext(64);
    });
    for (int i = 0; i < 300; i++) {
        AudioUnit unit = newUnit();
        const AURenderCallbackStruct cb{countCycle, nullptr};
        ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb,
                                       sizeof(cb)), noErr);
        ASSERT_EQ(AudioUnitInitialize(unit), noErr);
        ASSERT_EQ(AudioOutputUnitStart(unit), noErr);
        // Waits for one more cycle after the start, so the unit is known to be rendering when it
        // is disposed. The wait has no limit: if the callback is not reached, the test hangs here.
        const int before = g_cycles.load();
        while (g_cycles.load() == before) std::this_thread::yield();
        ASSERT_EQ(AudioComponentInstanceDispose(unit), noErr);  // while the host renders on
    }
    // Must come before the join, which would otherwise wait for ever.
    done.store(true);
    host.join();
    // The units were disposed without being stopped first, so disposal itself must have stopped
    // the device.
    EXPECT_FALSE(m_device->isStarted());
}
