// A live performance against a JACK server of the test's own: Ctrl-C ends it with 130, any other
// ending signal with 128 + it and its name (the window too, writing its recording); a server
// that stops and starts again gets the sound back; one that never comes back ends the
// performance with a message saying from when it was silent, and status 3; a dozen started at
// once each play or say why.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "jack_server.h"

namespace {

using namespace std::chrono_literals;

// Variables to set (or, with no value, unset) for the program.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// tonkel running in the background on the server `server`, its standard error in a file.
class Performance {
public:
    Performance(const std::string& server, const std::vector<std::string>& args, const std::string& errPath,
                const Environment& environment = {})
        : m_errPath(errPath)
    {
        const std::string exe = std::string(TONKEL_BINARY_DIR) + "/tonkel";
        m_pid = fork();
        if (m_pid == 0) {
            setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
            for (const auto& [name, value] : environment) {
                if (value) setenv(name.c_str(), value->c_str(), 1);
                else unsetenv(name.c_str());
            }
            if (!std::freopen("/dev/null", "w", stdout) || !std::freopen(errPath.c_str(), "w", stderr)) _exit(127);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Performance()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string log() const { return e2e::readBytes(m_errPath); }
    // Waits until the log holds `text`; false after `limit` (room for a loaded machine).
    bool waitForLog(const std::string& text, std::chrono::seconds limit = 60s) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    void signal(int sig) const { ::kill(m_pid, sig); }
    int wait()
    {
        int wstatus = 0;
        while (waitpid(m_pid, &wstatus, 0) < 0) {
        }
        m_pid = -1;
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    // As wait(), but no longer than `limit`: then the program is killed, and it is -1.
    int waitWithin(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int wstatus = 0;
        while (waitpid(m_pid, &wstatus, WNOHANG) != m_pid) {
            if (std::chrono::steady_clock::now() > deadline) return -1;  // the destructor kills it
            std::this_thread::sleep_for(20ms);
        }
        m_pid = -1;
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }

private:
    std::string m_errPath;
    pid_t m_pid = -1;
};

class LiveRecovery : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        // JACK's client library now and then ends in std::terminate under ThreadSanitizer when
        // its server goes away (see the live device tests); the other builds run these.
        GTEST_SKIP() << "not under ThreadSanitizer";
#endif
        if (!server.start()) {
            if (std::getenv("CI")) FAIL() << "cannot start a JACK server (jackd, dummy driver)";
            GTEST_SKIP() << "cannot start a JACK server of the test's own (is jackd installed?)";
        }
    }

    std::string play(const std::string& script) const { return dir.write("live.tks", script); }
    // The server's ports that belong to tonkel, once it plays there (a loaded machine may take
    // long to start a program and its JACK client).
    bool tonkelPlaysOn() const
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (server.ports().find("tonkel:") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Each look is a JACK client of its own: not so often that they crowd tonkel's.
            std::this_thread::sleep_for(200ms);
        }
        return true;
    }

    e2e::TempDir dir;
    jack_test::DummyServer server{jack_test::privateServerName()};
};

TEST_F(LiveRecovery, CtrlCEndsThePerformanceWith130)
{
    Performance p(server.name(), {"--script", play("0 accel 0.2 0 -1\n600 end\n"), "--live"}, dir.path("err"));
    ASSERT_TRUE(tonkelPlaysOn()) << p.log();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 130);
    EXPECT_NE(p.log().find("tonkel: interrupted at "), std::string::npos) << p.log();
}

// Every signal that ends a run ends a live performance in order, as it ends a render: its
// message, and 128 + the signal.
class LiveSignal : public LiveRecovery, public ::testing::WithParamInterface<int> {};

TEST_P(LiveSignal, EndsThePerformanceSayingWhichAndWith128PlusIt)
{
    const int signal = GetParam();
    Performance p(server.name(), {"--script", play("0 accel 0.2 0 -1\n600 end\n"), "--live"}, dir.path("err"));
    ASSERT_TRUE(tonkelPlaysOn()) << p.log();
    p.signal(signal);
    EXPECT_EQ(p.wait(), 128 + signal) << p.log();
    const std::string says = std::string("tonkel: stopped by SIG") + sigabbrev_np(signal) + " at ";
    EXPECT_NE(p.log().find(says), std::string::npos) << says << "\n" << p.log();
}

