#include "osc_output.h"

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>

#include <lo/lo.h>

#include <cstdio>

struct OscOutput::Lookup {
    std::mutex mutex;
    std::condition_variable done_;
    bool done = false, stop = false;
    std::optional<std::string> host;
    std::string why;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

OscOutput::~OscOutput()
{
    if (m_thread.joinable()) {
        std::shared_ptr<Lookup> lookup;
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            lookup = m_lookup;
        }
        m_wake.notify_one();
        // A look-up under way is let go: its thread ends whenever the resolver answers.
        if (lookup) {
            {
                std::lock_guard lock(lookup->mutex);
                lookup->stop = true;
            }
            lookup->done_.notify_all();
        }
        m_thread.join();
    }
}

namespace {

constexpr auto kResolveAgain = std::chrono::seconds(5);

}  // namespace

namespace {
std::optional<std::string> numericHost(const OscEndpoint& endpoint);
}  // namespace

std::optional<std::string> OscOutput::systemResolver(const OscEndpoint& endpoint, std::string& why)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &found); rc != 0) {
        why = gai_strerror(rc);
        return std::nullopt;
    }
    char host[NI_MAXHOST] = "";
    const int rc = getnameinfo(found->ai_addr, found->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    freeaddrinfo(found);
    if (rc != 0) {
        why = gai_strerror(rc);
        return std::nullopt;
    }
    return std::string(host);
}

namespace {

// The host when it is an address already (no resolver asked, no wait); none for a name.
std::optional<std::string> numericHost(const OscEndpoint& endpoint)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &found) != 0) return std::nullopt;
    char host[NI_MAXHOST] = "";
    const int rc = getnameinfo(found->ai_addr, found->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    freeaddrinfo(found);
    if (rc != 0) return std::nullopt;
    return std::string(host);
}

}  // namespace

std::optional<std::string> OscOutput::lookUp(std::string& why, bool& stop)
{
    if (std::optional<std::string> numeric = numericHost(m_endpoint)) return numeric;
    std::shared_ptr<Lookup> lookup;
    {
        std::lock_guard lock(m_mutex);
        if (m_stop) {
            stop = true;
            return std::nullopt;
        }
        if (!m_lookup) {
            m_lookup = std::make_shared<Lookup>();
            try {
                std::thread([lookup = m_lookup, resolver = m_resolver, endpoint = m_endpoint] {
                    std::string why;
                    std::optional<std::string> host = resolver(endpoint, why);
                    std::lock_guard lock(lookup->mutex);
                    lookup->host = host ? *host : std::string();
                    lookup->why = why;
                    lookup->done = true;
                    lookup->done_.notify_all();
                }).detach();
            } catch (const std::system_error& e) {
                m_lookup.reset();
                why = e.what();
                return std::string();
            }
        }
        lookup = m_lookup;
        m_resolving = true;  // a flush waits on no resolver
    }
    m_idle.notify_all();
    std::optional<std::string> host;
    {
        std::unique_lock lock(lookup->mutex);
        lookup->done_.wait_until(lock, lookup->started + kResolveWait, [&] { return lookup->done || lookup->stop; });
        stop = lookup->stop;
        if (lookup->done) {
            host = lookup->host;
            why = lookup->why;
        } else {
            char text[80];
            std::snprintf(text, sizeof text, "no answer from the resolver within %.1f s", kResolveWait.count() / 1000.0);
            why = text;
        }
    }
    std::lock_guard lock(m_mutex);
    m_resolving = false;
    if (host) m_lookup.reset();  // answered: the next look-up is a new one
    return host;
}

bool OscOutput::open(const OscEndpoint& endpoint, std::string& error)
{
    if (endpoint.port == "0") {
        error = "cannot send OSC to port 0";
        return false;
    }
    m_endpoint = endpoint;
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

bool OscOutput::flush(double seconds)
{
    std::unique_lock lock(m_mutex);
    m_idle.wait_for(lock, std::chrono::duration<double>(seconds),
                    [this] { return (m_queue.empty() && !m_sending) || m_resolving || !m_thread.joinable(); });
    return (m_queue.empty() && !m_sending) || !m_thread.joinable();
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
    lo_address address = nullptr;
    auto resolveAt = std::chrono::steady_clock::now();
    bool reported = false;
    // Not NSLog: this thread has no autorelease pool for its strings.
    auto once = [&](const std::string& why) {
        if (!reported)
            std::fprintf(stderr, "osc: cannot send to %s: %s; later failures are only counted\n", m_target.c_str(),
                         why.c_str());
        reported = true;
    };
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop) break;  // what is still queued goes nowhere: the run has ended
        OscMessage m = std::move(m_queue.front());
        m_queue.pop_front();
        m_sending = true;
        lock.unlock();
        if (!address && std::chrono::steady_clock::now() >= resolveAt) {
            std::string why;
            bool stop = false;
            const std::optional<std::string> host = lookUp(why, stop);
            if (stop) {
                lock.lock();
                break;
            }
            if (host && !host->empty()) {
                address = lo_address_new(host->c_str(), m_endpoint.port.c_str());
                if (!address) why = "liblo refuses the address";
            }
            // No answer in time: said once, and asked again later (the same look-up, while it
            // has not answered).
            if (!address) {
                once(why);
                resolveAt = std::chrono::steady_clock::now() + kResolveAgain;
            }
        }
        if (!address) {
            lock.lock();
            ++m_failed;
            m_sending = false;
            if (m_queue.empty()) m_idle.notify_all();
            continue;
        }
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
    m_sending = false;
    m_idle.notify_all();
    lock.unlock();
    if (address) lo_address_free(address);
}
