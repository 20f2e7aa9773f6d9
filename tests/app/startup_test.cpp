// Loading the controller's view brings up audio, then the accelerometer, then touch; a failure
// of audio is logged and leaves both sensors unhooked. Each case runs in a child process,
// since the audio module and the sensor hubs are process-wide.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <AudioToolbox/AudioSessionHost.h>
#include <UIKit/UIKit.h>

#include "mo_audio.h"
#include "devices/offline_device.h"
#include "fault_injecting_device.h"
#include "tonkelAppDelegate.h"
#include "tonkelViewController.h"

namespace {

std::shared_ptr<OfflineDevice> silentDevice()
{
    return std::make_shared<OfflineDevice>(std::make_unique<SilenceSource>(),
                                           std::make_unique<MemorySink>(4096));
}

// Launches the application on `device`; exits 0 when the view ended up in the shown window and
// the sensors are hooked exactly when `expectHooked`.
[[noreturn]] void launchAndCheck(std::shared_ptr<AudioDevice> device, bool expectHooked)
{
    AudioSessionHostSetDevice(device);
    UIApplication* app = UIApplication::sharedApplication();
    UIApplicationLoadInterfaceDescription(app);
    auto* delegate = dynamic_cast<tonkelAppDelegate*>(app->delegate());
    delegate->applicationDidFinishLaunching(app);
    UIWindow* window = delegate->window();
    UIView* myView = delegate->viewController()->myView;
    bool ok = myView->superview() == window && window->isKeyWindow();

    // Hooked sensors: a reading moves the carrier base, and a finger on myView moves the offset.
    const double fcBefore = g_fc;
    UIAccelerometer::sharedAccelerometer()->deliver(0.5, 0.0, -1.0, 0.0);
    const bool tiltHooked = g_fc != fcBefore;
    window->handleFinger(1, UITouchPhaseBegan, CGPointMake(100, 200), 0.0);
    window->handleFinger(1, UITouchPhaseEnded, CGPointMake(100, 200), 0.0);
    const bool touchHooked = g_fcOffset == 100.0;
    ok = ok && tiltHooked == expectHooked && touchHooked == expectHooked;
    ok = ok && MoAudio::m_isRunning == expectHooked;
    std::exit(ok ? 0 : 1);
}

TEST(StartupDeathTest, ANormalStartLogsAudioFirstThenHooksTheSensorsAndSounds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto device = silentDevice();
            AudioSessionHostSetDevice(device);
            UIApplication* app = UIApplication::sharedApplication();
            UIApplicationLoadInterfaceDescription(app);
            app->delegate()->applicationDidFinishLaunching(app);
            // The voice sounds at once with the initial parameters, whatever the switch shows.
            if (!device->renderNext(120)) std::exit(2);
            auto& sink = static_cast<MemorySink&>(device->sink());
            bool sounding = false;
            for (SInt32 s : sink.left()) sounding = sounding || s != 0;
            device->stop();
            std::exit(sounding ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "Initializing Audio\n.*adding MoAccelCallback...\n");
}

TEST(StartupDeathTest, SensorsAreHookedOnlyAfterAudioStarted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(launchAndCheck(silentDevice(), true), ::testing::ExitedWithCode(0), "");
}

// A failure at initialisation (the session refuses to start) and one at start (the unit will
// not run) give the same two log lines and no sensor.
struct FailureCase {
    const char* name;
    OfflineFailure failure;
};

class StartupFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailure, LogsTheFailureAndHooksNoSensor)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const OfflineFailure failure = GetParam().failure;
    EXPECT_EXIT(
        {
            auto device = std::make_shared<FaultInjectingDevice>(silentDevice());
            device->failWith(failure);
            launchAndCheck(device, false);
        },
        ::testing::ExitedWithCode(0), "Initializing Audio\n.*cannot initialize real-time audio!\n");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StartupFailure,
    ::testing::Values(FailureCase{"init", {AudioOperation::SessionSetActive, -50}},
                      FailureCase{"start", {AudioOperation::OutputUnitStart, -66681}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
