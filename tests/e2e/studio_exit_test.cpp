// Leaving the graph costs nobody a period: a bystander JACK client on a server of the test's
// own plays beside tonkel, played live to the end of its script and in the window closed by a
// signal, with MIDI out too (its port is a client of its own, and the audio client keeps its
// name). A client that dies active leaves the server waiting for it in the middle of a cycle:
// every other client misses that period, and the server names the one it waited for. Counted
// are the periods the server says tonkel's clients did not finish, from the moment tonkel's
// audio port goes (as it leaves the graph, or as it dies) to just after its exit: on a loaded
// machine anyone may be late now and then while playing, but a client gone cannot be.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "jack_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client that plays silence and keeps the time of every xrun the server tells it of.
class Bystander {
public:
    Bystander()
    {
        m_client = jack_client_open("bystander", JackNoStartServer, nullptr);
        if (!m_client) return;
        m_port = jack_port_register(m_client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(m_client, &Bystander::process, this);
        jack_set_xrun_callback(m_client, &Bystander::xrun, this);
        if (jack_activate(m_client) != 0) {
            jack_client_close(m_client);
            m_client = nullptr;
        }
    }
    ~Bystander()
    {
        if (!m_client) return;
        jack_deactivate(m_client);
        jack_client_close(m_client);
    }
    bool ready() const { return m_client && m_port; }
    // The xruns between `from` and `to`.
    int xrunsBetween(Clock::time_point from, Clock::time_point to)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const auto& t : m_xruns) n += t >= from && t <= to;
        return n;
    }
    // When each xrun came, in seconds from `t`.
    std::string timesAround(Clock::time_point t)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string s;
        for (const auto& x : m_xruns) s += std::to_string(std::chrono::duration<double>(x - t).count()) + " ";
        return s;
    }
    // Every client's ports, as the server lists them now.
    std::string ports() const
    {
        std::string all;
        if (const char** names = jack_get_ports(m_client, nullptr, nullptr, 0)) {
            for (std::size_t i = 0; names[i]; ++i) all += std::string(names[i]) + "\n";
            jack_free(names);
        }
        return all;
    }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto* b = static_cast<Bystander*>(self);
        std::memset(jack_port_get_buffer(b->m_port, frames), 0, frames * sizeof(float));
        return 0;
    }
    // JACK's notification thread, not the process thread: a lock is fine here.
    static int xrun(void* self)
    {
        auto* b = static_cast<Bystander*>(self);
        std::lock_guard<std::mutex> lock(b->m_mutex);
        b->m_xruns.push_back(Clock::now());
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_xruns;
};

// tonkel in the background on the test's server; its standard error in `errPath`.
pid_t start(const std::string& server, const std::vector<std::string>& args, const std::string& errPath, bool window)
{
    const std::string exe = std::string(TONKEL_BINARY_DIR) + "/tonkel";
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        if (window) {
            // Drawn off screen (asked for by name, so that it opens), in software.
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setenv("SDL_RENDER_DRIVER", "software", 1);
        }
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen(errPath.c_str(), "w", stderr)) _exit(127);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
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

TEST(StudioExit, LeavingTheGraphCostsNoOtherClientAPeriod)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "JACK's client library is not instrumented; the other builds run this";
#endif
    // A real-time server, as a musician's: without it a loaded machine's own lateness shows as
    // xruns too. 128-frame periods: a client dying active lands in a cycle at about every exit
    // (22 xruns in 20 exits before tonkel deactivated first).
    jack_test::DummyServer server(jack_test::privateServerName(), 44100, 128, true);
    e2e::TempDir logs;
    const std::string serverLog = logs.path("jackd.log");
    server.logTo(serverLog);
    if (!server.start())
        GTEST_SKIP() << "no real-time JACK server here (jackd --realtime needs root or an rtprio limit)";
    jack_test::UseServer use(server.name());
    Bystander bystander;
    ASSERT_TRUE(bystander.ready());
    e2e::TempDir dir;
    const std::string script = dir.write("short.tks", "0 accel 0.1 0 -1\n0.3 end\n");
    const std::string err = dir.path("err");

    struct Case {
        const char* what;
        bool window;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"--live", false, {"--script", script, "--live"}},
        {"--live --midi-out", false, {"--script", script, "--live", "--midi-out"}},
        {"the window", true, {}},
        {"the window --midi-out", true, {"--midi-out"}},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(::testing::Message() << c.what << ", exit " << i + 1);
            const pid_t pid = start(server.name(), c.args, err, c.window);
            // Playing: its audio client is there under its own name, whatever else it opened.
            const auto deadline = Clock::now() + 60s;
            bool playing = false;
            while (!playing && Clock::now() < deadline) {
                const std::string ports = bystander.ports();
                playing = ports.find("tonkel:outport 0") != std::string::npos;
                if (!c.args.empty() && c.args.back() == "--midi-out") playing = playing && ports.find("tonkel-midi:mpe") != std::string::npos;
                if (!playing) std::this_thread::sleep_for(20ms);
            }
            if (!playing) {
                ::kill(pid, SIGKILL);
                waitFor(pid);
                FAIL() << "tonkel did not play (tonkel:outport 0):\n"
                       << bystander.ports() << e2e::readBytes(err);
            }
            if (c.window) ::kill(pid, SIGTERM);  // closes the window in order
            // Until its audio port goes: from then on no period may wait for tonkel.
            int wstatus = 0;
            pid_t done = 0;
            while ((done = waitpid(pid, &wstatus, WNOHANG)) == 0 &&
                   bystander.ports().find("tonkel:outport 0") != std::string::npos)
                std::this_thread::sleep_for(1ms);
            const auto gone = Clock::now();
            const std::size_t logFrom = e2e::readBytes(serverLog).size();
            const int status = done == pid ? (WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus))
                                           : waitFor(pid);
            const auto ended = Clock::now();
            EXPECT_EQ(status, c.window ? 128 + SIGTERM : 0) << e2e::readBytes(err);
            // The server tells of an xrun as the cycle ends: a moment after the client went.
            std::this_thread::sleep_for(100ms);
            const std::string said = e2e::readBytes(serverLog).substr(logFrom);
            // "JackEngine::XRun: client = tonkel was not finished, state = Triggered"
            int late = 0;
            for (std::size_t at = 0; at < said.size();) {
                const std::size_t eol = std::min(said.find('\n', at), said.size());
                const std::string line = said.substr(at, eol - at);
                late += line.find("client = tonkel") != std::string::npos && line.find("not finished") != std::string::npos;
                at = eol + 1;
            }
            EXPECT_EQ(late, 0) << "xruns the bystander saw from the port's going to the exit: "
                               << bystander.xrunsBetween(gone, ended + 100ms) << " (at, in s from the exit: "
                               << bystander.timesAround(ended) << ")\nthe server:\n" << said << e2e::readBytes(err);
        }
    }
}

}  // namespace
