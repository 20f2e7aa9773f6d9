// MoAudio::init: its steps in order, where each failure ends it, and what it chooses.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <AudioToolbox/AudioToolbox.h>

#include "audio_fixture.h"

namespace {

// The two overloads turn recorded calls into the text shown when a comparison fails. Property,
// scope and element print as plain numbers, so a mismatch is read against the constants in
// kInitCalls.
std::string describe(const AudioCall& c)
{
    return std::string(AudioOperationName(c.operation)) + "(" + std::to_string(c.property) + "," +
           std::to_string(c.scope) + "," + std::to_string(c.element) + ")";
}

// Joins the calls with spaces in recorded order, so the position of a call in the text matches its
// index in kInitCalls. An empty list gives an empty string.
std::string describe(const std::vector<AudioCall>& calls)
{
    std::string s;
    for (const auto& c : calls) s += describe(c) + " ";
    return s;
}

using Op = AudioOperation;
// Shortens the rows below, where the stream format property appears in four calls that differ by
// operation, scope, element or position.
constexpr UInt32 kFormat = kAudioUnitProperty_StreamFormat;

// Every platform call of a successful init, in the order the module makes them.
const std::vector<AudioCall> kInitCalls = {
    {Op::SessionInitialize},                                             // 0: step 7
    {Op::SessionSetActive},                                              // 1: step 8
    {Op::SessionSetProperty, kAudioSessionProperty_AudioCategory},      // 2: step 9
    {Op::SessionAddPropertyListener, kAudioSessionProperty_AudioRouteChange},  // 3: step 10
    {Op::SessionGetProperty, kAudioSessionProperty_AudioRoute},         // 4: step 11
    {Op::SessionSetProperty, kAudioSessionProperty_OverrideAudioRoute},  // 5: step 12
    {Op::SessionSetProperty, kAudioSessionProperty_PreferredHardwareIOBufferDuration},  // 6: 13
    {Op::SessionSetProperty, kAudioSessionProperty_PreferredHardwareSampleRate},        // 7: 14
    {Op::SessionGetProperty, kAudioSessionProperty_CurrentHardwareSampleRate},          // 8: 15
    {Op::ComponentFindNext},                                             // 9: unit set-up
    {Op::ComponentInstanceNew},                                          // 10
    {Op::UnitSetProperty, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1},  // 11
    {Op::UnitSetProperty, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0},  // 12
    {Op::UnitGetProperty, kFormat, kAudioUnitScope_Input, 0},            // 13
    {Op::UnitSetProperty, kFormat, kAudioUnitScope_Input, 0},            // 14
    {Op::UnitGetProperty, kFormat, kAudioUnitScope_Input, 0},            // 15
    {Op::UnitSetProperty, kFormat, kAudioUnitScope_Output, 1},           // 16
    {Op::UnitInitialize},                                                // 17
    {Op::SessionGetProperty, kAudioSessionProperty_AudioInputAvailable},  // 18: step 18
};

// The prefix of kInitCalls up to and including index last. The end iterator is exclusive, hence
// the + 1: last = 0 gives one call, last = 17 gives eighteen. The index must stay below the size
// of kInitCalls, because nothing here checks it.
std::vector<AudioCall> initCallsThrough(size_t last)
{
    return {kInitCalls.begin(), kInitCalls.begin() + (long)last + 1};
}

}  // namespace

TEST_F(MoAudioTest, InitMakesThePlatformCallsInOrderAndLeavesTheUnitStopped)
{
    ASSERT_TRUE(initDefault());
    // Compares whole lists, so an extra, missing or swapped call fails as surely as a wrong one.
    // The comparison comes before the property reads further down, which are the test's own calls
    // and no part of init.
    EXPECT_EQ(m_faults->calls(), kInitCalls) << describe(m_faults->calls());
    EXPECT_TRUE(MoAudio::m_hasInit);
    // A successful init leaves the unit built and initialised but silent; starting it is a
    // separate step for the client.
    EXPECT_FALSE(MoAudio::m_isRunning);
    EXPECT_FALSE(m_device->isStarted());
    ASSERT_NE(MoAudio::m_info, nullptr);
    EXPECT_NE(MoAudio::m_info->m_userBuffer, nullptr);
    EXPECT_TRUE(AudioSessionHostIsActive());

    UInt32 category = 0, size = sizeof(category);
    ASSERT_EQ(AudioSessionGetProperty(kAudioSessionProperty_AudioCategory, &size, &category), noErr);
    EXPECT_EQ(category, (UInt32)kAudioSessionCategory_PlayAndRecord);
    Float64 preferredRate = 0;
    // The size is passed by pointer and tells the call how much room there is. It still holds the
    // four bytes of the UInt32 category here, so it has to be set again for the eight-byte
    // Float64.
    size = sizeof(preferredRate);
    ASSERT_EQ(AudioSessionGetProperty(kAudioSessionProperty_PreferredHardwareSampleRate, &size,
                                      &preferredRate), noErr);
    EXPECT_EQ(preferredRate, 44100.0);
}

