#include "performance_player.h"

#include <cmath>

#include <AudioToolbox/AudioSessionHost.h>
#include <Foundation/NSLogText.h>
#include <UIKit/UIKit.h>

namespace {

// Fingers of the control lines: negative, so they never meet a script's own (positive) IDs.
constexpr long kSwitchFinger = -1;
constexpr long kSliderFinger = -2;
constexpr long kTriggerFinger = -3;
constexpr long kButtonFinger = -4;
constexpr long kMidiTriggerFinger = -5;

CGPoint centreInWindow(UIView* view)
{
    const CGRect b = view->bounds();
    return view->convertPointToView(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr);
}

UITouchPhase phaseOf(perf::TouchAction action)
{
    switch (action) {
    case perf::TouchAction::Down: return UITouchPhaseBegan;
    case perf::TouchAction::Move: return UITouchPhaseMoved;
    case perf::TouchAction::Up: return UITouchPhaseEnded;
    case perf::TouchAction::Cancel: return UITouchPhaseCancelled;
    }
    return UITouchPhaseCancelled;
}

// The control a line acts on, of the class the line needs; null when the layout has none.
UIControl* controlNamed(UIWindow* window, std::string_view identifier)
{
    UIView* view = window ? window->viewWithIdentifier(std::string(identifier)) : nullptr;
    if (identifier == "switch") return dynamic_cast<UISwitch*>(view);
    if (identifier == "slider") return dynamic_cast<UISlider*>(view);
    return dynamic_cast<UIControl*>(view);
}

}  // namespace

void PerformancePlayer::apply(const PerformanceEvent& event)
{
    const double t = event.time;
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, perf::Accel>) {
                UIAccelerometer::sharedAccelerometer()->deliver(a.x, a.y, a.z, t);
            } else if constexpr (std::is_same_v<A, perf::Touch>) {
                applyTouch(a, t);
            } else if constexpr (std::is_same_v<A, perf::Switch>) {
                applySwitch(a.on, t);
            } else if constexpr (std::is_same_v<A, perf::Slider>) {
                applySlider(a.value, t);
            } else if constexpr (std::is_same_v<A, perf::Trigger>) {
                applyTrigger(a.down, t);
            } else if constexpr (std::is_same_v<A, perf::Button>) {
                applyButton(performanceControlIdentifier(event.action), t);
            } else if constexpr (std::is_same_v<A, perf::Route>) {
                AudioSessionHostRouteChanged(a.name.c_str());
            } else if constexpr (std::is_same_v<A, perf::Interruption>) {
                if (a.begin) AudioSessionHostBeginInterruption();
                else AudioSessionHostEndInterruption();
            } else if constexpr (std::is_same_v<A, perf::Midi>) {
                applyMidi(a, t);
            }
            // End: nothing to deliver; the host stops at its frame.
        },
        event.action);
}

void PerformancePlayer::applyTouch(const perf::Touch& touch, double time)
{
    if (!m_window) return;
    m_window->handleFinger(touch.finger, phaseOf(touch.action),
                           CGPointMake(static_cast<CGFloat>(touch.x), static_cast<CGFloat>(touch.y)),
                           time);
}

// A finger down and up at the control's centre: the control's own handlers turn it into
// touch down and touch up inside.
void PerformancePlayer::tap(UIView* control, long finger, double time)
{
    const CGPoint p = centreInWindow(control);
    m_window->handleFinger(finger, UITouchPhaseBegan, p, time);
    m_window->handleFinger(finger, UITouchPhaseEnded, p, time);
}

// A tap flips a switch. The line names the state to end in, so a switch already there is
// first put the other way (silently, as setOn does): the tap then lands on the named state and
// sends value changed, as the line promises.
void PerformancePlayer::applySwitch(bool on, double time)
{
    auto* control = static_cast<UISwitch*>(controlNamed(m_window, "switch"));
    if (!control) return;
    if (control->isOn() == on) control->setOn(!on);
    tap(control, kSwitchFinger, time);
}

