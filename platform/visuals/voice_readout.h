// The words and numbers a host shows of the voice: the carrier and the modulator frequency it
// plays (one decimal, Hz), the modulation index and the gate. One formatting for every host
// (the window, the browser) and for the tests that check what they show. Pure functions, any
// thread; not callback-safe (they make strings).
#pragma once

#include <string>
#include <vector>

#include <UIKit/UIApplication.h>

struct VoiceReadoutField {
    std::string caption;  // "carrier", "modulator", "index", "gate"
    std::string value;    // "440.0 Hz", "1.00", "sounding" or "mic through"
    bool operator==(const VoiceReadoutField&) const = default;
};

// In the order shown. A layout whose tilt plays the carrier and the index shows those two
// first; a layout without a gate shows none.
std::vector<VoiceReadoutField> voiceReadoutFields(const UIApplicationVoiceState& state);

// The same fields on one line: "carrier 440.0 Hz · modulator 880.0 Hz · index 1.00 · sounding".
std::string voiceReadoutLine(const UIApplicationVoiceState& state);
