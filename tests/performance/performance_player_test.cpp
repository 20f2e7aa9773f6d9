// The performance player: control lines drive controls as a finger would, and end in the state
// the line names; the layout check names the first line whose control is missing.
#include <UIKit/UIKit.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "performance/performance_player.h"

namespace {

// Applies parsed script lines to a window holding a switch, a slider and a button, and checks both
// where each control ends and which action messages it sent on the way. The controls report to one
// recorder, which keeps the selector names in order. The fixture wires this up afresh for each of
// its tests. The layout test builds its own window, because it only compares scripts with the
// controls present and plays nothing.
class PlayedActions : public NSObject {
    OBJC_CLASS_DECL(PlayedActions)
public:
    std::vector<std::string> actions;
    UISlider* slider = nullptr;          // whose value each value-changed is heard with
    std::vector<float> announcedValues;
};

// One function serves every selector, so the name it was called under tells which event fired.
void recordPlayed(id self, SEL cmd)
{
    auto* played = static_cast<PlayedActions*>(self);
    played->actions.push_back(sel_getName(cmd));
    // The value is read while the message is being sent, so a later silent correction would leave
    // the last announced value different from the final one.
    if (played->slider && played->actions.back() == "changed") played->announcedValues.push_back(played->slider->value());
}

// Entry i belongs to entry i of kEvents, and place() walks both with one index, so a new action
// needs its event at the same position.
const char* const kActions[] = {"down", "upInside", "upOutside", "cancel", "changed"};
const UIControlEvents kEvents[] = {UIControlEventTouchDown, UIControlEventTouchUpInside, UIControlEventTouchUpOutside,
                                   UIControlEventTouchCancel, UIControlEventValueChanged};

Class PlayedActions::klass()
{
    static Class cls = [] {
        Class c = objc_allocateClassPair(NSObject::klass(), "PlayedActions");
        for (const char* a : kActions) class_addMethod(c, sel_registerName(a), reinterpret_cast<IMP>(recordPlayed));
        return c;
    }();
    return cls;
}

PerformanceEvent eventOf(const std::string& line)
{
    // A script must close with an end event and times may not go backwards, so the line under test
    // has to be at 9 seconds or earlier.
    auto parsed = parsePerformanceScript(line + "\n9 end\n", "P.tks");
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    return parsed.ok() ? parsed.script.events.front().event : PerformanceEvent{};
}

// The trigger layout's controls where the interface puts them, in a plain view.
class Player : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = UIWindow::alloc()->initWithFrame(CGRectMake(0, 0, 320, 480));
        UIView* surface = UIView::alloc()->initWithFrame(CGRectMake(0, 0, 320, 480));
        window->addSubview(surface);
        surface->release();
        recorder = PlayedActions::alloc();
        theSwitch = place(surface, UISwitch::alloc()->initWithFrame(CGRectMake(20, 372, 80, 40)), "switch");
        slider = place(surface, UISlider::alloc()->initWithFrame(CGRectMake(116, 372, 184, 40)), "slider");
        // The clamped cases rely on this range of 0 to 10: 25 ends at 10 and -3 at 0.
        slider->setMaximumValue(10.0f);
        slider->setValue(1.0f);
        recorder->slider = slider;
        place(surface, UIButton::alloc()->initWithFrame(CGRectMake(20, 420, 280, 52)), "trigger");
    }
    void TearDown() override
    {
        // The window goes first, and the controls with it: a control does not retain its target,
        // so the recorder has to outlive them.
        window->release();
        recorder->release();
    }
    template <class T>
    T* place(UIView* parent, T* control, const char* identifier)
    {
        control->setAccessibilityIdentifier(identifier);
        parent->addSubview(control);
        // The parent now holds the remaining reference, so the returned pointer is good only while
        // the view tree lives.
        control->release();
        for (std::size_t i = 0; i < std::size(kActions); ++i)
            control->addTarget(recorder, sel_registerName(kActions[i]), kEvents[i]);
        return control;
    }
    void play(const std::vector<std::string>& lines)
    {
        // One player takes all the lines of a call, so a finger put down by one line can be moved
        // and lifted by later ones.
        PerformancePlayer player(window);
        for (const auto& line : lines) player.apply(eventOf(line));
    }
    std::size_t count(const std::string& action) const
    {
        return static_cast<std::size_t>(std::count(recorder->actions.begin(), recorder->actions.end(), action));
    }

    UIWindow* window;
    PlayedActions* recorder;
    UISwitch* theSwitch;
    UISlider* slider;
};

struct SwitchCase {
    const char* name;
    bool before;
    const char* line;
    bool after;
};

class PlayerSwitch : public Player, public ::testing::WithParamInterface<SwitchCase> {};

// A tap flips the switch; the line names where it ends, and it always announces the change.
TEST_P(PlayerSwitch, EndsInTheNamedStateAndSendsValueChanged)
{
    theSwitch->setOn(GetParam().before);
    play({GetParam().line});
    EXPECT_EQ(theSwitch->isOn(), GetParam().after);
    EXPECT_EQ(recorder->actions, (std::vector<std::string>{"down", "changed", "upInside"}));
    EXPECT_EQ(window->fingersDown(), 0u);
}

