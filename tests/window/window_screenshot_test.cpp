// --screenshot through the command line: the window drawn without being shown, after the
// script played up to --at, in a PNG.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <UIKit/UIKit.h>

#include "window_test_child.h"
#include "window_test_png.h"

namespace {

using namespace window_test;

constexpr int kScale = 2;  // screenshots are drawn at two pixels a point

#if TONKEL_TWO_BUTTON_LAYOUT
const char* kScript = "0.5 button sine\n1 end\n";
#else
const char* kScript = "0 switch on\n0.5 slider 8\n1.0 trigger down\n2.0 trigger up\n3 end\n";
#endif

TEST(WindowScreenshotChild, Draws)
{
    if (!role()) GTEST_SKIP() << "run by WindowScreenshot.ShowsTheScriptUpToAt";
    const std::string at = role(), d = dir();
    std::string out = d + "/" + at + ".png", script = d + "/p.tks";
    std::vector<std::string> args{"tonkel", "--screenshot", out};
    if (at != "none") args.insert(args.end(), {"--script", script, "--at", at});
    ASSERT_NO_FATAL_FAILURE(runAsMain(args));
}

struct Shot {
    std::vector<unsigned char> rgba;
    int w = 0, h = 0;
};

Shot take(const std::string& dir, const std::string& at)
{
    Shot shot;
    EXPECT_EQ(runChild("WindowScreenshotChild.Draws", at, dir), 0) << at;
    const std::string png = readFile(dir + "/" + at + ".png");
    std::vector<std::uint8_t> bytes(png.begin(), png.end());
    shot.rgba = decodePng(bytes, shot.w, shot.h);
    return shot;
}

bool same(const unsigned char* a, const unsigned char* b)
{
    return std::memcmp(a, b, 3) == 0;
}

TEST(WindowScreenshot, ShowsTheScriptUpToAt)
{
    const std::string dir = makeDir();
    ASSERT_FALSE(dir.empty());
    writeFile(dir + "/p.tks", kScript);
    const Shot start = take(dir, "none"), early = take(dir, "0.5"), late = take(dir, "1.5");
    for (const Shot* s : {&start, &early, &late}) {
        ASSERT_EQ(s->w, 320 * kScale);
        ASSERT_EQ(s->h, 480 * kScale);
        ASSERT_EQ(s->rgba.size(), static_cast<size_t>(s->w) * s->h * 4);
    }
    auto px = [](const Shot& s, float x, float y) {
        return &s.rgba[(static_cast<size_t>(y * kScale) * static_cast<size_t>(s.w) +
                        static_cast<size_t>(x * kScale)) *
                       4];
    };
#if TONKEL_TWO_BUTTON_LAYOUT
    // The label's text appears once the Sine line has played.
    int differ = 0;
    for (float x = 20; x < 300; x += 1)
        for (float y = 24; y < 68; y += 1) differ += !same(px(start, x, y), px(early, x, y));
    EXPECT_GT(differ, 20);
#else
    // The switch (20, 372, 80, 40): its knob moved right when the script turned it on.
    EXPECT_FALSE(same(px(start, 26, 392), px(early, 26, 392)));
    EXPECT_TRUE(same(px(early, 26, 392), px(late, 26, 392)));
    // The slider (116, 372, 184, 40): the thumb at 8 of 10 from the 0.5 s line on.
    EXPECT_FALSE(same(px(start, 116 + 0.8f * 184, 392), px(early, 116 + 0.8f * 184, 392)));
    // The trigger (20, 420, 280, 52), pressed at 1.0 s, lights up.
    EXPECT_FALSE(same(px(early, 30, 446), px(late, 30, 446)));
#endif
    for (const char* f : {"/p.tks", "/none.png", "/0.5.png", "/1.5.png"}) std::remove((dir + f).c_str());
    rmdir(dir.c_str());
}

}  // namespace
