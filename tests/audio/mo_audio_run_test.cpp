// MoAudio::start, stop, shutdown and vibrate, and the two session notifications, on the
// offline device: what the module plays is what lands in the device's sink.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <AudioToolbox/AudioToolbox.h>

#include "audio_fixture.h"

using Op = AudioOperation;

namespace {
// Counts by operation alone and ignores property and scope. Each comparison adds 0 or 1.
int countOf(const std::vector<AudioCall>& calls, Op op)
{
    int n = 0;
    for (const auto& c : calls) n += c.operation == op;
    return n;
}
}  // namespace

TEST_F(MoAudioTest, StartRefusesBeforeInitAndWhileRunning)
{
    CallbackProbe probe, other;
    EXPECT_FALSE(MoAudio::start(writeQuarter, &probe));
    // A refused start must not store its arguments, or a later notification could find a callback
    // that was never accepted.
    EXPECT_EQ(MoAudio::m_callback, nullptr);

    ASSERT_TRUE(initDefault());
    ASSERT_TRUE(MoAudio::start(writeQuarter, &probe));
    EXPECT_TRUE(MoAudio::m_isRunning);
    // Uses both another callback and another probe, so the checks below would show either of them
    // replacing the one in use.
    EXPECT_FALSE(MoAudio::start(writeEighth, &other));
    EXPECT_EQ(MoAudio::m_callback, &writeQuarter);
    EXPECT_EQ(MoAudio::m_bindle, &probe);
    EXPECT_EQ(renderSlice(), kQuarter);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(other.calls, 0);
}

TEST_F(MoAudioTest, TheCallbackRunsOnTheDevicesRenderThreadWithItsUserPointer)
{
    // Static, because a lambda has to be free of captures to convert to the plain function pointer
    // that start takes.
    static std::thread::id seen;
    static void* seenData = nullptr;
    ASSERT_TRUE(initDefault());
    int data = 0;
    ASSERT_TRUE(MoAudio::start(
        [](Float32*, UInt32, void* user) {
            seen = std::this_thread::get_id();
            seenData = user;
        },
        &data));
    renderSlice();
    // A default-constructed id belongs to no thread, so this fails if the callback did not run at
    // all. The next check would pass in that case.
    EXPECT_NE(seen, std::thread::id());
    EXPECT_NE(seen, std::this_thread::get_id());
    EXPECT_EQ(seenData, &data);
}

TEST_F(MoAudioTest, AUnitThatWillNotStartLeavesTheCallbackStoredAndTheFlagDown)
{
    ASSERT_TRUE(initDefault());
    m_faults->failWith({Op::OutputUnitStart, -1});
    CallbackProbe probe;
    // The callback and its data are stored before the unit is asked to start, and they stay when
    // it refuses. Only the running flag tells the client that nothing is playing.
    EXPECT_FALSE(MoAudio::start(writeQuarter, &probe));
    EXPECT_EQ(MoAudio::m_callback, &writeQuarter);
    EXPECT_EQ(MoAudio::m_bindle, &probe);
    EXPECT_FALSE(MoAudio::m_isRunning);
    EXPECT_EQ(renderSlice(), 0);
    EXPECT_EQ(probe.calls, 0);
}

TEST_F(MoAudioTest, StopSilencesAndAnotherStartUsesTheNewCallbackAndData)
{
    CallbackProbe first, second;
    ASSERT_TRUE(initDefault());
    m_faults->clearCalls();
    MoAudio::stop();  // not running: nothing
    EXPECT_TRUE(m_faults->calls().empty());

    ASSERT_TRUE(MoAudio::start(writeQuarter, &first));
    EXPECT_EQ(renderSlice(), kQuarter);
    MoAudio::stop();
    EXPECT_FALSE(MoAudio::m_isRunning);
    // The device still renders a slice while the module is stopped, but it is silent and does not
    // reach the callback, which is why first.calls ends at 1.
    EXPECT_EQ(renderSlice(), 0);
    ASSERT_TRUE(MoAudio::start(writeEighth, &second));
    EXPECT_EQ(renderSlice(), kEighth);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
}

