// Record, then replay: a session played into the window host (on an offline device, so that
// its audio clock is exact) is written as a script; the headless host renders that script, and
// the two renders must agree sample for sample, which they do only if every parameter took the
// same value at the same slice. Each side runs in a fresh process (this binary, run again), as
// the application's modules are made once per process.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "window_test_app.h"
#include "window_test_child.h"

namespace {

using namespace window_test;

// The person's session: tilt, a glide on the surface, every control, and a finger held on the
// slider while another plays the surface.
void playSession(WindowTestApp& app)
{
    auto step = [&] { ASSERT_TRUE(app.settle()); };
    WindowTestApp::key(SDLK_RIGHT), WindowTestApp::key(SDLK_UP);
    step();
    WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, CGPointMake(100, 150));
    step();
    for (int i = 1; i <= 5; ++i) {
        WindowTestApp::mouse(SDL_MOUSEMOTION, CGPointMake(100 + 20.0f * i, 150 + 10.0f * i));
        step();
    }
    WindowTestApp::mouse(SDL_MOUSEBUTTONUP, CGPointMake(200, 200));
    step();
#if TONKEL_TWO_BUTTON_LAYOUT
    for (const char* id : {"feedback", "sine"}) {
        WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, app.pointIn(id));
        step();
        WindowTestApp::mouse(SDL_MOUSEBUTTONUP, app.pointIn(id));
        step();
    }
#else
    WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, app.pointIn("switch", 0.3f));
    WindowTestApp::mouse(SDL_MOUSEBUTTONUP, app.pointIn("switch", 0.3f));
    step();
    WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, app.pointIn("trigger"));
    step();
    WindowTestApp::key(SDLK_LEFT);
    step();
    WindowTestApp::mouse(SDL_MOUSEBUTTONUP, app.pointIn("trigger"));
    step();
    WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, app.pointIn("slider", 0.2f));
    step();
    WindowTestApp::mouse(SDL_MOUSEMOTION, app.pointIn("slider", 0.7f));
    step();
    WindowTestApp::mouse(SDL_MOUSEBUTTONUP, app.pointIn("slider", 0.7f));
    step();
    // Held on the slider while a second finger plays: the tracker sees two fingers, no offset.
    WindowTestApp::finger(SDL_FINGERDOWN, 1, app.pointIn("slider", 0.5f));
    step();
    WindowTestApp::finger(SDL_FINGERDOWN, 2, CGPointMake(50, 60));
    step();
    WindowTestApp::finger(SDL_FINGERMOTION, 2, CGPointMake(70, 90));
    WindowTestApp::finger(SDL_FINGERMOTION, 1, app.pointIn("slider", 0.3f));
    step();
    WindowTestApp::finger(SDL_FINGERUP, 1, app.pointIn("slider", 0.3f));
    step();
    WindowTestApp::finger(SDL_FINGERUP, 2, CGPointMake(90, 100));
    step();
    // Pressed when the window closes: the close releases it.
    WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, app.pointIn("trigger"));
    step();
#endif
}

TEST(WindowRecordChild, Plays)
{
    if (!role()) GTEST_SKIP() << "run by WindowRecord.ReplayRendersWhatWasPlayed";
    const std::string d = dir();
    if (std::string(role()) == "replay") {
        std::string script = d + "/session.tks", out = d + "/replay.wav";
        // The host the command line picks: the headless one.
        ASSERT_NO_FATAL_FAILURE(runAsMain({"tonkel", "--script", script, "--out", out}));
        return;
    }
    std::string error;
    auto device = OfflineDevice::withFiles(std::nullopt, d + "/live.wav", error);
    ASSERT_TRUE(device) << error;
    HostOptions options;
    options.record = d + "/session.tks";
    WindowTestApp& app = WindowTestApp::launched(options, device);
    playSession(app);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    WindowTestApp::push(quit);
    app.clock += 0.05;
    EXPECT_FALSE(app.host->turn(0)) << "closing the window ends the run";
    EXPECT_EQ(app.host->finish(), 0);
    ASSERT_TRUE(device->finish());
}

TEST(WindowRecord, ReplayRendersWhatWasPlayed)
{
    const std::string dir = makeDir();
    ASSERT_FALSE(dir.empty());
    const std::string child = "WindowRecordChild.Plays";
    ASSERT_EQ(runChild(child, "live", dir), 0);
    const std::string script = readFile(dir + "/session.tks");
    ASSERT_FALSE(script.empty()) << "the recording was not written";
    EXPECT_NE(script.find(" end"), std::string::npos);
#if !TONKEL_TWO_BUTTON_LAYOUT
    // Control changes are control lines; the slider held during the two-finger play is raw
    // (the first touchscreen finger is finger 2: the mouse is 1).
    for (const char* line : {" switch on", " trigger down", " trigger up", " slider ", " touch down 2 "})
        EXPECT_NE(script.find(line), std::string::npos) << line << "\n" << script;
#else
    for (const char* line : {" button feedback", " button sine"})
        EXPECT_NE(script.find(line), std::string::npos) << line << "\n" << script;
#endif
    ASSERT_EQ(runChild(child, "replay", dir), 0) << script;
    const std::string live = readFile(dir + "/live.wav"), replay = readFile(dir + "/replay.wav");
    ASSERT_GT(live.size(), 44u * 1000);
    EXPECT_EQ(live.size(), replay.size());
    EXPECT_TRUE(live == replay) << "the replay differs from what was played";
    for (const char* f : {"/session.tks", "/live.wav", "/replay.wav"}) std::remove((dir + f).c_str());
    rmdir(dir.c_str());
}

}  // namespace
