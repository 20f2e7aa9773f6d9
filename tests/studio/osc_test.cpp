// OSC through real UDP sockets on loopback, liblo on both ends: every address tonkel takes,
// arguments it refuses with the script parser's messages, a flood, and what it sends.
#include <gtest/gtest.h>

#include <cstring>

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <lo/lo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <Foundation/Foundation.h>

#include "lo_args.h"
#include "studio/osc_input.h"
#include "studio/osc_output.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(20);

// An input on an ephemeral loopback port and a liblo sender aimed at it.
struct Loopback {
    OscInput input;
    lo_address to = nullptr;
    std::vector<PerformanceAction> gestures;

    Loopback()
    {
        std::string error;
        EXPECT_TRUE(input.open(OscEndpoint{"127.0.0.1", "0"}, error)) << error;
        to = lo_address_new("127.0.0.1", std::to_string(input.boundPort()).c_str());
        input.setGestureHandler([this](const PerformanceAction& a) { gestures.push_back(a); });
    }
    ~Loopback() { lo_address_free(to); }

    // Polls until `messages` more messages have arrived; false at the deadline.
    bool receive(std::uint64_t messages)
    {
        const std::uint64_t target = input.counts().messages + input.counts().undecodable + messages;
        const auto end = Clock::now() + kDeadline;
        while (input.counts().messages + input.counts().undecodable < target) {
            if (Clock::now() > end) return false;
            if (input.poll() == 0) std::this_thread::yield();
        }
        return true;
    }
};

// One message as liblo builds it: `types` and the values in order (numbers as text).
lo_message build(const std::string& types, const std::vector<std::string>& values)
{
    lo_message m = lo_message_new();
    for (std::size_t i = 0; i < types.size(); ++i) {
        const std::string& v = values.at(i);
        switch (types[i]) {
        case 'i': lo_message_add_int32(m, std::stoi(v)); break;
        case 'h': lo_message_add_int64(m, std::stoll(v)); break;
        case 'f': lo_message_add_float(m, std::stof(v)); break;
        case 'd': lo_message_add_double(m, std::stod(v)); break;
        case 's': lo_message_add_string(m, v.c_str()); break;
        case 'S': lo_message_add_symbol(m, v.c_str()); break;
        case 'b': {
            lo_blob blob = lo_blob_new(static_cast<int32_t>(v.size()), v.data());
            lo_message_add_blob(m, blob);
            lo_blob_free(blob);
            break;
        }
        case 'T': lo_message_add_true(m); break;
        }
    }
    return m;
}

void send(lo_address to, const std::string& address, const std::string& types, const std::vector<std::string>& values)
{
    lo_message m = build(types, values);
    ASSERT_GE(lo_send_message(to, address.c_str(), m), 0) << lo_address_errstr(to);
    lo_message_free(m);
}

struct ReadingCase {
    const char* address;
    const char* types;
    std::vector<std::string> values;
    perf::Accel expected;  // g, tonkel's axes and signs
};

class OscReadings : public testing::TestWithParam<ReadingCase> {};