TEST_F(MoAudioTest, AStoppedDeviceKeepsTimeAndWritesSilenceForTheStoppedSlices)
{
    CallbackProbe probe;
    ASSERT_TRUE(initDefault());
    ASSERT_TRUE(MoAudio::start(writeQuarter, &probe));
    ASSERT_TRUE(m_device->renderNext(240));
    MoAudio::stop();
    // Time passes on the device although no unit is running: these 360 frames must land in the
    // sink as zeros and not be skipped.
    ASSERT_TRUE(m_device->renderNext(360));
    ASSERT_TRUE(MoAudio::start(writeQuarter, &probe));
    ASSERT_TRUE(m_device->renderNext(120));
    EXPECT_EQ(m_device->framesRendered(), 720u);
    const auto& left = sink().left();
    const auto& right = sink().right();
    // The loop indexes both channels up to this size, so a wrong length has to end the test first.
    ASSERT_EQ(left.size(), 720u);
    for (size_t i = 0; i < left.size(); i++) {
        // Frames 0 to 239 come from the first run, 240 to 599 from the stopped stretch (240 + 360
        // = 600), and 600 to 719 from the second run.
        const SInt32 want = (i < 240 || i >= 600) ? kQuarter : 0;
        ASSERT_EQ(left[i], want) << "frame " << i;
        ASSERT_EQ(right[i], want) << "frame " << i;
    }
}

TEST_F(MoAudioTest, ShutdownReleasesTheRecordAndEndsUse)
{
    MoAudio::shutdown();  // not initialised: nothing
    EXPECT_FALSE(MoAudio::m_hasInit);

    CallbackProbe probe;
    ASSERT_TRUE(initDefault());
    ASSERT_TRUE(MoAudio::start(writeQuarter, &probe));
    // Kept for comparison after the shutdown, which clears the record and the callback but neither
    // the unit nor the user pointer.
    const AudioUnit unit = MoAudio::m_au;
    MoAudio::shutdown();
    EXPECT_FALSE(MoAudio::m_hasInit);
    EXPECT_FALSE(MoAudio::m_isRunning);
    EXPECT_EQ(MoAudio::m_callback, nullptr);
    EXPECT_EQ(MoAudio::m_info, nullptr);
    EXPECT_EQ(MoAudio::m_au, unit);  // the unit is left in place
    EXPECT_EQ(MoAudio::m_bindle, &probe);
    EXPECT_EQ(renderSlice(), 0);

    // A second shutdown finds m_info already null and must leave it at that.
    MoAudio::shutdown();
    EXPECT_FALSE(MoAudio::start(writeQuarter, &probe));
    EXPECT_EQ(renderSlice(), 0);
}

TEST_F(MoAudioTest, AnInterruptionStopsAndRestartsTheUnitBehindTheFlags)
{
    CallbackProbe probe;
    ASSERT_TRUE(initDefault());
    ASSERT_TRUE(MoAudio::start(writeQuarter, &probe));

    AudioSessionHostBeginInterruption();
    EXPECT_EQ(renderSlice(), kQuarter);  // nothing happens until the main loop delivers it
    deliver();
    // The interruption stops the unit without telling the client: the flag keeps saying what the
    // client asked for, not what the device is doing.
    EXPECT_TRUE(MoAudio::m_isRunning);
    EXPECT_FALSE(AudioSessionHostIsActive());
    EXPECT_EQ(renderSlice(), 0);
    EXPECT_FALSE(MoAudio::start(writeEighth, &probe));  // still "running"

    AudioSessionHostEndInterruption();
    deliver();
    EXPECT_TRUE(AudioSessionHostIsActive());
    EXPECT_TRUE(MoAudio::m_isRunning);
    // Playback resumes with the original callback and without another start from the client.
    EXPECT_EQ(renderSlice(), kQuarter);
}

TEST_F(MoAudioTest, TheEndOfAnInterruptionRestartsAUnitTheClientHadStopped)
{
    CallbackProbe probe;
    ASSERT_TRUE(initDefault());
    ASSERT_TRUE(MoAudio::start(writeQuarter, &probe));
    MoAudio::stop();
    // Ends an interruption that never began here. The handler starts the unit without looking at
    // the running flag, so the client's stop is undone.
    AudioSessionHostEndInterruption();
    deliver();
    // The flag is down while sound is playing, the reverse of the state during an interruption.
    // Since start refuses on the flag, the client can still call it below.
    EXPECT_FALSE(MoAudio::m_isRunning);
    EXPECT_EQ(renderSlice(), kQuarter);
    // And the client may start again, with another callback.
    ASSERT_TRUE(MoAudio::start(writeEighth, &probe));
    EXPECT_EQ(renderSlice(), kEighth);
}

