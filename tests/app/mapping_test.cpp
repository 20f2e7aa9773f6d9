// Tilt and touch onto the synthesis parameters, in the layout this binary is built for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <UIKit/UIKit.h>

#include "synth_params.h"
#include "tonkelViewController.h"

namespace {

constexpr bool kTwoButton = TONKEL_TWO_BUTTON_LAYOUT;

struct TiltCase {
    double x, y;
    double fc;         // g_fc afterwards
    double fmOrBeta;   // g_fm (trigger layout) or g_beta (two-button layout) afterwards
};

class TiltMapping : public ::testing::TestWithParam<TiltCase> {
protected:
    SynthParamsGuard m_guard;
};

TEST_P(TiltMapping, OverwritesTheBaseParameters)
{
    const TiltCase c = GetParam();
    g_fm = 123.0;
    g_beta = 4.5;
    accelCallback(c.x, c.y, -0.98, nullptr);
    EXPECT_DOUBLE_EQ(g_fc, c.fc);
    if (kTwoButton) {
        EXPECT_DOUBLE_EQ(g_beta, c.fmOrBeta);
        EXPECT_EQ(g_fm, 123.0) << "this layout never writes the modulator base";
    } else {
        EXPECT_DOUBLE_EQ(g_fm, c.fmOrBeta);
        EXPECT_EQ(g_beta, 4.5) << "this layout never writes the modulation index from tilt";
    }
}

#if TONKEL_TWO_BUTTON_LAYOUT
INSTANTIATE_TEST_SUITE_P(TwoButton, TiltMapping,
                         ::testing::Values(TiltCase{0.0, 0.0, 440.0, 0.0},
                                           TiltCase{0.5, 0.9, 690.0, 5.0},
                                           TiltCase{-1.0, 1.0, -60.0, -10.0},
                                           TiltCase{1.0, -1.0, 940.0, 10.0}));
#else
INSTANTIATE_TEST_SUITE_P(Trigger, TiltMapping,
                         ::testing::Values(TiltCase{0.0, 0.0, 440.0, 880.0},
                                           TiltCase{1.0, -1.0, 1140.0, 80.0},
                                           TiltCase{-1.0, 0.0, -260.0, 880.0},
                                           TiltCase{0.25, 0.5, 615.0, 1280.0}));
#endif

// A window with the reference view inset by (10, 20) and another view beside it, so that a
// location measured in the wrong view shows.
class TouchMapping : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_window = UIWindow::alloc()->initWithFrame(CGRectMake(0, 0, 320, 480));
        m_reference = UIView::alloc()->initWithFrame(CGRectMake(10, 20, 300, 300));
        m_other = UIView::alloc()->initWithFrame(CGRectMake(0, 360, 320, 120));
        m_window->addSubview(m_reference);
        m_window->addSubview(m_other);
        g_fcOffset = 7.0;
        g_fmOffset = 8.0;
    }
    void TearDown() override
    {
        for (UITouch* t : m_touches) t->release();
        m_other->release();
        m_reference->release();
        m_window->release();
    }

    // A touch on `view` at `windowPoint`, in `phase`.
    UITouch* touch(UIView* view, CGPoint windowPoint, UITouchPhase phase)
    {
        UITouch* t = UITouch::alloc();
        t->setWindow(m_window);
        t->setView(view);
        t->setLocationInWindow(windowPoint);
        t->setPhase(phase);
        m_touches.push_back(t);
        return t;
    }

    // Delivers one event holding `touches` and returns what it logged.
    std::string deliver(const std::vector<UITouch*>& touches, UIView* receiver)
    {
        std::vector<id> members(touches.begin(), touches.end());
        NSSet* set = NSSet::alloc()->initWithObjects(members);
        std::map<intptr_t, MoTouchTrack> table;
        ::testing::internal::CaptureStderr();
        touchCallback(set, receiver, table, m_reference);
        std::string log = ::testing::internal::GetCapturedStderr();
        set->release();
        return log;
    }

    SynthParamsGuard m_guard;
    UIWindow* m_window = nullptr;
    UIView* m_reference = nullptr;
    UIView* m_other = nullptr;
    std::vector<UITouch*> m_touches;
};

struct FingerCase {
    const char* name;
    CGPoint inReference;  // the finger, in the reference view's coordinates
    bool takenByTrigger;  // whether the trigger layout's strictly-positive rule lets it through
};

class SingleFinger : public TouchMapping, public ::testing::WithParamInterface<FingerCase> {};

TEST_P(SingleFinger, SetsOffsetsByTheLayoutsRuleAndLogsThePoint)
{
    const FingerCase c = GetParam();
    const CGPoint inWindow = CGPointMake(c.inReference.x + 10, c.inReference.y + 20);
    std::string log = deliver({touch(m_reference, inWindow, UITouchPhaseMoved)}, m_reference);

    const bool taken = kTwoButton || c.takenByTrigger;
    EXPECT_DOUBLE_EQ(g_fcOffset, taken ? c.inReference.x : 7.0);
    EXPECT_DOUBLE_EQ(g_fmOffset, taken ? c.inReference.y : 8.0);

    char coords[64];
    snprintf(coords, sizeof coords, "%f %f", (double)c.inReference.x, (double)c.inReference.y);
    const size_t first = log.find("Touch!!!\n");
    const size_t second = log.find(std::string(coords) + "\n");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second) << "\"Touch!!!\" comes before the coordinates";
}

INSTANTIATE_TEST_SUITE_P(Points, SingleFinger,
                         ::testing::Values(FingerCase{"inside", {100, 200}, true},
                                           FingerCase{"on_left_edge", {0, 150}, false},
                                           FingerCase{"left_of_view", {-20, 150}, false},
                                           FingerCase{"above_view", {40, -5}, false},
                                           FingerCase{"right_of_and_below_view", {400, 350}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TouchMapping, TwoFingersLogOnlyTheTouchLineAndLeaveTheOffsets)
{
    std::string log = deliver({touch(m_reference, CGPointMake(60, 70), UITouchPhaseMoved),
                               touch(m_reference, CGPointMake(80, 90), UITouchPhaseStationary)},
                              m_reference);
    EXPECT_EQ(g_fcOffset, 7.0);
    EXPECT_EQ(g_fmOffset, 8.0);
    EXPECT_NE(log.find("Touch!!!"), std::string::npos);
    EXPECT_EQ(log.find(".000000"), std::string::npos) << "no coordinates are logged: " << log;
}

TEST_F(TouchMapping, TheLiftOffPointStays)
{
    deliver({touch(m_reference, CGPointMake(60, 80), UITouchPhaseEnded)}, m_reference);
    EXPECT_DOUBLE_EQ(g_fcOffset, 50.0);
    EXPECT_DOUBLE_EQ(g_fmOffset, 60.0);
    // Nothing after the lift resets them.
    deliver({}, m_reference);
    EXPECT_DOUBLE_EQ(g_fcOffset, 50.0);
    EXPECT_DOUBLE_EQ(g_fmOffset, 60.0);
}

TEST_F(TouchMapping, AFingerOnAnotherViewIsMeasuredInTheReferenceView)
{
    deliver({touch(m_other, CGPointMake(110, 380), UITouchPhaseBegan)}, m_other);
    EXPECT_DOUBLE_EQ(g_fcOffset, 100.0);
    EXPECT_DOUBLE_EQ(g_fmOffset, 360.0);
}

}  // namespace
