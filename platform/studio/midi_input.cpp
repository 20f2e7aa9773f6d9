#include "midi_input.h"

#include <sys/stat.h>

#include <RtMidi.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <Foundation/Foundation.h>
#include <Foundation/NSLogText.h>

namespace {

constexpr std::size_t kRecord = 3;  // status, data, data (0 where there is none)
const char* const kJackClient = "tonkel-midi-in";
const char* const kJackPort = "in";

}  // namespace

// One opening of the port: the ring the library's thread writes, and the library's end. A
// JACK port whose server went away is never touched again, ring and all (abandon()).
struct MidiInput::Port {
    jack_ringbuffer_t* ring = nullptr;
    std::atomic<std::uint64_t>* dropped = nullptr;
    std::unique_ptr<RtMidiIn> alsa;
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    bool active = false;
    std::atomic<bool> gone{false};

    ~Port()
    {
        if (gone.load()) return;  // abandoned instead; this is only a safeguard
        alsa.reset();             // its reader thread ends here
        if (client) {
            if (active) jack_deactivate(client);
            jack_client_close(client);
        }
        if (ring) jack_ringbuffer_free(ring);
    }

    // From the library's thread.
    void received(const unsigned char* bytes, std::size_t size)
    {
        const auto message = perf::Midi::of(bytes, size);
        if (!message) return;
        if (jack_ringbuffer_write_space(ring) < kRecord) {
            dropped->fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const char record[kRecord] = {static_cast<char>(message->status), static_cast<char>(message->data1),
                                      static_cast<char>(message->data2)};
        jack_ringbuffer_write(ring, record, kRecord);
    }

    static int process(jack_nframes_t frames, void* self)
    {
        auto* p = static_cast<Port*>(self);
        void* buffer = jack_port_get_buffer(p->port, frames);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) == 0) p->received(event.buffer, event.size);
        }
        return 0;
    }

    static void abandon(std::unique_ptr<Port> port)
    {
        // Once per server lost, and reachable, so no leak is reported.
        static auto* s_abandoned = new std::vector<std::unique_ptr<Port>>;
        s_abandoned->push_back(std::move(port));
    }
};

namespace {

std::unique_ptr<MidiInput::Port> openJack(const std::optional<std::string>& connectFrom,
                                          std::atomic<std::uint64_t>* dropped, std::string& connected,
                                          std::string& error)
{
    auto p = std::make_unique<MidiInput::Port>();
    p->dropped = dropped;
    p->ring = jack_ringbuffer_create(MidiInput::kRingMessages * kRecord);
    p->client = jack_client_open(kJackClient, JackNoStartServer, nullptr);
    if (!p->client) {
        error = "no JACK server answers";
        return nullptr;
    }
    p->port = jack_port_register(p->client, kJackPort, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!p->ring || !p->port) {
        error = "JACK refused the port";
        return nullptr;
    }
    std::string source;
    if (connectFrom) {
        if (const char** ports = jack_get_ports(p->client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
            for (std::size_t i = 0; ports[i] && source.empty(); i++)
                if (std::string(ports[i]).find(*connectFrom) != std::string::npos) source = ports[i];
            jack_free(ports);
        }
        if (source.empty()) {
            error = "no MIDI output whose name holds " + NSLogQuoted(*connectFrom);
            return nullptr;
        }
    }
    jack_set_process_callback(p->client, &MidiInput::Port::process, p.get());
    jack_on_info_shutdown(
        p->client, [](jack_status_t, const char*, void* self) { static_cast<MidiInput::Port*>(self)->gone.store(true); },
        p.get());
    if (jack_activate(p->client) != 0) {
        error = "JACK did not activate the client";
        return nullptr;
    }
    p->active = true;
    if (!source.empty() && jack_connect(p->client, source.c_str(), jack_port_name(p->port)) != 0) {
        error = "JACK did not connect " + NSLogEscaped(source) + " to the port";
        return nullptr;
    }
    connected = source.empty() ? std::string(jack_port_name(p->port)) : "from " + source;
    return p;
}

std::unique_ptr<MidiInput::Port> openAlsa(const std::optional<std::string>& connectFrom,
                                          std::atomic<std::uint64_t>* dropped, std::string& connected,
                                          std::string& error)
{
    auto p = std::make_unique<MidiInput::Port>();
    p->dropped = dropped;
    p->ring = jack_ringbuffer_create(MidiInput::kRingMessages * kRecord);
    try {
        p->alsa = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, "tonkel");
        // RtMidi reports some failures through this rather than by throwing.
        std::string warning;
        p->alsa->setErrorCallback(
            [](RtMidiError::Type, const std::string& text, void* user) {
                auto* first = static_cast<std::string*>(user);
                if (first->empty()) *first = text;
            },
            &warning);
        p->alsa->setCallback(
            [](double, std::vector<unsigned char>* message, void* self) {
                if (message) static_cast<MidiInput::Port*>(self)->received(message->data(), message->size());
            },
            p.get());
        p->alsa->ignoreTypes(true, true, true);
        if (connectFrom) {
            unsigned found = p->alsa->getPortCount();
            for (unsigned i = 0; i < p->alsa->getPortCount() && found == p->alsa->getPortCount(); ++i)
                if (p->alsa->getPortName(i).find(*connectFrom) != std::string::npos) found = i;
            if (found == p->alsa->getPortCount()) {
                error = warning.empty() ? "no MIDI source whose name holds " + NSLogQuoted(*connectFrom)
                                        : NSLogEscaped(warning, kLogPathBytes);
                return nullptr;
            }
            connected = "from " + NSLogEscaped(p->alsa->getPortName(found));
            p->alsa->openPort(found, "tonkel");
        } else {
            p->alsa->openVirtualPort("tonkel");
            connected = "port tonkel";
        }
        if (!warning.empty()) {
            error = NSLogEscaped(warning, kLogPathBytes);
            return nullptr;
        }
        p->alsa->setErrorCallback(nullptr, nullptr);
    } catch (const RtMidiError& e) {
        error = NSLogEscaped(e.getMessage(), kLogPathBytes);
        return nullptr;
    }
    return p;
}

}  // namespace

