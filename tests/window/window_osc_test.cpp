// Played over OSC: a session heard through a real loopback socket (liblo sending) is played
// and recorded by the window host on an offline device; the headless host renders the
// recording, and the two renders must agree byte for byte. The same session is sent on as OSC
// (--osc-out) to a liblo server of the test's own. Each side runs in a fresh process.
#include <gtest/gtest.h>

#include <cstring>

#include <lo/lo.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "lo_args.h"
#include "studio/osc_input.h"
#include "window_test_app.h"
#include "window_test_child.h"

namespace {

using namespace window_test;

struct OscSender {
    lo_address to;
    OscInput& heard;
    WindowTestApp& app;
    std::uint64_t sent = 0;

    OscSender(OscInput& input, WindowTestApp& a)
        : to(lo_address_new("127.0.0.1", std::to_string(input.boundPort()).c_str())), heard(input), app(a)
    {
    }
    ~OscSender() { lo_address_free(to); }

    // Sends one message and turns the host (its clock still) until it has taken it.
    template <class... Args>
    void send(const char* address, const char* types, Args... args)
    {
        ASSERT_GE(lo_send(to, address, types, args...), 0);
        ++sent;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (heard.counts().messages < sent) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the host never took " << address;
            app.host->turn(0.001);
        }
    }
};

// What the test's receiver heard of the host's --osc-out.
struct Heard {
    lo_server server = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    int voices = 0, touches = 0, readings = 0, soundingVoices = 0;
    long highestFinger = 0;
    Heard() { lo_server_add_method(server, nullptr, nullptr, &Heard::handler, this); }
    ~Heard() { lo_server_free(server); }
    static int handler(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self)
    {
        auto* h = static_cast<Heard*>(self);
        const std::string p = path;
        if (p == "/tonkel/voice" && std::string(types) == "fffi") {
            ++h->voices;
            if (argAt<std::int32_t>(argv[3]) == 1 && argAt<float>(argv[0]) > 0) ++h->soundingVoices;
        }
        if (p == "/tonkel/touch" && argc == 4 && types[1] == 'i') {
            ++h->touches;
            h->highestFinger = std::max<long>(h->highestFinger, argAt<std::int32_t>(argv[1]));
        }
        if (p == "/tonkel/accel") ++h->readings;
        return 0;
    }
    void drain()
    {
        while (lo_server_recv_noblock(server, 0) > 0) {
        }
    }
};

void playOverOsc(WindowTestApp& app, OscInput& input)
{
    OscSender osc(input, app);
    auto step = [&] { ASSERT_TRUE(app.settle()); };
    // A phone lying tilted, in m/s^2 with Android's signs; then tonkel's own form.
    ASSERT_NO_FATAL_FAILURE(osc.send("/accelerometer", "fff", 2.0f, -3.0f, 9.0f));
    step();
    ASSERT_NO_FATAL_FAILURE(osc.send("/tonkel/accel", "fff", 0.3f, 0.2f, -0.9f));
    step();
    // Re-centred: this is lying flat now; the next readings are taken from it.
    WindowTestApp::key(SDLK_c);
    step();
    ASSERT_NO_FATAL_FAILURE(osc.send("/accxyz", "fff", 0.1f, 0.25f, -0.95f));
    step();
    ASSERT_NO_FATAL_FAILURE(osc.send("/tonkel/touch", "sidd", "down", 1, 100.0, 150.0));
    step();
    for (int i = 1; i <= 4; ++i) {
        ASSERT_NO_FATAL_FAILURE(osc.send("/tonkel/touch", "siff", "move", 1, 100.0f + 20 * i, 150.0f + 10 * i));
        step();
    }
    ASSERT_NO_FATAL_FAILURE(osc.send("/tonkel/touch", "siff", "up", 1, 180.0f, 190.0f));
    step();
#if TONKEL_TWO_BUTTON_LAYOUT
    ASSERT_NO_FATAL_FAILURE(osc.send("/tonkel/button", "s", "sine"));
    step();
    ASSERT_NO_FATAL_FAILURE(osc.send("/tonkel/slider", "f", 2.0f));  // no slider here: said, not played
    step();
#else
    ASSERT_NO_FATAL_FAILURE(osc.send("/tonkel/switch", "s", "on"));
    step();
    ASSERT_NO_FATAL_FAILURE(osc.send("/tonkel/trigger", "s", "down"));
    step();
    ASSERT_NO_FATAL_FAILURE(osc.send("/tonkel/slider", "f", 0.75f));
    step();
    // A mouse finger and an OSC finger 1 at once: two fingers, not one.
    WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, CGPointMake(60, 80));
    step();
    ASSERT_NO_FATAL_FAILURE(osc.send("/tonkel/touch", "sidd", "down", 1, 200.0, 100.0));
    step();
    WindowTestApp::mouse(SDL_MOUSEBUTTONUP, CGPointMake(60, 80));
    ASSERT_NO_FATAL_FAILURE(osc.send("/tonkel/trigger", "s", "up"));
    step();
