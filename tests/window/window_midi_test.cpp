// A controller played into the window by a real sender: mido's player (python3-mido, over
// RtMidi's JACK end) plays a standard MIDI file (notes, legato, bends on channel 1 and on an
// MPE member channel, CC 74, pressure) into --midi-in's port on a JACK server of the test's
// own. The window host runs on an offline device (its audio clock is the test's), records,
// and then the headless host renders the recording: the two must agree sample for sample. The
// carrier the voice played after every turn is checked against the notes the recording holds,
// to a cent, and the recording holds every channel message the file sent, in its order.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jack_server.h"
#include "window_test_app.h"
#include "window_test_child.h"

namespace {

using namespace window_test;

const std::string kFixture = std::string(TONKEL_SOURCE_DIR) + "/tests/data/controller_performance.py";

bool haveSender() { return std::system("command -v mido3-play >/dev/null 2>&1") == 0; }

// Starts `command` under the shell; its process id.
pid_t start(const std::string& command)
{
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    return posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 ? pid : -1;
}

// The channel messages of the script's midi lines, each with its time, in the file's order.
struct Played {
    double time;
    std::vector<int> bytes;
};
std::vector<Played> midiLines(const std::string& script)
{
    std::vector<Played> out;
    std::istringstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double t = 0;
        std::string word;
        if (!(fields >> t >> word) || word != "midi") continue;
        Played p{t, {}};
        for (int b; fields >> b;) p.bytes.push_back(b);
        out.push_back(p);
    }
    return out;
}

TEST(WindowMidiChild, Plays)
{
    if (!role()) GTEST_SKIP() << "run by WindowMidi.AControllerPlayedLiveReplaysToTheSameSamplesAndItsNotes";
    const std::string d = dir();
    if (std::string(role()) == "replay") {
        ASSERT_NO_FATAL_FAILURE(runAsMain({"tonkel", "--script", d + "/session.tks", "--out", d + "/replay.wav"}));
        return;
    }
    std::string error;
    auto device = OfflineDevice::withFiles(std::nullopt, d + "/live.wav", error);
    ASSERT_TRUE(device) << error;
    HostOptions options;
    options.record = d + "/session.tks";
    options.midiIn = "";
    WindowTestApp& app = WindowTestApp::launched(options, device);
    ASSERT_TRUE(app.settle());
#if !TONKEL_TWO_BUTTON_LAYOUT
    // The switch on: the notes gate the voice, as a keyboard's keys would.
    WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, app.pointIn("switch", 0.3f));
    WindowTestApp::mouse(SDL_MOUSEBUTTONUP, app.pointIn("switch", 0.3f));
    ASSERT_TRUE(app.settle());
