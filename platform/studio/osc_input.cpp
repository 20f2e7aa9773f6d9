#include "osc_input.h"
#include "reachable_addresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <Foundation/Foundation.h>
#include <Foundation/NSLogText.h>
#include <lo/lo.h>

namespace {

// Enough for a flood's share of one turn of the loop, few enough never to hold it up.
constexpr int kMaxDatagramsPerPoll = 2048;
// Bundles within bundles, as deep as any sender nests them.
constexpr int kMaxBundleDepth = 8;
// Distinct problems the log names once each; beyond that they are only counted.
constexpr std::size_t kMaxReported = 64;

std::uint32_t bigEndian32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

// One argument's value: liblo's arguments lie where the message has them, 4-byte aligned,
// so they are copied out rather than read through its 8-byte union.
template <class T>
T valueAt(const lo_arg* arg)
{
    T value;
    std::memcpy(&value, arg, sizeof value);
    return value;
}

// liblo's decoded arguments as our own.
bool argumentsOf(lo_message m, std::vector<OscArgument>& out, std::string& error)
{
    const char* types = lo_message_get_types(m);
    lo_arg** argv = lo_message_get_argv(m);
    const int argc = lo_message_get_argc(m);
    for (int i = 0; i < argc; ++i) {
        switch (types[i]) {
        case LO_INT32: out.emplace_back(valueAt<std::int32_t>(argv[i])); break;
        case LO_INT64: out.emplace_back(valueAt<std::int64_t>(argv[i])); break;
        case LO_FLOAT: out.emplace_back(valueAt<float>(argv[i])); break;
        case LO_DOUBLE: out.emplace_back(valueAt<double>(argv[i])); break;
        case LO_STRING:
        case LO_SYMBOL: out.emplace_back(std::string(reinterpret_cast<const char*>(argv[i]))); break;
        default:
            error = "argument " + std::to_string(i + 1) + " has type " + NSLogQuoted(std::string_view(&types[i], 1)) +
                    ", which no field takes (numbers i h f d, words s S)";
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<OscEndpoint> parseOscEndpoint(const std::string& text, const std::string& defaultHost,
                                            std::string& error)
{
    OscEndpoint e;
    std::string port = text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos) {
            error = NSLogQuoted(text) + " is not [ADDRESS]:PORT";
            return std::nullopt;
        }
        e.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        e.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    } else {
        e.host = defaultHost;
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
        error = NSLogQuoted(port) + " is not a port (0 to 65535)";
        return std::nullopt;
    }
    if (e.host.empty()) {
        error = NSLogQuoted(text) + " names no address before the port";
        return std::nullopt;
    }
    e.port = port;
    return e;
}

OscInput::~OscInput()
{
    if (m_socket >= 0) ::close(m_socket);
}

bool OscInput::open(const OscEndpoint& endpoint, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &found); rc != 0) {
        error = "cannot listen for OSC on " + NSLogEscaped(endpoint.host) + ": " + gai_strerror(rc);
        return false;
    }
    int lastErrno = 0;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            lastErrno = errno;
            continue;
        }
        if (::bind(s, a->ai_addr, a->ai_addrlen) != 0) {
            lastErrno = errno;
            ::close(s);
            continue;
        }
        m_socket = s;
        break;
    }
    freeaddrinfo(found);
    if (m_socket < 0) {
        error = "cannot listen for OSC on " + NSLogEscaped(endpoint.host) + ":" + endpoint.port + ": " +
                std::strerror(lastErrno);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&bound), &length);
    char host[INET6_ADDRSTRLEN] = "?";
    if (bound.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&bound);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        m_boundPort = ntohs(in->sin_port);
        m_boundName = std::string(host) + ":" + std::to_string(m_boundPort);
        m_boundHost = host;
        m_anyIpv4 = in->sin_addr.s_addr == htonl(INADDR_ANY);
    } else {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&bound);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        m_boundPort = ntohs(in6->sin6_port);
        m_boundName = "[" + std::string(host) + "]:" + std::to_string(m_boundPort);
        m_boundHost = host;
        if (IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr)) {
            m_anyIpv6 = true;
            // "::" takes IPv4 too unless the system keeps IPv6 sockets to IPv6.
            int only = 0;
            socklen_t size = sizeof only;
            m_anyIpv4 = getsockopt(m_socket, IPPROTO_IPV6, IPV6_V6ONLY, &only, &size) == 0 && !only;
        }
    }
    return true;
}

std::vector<std::string> OscInput::reachableNames() const
{
    std::vector<std::string> names;
    if (!everyInterface()) return names;
    for (const ReachableAddress& a : reachableAddresses(m_anyIpv4, m_anyIpv6))
        names.push_back(reachableName(a, m_boundPort));
    return names;
}

