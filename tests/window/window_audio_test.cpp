// The output devices the D key cycles through, from the live device's list, and the line
// --list-devices prints for each.
#include <gtest/gtest.h>

#include "window/window_audio.h"

namespace {

TEST(WindowAudio, OutputNamesFromTheDeviceList)
{
    const struct {
        LiveDeviceInfo device;
        const char* line;
        const char* name;
    } cases[] = {
        {{"jack", "system", 2, 2}, "jack: system (2 in, 2 out)", "system"},
        {{"alsa", "hw:HDA Intel PCH,0", 2, 8}, "alsa: hw:HDA Intel PCH,0 (2 in, 8 out)", "hw:HDA Intel PCH,0"},
        {{"pulse", "Built-in Audio (Analog Stereo)", 0, 2}, "pulse: Built-in Audio (Analog Stereo) (0 in, 2 out)",
         "Built-in Audio (Analog Stereo)"},
        {{"alsa", "USB Microphone", 1, 0}, "alsa: USB Microphone (1 in, 0 out)", ""},  // nothing to play on
        {{"jack", "", 2, 2}, "jack:  (2 in, 2 out)", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeLiveDevice(c.device), c.line);
        const auto names = outputNames({c.device});
        EXPECT_EQ(names.empty() ? "" : names[0], c.name) << c.line;
    }
    // In the order listed, the ones that cannot play left out.
    EXPECT_EQ(outputNames({cases[0].device, cases[3].device, cases[1].device}),
              (std::vector<std::string>{"system", "hw:HDA Intel PCH,0"}));
}

}  // namespace
