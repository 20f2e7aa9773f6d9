// What the page's script and the module agree on, in one place: the screen and the host's own
// controls on it, the quantum's buffers, the phases a finger is handed over with, and the
// state the worklet reads at its drawing rate, field by field. The build writes it out as the
// ES module contract.js (page_contract_module.cpp), which the page's scripts import.
#pragma once

#include <cstddef>

#include <AudioToolbox/AudioDevice.h>
#include <UIKit/UITouch.h>

#include "sensors/tilt_pad.h"
#include "visuals/screen_description.h"

namespace page {

constexpr double kSampleRate = 44100.0;
// The most frames one tonkel_live_quantum call renders; each channel of the quantum's
// microphone and output (tonkel_live_input, tonkel_live_output) holds as many floats.
constexpr unsigned kMaxFrames = kAudioDeviceMaxSliceFrames;

// How tonkel_live_finger's phase is given.
struct Phase {
    const char* name;
    int value;
};
constexpr Phase kPhases[] = {
    {"began", UITouchPhaseBegan},
    {"moved", UITouchPhaseMoved},
    {"ended", UITouchPhaseEnded},
    {"cancelled", UITouchPhaseCancelled},
};

// A gesture as the page hands it to the module (tonkel_live_gesture, from the port or the
// shared ring) and as the ring holds it (delivery.js): doubles, the kind first, then the
// page's number for it (the order it is applied in), then the kind's fields as kGestures
// names them (a finger's phase as kPhases gives it; `begin` 1 or 0).
enum GestureKind {
    kGestureFinger = 1,
    kGestureCancel,
    kGestureMotion,
    kGesturePad,
    kGestureRecentre,
    kGestureInterruption,
};
struct Gesture {
    double kind;
    double seq;
    double fields[4];
};
struct GestureFields {
    const char* name;  // the page's message type
    int kind;
    const char* fields[4];  // null after the last
};
constexpr GestureFields kGestures[] = {
    {"finger", kGestureFinger, {"id", "phase", "x", "y"}},  // screen points
    {"cancel", kGestureCancel, {}},                         // every finger down lifted
    {"motion", kGestureMotion, {"x", "y", "z"}},            // a motion reading, g
    {"pad", kGesturePad, {"x", "y"}},                       // the tilt pad's tilt, g
    {"recentre", kGestureRecentre, {}},
    {"interruption", kGestureInterruption, {"begin"}},
};

// The tilt pad's reach: a finger this far from its centre tilts by 1 (points).
inline double padReach() { return TiltPad::reach(screen::tiltPadRect()); }

// The state tonkel_live_state writes, a double a field, in this order.
struct State {
    double fc, fm, fcOffset, fmOffset, beta;  // the synthesis parameters as the voice reads them
    double switchOn, slider, trigger, feedback, sine;  // 1 or 0 (the slider: its value); -1: no such control
    double tiltX, tiltY, tiltZ;  // the last tilt reading, g
    double motion;               // 1: the readings come from device motion; 0: the tilt pad
    double fingersDown;
    double now;  // the audio clock, seconds
    double recording;  // 1 while recording
};
constexpr const char* kStateFields[] = {"fc",      "fm",      "fcOffset", "fmOffset",    "beta", "switchOn",
                                        "slider",  "trigger", "feedback", "sine",        "tiltX", "tiltY",
                                        "tiltZ",   "motion",  "fingersDown", "now",      "recording"};
static_assert(sizeof(State) == sizeof(kStateFields) / sizeof(kStateFields[0]) * sizeof(double));

}  // namespace page