// The finger goes down and up on the track where V lies, so the slider's own tracking moves
// the thumb and sends value changed. The position is a float, and the value it maps back to can
// miss V by a rounding step; then, and when the thumb stood at V already (a touch that moves
// nothing sends nothing), the slider is set to V exactly and sends value changed itself, so the
// line always ends with the value V (kept within the range) announced.
void PerformancePlayer::applySlider(double value, double time)
{
    auto* slider = static_cast<UISlider*>(controlNamed(m_window, "slider"));
    if (!slider) return;
    const float lo = slider->minimumValue();
    const float hi = slider->maximumValue();
    float target = static_cast<float>(value);
    if (target > hi) target = hi;
    if (target < lo) target = lo;
    const float before = slider->value();

    const CGRect b = slider->bounds();
    const float fraction = hi > lo ? (target - lo) / (hi - lo) : 0.0f;
    // Half a point inside either end, as a finger would be: the right edge itself lies outside
    // the control (half-open hit-testing), and a hair inside it rounds onto it in window
    // coordinates, where the touch would miss the slider and land on the view beneath.
    const float inset = std::fmin(0.5f, b.size.width / 2);
    const float x = std::fmin(std::fmax(fraction * b.size.width, inset), b.size.width - inset);
    const CGPoint p = slider->convertPointToView(CGPointMake(x, b.size.height / 2), nullptr);
    m_window->handleFinger(kSliderFinger, UITouchPhaseBegan, p, time);
    m_window->handleFinger(kSliderFinger, UITouchPhaseEnded, p, time);

    if (slider->value() != target || before == target) {
        slider->setValue(target);
        slider->sendActionsForControlEvents(UIControlEventValueChanged);
    }
}

// Down presses the trigger and keeps the finger on it; up lifts that finger inside. An up
// without a down (or a second down) finds no finger to lift (or one already there) and, as on
// the phone, does nothing.
void PerformancePlayer::applyTrigger(bool down, double time)
{
    UIView* trigger = controlNamed(m_window, "trigger");
    if (!trigger) return;
    m_window->handleFinger(kTriggerFinger, down ? UITouchPhaseBegan : UITouchPhaseEnded,
                           centreInWindow(trigger), time);
}

// The carrier first and the trigger after it, so that a note sounds at its own pitch from its
// first sample; at the end the trigger lifts before the tilt takes the carrier back.
void PerformancePlayer::applyMidi(const perf::Midi& message, double time)
{
    const MidiMapping::Change change = m_midi.apply(message);
    const UIApplicationVoiceControls controls = UIApplicationGetVoiceControls();
    UIView* trigger = controlNamed(m_window, "trigger");
    if (change.trigger == false && trigger)
        m_window->handleFinger(kMidiTriggerFinger, UITouchPhaseEnded, centreInWindow(trigger), time);
    if (change.carrier && controls.tiltForCarrier) {
        std::optional<double> x;
        if (*change.carrier > 0) x = controls.tiltForCarrier(*change.carrier);
        UIAccelerometer::sharedAccelerometer()->holdX(x, time);
    }
    if (change.index) {
        // As the slider itself announces a new value: the thumb shows the index the voice plays.
        if (auto* slider = static_cast<UISlider*>(controlNamed(m_window, "slider"))) {
            slider->setValue(static_cast<float>(*change.index));
            slider->sendActionsForControlEvents(UIControlEventValueChanged);
        }
    }
    if (change.modulatorOffset && controls.setModulatorOffset) controls.setModulatorOffset(*change.modulatorOffset);
    if (change.trigger == true && trigger)
        m_window->handleFinger(kMidiTriggerFinger, UITouchPhaseBegan, centreInWindow(trigger), time);
}

void PerformancePlayer::applyButton(std::string_view identifier, double time)
{
    UIView* button = controlNamed(m_window, identifier);
    if (!button) return;
    tap(button, kButtonFinger, time);
}

std::string checkPerformanceLayout(const PerformanceScript& script, UIWindow* window,
                                   std::string_view displayName)
{
    for (const auto& line : script.events) {
        const std::string_view id = performanceControlIdentifier(line.event.action);
        if (id.empty()) continue;
        if (controlNamed(window, id)) continue;
        std::string present;
        for (const char* known : {"switch", "slider", "trigger", "feedback", "sine"}) {
            if (controlNamed(window, known))
                present += std::string(present.empty() ? "" : ", ") + known;
        }
        return NSLogEscaped(displayName, kLogPathBytes) + ":" + std::to_string(line.line) + ": this layout has no " +
               std::string(id) + " (its controls: " + (present.empty() ? "none" : present) + ")";
    }
    return {};
}
