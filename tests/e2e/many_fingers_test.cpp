// Thousands of fingers held at once through the program: the run finishes, and the fingers the
// voice ignores (more than one down) change nothing in the sound.
#include <sstream>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

// 8000 fingers land at t = 0 and lift in a scrambled order, finger 1 last; then finger 1 glides
// alone. Only the events with a single finger set the offsets, so the sound is that of finger 1
// by itself.
TEST(ManyFingers, EightThousandAtOnceSoundAsTheOneLeft)
{
    constexpr int kFingers = 8000;
    std::ostringstream crowd;
    crowd << "0 accel 0.1 0.2 -0.97\n";
    for (int f = 1; f <= kFingers; ++f) crowd << "0 touch down " << f << " " << 1 + f % 300 << " " << 1 + f % 299 << "\n";
    for (int i = 1; i < kFingers; ++i) {
        const int f = (i * 4099) % (kFingers - 1) + 2;  // 2 .. kFingers, each once
        crowd << "0.1 touch " << (i % 5 == 0 ? "cancel " : "up ") << f << " 7 9\n";
    }
    const std::string glide = "0.5 touch move 1 120 200\n0.6 touch move 1 140 60\n0.75 touch up 1 140 60\n1 end\n";
    crowd << glide;
    const std::string alone = "0 accel 0.1 0.2 -0.97\n0 touch down 1 2 2\n" + glide;

    e2e::TempDir dir;
    const auto many = e2e::run("tonkel", {"--script", dir.write("many.tks", crowd.str()), "--out", dir.path("many.wav")});
    ASSERT_EQ(many.status, 0) << many.err.substr(0, 2000);
    const auto one = e2e::run("tonkel", {"--script", dir.write("one.tks", alone), "--out", dir.path("one.wav")});
    ASSERT_EQ(one.status, 0) << one.err.substr(0, 2000);
    e2e::Wav wav;
    ASSERT_TRUE(e2e::readWav(dir.path("many.wav"), wav));
    EXPECT_EQ(wav.frames(), 44100);
    EXPECT_TRUE(e2e::readBytes(dir.path("many.wav")) == e2e::readBytes(dir.path("one.wav")))
        << "the crowd of fingers changed the sound";
}

}  // namespace