TEST_F(MoAudioTest, TheUnitReportsTheNonInterleaved824FormatBack)
{
    ASSERT_TRUE(initDefault());
    const AudioStreamBasicDescription& f = MoAudio::m_info->m_streamFormat;
    EXPECT_EQ(f.mSampleRate, 44100.0);
    EXPECT_EQ(f.mFormatID, (UInt32)kAudioFormatLinearPCM);
    EXPECT_EQ(f.mFormatFlags, 3116u);
    // In a non-interleaved format the byte counts describe one channel's buffer. A 32-bit sample
    // in a one-frame packet therefore gives 4 bytes for both packet and frame, not 8, although
    // there are two channels.
    EXPECT_EQ(f.mBytesPerPacket, 4u);
    EXPECT_EQ(f.mFramesPerPacket, 1u);
    EXPECT_EQ(f.mBytesPerFrame, 4u);
    EXPECT_EQ(f.mChannelsPerFrame, 2u);
    EXPECT_EQ(f.mBitsPerChannel, 32u);
    AudioStreamBasicDescription mic{};
    UInt32 size = sizeof(mic);
    // Output scope of element 1 is the side on which the microphone's samples leave the unit. It
    // has to carry the same format as the playback side, since init sets both from call 14 to call
    // 16.
    ASSERT_EQ(AudioUnitGetProperty(MoAudio::m_au, kFormat, kAudioUnitScope_Output, 1, &mic, &size), noErr);
    // A byte comparison also covers the reserved field, which the field-by-field checks above
    // leave out.
    EXPECT_EQ(std::memcmp(&mic, &f, sizeof(f)), 0);
}

// One row of the failure table: the platform call to refuse, and how far init gets before it
// returns false.
struct InitFailure {
    const char* step;
    OfflineFailure failure;
    size_t lastCall;  // index in kInitCalls of the last call that is made
};

// MoAudioTest is already a gtest fixture, so only the parameter interface is added to it. Each row
// then runs as its own test with a fresh fixture object.
class InitFailureTest : public MoAudioTest, public ::testing::WithParamInterface<InitFailure> {};

TEST_P(InitFailureTest, EndsInitAtThatStepWithFalse)
{
    const InitFailure& row = GetParam();
    // The failure has to be in place before init runs. The refused call is still recorded, so it
    // is the last entry of the expected list and not the one after it.
    m_faults->failWith(row.failure);
    EXPECT_FALSE(initDefault());
    EXPECT_EQ(m_faults->calls(), initCallsThrough(row.lastCall)) << describe(m_faults->calls());
    // With the flag down the module counts as uninitialised, which is what lets a later init try
    // again.
    EXPECT_FALSE(MoAudio::m_hasInit);
    // Nothing done before is undone: the record stays.
    EXPECT_NE(MoAudio::m_info, nullptr);
}

// The value only has to differ from noErr, which is 0; no test looks for this particular number.
constexpr OSStatus kRefused = -12345;
constexpr UInt32 kAny = OfflineFailure::kAny;

