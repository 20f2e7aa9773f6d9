// The program played live from a controller: a script of the switch alone played with --live
// on the JACK server CI runs, while mido's player (python3-mido over RtMidi's JACK end) plays
// a standard MIDI file into --midi-in's port. The voice tonkel sends as OSC sounds every note
// of the file at its pitch, to a cent, and every message goes on as /tonkel/midi. Without a
// server the test skips, except in CI, where it fails.
#include <gtest/gtest.h>

#include <lo/lo.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "jack_server.h"
#include "lo_args.h"

namespace {

struct Heard {
    std::mutex lock;
    std::vector<float> soundingCarriers;
    int midi = 0;
    static int handler(const char* path, const char* types, lo_arg** argv, int, lo_message, void* self)
    {
        auto* h = static_cast<Heard*>(self);
        const std::string p = path, t = types;
        std::lock_guard<std::mutex> hold(h->lock);
        if (p == "/tonkel/voice" && t == "fffi" && argAt<std::int32_t>(argv[3]) == 1)
            h->soundingCarriers.push_back(argAt<float>(argv[0]));
        if (p == "/tonkel/midi") ++h->midi;
        return 0;
    }
};

TEST(LiveStudio, AControllerPlaysTheVoiceLiveAndEveryMessageGoesOn)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "libjack's ring, which MIDI in fills, is invisible to ThreadSanitizer";
#endif
    REQUIRE_JACK();
    if (std::system("command -v mido3-play >/dev/null 2>&1") != 0) {
        if (std::getenv("CI")) FAIL() << "mido3-play is not installed (python3-mido, python3-rtmidi: tools/deps.sh)";
        GTEST_SKIP() << "mido3-play is not installed (python3-mido, python3-rtmidi)";
    }
    e2e::TempDir dir;
    const std::string fixture = std::string(TONKEL_SOURCE_DIR) + "/tests/data/controller_performance.py";
    const std::string mid = dir.path("performance.mid");
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + fixture + "' '" + mid + "'").c_str()), 0);
    // Long enough for a loaded machine to start, find the port and play the file's 2.6 s.
    const std::string script = dir.write("switch.tks", "0 switch on\n6 end\n");

    Heard heard;
    lo_server receiver = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    ASSERT_TRUE(receiver);
    // Room for seconds of messages: on two loaded cores the listener below may not run for a
    // while, and a full socket drops what comes (32 of the file's messages went so).
    const int room = 8 << 20;
    setsockopt(lo_server_get_socket_fd(receiver), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
    lo_server_add_method(receiver, nullptr, nullptr, &Heard::handler, &heard);
    std::atomic<bool> running{true};
    std::atomic<int> sent{-1};
    std::thread listener([&] {
        while (running) lo_server_recv_noblock(receiver, 10);
        while (lo_server_recv_noblock(receiver, 0) > 0) {
        }
    });
    // The sender, once the port is there: what a person starting a player by hand would do.
    std::thread sender([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (running && std::chrono::steady_clock::now() < deadline) {
            if (jack_test::commandOutput("timeout -k 1 10 jack_lsp 2>/dev/null").find("tonkel-midi-in:in") !=
                std::string::npos) {
                sent = std::system(("MIDO_BACKEND=mido.backends.rtmidi/UNIX_JACK mido3-play -q -o tonkel-midi-in:in '" +
                                    mid + "'").c_str());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto r = e2e::run("tonkel", {"--script", script, "--live", "--midi-in", "--osc-out",
                                       "127.0.0.1:" + std::to_string(lo_server_get_port(receiver))});
    running = false;
    sender.join();
    listener.join();
    lo_server_free(receiver);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("midi: MIDI in on JACK MIDI, tonkel-midi-in:in"), std::string::npos) << r.err;
    // Not the sender's status: RtMidi's JACK end (python3-rtmidi 1.4.7) now and then crashes as
    // it closes on a loaded machine ("port buffer is invalid"), after its last message. What
    // tonkel sent on counts (every message of the file, below).
    ASSERT_NE(sent.load(), -1) << "the sender never found tonkel's port\n" << r.err;

    std::lock_guard<std::mutex> hold(heard.lock);
    // The notes held long enough for the voice's 20 ms messages to catch them unbent.
    for (const int note : {60, 64, 67, 72, 62, 69}) {
        const double hz = 440 * std::pow(2.0, (note - 69) / 12.0);
        bool found = false;
        for (const float c : heard.soundingCarriers) found = found || std::fabs(1200 * std::log2(c / hz)) < 1.0;
        EXPECT_TRUE(found) << "note " << note << " (" << hz << " Hz) never sounded";
    }
    const int messages = std::atoi(jack_test::commandOutput("/usr/bin/python3 '" + fixture + "' --list | wc -l").c_str());
    EXPECT_GE(heard.midi, messages) << "every message, and the player's resets, go on as /tonkel/midi\n" << r.err;
}

}  // namespace
