// What tonkel's OSC messages mean, both ways, without sockets: a message received becomes a
// tilt reading or a gesture (checked as a script line is, with the same messages), and a
// gesture or the voice becomes the message sent. Pure functions, any thread; not
// callback-safe (they allocate).
//
// Addresses taken in (all readings end as g along tonkel's axes, lying flat (0, 0, -1)):
//   /tonkel/WORD ARGS...  every script line but `end`, its fields as arguments
//                         (/tonkel/accel 0.2 -0.1 -0.97, /tonkel/touch down 1 40 60)
//   /accelerometer x y z  m/s^2 with Android's signs (lying flat +9.81): divided by -9.80665
//   /acceleration x y z   the same (the Android sensor apps' own name for it)
//   /accxyz x y z         g with the iPhone's signs (lying flat -1): as they come
//   /NAME/gravity x y z   the gravity vector in g with the iPhone's signs: as they come
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <UIKit/UIApplication.h>

#include "performance/performance_script.h"

using OscArgument = std::variant<std::int32_t, std::int64_t, float, double, std::string>;

struct OscMessage {
    std::string address;
    std::vector<OscArgument> arguments;
    bool operator==(const OscMessage&) const = default;
};

namespace osc {

// Standard gravity: what an Android accelerometer lying flat reads, in m/s^2.
constexpr double kStandardGravity = 9.80665;

// Finger IDs: /tonkel/touch takes 1 to kMaxFingerId; a host plays those it hears from
// kHeardFingers + ID on, far above the window's own (pointers count up from 1, Space is
// 1000000) and any a script plays by hand.
constexpr long kMaxFingerId = 1000000;
constexpr long kHeardFingers = 1000000000;
// The ID a finger is sent as, one that tonkel's own input takes, so that tonkels chain: the
// window's fingers and a script's below 500000 as they are, Space's as it is, fingers heard
// over OSC from 500000 up (their ID folded into that half), any other folded into the lower.
long sentFingerId(long finger);

// Whether an address is an OSC 1.0 pattern ('?', '*', [...], {...}).
bool isPattern(std::string_view address);
// Whether the pattern matches the address: '?' one character, '*' any run of them (neither
// across a '/'), [abc], [a-z], [!a-z], {one,other}. A pattern too costly to match (a sender's
// flood of stars) matches nothing.
bool patternMatches(std::string_view pattern, std::string_view address);
// The addresses tonkel takes that a pattern names: /tonkel/WORD for every gesture and the
// phone apps' fixed ones (/NAME/gravity has no fixed name: a pattern there is its NAME).
std::vector<std::string> addressesMatching(std::string_view pattern);

enum class Meaning { Reading, Gesture, Unknown, Bad };

struct Received {
    Meaning meaning = Meaning::Unknown;
    perf::Accel reading;       // Reading: in g, tonkel's axes and signs
    PerformanceAction gesture;  // Gesture: anything but an accel line
    std::string error;          // Bad: what is wrong, as the script parser says it
};

// What one message means.
Received interpret(const OscMessage& message);

// The message a gesture is sent as (an accel line as /tonkel/accel). `end` has none: the
// address is empty.
OscMessage messageOf(const PerformanceAction& gesture);

// /tonkel/voice fc fm index gate: the carrier and the modulator in Hz, the index, 1 while the
// voice sounds and 0 while the microphone passes.
OscMessage voiceMessage(const UIApplicationVoiceState& voice);

}  // namespace osc