INSTANTIATE_TEST_SUITE_P(Signals, LiveSignal, ::testing::Values(SIGTERM, SIGHUP, SIGQUIT, SIGUSR1),
                         [](const auto& info) { return std::string("SIG") + sigabbrev_np(info.param); });

TEST_F(LiveRecovery, AServerThatComesBackGetsTheSoundBack)
{
    Performance p(server.name(), {"--script", play("0 accel 0.2 0 -1\n60 end\n"), "--live"}, dir.path("err"));
    ASSERT_TRUE(tonkelPlaysOn()) << p.log();
    server.stop();
    ASSERT_TRUE(p.waitForLog("no audio device to play on")) << p.log();
    std::this_thread::sleep_for(2s);  // the server stays away a while; tonkel keeps looking
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(p.waitForLog("an audio device is there again")) << p.log();
    EXPECT_TRUE(tonkelPlaysOn()) << "the stream is back on the new server\n" << p.log();
    // Playing again: the end of the performance finds no lost sound to report.
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 130);
    EXPECT_EQ(p.log().find("no sound from"), std::string::npos) << p.log();
}

TEST_F(LiveRecovery, SoundLostForGoodEndsWithFromWhenAndStatus3)
{
    // Long enough for the loss (1.5 s without a period) to be noticed before the end, also on a
    // loaded machine where the program and its client take seconds to start.
    Performance p(server.name(), {"--script", play("0 accel 0.2 0 -1\n20 end\n"), "--live"}, dir.path("err"));
    ASSERT_TRUE(tonkelPlaysOn()) << p.log();
    server.stop();
    EXPECT_EQ(p.wait(), 3) << p.log();
    const std::string log = p.log();
    const auto at = log.find("tonkel: no sound from ");
    ASSERT_NE(at, std::string::npos) << log;
    double from = -1;
    EXPECT_EQ(std::sscanf(log.c_str() + at, "tonkel: no sound from %lf s of the performance to its end", &from), 1);
    EXPECT_GE(from, 0.0);
    EXPECT_LT(from, 20.0);
}

TEST_F(LiveRecovery, TheLibrariesKeepQuietUnlessAskedWithVerbose)
{
    server.stop();  // nothing to play on: JACK, and ALSA without a card, complain at length
    const std::string script = play("0.1 end\n");
    const char* before = std::getenv("JACK_DEFAULT_SERVER");
    const std::string kept = before ? before : "";
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    const auto listed = e2e::run("tonkel", {"--list-devices"});
    const auto quiet = e2e::run("tonkel", {"--script", script, "--live"});
    const auto verbose = e2e::run("tonkel", {"--script", script, "--live", "--verbose"});
    if (before) setenv("JACK_DEFAULT_SERVER", kept.c_str(), 1);
    else unsetenv("JACK_DEFAULT_SERVER");
    if (listed.out != "No audio devices found.\n") GTEST_SKIP() << "this machine has sound without JACK";
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(quiet.status, 2);
    // What was tried, and how to get sound.
    EXPECT_EQ(quiet.err, "tonkel: no audio device found (tried JACK, PulseAudio and ALSA); for sound, start a JACK "
                         "or PipeWire server (tools/jack-dummy.sh starts a silent one)\n");
    EXPECT_EQ(verbose.status, 2);
    EXPECT_NE(verbose.err.find("tonkel: no audio device found (tried "), std::string::npos);
    EXPECT_GT(verbose.err.size(), quiet.err.size()) << "--verbose keeps the libraries' messages";
}

TEST_F(LiveRecovery, ANameThatMatchesNothingListsTheDevicesThere)
{
    Performance p(server.name(), {"--script", play("0.1 end\n"), "--live", "--device", "nothing like it"},
                  dir.path("err"));
    EXPECT_EQ(p.wait(), 2);
    EXPECT_NE(p.log().find("tonkel: no audio device called 'nothing like it'; the devices there are: jack: system"),
              std::string::npos)
        << p.log();
}

