// Without an audio device the window still opens and plays its controls, and says there is no
// sound, and why, in full; the application, whose audio did not start, hooks no sensor; the
// readout's gate says "no sound", and the scope and the spectrum stay empty.
#include <gtest/gtest.h>

#include <string>

#include "tonkelViewController.h"
#include "window_test_app.h"
#include "window_test_child.h"

namespace {

using namespace window_test;

// As long as the message when no sound system answers.
constexpr const char* kWhy = "no audio device in this test (tried JACK, PulseAudio and ALSA); for sound, start a "
                             "JACK or PipeWire server (tools/jack-dummy.sh starts a silent one)";

TEST(WindowNoSoundChild, Opens)
{
    if (!role()) GTEST_SKIP() << "run by WindowNoSound.TheWindowOpensAndSaysWhy";
    WindowTestApp& app = WindowTestApp::launched({}, nullptr, std::string(kWhy));
    const double fc = g_fc.load();
    WindowTestApp::key(SDLK_RIGHT);
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(g_fc.load(), fc) << "no sensor may be hooked without audio";

#if TONKEL_TWO_BUTTON_LAYOUT
    const char* control = "sine";
    const char* label = "Sine";
#else
    const char* control = "trigger";
    const char* label = "release Trigger";
#endif
    WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, app.pointIn(control));
    WindowTestApp::mouse(SDL_MOUSEBUTTONUP, app.pointIn(control));
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(app.label(), label) << "the controls work without sound";

    // The warning is drawn in its own colour in the status lines under the label.
    std::vector<unsigned char> rgba;
    int w = 0, h = 0;
    std::string error;
    ASSERT_TRUE(app.host->capture(1, rgba, w, h, error)) << error;
    int warm = 0;
    for (int y = 72; y < 130; ++y)
        for (int x = 0; x < 240; ++x) {
            const unsigned char* p =
                &rgba[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
            warm += p[0] > 180 && p[1] < 150 && p[2] < 140;
        }
    EXPECT_GT(warm, 10) << "\"no sound: ...\" is not on the screen";

    // Read to its end: on as many lines as it takes beside the tilt pad, none under the pad.
    const auto warmIn = [&](int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const unsigned char* p =
                    &rgba[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
                n += p[0] > 180 && p[1] < 150 && p[2] < 140;
            }
        return n;
    };
    int linesWithWarning = 0;
    for (int top = 72; top + 15 <= 234; top += 15) linesWithWarning += warmIn(8, 240, top, top + 15) > 10;
    EXPECT_GE(linesWithWarning, 4) << "the message is cut";
    EXPECT_EQ(warmIn(240, 320, 72, 234), 0) << "the message runs under the tilt pad";

    const HostOverlay shown = app.host->overlay();
    EXPECT_TRUE(shown.scope.empty()) << "a scope with nothing playing";
    EXPECT_TRUE(shown.spectrum.empty()) << "a spectrum with nothing playing";
#if !TONKEL_TWO_BUTTON_LAYOUT
    ASSERT_FALSE(shown.readout.empty());
    EXPECT_EQ(shown.readout.back().caption, "gate");
    EXPECT_EQ(shown.readout.back().value, "no sound");
#endif
    EXPECT_EQ(app.host->finish(), 0);
}

TEST(WindowNoSound, TheWindowOpensAndSaysWhy)
{
    const std::string dir = makeDir();
    ASSERT_FALSE(dir.empty());
    // The child's log is its standard error; keep it to look for the lines.
    const std::string log = dir + "/log";
    ASSERT_EQ(runChild("WindowNoSoundChild.Opens", "run", dir, log), 0);
    const std::string text = readFile(log);
    EXPECT_NE(text.find(std::string("no sound: ") + kWhy), std::string::npos) << text;
    // The application's start-up lines of an audio that never started are not shown: "no
    // sound: ..." says it, once.
    EXPECT_EQ(text.find("Initializing Audio"), std::string::npos) << text;
    EXPECT_EQ(text.find("cannot initialize real-time audio!"), std::string::npos) << text;
    std::remove(log.c_str());
    rmdir(dir.c_str());
}

}  // namespace
