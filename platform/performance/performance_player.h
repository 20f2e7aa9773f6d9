// Plays performance events into the running application, through the toolkit and the audio
// session only, as the phone's own machinery would deliver them: readings to the shared
// accelerometer, fingers to the window, control lines as a finger on the control, routes and
// interruptions to the audio session. A controller's MIDI messages play through the same
// pieces, as midi_mapping maps them: the note holds the accelerometer's x, the timbre moves the
// slider, the note's start and end press and lift the trigger, and the pressure goes to the
// application's modulator offset. Main thread only; not for the render path.
#pragma once

#include <string>
#include <string_view>

#include "midi_mapping.h"
#include "performance_script.h"

class UIView;
class UIWindow;

class PerformancePlayer {
public:
    // `window` is the application's key window (null: touch and control lines do nothing).
    // Main thread.
    explicit PerformancePlayer(UIWindow* window) : m_window(window) {}

    // Delivers one event now; `event.time` is its timestamp. Main thread; not callback-safe.
    void apply(const PerformanceEvent& event);

private:
    void applyTouch(const perf::Touch& touch, double time);
    void applySwitch(bool on, double time);
    void applySlider(double value, double time);
    void applyTrigger(bool down, double time);
    void applyButton(std::string_view identifier, double time);
    void applyMidi(const perf::Midi& message, double time);
    void tap(UIView* control, long finger, double time);

    UIWindow* m_window;
    MidiMapping m_midi;
};

// Every control line of `script` must name a view of the layout under `window`. Returns ""
// when it does, else "NAME:LINE: what is wrong" for the first line that does not. Main
// thread; not callback-safe.
std::string checkPerformanceLayout(const PerformanceScript& script, UIWindow* window,
                                   std::string_view displayName);
