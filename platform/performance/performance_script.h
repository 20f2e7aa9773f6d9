// Performance scripts: a text file, one event per line, that a host plays into the running
// application (headless to a file, live on the wall clock) and that the window host records.
//
//   T accel X Y Z                   T touch down|move|up|cancel ID X Y
//   T switch on|off                 T slider V
//   T trigger down|up               T button feedback|sine
//   T route NAME...                 T interruption begin|end
//   T midi STATUS DATA [DATA]       T end
//
// T in seconds, never negative, never less than the T before; `#` starts a comment; blank
// lines are ignored; fields are separated by blanks. Pure functions: any thread; not
// callback-safe (they allocate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace perf {

constexpr double kSampleRate = 44100.0;
// Keeps every frame number exact in a double and every time finite.
constexpr double kMaxTime = 1.0e9;
// The longest route name, in bytes: device names are far shorter, and a longer one would only
// make each line of a flood of them cost more.
constexpr std::size_t kMaxRouteName = 256;
// The most fingers a script holds down at once: well above any hands on a screen. Every
// touch event hands the application all the fingers down, so each costs as many as there are.
constexpr std::size_t kMaxFingersDown = 10000;

struct Accel {
    double x = 0, y = 0, z = 0;
    bool operator==(const Accel&) const = default;
};

enum class TouchAction { Down, Move, Up, Cancel };
struct Touch {
    TouchAction action = TouchAction::Down;
    long finger = 1;  // positive
    double x = 0, y = 0;  // window points; each fits a float
    bool operator==(const Touch&) const = default;
};

struct Switch {
    bool on = false;
    bool operator==(const Switch&) const = default;
};

struct Slider {
    double value = 0;  // fits a float
    bool operator==(const Slider&) const = default;
};

struct Trigger {
    bool down = false;
    bool operator==(const Trigger&) const = default;
};

enum class ButtonName { Feedback, Sine };
struct Button {
    ButtonName button = ButtonName::Feedback;
    bool operator==(const Button&) const = default;
};

struct Route {
    std::string name;  // never empty, no '#', no line break, no blank at either end, at most kMaxRouteName bytes
    bool operator==(const Route&) const = default;
};

struct Interruption {
    bool begin = false;
    bool operator==(const Interruption&) const = default;
};

// One channel message from a MIDI controller, its bytes in decimal as it came (144 69 100 is
// note 69 on, on channel 1). System messages (clock, SysEx) are none of a player's gestures.
struct Midi {
    std::uint8_t status = 0x90;  // 128 to 239
    std::uint8_t data1 = 0, data2 = 0;  // 0 to 127; data2 is 0 where the message has one data byte
    bool operator==(const Midi&) const = default;
    // How many bytes a message of this status has: 2 (program change, channel pressure) or 3.
    static int sizeOf(std::uint8_t status);
    int size() const { return sizeOf(status); }
    // The channel message at the start of `bytes`, as a MIDI library hands one over; empty for
    // anything else (a system message, one cut short, a stray data byte). Callback-safe.
    static std::optional<Midi> of(const unsigned char* bytes, std::size_t size);
};

struct End {
    bool operator==(const End&) const = default;
};

// The frame an event at `time` seconds falls on: floor(time * 44100 + 0.5). Any thread;
// callback-safe.
std::uint64_t frameOfTime(double time);

}  // namespace perf

using PerformanceAction = std::variant<perf::Accel, perf::Touch, perf::Switch, perf::Slider,
                                       perf::Trigger, perf::Button, perf::Route,
                                       perf::Interruption, perf::Midi, perf::End>;

struct PerformanceEvent {
    double time = 0;  // seconds
    PerformanceAction action;
    bool operator==(const PerformanceEvent&) const = default;
    std::uint64_t frame() const { return perf::frameOfTime(time); }
};

struct PerformanceScriptLine {
    PerformanceEvent event;
    std::uint64_t line = 0;  // 1-based line of the file it came from
};

struct PerformanceScript {
    std::vector<PerformanceScriptLine> events;  // in file order; the last one is the end
    std::uint64_t endFrame() const;             // how many frames it lasts; any thread
};

struct PerformanceParseResult {
    PerformanceScript script;
    std::string error;  // "NAME:LINE: what is wrong"; empty when the script parsed
    bool ok() const { return error.empty(); }
};

// A time in seconds as a script line or an option gives it: a plain decimal number (no hex,
// no "inf" or "nan", no leading '+') from 0 to perf::kMaxTime. Sets `error` to what is wrong
// with it, quoting a short prefix of the text, when it is not one. Any thread.
std::optional<double> parsePerformanceTime(std::string_view text, std::string& error);

// Parses a whole script; `displayName` names it in the error ("PERF.tks:3: ..."). Any
// thread; not callback-safe.
PerformanceParseResult parsePerformanceScript(std::string_view text, std::string_view displayName);

// One event's fields after the time, as a line gives them (`fields[0]` is the event word,
// "touch", "slider"...), checked as the script parser checks a line, with its messages.
// `routeName` is the name of a route line (its blanks kept); the other words ignore it. For
// events that arrive one by one rather than as a file (OSC). Any thread; not callback-safe.
std::optional<PerformanceAction> parsePerformanceFields(const std::vector<std::string_view>& fields,
                                                        std::string_view routeName, std::string& error);

// One event as one script line, without a line break. Times and values are written in the
// shortest form that reads back to the same double, so parsing the line gives the event again.
// A route name has '#', NUL and line breaks made blanks, is cut to perf::kMaxRouteName bytes
// (at a character's boundary) and has its outer blanks dropped (an empty name becomes "-"), so
// that whatever is written reads back. Any thread; not callback-safe.
std::string formatPerformanceEvent(const PerformanceEvent& event);

// The identifier of the view a line acts on ("switch", "slider", "trigger", "feedback",
// "sine"), or empty for lines that need no control. Any thread; callback-safe.
std::string_view performanceControlIdentifier(const PerformanceAction& action);
