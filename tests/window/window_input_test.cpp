// Pointer input through the window host: SDL's mouse and finger events reach the controls and
// the touch tracker through the toolkit, and nothing stays held when the pointer goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mo_touch.h"
#include "tonkelViewController.h"
#include "window_test_app.h"

namespace {

// What the touch tracker hands its clients: per event, the phases in the set.
std::vector<std::vector<long>> g_seen;
void recordPhases(NSSet* touches, UIView*, const std::map<intptr_t, MoTouchTrack>&, void*)
{
    std::vector<long> phases;
    for (id obj : *touches) phases.push_back(static_cast<UITouch*>(obj)->phase());
    g_seen.push_back(phases);
}

class WindowInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool registered = false;
        WindowTestApp::launched();
        if (!registered) MoTouch::instance()->addCallback(recordPhases, nullptr);
        registered = true;
        g_seen.clear();
    }
    WindowTestApp& app = WindowTestApp::launched();
};

TEST_F(WindowInput, MouseOnTheSurfaceIsOneFingerThroughItsPhases)
{
    WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, CGPointMake(100, 200));
    WindowTestApp::mouse(SDL_MOUSEMOTION, CGPointMake(120, 210));
    WindowTestApp::mouse(SDL_MOUSEBUTTONUP, CGPointMake(130, 220));
    ASSERT_TRUE(app.settle());
    const std::vector<std::vector<long>> expected{
        {UITouchPhaseBegan}, {UITouchPhaseMoved}, {UITouchPhaseEnded}};
    EXPECT_EQ(g_seen, expected);
    EXPECT_EQ(g_fcOffset.load(), 130.0);
    EXPECT_EQ(g_fmOffset.load(), 220.0);
    EXPECT_EQ(app.window->fingersDown(), 0u);
}

TEST_F(WindowInput, TouchscreenFingersKeepTheirIdentity)
{
    WindowTestApp::finger(SDL_FINGERDOWN, 11, CGPointMake(60, 100));
    WindowTestApp::finger(SDL_FINGERDOWN, 12, CGPointMake(200, 150));
    WindowTestApp::finger(SDL_FINGERMOTION, 11, CGPointMake(70, 110));
    WindowTestApp::finger(SDL_FINGERUP, 12, CGPointMake(200, 150));
    WindowTestApp::finger(SDL_FINGERUP, 11, CGPointMake(80, 120));
    ASSERT_TRUE(app.settle());
    // Two fingers: each event holds both (the other stationary) until one lifts.
    const std::vector<std::vector<long>> sizes_and_phases{{UITouchPhaseBegan},
                                                          {UITouchPhaseBegan, UITouchPhaseStationary},
                                                          {UITouchPhaseMoved, UITouchPhaseStationary},
                                                          {UITouchPhaseEnded, UITouchPhaseStationary},
                                                          {UITouchPhaseEnded}};
    ASSERT_EQ(g_seen.size(), sizes_and_phases.size());
    for (size_t i = 0; i < g_seen.size(); ++i) {
        auto seen = g_seen[i], want = sizes_and_phases[i];
        std::sort(seen.begin(), seen.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(seen, want) << "event " << i;
    }
    // Only the last event had one finger: the offsets took its lift-off point.
    EXPECT_EQ(g_fcOffset.load(), 80.0);
    EXPECT_EQ(g_fmOffset.load(), 120.0);
}

TEST_F(WindowInput, FocusLostCancelsEveryFinger)
{
    WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, CGPointMake(150, 250));
    WindowTestApp::finger(SDL_FINGERDOWN, 21, CGPointMake(50, 50));
    ASSERT_TRUE(app.settle());
    ASSERT_EQ(app.window->fingersDown(), 2u);
    WindowTestApp::windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(app.window->fingersDown(), 0u);
    ASSERT_GE(g_seen.size(), 4u);
    EXPECT_EQ(g_seen.back(), std::vector<long>{UITouchPhaseCancelled});
    // The mouse's later motion and lift belong to no finger any more.
    WindowTestApp::mouse(SDL_MOUSEMOTION, CGPointMake(160, 260));
    WindowTestApp::mouse(SDL_MOUSEBUTTONUP, CGPointMake(160, 260));
    const size_t before = g_seen.size();
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(g_seen.size(), before);
}

#if TONKEL_TWO_BUTTON_LAYOUT

TEST_F(WindowInput, ButtonsRelabelOnATap)
{
    const struct {
        const char* button;
        const char* label;
    } cases[] = {{"feedback", "Feedback"}, {"sine", "Sine"}};
    for (const auto& c : cases) {
        WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, app.pointIn(c.button));
        WindowTestApp::mouse(SDL_MOUSEBUTTONUP, app.pointIn(c.button));
        ASSERT_TRUE(app.settle());
        EXPECT_EQ(app.label(), c.label);
    }
    EXPECT_TRUE(g_seen.empty()) << "a control's own touches never reach the touch tracker";
}