#endif
    ASSERT_NO_FATAL_FAILURE(osc.send("/tonkel/touch", "sidd", "down", 7, 50.0, 300.0));
    step();
    ASSERT_NO_FATAL_FAILURE(osc.send("/nowhere", "f", 1.0f));  // counted, not played
    step();
    // A sender landing finger after finger: no more than 32 down at once.
    for (int f = 100; f < 140; ++f) ASSERT_NO_FATAL_FAILURE(osc.send("/tonkel/touch", "siff", "down", f, 10.0f, 400.0f));
    step();
    EXPECT_EQ(app.window->fingersDown(), 32u);
}

TEST(WindowOscChild, Plays)
{
    if (!role()) GTEST_SKIP() << "run by WindowOsc.ARecordingOfWhatWasHeardReplaysToTheSameBytes";
    const std::string d = dir();
    if (std::string(role()) == "replay") {
        ASSERT_NO_FATAL_FAILURE(runAsMain({"tonkel", "--script", d + "/heard.tks", "--out", d + "/replay.wav"}));
        return;
    }
    std::string error;
    auto device = OfflineDevice::withFiles(std::nullopt, d + "/live.wav", error);
    ASSERT_TRUE(device) << error;
    Heard heard;
    HostOptions options;
    options.record = d + "/heard.tks";
    options.oscIn = "0";  // a free port on 127.0.0.1
    options.oscOut = "127.0.0.1:" + std::to_string(lo_server_get_port(heard.server));
    WindowTestApp& app = WindowTestApp::launched(options, device);
    auto* source = dynamic_cast<OscTiltSource*>(app.host->tiltSource());
    ASSERT_TRUE(source) << "the OSC input is the window's tilt source";
    EXPECT_EQ(source->name(), "OSC on 127.0.0.1:" + std::to_string(source->input().boundPort()));
    ASSERT_NO_FATAL_FAILURE(playOverOsc(app, source->input()));
    EXPECT_EQ(source->input().counts().unknown, 1u);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    WindowTestApp::push(quit);
    app.clock += 0.05;
    EXPECT_FALSE(app.host->turn(0));
    EXPECT_EQ(app.host->finish(), 0);
    ASSERT_TRUE(device->finish());
    // What went out: the voice at the hub's rate, the fingers as applied, the readings.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((heard.touches < 8 || heard.voices < 10) && std::chrono::steady_clock::now() < end) {
        heard.drain();
        lo_server_recv_noblock(heard.server, 50);
    }
    EXPECT_GE(heard.voices, 10);
    EXPECT_GT(heard.readings, 0);
    EXPECT_GE(heard.touches, 8);
    // OSC fingers are sent on from 500000 (ID 1), as tonkel's own input takes them; those
    // refused (the 33rd down and on) never played.
    EXPECT_GE(heard.highestFinger, 500106);
    EXPECT_LT(heard.highestFinger, 500138);
#if !TONKEL_TWO_BUTTON_LAYOUT
    EXPECT_GT(heard.soundingVoices, 0) << "the trigger was down a while";
#endif
}

TEST(WindowOsc, ARecordingOfWhatWasHeardReplaysToTheSameBytes)
{
    const std::string dir = makeDir();
    ASSERT_FALSE(dir.empty());
    const std::string child = "WindowOscChild.Plays";
    ASSERT_EQ(runChild(child, "live", dir, dir + "/live.log"), 0) << readFile(dir + "/live.log");
    const std::string script = readFile(dir + "/heard.tks");
    const std::string log = readFile(dir + "/live.log");
    ASSERT_FALSE(script.empty()) << "the recording was not written\n" << log;
    for (const char* line : {" accel ", " touch down 1000000001 ", " touch down 1000000007 ",
#if TONKEL_TWO_BUTTON_LAYOUT
                             " button sine",
#else
                             " switch on", " trigger down", " slider 0.75", " trigger up",
#endif
                             " end"})
        EXPECT_NE(script.find(line), std::string::npos) << line << "\n" << script;
#if TONKEL_TWO_BUTTON_LAYOUT
    EXPECT_NE(log.find("osc: /tonkel/slider: this layout has no slider"), std::string::npos) << log;
    EXPECT_EQ(script.find(" slider"), std::string::npos) << script;
#endif
    EXPECT_NE(log.find("tilt: OSC on 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("osc: /tonkel/touch: at most 32 fingers down at once"), std::string::npos) << log;
    EXPECT_NE(log.find("osc: messages to addresses tonkel does not know are ignored (the first: /nowhere)"),
              std::string::npos) << log;
    ASSERT_EQ(runChild(child, "replay", dir), 0) << script;
    const std::string live = readFile(dir + "/live.wav"), replay = readFile(dir + "/replay.wav");
    ASSERT_GT(live.size(), 44u * 1000);
    EXPECT_EQ(live.size(), replay.size());
    EXPECT_TRUE(live == replay) << "the replay differs from what was heard\n" << script;
    for (const char* f : {"/heard.tks", "/live.wav", "/replay.wav", "/live.log"}) std::remove((dir + f).c_str());
    rmdir(dir.c_str());
}

}  // namespace
