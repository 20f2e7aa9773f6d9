#include "live_jack_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jack/jack.h>

namespace {

// The ports of JACK client `client` with `flags` (JackPortIsInput: what can be played into),
// audio only, in the server's order; exactly that client's, never another whose name begins
// the same.
std::vector<std::string> portsOf(jack_client_t* jack, const std::string& client, unsigned long flags)
{
    std::vector<std::string> found;
    const char** ports = jack_get_ports(jack, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    if (!ports) return found;
    const std::string prefix = client + ":";
    for (std::size_t i = 0; ports[i]; i++)
        if (std::strncmp(ports[i], prefix.c_str(), prefix.size()) == 0) found.emplace_back(ports[i]);
    jack_free(ports);
    return found;
}

}  // namespace

std::unique_ptr<LiveJackStream> LiveJackStream::open(const Ends& ends, Callback callback, void* user,
                                                     std::string& error)
{
    std::unique_ptr<LiveJackStream> s(new LiveJackStream);
    s->m_ends = ends;
    s->m_callback = callback;
    s->m_user = user;
    jack_status_t status{};
    s->m_client = jack_client_open(ends.clientName.c_str(), JackNoStartServer, &status);
    if (!s->m_client) {
        error = "the JACK server does not answer";
        return nullptr;
    }
    s->m_rate = jack_get_sample_rate(s->m_client);
    s->m_period.store(jack_get_buffer_size(s->m_client));
    char name[32];
    for (unsigned i = 0; i < ends.outChannels; i++) {
        std::snprintf(name, sizeof name, "outport %u", i);
        if (jack_port_t* p = jack_port_register(s->m_client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0))
            s->m_out.push_back(p);
    }
    for (unsigned i = 0; i < ends.inChannels; i++) {
        std::snprintf(name, sizeof name, "inport %u", i);
        if (jack_port_t* p = jack_port_register(s->m_client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0))
            s->m_in.push_back(p);
    }
    if (s->m_out.size() != ends.outChannels || s->m_in.size() != ends.inChannels || s->m_out.empty()) {
        error = "JACK refused the client's ports";
        return nullptr;
    }
    if (jack_set_process_callback(s->m_client, &LiveJackStream::process, s.get()) != 0 ||
        jack_set_xrun_callback(s->m_client, &LiveJackStream::xrun, s.get()) != 0 ||
        jack_set_sample_rate_callback(
            s->m_client,
            [](jack_nframes_t rate, void* self) {
                if (rate > 0) static_cast<LiveJackStream*>(self)->m_rate.store(rate);
                return 0;
            },
            s.get()) != 0) {
        error = "JACK refused the client's callbacks";
        return nullptr;
    }
    jack_on_info_shutdown(
        s->m_client, [](jack_status_t code, const char* reason, void* self) { shutdown((int)code, reason, self); },
        s.get());
    return s;
}

LiveJackStream::~LiveJackStream()
{
    if (!m_client || m_gone.load()) return;
    if (m_active) jack_deactivate(m_client);
    jack_client_close(m_client);
}

bool LiveJackStream::start(std::string& error)
{
    if (m_gone.load() || jack_activate(m_client) != 0) {
        error = "JACK did not activate the client";
        return false;
    }
    m_active = true;
    return !m_ends.connect || connectPorts(error);
}

void LiveJackStream::stop()
{
    if (m_active && !m_gone.load()) jack_deactivate(m_client);
    m_active = false;
}

bool LiveJackStream::connectPorts(std::string& error)
{
    const std::vector<std::string> playback = portsOf(m_client, m_ends.output, JackPortIsInput);
    for (std::size_t i = 0; i < m_out.size() && i < playback.size(); i++)
        if (jack_connect(m_client, jack_port_name(m_out[i]), playback[i].c_str()) != 0) {
            error = "JACK did not connect the stream to " + playback[i];
            return false;
        }
    if (m_in.empty()) return true;
    const std::vector<std::string> capture = portsOf(m_client, m_ends.input, JackPortIsOutput);
    for (std::size_t i = 0; i < m_in.size() && i < capture.size(); i++)
        if (jack_connect(m_client, capture[i].c_str(), jack_port_name(m_in[i])) != 0) {
            error = "JACK did not connect " + capture[i] + " to the stream";
            return false;
        }
    return true;
}

int LiveJackStream::process(unsigned frames, void* self)
{
    auto* s = static_cast<LiveJackStream*>(self);
    float* out[2] = {nullptr, nullptr};
    for (std::size_t c = 0; c < s->m_out.size() && c < 2; c++)
        out[c] = static_cast<float*>(jack_port_get_buffer(s->m_out[c], frames));
    if (s->m_gone.load(std::memory_order_relaxed) || frames > kMaxPeriodFrames) {
        for (float* o : out)
            if (o) std::memset(o, 0, frames * sizeof(float));
        return 0;
    }
    const float* in[2] = {nullptr, nullptr};
    for (std::size_t c = 0; c < s->m_in.size() && c < 2; c++)
        in[c] = static_cast<const float*>(jack_port_get_buffer(s->m_in[c], frames));
    if (in[0] && !in[1]) in[1] = in[0];
    s->m_period.store(frames, std::memory_order_relaxed);
    s->m_callback(s->m_user, out, in[0] ? in : nullptr, frames, s->m_xrun.exchange(false, std::memory_order_relaxed));
    return 0;
}

int LiveJackStream::xrun(void* self)
{
    static_cast<LiveJackStream*>(self)->m_xrun.store(true, std::memory_order_relaxed);
    return 0;
}

void LiveJackStream::shutdown(int, const char*, void* self)
{
    static_cast<LiveJackStream*>(self)->m_gone.store(true);
}