#endif
    const pid_t sender = start("MIDO_BACKEND=mido.backends.rtmidi/UNIX_JACK exec mido3-play -q -o tonkel-midi-in:in '" +
                               d + "/performance.mid'");
    ASSERT_GT(sender, 0);
    // The voice after every turn: the test's clock moves 5 ms a turn (the audio at least a
    // slice), the sender on the wall clock; whatever came meanwhile is played at the turn's
    // time, and recorded at it.
    std::string carriers;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(sender, &status, WNOHANG) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the sender never finished";
        app.clock += 0.005;
        // The time this turn gives what it plays: the audio clock as the turn begins.
        const double at = app.host->audioTime();
        ASSERT_TRUE(app.host->turn(0));
        UIApplicationVoiceState voice;
        ASSERT_TRUE(UIApplicationReadVoice(&voice));
        char line[64];
        std::snprintf(line, sizeof line, "%.17g %.17g\n", at, voice.carrier);
        carriers += line;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Not its status: RtMidi's JACK end (python3-rtmidi 1.4.7) now and then crashes as it
    // closes on a loaded machine ("port buffer is invalid"), after its last message. What the
    // recording holds counts (the parent checks every message of the file is there, in order).
    (void)status;
    // What the last period brought.
    for (int i = 0; i < 20; ++i) {
        app.clock += 0.005;
        ASSERT_TRUE(app.host->turn(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    writeFile(d + "/carriers.txt", carriers);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    WindowTestApp::push(quit);
    app.clock += 0.05;
    EXPECT_FALSE(app.host->turn(0));
    EXPECT_EQ(app.host->finish(), 0);
    ASSERT_TRUE(device->finish());
}

TEST(WindowMidi, AControllerPlayedLiveReplaysToTheSameSamplesAndItsNotes)
{
    if (TONKEL_TWO_BUTTON_LAYOUT) GTEST_SKIP() << "one layout is enough for the sender's run";
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "libjack's ring, which MIDI in fills, is invisible to ThreadSanitizer";
#endif
    REQUIRE_JACKD();
    if (!haveSender()) {
        if (std::getenv("CI")) FAIL() << "mido3-play is not installed (python3-mido, python3-rtmidi: tools/deps.sh)";
        GTEST_SKIP() << "mido3-play is not installed (python3-mido, python3-rtmidi)";
    }
    const std::string dir = makeDir();
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + kFixture + "' '" + dir + "/performance.mid'").c_str()), 0);
    // Long periods, as for the other JACK MIDI tests: a client that the loaded machine keeps
    // from its period loses that period's events (the sender's bends went missing at 120 frames).
    jack_test::DummyServer server(jack_test::privateServerName(), 44100, 4096);
    ASSERT_TRUE(server.start()) << "a JACK server of the test's own did not start";
    {
        jack_test::UseServer use(server.name());
        // The child plays on this /dev/shm's server: it must not make one of its own.
        unsetenv("TONKEL_TEST_OWN_SHM");
        ASSERT_EQ(runChild("WindowMidiChild.Plays", "live", dir), 0);
    }
    const std::string script = readFile(dir + "/session.tks");
    ASSERT_FALSE(script.empty()) << "the recording was not written";

    // Every message the file holds, in its order (the player's resets around it aside).
    const std::vector<Played> played = midiLines(script);
    std::vector<std::vector<int>> notes;
    for (const Played& p : played) {
        const int kind = p.bytes.at(0) & 0xF0;
        const bool reset = kind == 0xB0 && (p.bytes.at(1) == 121 || p.bytes.at(1) == 123);
        if (!reset) notes.push_back(p.bytes);
    }
    std::vector<std::vector<int>> sent;
    std::istringstream list(jack_test::commandOutput("/usr/bin/python3 '" + kFixture + "' --list"));
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::vector<int> bytes;
        for (int b; fields >> b;) bytes.push_back(b);
        sent.push_back(bytes);
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(notes, sent) << script;

    // The carrier after every turn: the note held last, with its channel's bend (channel 1
    // bends 2 semitones, the members 48 and channel 1's too); else the tilt's (lying flat).
    std::istringstream carriers(readFile(dir + "/carriers.txt"));
    std::size_t next = 0, checked = 0;
    double worst = 0;
    std::vector<std::pair<int, int>> held;  // channel, note
    int bend[16];
    std::fill(std::begin(bend), std::end(bend), 8192);
    for (double t = 0, hz = 0; carriers >> t >> hz;) {
        for (; next < played.size() && played[next].time <= t; ++next) {
            const auto& b = played[next].bytes;
            const int kind = b[0] & 0xF0, channel = b[0] & 0x0F;
            if (kind == 0x90 && b[2] > 0) held.emplace_back(channel, b[1]);
            if (kind == 0x80 || (kind == 0x90 && b[2] == 0) || (kind == 0xB0 && b[1] == 123))
                std::erase_if(held, [&](auto h) { return h.first == channel && (kind == 0xB0 || h.second == b[1]); });
            if (kind == 0xE0) bend[channel] = b[1] | (b[2] << 7);
        }
        double want = 440;
        if (!held.empty()) {
            const auto [channel, note] = held.back();
            double semitones = (bend[0] - 8192) / 8192.0 * 2;
            if (channel != 0) semitones += (bend[channel] - 8192) / 8192.0 * 48;
            want = 440 * std::pow(2.0, (note + semitones - 69) / 12);
            ++checked;
        }
        ASSERT_NEAR(1200 * std::log2(hz / want), 0, 1.0) << "at " << t << " s: " << hz << " Hz, the notes say " << want;
        worst = std::max(worst, std::fabs(1200 * std::log2(hz / want)));
    }
    EXPECT_GT(checked, 100u) << "turns with a note held";
    std::printf("%zu messages played and recorded; the carrier checked at %zu turns with a note held, "
                "at most %.3g cents off\n", notes.size(), checked, worst);

    ASSERT_EQ(runChild("WindowMidiChild.Plays", "replay", dir), 0) << script;
    const std::string live = readFile(dir + "/live.wav"), replay = readFile(dir + "/replay.wav");
    ASSERT_GT(live.size(), 44u * 1000);
    EXPECT_EQ(live.size(), replay.size());
    EXPECT_TRUE(live == replay) << "the replay differs from what was played";
    for (const char* f : {"/session.tks", "/live.wav", "/replay.wav", "/carriers.txt", "/performance.mid"})
        std::remove((dir + f).c_str());
    rmdir(dir.c_str());
}

}  // namespace
