// --spectrogram through the program: a picture beside the sound file, which it leaves as it
// would be without one.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "e2e_support.h"

namespace {

// A carrier swept by tilt, with the index at 0: a plain sine that climbs.
std::string sweepScript()
{
    std::ostringstream s;
    s << "0 slider 0\n";
    for (int i = 0; i <= 60; ++i) s << i * 0.05 << " accel " << -0.5 + i * 0.025 << " 0 -1\n";
    s << "3.2 end\n";
    return s.str();
}

std::uint32_t be32(const std::string& b, std::size_t at)
{
    return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) | static_cast<unsigned char>(b[at + 3]);
}

TEST(Spectrogram, IsWrittenBesideTheSoundWhichStaysTheSame)
{
    e2e::TempDir dir;
    const std::string script = dir.write("sweep.tks", sweepScript());
    const e2e::RunResult plain = e2e::run("tonkel", {"--script", script, "--out", dir.path("plain.wav")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const e2e::RunResult drawn = e2e::run(
        "tonkel", {"--script", script, "--out", dir.path("drawn.wav"), "--spectrogram", dir.path("drawn.png")});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(e2e::readBytes(dir.path("plain.wav")), e2e::readBytes(dir.path("drawn.wav")));
    const std::string png = e2e::readBytes(dir.path("drawn.png"));
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // 1600 columns, whatever the length, with room for the axes.
    EXPECT_GT(be32(png, 16), 1600u);
    EXPECT_LT(be32(png, 16), 1800u);
    EXPECT_GT(be32(png, 20), 300u);
    // Nothing else is left in the folder (no temporary files).
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"drawn.png", "drawn.wav", "plain.wav", "sweep.tks"}));
}

TEST(Spectrogram, NeedsARender)
{
    e2e::TempDir dir;
    const std::string script = dir.write("s.tks", "0 accel 0 0 -1\n1 end\n");
    const e2e::RunResult r = e2e::run("tonkel", {"--script", script, "--live", "--spectrogram", dir.path("x.png")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--spectrogram"), std::string::npos) << r.err;
    EXPECT_FALSE(e2e::exists(dir.path("x.png")));
}

TEST(Spectrogram, NeverOverTheSound)
{
    e2e::TempDir dir;
    const std::string script = dir.write("s.tks", "0 accel 0 0 -1\n1 end\n");
    const e2e::RunResult r = e2e::run(
        "tonkel", {"--script", script, "--out", dir.path("x.wav"), "--spectrogram", dir.path("./x.wav")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the same file"), std::string::npos) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"s.tks"});
}

}  // namespace
