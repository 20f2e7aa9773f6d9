// The output devices the D key cycles through, read from the live device's listing.
#include <gtest/gtest.h>

#include "window/window_audio.h"

namespace {

TEST(WindowAudio, OutputNamesFromTheDeviceListing)
{
    const struct { const char* line; const char* name; } cases[] = {
        {"jack: system (2 in, 2 out)", "system"},
        {"alsa: hw:HDA Intel PCH,0 (2 in, 8 out)", "hw:HDA Intel PCH,0"},
        {"pulse: Built-in Audio (Analog Stereo) (0 in, 2 out)", "Built-in Audio (Analog Stereo)"},
        {"alsa: USB Microphone (1 in, 0 out)", ""},  // nothing to play on
        {"garbage", ""},
        {"jack: (2 in, 2 out)", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(outputNameFromListing(c.line), c.name) << c.line;
}

}  // namespace