// Two calls have no row because init carries on when they fail: reading the route (index 4),
// covered by RouteOverrideTest, and asking for input (index 18), covered by InputTest. The last
// number in the two format-read rows picks which matching call is refused. With 0 the first read
// fails and init ends at index 13; with 1 the first passes and the second fails at index 15.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, InitFailureTest,
    ::testing::Values(
        InitFailure{"SessionInitialize", {Op::SessionInitialize, kRefused}, 0},
        InitFailure{"SetActive", {Op::SessionSetActive, kRefused}, 1},
        InitFailure{"Category", {Op::SessionSetProperty, kRefused, kAudioSessionProperty_AudioCategory}, 2},
        InitFailure{"RouteListener", {Op::SessionAddPropertyListener, kRefused}, 3},
        InitFailure{"RouteOverride",
                    {Op::SessionSetProperty, kRefused, kAudioSessionProperty_OverrideAudioRoute}, 5},
        InitFailure{"PreferredSlice",
                    {Op::SessionSetProperty, kRefused,
                     kAudioSessionProperty_PreferredHardwareIOBufferDuration}, 6},
        InitFailure{"PreferredRate",
                    {Op::SessionSetProperty, kRefused, kAudioSessionProperty_PreferredHardwareSampleRate}, 7},
        InitFailure{"CurrentRate",
                    {Op::SessionGetProperty, kRefused, kAudioSessionProperty_CurrentHardwareSampleRate}, 8},
        // The search result is not examined: creating the unit from nothing fails instead.
        InitFailure{"FindComponent", {Op::ComponentFindNext, kRefused}, 10},
        InitFailure{"NewInstance", {Op::ComponentInstanceNew, kRefused}, 10},
        InitFailure{"EnableInput", {Op::UnitSetProperty, kRefused, kAudioOutputUnitProperty_EnableIO}, 11},
        InitFailure{"RenderCallback",
                    {Op::UnitSetProperty, kRefused, kAudioUnitProperty_SetRenderCallback}, 12},
        InitFailure{"ReadFormat", {Op::UnitGetProperty, kRefused, kFormat, kAudioUnitScope_Input, 0, 0}, 13},
        InitFailure{"SetFormat", {Op::UnitSetProperty, kRefused, kFormat, kAudioUnitScope_Input, 0}, 14},
        InitFailure{"ReadFormatBack", {Op::UnitGetProperty, kRefused, kFormat, kAudioUnitScope_Input, 0, 1}, 15},
        InitFailure{"MicrophoneFormat", {Op::UnitSetProperty, kRefused, kFormat, kAudioUnitScope_Output, 1}, 16},
        InitFailure{"InitializeUnit", {Op::UnitInitialize, kRefused, kAny}, 17}),
    [](const auto& info) { return std::string(info.param.step); });

// The user buffer's allocation, made to fail: the one array of 8192 floats init asks for.
static bool g_failUserBuffer = false;
// Replaces the nothrow array form for the whole test program, so the flag must be down except
// around the call under test. Reporting failure by null is the contract of this form, and callers
// have to check for it.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    // With four-byte floats the size to match is 32768 bytes. Requests of other sizes go through
    // even while the flag is up.
    if (g_failUserBuffer && size == 8192 * sizeof(Float32)) return nullptr;
    try {
        // Forwards to the throwing form, so the memory can be released by the ordinary delete[].
        return ::operator new[](size);
    } catch (...) {
        // The function is noexcept: an exception that got out of it would end the program instead
        // of reaching the caller as null.
        return nullptr;
    }
}

TEST_F(MoAudioTest, AFailedUserBufferEndsInitBeforeTheInputQuestion)
{
    // The flag is up for the init call alone, and its result is kept in a variable so that the
    // flag is down again before the first check allocates anything.
    g_failUserBuffer = true;
    const bool ok = initDefault();
    g_failUserBuffer = false;
    EXPECT_FALSE(ok);
    // The list ends at index 17, so the buffer is requested after the unit has been initialised
    // and before the question about input at index 18.
    EXPECT_EQ(m_faults->calls(), initCallsThrough(17)) << describe(m_faults->calls());
    EXPECT_EQ(MoAudio::m_info->m_userBuffer, nullptr);
    EXPECT_FALSE(MoAudio::m_hasInit);
}

TEST_F(MoAudioTest, ASecondInitChangesNothingWhateverItsArguments)
{
    ASSERT_TRUE(initDefault());
    const MoAudioUnitInfo* info = MoAudio::m_info;
    const AudioUnit unit = MoAudio::m_au;
    // Drops the nineteen calls of the first init, so that an empty list at the end means the
    // refused ones never touched the platform.
    m_faults->clearCalls();
    for (UInt32 channels : {2u, 1u}) {  // 1 channel: the assertion is never reached
        // Rate and slice both differ from the first init's 44100 and 120, so a store made before
        // the refusal would show in the checks below.
        EXPECT_FALSE(MoAudio::init(22050.0, 512, channels));
        EXPECT_EQ(MoAudio::m_srate, 44100.0);
        EXPECT_EQ(MoAudio::m_frameSize, 120u);
        EXPECT_EQ(MoAudio::m_info, info);
        EXPECT_EQ(MoAudio::m_au, unit);
    }
    EXPECT_TRUE(m_faults->calls().empty()) << describe(m_faults->calls());
}

// A slice length in frames as the client asks for it, and the length the module should settle on.
struct SliceCase {
    UInt32 asked;
    UInt32 kept;
};

