// Without an audio device the window still opens and plays its controls, and says there is no
// sound, and why; the application, whose audio did not start, hooks no sensor.
#include <gtest/gtest.h>

#include <string>

#include "tonkelViewController.h"
#include "window_test_app.h"
#include "window_test_child.h"

namespace {

using namespace window_test;

constexpr const char* kWhy = "no audio device in this test";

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
    EXPECT_NE(text.find("cannot initialize real-time audio!"), std::string::npos) << text;
    std::remove(log.c_str());
    rmdir(dir.c_str());
}

}  // namespace
