// Controls: target-action from their own touch handling; button, switch, slider.
#include <UIKit/UIKit.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A target that answers one action per control event and records which ran.
class ActionRecorder : public NSObject {
    OBJC_CLASS_DECL(ActionRecorder)
public:
    std::vector<std::string> actions;
};

// All seven actions run this one function, so cmd, the selector it was sent as, is the only thing
// that tells them apart; its name is what goes on the list.
void recordAction(id self, SEL cmd) { static_cast<ActionRecorder*>(self)->actions.push_back(sel_getName(cmd)); }

// Entry i here names the action for kEvents[i]. place() walks both arrays with one index, so an
// entry added, removed or moved in one needs the same change in the other.
const char* const kActions[] = {"down", "dragInside", "dragOutside", "upInside", "upOutside", "cancel", "changed"};
const UIControlEvents kEvents[] = {UIControlEventTouchDown,     UIControlEventTouchDragInside,
                                   UIControlEventTouchDragOutside, UIControlEventTouchUpInside,
                                   UIControlEventTouchUpOutside,   UIControlEventTouchCancel,
                                   UIControlEventValueChanged};

Class ActionRecorder::klass()
{
    // A function-local static is built on the first call and reused after that, so the class and
    // its seven methods are set up once for the whole process.
    static Class cls = [] {
        Class c = objc_allocateClassPair(NSObject::klass(), "ActionRecorder");
        for (const char* a : kActions) class_addMethod(c, sel_registerName(a), reinterpret_cast<IMP>(recordAction));
        return c;
    }();
    return cls;
}

class Controls : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = UIWindow::alloc()->initWithFrame(CGRectMake(0, 0, 320, 480));
        recorder = ActionRecorder::alloc();
    }
    // The window goes first, so the recorder outlives the fixture's hold on the controls that have
    // it as their target.
    void TearDown() override
    {
        window->release();
        recorder->release();
    }
    // Takes over the caller's alloc reference. The control is added before the release, since the
    // window's reference is what keeps it alive from then on; the pointer returned is borrowed and
    // must not be released by the test.
    template <class T>
    T* place(T* control)
    {
        window->addSubview(control);
        control->release();
        for (size_t i = 0; i < std::size(kActions); ++i)
            control->addTarget(recorder, sel_registerName(kActions[i]), kEvents[i]);
        return control;
    }
    using Steps = std::vector<std::pair<UITouchPhase, CGPoint>>;
    // Plays the steps with finger 1, 10 ms apart, the first at 0.01. The clock restarts on each
    // call, and a sequence has to finish with an end or a cancel so that the next call can put
    // finger 1 down again.
    void play(const Steps& steps)
    {
        double t = 0;
        for (auto& [phase, point] : steps) window->handleFinger(1, phase, point, t += 0.01);
    }

    UIWindow* window;
    ActionRecorder* recorder;
};

struct ButtonCase {
    const char* name;
    std::vector<std::pair<UITouchPhase, CGPoint>> steps;  // window points; button at (100,100) 80x40
    std::vector<std::string> actions;
};

class ButtonEvents : public Controls, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(ButtonEvents, SendsTheActionsOfItsEvents)
{
    UIButton* button = place(UIButton::alloc()->initWithFrame(CGRectMake(100, 100, 80, 40)));
    play(GetParam().steps);
    EXPECT_EQ(recorder->actions, GetParam().actions);
    // Checked after every sequence, whether it ended in a lift, ended in a cancel or never reached
    // the button.
    EXPECT_FALSE(button->isTracking());
    EXPECT_FALSE(button->isHighlighted());
}

