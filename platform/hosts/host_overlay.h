// What the window draws over the application's views (the readout, the lines of sound, tilt,
// recording and keys, the scope and the spectrum), from what a host knows now: the window's
// and the screenshot's alike. Main thread only; not callback-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sensors/tilt_calibration.h"
#include "visuals/screen_description.h"
#include "visuals/voice_readout.h"

class TiltSource;
class OutputPictures;
class PerformanceRecorder;
class UIWindow;

struct OverlayFacts {
    const TiltSource* tilt = nullptr;  // where the tilt comes from
    std::optional<TiltVector> reading;     // the last reading the application took
    std::string sound;                     // "sound: DEVICE", "no sound: WHY", or empty
    bool soundMissing = false;             // nothing plays: a warning, the pictures empty
    const PerformanceRecorder* recorder = nullptr;  // with --record
    UIWindow* window = nullptr;  // the application's, for the keys its layout has
    bool playingKeys = false;    // the keys of a window played by hand (Space, D, Esc/Q)
};

// `pictures` gives the scope and the spectrum, unless nothing plays.
HostOverlay hostOverlay(const OverlayFacts& facts, OutputPictures& pictures);
// The voice's readout now.
std::vector<VoiceReadoutField> currentReadout();
