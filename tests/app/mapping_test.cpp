// Tilt and touch onto the synthesis parameters, in the layout this binary is built for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <UIKit/UIKit.h>

#include "case_table.h"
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

// The table is shared with the web page's tests. (An unreadable table leaves the suite without
// cases, which GoogleTest reports as a failure.)
std::vector<TiltCase> tiltCases()
{
    std::vector<TiltCase> cases;
    for (const auto& row : caseTable("mapping.tsv", "tilt")) {
        if (row.size() != 5 || row[0] != (kTwoButton ? "two-button" : "trigger")) continue;
        cases.push_back({std::stod(row[1]), std::stod(row[2]), std::stod(row[3]), std::stod(row[4])});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, TiltMapping, ::testing::ValuesIn(tiltCases()));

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
    std::string name;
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

// The table is shared with the web page's tests.
std::vector<FingerCase> fingerCases()
{
    std::vector<FingerCase> cases;
    for (const auto& row : caseTable("mapping.tsv", "finger")) {
        if (row.size() != 4) continue;
        cases.push_back({row[0], CGPointMake(std::stof(row[1]), std::stof(row[2])), row[3] == "1"});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Points, SingleFinger, ::testing::ValuesIn(fingerCases()),
                         [](const auto& info) { return info.param.name; });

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