TEST_F(MoAudioTest, ARouteChangeRebuildsTheUnitReadsTheDeviceAgainAndStartsIt)
{
    CallbackProbe probe;
    ASSERT_TRUE(initDefault());
    ASSERT_TRUE(MoAudio::start(writeQuarter, &probe));
    MoAudio::stop();  // started again all the same
    // A copy and not a reference, because the rebuild may write the same record and the comparison
    // needs the values from before.
    const AudioStreamBasicDescription format = MoAudio::m_info->m_streamFormat;

    // Rate and input change before the notification goes out, so the new values can reach the
    // module only if the handler reads the device again.
    m_device->setHardwareSampleRate(48000.0);
    m_device->setInputAvailable(false);
    m_faults->clearCalls();
    AudioSessionHostRouteChanged("Headphones");
    deliver();

    // A snapshot of what the handler did. The property reads made later in this test are not in
    // it, so the counts below are the handler's alone.
    const auto calls = m_faults->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().operation, Op::ComponentInstanceDispose);
    EXPECT_EQ(countOf(calls, Op::OutputUnitStop), 0);  // disposed without stopping first
    EXPECT_EQ(countOf(calls, Op::ComponentInstanceNew), 1);
    EXPECT_EQ(calls.back().operation, Op::OutputUnitStart);
    EXPECT_EQ(m_faults->openCount(), 2u);
    EXPECT_EQ(MoAudio::m_hwSampleRate, 48000.0);
    EXPECT_FALSE(MoAudio::m_handleInput);
    // The rebuilt unit has been started, yet the flag stays as the client's stop left it.
    EXPECT_FALSE(MoAudio::m_isRunning);

    AURenderCallbackStruct installed{};
    UInt32 size = sizeof(installed);
    ASSERT_EQ(AudioUnitGetProperty(MoAudio::m_au, kAudioUnitProperty_SetRenderCallback,
                                   kAudioUnitScope_Input, 0, &installed, &size), noErr);
    EXPECT_EQ(installed.inputProc, MoAudio::m_renderProc.inputProc);
    // The unit hands no data of its own to the render procedure; the client's pointer stays in
    // m_bindle, so a rebuilt unit needs nothing passed on.
    EXPECT_EQ(installed.inputProcRefCon, nullptr);
    EXPECT_EQ(std::memcmp(&format, &MoAudio::m_info->m_streamFormat, sizeof(format)), 0);
    EXPECT_EQ(renderSlice(), kQuarter);

    // The override is not set again, and the route is the new one.
    CFStringRef route = nullptr;
    size = sizeof(route);
    ASSERT_EQ(AudioSessionGetProperty(kAudioSessionProperty_AudioRoute, &size, &route), noErr);
    // If no direct pointer to the characters is available, the call gives null, and the comparison
    // then fails instead of reading through it.
    EXPECT_STREQ(CFStringGetCStringPtr(route, kCFStringEncodingUTF8), "Headphones");
    EXPECT_EQ(countOf(calls, Op::SessionSetProperty), 0);
}

