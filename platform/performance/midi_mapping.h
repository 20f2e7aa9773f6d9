// What a MIDI controller's messages do to the voice: tonkel's own mapping, from the bytes to
// the few things a player sets, kept apart from how they are set (performance_player). A
// keyboard and an MPE controller (lower zone: manager channel 1, members 2 to 16) both play it:
//
//   the note held last, with its bend     the carrier, in place of the tilt's x, while it is held
//   CC 74 (timbre)                        the modulation index, 0 to 127 over the slider's 0 to 10
//   channel pressure, or CC 1             the modulator's offset, 0 to 127 over 0 to 480 Hz
//   the first note on, the last note off  the trigger pressed and released
//
// A message counts when it comes on the manager channel or on the channel of the note that
// sounds (on any channel while none does); what a member channel sent before its note sounds
// is kept and applied when it does, as MPE controllers send a note's state just ahead of it.
// Bend ranges are 2 semitones on channel 1 and 48 on the others until the controller sets one
// (RPN 0); the manager channel's bend moves the members' notes too. Pure: any thread; not
// callback-safe (it allocates).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "performance_script.h"

namespace midi_map {

constexpr int kManagerChannel = 0;                  // 0-based: channel 1
constexpr double kManagerBendRange = 2;             // semitones, the General MIDI default
constexpr double kMemberBendRange = 48;             // semitones, MPE's default for its members
constexpr double kMaxIndex = 10;                    // the slider's top
constexpr double kMaxModulatorOffset = 480;         // Hz: a finger from top to bottom of the window
constexpr std::uint8_t kTimbre = 74, kModulation = 1;

// The carrier of note `note` (69 is A 440) bent by `semitones`, in Hz.
double frequencyOf(double note, double semitones);

}  // namespace midi_map

class MidiMapping {
public:
    // What one message changes; each field empty where it changes nothing.
    struct Change {
        // The carrier a note plays (Hz); 0 when the last note let go and the tilt has it back.
        std::optional<double> carrier;
        std::optional<double> index;            // 0 to kMaxIndex
        std::optional<double> modulatorOffset;  // Hz, 0 to kMaxModulatorOffset
        std::optional<bool> trigger;            // pressed, released
        bool operator==(const Change&) const = default;
    };

    Change apply(const perf::Midi& message);

    bool holding() const { return !m_held.empty(); }
    // The carrier the note that sounds plays (Hz); empty while no note is held.
    std::optional<double> carrier() const;

private:
    struct Channel {
        int bend = 8192;
        double bendRange = 0;  // semitones
        int rpnMsb = 127, rpnLsb = 127;  // the RPN selected; 127/127 is none
        std::optional<double> index, modulatorOffset;  // what it sent, for when its note sounds
    };
    struct Held {
        int channel, note;
    };

    void controller(int channel, int number, int value, Change& change);
    bool counts(int channel) const;
    // The index and offset of the channel whose note now sounds, if it sent any.
    void carryState(int channel, Change& change) const;

    std::array<Channel, 16> m_channels = [] {
        std::array<Channel, 16> c{};
        for (int i = 0; i < 16; ++i) c[static_cast<std::size_t>(i)].bendRange =
            i == midi_map::kManagerChannel ? midi_map::kManagerBendRange : midi_map::kMemberBendRange;
        return c;
    }();
    std::vector<Held> m_held;  // in the order pressed; the last one sounds
};
