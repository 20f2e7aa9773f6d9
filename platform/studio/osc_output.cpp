#include "osc_output.h"

#include <lo/lo.h>

#include <cstdio>

OscOutput::~OscOutput()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    if (m_address) lo_address_free(static_cast<lo_address>(m_address));
}

bool OscOutput::open(const OscEndpoint& endpoint, std::string& error)
{
    lo_address address = lo_address_new(endpoint.host.c_str(), endpoint.port.c_str());
    if (!address) {
        error = "cannot send OSC to " + endpoint.host + ":" + endpoint.port;
        return false;
    }
    m_address = address;
    m_target = endpoint.host + ":" + endpoint.port;
    m_thread = std::thread([this] { sendLoop(); });
    return true;
}

void OscOutput::send(OscMessage message)
{
    if (message.address.empty()) return;
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.size() >= kMaxQueued) {
            ++m_dropped;
            return;
        }
        m_queue.push_back(std::move(message));
    }
    m_wake.notify_one();
}

void OscOutput::flush()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return (m_queue.empty() && !m_sending) || !m_thread.joinable(); });
}

std::uint64_t OscOutput::dropped() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

std::uint64_t OscOutput::failed() const
{
    std::lock_guard lock(m_mutex);
    return m_failed;
}

void OscOutput::sendLoop()
{
    auto* address = static_cast<lo_address>(m_address);
    bool reported = false;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty() && m_stop) break;
        OscMessage m = std::move(m_queue.front());
        m_queue.pop_front();
        m_sending = true;
        lock.unlock();
        lo_message out = lo_message_new();
        for (const OscArgument& a : m.arguments) {
            std::visit(
                [&](const auto& v) {
                    using A = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<A, std::int32_t>) lo_message_add_int32(out, v);
                    else if constexpr (std::is_same_v<A, std::int64_t>) lo_message_add_int64(out, v);
                    else if constexpr (std::is_same_v<A, float>) lo_message_add_float(out, v);
                    else if constexpr (std::is_same_v<A, double>) lo_message_add_double(out, v);
                    else lo_message_add_string(out, v.c_str());
                },
                a);
        }
        const bool sent = lo_send_message(address, m.address.c_str(), out) >= 0;
        lo_message_free(out);
        if (!sent && !reported) {
            // Once: a receiver not yet there refuses every message until it is.
            // Not NSLog: this thread has no autorelease pool for its strings.
            std::fprintf(stderr, "osc: cannot send to %s: %s; later failures are only counted\n",
                         m_target.c_str(), lo_address_errstr(address));
            reported = true;
        }
        lock.lock();
        if (!sent) ++m_failed;
        m_sending = false;
        if (m_queue.empty()) m_idle.notify_all();
    }
    m_idle.notify_all();
}
