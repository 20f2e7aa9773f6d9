// The MIDI mapping: what each message of a keyboard or an MPE controller changes, step by step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "performance/midi_mapping.h"

// Each step names only what it changes; the rest of a Change is empty by its defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Change = MidiMapping::Change;

double hz(double note) { return 440.0 * std::exp2((note - 69) / 12.0); }
double cents(double a, double b) { return 1200 * std::log2(a / b); }

struct Step {
    perf::Midi message;
    Change change;  // the carrier as the note it plays (converted below), 0 for let go
};

struct Sequence {
    const char* what;
    std::vector<Step> steps;
};

constexpr std::uint8_t on(int channel) { return static_cast<std::uint8_t>(0x90 + channel - 1); }
constexpr std::uint8_t off(int channel) { return static_cast<std::uint8_t>(0x80 + channel - 1); }
constexpr std::uint8_t cc(int channel) { return static_cast<std::uint8_t>(0xB0 + channel - 1); }
constexpr std::uint8_t bend(int channel) { return static_cast<std::uint8_t>(0xE0 + channel - 1); }
constexpr std::uint8_t pressure(int channel) { return static_cast<std::uint8_t>(0xD0 + channel - 1); }

const double kFullIndex = 10, kHalfIndex = 64 / 127.0 * 10;
const double kFullOffset = 480, kHalfOffset = 64 / 127.0 * 480;

const Sequence kSequences[] = {
    {"a keyboard: a note, legato, back to the first, then let go",
     {{{on(1), 69, 100}, {.carrier = 69, .trigger = true}},
      {{on(1), 72, 90}, {.carrier = 72}},
      {{off(1), 72, 0}, {.carrier = 69}},
      {{off(1), 69, 64}, {.carrier = 0, .trigger = false}}}},
    {"a note on at velocity 0 is its note off; a note off of a note not held changes nothing",
     {{{off(1), 60, 0}, {}},
      {{on(1), 60, 100}, {.carrier = 60, .trigger = true}},
      {{on(1), 61, 100}, {.carrier = 61}},
      {{on(1), 60, 0}, {}},  // the note that sounds stays
      {{on(1), 61, 0}, {.carrier = 0, .trigger = false}}}},
    {"a note pressed again comes to the top",
     {{{on(1), 60, 100}, {.carrier = 60, .trigger = true}},
      {{on(1), 62, 100}, {.carrier = 62}},
      {{on(1), 60, 100}, {.carrier = 60}},
      {{off(1), 60, 0}, {.carrier = 62}}}},
    {"channel 1 bends 2 semitones each way, from either end",
     {{{bend(1), 0, 0x60}, {}},  // no note: kept for the next
      {{on(1), 69, 100}, {.carrier = 70, .trigger = true}},
      {{bend(1), 0, 0x40}, {.carrier = 69}},
      {{bend(1), 0, 0}, {.carrier = 67}},
      {{bend(1), 0x7F, 0x7F}, {.carrier = 69 + 2 * 8191.0 / 8192}}}},
    {"a member channel bends 48 semitones, and the manager's bend moves it too",
     {{{on(2), 60, 100}, {.carrier = 60, .trigger = true}},
      {{bend(2), 0, 0x50}, {.carrier = 60 + 12}},
      {{bend(1), 0, 0x60}, {.carrier = 60 + 12 + 1}},
      {{bend(3), 0, 0x7F}, {}}}},  // another member's bend is its own note's
    {"RPN 0 sets the bend range: on a member for every member, on the manager for itself",
     {{{cc(2), 101, 0}, {}},
      {{cc(2), 100, 0}, {}},
      {{cc(2), 6, 24}, {}},
      {{on(5), 60, 100}, {.carrier = 60, .trigger = true}},
      {{bend(5), 0, 0x60}, {.carrier = 60 + 12}},
      {{cc(5), 38, 50}, {}},  // RPN 0 is selected on channel 2, not here
      {{cc(2), 38, 50}, {.carrier = 60 + 12.25}},  // 24.5 semitones
      {{cc(1), 101, 0}, {}},
      {{cc(1), 100, 0}, {}},
      {{cc(1), 6, 12}, {.carrier = 60 + 12.25}},
      {{bend(1), 0, 0x60}, {.carrier = 60 + 12.25 + 6}}}},
    {"data entry without RPN 0 selected (the null RPN, or another) changes no range",
     {{{cc(1), 101, 127}, {}},
      {{cc(1), 100, 127}, {}},
      {{cc(1), 6, 48}, {}},
      {{cc(1), 101, 0}, {}},
      {{cc(1), 100, 1}, {}},  // fine tuning
      {{cc(1), 6, 48}, {}},
      {{on(1), 69, 100}, {.carrier = 69, .trigger = true}},
      {{bend(1), 0, 0x60}, {.carrier = 70}}}},
    {"the timbre sets the index and the pressure (or CC 1) the modulator's offset",
     {{{cc(1), 74, 127}, {.index = kFullIndex}},
      {{cc(1), 74, 0}, {.index = 0.0}},
      {{pressure(1), 64}, {.modulatorOffset = kHalfOffset}},
      {{cc(1), 1, 127}, {.modulatorOffset = kFullOffset}},
      {{cc(1), 7, 100}, {}},  // volume: not the voice's
      {{0xC0, 5}, {}},
      {{0xA0, 60, 50}, {}}}},
    {"an MPE note's own state counts, sent just before it; another member's does not",
     {{{cc(3), 74, 64}, {.index = kHalfIndex}},  // nothing sounds: any channel counts
      {{pressure(3), 127}, {.modulatorOffset = kFullOffset}},
      {{on(3), 60, 100}, {.carrier = 60, .index = kHalfIndex, .modulatorOffset = kFullOffset, .trigger = true}},
      {{cc(4), 74, 127}, {}},
      {{pressure(4), 0}, {}},
      {{on(4), 64, 100}, {.carrier = 64, .index = kFullIndex, .modulatorOffset = 0.0}},
      {{cc(1), 74, 0}, {.index = 0.0}},  // the manager's always counts
      {{off(4), 64, 0}, {.carrier = 60, .index = kHalfIndex, .modulatorOffset = kFullOffset}}}},
    {"all notes off (and all sound off) lets go of the channel's notes",
     {{{on(2), 60, 100}, {.carrier = 60, .trigger = true}},
      {{on(3), 62, 100}, {.carrier = 62}},
      {{cc(3), 123, 0}, {.carrier = 60}},
      {{cc(2), 120, 0}, {.carrier = 0, .trigger = false}}}},
};

TEST(MidiMapping, EachMessageChangesWhatTheMappingSays)
{
    for (const Sequence& s : kSequences) {
        SCOPED_TRACE(s.what);
        MidiMapping mapping;
        int i = 0;
        for (const Step& step : s.steps) {
            SCOPED_TRACE("step " + std::to_string(++i));
            const Change got = mapping.apply(step.message);
            Change want = step.change;
            if (want.carrier && *want.carrier > 0) want.carrier = hz(*want.carrier);
            ASSERT_EQ(got.carrier.has_value(), want.carrier.has_value());
            if (want.carrier && *want.carrier > 0) {
                EXPECT_NEAR(cents(*got.carrier, *want.carrier), 0, 1e-9);
            } else if (want.carrier) {
                EXPECT_EQ(*got.carrier, 0);
            }
            EXPECT_EQ(got.index, want.index);
            EXPECT_EQ(got.modulatorOffset, want.modulatorOffset);
            EXPECT_EQ(got.trigger, want.trigger);
            EXPECT_EQ(mapping.holding(), mapping.carrier().has_value());
        }
    }
}

}  // namespace