TEST_F(LiveRecovery, TonkelsOwnClientsAreNoDevicesToPlayOn)
{
    Performance p(server.name(), {"--script", play("0 accel 0.2 0 -1\n60 end\n"), "--live"}, dir.path("err"));
    ASSERT_TRUE(tonkelPlaysOn()) << p.log();
    // Another tonkel lists the server's devices (the D key switches among the same list).
    const auto listed = [&] {
        const std::string exe = std::string(TONKEL_BINARY_DIR) + "/tonkel";
        return jack_test::commandOutput("JACK_DEFAULT_SERVER='" + server.name() + "' '" + exe +
                                        "' --list-devices 2>/dev/null");
    }();
    EXPECT_NE(listed.find("jack: system"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("jack: tonkel"), std::string::npos) << listed;
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 130);
}

TEST_F(LiveRecovery, TheLibrariesOwnWordsOnALostServerOnlyWithVerbose)
{
    for (const bool verbose : {false, true}) {
        std::vector<std::string> args{"--script", play("0 accel 0.2 0 -1\n60 end\n"), "--live"};
        if (verbose) args.push_back("--verbose");
        Performance p(server.name(), args, dir.path(verbose ? "verbose" : "err"));
        ASSERT_TRUE(tonkelPlaysOn()) << p.log();
        server.stop();
        ASSERT_TRUE(p.waitForLog("the audio stream stopped")) << p.log();
        p.signal(SIGINT);
        p.wait();
        if (verbose) {
            EXPECT_NE(p.log().find("Jack server was closed"), std::string::npos) << p.log();
        } else {
            // RtAudio's own lines start with its class's name; tonkel's words may quote an
            // error it reported ("the sound library reports: RtApiJack::...").
            const std::string log = "\n" + p.log();
            EXPECT_EQ(log.find("\nRtApi"), std::string::npos) << p.log();
            EXPECT_EQ(p.log().find("\n\n"), std::string::npos) << "no blank lines left of them\n" << p.log();
        }
        ASSERT_TRUE(server.start());
    }
}

// The window, drawn by SDL off screen (asked for by name, so that it opens), played the same way.
// Software drawing: the GL drivers SDL would load leave allocations LeakSanitizer reports.
const Environment kOffscreen{
    {"SDL_VIDEODRIVER", "offscreen"}, {"SDL_RENDER_DRIVER", "software"}, {"SDL_FRAMEBUFFER_ACCELERATION", "0"}};

TEST_F(LiveRecovery, TheWindowGetsItsSoundBackToo)
{
    Performance p(server.name(), {}, dir.path("err"), kOffscreen);
    ASSERT_TRUE(tonkelPlaysOn()) << p.log();
    server.stop();
    ASSERT_TRUE(p.waitForLog("no audio device to play on")) << p.log();
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(p.waitForLog("an audio device is there again")) << p.log();
    EXPECT_TRUE(tonkelPlaysOn()) << p.log();
    p.signal(SIGINT);  // closes the window from the terminal, as a shell reports a Ctrl-C
    EXPECT_EQ(p.wait(), 130) << p.log();
    EXPECT_NE(p.log().find("tonkel: interrupted; the window closed"), std::string::npos) << p.log();
    EXPECT_EQ(p.log().find("no sound from"), std::string::npos) << p.log();
}

TEST_F(LiveRecovery, AnyEndingSignalClosesTheWindowInOrderAndWritesTheRecording)
{
    const std::string recording = dir.path("played.tks");
    Performance p(server.name(), {"--record", recording}, dir.path("err"), kOffscreen);
    ASSERT_TRUE(tonkelPlaysOn()) << p.log();
    p.signal(SIGHUP);  // the terminal went away
    EXPECT_EQ(p.wait(), 128 + SIGHUP) << p.log();
    EXPECT_NE(p.log().find("tonkel: stopped by SIGHUP; the window closed"), std::string::npos) << p.log();
    EXPECT_NE(p.log().find("recorded to " + recording), std::string::npos) << p.log();
    EXPECT_NE(e2e::readBytes(recording).find("end"), std::string::npos);
}