class SliceLengthTest : public MoAudioTest, public ::testing::WithParamInterface<SliceCase> {};

// Follows the clamped length to the three places where it must agree: the module's own field, the
// duration requested from the session, and the format the device is given. For 5000 frames the
// request is 4096 / 44100, about 0.0929 seconds.
TEST_P(SliceLengthTest, ClampsTheSliceAndAsksForItInSeconds)
{
    ASSERT_TRUE(MoAudio::init(44100.0, GetParam().asked, 2));
    EXPECT_EQ(MoAudio::m_frameSize, GetParam().kept);
    Float32 seconds = 0;
    UInt32 size = sizeof(seconds);
    ASSERT_EQ(AudioSessionGetProperty(kAudioSessionProperty_PreferredHardwareIOBufferDuration, &size,
                                      &seconds), noErr);
    // Divides in double and narrows to Float32 once at the end. The exact comparison depends on
    // the module rounding in that same order.
    EXPECT_EQ(seconds, (Float32)((Float64)GetParam().kept / 44100.0));
    EXPECT_EQ(m_faults->lastFormat().sliceFrames, GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SliceLengthTest,
                         ::testing::Values(SliceCase{120, 120}, SliceCase{4096, 4096}, SliceCase{5000, 4096}));

TEST_F(MoAudioTest, The120FrameSliceIsAbout2point72Milliseconds)
{
    ASSERT_TRUE(initDefault());
    Float32 seconds = 0;
    UInt32 size = sizeof(seconds);
    ASSERT_EQ(AudioSessionGetProperty(kAudioSessionProperty_PreferredHardwareIOBufferDuration, &size,
                                      &seconds), noErr);
    // Checks against a written-out number instead of repeating the division: 120 / 44100 is
    // 0.00272109. The tolerance covers the rounding of the constant and of the Float32.
    EXPECT_NEAR(seconds, 0.0027211, 1e-7);
}

// A route name and the override init should pick for it.
struct RouteCase {
    const char* name;  // null: the route cannot be read
    UInt32 routeOverride;
};

class RouteOverrideTest : public MoAudioTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RouteOverrideTest, ChoosesTheLoudspeakerUnlessAHeadsetOrHeadphoneIsInTheRoute)
{
    // A null name cannot be given to the device, so that row refuses the read of the route
    // instead. Init must still succeed and fall back to the loudspeaker.
    if (GetParam().name) m_device->setRouteName(GetParam().name);
    else m_faults->failWith({Op::SessionGetProperty, kRefused, kAudioSessionProperty_AudioRoute});
    ASSERT_TRUE(initDefault());
    // Starts from a value that is neither override. None is 0, so a read that wrote nothing would
    // pass for it if the variable began at 0.
    UInt32 value = 99, size = sizeof(value);
    ASSERT_EQ(AudioSessionGetProperty(kAudioSessionProperty_OverrideAudioRoute, &size, &value), noErr);
    EXPECT_EQ(value, GetParam().routeOverride);
}

// The rows pin down the match. "USB Headphones" counts although the word is not at the start, so
// the name is searched and not compared as a whole; "headset" does not count, so case matters.
INSTANTIATE_TEST_SUITE_P(
    Names, RouteOverrideTest,
    ::testing::Values(RouteCase{"HeadsetInOut", kAudioSessionOverrideAudioRoute_None},
                      RouteCase{"Headphone", kAudioSessionOverrideAudioRoute_None},
                      RouteCase{"USB Headphones", kAudioSessionOverrideAudioRoute_None},
                      RouteCase{"headset", kAudioSessionOverrideAudioRoute_Speaker},
                      RouteCase{"ReceiverAndMicrophone", kAudioSessionOverrideAudioRoute_Speaker},
                      RouteCase{"", kAudioSessionOverrideAudioRoute_Speaker},
                      RouteCase{nullptr, kAudioSessionOverrideAudioRoute_Speaker}));

// Keeps what the device can do apart from whether the session can be asked about it, so a row can
// make the two disagree.
struct InputCase {
    const char* name;
    bool available;
    bool questionFails;
    bool handleInput;
    SInt32 heard;  // what a callback that leaves its buffer alone plays
};

