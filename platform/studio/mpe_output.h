// MIDI out as MPE: the voice as one note at a time on a member channel of the lower zone. The
// note is the equal-tempered one nearest the carrier when it starts; a per-note pitch bend
// (range 48 semitones) follows the carrier exactly from there, CC 74 follows the index, the
// gate closing ends the note. A carrier that leaves the bend's reach starts a new note on the
// next member channel. MpeVoice makes the bytes (pure: any thread); MpeOutput sends them
// through RtMidi, on the ALSA sequencer where there is one, else JACK MIDI. Main thread; never
// the render thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

class MpeOutput {
public:
    MpeOutput();
    ~MpeOutput();
    MpeOutput(const MpeOutput&) = delete;
    MpeOutput& operator=(const MpeOutput&) = delete;

    // Opens the port "tonkel" (connected to the first destination whose name holds `connectTo`,
    // when given) and sends the zone's configuration. False with `error` set when neither the
    // ALSA sequencer nor a JACK server takes it.
    bool open(const std::optional<std::string>& connectTo, std::string& error);
    // "ALSA sequencer" or "JACK", and the port's name.
    const std::string& description() const { return m_description; }

    void update(const UIApplicationVoiceState& voice);
    void release();

private:
    void send(const std::vector<MidiBytes>& messages);

    struct Port;
    std::unique_ptr<Port> m_port;
    MpeVoice m_voice;
    std::string m_description;
};
