// The program in a studio: a script played live (on the JACK server CI runs) while a phone's
// readings arrive as OSC, with the gestures and the voice sent on as OSC and the voice as MPE
// on a JACK MIDI port. Without a server the test skips, except in CI, where it fails.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include <cstring>
#include <lo/lo.h>

#include "e2e_support.h"
#include "jack_server.h"
#include "lo_args.h"

namespace {

// A UDP port nobody holds just now on 127.0.0.1.
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

struct Heard {
    std::atomic<int> voices{0}, soundingVoices{0}, readingsOfThePhone{0}, sliders{0};
    static int handler(const char* path, const char* types, lo_arg** argv, int, lo_message, void* self)
    {
        auto* h = static_cast<Heard*>(self);
        const std::string p = path, t = types;
        if (p == "/tonkel/voice" && t == "fffi") {
            ++h->voices;
            if (argAt<std::int32_t>(argv[3]) == 1) ++h->soundingVoices;
        }
        // The Android reading (4.903325 m/s^2 to the left) came back as tonkel's 0.5 g.
        if (p == "/tonkel/accel" && t == "fff" && std::fabs(argAt<float>(argv[0]) - 0.5f) < 1e-4f) ++h->readingsOfThePhone;
        if (p == "/tonkel/slider") ++h->sliders;
        return 0;
    }
};

TEST(LiveStudio, APhonePlaysTheTiltAndTheVoiceGoesOutAsOscAndMidi)
{
    REQUIRE_JACK();
    e2e::TempDir dir;
    const std::string script =
        dir.write("studio.tks", "0 switch on\n0.3 trigger down\n1.2 slider 4\n1.5 trigger up\n1.6 end\n");
    Heard heard;
    lo_server receiver = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    ASSERT_TRUE(receiver);
    lo_server_add_method(receiver, nullptr, nullptr, &Heard::handler, &heard);
    const int inPort = freePort();

    std::atomic<bool> running{true};
    std::thread phone([&] {
        lo_address to = lo_address_new("127.0.0.1", std::to_string(inPort).c_str());
        while (running) {
            lo_send(to, "/accelerometer", "fff", -4.903325f, 0.0f, 9.80665f);
            lo_server_recv_noblock(receiver, 10);  // a phone's pace: a reading every 10 ms or so
        }
        while (lo_server_recv_noblock(receiver, 0) > 0) {
        }
        lo_address_free(to);
    });
    std::vector<std::string> args{"--script", script, "--live", "--osc-in", std::to_string(inPort), "--osc-out",
                                  "127.0.0.1:" + std::to_string(lo_server_get_port(receiver))};
#if !defined(__SANITIZE_THREAD__)
    // (RtMidi hands JACK its messages through libjack's lock-free ring, whose ordering
    // ThreadSanitizer cannot see: every message would be a reported race.)
    args.push_back("--midi-out");
#endif
    const auto r = e2e::run("tonkel", args);
    running = false;
    phone.join();
    lo_server_free(receiver);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tilt: OSC on 127.0.0.1:" + std::to_string(inPort)), std::string::npos) << r.err;
#if !defined(__SANITIZE_THREAD__)
    EXPECT_NE(r.err.find("midi: MPE out on JACK MIDI, port tonkel"), std::string::npos) << r.err;
#endif
    EXPECT_NE(r.err.find("osc: "), std::string::npos) << r.err;
    EXPECT_GT(heard.readingsOfThePhone.load(), 0) << "the hub delivered the phone's reading";
    EXPECT_GT(heard.voices.load(), 5);
    EXPECT_GT(heard.soundingVoices.load(), 0) << "the trigger was down 1.2 s";
    EXPECT_EQ(heard.sliders.load(), 1) << "the script's slider line went out as applied";
}

// Listening on every interface, the log names the addresses a phone on the network sends to,
// with the port, one line each.
TEST(LiveStudio, OnEveryInterfaceTheLogNamesTheAddressesToTypeIntoAPhone)
{
    REQUIRE_JACK();
    bool networked = false;
    ifaddrs* all = nullptr;
    ASSERT_EQ(getifaddrs(&all), 0);
    for (const ifaddrs* i = all; i; i = i->ifa_next)
        networked |= i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) &&
                     !(i->ifa_flags & IFF_LOOPBACK);
    freeifaddrs(all);
    e2e::TempDir dir;
    const std::string script = dir.write("short.tks", "0.1 end\n");
    const std::string port = std::to_string(freePort());
    const auto r = e2e::run("tonkel", {"--script", script, "--live", "--osc-in", "0.0.0.0:" + port});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("osc: listening on 0.0.0.0:" + port + "\n"), std::string::npos) << r.err;
    const std::string named = ":" + port + " (this machine's address on ";
    if (networked) {
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    } else {
        EXPECT_NE(r.err.find("osc: this machine has no address on a network yet"), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find("osc: listening on 127.0.0.1"), std::string::npos) << "the loopback is no address for a phone";
}

}  // namespace