class InputTest : public MoAudioTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputTest, PullsTheMicrophoneOnlyWhenInputIsAvailable)
{
    m_device->setInputAvailable(GetParam().available);
    if (GetParam().questionFails)
        m_faults->failWith({Op::SessionGetProperty, kRefused, kAudioSessionProperty_AudioInputAvailable});
    ASSERT_TRUE(initDefault());
    // A failed question counts as input being present, so handleInput is true in both failing
    // rows, whatever the device has.
    EXPECT_EQ(MoAudio::m_handleInput, GetParam().handleInput);
    CallbackProbe probe;
    // The callback leaves the buffer as it finds it, so the slice plays whatever the module put
    // there beforehand: the microphone's value after a pull, or zeros.
    ASSERT_TRUE(MoAudio::start(leaveAlone, &probe));
    // Captures around a single slice, so the comparison below sees exactly the output of one
    // render cycle.
    testing::internal::CaptureStdout();
    EXPECT_EQ(renderSlice(), GetParam().heard);
    const std::string out = testing::internal::GetCapturedStdout();
    // A pull from a device without input fails: the cycle says so and skips the callback.
    const bool pullFails = GetParam().handleInput && !GetParam().available;
    // In the Unavailable row no pull is tried, so the callback runs once over silence. In
    // QuestionFailsWithoutInput the pull is tried and fails: the callback does not run, the slice
    // is silent and one line is printed.
    EXPECT_EQ(probe.calls, pullFails ? 0 : 1);
    EXPECT_EQ(out, pullFails ? "MoAudio: render procedure encountered error " +
                                   std::to_string(kAudioUnitErr_NoConnection) + "\n"
                             : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputTest,
    ::testing::Values(InputCase{"Available", true, false, true, kMicValue},
                      InputCase{"Unavailable", false, false, false, 0},
                      InputCase{"QuestionFailsWithInput", true, true, true, kMicValue},
                      InputCase{"QuestionFailsWithoutInput", false, true, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MoAudioTest, InitAfterAFailureReleasesTheEarlierUnitAndSucceeds)
{
    m_faults->failWith({Op::UnitInitialize, kRefused});
    ASSERT_FALSE(initDefault());
    ASSERT_NE(MoAudio::m_au, nullptr);  // the failed attempt's unit is still there
    // The refusal must be lifted before the retry can succeed, and the record emptied so that its
    // front is the retry's first call.
    m_faults->clearFailures();
    m_faults->clearCalls();
    ASSERT_TRUE(initDefault());
    const auto calls = m_faults->calls();
    // Calling front() on an empty vector is undefined, so the test has to stop here if nothing was
    // recorded.
    ASSERT_FALSE(calls.empty());
    // The old unit is disposed before anything else, so a retry does not leave it behind when m_au
    // is overwritten.
    EXPECT_EQ(calls.front().operation, Op::ComponentInstanceDispose);
    CallbackProbe probe;
    ASSERT_TRUE(MoAudio::start(writeQuarter, &probe));
    EXPECT_EQ(renderSlice(), kQuarter);
}

TEST_F(MoAudioTest, InitAfterShutdownBuildsAFreshUnitThatPlays)
{
    CallbackProbe probe;
    ASSERT_TRUE(initDefault());
    ASSERT_TRUE(MoAudio::start(writeQuarter, &probe));
    MoAudio::shutdown();
    ASSERT_TRUE(initDefault());
    // A different callback from the first round, so hearing kEighth proves that nothing from
    // before the shutdown is still being played.
    ASSERT_TRUE(MoAudio::start(writeEighth, &probe));
    EXPECT_EQ(renderSlice(), kEighth);
    // One open for each of the two inits: the second does not carry on with the first one's device
    // connection.
    EXPECT_EQ(m_faults->openCount(), 2u);
}

using MoAudioDeathTest = MoAudioTest;

TEST_F(MoAudioDeathTest, InitWithOneChannelEndsAtTheChannelAssertion)
{
    // The threadsafe style runs the test program again for the child process instead of continuing
    // from a plain fork, which matters in a process that also has a render thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern requires the source file, the function and the condition, so a crash for another
    // reason does not pass. It needs a build in which assert is active.
    EXPECT_DEATH(MoAudio::init(44100.0, 120, 1), "mo_audio.cpp:[0-9]+: .*MoAudio::init.*numChannels == 2");
}

TEST_F(MoAudioDeathTest, StartWithoutACallbackEndsAtItsAssertionBeforeAndAfterInit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(MoAudio::start(nullptr, nullptr), "mo_audio.cpp:[0-9]+: .*MoAudio::start.*callback != NULL");
    // The first death took place in a child process, so the module here is still uninitialised and
    // can be set up normally for the second half.
    ASSERT_TRUE(initDefault());
    EXPECT_DEATH(MoAudio::start(nullptr, nullptr), "mo_audio.cpp:[0-9]+: .*MoAudio::start.*callback != NULL");
}
