// MIDI out as MPE: MpeVoice's bytes (mpe_voice) sent on the ALSA sequencer (through RtMidi)
// where there is one, else on JACK MIDI (a client of its own, `tonkel-midi`, so that the audio
// client keeps its name `tonkel`; it outlives its server and comes back with it). A receiver
// that connects on JACK gets the zone's configuration and the note afresh. Main thread; never
// the render thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "mpe_voice.h"

class MpeOutput {
public:
    explicit MpeOutput(MpeSettings settings = {});
    ~MpeOutput();
    MpeOutput(const MpeOutput&) = delete;
    MpeOutput& operator=(const MpeOutput&) = delete;

    // The port's names: JACK's client and port (tonkel-midi:mpe), the ALSA sequencer's port of
    // client tonkel.
    static constexpr const char* kJackClient = "tonkel-midi";
    static constexpr const char* kPort = "mpe";

    // Opens the port (connected to the first destination whose name holds `connectTo`,
    // when given) and sends the zone's configuration. False with `error` set when neither the
    // ALSA sequencer nor a JACK server takes it.
    bool open(const std::optional<std::string>& connectTo, std::string& error);
    // "ALSA sequencer" or "JACK", and the port's name.
    const std::string& description() const { return m_description; }

    void update(const UIApplicationVoiceState& voice);
    void release();
    // On JACK: a receiver that has connected since the last call gets the zone's configuration
    // and the note afresh (MpeVoice::reconnected, then the latest voice). Notices a server gone,
    // and opens the port again (connected as before) when one answers, at most every
    // kLookAgain; the zone's configuration goes out again, and the note starts afresh at the
    // next update. Cheap otherwise. From the host's loop, every turn.
    void keepOpen();
    static constexpr std::chrono::milliseconds kLookAgain{500};
    // Whether the JACK port is lost, waiting for a server.
    bool lost() const { return m_lost; }

private:
    void send(const std::vector<MidiBytes>& messages);

    struct Port;
    std::unique_ptr<Port> m_port;
    MpeVoice m_voice;
    std::optional<UIApplicationVoiceState> m_latest;  // the voice last sent
    std::string m_description;
    std::optional<std::string> m_connectTo;
    bool m_lost = false;
    std::chrono::steady_clock::time_point m_nextLook{};
};