TEST_P(OscReadings, ArriveAsTonkelsTilt)
{
    const ReadingCase& c = GetParam();
    Loopback l;
    send(l.to, c.address, c.types, c.values);
    ASSERT_TRUE(l.receive(1));
    perf::Accel got;
    ASSERT_TRUE(l.input.latest(got)) << l.input.summary();
    EXPECT_NEAR(got.x, c.expected.x, 1e-6);
    EXPECT_NEAR(got.y, c.expected.y, 1e-6);
    EXPECT_NEAR(got.z, c.expected.z, 1e-6);
    EXPECT_TRUE(l.gestures.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, OscReadings,
    testing::Values(ReadingCase{"/tonkel/accel", "fff", {"0.25", "-0.5", "-0.75"}, {0.25, -0.5, -0.75}},
                    ReadingCase{"/tonkel/accel", "idh", {"1", "-0.125", "0"}, {1, -0.125, 0}},
                    // Android lying flat reads +g upward; tonkel (as the phone) reads -1 g.
                    ReadingCase{"/accelerometer", "fff", {"0", "0", "9.80665"}, {0, 0, -1}},
                    ReadingCase{"/accelerometer", "fff", {"4.903325", "-9.80665", "0"}, {-0.5, 1, 0}},
                    ReadingCase{"/acceleration", "fff", {"0.001", "-0.001", "9.790"},
                                {-0.001 / 9.80665, 0.001 / 9.80665, -9.79 / 9.80665}},
                    ReadingCase{"/accxyz", "fff", {"0.125", "0.25", "-1"}, {0.125, 0.25, -1}},
                    ReadingCase{"/ZIGSIM/device-1/gravity", "fff", {"0", "-0.5", "-0.875"}, {0, -0.5, -0.875}}));

TEST(OscGestures, EveryScriptLineHasItsAddress)
{
    Loopback l;
    send(l.to, "/tonkel/touch", "sidd", {"down", "3", "40", "60.5"});
    send(l.to, "/tonkel/touch", "sfff", {"move", "3", "41", "61"});
    send(l.to, "/tonkel/switch", "s", {"on"});
    send(l.to, "/tonkel/slider", "f", {"3.5"});
    send(l.to, "/tonkel/trigger", "S", {"down"});
    send(l.to, "/tonkel/button", "s", {"sine"});
    send(l.to, "/tonkel/route", "s", {"Speaker  and Mic"});
    send(l.to, "/tonkel/interruption", "s", {"begin"});
    ASSERT_TRUE(l.receive(8)) << l.input.summary();
    const std::vector<PerformanceAction> expected{
        perf::Touch{perf::TouchAction::Down, 3, 40, 60.5},
        perf::Touch{perf::TouchAction::Move, 3, 41, 61},
        perf::Switch{true},
        perf::Slider{3.5},
        perf::Trigger{true},
        perf::Button{perf::ButtonName::Sine},
        perf::Route{"Speaker  and Mic"},
        perf::Interruption{true},
    };
    EXPECT_EQ(l.gestures, expected);
    EXPECT_EQ(l.input.counts().bad, 0u);
}

TEST(OscGestures, BundlesPlayTheirMessagesInOrder)
{
    Loopback l;
    lo_bundle b = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_message a = build("s", {"down"}), m = build("fff", {"0", "0", "-1"}), c = build("s", {"up"});
    lo_bundle_add_message(b, "/tonkel/trigger", a);
    lo_bundle_add_message(b, "/tonkel/accel", m);
    lo_bundle_add_message(b, "/tonkel/trigger", c);
    ASSERT_GE(lo_send_bundle(l.to, b), 0);
    lo_bundle_free_recursive(b);
    ASSERT_TRUE(l.receive(3));
    EXPECT_EQ(l.gestures, (std::vector<PerformanceAction>{perf::Trigger{true}, perf::Trigger{false}}));
    perf::Accel got;
    EXPECT_TRUE(l.input.latest(got));
    EXPECT_EQ(got, (perf::Accel{0, 0, -1}));
}

// OSC 1.0 address patterns, matched against an address: every form, and where each stops.
TEST(OscPatterns, MatchAsOscSaysTheyDo)
{
    struct Case {
        const char* pattern;
        const char* address;
        bool matches;
    };
    const Case cases[] = {
        {"/tonkel/slider", "/tonkel/slider", true},
        {"/tonkel/sli*", "/tonkel/slider", true},
        {"/tonkel/*", "/tonkel/slider", true},
        {"/*/slider", "/tonkel/slider", true},
        {"/*", "/tonkel/slider", false},  // a star stays within its part
        {"/tonkel/*der", "/tonkel/slider", true},
        {"/tonkel/*x", "/tonkel/slider", false},
        {"/tonkel/s?ider", "/tonkel/slider", true},
        {"/tonkel/s???der", "/tonkel/slider", false},
        {"/tonkel?slider", "/tonkel/slider", false},  // nor does '?' cross a '/'
        {"/tonkel/[st]lider", "/tonkel/slider", true},
        {"/tonkel/[a-r]lider", "/tonkel/slider", false},
        {"/tonkel/[r-t]lider", "/tonkel/slider", true},
        {"/tonkel/[!a-r]lider", "/tonkel/slider", true},
        {"/tonkel/[!s]lider", "/tonkel/slider", false},
        {"/tonkel/{switch,slider}", "/tonkel/slider", true},
        {"/tonkel/{switch,trigger}", "/tonkel/slider", false},
        {"/tonkel/{sl,sw}i*", "/tonkel/slider", true},
        {"/tonkel/[st", "/tonkel/slider", false},  // unclosed: no match
        {"/tonkel/{slider", "/tonkel/slider", false},
        {"/tonkel/slider*", "/tonkel/slider", true},
        {"/tonkel/**slider", "/tonkel/slider", true},
    };
    for (const Case& c : cases) EXPECT_EQ(osc::patternMatches(c.pattern, c.address), c.matches) << c.pattern;
    // A pattern that would take long to refuse takes no time at all: it matches nothing.
    std::string stars = "/tonkel/";
    for (int i = 0; i < 200; ++i) stars += "*?";
    const auto start = Clock::now();
    EXPECT_FALSE(osc::patternMatches(stars, "/tonkel/interruption"));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
}

// A pattern is delivered to every address it names, as the address itself would be.
TEST(OscPatterns, ArePlayedAtEveryAddressTheyName)
{
    Loopback l;
    send(l.to, "/tonkel/sli*", "f", {"3.5"});
    send(l.to, "/tonkel/tr?gger", "s", {"down"});
    send(l.to, "/tonkel/{switch,trigger}", "s", {"up"});  // no switch "up": said, the trigger plays
    send(l.to, "/acc[x]yz", "fff", {"0.25", "0", "-1"});
    send(l.to, "/tonkel/x*", "f", {"1"});
    testing::internal::CaptureStderr();
    const bool received = l.receive(5);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(received) << l.input.summary();
    EXPECT_EQ(l.gestures, (std::vector<PerformanceAction>{perf::Slider{3.5}, perf::Trigger{true}, perf::Trigger{false}}));
    perf::Accel got;
    ASSERT_TRUE(l.input.latest(got));
    EXPECT_EQ(got, (perf::Accel{0.25, 0, -1}));
    EXPECT_EQ(l.input.counts().unknown, 1u) << "/tonkel/x* names nothing";
    EXPECT_EQ(l.input.counts().bad, 1u) << log;
}

// The IDs tonkel sends are ones tonkel takes: the window's fingers, Space's and those it
// heard over OSC, each kept apart from the others, so that a second tonkel plays them all.
TEST(OscGestures, TheFingersSentAreOnesTonkelTakes)
{
    struct Case {
        long finger;  // as the host numbers it
        long sent;
    };
    const Case cases[] = {
        {1, 1},
        {7, 7},
        {499999, 499999},
        {osc::kMaxFingerId, osc::kMaxFingerId},  // Space
        {osc::kHeardFingers + 1, 500000},
        {osc::kHeardFingers + 3, 500002},
        {osc::kHeardFingers + osc::kMaxFingerId, 500000 + (osc::kMaxFingerId - 1) % 499999},
        {500000, 1 + 499999 % 499999},  // a script's own high ID, folded into the lower half
    };
    Loopback second;
    for (const Case& c : cases) {
        const OscMessage m = osc::messageOf(perf::Touch{perf::TouchAction::Down, c.finger, 10, 20});
        ASSERT_EQ(m.arguments.size(), 4u);
        const auto id = std::get<std::int32_t>(m.arguments[1]);
        EXPECT_EQ(id, c.sent) << c.finger;
        EXPECT_GE(id, 1);
        EXPECT_LE(id, osc::kMaxFingerId);
        send(second.to, m.address, "siff", {"down", std::to_string(id), "10", "20"});
    }
    ASSERT_TRUE(second.receive(std::size(cases)));
    EXPECT_EQ(second.gestures.size(), std::size(cases)) << second.input.summary();
    EXPECT_EQ(second.input.counts().bad, 0u);
}

// The socket is there to wait on: readable once a datagram has come, not before.
TEST(OscGestures, TheSocketIsADescriptorToWaitOn)
{
    Loopback l;
    ASSERT_GE(l.input.descriptor(), 0);
    pollfd fd{l.input.descriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&fd, 1, 0), 0);
    send(l.to, "/tonkel/slider", "f", {"2"});
    EXPECT_EQ(::poll(&fd, 1, 20000), 1);
    ASSERT_TRUE(l.receive(1));
    EXPECT_EQ(::poll(&fd, 1, 0), 0) << "read: nothing left to wait for";
}

