// The audio session: its rules for properties, and listeners that run only on the main
// thread's run loop.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <AudioToolbox/AudioSessionHost.h>
#include <AudioToolbox/AudioToolbox.h>
#include <Foundation/NSRunLoop.h>

#include "devices/offline_device.h"

namespace {

// Exercises the audio session through its C calls, with an offline device standing as the
// hardware. The fixture resets the session and drains the main run loop around each test, so that
// neither session state nor a queued listener call reaches the next one. Callbacks append what
// they receive to the vector passed as their user data, and the id of the thread they ran on to a
// shared static list. Tests that need a session call initialise() first, post changes through the
// host calls, then drain the loop and compare the records.
class AudioSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset comes before the drain, so a task still queued from an earlier test runs here and
        // not in the middle of the coming one.
        AudioSessionHostResetForTesting();
        NSRunLoop::mainRunLoop()->runPendingTasks();
        m_device = std::make_shared<OfflineDevice>(nullptr, nullptr);
        AudioSessionHostSetDevice(m_device);
    }
    void TearDown() override
    {
        AudioSessionHostResetForTesting();
        NSRunLoop::mainRunLoop()->runPendingTasks();
    }
    // A failed ASSERT_EQ returns only from this helper: the failure is recorded, but the calling
    // test goes on.
    static void initialise() { ASSERT_EQ(AudioSessionInitialize(nullptr, nullptr, onInterruption, &s_interruptions), noErr); }

    static void onInterruption(void* data, UInt32 state)
    {
        static_cast<std::vector<UInt32>*>(data)->push_back(state);
        s_threads.push_back(std::this_thread::get_id());
    }
    // The value is a pointer to a CFStringRef, so the size is that of the reference and not of the
    // text. The text is copied into a std::string, and the record does not depend on how long the
    // route string lives.
    static void onRoute(void* data, AudioSessionPropertyID id, UInt32 size, const void* value)
    {
        EXPECT_EQ(id, (UInt32)kAudioSessionProperty_AudioRouteChange);
        // Stops before the value is read as a CFStringRef if its size is not that of one.
        ASSERT_EQ(size, sizeof(CFStringRef));
        static_cast<std::vector<std::string>*>(data)->push_back(
            CFStringGetCStringPtr(*static_cast<const CFStringRef*>(value), kCFStringEncodingUTF8));
        s_threads.push_back(std::this_thread::get_id());
    }

    // Kept beside the session's own use of the device, so a test can alter its rate or route name
    // and see what the session then reports.
    std::shared_ptr<OfflineDevice> m_device;
    // The callbacks are static functions with no fixture at hand, so these lists are static too.
    // They keep their entries from one test to the next; a test that compares them clears them
    // first.
    static std::vector<UInt32> s_interruptions;
    static std::vector<std::thread::id> s_threads;
};
std::vector<UInt32> AudioSessionTest::s_interruptions;
std::vector<std::thread::id> AudioSessionTest::s_threads;

}  // namespace

TEST_F(AudioSessionTest, WithoutADeviceThereIsNoHardware)
{
    AudioSessionHostSetDevice(nullptr);
    EXPECT_EQ(AudioSessionInitialize(nullptr, nullptr, onInterruption, nullptr), kAudioServicesNoHardwareError);
}

TEST_F(AudioSessionTest, EveryOperationNeedsAnInitialisedSession)
{
    // SetUp installs a device but does not initialise the session. Each call must be refused for
    // that state alone, whatever its arguments: here a category of 0 and null listener data.
    UInt32 v = 0, size = sizeof(v);
    EXPECT_EQ(AudioSessionSetActive(true), kAudioSessionNotInitialized);
    EXPECT_EQ(AudioSessionSetProperty(kAudioSessionProperty_AudioCategory, sizeof(v), &v), kAudioSessionNotInitialized);
    EXPECT_EQ(AudioSessionGetProperty(kAudioSessionProperty_AudioInputAvailable, &size, &v), kAudioSessionNotInitialized);
    EXPECT_EQ(AudioSessionAddPropertyListener(kAudioSessionProperty_AudioRouteChange, onRoute, nullptr),
              kAudioSessionNotInitialized);
}

