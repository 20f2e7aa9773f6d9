// What a newcomer meets first, through the programs: a render ends with one line saying what
// it wrote; --quiet leaves only that line and the errors; a name that asks for another format
// than WAV, and --list-devices with something to play, are refused before anything is written;
// a display that cannot be opened is named for what it is.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

// Lines of `text`, without their newlines.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

constexpr const char* kTouches = "0 accel 0 0 -1\n0.1 touch down 1 100 100\n0.2 touch up 1 100 100\n0.5 end\n";

// "tonkel: wrote 'PATH' (S s of sound) in T s", its numbers read back; false when it is not that.
bool readsWrote(const std::string& line, const std::string& path, double& sound, double& took)
{
    const std::string head = "tonkel: wrote '" + path + "' (";
    if (line.rfind(head, 0) != 0) return false;
    char tail[8] = {};
    return std::sscanf(line.c_str() + head.size(), "%lf s of sound) in %lf %1s", &sound, &took, tail) == 3 &&
           std::string(tail) == "s";
}

TEST(FirstRun, ARenderEndsWithOneLineNamingTheFileItsLengthAndTheTimeItTook)
{
    e2e::TempDir dir;
    const std::string script = dir.write("s.tks", kTouches);
    const std::string out = dir.path("out.wav");
    const auto r = e2e::run("tonkel", {"--script", script, "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto all = lines(r.err);
    ASSERT_FALSE(all.empty());
    double sound = 0, took = -1;
    EXPECT_TRUE(readsWrote(all.back(), out, sound, took)) << all.back();
    EXPECT_DOUBLE_EQ(sound, 0.5);
    EXPECT_GE(took, 0.0);
    // The application's own log is as it always was: a touch writes its two lines.
    EXPECT_NE(r.err.find("Touch!!!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("100.000000 100.000000"), std::string::npos) << r.err;
}

TEST(FirstRun, QuietLeavesTheLastLineAndTheErrorsOnly)
{
    e2e::TempDir dir;
    const std::string out = dir.path("out.wav");
    const auto r = e2e::run("tonkel", {"--quiet", "--script", dir.write("s.tks", kTouches), "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto all = lines(r.err);
    ASSERT_EQ(all.size(), 1u) << r.err;
    double sound = 0, took = -1;
    EXPECT_TRUE(readsWrote(all[0], out, sound, took)) << all[0];

    const auto bad = e2e::run("tonkel", {"--quiet", "--script", dir.write("bad.tks", "0 wobble\n1 end\n"), "--out",
                                         dir.path("bad.wav")});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("bad.tks:1: "), std::string::npos) << bad.err;

    const auto both = e2e::run("tonkel", {"--quiet", "--verbose", "--list-devices"});
    EXPECT_EQ(both.status, 2) << "one or the other";
}

struct OutName {
    const char* name;
    bool refused;
};

class OutExtension : public ::testing::TestWithParam<OutName> {};

TEST_P(OutExtension, AnotherFormatsNameIsRefusedBeforeAnythingIsWritten)
{
    e2e::TempDir dir;
    const std::string script = dir.write("s.tks", "0.05 end\n");
    const std::string out = dir.path(GetParam().name);
    const auto r = e2e::run("tonkel", {"--script", script, "--out", out});
    if (GetParam().refused) {
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("the render is a WAV file; name it .wav"), std::string::npos) << r.err;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"s.tks"});
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        e2e::Wav wav;
        EXPECT_TRUE(e2e::readWav(out, wav));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, OutExtension,
                         ::testing::Values(OutName{"x.mp3", true}, OutName{"x.FLAC", true}, OutName{"x.ogg", true},
                                           OutName{"x.png", true}, OutName{"take.tks", true},
                                           OutName{"x.wav", false}, OutName{"x.WAV", false},
                                           OutName{"noextension", false}, OutName{"x.take2", false},
                                           OutName{".mp3", false}),
                         [](const ::testing::TestParamInfo<OutName>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(FirstRun, ListDevicesWithSomethingToPlayIsRefused)
{
    e2e::TempDir dir;
    const std::string script = dir.write("s.tks", "0.05 end\n");
    const std::vector<std::vector<std::string>> combinations{
        {"--list-devices", "--script", script, "--out", dir.path("x.wav")},
        {"--script", script, "--live", "--list-devices"},
        {"--list-devices", "--screenshot", dir.path("x.png")},
        {"--list-devices", "--device", "system"},
    };
    for (const auto& args : combinations) {
        const auto r = e2e::run("tonkel", args);
        EXPECT_EQ(r.status, 2) << args[1];
        EXPECT_NE(r.err.find("--list-devices"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"s.tks"});
}

// A screenshot plays its script only to draw it: its one line says what it wrote, with none of
// the application's log (its audio starting, its touches) unless asked for with --verbose.
TEST(FirstRun, AScreenshotSaysWhatItWroteAndNothingElse)
{
    e2e::TempDir dir;
    const std::string script = dir.write("s.tks", kTouches);
    const std::string out = dir.path("shot.png");
    const auto r = e2e::run("tonkel", {"--screenshot", out, "--script", script});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tonkel: wrote " + out + " (640 x 960)\n");
    const auto verbose = e2e::run("tonkel", {"--screenshot", out, "--script", script, "--verbose"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("Initializing Audio"), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("Touch!!!"), std::string::npos) << verbose.err;
}

TEST(FirstRun, ADisplayThatCannotBeOpenedIsNamedNotCalledUnset)
{
    struct stat st {};
    if (stat("/tmp/.X11-unix/X99", &st) == 0) GTEST_SKIP() << "this machine has a display :99";
    // No Wayland either, and no runtime folder: the library would have said so in a line of its own.
    // (SDL's X11 start leaves an allocation of libdbus behind, which LeakSanitizer would report.)
    const auto r = e2e::run("tonkel", {}, {"DISPLAY=:99", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "SDL_VIDEODRIVER",
                                           "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tonkel: no display to open the window on (the X display ':99' cannot be opened, "
                         "WAYLAND_DISPLAY is unset)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("XDG_RUNTIME_DIR"), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;

    const auto none = e2e::run("tonkel", {}, {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "SDL_VIDEODRIVER"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("(DISPLAY is unset, WAYLAND_DISPLAY is unset)"), std::string::npos) << none.err;
}

}  // namespace
