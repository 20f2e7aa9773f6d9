#include "finger_router.h"

#include <vector>

namespace {

using Alternative = PerformanceRecorder::Alternative;

perf::TouchAction actionOf(UITouchPhase phase)
{
    switch (phase) {
        case UITouchPhaseBegan:
            return perf::TouchAction::Down;
        case UITouchPhaseMoved:
            return perf::TouchAction::Move;
        case UITouchPhaseEnded:
            return perf::TouchAction::Up;
        default:
            return perf::TouchAction::Cancel;
    }
}

template <class T>
T* findControl(UIWindow* window, const char* identifier)
{
    return window ? dynamic_cast<T*>(window->viewWithIdentifier(identifier)) : nullptr;
}

bool insideControl(UIControl* control, CGPoint windowPoint)
{
    return control->pointInside(control->convertPointFromView(windowPoint, nullptr));
}

}  // namespace

FingerRouter::FingerRouter(UIWindow* window, PerformanceRecorder* recorder)
    : m_window(window), m_recorder(recorder && recorder->isOpen() ? recorder : nullptr)
{
    m_switch = findControl<UISwitch>(window, "switch");
    m_slider = findControl<UISlider>(window, "slider");
    m_trigger = findControl<UIControl>(window, "trigger");
    m_feedback = findControl<UIControl>(window, "feedback");
    m_sine = findControl<UIControl>(window, "sine");
}

void FingerRouter::record(PerformanceAction action, double time, Alternative alternative)
{
    if (m_recorder) m_recorder->record(PerformanceEvent{time, std::move(action)}, alternative);
}

void FingerRouter::recordTouch(perf::TouchAction action, long finger, CGPoint point, double time,
                               Alternative alternative)
{
    record(perf::Touch{action, finger, point.x, point.y}, time, alternative);
}

void FingerRouter::finger(long finger, UITouchPhase phase, CGPoint point, double time)
{
    if (!m_window || phase == UITouchPhaseStationary) return;
    auto found = m_down.find(finger);
    if (phase == UITouchPhaseBegan) {
        if (found != m_down.end()) return;
        UIView* hit = m_window->hitTest(point);
        if (!hit) return;  // the window ignores it: nothing to record either
        auto* control = dynamic_cast<UIControl*>(hit);
        Kind kind = Kind::Surface;
        if (control && control == m_trigger && !control->isTracking())
            kind = Kind::Trigger;
        else if (control &&
                 (control == m_switch || control == m_slider || control == m_feedback || control == m_sine))
            kind = Kind::TapControl;
        found = m_down.emplace(finger, Down{kind, control, point}).first;
    } else if (found == m_down.end()) {
        return;  // not down: the window ignores it
    }
    Down& down = found->second;
    down.last = point;
    const bool lifts = phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled;

    // What the control looks like before, to see what this finger did to it.
    const bool switchWasOn = m_switch && m_switch->isOn();
    const float sliderWas = m_slider ? m_slider->value() : 0.0f;
    const bool wasTracking = down.control && down.control->isTracking();
    const bool endsInside = down.control && phase == UITouchPhaseEnded && insideControl(down.control, point);

    if (down.kind == Kind::TapControl && phase == UITouchPhaseBegan) {
        if (m_tapFingers++ == 0 && m_recorder) m_recorder->hold();
        // A second finger on a control already following one: the control ignores it, and only
        // its raw lines keep the control ignoring it on replay.
        if (wasTracking) m_keepRaw = true;
    }
    if (down.kind == Kind::Surface) {
        if (m_tapFingers > 0) m_keepRaw = true;
        recordTouch(actionOf(phase), finger, point, time, Alternative::Always);
    }
    if (down.kind == Kind::TapControl) recordTouch(actionOf(phase), finger, point, time, Alternative::Raw);

    if (m_observer) m_observer(perf::Touch{actionOf(phase), finger, point.x, point.y});
    m_window->handleFinger(finger, phase, point, time);

    if (down.kind == Kind::Trigger) {
        if (phase == UITouchPhaseBegan) {
            if (down.control->isTracking()) {
                record(perf::Trigger{true}, time);
            } else {
                down.kind = Kind::Surface;
                recordTouch(perf::TouchAction::Down, finger, point, time, Alternative::Always);
            }
        } else if (lifts) {
            record(perf::Trigger{false}, time);
        }
    } else if (down.kind == Kind::TapControl) {
        if (m_switch && m_switch->isOn() != switchWasOn)
            record(perf::Switch{m_switch->isOn()}, time, Alternative::Control);
        if (m_slider && m_slider->value() != sliderWas)
            record(perf::Slider{static_cast<double>(m_slider->value())}, time, Alternative::Control);
        if (wasTracking && endsInside && !down.control->isTracking()) {
            if (down.control == m_feedback)
                record(perf::Button{perf::ButtonName::Feedback}, time, Alternative::Control);
            if (down.control == m_sine)
                record(perf::Button{perf::ButtonName::Sine}, time, Alternative::Control);
        }
    }

    if (lifts) {
        const bool tap = down.kind == Kind::TapControl;
        m_down.erase(found);
        if (tap && --m_tapFingers == 0) {
            if (m_recorder) m_recorder->release(m_keepRaw);
            m_keepRaw = false;
        }
    }
}

void FingerRouter::cancelAll(double time)
{
    std::vector<std::pair<long, CGPoint>> fingers;
    for (const auto& [id, down] : m_down) fingers.emplace_back(id, down.last);
    for (const auto& [id, point] : fingers) finger(id, UITouchPhaseCancelled, point, time);
    // Fingers the window holds that did not come through here (none in a live run).
    if (m_window) m_window->cancelAllFingers(time);
}