struct BadCase {
    const char* address;
    const char* types;
    std::vector<std::string> values;
    const char* message;  // what the log says, as the script parser says it of a line
};

class OscBadArguments : public testing::TestWithParam<BadCase> {};

TEST_P(OscBadArguments, AreRefusedWithTheParsersMessage)
{
    const BadCase& c = GetParam();
    Loopback l;
    testing::internal::CaptureStderr();
    send(l.to, c.address, c.types, c.values);
    send(l.to, c.address, c.types, c.values);  // said once
    const bool received = l.receive(2);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(received);
    EXPECT_EQ(l.input.counts().bad, 2u);
    EXPECT_TRUE(l.gestures.empty());
    perf::Accel got;
    EXPECT_FALSE(l.input.latest(got));
    const std::string line = std::string("osc: ") + c.address + ": " + c.message;
    const auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "said twice:\n" << log;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, OscBadArguments,
    testing::Values(
        BadCase{"/tonkel/touch", "sidd", {"sideways", "1", "4", "6"},
                "unknown touch phase 'sideways' (expected down, move, up or cancel)"},
        BadCase{"/tonkel/touch", "sidd", {"down", "0", "4", "6"}, "finger ID '0' is not a positive integer"},
        BadCase{"/tonkel/touch", "sfdd", {"down", "1.5", "4", "6"}, "finger ID '1.5' is not a positive integer"},
        BadCase{"/tonkel/touch", "sid", {"down", "1", "4"},
                "wrong number of fields for 'touch': expected 'T touch down|move|up|cancel ID X Y', got 5 fields"},
        BadCase{"/tonkel/slider", "s", {"loud"}, "slider value 'loud' is not a number"},
        BadCase{"/tonkel/slider", "d", {"1e300"}, "slider value '1e+300' is out of range"},
        BadCase{"/tonkel/switch", "i", {"1"}, "switch takes on or off, not '1'"},
        BadCase{"/tonkel/accel", "ff", {"0", "1"},
                "wrong number of fields for 'accel': expected 'T accel X Y Z', got 4 fields"},
        BadCase{"/tonkel/accel", "fsf", {"0", "up", "1"}, "Y 'up' is not a number"},
        BadCase{"/tonkel/button", "s", {"loud"}, "unknown button 'loud' (expected feedback or sine)"},
        BadCase{"/tonkel/route", "i", {"3"}, "expected one string, the route's name"},
        BadCase{"/tonkel/route", "s", {"a#b"}, "a route name has no '#', NUL or line break"},
        BadCase{"/tonkel/end", "", {}, "a performance ends where it was started, not by a message"},
        BadCase{"/tonkel/slider", "b", {"xy"}, "argument 1 has type 'b', which no field takes (numbers i h f d, words s S)"},
        BadCase{"/accelerometer", "ff", {"0", "9.8"}, "expected three finite numbers (x y z)"},
        BadCase{"/accxyz", "fsf", {"0", "x", "1"}, "expected three finite numbers (x y z)"}));

