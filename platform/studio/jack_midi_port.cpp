#include "jack_midi_port.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

namespace {

constexpr std::size_t kRingBytes = 1 << 14;
// The longest the close waits for what was sent to go out: a few periods of any server.
constexpr auto kDrainWait = std::chrono::milliseconds(250);

}  // namespace

std::unique_ptr<JackMidiPort> JackMidiPort::open(const std::string& client, const std::string& port,
                                                 const std::optional<std::string>& connectTo, std::string& connected,
                                                 std::string& error)
{
    std::unique_ptr<JackMidiPort> p(new JackMidiPort);
    p->m_client = jack_client_open(client.c_str(), JackNoStartServer, nullptr);
    if (!p->m_client) {
        error = "no JACK server answers";
        return nullptr;
    }
    p->m_ring = jack_ringbuffer_create(kRingBytes);
    p->m_port = jack_port_register(p->m_client, port.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!p->m_ring || !p->m_port) {
        error = "JACK refused the port";
        return nullptr;
    }
    std::string target;
    if (connectTo) {
        if (const char** ports = jack_get_ports(p->m_client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
            for (std::size_t i = 0; ports[i] && target.empty(); i++)
                if (std::string(ports[i]).find(*connectTo) != std::string::npos) target = ports[i];
            jack_free(ports);
        }
        if (target.empty()) {
            error = "no port whose name holds " + *connectTo;
            return nullptr;
        }
    }
    jack_set_process_callback(p->m_client, &JackMidiPort::process, p.get());
    jack_set_port_connect_callback(p->m_client, &JackMidiPort::connected, p.get());
    if (!target.empty()) p->m_ownTarget.store(jack_port_by_name(p->m_client, target.c_str()));
    jack_on_info_shutdown(
        p->m_client, [](jack_status_t, const char*, void* self) { static_cast<JackMidiPort*>(self)->m_gone.store(true); },
        p.get());
    if (jack_activate(p->m_client) != 0) {
        error = "JACK did not activate the client";
        return nullptr;
    }
    p->m_active = true;
    if (!target.empty() && jack_connect(p->m_client, jack_port_name(p->m_port), target.c_str()) != 0) {
        error = "JACK did not connect the port to " + target;
        return nullptr;
    }
    connected = target;
    return p;
}

JackMidiPort::~JackMidiPort()
{
    if (m_gone.load()) return;  // abandon() keeps such a port; this is only a safeguard
    if (m_client && m_active) {
        const auto until = std::chrono::steady_clock::now() + kDrainWait;
        while (m_ring && jack_ringbuffer_read_space(m_ring) > 0 && !m_gone.load() &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (m_gone.load()) return;
        jack_deactivate(m_client);
    }
    if (m_client) jack_client_close(m_client);
    if (m_ring) jack_ringbuffer_free(m_ring);
}

void JackMidiPort::abandon(std::unique_ptr<JackMidiPort> port)
{
    // Once per server lost, and reachable, so no leak is reported.
    static auto* s_abandoned = new std::vector<std::unique_ptr<JackMidiPort>>;
    s_abandoned->push_back(std::move(port));
}

bool JackMidiPort::send(const MidiBytes& message)
{
    if (m_gone.load() || message.empty() || message.size() > 255) return false;
    // Whole messages only: the size, then the bytes; the reader takes none until all are there.
    if (jack_ringbuffer_write_space(m_ring) < 1 + message.size()) return false;
    const auto size = static_cast<unsigned char>(message.size());
    jack_ringbuffer_write(m_ring, reinterpret_cast<const char*>(&size), 1);
    jack_ringbuffer_write(m_ring, reinterpret_cast<const char*>(message.data()), message.size());
    return true;
}

// JACK's notification thread: a connection made or broken anywhere in the graph.
void JackMidiPort::connected(unsigned a, unsigned b, int connect, void* self)
{
    auto* p = static_cast<JackMidiPort*>(self);
    if (!connect || p->m_gone.load()) return;
    jack_port_t* one = jack_port_by_id(p->m_client, a);
    jack_port_t* other = jack_port_by_id(p->m_client, b);
    if (other == p->m_port) std::swap(one, other);
    if (one != p->m_port) return;
    jack_port_t* to = other;
    jack_port_t* own = p->m_ownTarget.load();
    if (own && to == own && p->m_ownTarget.compare_exchange_strong(own, nullptr)) return;
    p->m_connections.fetch_add(1);
}

int JackMidiPort::process(unsigned frames, void* self)
{
    auto* p = static_cast<JackMidiPort*>(self);
    void* buffer = jack_port_get_buffer(p->m_port, frames);
    jack_midi_clear_buffer(buffer);
    while (jack_ringbuffer_read_space(p->m_ring) >= 1) {
        unsigned char size = 0;
        jack_ringbuffer_peek(p->m_ring, reinterpret_cast<char*>(&size), 1);
        if (jack_ringbuffer_read_space(p->m_ring) < 1u + size) break;
        jack_midi_data_t* at = jack_midi_event_reserve(buffer, 0, size);
        if (!at) break;  // the period's buffer is full: the rest goes out in the next
        jack_ringbuffer_read_advance(p->m_ring, 1);
        jack_ringbuffer_read(p->m_ring, reinterpret_cast<char*>(at), size);
    }
    return 0;
}
