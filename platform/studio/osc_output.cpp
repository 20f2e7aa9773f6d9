#include "osc_output.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>

#include <Foundation/NSLogText.h>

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

// Whether a datagram sent to `address` would stay on this machine: the loopback, the
// wildcard (which the kernel delivers locally), or an address of one of its interfaces.
bool isThisMachine(const sockaddr* address)
{
    if (address->sa_family == AF_INET) {
        const in_addr a = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
        const std::uint32_t host = ntohl(a.s_addr);
        if ((host >> 24) == 127 || host == INADDR_ANY) return true;
    } else if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            std::memcpy(&v4.sin_addr, a.s6_addr + 12, 4);
            return isThisMachine(reinterpret_cast<const sockaddr*>(&v4));
        }
    } else {
        return false;
    }
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return false;
    bool found = false;
    for (const ifaddrs* i = all; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != address->sa_family) continue;
        if (address->sa_family == AF_INET)
            found = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr ==
                    reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
        else
            found = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                                &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, sizeof(in6_addr)) == 0;
    }
    freeifaddrs(all);
    return found;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Whether a host name is this machine by its name alone, without asking a name server:
// localhost, a name under .localhost, or the machine's own host name.
bool namesThisMachine(const std::string& host)
{
    std::string name = lower(host);
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name == "localhost" || name.ends_with(".localhost")) return true;
    char own[256] = "";
    if (gethostname(own, sizeof own - 1) != 0 || !*own) return false;
    const std::string self = lower(own);
    return name == self || name.rfind(self + ".", 0) == 0;
}

// Whether the addresses a numeric host stands for lead back to this machine; nullopt when it
// is a name, which only a name server can tell.
std::optional<bool> numericLeadsHere(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
    bool here = false;
    for (const addrinfo* a = found; a && !here; a = a->ai_next) here = isThisMachine(a->ai_addr);
    freeaddrinfo(found);
    return here;
}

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

bool OscOutput::open(const OscEndpoint& endpoint, std::string& error, int ownPort)
{
    if (endpoint.port == "0") {
        error = "cannot send OSC to port 0";
        return false;
    }
    m_endpoint = endpoint;
    const bool v6 = endpoint.host.find(':') != std::string::npos;
    m_target = (v6 ? "[" : "") + NSLogEscaped(endpoint.host) + (v6 ? "]:" : ":") + endpoint.port;
    // Sent to tonkel's own input, every message would come back in, play, and go out again.
    m_ownPort = ownPort > 0 && std::stoi(endpoint.port) == ownPort ? ownPort : 0;
    if (m_ownPort) {
        const std::optional<bool> numeric = numericLeadsHere(endpoint.host);
        if (numeric.value_or(namesThisMachine(endpoint.host))) {
            error = "cannot send OSC to " + m_target + ": it is this machine's port " + endpoint.port +
                    ", where tonkel's own --osc-in listens; what it sent would come back to it, again and again";
            return false;
        }
    }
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
    bool looped = false;  // the name led back to tonkel's own input: never sent, never looked up again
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
        if (!address && !looped && std::chrono::steady_clock::now() >= resolveAt) {
            std::string why;
            bool stop = false;
            const std::optional<std::string> host = lookUp(why, stop);
            if (stop) {
                lock.lock();
                break;
            }
            if (host && !host->empty() && m_ownPort && numericLeadsHere(*host).value_or(false)) {
                why = "it is this machine (" + *host + "), where tonkel's own --osc-in listens on port " +
                      m_endpoint.port + "; nothing is sent";
                looped = true;
            } else if (host && !host->empty()) {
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
