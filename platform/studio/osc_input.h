// OSC in: a UDP socket of its own, read on the main thread whenever the host looks (every turn
// of its loop, and just before the accelerometer takes a reading), each datagram decoded by
// liblo. Readings keep only the latest (the hub delivers it at its interval); gestures go to
// the host's handler in the order they came. The kernel's socket buffer is the only queue: a
// flood costs no memory here, and what the kernel drops is the oldest of a stream that only
// its latest value matters for. Main thread only; not callback-safe.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "osc_messages.h"
#include "sensors/tilt_calibration.h"
#include "sensors/tilt_source.h"

struct OscEndpoint {
    std::string host;  // numeric IPv4 or IPv6 address, or a name
    std::string port;
};

// "[ADDRESS:]PORT" (an IPv6 address in brackets: "[::1]:9000"); `defaultHost` when there is
// no address. Empty with `error` set when it is not one.
std::optional<OscEndpoint> parseOscEndpoint(const std::string& text, const std::string& defaultHost,
                                            std::string& error);

class OscInput {
public:
    using GestureHandler = std::function<void(const PerformanceAction&)>;

    OscInput() = default;
    ~OscInput();
    OscInput(const OscInput&) = delete;
    OscInput& operator=(const OscInput&) = delete;

    // Binds the socket; false with `error` set when it cannot.
    bool open(const OscEndpoint& endpoint, std::string& error);
    // "127.0.0.1:9000", the port the system chose when asked for 0.
    std::string boundName() const { return m_boundName; }
    int boundPort() const { return m_boundPort; }
    // The address alone, numeric ("0.0.0.0", "::1").
    std::string boundHost() const { return m_boundHost; }
    // Bound to every interface (0.0.0.0, ::): then the names another machine sends to,
    // "192.168.1.20:9000 (this machine's address on wlan0)", as they are now.
    bool everyInterface() const { return m_anyIpv4 || m_anyIpv6; }
    std::vector<std::string> reachableNames() const;

    void setGestureHandler(GestureHandler handler) { m_onGesture = std::move(handler); }
    // The socket, for a host's loop to wait on (readable: poll() has something to take); -1
    // before open().
    int descriptor() const { return m_socket; }
    // Takes every datagram waiting (at most a bounded number, so that a flood cannot hold the
    // main thread). Returns how many messages it decoded.
    std::size_t poll();

    // One datagram as the socket would give it (the fuzzer's way in).
    void take(const char* data, std::size_t size) { datagram(data, size, 0); }

    bool latest(perf::Accel& reading) const
    {
        if (!m_haveReading) return false;
        reading = m_reading;
        return true;
    }

    struct Counts {
        std::uint64_t messages = 0, readings = 0, gestures = 0, unknown = 0, bad = 0, undecodable = 0;
    };
    const Counts& counts() const { return m_counts; }
    // One line for the log at the end of a run ("osc: 12 messages to unknown addresses, ...").
    std::string summary() const;

private:
    void datagram(const char* data, std::size_t size, int depth);
    void message(const OscMessage& m, osc::Received meaning);
    void report(const std::string& key, const std::string& line);

    int m_socket = -1;
    std::string m_boundName;
    int m_boundPort = 0;
    std::string m_boundHost;
    bool m_anyIpv4 = false, m_anyIpv6 = false;  // what an every-interface socket takes
    GestureHandler m_onGesture;
    bool m_haveReading = false;
    perf::Accel m_reading;
    Counts m_counts;
    std::set<std::string> m_reported;  // what the log has said once already
    std::array<char, 65536> m_buffer{};
};

// The OSC input as the window's tilt source: re-centring works on its readings.
class OscTiltSource final : public TiltSource {
public:
    explicit OscTiltSource(std::unique_ptr<OscInput> input) : m_input(std::move(input)) {}
    OscInput& input() { return *m_input; }

    std::string name() const override { return "OSC on " + m_input->boundName(); }
    bool read(double& x, double& y, double& z) override;
    bool canRecentre() const override { return true; }
    void recentre() override;

private:
    std::unique_ptr<OscInput> m_input;
    TiltCalibration m_calibration;
};