TEST_F(AudioSessionTest, PropertiesCheckSizeValueAndWhetherTheyMayBeSet)
{
    initialise();
    const UInt32 speaker = kAudioSessionOverrideAudioRoute_Speaker;
    const Float64 rate = 44100.0;
    const Float32 zero = 0.0f;
    // The route override needs the play-and-record category.
    EXPECT_EQ(AudioSessionSetProperty(kAudioSessionProperty_OverrideAudioRoute, 4, &speaker),
              kAudioSessionIncompatibleCategory);
    const UInt32 plar = kAudioSessionCategory_PlayAndRecord;
    ASSERT_EQ(AudioSessionSetProperty(kAudioSessionProperty_AudioCategory, 4, &plar), noErr);
    EXPECT_EQ(AudioSessionSetProperty(kAudioSessionProperty_OverrideAudioRoute, 4, &speaker), noErr);
    // Tried only after the category fits and a valid route was accepted, so the refusal is for the
    // value 7 and not for the category.
    const UInt32 other = 7;
    EXPECT_EQ(AudioSessionSetProperty(kAudioSessionProperty_OverrideAudioRoute, 4, &other), kAudio_ParamError);
    // A Float64 rate takes 8 bytes, so 4 is refused for its size. In the next call 4 is right for
    // a Float32, and it is the duration of 0 that is refused.
    EXPECT_EQ(AudioSessionSetProperty(kAudioSessionProperty_PreferredHardwareSampleRate, 4, &rate),
              kAudioSessionBadPropertySizeError);
    EXPECT_EQ(AudioSessionSetProperty(kAudioSessionProperty_PreferredHardwareIOBufferDuration, 4, &zero),
              kAudio_ParamError);
    // The size is right here; the current rate can be read, as below, but not set.
    EXPECT_EQ(AudioSessionSetProperty(kAudioSessionProperty_CurrentHardwareSampleRate, 8, &rate),
              kAudioSessionUnsupportedPropertyError);

    // Changed after initialisation, so reading 48000 back shows that the session does not answer
    // from a rate it took at the start.
    m_device->setHardwareSampleRate(48000.0);
    Float64 current = 0;
    // The size goes in as the room available and comes out as the bytes written. 4 is too little
    // for a Float64; it is set again before the second call, which must leave 8 in it.
    UInt32 size = 4;
    EXPECT_EQ(AudioSessionGetProperty(kAudioSessionProperty_CurrentHardwareSampleRate, &size, &current),
              kAudioSessionBadPropertySizeError);
    size = sizeof(current);
    ASSERT_EQ(AudioSessionGetProperty(kAudioSessionProperty_CurrentHardwareSampleRate, &size, &current), noErr);
    EXPECT_EQ(current, 48000.0);
    EXPECT_EQ(size, 8u);
}

TEST_F(AudioSessionTest, ListenersRunOnlyWhenTheMainRunLoopDrainsEvenWhenPostedElsewhere)
{
    initialise();
    std::vector<std::string> routes;
    ASSERT_EQ(AudioSessionAddPropertyListener(kAudioSessionProperty_AudioRouteChange, onRoute, &routes), noErr);
    // The same listener twice is one listener.
    ASSERT_EQ(AudioSessionAddPropertyListener(kAudioSessionProperty_AudioRouteChange, onRoute, &routes), noErr);
    s_interruptions.clear();
    s_threads.clear();

    // The thread is joined before the lists are checked, so all three events have been posted by
    // then. Empty lists therefore mean that the calls were put off, not that they are still on
    // their way.
    std::thread host([] {
        AudioSessionHostBeginInterruption();
        AudioSessionHostRouteChanged("USB Headphones");
        AudioSessionHostEndInterruption();
    });
    host.join();
    EXPECT_TRUE(routes.empty());
    EXPECT_TRUE(s_interruptions.empty());
    // Nothing in this test activates the session, and an interruption that begins and ends must
    // not leave it active.
    EXPECT_FALSE(AudioSessionHostIsActive());

    NSRunLoop::mainRunLoop()->runPendingTasks();
    // Begin comes before end: the drain keeps the order in which the host posted them.
    EXPECT_EQ(s_interruptions, (std::vector<UInt32>{kAudioSessionBeginInterruption, kAudioSessionEndInterruption}));
    EXPECT_EQ(routes, std::vector<std::string>{"USB Headphones"});
    for (auto id : s_threads) EXPECT_EQ(id, std::this_thread::get_id());

    CFStringRef route = nullptr;
    UInt32 size = sizeof(route);
    ASSERT_EQ(AudioSessionGetProperty(kAudioSessionProperty_AudioRoute, &size, &route), noErr);
    EXPECT_STREQ(CFStringGetCStringPtr(route, kCFStringEncodingUTF8), "USB Headphones");
}

TEST_F(AudioSessionTest, TheRouteIsTheDevicesUntilTheHostChangesIt)
{
    initialise();
    // Set after initialise() and without a route change from the host, so the name must come from
    // the device as it is now.
    m_device->setRouteName("Receiver");
    CFStringRef route = nullptr;
    UInt32 size = sizeof(route);
    ASSERT_EQ(AudioSessionGetProperty(kAudioSessionProperty_AudioRoute, &size, &route), noErr);
    EXPECT_STREQ(CFStringGetCStringPtr(route, kCFStringEncodingUTF8), "Receiver");
}

TEST_F(AudioSessionTest, VibrateReachesTheHostsHandlerOnly)
{
    int rumbles = 0;
    // The handler holds rumbles by reference, so it is taken away before the test returns. Of the
    // three sounds only the first counts: 1000 is not the vibrate sound, and the last is played
    // with no handler set.
    AudioServicesHostSetVibrateHandler([&] { rumbles++; });
    AudioServicesPlaySystemSound(kSystemSoundID_Vibrate);
    AudioServicesPlaySystemSound(1000);
    AudioServicesHostSetVibrateHandler(nullptr);
    AudioServicesPlaySystemSound(kSystemSoundID_Vibrate);
    EXPECT_EQ(rumbles, 1);
}