TEST(OscUnknown, AddressesAreCountedAndReportedOnce)
{
    Loopback l;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 50; ++i) send(l.to, i % 2 ? "/somewhere/else" : "/tonkel/dance", "f", {"1"});
    const bool received = l.receive(50);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(received);
    EXPECT_EQ(l.input.counts().unknown, 50u);
    std::size_t said = 0;
    for (auto at = log.find("unknown"); at != std::string::npos; at = log.find("unknown", at + 1)) ++said;
    for (auto at = log.find("does not know"); at != std::string::npos; at = log.find("does not know", at + 1)) ++said;
    EXPECT_EQ(said, 1u) << log;
    EXPECT_NE(l.input.summary().find("50 to unknown addresses"), std::string::npos) << l.input.summary();
}

TEST(OscUnknown, GarbageIsNoMessage)
{
    Loopback l;
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(l.input.boundPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char garbage[] = "no osc at all";
    ASSERT_GT(::sendto(s, garbage, sizeof garbage, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // A bundle whose element claims more than the datagram holds.
    const char bundle[20] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    ASSERT_GT(::sendto(s, bundle, sizeof bundle, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ::close(s);
    ASSERT_TRUE(l.receive(2));
    EXPECT_EQ(l.input.counts().undecodable, 2u);
    EXPECT_EQ(l.input.counts().messages, 0u);
    send(l.to, "/tonkel/slider", "f", {"2"});  // and it goes on listening
    ASSERT_TRUE(l.receive(1));
    EXPECT_EQ(l.gestures.size(), 1u);
}

// 10 000 readings as fast as the sender goes while the main thread polls: the latest one wins,
// nothing queues up on our side (memory is the kernel's bounded buffer), the poll never takes
// more than its bounded share.
TEST(OscFlood, TheLatestReadingWins)
{
    Loopback l;
    constexpr int kMessages = 10000;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        lo_address to = lo_address_new("127.0.0.1", std::to_string(l.input.boundPort()).c_str());
        for (int i = 0; i < kMessages; ++i) lo_send(to, "/tonkel/accel", "fff", static_cast<float>(i), 0.0f, -1.0f);
        done = true;
        lo_address_free(to);
    });
    const auto end = Clock::now() + kDeadline;
    perf::Accel got;
    while (!done && Clock::now() < end) l.input.poll();
    sender.join();
    // The last reading may have been one the kernel dropped: send a marker after the flood,
    // again now and then, since a socket buffer the flood filled may drop it too.
    auto resent = Clock::now() - std::chrono::seconds(1);
    std::uint64_t markers = 0;
    while (!(l.input.latest(got) && got.x == -7) && Clock::now() < end) {
        if (Clock::now() - resent > std::chrono::milliseconds(50)) {
            send(l.to, "/tonkel/accel", "fff", {"-7", "0", "-1"});
            resent = Clock::now();
            ++markers;
        }
        l.input.poll();
    }
    EXPECT_EQ(got.x, -7) << l.input.summary();
    EXPECT_LE(l.input.counts().readings, static_cast<std::uint64_t>(kMessages) + markers);
    EXPECT_GT(l.input.counts().readings, 1u);
}

TEST(OscEndpoints, ParseAsGiven)
{
    struct Case {
        const char* text;
        const char* host;
        const char* port;
    };
    for (const Case& c : {Case{"9000", "127.0.0.1", "9000"}, Case{"0.0.0.0:9000", "0.0.0.0", "9000"},
                          Case{"[::1]:57120", "::1", "57120"}, Case{"studio.local:0", "studio.local", "0"}}) {
        std::string error;
        auto e = parseOscEndpoint(c.text, "127.0.0.1", error);
        ASSERT_TRUE(e) << c.text << ": " << error;
        EXPECT_EQ(e->host, c.host) << c.text;
        EXPECT_EQ(e->port, c.port) << c.text;
    }
    for (const char* bad : {"", "x", "65536", ":9000", "9000:", "[::1]9000", "-1", "+9"}) {
        std::string error;
        EXPECT_FALSE(parseOscEndpoint(bad, "127.0.0.1", error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(OscEndpoints, APortTakenIsSaid)
{
    Loopback l;
    OscInput second;
    std::string error;
    EXPECT_FALSE(second.open(OscEndpoint{"127.0.0.1", std::to_string(l.input.boundPort())}, error));
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
}

// Listening on every interface, the input names the addresses another machine sends to: each
// one named is this machine's on an interface (a datagram sent to it arrives), never the
// loopback; "::" names the IPv4 ones too where its socket takes IPv4. A given address names none.
TEST(OscEndpoints, EveryInterfaceNamesTheAddressesAPhoneSendsTo)
{
    auto namesOf = [](const char* host, bool& opened) {
        OscInput input;
        std::string error;
        opened = input.open(OscEndpoint{host, "0"}, error);
        std::vector<std::string> addresses;
        if (!opened) return addresses;
        EXPECT_TRUE(input.everyInterface()) << host;
        for (const std::string& name : input.reachableNames()) {
            // "192.168.1.20:9000 (this machine's address on wlan0)", "[2001:db8::1]:9000 (...)"
            const auto colon = name.rfind(':', name.find(' '));
            EXPECT_NE(colon, std::string::npos) << name;
            if (colon == std::string::npos) continue;
            std::string address = name.substr(0, colon);
            const std::string rest = name.substr(colon + 1);
            const std::string port = std::to_string(input.boundPort());
            EXPECT_EQ(rest.rfind(port + " (this machine's address on ", 0), 0u) << name;
            EXPECT_EQ(rest.back(), ')') << name;
            if (address.front() == '[') address = address.substr(1, address.size() - 2);
            EXPECT_NE(address.rfind("127.", 0), 0u) << name;
            EXPECT_NE(address, "::1") << name;
            // A plain socket of the address's family, as a phone's app sends.
            addrinfo hints{};
            hints.ai_socktype = SOCK_DGRAM;
            hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
            addrinfo* to = nullptr;
            EXPECT_EQ(getaddrinfo(address.c_str(), port.c_str(), &hints, &to), 0) << name;
            if (!to) continue;
            lo_message m = lo_message_new();
            lo_message_add_float(m, 2.5f);
            std::size_t size = 0;
            void* bytes = lo_message_serialise(m, "/tonkel/slider", nullptr, &size);
            const int s = ::socket(to->ai_family, SOCK_DGRAM, 0);
            EXPECT_GT(::sendto(s, bytes, size, 0, to->ai_addr, to->ai_addrlen), 0) << name << ": " << std::strerror(errno);
            ::close(s);
            std::free(bytes);
            lo_message_free(m);
            freeaddrinfo(to);
            const std::uint64_t before = input.counts().messages;
            const auto end = Clock::now() + kDeadline;
            while (input.counts().messages == before && Clock::now() < end)
                if (input.poll() == 0) std::this_thread::yield();
            EXPECT_GT(input.counts().messages, before) << "nothing arrived at " << name;
            addresses.push_back(address);
        }
        return addresses;
    };
    bool v4 = false, v6 = false;
    const auto ipv4 = namesOf("0.0.0.0", v4);
    const auto any = namesOf("::", v6);
    ASSERT_TRUE(v4);
    if (ipv4.empty()) GTEST_SKIP() << "this machine has no address beyond its loopback";
    std::ifstream only("/proc/sys/net/ipv6/bindv6only");
    int v6only = 1;
    if (v6 && only >> v6only && v6only == 0) {
        for (const std::string& a : ipv4) EXPECT_NE(std::find(any.begin(), any.end(), a), any.end()) << a;
    }

    OscInput given;
    std::string error;
    ASSERT_TRUE(given.open(OscEndpoint{"127.0.0.1", "0"}, error)) << error;
    EXPECT_FALSE(given.everyInterface());
    EXPECT_TRUE(given.reachableNames().empty());
}

// What tonkel sends, read by a liblo server.
struct Receiver {
    lo_server server = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    std::vector<OscMessage> got;
    Receiver()
    {
        lo_server_add_method(server, nullptr, nullptr, &Receiver::handler, this);
    }
    ~Receiver() { lo_server_free(server); }
    static int handler(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self)
    {
        OscMessage m{path, {}};
        for (int i = 0; i < argc; ++i) {
            if (types[i] == 'f') m.arguments.emplace_back(argAt<float>(argv[i]));
            else if (types[i] == 'i') m.arguments.emplace_back(argAt<std::int32_t>(argv[i]));
            else if (types[i] == 's') m.arguments.emplace_back(std::string(reinterpret_cast<const char*>(argv[i])));
        }
        static_cast<Receiver*>(self)->got.push_back(m);
        return 0;
    }
    bool receive(std::size_t n)
    {
        const auto end = Clock::now() + kDeadline;
        while (got.size() < n && Clock::now() < end) lo_server_recv_noblock(server, 100);
        return got.size() >= n;
    }
    std::string port() const { return std::to_string(lo_server_get_port(server)); }
};

TEST(OscOut, SendsGesturesInTheirOwnFormsAndTheVoice)
{
    Receiver r;
    OscOutput out;
    std::string error;
    ASSERT_TRUE(out.open(OscEndpoint{"127.0.0.1", r.port()}, error)) << error;
    const std::vector<PerformanceAction> gestures{
        perf::Accel{0.25, -0.5, -1}, perf::Touch{perf::TouchAction::Up, 2, 10, 20}, perf::Switch{false},
        perf::Slider{1.5}, perf::Trigger{false}, perf::Button{perf::ButtonName::Feedback},
        perf::Route{"Headphones"}, perf::Interruption{false}};
    for (const auto& g : gestures) out.send(osc::messageOf(g));
    UIApplicationVoiceState voice;
    voice.carrier = 440.5, voice.modulator = 880.25, voice.index = 2.5, voice.sounding = false;
    out.send(osc::voiceMessage(voice));
    EXPECT_TRUE(out.flush(20));
    ASSERT_TRUE(r.receive(gestures.size() + 1));
    // What is sent reads back as what was applied.
    for (std::size_t i = 0; i < gestures.size(); ++i) {
        const osc::Received back = osc::interpret(r.got[i]);
        if (const auto* a = std::get_if<perf::Accel>(&gestures[i]))
            EXPECT_EQ(back.reading, *a) << r.got[i].address;
        else
            EXPECT_EQ(back.gesture, gestures[i]) << r.got[i].address;
    }
    EXPECT_EQ(r.got.back(), (OscMessage{"/tonkel/voice", {440.5f, 880.25f, 2.5f, std::int32_t{0}}}));
    EXPECT_EQ(out.dropped(), 0u);
}

bool waitUntil(const std::function<bool()>& done);

// A host that does not resolve (the look-up may take the resolver's whole timeout): the
// caller goes on, what it sends meanwhile is dropped and counted, the queue stays bounded.
TEST(OscOut, ANameThatDoesNotResolveNeverHoldsTheCaller)
{
    testing::internal::CaptureStderr();
    std::string log;
    {
        OscOutput out;
        std::string error;
        ASSERT_TRUE(out.open(OscEndpoint{"no-such-host.invalid", "9000"}, error)) << error;
        const std::size_t n = OscOutput::kMaxQueued * 2;
        for (std::size_t i = 0; i < n; ++i) out.send(osc::messageOf(perf::Slider{1}));
        // (A flush returns at once while the name is looked up: the counts are waited for.)
        EXPECT_TRUE(waitUntil([&] { return out.failed() + out.dropped() == n; }));
        EXPECT_EQ(out.failed() + out.dropped(), n);
        EXPECT_GT(out.failed(), 0u);
    }
    log = testing::internal::GetCapturedStderr();
    const auto said = log.find("osc: cannot send to no-such-host.invalid:9000");
    EXPECT_NE(said, std::string::npos) << log;
    EXPECT_EQ(log.find("osc: cannot send", said + 1), std::string::npos) << "said twice:\n" << log;
}

// Addresses as a sender makes them: control bytes, a forged log line, no end. What reaches the
// log is escaped (\xHH) and cut (80 bytes of the address), however the message fails.
struct HostileAddress {
    const char* name;
    std::string address;
    const char* types;
    std::vector<std::string> values;
    std::string shows;  // what the log line shows of it
};

class OscHostileAddresses : public testing::TestWithParam<HostileAddress> {};

void PrintTo(const HostileAddress& h, std::ostream* os) { *os << h.name; }

// Every line of a captured log: the log's own prefix, and no control byte but its end.
void expectOnlyLogLines(const std::string& log)
{
    std::size_t start = 0;
    while (start < log.size()) {
        const std::size_t end = log.find('\n', start);
        const std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_NE(line.find(" tonkel["), std::string::npos) << "a line that is not the log's: " << line;
        for (const char c : line)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                << "a control byte " << static_cast<int>(c) << " in: " << line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

TEST_P(OscHostileAddresses, ReachTheLogEscapedAndCut)
{
    const HostileAddress& c = GetParam();
    Loopback l;
    // Built by hand: liblo's sender may refuse such addresses, a sender of another kind does not.
    lo_message m = build(c.types, c.values);
    std::size_t size = 0;
    void* bytes = lo_message_serialise(m, c.address.c_str(), nullptr, &size);
    lo_message_free(m);
    ASSERT_NE(bytes, nullptr);
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(l.input.boundPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    testing::internal::CaptureStderr();
    const bool sent = ::sendto(s, bytes, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
    const bool received = sent && l.receive(1);
    const std::string log = testing::internal::GetCapturedStderr();
    ::close(s);
    std::free(bytes);
    ASSERT_TRUE(received) << l.input.summary();
    EXPECT_NE(log.find(c.shows), std::string::npos) << "wanted: " << c.shows << "\n" << log;
    expectOnlyLogLines(log);
}

const std::string kLongApp = std::string(200, 'a');  // + "/gravity": an app's reading

INSTANTIATE_TEST_SUITE_P(
    Addresses, OscHostileAddresses,
    testing::Values(
        HostileAddress{"unknown_with_escape_and_bell", "/tonkel/\x1b[31mred\x07", "f", {"1"},
                       "(the first: /tonkel/\\x1b[31mred\\x07)"},
        HostileAddress{"unknown_forging_a_line", "/x\r\n2027-01-01 00:00:00.000 tonkel[1:1] forged", "f", {"1"},
                       "(the first: /x\\x0d\\x0a2027-01-01 00:00:00.000 tonkel[1:1] forged)"},
        HostileAddress{"bad_arguments_forging_a_line", "/\n\x1b[2Jforged/gravity", "s", {"x"},
                       "osc: /\\x0a\\x1b[2Jforged/gravity: expected three finite numbers"},
        HostileAddress{"bad_arguments_cut_to_80_bytes", "/" + kLongApp + "/gravity", "s", {"x"},
                       "osc: /" + std::string(79, 'a') + "...: expected three finite numbers"},
        HostileAddress{"bad_type_cut_to_80_bytes", "/" + kLongApp + "\x1b/gravity", "b", {"xy"},
                       "osc: /" + std::string(79, 'a') + "...: argument 1 has type 'b'"},
        HostileAddress{"unknown_cut_to_80_bytes", "/" + kLongApp, "f", {"1"},
                       "(the first: /" + std::string(79, 'a') + "...)"},
        HostileAddress{"c1_control_and_bytes_no_utf8_reads", "/\xc2\x9b" "31m\xff\xfe", "f", {"1"},
                       "(the first: /\\xc2\\x9b31m\\xff\\xfe)"}),
    [](const auto& info) { return std::string(info.param.name); });

// An address that leads back to tonkel's own input on the same port: every message would
// come in, play and go out again. Refused at once when the host says so itself (a number,
// localhost, this machine's name); a name only a resolver can tell about is refused when the
// sending thread resolves it: nothing is sent, once said.
TEST(OscOut, TonkelsOwnInputIsRefused)
{
    Loopback l;  // tonkel's own input, on 127.0.0.1
    const int own = l.input.boundPort();
    const std::string port = std::to_string(own);
    char hostname[256] = "";
    gethostname(hostname, sizeof hostname - 1);
    std::vector<std::string> ownHosts{"127.0.0.1", "127.3.2.1", "localhost", "LocalHost.", "0.0.0.0",
                                      "::1",       "::",        "::ffff:127.0.0.1", hostname};
    // The addresses of this machine's own interfaces.
    ifaddrs* all = nullptr;
    ASSERT_EQ(getifaddrs(&all), 0);
    for (const ifaddrs* i = all; i; i = i->ifa_next) {
        if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
        char host[NI_MAXHOST];
        const socklen_t size = i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (getnameinfo(i->ifa_addr, size, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0 &&
            std::string(host).find('%') == std::string::npos)
            ownHosts.push_back(host);
    }
    freeifaddrs(all);
    for (const std::string& host : ownHosts) {
        OscOutput out;
        std::string error;
        EXPECT_FALSE(out.open(OscEndpoint{host, port}, error, own)) << host;
        EXPECT_NE(error.find("tonkel's own --osc-in"), std::string::npos) << host << ": " << error;
        // Another port of this machine is another program's.
        OscOutput other;
        EXPECT_TRUE(other.open(OscEndpoint{host, std::to_string(own == 65535 ? 1 : own + 1)}, error, own))
            << host << ": " << error;
    }
    // A machine elsewhere (TEST-NET-3) on the same port number is not tonkel's input.
    OscOutput elsewhere;
    std::string error;
    EXPECT_TRUE(elsewhere.open(OscEndpoint{"203.0.113.9", port}, error, own)) << error;
}

TEST(OscOut, ANameThatResolvesToTonkelsOwnInputSendsNothing)
{
    // A name of this machine that only the resolver knows: one of /etc/hosts' that is none of
    // those the host names itself (localhost, the machine's name).
    char hostname[256] = "";
    gethostname(hostname, sizeof hostname - 1);
    std::string name;
    std::ifstream hosts("/etc/hosts");
    for (std::string line; name.empty() && std::getline(hosts, line);) {
        std::istringstream words(line);
        std::string address, alias;
        if (!(words >> address) || address.rfind("127.", 0) != 0) continue;
        while (words >> alias && name.empty())
            if (alias[0] != '#' && alias.find("localhost") == std::string::npos && alias != hostname) name = alias;
    }
    if (name.empty()) GTEST_SKIP() << "/etc/hosts names this machine only as localhost or its host name";
    Loopback l;
    testing::internal::CaptureStderr();
    std::uint64_t failed = 0;
    {
        OscOutput out;
        std::string error;
        ASSERT_TRUE(out.open(OscEndpoint{name, std::to_string(l.input.boundPort())}, error, l.input.boundPort()))
            << error;
        for (int i = 0; i < 10; ++i) out.send(osc::messageOf(perf::Slider{1}));
        // The name is looked up on a thread of its own (a flush does not wait for it): every
        // message is counted as not sent once it has answered.
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (out.failed() < 10 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        failed = out.failed();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed, 10u);
    EXPECT_NE(log.find("where tonkel's own --osc-in listens"), std::string::npos) << log;
    l.input.poll();
    EXPECT_EQ(l.input.counts().messages, 0u) << "a message came back";
}

// A resolver that answers only when the test lets it (as one that never answers: a name server
// that drops the queries).
struct HeldResolver {
    struct State {
        std::promise<void> release;
        std::shared_future<void> released{release.get_future().share()};
        std::atomic<int> asked{0};
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    OscOutput::Resolver resolver() const
    {
        return [s = state](const OscEndpoint&, std::string& why) -> std::optional<std::string> {
            s->asked++;
            s->released.wait();
            why = "released";
            return std::nullopt;
        };
    }
    ~HeldResolver() { state->release.set_value(); }
};

bool waitUntil(const std::function<bool()>& done)
{
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!done() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// The end of a run (the last flush, the output let go) while the resolver has not answered:
// neither waits on it.
TEST(OscOut, TheEndOfARunNeverWaitsOnTheResolver)
{
    HeldResolver held;
    auto out = std::make_unique<OscOutput>(held.resolver());
    std::string error;
    ASSERT_TRUE(out->open(OscEndpoint{"slow.example", "9000"}, error)) << error;
    for (int i = 0; i < 10; ++i) out->send(osc::messageOf(perf::Slider{1}));
    ASSERT_TRUE(waitUntil([&] { return held.state->asked.load() == 1; }));
    EXPECT_FALSE(out->flush(60)) << "not sent, and no wait for the resolver";
    auto ended = std::async(std::launch::async, [&] { out.reset(); });
    const bool inTime = ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "the output's end waits on the resolver";
    EXPECT_EQ(held.state->asked.load(), 1);
}

// A resolver that does not answer in time: said once, and what comes meanwhile is counted as not
// sent, as for a name that does not resolve.
TEST(OscOut, ANameThatDoesNotResolveInTimeIsSaidOnce)
{
    HeldResolver held;
    testing::internal::CaptureStderr();
    std::uint64_t failed = 0;
    {
        OscOutput out(held.resolver());
        std::string error;
        ASSERT_TRUE(out.open(OscEndpoint{"slow.example", "9000"}, error)) << error;
        EXPECT_TRUE(waitUntil([&] {
            out.send(osc::messageOf(perf::Slider{1}));
            return out.failed() >= 3;
        }));
        failed = out.failed();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_GE(failed, 3u);
    const auto said = log.find("osc: cannot send to slow.example:9000: no answer from the resolver within 1.0 s");
    EXPECT_NE(said, std::string::npos) << log;
    EXPECT_EQ(log.find("osc: cannot send", said + 1), std::string::npos) << "said twice:\n" << log;
    EXPECT_EQ(held.state->asked.load(), 1) << "one look-up at a time";
}

}  // namespace
