#include "mpe_output.h"

#include <sys/stat.h>

#include <RtMidi.h>

#include <Foundation/Foundation.h>
#include <Foundation/NSLogText.h>

#include "jack_midi_port.h"

namespace {

std::string apiName(RtMidi::Api api)
{
    return api == RtMidi::LINUX_ALSA ? "the ALSA sequencer" : "JACK MIDI";
}

// What went wrong, in tonkel's words where the library's are known (its own text shows with
// --verbose): RtMidi's JACK end says the server is missing, then blames the port it could not
// make without one.
std::string cause(const std::string& libraryText)
{
    if (libraryText.find("JACK server not running") != std::string::npos) return "no JACK server is running";
    return NSLogEscaped(libraryText, kLogPathBytes);
}

}  // namespace

struct MpeOutput::Port {
    std::unique_ptr<RtMidiOut> out;      // the ALSA sequencer's
    std::unique_ptr<JackMidiPort> jack;  // or JACK's
};

MpeOutput::MpeOutput(MpeSettings settings) : m_voice(settings) {}

MpeOutput::~MpeOutput()
{
    release();
    // A port whose server went away is never closed: libjack would crash on it.
    if (m_port && m_port->jack && m_port->jack->serverGone()) JackMidiPort::abandon(std::move(m_port->jack));
}

bool MpeOutput::open(const std::optional<std::string>& connectTo, std::string& error)
{
    // The sequencer where the machine has one (every desktop); JACK MIDI where it does not.
    std::vector<RtMidi::Api> apis;
    struct stat st{};
    if (::stat("/dev/snd/seq", &st) == 0) apis.push_back(RtMidi::LINUX_ALSA);
    apis.push_back(RtMidi::UNIX_JACK);
    std::string why;
    for (RtMidi::Api api : apis) {
        if (api == RtMidi::UNIX_JACK) {
            std::string connected, jackError;
            auto jack = JackMidiPort::open(kJackClient, kPort, connectTo, connected, jackError);
            if (!jack) {
                why += (why.empty() ? "" : "; ") + apiName(api) + ": " + jackError;
                continue;
            }
            m_port = std::make_unique<Port>();
            m_port->jack = std::move(jack);
            m_connectTo = connectTo;
            m_description = apiName(api) + ", port " + kJackClient + ":" + kPort + (connectTo ? ", to " + connected : "");
            send(MpeVoice::configuration(m_voice.settings()));
            return true;
        }
        try {
            auto out = std::make_unique<RtMidiOut>(api, "tonkel");
            // RtMidi reports some failures through this rather than by throwing; the first is
            // the cause, what follows only its consequences.
            std::string warning;
            out->setErrorCallback(
                [](RtMidiError::Type, const std::string& text, void* user) {
                    auto* first = static_cast<std::string*>(user);
                    if (first->empty()) *first = text;
                },
                &warning);
            std::string port;
            if (connectTo) {
                unsigned found = out->getPortCount();
                for (unsigned i = 0; i < out->getPortCount(); ++i)
                    if (out->getPortName(i).find(*connectTo) != std::string::npos) {
                        found = i;
                        break;
                    }
                if (found == out->getPortCount()) {
                    why += (why.empty() ? "" : "; ") + apiName(api) + ": " +
                           (warning.empty() ? "no port whose name holds " + NSLogQuoted(*connectTo) : cause(warning));
                    continue;
                }
                port = out->getPortName(found);
                out->openPort(found, kPort);
            } else {
                out->openVirtualPort(kPort);
            }
            // (A virtual port is no connection: RtMidi does not count it as open.)
            if ((connectTo && !out->isPortOpen()) || !warning.empty()) {
                why += (why.empty() ? "" : "; ") + apiName(api) + ": " +
                       (warning.empty() ? "the port did not open" : cause(warning));
                continue;
            }
            out->setErrorCallback(nullptr, nullptr);
            m_port = std::make_unique<Port>();
            m_port->out = std::move(out);
            m_description = apiName(api) + ", port tonkel:" + kPort + (connectTo ? ", to " + NSLogEscaped(port) : "");
            send(MpeVoice::configuration(m_voice.settings()));
            return true;
        } catch (const RtMidiError& e) {
            why += (why.empty() ? "" : "; ") + apiName(api) + ": " + cause(e.getMessage());
        }
    }
    error = "cannot open a MIDI port: " + why;
    if (apis.front() != RtMidi::LINUX_ALSA) error += " (and this machine has no ALSA sequencer, /dev/snd/seq)";
    return false;
}

void MpeOutput::update(const UIApplicationVoiceState& voice)
{
    m_latest = voice;
    send(m_voice.update(voice));
}

void MpeOutput::release()
{
    m_latest.reset();
    send(m_voice.release());
}

void MpeOutput::keepOpen()
{
    if (!m_port || !m_port->jack) return;
    const auto now = std::chrono::steady_clock::now();
    if (!m_port->jack->serverGone()) {
        if (m_port->jack->takeConnections() == 0) return;
        send(m_voice.reconnected());
        if (m_latest) send(m_voice.update(*m_latest));
        return;
    }
    if (!m_lost) {
        // The server went away with the port: its client is never touched again. A receiver
        // on the server that comes back knows nothing of this one's note or zone.
        m_lost = true;
        m_nextLook = now + kLookAgain;
        NSLog(NSSTR("midi: the JACK server went away; the MPE port comes back with it"));
        return;
    }
    if (now < m_nextLook) return;
    m_nextLook = now + kLookAgain;
    std::string connected, error;
    auto jack = JackMidiPort::open(kJackClient, kPort, m_connectTo, connected, error);
    if (!jack) return;  // not yet
    JackMidiPort::abandon(std::move(m_port->jack));
    m_port->jack = std::move(jack);
    m_lost = false;
    m_voice = MpeVoice{m_voice.settings()};
    NSLog(NSSTR("midi: MPE out on %s again"), m_description.c_str());
    send(MpeVoice::configuration(m_voice.settings()));
}

void MpeOutput::send(const std::vector<MidiBytes>& messages)
{
    if (!m_port) return;
    if (m_port->jack) {
        for (const MidiBytes& m : messages)
            if (!m_port->jack->send(m)) return;  // a full ring, or a server gone: the rest waits for the next state
        return;
    }
    for (const MidiBytes& m : messages) {
        try {
            m_port->out->sendMessage(&m);
        } catch (const RtMidiError&) {
            return;  // a port gone: nothing more goes out through it
        }
    }
}