TEST_F(LiveRecovery, TheWindowClosedWithoutSoundSaysFromWhenAndExits3)
{
    Performance p(server.name(), {}, dir.path("err"), kOffscreen);
    ASSERT_TRUE(tonkelPlaysOn()) << p.log();
    server.stop();
    ASSERT_TRUE(p.waitForLog("no audio device to play on")) << p.log();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 3) << p.log();
    EXPECT_NE(p.log().find("tonkel: no sound from "), std::string::npos) << p.log();
    EXPECT_NE(p.log().find("until the window closed"), std::string::npos) << p.log();
}

// A window started before its server: it says there is no sound, keeps looking, and plays as
// soon as the server comes; one that never comes ends the run as before, with nothing lost.
TEST_F(LiveRecovery, TheWindowStartedBeforeItsServerPlaysWhenItComes)
{
    server.stop();
    Performance p(server.name(), {}, dir.path("err"), kOffscreen);
    ASSERT_TRUE(p.waitForLog("no sound: ")) << p.log();
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(p.waitForLog("an audio device is there again")) << p.log();
    EXPECT_TRUE(tonkelPlaysOn()) << p.log();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 130) << p.log();
    EXPECT_EQ(p.log().find("no sound from"), std::string::npos) << p.log();
}

TEST_F(LiveRecovery, TheWindowWhoseServerNeverCameEndsAsOneThatHadNoSound)
{
    server.stop();
    Performance p(server.name(), {}, dir.path("err"), kOffscreen);
    ASSERT_TRUE(p.waitForLog("no sound: ")) << p.log();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 130) << p.log();
    EXPECT_NE(p.log().find("tonkel: interrupted; the window closed"), std::string::npos) << p.log();
    EXPECT_EQ(p.log().find("no sound from"), std::string::npos) << p.log();
}

TEST(WindowWithoutDisplay, ExitsWithStatus1AndSaysWhatToDoInstead)
{
    e2e::TempDir dir;
    Performance window("default", {}, dir.path("err"),
                       {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}});
    EXPECT_EQ(window.wait(), 1);
    EXPECT_NE(window.log().find("tonkel: no display to open the window on"), std::string::npos) << window.log();
}

}  // namespace

// Programs started together on one server (a class of players, a test run): each plays, or
// says why it cannot, and none hangs at start; each then ends on SIGTERM. Six, then twelve.
TEST_F(LiveRecovery, ManyStartedAtOnceEachPlaysOrSaysWhyAndNoneHangs)
{
    const std::string script = play("0 accel 0.2 0 -1\n600 end\n");
    for (const int count : {6, 12}) {
        SCOPED_TRACE(std::to_string(count) + " at once");
        std::vector<std::unique_ptr<Performance>> all;
        for (int i = 0; i < count; i++)
            all.push_back(std::make_unique<Performance>(server.name(), std::vector<std::string>{"--script", script, "--live"},
                                                        dir.path("err" + std::to_string(count) + "-" + std::to_string(i))));
        for (int i = 0; i < count; i++) {
            Performance& p = *all[static_cast<std::size_t>(i)];
            // Plays, or the reason there is no sound; the 60 s only guard against a hang.
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            bool said = false;
            while (!said && std::chrono::steady_clock::now() < deadline) {
                const std::string log = p.log();
                said = log.find("LiveDevice: JACK runs ") != std::string::npos ||
                       log.find("no audio device") != std::string::npos;
                if (!said) std::this_thread::sleep_for(20ms);
            }
            EXPECT_TRUE(said) << "program " << i << " neither plays nor says why\n" << p.log();
        }
        for (auto& p : all) p->signal(SIGTERM);
        for (int i = 0; i < count; i++) {
            Performance& p = *all[static_cast<std::size_t>(i)];
            const int status = p.waitWithin(60s);
            // Stopped; or no device at all (2), or none that answered in time (3: no sound).
            EXPECT_TRUE(status == 128 + SIGTERM || status == 2 || status == 3) << "program " << i << ": " << status << "\n" << p.log();
        }
    }
}
