// What the window shows: the controls drawn inside the rectangles the interface gives them,
// the playing surface plain between them; and the PNG the screenshot is written in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "visuals/png_writer.h"
#include "window_test_png.h"
#include "window/window_renderer.h"
#include "window_test_app.h"

namespace {

using window_test::decodePng;

struct Image {
    std::vector<unsigned char> rgba;
    int width = 0, height = 0, scale = 1;
    const unsigned char* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    // The share of pixels in `rect` (points) that differ from `colour`.
    double differing(CGRect rect, const unsigned char* colour) const
    {
        int total = 0, differ = 0;
        for (int y = static_cast<int>(rect.origin.y) * scale;
             y < static_cast<int>(rect.origin.y + rect.size.height) * scale; ++y) {
            for (int x = static_cast<int>(rect.origin.x) * scale;
                 x < static_cast<int>(rect.origin.x + rect.size.width) * scale; ++x) {
                ++total;
                if (std::memcmp(at(x, y), colour, 3) != 0) ++differ;
            }
        }
        return total ? static_cast<double>(differ) / total : 0;
    }
};

Image capture(WindowTestApp& app, int scale)
{
    Image image;
    image.scale = scale;
    std::string error;
    EXPECT_TRUE(app.host->capture(scale, image.rgba, image.width, image.height, error)) << error;
    return image;
}

CGRect frameInWindow(UIView* view)
{
    const CGPoint o = view->convertPointToView(CGPointMake(0, 0), nullptr);
    return CGRectMake(o.x, o.y, view->bounds().size.width, view->bounds().size.height);
}

TEST(WindowScreen, ControlsAreDrawnWhereTheInterfacePutsThem)
{
    WindowTestApp& app = WindowTestApp::launched();
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        const Image image = capture(app, scale);
        ASSERT_EQ(image.width, 320 * scale);
        ASSERT_EQ(image.height, 480 * scale);
        // The surface's own colour, between grid lines and away from everything.
        unsigned char surface[4];
        std::memcpy(surface, image.at(150 * scale, 190 * scale), 4);
#if TONKEL_TWO_BUTTON_LAYOUT
        const char* controls[] = {"feedback", "sine"};
#else
        const char* controls[] = {"switch", "slider", "trigger"};
#endif
        for (const char* id : controls) {
            UIView* view = app.view(id);
            ASSERT_NE(view, nullptr) << id;
            EXPECT_GT(image.differing(frameInWindow(view), surface), 0.15)
                << id << " is not drawn in its frame";
        }
        // The band between the host's lines and the scope has nothing on it: it stays plain
        // but for the grid lines.
        EXPECT_LT(image.differing(CGRectMake(10, 182, 230, 48), surface), 0.08);
        // The scope and the spectrum have their band above the controls.
        EXPECT_GT(image.differing(WindowRenderer::scopeRect(), surface), 0.5);
        EXPECT_GT(image.differing(WindowRenderer::spectrumRect(), surface), 0.5);
    }
}

TEST(WindowScreen, ThePressedTriggerLightsUp)
{
#if TONKEL_TWO_BUTTON_LAYOUT
    const char* id = "sine";
#else
    const char* id = "trigger";
#endif
    WindowTestApp& app = WindowTestApp::launched();
    UIView* button = app.view(id);
    const CGPoint centre = app.pointIn(id, 0.1f, 0.5f);  // clear of the title
    const Image up = capture(app, 1);
    WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, app.pointIn(id));
    ASSERT_TRUE(app.settle());
    const Image down = capture(app, 1);
    WindowTestApp::mouse(SDL_MOUSEBUTTONUP, app.pointIn(id));
    ASSERT_TRUE(app.settle());
    EXPECT_NE(std::memcmp(up.at(static_cast<int>(centre.x), static_cast<int>(centre.y)),
                          down.at(static_cast<int>(centre.x), static_cast<int>(centre.y)), 3),
              0);
    EXPECT_FALSE(static_cast<UIControl*>(button)->isHighlighted());
}

TEST(PngWriter, ReadsBackToTheSamePixels)
{
    // Noise, flat colour and a mix: every pixel comes back, and flat screens come out small.
    const struct {
        int w, h;
        unsigned char (*pixel)(size_t i, int w);
        const char* what;
        size_t maxBytes;
    } cases[] = {
        {1, 1, [](size_t, int) -> unsigned char { return 9; }, "one pixel", 100},
        {37, 5, [](size_t i, int) { return static_cast<unsigned char>((i * 2654435761u) >> 13); }, "noise",
         37 * 5 * 4 * 2},
        {300, 200, [](size_t, int) -> unsigned char { return 42; }, "flat", 300 * 200 * 4 / 100},
        {64, 64,
         [](size_t i, int w) {
             return static_cast<unsigned char>(
                 ((i / 4 / static_cast<size_t>(w)) / 8 + (i / 4 % static_cast<size_t>(w)) / 8) % 2 ? 200
                                                                                                   : 20);
         },
         "checks", 64 * 64 * 4 / 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int w = c.w, h = c.h;
        std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = c.pixel(i, w);
        const auto png = encodePng(w, h, rgba.data());
        EXPECT_LE(png.size(), c.maxBytes) << "flat colour must shrink";
        ASSERT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
        int rw = 0, rh = 0;
        const auto decoded = decodePng(png, rw, rh);
        EXPECT_EQ(rw, w);
        EXPECT_EQ(rh, h);
        EXPECT_EQ(decoded, rgba);
    }
}

TEST(PngWriter, AnUnwritablePathSaysSoAndLeavesNothing)
{
    const unsigned char pixel[4] = {1, 2, 3, 4};
    std::string error;
    EXPECT_FALSE(writePngFile("/nonexistent-folder/x.png", 1, 1, pixel, error));
    EXPECT_NE(error.find("/nonexistent-folder/x.png"), std::string::npos);
}

}  // namespace
