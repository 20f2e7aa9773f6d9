// The voice as MPE bytes: one note at a time on a member channel of the lower zone. The note
// is the equal-tempered one nearest the carrier's magnitude when it starts (a negative carrier
// sounds as its magnitude, as the voice's sine does); a per-note pitch bend (48 semitones each
// way unless set) follows the carrier exactly from there, CC 74 follows the index, the gate
// closing ends the note. A carrier that leaves the bend's reach starts a new note on the next
// member channel. Every member channel's first note is preceded by its bend range, for the
// receivers that know no zone and never heard it (a GM module, one connected late).
// Pure: no MIDI library, any thread; the native program sends the bytes through RtMidi or JACK
// (mpe_output), the web page through Web MIDI.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <UIKit/UIApplication.h>

using MidiBytes = std::vector<std::uint8_t>;

namespace mpe {

constexpr int kBendRange = 48;       // semitones each way, on every member channel (MPE's default)
constexpr int kMaxBendRange = 96;    // MPE's most
constexpr int kMemberChannels = 15;  // the lower zone: manager channel 1, members 2 to 16
constexpr int kDrumChannel = 9;      // 0-based: channel 10, where a GM receiver plays drums
constexpr std::uint8_t kVelocity = 100;
constexpr std::uint8_t kTimbreController = 74;

// The MIDI note (69 is A 440) whose pitch the carrier is, fractional; empty for no pitch.
std::optional<double> noteOfFrequency(double hz, int bendRange = kBendRange);
// What a note and a 14-bit bend sound at, in Hz.
double frequencyOf(int note, int bend14, int bendRange = kBendRange);

}  // namespace mpe

// What the zone is: the bend range, how many member channels, and whether channel 10 is left
// alone (a GM receiver plays drums there).
struct MpeSettings {
    int bendRange = mpe::kBendRange;  // 1 .. kMaxBendRange
    int members = mpe::kMemberChannels;  // 1 .. 15: channels 2 .. members + 1
    bool skipDrumChannel = false;
    bool operator==(const MpeSettings&) const = default;
};

class MpeVoice {
public:
    explicit MpeVoice(MpeSettings settings = {}) : m_settings(settings) {}

    // The zone's configuration: the MPE configuration message on the manager channel, then
    // every member's bend range (RPN 0: one zone-aware receivers take from the first member,
    // the others need on each channel), each as RPN followed by the null RPN.
    static std::vector<MidiBytes> configuration(const MpeSettings& settings = {});
    // A receiver has just connected: the note ends (a note the receiver never heard start is
    // no note to bend), the configuration goes out again, and the next update starts the note
    // afresh, each channel's first note with its bend range again.
    std::vector<MidiBytes> reconnected();
    const MpeSettings& settings() const { return m_settings; }

    // The messages that take the note from its last state to `voice`.
    std::vector<MidiBytes> update(const UIApplicationVoiceState& voice);
    // The note off, if one sounds.
    std::vector<MidiBytes> release();

    bool sounding() const { return m_note >= 0; }
    int note() const { return m_note; }
    int channel() const { return m_channel; }  // 0-based MIDI channel of the note (1..15)

private:
    int nextMember() const;

    MpeSettings m_settings;
    unsigned m_told = 0;  // bit c: channel c has had its bend range since the last configuration
    int m_note = -1;
    int m_channel = 0;  // 0-based; members are 1..15
    int m_bend = -1, m_timbre = -1;
};
