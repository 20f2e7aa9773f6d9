// The application delegate: its retaining properties and the launch.
#include <gtest/gtest.h>

#include <cstdlib>

#include <UIKit/UIKit.h>

#include "tonkelAppDelegate.h"
#include "tonkelViewController.h"

namespace {

TEST(AppDelegate, PropertiesRetainTheNewObjectBeforeReleasingTheOld)
{
    tonkelAppDelegate* delegate = tonkelAppDelegate::alloc()->init();
    UIWindow* window = UIWindow::alloc()->initWithFrame(CGRectMake(0, 0, 320, 480));
    tonkelViewController* controller = tonkelViewController::alloc()->init();

    delegate->setWindow(window);
    delegate->setViewController(controller);
    EXPECT_EQ(window->retainCount(), 2u);
    EXPECT_EQ(controller->retainCount(), 2u);

    // Setting what is already held keeps it alive: retained first, then released.
    window->release();
    delegate->setWindow(delegate->window());
    EXPECT_EQ(delegate->window(), window);
    EXPECT_EQ(window->retainCount(), 1u);

    // Setting nothing releases the old object and leaves the property empty.
    delegate->setViewController(nullptr);
    EXPECT_EQ(delegate->viewController(), nullptr);
    EXPECT_EQ(controller->retainCount(), 1u);
    controller->release();

    // The last release gives up what the delegate holds.
    window->retain();
    delegate->release();
    EXPECT_EQ(window->retainCount(), 1u);
    window->release();
}

// Launching without a usable audio device: only the log tells; the view is still put in the
// window and the window shown. In a child process, since audio and the sensors are
// process-wide.
TEST(AppDelegateDeathTest, LaunchWithoutAudioStillShowsTheView)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            UIApplicationLoadInterfaceDescription(UIApplication::sharedApplication());
            auto* delegate = dynamic_cast<tonkelAppDelegate*>(UIApplication::sharedApplication()->delegate());
            delegate->applicationDidFinishLaunching(nullptr);  // the argument is not used
            UIWindow* window = delegate->window();
            UIView* view = delegate->viewController()->view();
            const bool shown = view->superview() == window && window->isKeyWindow() && window->isVisible();
            std::exit(shown ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "Initializing Audio\n.*cannot initialize real-time audio!\n");
}

}  // namespace