std::size_t OscInput::poll()
{
    if (m_socket < 0) return 0;
    const std::uint64_t before = m_counts.messages;
    for (int i = 0; i < kMaxDatagramsPerPoll; ++i) {
        const ssize_t n = ::recv(m_socket, m_buffer.data(), m_buffer.size(), 0);
        if (n < 0) break;  // EAGAIN: nothing more waits (other errors: the next poll tries again)
        datagram(m_buffer.data(), static_cast<std::size_t>(n), 0);
    }
    return static_cast<std::size_t>(m_counts.messages - before);
}

void OscInput::datagram(const char* data, std::size_t size, int depth)
{
    // A bundle: "#bundle", a time tag, then elements each with its size. The time tag is not
    // waited for: everything plays as it arrives, as a finger would.
    if (size >= 16 && std::memcmp(data, "#bundle", 8) == 0) {
        if (depth >= kMaxBundleDepth) {
            ++m_counts.undecodable;
            report("nesting", "osc: bundles nested deeper than " + std::to_string(kMaxBundleDepth) + " are dropped");
            return;
        }
        std::size_t at = 16;
        while (at + 4 <= size) {
            const std::uint32_t length = bigEndian32(data + at);
            at += 4;
            if (length > size - at) {
                ++m_counts.undecodable;
                report("bundle", "osc: a bundle whose element overruns it is cut there");
                return;
            }
            datagram(data + at, length, depth + 1);
            at += length;
        }
        return;
    }
    int result = 0;
    // liblo reads the buffer in place; it never writes to it.
    lo_message decoded = lo_message_deserialise(const_cast<char*>(data), size, &result);
    if (!decoded) {
        ++m_counts.undecodable;
        report("undecodable", "osc: a datagram that is no OSC message was dropped (liblo error " +
                                  std::to_string(result) + "); later ones are only counted");
        return;
    }
    OscMessage m;
    m.address.assign(data, strnlen(data, size));
    std::string error;
    const bool typed = argumentsOf(decoded, m.arguments, error);
    lo_message_free(decoded);
    ++m_counts.messages;
    if (!typed) {
        ++m_counts.bad;
        const std::string line = "osc: " + NSLogEscaped(m.address) + ": " + error;
        report(line, line);
        return;
    }
    if (!osc::isPattern(m.address) || m.address.ends_with("/gravity")) return message(m, osc::interpret(m));
    // A pattern: delivered to every address it names, as OSC dispatches it.
    const std::vector<std::string> addresses = osc::addressesMatching(m.address);
    if (addresses.empty()) return message(m, osc::Received{});
    for (const std::string& address : addresses) message(m, osc::interpret(OscMessage{address, m.arguments}));
}

void OscInput::message(const OscMessage& m, osc::Received r)
{
    switch (r.meaning) {
    case osc::Meaning::Reading:
        ++m_counts.readings;
        m_reading = r.reading;
        m_haveReading = true;
        break;
    case osc::Meaning::Gesture:
        ++m_counts.gestures;
        if (m_onGesture) m_onGesture(r.gesture);
        break;
    case osc::Meaning::Unknown:
        ++m_counts.unknown;
        report("unknown", "osc: messages to addresses tonkel does not know are ignored (the first: " +
                              NSLogEscaped(m.address) + "); they are counted");
        break;
    case osc::Meaning::Bad: {
        ++m_counts.bad;
        const std::string line = "osc: " + NSLogEscaped(m.address) + ": " + r.error;
        report(line, line);
        break;
    }
    }
}

void OscInput::report(const std::string& key, const std::string& line)
{
    if (m_reported.size() >= kMaxReported || !m_reported.insert(key).second) return;
    NSLog(NSSTR("%s"), line.c_str());
}

std::string OscInput::summary() const
{
    std::string s = "osc: " + std::to_string(m_counts.messages) + " messages (" +
                    std::to_string(m_counts.readings) + " readings, " + std::to_string(m_counts.gestures) +
                    " gestures";
    if (m_counts.unknown) s += ", " + std::to_string(m_counts.unknown) + " to unknown addresses";
    if (m_counts.bad) s += ", " + std::to_string(m_counts.bad) + " with bad arguments";
    if (m_counts.undecodable) s += ", " + std::to_string(m_counts.undecodable) + " undecodable datagrams";
    return s + ")";
}

bool OscTiltSource::read(double& x, double& y, double& z)
{
    m_input->poll();  // the freshest reading, not the one of the last turn
    perf::Accel a;
    if (!m_input->latest(a)) return false;
    const TiltVector v = m_calibration.apply({a.x, a.y, a.z});
    x = v.x, y = v.y, z = v.z;
    return true;
}

void OscTiltSource::recentre()
{
    perf::Accel a;
    if (m_input->latest(a)) m_calibration.setReference({a.x, a.y, a.z});
}
