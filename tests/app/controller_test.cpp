// The view controller's actions and the interface description's wiring, driven the way a
// finger drives the controls: through the window's touch delivery.
#include <gtest/gtest.h>

#include <string>

#include <UIKit/UIKit.h>

#include "synth_params.h"
#include "tonkelAppDelegate.h"
#include "tonkelViewController.h"

namespace {

// Loads the interface description without asking for the controller's view, so that audio
// and the sensors stay untouched: only the actions and their wiring are under test here.
class Interface : public ::testing::Test {
protected:
    void SetUp() override
    {
        UIApplicationLoadInterfaceDescription(UIApplication::sharedApplication());
        m_delegate = dynamic_cast<tonkelAppDelegate*>(UIApplication::sharedApplication()->delegate());
        ASSERT_NE(m_delegate, nullptr);
        m_controller = m_delegate->viewController();
        m_window = m_delegate->window();
        // Put the view in the window the way launching does, minus viewDidLoad.
        m_window->addSubview(m_controller->myView);
    }

    UIView* find(const char* identifier) { return m_window->viewWithIdentifier(identifier); }
    CGPoint centreOf(const char* identifier)
    {
        UIView* v = find(identifier);
        CGRect b = v->bounds();
        return v->convertPointToView(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr);
    }
    std::string label()
    {
        NSString* text = m_controller->mySynthLabel()->text();
        return text ? text->UTF8String() : "";
    }
    // One finger down and up at `point`; returns the log.
    std::string tap(CGPoint point)
    {
        ::testing::internal::CaptureStderr();
        m_window->handleFinger(1, UITouchPhaseBegan, point, 0.0);
        m_window->handleFinger(1, UITouchPhaseEnded, point, 0.1);
        return ::testing::internal::GetCapturedStderr();
    }

