// MIDI out as MPE: MpeVoice's bytes (mpe_voice) sent through RtMidi, on the ALSA sequencer
// where there is one, else JACK MIDI. Main thread; never the render thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mpe_voice.h"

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
