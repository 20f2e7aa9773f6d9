// tonkel against a synth nobody here wrote: fluidsynth (with its General MIDI sounds) on a JACK
// server of the test's own plays tonkel's MPE out, connected before the run or by hand a second
// into it, and its pitch is measured from its own audio port in every steady stretch of the
// carrier (as /tonkel/voice tells it): within 60 cents of the carrier's magnitude, across
// glides beyond the bend's reach, a negative carrier and the channels one after another.
// TONKEL_PEER_SCRIPT=PERF.tks plays another script instead (examples/demo.tks for the figures).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jack/jack.h>
#include <lo/lo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "jack_server.h"
#include "lo_args.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// A JACK client that records one audio input, each frame at its JACK frame time.
class Tape {
public:
    Tape()
    {
        m_client = jack_client_open("peer-tape", JackNoStartServer, nullptr);
        if (!m_client) return;
        m_rate = jack_get_sample_rate(m_client);
        m_frames.assign(static_cast<std::size_t>(m_rate) * 60, 0.0f);
        m_port = jack_port_register(m_client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_client, &Tape::process, this);
        if (jack_activate(m_client) != 0) m_port = nullptr;
    }
    ~Tape()
    {
        if (!m_client) return;
        jack_deactivate(m_client);
        jack_client_close(m_client);
    }
    bool ready() const { return m_client && m_port; }
    jack_client_t* client() const { return m_client; }
    unsigned rate() const { return m_rate; }
    bool hasPort(const std::string& name) const { return jack_port_by_name(m_client, name.c_str()) != nullptr; }
    bool record(const std::string& from) { return jack_connect(m_client, from.c_str(), jack_port_name(m_port)) == 0; }
    bool connect(const std::string& from, const std::string& to) { return jack_connect(m_client, from.c_str(), to.c_str()) == 0; }
    jack_nframes_t now() const { return jack_frame_time(m_client); }
    // The frames from JACK time `from` to `to`, as far as the tape holds them.
    std::vector<float> between(jack_nframes_t from, jack_nframes_t to) const
    {
        std::vector<float> out;
        if (!m_started.load()) return out;
        const jack_nframes_t base = m_base.load();
        const std::uint64_t a = static_cast<std::uint32_t>(from - base), b = static_cast<std::uint32_t>(to - base);
        if (b <= a || b > m_written.load()) return out;
        out.assign(m_frames.begin() + static_cast<std::ptrdiff_t>(a), m_frames.begin() + static_cast<std::ptrdiff_t>(b));
        return out;
    }

private:
    static int process(jack_nframes_t n, void* self)
    {
        auto* t = static_cast<Tape*>(self);
        const jack_nframes_t at = jack_last_frame_time(t->m_client);
        if (!t->m_started.load(std::memory_order_relaxed)) {
            t->m_base.store(at);
            t->m_started.store(true);
        }
        const std::uint64_t offset = static_cast<std::uint32_t>(at - t->m_base.load(std::memory_order_relaxed));
        const auto* in = static_cast<const float*>(jack_port_get_buffer(t->m_port, n));
        if (offset + n <= t->m_frames.size()) {
            std::memcpy(t->m_frames.data() + offset, in, n * sizeof(float));
            t->m_written.store(offset + n, std::memory_order_release);
        }
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    unsigned m_rate = 44100;
    std::vector<float> m_frames;
    std::atomic<jack_nframes_t> m_base{0};
    std::atomic<bool> m_started{false};
    std::atomic<std::uint64_t> m_written{0};
};

// The voice as tonkel sends it out, each message at the JACK time it came.
struct Voices {
    struct Voice {
        jack_nframes_t at;
        double carrier;
        bool sounding;
    };
    jack_client_t* clock = nullptr;
    std::mutex mutex;
    std::vector<Voice> heard;
    static int handler(const char*, const char* types, lo_arg** argv, int, lo_message, void* self)
    {
        auto* v = static_cast<Voices*>(self);
        if (std::string(types) != "fffi") return 0;
        std::lock_guard<std::mutex> lock(v->mutex);
        v->heard.push_back({jack_frame_time(v->clock), argAt<float>(argv[0]), argAt<std::int32_t>(argv[3]) == 1});
        return 0;
    }
};

// The pitch of a stretch of sound, in Hz (YIN's difference function, its first dip below 0.15,
// refined between samples); 0 where there is none.
double pitchOf(const std::vector<float>& x, unsigned rate)
{
    const std::size_t minLag = rate / 2000, maxLag = rate / 22;
    if (x.size() < 2 * maxLag) return 0;
    const std::size_t w = x.size() - maxLag;
    std::vector<double> d(maxLag + 1, 0.0);
    for (std::size_t lag = 1; lag <= maxLag; ++lag) {
        double sum = 0;
        for (std::size_t i = 0; i < w; ++i) {
            const double e = x[i] - x[i + lag];
            sum += e * e;
        }
        d[lag] = sum;
    }
    std::vector<double> cmnd(maxLag + 1, 1.0);
    double running = 0;
    for (std::size_t lag = 1; lag <= maxLag; ++lag) {
        running += d[lag];
        cmnd[lag] = running > 0 ? d[lag] * static_cast<double>(lag) / running : 1.0;
    }
    std::size_t best = 0;
    for (std::size_t lag = minLag; lag < maxLag; ++lag)
        if (cmnd[lag] < 0.15) {
            while (lag + 1 < maxLag && cmnd[lag + 1] < cmnd[lag]) ++lag;
            best = lag;
            break;
        }
    if (best == 0) {
        best = minLag;
        for (std::size_t lag = minLag; lag < maxLag; ++lag)
            if (cmnd[lag] < cmnd[best]) best = lag;
    }
    const double a = cmnd[best - 1], b = cmnd[best], c = cmnd[best + 1];
    const double shift = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
    return rate / (static_cast<double>(best) + shift);
}

bool fileExists(const char* path)
{
    struct stat st{};
    return ::stat(path, &st) == 0;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& errPath, int stdinFd = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (stdinFd >= 0) dup2(stdinFd, 0);
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen(errPath.c_str(), "w", stderr)) _exit(127);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int waitFor(pid_t pid)
{
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

bool until(const std::function<bool()>& done, std::chrono::seconds limit = 60s)
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

double cents(double a, double b) { return 1200 * std::log2(a / b); }

// The sweep: stretches half a second long, from 30 Hz up to 1100 Hz (62 semitones: beyond one
// note's reach), down to a negative carrier (-50 Hz sounds at 50), and so on: six notes, on
// channels 2 to 7 one after another.
const char* kSweep =
    "0 accel -0.586 0 -0.81\n"
    "0.5 accel 0.943 0 -0.333\n"
    "1.0 accel -0.3 0 -0.954\n"
    "1.5 accel -0.7 0 -0.714\n"
    "2.0 accel 0.5 0 -0.866\n"
    "2.5 accel -0.9 0 -0.436\n"
    "3.0 accel -0.5786 0 -0.8156\n"
    "3.5 accel 0.657 0 -0.754\n"
    "4.0 end\n";

class FluidsynthPlaysTonkel : public ::testing::TestWithParam<bool> {};

TEST_P(FluidsynthPlaysTonkel, ItsPitchIsTheCarriersInEveryStretch)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "JACK's client library is not instrumented; the other builds run this";
#endif
    const bool late = GetParam();
    if (!fileExists("/usr/bin/fluidsynth") || !fileExists(kSoundFont)) {
        if (std::getenv("CI")) FAIL() << "fluidsynth and fluid-soundfont-gm are CI's (tools/deps.sh)";
        GTEST_SKIP() << "no fluidsynth or no FluidR3_GM (apt-get install fluidsynth fluid-soundfont-gm)";
    }
    jack_test::DummyServer server(jack_test::privateServerName(), 44100, 256);
    if (!server.start()) {
        if (std::getenv("CI")) FAIL() << "a JACK server of the test's own did not start";
        GTEST_SKIP() << "a JACK server of the test's own did not start (is jackd installed?)";
    }
    jack_test::UseServer use(server.name());
    e2e::TempDir dir;
    const char* other = std::getenv("TONKEL_PEER_SCRIPT");
    const std::string script = other ? std::string(other) : dir.write("sweep.tks", kSweep);
    // Every channel a flute: a clean tone to measure, its pitch what the note and bend ask.
    std::string commands;
    for (int c = 0; c < 16; ++c) commands += "prog " + std::to_string(c) + " 73\n";
    const std::string setup = dir.write("flute.txt", commands);

    Tape tape;
    ASSERT_TRUE(tape.ready());
    int keepOpen[2];
    ASSERT_EQ(pipe(keepOpen), 0);  // fluidsynth's shell reads this, and nothing comes
    const pid_t fluid = spawn({"fluidsynth", "-a", "jack", "-m", "jack", "-R", "0", "-C", "0", "-g", "1.0", "-o",
                               "midi.jack.id=fluid-midi", "-o", "audio.jack.autoconnect=0",
                               "-f", setup, kSoundFont},
                              dir.path("fluid.err"), keepOpen[0]);
    ::close(keepOpen[0]);
    struct Ending {
        pid_t pid;
        int pipe;
        ~Ending()
        {
            ::close(pipe);
            ::kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } ending{fluid, keepOpen[1]};
    ASSERT_TRUE(until([&] { return tape.hasPort("fluid-midi:midi_00") && tape.hasPort("fluid-midi:left"); }))
        << e2e::readBytes(dir.path("fluid.err"));
    // (One client for both when both are JACK: the MIDI one, its name.)
    ASSERT_TRUE(tape.record("fluid-midi:left"));

    Voices voices;
    voices.clock = tape.client();
    lo_server_thread receiver = lo_server_thread_new_with_proto(nullptr, LO_UDP, nullptr);
    ASSERT_TRUE(receiver);
    lo_server_thread_add_method(receiver, "/tonkel/voice", nullptr, &Voices::handler, &voices);
    lo_server_thread_start(receiver);
    std::vector<std::string> args{"tonkel", "--script", script, "--live", "--midi-skip-drums", "--osc-out",
                                  "127.0.0.1:" + std::to_string(lo_server_thread_get_port(receiver)), "--midi-out"};
    if (!late) args.push_back("fluid-midi");
    args[0] = std::string(TONKEL_BINARY_DIR) + "/tonkel";
    const pid_t tonkel = spawn(args, dir.path("tonkel.err"));
    std::optional<jack_nframes_t> connected;
    if (late) {
        // A second into the run, by hand, as a user patches it.
        const bool second = until([&] {
            std::lock_guard<std::mutex> lock(voices.mutex);
            return !voices.heard.empty() && tape.now() - voices.heard.front().at >= tape.rate();
        });
        if (second && tape.connect("tonkel-midi:mpe", "fluid-midi:midi_00")) connected = tape.now();
    }
    const int status = waitFor(tonkel);
    lo_server_thread_stop(receiver);
    lo_server_thread_free(receiver);
    const std::string log = e2e::readBytes(dir.path("tonkel.err"));
    ASSERT_EQ(status, 0) << log;
    if (late) {
        ASSERT_TRUE(connected) << "tonkel-midi:mpe to fluid-midi:midi_00\n" << log;
    }
    std::this_thread::sleep_for(200ms);  // the tape takes the last stretch's end

    // The steady stretches: the carrier within a cent of where it began, sounding, 0.3 s or more.
    const jack_nframes_t settle = tape.rate() / 8, margin = tape.rate() / 50;
    int checked = 0;
    std::vector<Voices::Voice> heard = voices.heard;
    for (std::size_t i = 0; i < heard.size();) {
        std::size_t j = i + 1;
        while (j < heard.size() && heard[j].sounding == heard[i].sounding &&
               std::fabs(cents(std::fabs(heard[j].carrier), std::fabs(heard[i].carrier))) < 1)
            ++j;
        jack_nframes_t from = heard[i].at + settle, to = heard[j - 1].at + tape.rate() / 50 - margin;
        if (connected && static_cast<std::int32_t>(*connected + settle - from) > 0) from = *connected + settle;
        const double hz = std::fabs(heard[i].carrier);
        if (heard[i].sounding && static_cast<std::int32_t>(to - from) > static_cast<std::int32_t>(tape.rate() / 8) &&
            hz > 20) {
            const double pitch = pitchOf(tape.between(from, to), tape.rate());
            if (std::getenv("TONKEL_PEER_VERBOSE"))
                std::printf("%6.2f s  carrier %8.2f Hz  fluidsynth %8.2f Hz  %+6.1f cents\n",
                            static_cast<double>(heard[i].at - heard.front().at) / tape.rate(), hz, pitch,
                            cents(pitch, hz));
            EXPECT_LT(std::fabs(cents(pitch, hz)), 60.0)
                << "the carrier " << hz << " Hz, fluidsynth " << pitch << " Hz, at "
                << static_cast<double>(heard[i].at - heard.front().at) / tape.rate() << " s\n" << log;
            ++checked;
        }
        i = j;
    }
    const int expected = other ? 1 : late ? 5 : 8;
    EXPECT_GE(checked, expected) << "steady stretches checked (" << heard.size() << " voices heard)\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Connected, FluidsynthPlaysTonkel, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ASecondIntoTheRun" : "BeforeTheRun"; });

}  // namespace