    SynthParamsGuard m_guard;
    tonkelAppDelegate* m_delegate = nullptr;
    tonkelViewController* m_controller = nullptr;
    UIWindow* m_window = nullptr;
};

TEST_F(Interface, DescribesTheWindowAndPutsEveryControlInTheBottomBand)
{
    EXPECT_EQ(m_window->frame().size.width, 320);
    EXPECT_EQ(m_window->frame().size.height, 480);
    UIView* myView = m_controller->myView;
    ASSERT_NE(myView, nullptr);
    EXPECT_EQ(myView->frame().origin.x, 0);
    EXPECT_EQ(myView->frame().origin.y, 0);
    EXPECT_EQ(myView->frame().size.width, 320);
    EXPECT_EQ(myView->frame().size.height, 480);
    EXPECT_EQ(label(), "");
    // Above the band every point reaches myView, the label's area included.
    for (float y : {1.0f, 30.0f, 200.0f, 359.0f})
        EXPECT_EQ(m_window->hitTest(CGPointMake(160, y)), myView) << "y " << y;
    for (UIView* v : myView->subviews()) {
        if (dynamic_cast<UIControl*>(v)) {
            EXPECT_GE(v->frame().origin.y, 360) << v->accessibilityIdentifier();
        }
    }
}

#if TONKEL_TWO_BUTTON_LAYOUT

TEST_F(Interface, TheButtonsOnlyRelabel)
{
    const double fc = g_fc, fm = g_fm, beta = g_beta;
    std::string log = tap(centreOf("feedback"));
    EXPECT_NE(log.find("Hit FeedBack Button"), std::string::npos) << log;
    EXPECT_EQ(label(), "Feedback");
    log = tap(centreOf("sine"));
    EXPECT_NE(log.find("Hit Sine Button"), std::string::npos) << log;
    EXPECT_EQ(label(), "Sine");
    EXPECT_EQ(g_fc, fc);
    EXPECT_EQ(g_fm, fm);
    EXPECT_EQ(g_beta, beta);
}

TEST_F(Interface, HasNoTriggerLayoutControls)
{
    EXPECT_EQ(find("switch"), nullptr);
    EXPECT_EQ(find("slider"), nullptr);
    EXPECT_EQ(find("trigger"), nullptr);
}

#else

// The gate, row by row: each step is a gesture and what `toggle`, the label and the log show.
TEST_F(Interface, TheGateFollowsTheSwitchAndTheTrigger)
{
    struct Step {
        const char* gesture;  // "switch", "down", "up"
        bool toggleAfter;
        const char* label;    // expected label text afterwards
        const char* logLine;
    };
    const Step steps[] = {
        {"switch", true, "", "Trigger Enabled"},                  // switch on: the input
        {"down", false, "Trigger", "Hit Trigger Button"},         // voice while held
        {"up", true, "release Trigger", "Release Trigger Button"},  // silent again
        {"switch", false, "release Trigger", "Disabled"},         // switch off: the voice
        {"down", false, "Trigger", "Hit Trigger Button"},
        {"up", false, "release Trigger", "Release Trigger Button"},  // switch off: unchanged
    };
    EXPECT_FALSE(toggle) << "the voice sounds at start-up whatever the switch shows";
    const CGPoint trigger = centreOf("trigger");
    for (const Step& s : steps) {
        ::testing::internal::CaptureStderr();
        const std::string g = s.gesture;
        if (g == "switch") {
            m_window->handleFinger(2, UITouchPhaseBegan, centreOf("switch"), 0);
            m_window->handleFinger(2, UITouchPhaseEnded, centreOf("switch"), 0);
        } else {
            m_window->handleFinger(3, g == "down" ? UITouchPhaseBegan : UITouchPhaseEnded, trigger, 0);
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(toggle, s.toggleAfter) << g;
        EXPECT_EQ(label(), s.label) << g;
        EXPECT_NE(log.find(s.logLine), std::string::npos) << g << ": " << log;
    }
}

TEST_F(Interface, ATriggerPressThatSlidesOffOrIsCancelledStillReleases)
{
    m_controller->mySwitch()->setOn(true);
    const CGPoint trigger = centreOf("trigger");
    for (UITouchPhase end : {UITouchPhaseEnded, UITouchPhaseCancelled}) {
        m_window->handleFinger(4, UITouchPhaseBegan, trigger, 0);
        EXPECT_FALSE(toggle);
        m_window->handleFinger(4, UITouchPhaseMoved, CGPointMake(160, 100), 0);
        m_window->handleFinger(4, end, CGPointMake(160, 100), 0);
        EXPECT_TRUE(toggle) << "phase " << end;
        EXPECT_EQ(label(), "release Trigger");
    }
}

TEST_F(Interface, TheSliderSetsTheModulationIndexUnscaled)
{
    UISlider* slider = m_controller->mySlider();
    EXPECT_EQ(slider->minimumValue(), 0.0f);
    EXPECT_EQ(slider->maximumValue(), 10.0f);
    EXPECT_EQ(slider->value(), 1.0f) << "starts at the initial modulation index";
    EXPECT_EQ(g_beta, 1.0);

    for (float v : {0.0f, 2.5f, 10.0f}) {
        slider->setValue(v);
        ::testing::internal::CaptureStderr();
        slider->sendActionsForControlEvents(UIControlEventValueChanged);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_beta, (double)v);
        EXPECT_EQ(label(), "Modulation Index");
        EXPECT_NE(log.find("Control Modulation Index Slide"), std::string::npos) << log;
    }
}

TEST_F(Interface, AFingerOnTheSliderTrackMovesTheThumbAndTheIndex)
{
    UISlider* slider = m_controller->mySlider();
    const CGRect frame = slider->frame();
    const CGPoint start = slider->convertPointToView(CGPointMake(0, frame.size.height / 2), nullptr);
    m_window->handleFinger(5, UITouchPhaseBegan, start, 0);
    m_window->handleFinger(5, UITouchPhaseEnded, start, 0);
    EXPECT_EQ(slider->value(), 0.0f);
    EXPECT_EQ(g_beta, 0.0) << "the left end of the track is a pure sine";
}

#endif

}  // namespace
