// What the window shows: the controls drawn inside the rectangles the interface gives them,
// the playing surface plain between them; and the PNG the screenshot is written in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "png_writer.h"
#include "window_test_app.h"

namespace {

struct Image {
    std::vector<unsigned char> rgba;
    int width = 0, height = 0, scale = 1;
    const unsigned char* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    // The share of pixels in `rect` (points) that differ from `colour`.
    double differing(CGRect rect, const unsigned char* colour) const
    {
        int total = 0, differ = 0;
        for (int y = static_cast<int>(rect.origin.y) * scale; y < static_cast<int>(rect.origin.y + rect.size.height) * scale; ++y) {
            for (int x = static_cast<int>(rect.origin.x) * scale; x < static_cast<int>(rect.origin.x + rect.size.width) * scale; ++x) {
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
        std::memcpy(surface, image.at(150 * scale, 300 * scale), 4);
#if TONKEL_TWO_BUTTON_LAYOUT
        const char* controls[] = {"feedback", "sine"};
#else
        const char* controls[] = {"switch", "slider", "trigger"};
#endif
        for (const char* id : controls) {
            UIView* view = app.view(id);
            ASSERT_NE(view, nullptr) << id;
            EXPECT_GT(image.differing(frameInWindow(view), surface), 0.2) << id << " is not drawn in its frame";
        }
        // A band of the surface with nothing on it stays plain but for the grid lines.
        EXPECT_LT(image.differing(CGRectMake(10, 200, 300, 120), surface), 0.1);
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
                          down.at(static_cast<int>(centre.x), static_cast<int>(centre.y)), 3), 0);
    EXPECT_FALSE(static_cast<UIControl*>(button)->isHighlighted());
}

// Reads back the stored blocks of our own PNG: the rows, each behind a filter byte of 0.
std::vector<unsigned char> unpackStoredPng(const std::vector<std::uint8_t>& png, int& w, int& h)
{
    auto be32 = [&](size_t at) {
        return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
    };
    std::vector<unsigned char> idat;
    for (size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t len = be32(at);
        const std::string type(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8);
        if (type == "IHDR") w = static_cast<int>(be32(at + 8)), h = static_cast<int>(be32(at + 12));
        if (type == "IDAT") idat.insert(idat.end(), png.begin() + static_cast<long>(at) + 8, png.begin() + static_cast<long>(at + 8 + len));
        at += 12 + len;
    }
    std::vector<unsigned char> raw;
    for (size_t at = 2; at + 5 <= idat.size();) {
        const bool last = idat[at] & 1;
        const size_t n = idat[at + 1] | (idat[at + 2] << 8);
        EXPECT_EQ(n ^ 0xFFFF, static_cast<size_t>(idat[at + 3] | (idat[at + 4] << 8)));
        raw.insert(raw.end(), idat.begin() + static_cast<long>(at) + 5, idat.begin() + static_cast<long>(at + 5 + n));
        at += 5 + n;
        if (last) break;
    }
    return raw;
}

TEST(PngWriter, StoresEveryRowBehindAFilterByte)
{
    // One block, and many (a stored block holds at most 65535 bytes).
    for (const auto [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{200, 150}}) {
        std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<unsigned char>(i * 7 + 3);
        const auto png = encodePng(w, h, rgba.data());
        ASSERT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
        int rw = 0, rh = 0;
        const auto raw = unpackStoredPng(png, rw, rh);
        EXPECT_EQ(rw, w);
        EXPECT_EQ(rh, h);
        ASSERT_EQ(raw.size(), (static_cast<size_t>(w) * 4 + 1) * h);
        for (int y = 0; y < h; ++y) {
            const size_t row = static_cast<size_t>(y) * (w * 4 + 1);
            EXPECT_EQ(raw[row], 0);
            EXPECT_EQ(std::memcmp(&raw[row + 1], &rgba[static_cast<size_t>(y) * w * 4], static_cast<size_t>(w) * 4), 0);
        }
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
