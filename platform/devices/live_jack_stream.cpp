#include "live_jack_stream.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <jack/jack.h>

#include "live_jack_look.h"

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

// Connects `from` to `to`. On a loaded machine the server now and then gives up on the
// connection while it waits for a client to take note of it (seen beside a dozen busy
// processes): asked again, it makes it, or says it is made already.
bool connect(jack_client_t* jack, const char* from, const char* to)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        const int result = jack_connect(jack, from, to);
        if (result == 0 || result == EEXIST) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace

std::unique_ptr<LiveJackStream> LiveJackStream::open(const Ends& ends, Callback callback, void* user,
                                                     std::string& error)
{
    std::unique_ptr<LiveJackStream> s(new LiveJackStream);
    s->m_ends = ends;
    s->m_callback = callback;
    s->m_user = user;
    // Made on a thread of its own, within the deadline; one that comes too late is closed there.
    auto made = std::make_shared<std::unique_ptr<LiveJackStream>>(std::move(s));
    auto why = std::make_shared<std::string>();
    const bool inTime = jack_look::within(
        jack_look::kDeadline, [made, why] { (*made)->make(*why); }, [made] { made->reset(); });
    if (!inTime) {
        error = "the JACK server did not answer within " + std::to_string(jack_look::kDeadline.count() / 1000) + " s";
        return nullptr;
    }
    if (!why->empty()) {
        error = *why;
        return nullptr;
    }
    return std::move(*made);
}

bool LiveJackStream::make(std::string& error)
{
    jack_status_t status{};
    m_client = jack_client_open(m_ends.clientName.c_str(), JackNoStartServer, &status);
    if (!m_client) {
        error = "the JACK server does not answer";
        return false;
    }
    m_rate = jack_get_sample_rate(m_client);
    m_period.store(jack_get_buffer_size(m_client));
    char name[32];
    for (unsigned i = 0; i < m_ends.outChannels; i++) {
        std::snprintf(name, sizeof name, "outport %u", i);
        if (jack_port_t* p = jack_port_register(m_client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0))
            m_out.push_back(p);
    }
    for (unsigned i = 0; i < m_ends.inChannels; i++) {
        std::snprintf(name, sizeof name, "inport %u", i);
        if (jack_port_t* p = jack_port_register(m_client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0))
            m_in.push_back(p);
    }
    if (m_out.size() != m_ends.outChannels || m_in.size() != m_ends.inChannels || m_out.empty()) {
        error = "JACK refused the client's ports";
        return false;
    }
    if (jack_set_process_callback(m_client, &LiveJackStream::process, this) != 0 ||
        jack_set_xrun_callback(m_client, &LiveJackStream::xrun, this) != 0 ||
        jack_set_sample_rate_callback(
            m_client,
            [](jack_nframes_t rate, void* self) {
                if (rate > 0) static_cast<LiveJackStream*>(self)->m_rate.store(rate);
                return 0;
            },
            this) != 0) {
        error = "JACK refused the client's callbacks";
        return false;
    }
    jack_on_info_shutdown(
        m_client, [](jack_status_t code, const char* reason, void* self) { shutdown((int)code, reason, self); }, this);
    return true;
}

LiveJackStream::~LiveJackStream()
{
    if (!m_client || m_gone.load()) return;
    if (m_active) jack_deactivate(m_client);
    jack_client_close(m_client);
}

bool LiveJackStream::start(std::string& error)
{
    if (m_gone.load()) {
        error = "JACK did not activate the client";
        return false;
    }
    // Within the deadline. One that comes too late leaves the stream to its thread: it is taken
    // for gone (silent, never called back, never touched again by the device).
    auto why = std::make_shared<std::string>();
    const bool inTime = jack_look::within(jack_look::kDeadline, [this, why] {
        if (jack_activate(m_client) != 0) {
            *why = "JACK did not activate the client";
            return;
        }
        m_active = true;
        if (m_ends.connect) connectPorts(*why);
    });
    if (!inTime) {
        m_gone.store(true);
        error = "the JACK server did not answer within " + std::to_string(jack_look::kDeadline.count() / 1000) + " s";
        return false;
    }
    error = *why;
    return error.empty();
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
        if (!connect(m_client, jack_port_name(m_out[i]), playback[i].c_str())) {
            error = "JACK did not connect the stream to " + playback[i];
            return false;
        }
    if (m_in.empty()) return true;
    const std::vector<std::string> capture = portsOf(m_client, m_ends.input, JackPortIsOutput);
    for (std::size_t i = 0; i < m_in.size() && i < capture.size(); i++)
        if (!connect(m_client, capture[i].c_str(), jack_port_name(m_in[i]))) {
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