// Both starting states are crossed with both lines. In OnStaysOn a single flip would leave the
// switch off, yet it must end on.
INSTANTIATE_TEST_SUITE_P(Table, PlayerSwitch,
                         ::testing::Values(SwitchCase{"OffToOn", false, "0 switch on", true},
                                           SwitchCase{"OnStaysOn", true, "0 switch on", true},
                                           SwitchCase{"OnToOff", true, "0 switch off", false},
                                           SwitchCase{"OffStaysOff", false, "0 switch off", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SliderCase {
    const char* name;
    const char* line;
    float value;
};

class PlayerSlider : public Player, public ::testing::WithParamInterface<SliderCase> {};

// The finger lands on the track; the value ends exactly at V (within the range) and the last
// value-changed announces that value.
TEST_P(PlayerSlider, EndsExactlyAtTheValueAndAnnouncesIt)
{
    play({GetParam().line});
    // Compared without tolerance: 10 units over a control 184 points wide is about 0.054 a point,
    // too coarse for a finger position alone to promise exactly 7.25.
    EXPECT_EQ(slider->value(), GetParam().value);
    EXPECT_GE(count("changed"), 1u);
    EXPECT_EQ(count("down"), 1u);  // the finger reached the slider, at every position
    EXPECT_EQ(count("upInside"), 1u);
    ASSERT_FALSE(recorder->announcedValues.empty());
    EXPECT_EQ(recorder->announcedValues.back(), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Table, PlayerSlider,
                         ::testing::Values(SliderCase{"Inside", "0 slider 7.25", 7.25f},
                                           SliderCase{"Awkward", "0 slider 0.1", 0.1f},
                                           SliderCase{"Top", "0 slider 10", 10.0f},
                                           SliderCase{"AboveTheRange", "0 slider 25", 10.0f},
                                           SliderCase{"Bottom", "0 slider 0", 0.0f},
                                           SliderCase{"BelowTheRange", "0 slider -3", 0.0f},
                                           SliderCase{"WhereItStands", "0 slider 1", 1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Player, TheTriggerIsHeldFromDownToUp)
{
    // Each list is the whole record so far, not what its line added, so a repeated down or up must
    // leave the list as it was.
    const std::pair<const char*, std::vector<std::string>> table[] = {
        {"0 trigger up", {}},  // nothing held: nothing to lift
        {"0 trigger down", {"down"}},
        {"0 trigger down", {"down"}},  // held already
        {"0 trigger up", {"down", "upInside"}},
        {"0 trigger up", {"down", "upInside"}},
    };
    // Kept across the rows because whether the trigger is held must carry over from line to line;
    // play() would start a new player each time.
    PerformancePlayer player(window);
    for (const auto& [line, actions] : table) {
        player.apply(eventOf(line));
        EXPECT_EQ(recorder->actions, actions) << line;
    }
}

TEST_F(Player, ATouchLineIsAFingerOnTheWindow)
{
    // Landing on the trigger drives it, as a finger would.
    play({"0 touch down 7 150 440", "0.1 touch move 7 150 100", "0.2 touch up 7 150 100"});
    // The trigger covers y 420 to 472: the finger lands inside at 440 and lifts at 100, 320 points
    // above its top edge, hence upOutside.
    EXPECT_EQ(recorder->actions, (std::vector<std::string>{"down", "upOutside"}));
    EXPECT_EQ(window->fingersDown(), 0u);
}

TEST(PlayerLayout, NamesTheFirstLineWhoseControlIsMissing)
{
    UIWindow* window = UIWindow::alloc()->initWithFrame(CGRectMake(0, 0, 320, 480));
    UIButton* sine = UIButton::alloc()->initWithFrame(CGRectMake(170, 400, 130, 56));
    sine->setAccessibilityIdentifier("sine");
    window->addSubview(sine);
    sine->release();
    // A plain view with the slider's identifier must neither satisfy a slider line nor be listed
    // among the controls.
    UIView* notASlider = UIView::alloc()->initWithFrame(CGRectMake(0, 0, 10, 10));
    notASlider->setAccessibilityIdentifier("slider");
    window->addSubview(notASlider);
    notASlider->release();

    const std::pair<const char*, std::string> table[] = {
        {"0 accel 0 0 -1\n0 touch down 1 5 5\n0 route X\n0 button sine\n1 end\n", ""},
        {"0 button sine\n0.5 button feedback\n0.7 switch on\n1 end\n",
         "S.tks:2: this layout has no feedback (its controls: sine)"},
        {"# comment\n0 slider 3\n1 end\n", "S.tks:2: this layout has no slider (its controls: sine)"},
    };
    for (const auto& [text, error] : table) {
        auto parsed = parsePerformanceScript(text, "S.tks");
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        EXPECT_EQ(checkPerformanceLayout(parsed.script, window, "S.tks"), error) << text;
    }
    window->release();
}

}  // namespace