#else

class WindowTrigger : public WindowInput {
protected:
    void setSwitch(bool on)
    {
        auto* s = static_cast<UISwitch*>(app.view("switch"));
        if (s->isOn() == on) return;
        WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, app.pointIn("switch", 0.3f));
        WindowTestApp::mouse(SDL_MOUSEBUTTONUP, app.pointIn("switch", 0.3f));
        ASSERT_TRUE(app.settle());
        ASSERT_EQ(s->isOn(), on);
    }
    UIControl* trigger() { return static_cast<UIControl*>(app.view("trigger")); }
};

TEST_F(WindowTrigger, SwitchTapFlipsItAndTheGate)
{
    auto* s = static_cast<UISwitch*>(app.view("switch"));
    for (int i = 0; i < 2; ++i) {
        const bool was = s->isOn();
        WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, app.pointIn("switch", 0.3f));
        WindowTestApp::mouse(SDL_MOUSEBUTTONUP, app.pointIn("switch", 0.3f));
        ASSERT_TRUE(app.settle());
        EXPECT_EQ(s->isOn(), !was);
        EXPECT_EQ(toggle.load(), !was);
    }
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(WindowTrigger, TriggerHeldSoundsTheVoiceAndReleaseSilencesIt)
{
    setSwitch(true);
    WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, app.pointIn("trigger"));
    ASSERT_TRUE(app.settle());
    EXPECT_FALSE(toggle.load());
    EXPECT_EQ(app.label(), "Trigger");
    EXPECT_TRUE(trigger()->isHighlighted());
    WindowTestApp::mouse(SDL_MOUSEBUTTONUP, app.pointIn("trigger"));
    ASSERT_TRUE(app.settle());
    EXPECT_TRUE(toggle.load());
    EXPECT_EQ(app.label(), "release Trigger");
    EXPECT_FALSE(trigger()->isHighlighted());
    setSwitch(false);
}

// However the finger leaves the trigger, the trigger lets go.
TEST_F(WindowTrigger, FingerLeavingTheTriggerReleasesIt)
{
    struct Case {
        const char* how;
        void (*leave)();
    };
    const Case cases[] = {
        {"dragged off and lifted on the surface",
         [] {
             WindowTestApp::finger(SDL_FINGERMOTION, 31, CGPointMake(160, 200));
             WindowTestApp::finger(SDL_FINGERUP, 31, CGPointMake(160, 200));
         }},
        {"pointer left the window", [] { WindowTestApp::windowEvent(SDL_WINDOWEVENT_LEAVE); }},
        {"the mouse, also down, dragged out of the window",
         [] {
             int w = 0, h = 0;
             WindowTestApp::windowSize(w, h);
             WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, CGPointMake(10, 10));
             WindowTestApp::mouse(SDL_MOUSEMOTION, CGPointMake(static_cast<float>(w) + 5, 10));
         }},
    };
    setSwitch(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        WindowTestApp::finger(SDL_FINGERDOWN, 31, app.pointIn("trigger"));
        ASSERT_TRUE(app.settle());
        ASSERT_EQ(app.label(), "Trigger");
        ASSERT_FALSE(toggle.load());
        c.leave();
        ASSERT_TRUE(app.settle());
        EXPECT_EQ(app.label(), "release Trigger");
        EXPECT_TRUE(toggle.load()) << "the switch is on: releasing silences the voice";
        EXPECT_FALSE(trigger()->isHighlighted());
        EXPECT_FALSE(trigger()->isTracking());
        // Whatever is still down from this case goes, so the next case starts clean.
        WindowTestApp::windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
        ASSERT_TRUE(app.settle());
        ASSERT_EQ(app.window->fingersDown(), 0u);
    }
    setSwitch(false);
}

TEST_F(WindowTrigger, SliderFollowsTheFinger)
{
    auto* slider = static_cast<UISlider*>(app.view("slider"));
    const struct {
        float from, to;
    } drags[] = {{0.5f, 0.25f}, {0.1f, 0.9f}, {0.9f, 0.0f}};
    for (const auto& d : drags) {
        WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, app.pointIn("slider", d.from));
        WindowTestApp::mouse(SDL_MOUSEMOTION, app.pointIn("slider", d.to));
        WindowTestApp::mouse(SDL_MOUSEBUTTONUP, app.pointIn("slider", d.to));
        ASSERT_TRUE(app.settle());
        EXPECT_NEAR(slider->value(), 10.0f * d.to, 10.0f / slider->bounds().size.width);
        EXPECT_EQ(g_beta.load(), static_cast<double>(slider->value()));
        EXPECT_EQ(app.label(), "Modulation Index");
    }
    EXPECT_TRUE(g_seen.empty());
}

#endif

}  // namespace