TEST_F(MoAudioTest, ARouteChangeEndsQuietlyAtAFailingStep)
{
    // A call to refuse during the rebuild, and whether m_au should still hold a unit afterwards.
    struct Case {
        OfflineFailure failure;
        bool unitLeft;
    };
    // The rows follow the handler's order. If disposing fails, the old unit is kept. If creation
    // fails, the old one is gone and m_au is null. If the rate read fails, a new unit exists but
    // has not been started.
    const Case cases[] = {
        {{Op::ComponentInstanceDispose, -1}, true},
        {{Op::ComponentInstanceNew, -1}, false},
        {{Op::SessionGetProperty, -1, kAudioSessionProperty_CurrentHardwareSampleRate}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(AudioOperationName(c.failure.operation));
        // Runs the fixture's own cycle by hand so that each row gets a fresh module and device.
        // The pair stays balanced, because gtest makes the first SetUp and the last TearDown.
        TearDown();
        SetUp();
        CallbackProbe probe;
        ASSERT_TRUE(initDefault());
        ASSERT_TRUE(MoAudio::start(writeQuarter, &probe));
        m_faults->failWith(c.failure);
        AudioSessionHostRouteChanged("Speaker");
        deliver();
        EXPECT_EQ(MoAudio::m_au != nullptr, c.unitLeft);
        // A failed dispose leaves the running unit untouched, so it goes on playing; the other two
        // rows end in silence.
        const bool oldUnitPlays = c.failure.operation == Op::ComponentInstanceDispose;
        EXPECT_EQ(renderSlice(), oldUnitPlays ? kQuarter : 0);
    }
}

TEST_F(MoAudioTest, NothingRendersBeforeStartOrAfterShutdown)
{
    CallbackProbe probe;
    ASSERT_TRUE(initDefault());
    // Both notifications can restart a unit after stop, which keeps the callback. Before the first
    // start, and again after a shutdown has cleared the callback, they must not.
    AudioSessionHostRouteChanged("Speaker");
    AudioSessionHostEndInterruption();
    deliver();
    EXPECT_FALSE(m_device->isStarted());
    EXPECT_EQ(renderSlice(), 0);

    ASSERT_TRUE(MoAudio::start(writeQuarter, &probe));
    EXPECT_EQ(renderSlice(), kQuarter);
    MoAudio::shutdown();
    AudioSessionHostRouteChanged("Speaker");
    AudioSessionHostEndInterruption();
    deliver();
    EXPECT_FALSE(m_device->isStarted());
    EXPECT_EQ(renderSlice(), 0);
    EXPECT_EQ(probe.calls, 1);
}

TEST_F(MoAudioTest, ShutdownStopsAUnitANotificationRestartedAfterStop)
{
    CallbackProbe probe;
    ASSERT_TRUE(initDefault());
    ASSERT_TRUE(MoAudio::start(writeQuarter, &probe));
    MoAudio::stop();
    AudioSessionHostRouteChanged("Speaker");
    deliver();
    // Makes sure the situation exists: the unit is running while m_isRunning is false. A shutdown
    // that relied on the flag would leave it running.
    ASSERT_TRUE(m_device->isStarted());
    MoAudio::shutdown();
    EXPECT_FALSE(m_device->isStarted());
    EXPECT_EQ(renderSlice(), 0);
}

TEST_F(MoAudioTest, VibrateTellsTheHostAtAnyTime)
{
    int rumbles = 0;
    AudioServicesHostSetVibrateHandler([&] { rumbles++; });
    MoAudio::vibrate();  // before init
    ASSERT_TRUE(initDefault());
    MoAudio::vibrate();
    EXPECT_EQ(rumbles, 2);
    // The handler refers to a local variable, so it has to be removed before the test returns.
    AudioServicesHostSetVibrateHandler(nullptr);
    MoAudio::vibrate();  // no host handler: nothing
    EXPECT_EQ(rumbles, 2);
}

namespace {
// The same operations, rendered to a file; returns the file's bytes.
std::string renderScriptToFile(const std::string& path)
{
    // Clears what the fixture or an earlier run left behind, so both runs begin from the same
    // module state.
    resetAudioModule();
    std::string error;
    auto device = OfflineDevice::withFiles(std::nullopt, path, error);
    EXPECT_TRUE(device) << error;
    // EXPECT_TRUE does not stop the function, and ASSERT_TRUE cannot be used where a value is
    // returned, so a missing device is handled here.
    if (!device) return {};
    AudioSessionHostSetDevice(device);
    static int phase = 0;
    // The initialiser of a static runs once per process. Without this line the second run would
    // continue the ramp where the first ended, and the files would differ.
    phase = 0;
    auto ramp = [](Float32* buffer, UInt32 frames, void*) {
        for (UInt32 i = 0; i < frames; i++) {
            // A sawtooth of 200 frames: phase 0 gives -0.5, 100 gives 0 and 199 gives 0.495. The
            // right channel is its negative, and the phase carries over between slices, so a lost
            // or repeated frame changes the bytes.
            buffer[2 * i] = (Float32)(phase % 200) / 200.0f - 0.5f;
            buffer[2 * i + 1] = -buffer[2 * i];
            phase++;
        }
    };
    EXPECT_TRUE(MoAudio::init(44100.0, 120, 2));
    EXPECT_TRUE(MoAudio::start(ramp, nullptr));
    // Not a multiple of the 120-frame slice: eight slices make 960 frames, and the last 40 come
    // from a ninth.
    device->renderNext(1000);
    MoAudio::stop();
    device->renderNext(120);
    EXPECT_TRUE(MoAudio::start(ramp, nullptr));
    AudioSessionHostBeginInterruption();
    NSRunLoop::mainRunLoop()->runPendingTasks();
    device->renderNext(77);
    // Both notifications wait in the queue and are delivered by one pass of the run loop, so their
    // order is part of what must repeat.
    AudioSessionHostEndInterruption();
    AudioSessionHostRouteChanged("Headset");
    NSRunLoop::mainRunLoop()->runPendingTasks();
    device->renderNext(5000);
    // Completes the file; reading it back before this could give a partial one.
    EXPECT_TRUE(device->finish());
    resetAudioModule();
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

TEST_F(MoAudioTest, TheSameOperationsGiveTheSameBytesTwice)
{
    const std::string dir = ::testing::TempDir();
    const std::string a = dir + "tonkel_offline_a.wav", b = dir + "tonkel_offline_b.wav";
    const std::string first = renderScriptToFile(a);
    const std::string second = renderScriptToFile(b);
    // Both files are deleted before the checks, so a failure leaves nothing in the temporary
    // directory.
    std::remove(a.c_str());
    std::remove(b.c_str());
    // Two empty files would also be equal. The script renders 6197 frames, which at 8 bytes each
    // makes 49576, and a file header puts the size above that.
    EXPECT_GT(first.size(), (1000u + 120 + 77 + 5000) * 8);
    // Compares inside EXPECT_TRUE, so a mismatch does not print the contents of both files.
    EXPECT_TRUE(first == second);
}
