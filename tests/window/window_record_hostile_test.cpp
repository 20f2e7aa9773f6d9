// Recording under hostile use: an OSC sender that holds a finger on a control and floods route
// changes cannot hold the recording back or make it grow faster than a person plays; a finger
// held on a control for long is on file as it plays and still replays to the same bytes; a
// file system that takes no more stops the recording with a message at once, the playing goes
// on, and what was played until then is kept as a script. Each runs in a fresh process.
#include <gtest/gtest.h>

#include <lo/lo.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/resource.h>

#include "performance/performance_script.h"
#include "studio/osc_input.h"
#include "window_test_app.h"
#include "window_test_child.h"

namespace {

using namespace window_test;
namespace fs = std::filesystem;

// The hidden temporary file of the recording in `dir`, as it is now.
std::string inProgress(const std::string& dir)
{
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".rec.tks.", 0) == 0) return readFile(e.path().string());
    return {};
}

std::size_t count(const std::string& text, const std::string& piece)
{
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// The point a finger holds: the slider, or in the two-button layout the Sine button.
CGPoint heldControl(const WindowTestApp& app)
{
#if TONKEL_TWO_BUTTON_LAYOUT
    return app.pointIn("sine");
#else
    return app.pointIn("slider");
#endif
}

void send(lo_address to, OscInput& heard, WindowTestApp& app, const lo_message m, const char* address)
{
    const auto before = heard.counts().messages;
    ASSERT_GE(lo_send_message(to, address, m), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (heard.counts().messages == before) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the host never took " << address;
        app.host->turn(0.001);
    }
}

TEST(WindowRecordHostileChild, Plays)
{
    if (!role()) GTEST_SKIP() << "run by the WindowRecordHostile tests";
    const std::string d = dir(), r = role();
    if (r == "replay") {
        ASSERT_NO_FATAL_FAILURE(runAsMain({"tonkel", "--script", d + "/rec.tks", "--out", d + "/replay.wav"}));
        return;
    }
    HostOptions options;
    options.record = d + "/rec.tks";
    std::shared_ptr<OfflineDevice> device;
    if (r == "held") {
        std::string error;
        device = OfflineDevice::withFiles(std::nullopt, d + "/live.wav", error);
        ASSERT_TRUE(device) << error;
    }
    if (r == "flood") options.oscIn = "0";
    if (r == "full") {
        // A file system that takes 6000 bytes of a file, as a full disk takes no more.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{6000, 6000};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    WindowTestApp& app = WindowTestApp::launched(options, device);
    auto step = [&] { ASSERT_TRUE(app.settle()); };

    if (r == "flood") {
        auto* source = dynamic_cast<OscTiltSource*>(app.host->tiltSource());
        ASSERT_TRUE(source);
        OscInput& input = source->input();
        lo_address to = lo_address_new("127.0.0.1", std::to_string(input.boundPort()).c_str());
        const CGPoint held = heldControl(app);
        lo_message down = lo_message_new();
        lo_message_add_string(down, "down");
        lo_message_add_int32(down, 1);
        lo_message_add_float(down, held.x);
        lo_message_add_float(down, held.y);
        ASSERT_NO_FATAL_FAILURE(send(to, input, app, down, "/tonkel/touch"));
        lo_message_free(down);
        // A 60 KB name is a bad message.
        lo_message huge = lo_message_new();
        lo_message_add_string(huge, std::string(60 * 1024, 'x').c_str());
        ASSERT_NO_FATAL_FAILURE(send(to, input, app, huge, "/tonkel/route"));
        lo_message_free(huge);
        EXPECT_EQ(input.counts().bad, 1u);
        // 100 route changes of 200-byte names at one instant: a second's worth is played;
        // then as many slider moves, of which all pass.
        for (int i = 0; i < 100; ++i) {
            lo_message m = lo_message_new();
            lo_message_add_string(m, (std::to_string(i) + std::string(200, 'n')).c_str());
            ASSERT_NO_FATAL_FAILURE(send(to, input, app, m, "/tonkel/route"));
            lo_message_free(m);
        }
#if !TONKEL_TWO_BUTTON_LAYOUT
        for (int i = 0; i < 100; ++i) {
            lo_message m = lo_message_new();
            lo_message_add_float(m, 0.05f * static_cast<float>(i));
            ASSERT_NO_FATAL_FAILURE(send(to, input, app, m, "/tonkel/slider"));
            lo_message_free(m);
        }
#endif
        // A second finger on the surface, moved 3000 times at one instant: a second's worth of
        // touches passes (its landing and the held finger's among them); its lift always does.
        auto touch = [&](const char* phase, float x) {
            lo_message m = lo_message_new();
            lo_message_add_string(m, phase);
            lo_message_add_int32(m, 2);
            lo_message_add_float(m, x);
            lo_message_add_float(m, 60.0f);
            send(to, input, app, m, "/tonkel/touch");
            lo_message_free(m);
        };
        ASSERT_NO_FATAL_FAILURE(touch("down", 50));
        for (int i = 0; i < 3000; ++i) ASSERT_NO_FATAL_FAILURE(touch("move", 50.0f + static_cast<float>(i % 100)));
        ASSERT_NO_FATAL_FAILURE(touch("up", 70));
        lo_address_free(to);
        // The finger stays down; a second and a half later the routes are on file.
        for (int i = 0; i < 30; ++i) step();
        const std::string now = inProgress(d);
        EXPECT_NE(now.find(" touch down 1000000001 "), std::string::npos) << now.substr(0, 2000);
        EXPECT_EQ(count(now, " route "), 20u);
#if !TONKEL_TWO_BUTTON_LAYOUT
        EXPECT_EQ(count(now, " slider "), 100u);
#endif
        EXPECT_EQ(count(now, " touch move 1000000002 "), 2400u - 2);
        EXPECT_EQ(count(now, " touch up 1000000002 "), 1u);
        EXPECT_LT(now.size(), 20u * 240 + 100u * 30 + 2400u * 45 + 4096);
    } else if (r == "held") {
        // A finger on the control for three seconds, moving, while the tilt changes.
        const CGPoint held = heldControl(app);
        WindowTestApp::finger(SDL_FINGERDOWN, 1, held);
        step();
        for (int i = 0; i < 60; ++i) {
            if (i % 10 == 0) WindowTestApp::key(i % 20 ? SDLK_LEFT : SDLK_UP);
            WindowTestApp::finger(SDL_FINGERMOTION, 1, CGPointMake(held.x + (i % 30) - 15, held.y));
            step();
            if (i == 40) {
                const std::string now = inProgress(d);
                EXPECT_NE(now.find(" touch down 2 "), std::string::npos) << "on file while the finger is down\n" << now;
                EXPECT_NE(now.find(" accel "), std::string::npos) << now;
            }
        }
        WindowTestApp::finger(SDL_FINGERUP, 1, held);
        step();
        WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, CGPointMake(100, 150));
        step();
        WindowTestApp::mouse(SDL_MOUSEBUTTONUP, CGPointMake(120, 160));
        step();
    } else if (r == "full") {
        // Tilt readings at 50 Hz, 30-odd bytes each: the limit comes after about four seconds.
        std::string said;
        const UInt64 before = app.device->framesRendered();
        for (int i = 0; i < 200; ++i) {
            if (i % 5 == 0) WindowTestApp::key(i % 10 ? SDLK_LEFT : SDLK_RIGHT);
            step();
        }
        EXPECT_GT(app.device->framesRendered(), before + 44100 * 9) << "the playing went on";
        EXPECT_EQ(app.host->overlay().recording.rfind("recording stopped: cannot write '" + d + "/rec.tks': File too large", 0), 0u)
            << app.host->overlay().recording;
        // What was played until then is a script already, in its temporary file.
        const std::string now = inProgress(d);
        EXPECT_TRUE(parsePerformanceScript(now, "rec.tks").ok()) << now.substr(now.size() > 200 ? now.size() - 200 : 0);
    }
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    WindowTestApp::push(quit);
    app.clock += 0.05;
    EXPECT_FALSE(app.host->turn(0));
    EXPECT_EQ(app.host->finish(), r == "full" ? 1 : 0);
    if (device) {
        ASSERT_TRUE(device->finish());
    }
}

TEST(WindowRecordHostile, ASenderHoldingAControlAndFloodingRoutesCannotHoldTheRecordingBack)
{
    const std::string dir = makeDir();
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(runChild("WindowRecordHostileChild.Plays", "flood", dir, dir + "/log"), 0) << readFile(dir + "/log");
    const std::string log = readFile(dir + "/log");
    EXPECT_NE(log.find("is longer than 256 bytes"), std::string::npos) << log;
    for (const char* said : {"osc: at most 20 route and interruption messages a second; the rest are dropped",
                             "osc: /tonkel/touch: at most 2400 a second; the rest are dropped"})
        EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;
    const std::string script = readFile(dir + "/rec.tks");
    auto parsed = parsePerformanceScript(script, "rec.tks");
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(count(script, " route "), 20u);
    fs::remove_all(dir);
}

TEST(WindowRecordHostile, AFingerHeldLongOnAControlIsOnFileAsItPlaysAndReplaysTheSame)
{
    const std::string dir = makeDir();
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(runChild("WindowRecordHostileChild.Plays", "held", dir), 0);
    const std::string script = readFile(dir + "/rec.tks");
    ASSERT_TRUE(parsePerformanceScript(script, "rec.tks").ok()) << script;
    // Held past a second: written as its touches, which replay through the same control.
    // (the first touchscreen finger is finger 2: the mouse is 1)
    EXPECT_NE(script.find(" touch down 2 "), std::string::npos) << script;
    EXPECT_NE(script.find(" touch up 2 "), std::string::npos) << script;
    ASSERT_EQ(runChild("WindowRecordHostileChild.Plays", "replay", dir), 0) << script;
    const std::string live = readFile(dir + "/live.wav"), replay = readFile(dir + "/replay.wav");
    ASSERT_GT(live.size(), 44u * 1000);
    EXPECT_TRUE(live == replay) << "the replay differs from what was played\n" << script;
    fs::remove_all(dir);
}

TEST(WindowRecordHostile, AFullFileSystemIsSaidAtOnceThePlayingGoesOnAndTheRecordingIsKept)
{
    const std::string dir = makeDir();
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(runChild("WindowRecordHostileChild.Plays", "full", dir, dir + "/log"), 0) << readFile(dir + "/log");
    const std::string log = readFile(dir + "/log"), target = dir + "/rec.tks";
    const std::string now = "tonkel: cannot write '" + target + "': File too large; the recording stops at ";
    const auto said = log.find(now);
    ASSERT_NE(said, std::string::npos) << log;
    EXPECT_NE(log.find("and keeps what was played until then; playing goes on", said), std::string::npos) << log;
    EXPECT_NE(log.find("tonkel: cannot write '" + target + "': File too large; '" + target +
                       "' holds what was played until "),
              std::string::npos)
        << log;
    const std::string script = readFile(target);
    auto parsed = parsePerformanceScript(script, "rec.tks");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_GT(parsed.script.events.size(), 100u);
    EXPECT_GT(parsed.script.events.back().event.time, 2.0);
    fs::remove_all(dir);
}

}  // namespace
