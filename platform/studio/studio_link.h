// What a host does for the studio: opens the OSC and MIDI ends the command line asked for,
// sends every gesture as it is applied, and the voice at the accelerometer's interval (OSC
// /tonkel/voice, and the MPE note). Hosts call it from their main loop. Main thread only;
// not callback-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "midi_input.h"
#include "mpe_output.h"
#include "osc_announcement.h"
#include "osc_input.h"
#include "osc_output.h"

struct StudioOptions {
    std::optional<std::string> oscIn;    // [ADDRESS:]PORT
    std::optional<std::string> oscOut;   // HOST:PORT
    std::optional<std::string> midiOut;  // "" for the port alone, else a destination to connect to
    std::optional<std::string> midiIn;   // "" for the port alone, else a source to connect from
    MpeSettings midi;                    // the zone MIDI out plays in
};

class StudioLink {
public:
    // Opens what `options` asks; false with `error` set at the first that cannot be opened.
    // The OSC input, when asked, is taken with tiltSource().
    bool open(const StudioOptions& options, std::string& error);
    std::unique_ptr<OscTiltSource> takeTiltSource() { return std::move(m_tilt); }

    // A gesture as it is applied (touches, control lines, routes, readings delivered).
    void gesture(const PerformanceAction& action);
    // Sends the voice every `interval` seconds on a fixed advance (`now` on the host's clock):
    // a turn that comes late does not push the next one later, and the next turns catch up what
    // it missed, so the rate is the accelerometer's exactly; a host that stalled for more than
    // five intervals starts afresh.
    // Keeps the MIDI port open and tells it of receivers that connected, every turn.
    void tick(double now, double interval);
    // How long until the voice is next due (0: now; a day when nothing sends it), for the
    // host's wait.
    double secondsToNextVoice(double now) const;
    // The note ends; what the OSC input heard goes to the log.
    void finish();

    OscOutput* oscOutput() { return m_oscOut.get(); }
    MpeOutput* midiOutput() { return m_midi.get(); }
    // The controller's messages that came since the last call (none without --midi-in).
    void takeMidi(std::vector<perf::Midi>& out);

private:
    std::unique_ptr<OscTiltSource> m_tilt;
    OscInput* m_oscIn = nullptr;  // inside the tilt source, wherever the host keeps it
    std::unique_ptr<OscAnnouncement> m_announcement;  // with --osc-in on an address phones reach
    std::unique_ptr<OscOutput> m_oscOut;
    std::unique_ptr<MpeOutput> m_midi;
    std::unique_ptr<MidiInput> m_midiIn;
    double m_nextVoice = -1e300;
    bool m_finished = false;
};