MidiInput::MidiInput() = default;

MidiInput::~MidiInput()
{
    if (m_port && m_port->gone.load()) Port::abandon(std::move(m_port));
}

bool MidiInput::open(const std::optional<std::string>& connectFrom, std::string& error)
{
    // The sequencer where the machine has one (every desktop); JACK MIDI where it does not.
    struct stat st{};
    const bool sequencer = ::stat("/dev/snd/seq", &st) == 0;
    std::string why, connected;
    if (sequencer) {
        if ((m_port = openAlsa(connectFrom, &m_dropped, connected, error))) {
            m_description = "the ALSA sequencer, " + connected;
            return true;
        }
        why = "the ALSA sequencer: " + error + "; ";
    }
    if ((m_port = openJack(connectFrom, &m_dropped, connected, error))) {
        m_connectFrom = connectFrom;
        m_description = "JACK MIDI, " + connected;
        return true;
    }
    error = "cannot open a MIDI input: " + why + "JACK MIDI: " + error;
    if (!sequencer) error += " (and this machine has no ALSA sequencer, /dev/snd/seq)";
    return false;
}

void MidiInput::take(std::vector<perf::Midi>& out)
{
    if (!m_port) return;
    char record[kRecord];
    while (jack_ringbuffer_read_space(m_port->ring) >= kRecord) {
        jack_ringbuffer_read(m_port->ring, record, kRecord);
        out.push_back(perf::Midi{static_cast<std::uint8_t>(record[0]), static_cast<std::uint8_t>(record[1]),
                                 static_cast<std::uint8_t>(record[2])});
    }
    if (!m_port->client || !m_port->gone.load()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!m_lost) {
        m_lost = true;
        m_nextLook = now + kLookAgain;
        NSLog(NSSTR("midi: the JACK server went away; MIDI in comes back with it"));
        return;
    }
    if (now < m_nextLook) return;
    m_nextLook = now + kLookAgain;
    std::string connected, error;
    auto port = openJack(m_connectFrom, &m_dropped, connected, error);
    if (!port) return;  // not yet
    Port::abandon(std::move(m_port));
    m_port = std::move(port);
    m_lost = false;
    NSLog(NSSTR("midi: MIDI in on %s again"), m_description.c_str());
}
