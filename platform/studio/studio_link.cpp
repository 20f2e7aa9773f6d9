#include "studio_link.h"

#include <algorithm>

#include <Foundation/Foundation.h>

bool StudioLink::open(const StudioOptions& options, std::string& error)
{
    if (options.oscIn) {
        auto endpoint = parseOscEndpoint(*options.oscIn, "127.0.0.1", error);
        if (!endpoint) {
            error = "--osc-in: " + error;
            return false;
        }
        auto input = std::make_unique<OscInput>();
        if (!input->open(*endpoint, error)) return false;
        m_oscIn = input.get();
        NSLog(NSSTR("osc: listening on %s"), input->boundName().c_str());
        // Every interface: the addresses to type into a phone's app.
        const std::vector<std::string> reachable = input->reachableNames();
        for (const std::string& name : reachable) NSLog(NSSTR("osc: listening on %s"), name.c_str());
        if (input->everyInterface() && reachable.empty())
            NSLog(NSSTR("osc: this machine has no address on a network yet (only its loopback): no phone can reach it"));
        if (OscAnnouncement::reachable(input->boundHost()))
            m_announcement = OscAnnouncement::start("tonkel", input->boundPort(), input->boundName().front() == '[');
        m_tilt = std::make_unique<OscTiltSource>(std::move(input));
    }
    if (options.oscOut) {
        auto endpoint = parseOscEndpoint(*options.oscOut, "", error);
        if (!endpoint) {
            error = "--osc-out: " + error;
            return false;
        }
        m_oscOut = std::make_unique<OscOutput>();
        if (!m_oscOut->open(*endpoint, error, m_oscIn ? m_oscIn->boundPort() : 0)) {
            error = "--osc-out: " + error;
            return false;
        }
        NSLog(NSSTR("osc: sending to %s"), m_oscOut->target().c_str());
    }
    if (options.midiOut) {
        m_midi = std::make_unique<MpeOutput>(options.midi);
        std::optional<std::string> to;
        if (!options.midiOut->empty()) to = *options.midiOut;
        if (!m_midi->open(to, error)) return false;
        NSLog(NSSTR("midi: MPE out on %s"), m_midi->description().c_str());
    }
    if (options.midiIn) {
        m_midiIn = std::make_unique<MidiInput>();
        std::optional<std::string> from;
        if (!options.midiIn->empty()) from = *options.midiIn;
        if (!m_midiIn->open(from, error)) {
            error = "--midi-in: " + error;
            return false;
        }
        NSLog(NSSTR("midi: MIDI in on %s"), m_midiIn->description().c_str());
    }
    return true;
}

void StudioLink::takeMidi(std::vector<perf::Midi>& out)
{
    if (m_midiIn) m_midiIn->take(out);
}

void StudioLink::gesture(const PerformanceAction& action)
{
    if (m_oscOut) m_oscOut->send(osc::messageOf(action));
}

void StudioLink::tick(double now, double interval)
{
    if (m_midi) m_midi->keepOpen();
    if (!m_oscOut && !m_midi) return;
    if (now < m_nextVoice) return;
    // A turn or two late (the window drawing, a loaded machine): the next ones catch up. A
    // stall longer than that starts afresh rather than sending a burst of the same voice.
    constexpr double kCatchUp = 5;
    m_nextVoice = now - m_nextVoice > kCatchUp * interval ? now + interval : m_nextVoice + interval;
    UIApplicationVoiceState voice;
    if (!UIApplicationReadVoice(&voice)) return;
    if (m_oscOut) m_oscOut->send(osc::voiceMessage(voice));
    if (m_midi) m_midi->update(voice);
}

double StudioLink::secondsToNextVoice(double now) const
{
    if (!m_oscOut && !m_midi) return 86400;
    return std::max(0.0, m_nextVoice - now);
}

void StudioLink::finish()
{
    if (m_finished) return;
    m_finished = true;
    m_announcement.reset();  // the network hears that the input is gone
    if (m_midi) m_midi->release();
    if (m_oscIn) NSLog(NSSTR("%s"), m_oscIn->summary().c_str());
    if (m_midiIn && m_midiIn->dropped())
        NSLog(NSSTR("midi: %llu messages in lost: the program fell behind the controller"),
              static_cast<unsigned long long>(m_midiIn->dropped()));
    if (m_oscOut) {
        m_oscOut->flush(1.0);  // what a network that has fallen behind still holds is let go
        if (m_oscOut->dropped())
            NSLog(NSSTR("osc: %llu messages not sent: the network fell behind"),
                  static_cast<unsigned long long>(m_oscOut->dropped()));
    }
}
