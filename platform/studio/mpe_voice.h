// The voice as MPE bytes: one note at a time on a member channel of the lower zone. The note
// is the equal-tempered one nearest the carrier when it starts; a per-note pitch bend (range 48
// semitones) follows the carrier exactly from there, CC 74 follows the index, the gate closing
// ends the note. A carrier that leaves the bend's reach starts a new note on the next member
// channel. Pure: no MIDI library, any thread; the native program sends the bytes through
// RtMidi (mpe_output), the web page through Web MIDI.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <UIKit/UIApplication.h>

using MidiBytes = std::vector<std::uint8_t>;

namespace mpe {

constexpr int kBendRange = 48;       // semitones each way, on every member channel
constexpr int kMemberChannels = 15;  // the lower zone: manager channel 1, members 2 to 16
constexpr std::uint8_t kVelocity = 100;
constexpr std::uint8_t kTimbreController = 74;

// The MIDI note (69 is A 440) whose pitch the carrier is, fractional; empty for no pitch.
std::optional<double> noteOfFrequency(double hz);
// What a note and a 14-bit bend sound at, in Hz.
double frequencyOf(int note, int bend14);

}  // namespace mpe

class MpeVoice {
public:
    // The zone's configuration: the MPE configuration message on the manager channel, then
    // the members' bend range, each as RPN followed by the null RPN.
    static std::vector<MidiBytes> configuration();

    // The messages that take the note from its last state to `voice`.
    std::vector<MidiBytes> update(const UIApplicationVoiceState& voice);
    // The note off, if one sounds.
    std::vector<MidiBytes> release();

    bool sounding() const { return m_note >= 0; }
    int note() const { return m_note; }
    int channel() const { return m_channel; }  // 0-based MIDI channel of the note (1..15)

private:
    int m_note = -1;
    int m_channel = 0;  // 0-based; members are 1..15
    int m_bend = -1, m_timbre = -1;
};
