// Delivers the host's fingers to the application's window and, while recording, writes what
// they played as script lines that replay to the same result:
//
// - A finger that lands on the playing surface (no control) is written as touch lines.
// - A finger on the trigger is written as `trigger down` when the trigger takes it and
//   `trigger up` when it lifts or is cancelled. The player keeps its own finger on the trigger
//   in between, as the person did, so every other finger's event holds the same fingers.
// - A finger on the switch, the slider or a button is written as the control's changes
//   (`switch on`, `slider V`, `button sine`) when nothing else touched the surface while it was
//   down. The player taps a control in an instant, so had a surface finger moved meanwhile, the
//   touch tracker would have seen one finger where the person had two: then the finger is
//   written as its raw touch lines instead, which replay through the same hit-testing and the
//   same control tracking. Its lines are held back until it lifts, to choose; a finger held
//   longer than the recorder holds lines (PerformanceRecorder::kMaxHoldSeconds) is written as
//   its raw touch lines, so that the file keeps up with the playing.
// Never both: a touch that drove a control is not also written as a raw touch.
// Main thread only; not callback-safe.
#pragma once

#include <functional>
#include <map>

#include <UIKit/UIKit.h>

#include "performance_recorder.h"

class FingerRouter {
public:
    // `recorder` null: deliver only. The controls are found in `window` by their identifiers.
    FingerRouter(UIWindow* window, PerformanceRecorder* recorder);

    // Finger `finger` changes to `phase` at `point` (screen points) at `time` (the audio clock).
    void finger(long finger, UITouchPhase phase, CGPoint point, double time);
    // Every finger down ends as cancelled, one after the other as the window does it.
    void cancelAll(double time);
    bool anyDown() const { return !m_down.empty(); }
    // Told of every finger as it is delivered, as a touch line (OSC out sends it on).
    void setObserver(std::function<void(const perf::Touch&)> observer) { m_observer = std::move(observer); }

private:
    enum class Kind { Surface, Trigger, TapControl };
    struct Down {
        Kind kind;
        UIControl* control;  // the control it landed on, or null
        CGPoint last;
    };

    void recordTouch(perf::TouchAction action, long finger, CGPoint point, double time,
                     PerformanceRecorder::Alternative alternative);
    void record(PerformanceAction action, double time,
                PerformanceRecorder::Alternative alternative = PerformanceRecorder::Alternative::Always);

    UIWindow* m_window;
    PerformanceRecorder* m_recorder;
    UISwitch* m_switch = nullptr;
    UISlider* m_slider = nullptr;
    UIControl* m_trigger = nullptr;
    UIControl* m_feedback = nullptr;
    UIControl* m_sine = nullptr;

    std::function<void(const perf::Touch&)> m_observer;
    std::map<long, Down> m_down;
    int m_tapFingers = 0;    // fingers down on a switch, slider or button
    bool m_keepRaw = false;  // something happened that control lines would not replay
};