// The button spans x 100 to 180 and y 100 to 140, with the far edges outside: 179 is still a hit,
// while a lift at 180 is upOutside. In the drag, (170, 130) is inside and (190, 130) is 10 points
// past the right edge.
INSTANTIATE_TEST_SUITE_P(
    Table, ButtonEvents,
    ::testing::Values(
        ButtonCase{"Tap", {{UITouchPhaseBegan, {110, 110}}, {UITouchPhaseEnded, {110, 110}}}, {"down", "upInside"}},
        ButtonCase{"DragOutAndLift",
                   {{UITouchPhaseBegan, {110, 110}}, {UITouchPhaseMoved, {170, 130}}, {UITouchPhaseMoved, {190, 130}},
                    {UITouchPhaseEnded, {190, 130}}},
                   {"down", "dragInside", "dragOutside", "upOutside"}},
        ButtonCase{"LiftOnTheRightEdge", {{UITouchPhaseBegan, {179, 139}}, {UITouchPhaseEnded, {180, 139}}},
                   {"down", "upOutside"}},
        ButtonCase{"Cancelled", {{UITouchPhaseBegan, {110, 110}}, {UITouchPhaseCancelled, {110, 110}}},
                   {"down", "cancel"}},
        ButtonCase{"BeganBeside", {{UITouchPhaseBegan, {90, 110}}, {UITouchPhaseEnded, {110, 110}}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Controls, HighlightedWhileTrackingInside)
{
    UIButton* button = place(UIButton::alloc()->initWithFrame(CGRectMake(100, 100, 80, 40)));
    window->handleFinger(1, UITouchPhaseBegan, {110, 110}, 0);
    EXPECT_TRUE(button->isTracking());
    EXPECT_TRUE(button->isHighlighted());
    // x 300 is far beyond the right edge at 180: the highlight goes but tracking goes on, which is
    // why coming back to 120 can light the button again.
    window->handleFinger(1, UITouchPhaseMoved, {300, 110}, 0);
    EXPECT_FALSE(button->isHighlighted());
    window->handleFinger(1, UITouchPhaseMoved, {120, 110}, 0);
    EXPECT_TRUE(button->isHighlighted());
    window->handleFinger(2, UITouchPhaseBegan, {130, 110}, 0);  // a second finger is not tracked
    window->handleFinger(2, UITouchPhaseEnded, {130, 110}, 0);
    EXPECT_TRUE(button->isTracking());
    window->handleFinger(1, UITouchPhaseEnded, {120, 110}, 0);
    // Finger 2 began and ended inside the button, yet added no second "down" or "upInside".
    EXPECT_EQ(recorder->actions, (std::vector<std::string>{"down", "dragOutside", "dragInside", "upInside"}));
}

TEST_F(Controls, ButtonTitleIsRetained)
{
    UIButton* button = place(UIButton::alloc()->initWithFrame(CGRectMake(0, 0, 10, 10)));
    NSString* title = NSString::alloc()->initWithCString("Feedback");
    button->setTitle(title);
    // From here the test holds no reference, so the title can be read back below only if the
    // button keeps one of its own.
    title->release();
    EXPECT_STREQ(button->title()->UTF8String(), "Feedback");
}

TEST_F(Controls, SwitchFlipsOnATapInside)
{
    UISwitch* sw = place(UISwitch::alloc()->initWithFrame(CGRectMake(10, 10, 60, 30)));
    EXPECT_FALSE(sw->isOn());
    play({{UITouchPhaseBegan, {20, 20}}, {UITouchPhaseEnded, {20, 20}}});
    EXPECT_TRUE(sw->isOn());
    play({{UITouchPhaseBegan, {20, 20}}, {UITouchPhaseEnded, {200, 20}}});  // lifted outside
    EXPECT_TRUE(sw->isOn());
    play({{UITouchPhaseBegan, {20, 20}}, {UITouchPhaseCancelled, {20, 20}}});
    EXPECT_TRUE(sw->isOn());
    sw->setOn(false);  // no event
    EXPECT_FALSE(sw->isOn());
    // Three touches and one setOn give a single "changed", from the tap. It comes before
    // "upInside", so an action on the lift already sees the new state. The lift at x 200 had no
    // move before it, hence no drag action.
    EXPECT_EQ(recorder->actions, (std::vector<std::string>{"down", "changed", "upInside", "down", "upOutside",
                                                           "down", "cancel"}));
}

TEST_F(Controls, SliderValueStaysInItsRange)
{
    UISlider* slider = place(UISlider::alloc()->initWithFrame(CGRectMake(0, 0, 100, 20)));
    slider->setMinimumValue(0.0f);
    slider->setMaximumValue(10.0f);
    for (auto [set, expected] : {std::pair{5.0f, 5.0f}, {-1.0f, 0.0f}, {11.0f, 10.0f}, {10.0f, 10.0f}}) {
        slider->setValue(set);
        EXPECT_FLOAT_EQ(slider->value(), expected) << set;
    }
    // Lowering the maximum below the current value of 10 pulls the value down with it, without
    // another setValue.
    slider->setMaximumValue(4.0f);
    EXPECT_FLOAT_EQ(slider->value(), 4.0f);
    EXPECT_TRUE(recorder->actions.empty()) << "setting the value sends no event";
}

TEST_F(Controls, SliderThumbFollowsTheFinger)
{
    UISlider* slider = place(UISlider::alloc()->initWithFrame(CGRectMake(20, 50, 200, 20)));
    slider->setMinimumValue(-1.0f);
    slider->setMaximumValue(3.0f);
    // Starting at the minimum makes the touch down, which lands on 0, a real change and so one of
    // the five counted below.
    slider->setValue(-1.0f);
    struct Step {
        UITouchPhase phase;
        float x;  // window points
        float value;
    };
    // The value is the minimum plus the share of the track covered: at x 70 that is (70 - 20) /
    // 200 = 0.25, and -1 + 0.25 * 4 = 0. Outside 20 to 220 the share is held to 0 or 1.
    const Step steps[] = {
        {UITouchPhaseBegan, 70, 0.0f},     // a quarter along the track
        {UITouchPhaseMoved, 120, 1.0f},    // half
        {UITouchPhaseMoved, 400, 3.0f},    // beyond the end: clamped
        {UITouchPhaseMoved, 500, 3.0f},    // no change: no event
        {UITouchPhaseMoved, 0, -1.0f},     // before the start
        {UITouchPhaseEnded, 220, 3.0f},
    };
    for (const Step& s : steps) {
        window->handleFinger(1, s.phase, CGPointMake(s.x, 60), 0);
        EXPECT_FLOAT_EQ(slider->value(), s.value) << s.x;
    }
    std::vector<std::string> changes;
    for (const std::string& a : recorder->actions)
        if (a == "changed") changes.push_back(a);
    // Six steps but five changes, because the move from 400 to 500 leaves the value at 3.
    EXPECT_EQ(changes.size(), 5u);
    EXPECT_EQ(recorder->actions.front(), "down");
    // x 220 is the far edge, 20 + 200, so the lift counts as outside even though the value there
    // is exactly the maximum.
    EXPECT_EQ(recorder->actions.back(), "upOutside");
}

TEST_F(Controls, AnUnansweredActionIsLoggedNotFatal)
{
    UIButton* button = place(UIButton::alloc()->initWithFrame(CGRectMake(0, 0, 10, 10)));
    NSObject* deaf = NSObject::alloc();
    // place() has already added the recorder for the same event, so the one send below goes to
    // both a target that answers and one that does not.
    button->addTarget(deaf, sel_registerName("hitTriggerButton"), UIControlEventTouchDown);
    testing::internal::CaptureStderr();
    button->sendActionsForControlEvents(UIControlEventTouchDown);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("unrecognized selector"), std::string::npos) << log;
    EXPECT_EQ(recorder->actions, (std::vector<std::string>{"down"}));
    deaf->release();
}

}  // namespace
