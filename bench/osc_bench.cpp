// OSC in under a flood, and how long a reading waits: a sender thread sends /tonkel/accel at a
// steady rate (10 000 a second by default) over loopback while this thread plays the host's
// part: a turn every 4 ms that polls the socket, and the accelerometer's delivery at its
// interval (1/60 s) through the OSC tilt source. Reports the time each poll took (what the
// main thread gives up), the memory the process holds before and after, how many readings
// arrived, how stale the delivered reading was, and the delay a reading adds beyond the wait
// for the next delivery.
//
//   tonkel-bench-osc [SECONDS [RATE]]
//
// With `live` first, the program itself under the flood instead: tonkel plays a script on the
// JACK server (--live --osc-in) for SECONDS quiet, then SECONDS under the flood, and the bench
// counts the server's xruns and the program's memory in each half (a JACK client of its own
// hears the xruns):
//
//   tonkel-bench-osc live [SECONDS [RATE]]
#include <jack/jack.h>
#include <lo/lo.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "studio/osc_input.h"

namespace {

using Clock = std::chrono::steady_clock;

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

long residentKiBOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Sends /tonkel/accel to `port` at `rate` for `seconds`, sweeping the tilt.
long flood(int port, double seconds, double rate)
{
    lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
    const auto start = Clock::now();
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    auto next = start;
    long sent = 0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        const double x = std::sin(static_cast<double>(sent) * 1e-3);
        lo_send(to, "/tonkel/accel", "fff", static_cast<float>(x), 0.0f, -1.0f);
        ++sent;
        next += step;
        std::this_thread::sleep_until(next);
    }
    lo_address_free(to);
    return sent;
}

std::atomic<int> g_xruns{0};

int live(double seconds, double rate)
{
    jack_client_t* client = jack_client_open("tonkel-bench-osc", JackNoStartServer, nullptr);
    if (!client) {
        std::fprintf(stderr, "no JACK server (tools/jack-dummy.sh start)\n");
        return 1;
    }
    jack_set_xrun_callback(client, [](void*) { ++g_xruns; return 0; }, nullptr);
    jack_activate(client);

    const std::string script = "/tmp/tonkel-bench-osc-" + std::to_string(getpid()) + ".tks";
    std::ofstream(script) << "0 switch on\n0.1 trigger down\n" << (seconds * 2 + 30) << " end\n";
    const int port = 20000 + getpid() % 20000;
    std::string program = TONKEL_PROGRAM, portText = std::to_string(port);
    std::vector<std::string> args{program, "--script", script, "--live", "--osc-in", portText};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        return 1;
    }
    // Playing once its ports are there.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        const char** ports = jack_get_ports(client, "^tonkel", nullptr, JackPortIsOutput);
        const bool there = ports && ports[0];
        jack_free(ports);
        if (there) break;
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "tonkel never showed its ports\n");
            kill(pid, SIGTERM);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the stream settles
    g_xruns = 0;
    const long rss0 = residentKiBOf(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const int quietXruns = g_xruns.exchange(0);
    const long rss1 = residentKiBOf(pid);
    const long sent = flood(port, seconds, rate);
    const int floodXruns = g_xruns.load();
    const long rss2 = residentKiBOf(pid);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    jack_client_close(client);
    std::remove(script.c_str());
    std::printf("tonkel --live --osc-in on JACK: %.1f s quiet, then %.1f s of %.0f messages/s (%ld sent)\n", seconds,
                seconds, rate, sent);
    std::printf("  xruns: %d quiet, %d under the flood\n", quietXruns, floodXruns);
    std::printf("  the program's resident memory: %ld KiB, %ld KiB after the quiet half, %ld KiB after the flood\n",
                rss0, rss1, rss2);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "live")
        return live(argc > 2 ? std::atof(argv[2]) : 10, argc > 3 ? std::atof(argv[3]) : 10000);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    const double rate = argc > 2 ? std::atof(argv[2]) : 10000;
    constexpr double kTurn = 0.004, kInterval = 1.0 / 60;

    auto input = std::make_unique<OscInput>();
    std::string error;
    if (!input->open(OscEndpoint{"127.0.0.1", "0"}, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const int port = input->boundPort();
    OscInput* osc = input.get();
    OscTiltSource tilt(std::move(input));

    // Each reading carries its number in x and its send time (seconds since start) in y.
    const auto start = Clock::now();
    auto since = [&](Clock::time_point t) { return std::chrono::duration<double>(t - start).count(); };
    std::atomic<long> sent{0};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
        const auto step = std::chrono::duration<double>(1.0 / rate);
        auto next = Clock::now();
        for (long i = 0; since(Clock::now()) < seconds; ++i) {
            lo_send(to, "/tonkel/accel", "ddd", static_cast<double>(i), since(Clock::now()), -1.0);
            sent = i + 1;
            next += std::chrono::duration_cast<Clock::duration>(step);
            std::this_thread::sleep_until(next);
        }
        done = true;
        lo_address_free(to);
    });

    const long rssBefore = residentKiB();
    long rssPeak = rssBefore;
    std::vector<double> pollMicros, staleness, lag;
    double nextDelivery = kInterval;
    while (!done) {
        const auto t0 = Clock::now();
        osc->poll();
        pollMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        const double now = since(Clock::now());
        if (now >= nextDelivery) {
            double x = 0, y = 0, z = 0;
            if (tilt.read(x, y, z)) {
                // How many readings behind the newest sent, and how old the one delivered is.
                staleness.push_back(static_cast<double>(sent.load()) - 1 - x);
                lag.push_back((since(Clock::now()) - y) * 1e3);
            }
            nextDelivery += kInterval;
        }
        rssPeak = std::max(rssPeak, residentKiB());
        std::this_thread::sleep_for(std::chrono::duration<double>(kTurn));
    }
    sender.join();
    const long rssAfter = residentKiB();

    std::printf("OSC flood: %.0f messages/s for %.1f s over loopback, a poll every %.0f ms, a delivery every %.1f ms\n",
                rate, seconds, kTurn * 1e3, kInterval * 1e3);
    std::printf("  sent %ld, decoded %llu (%.1f %%; the rest dropped by the kernel's socket buffer or still in it at the end)\n", sent.load(),
                static_cast<unsigned long long>(osc->counts().readings),
                100.0 * static_cast<double>(osc->counts().readings) / static_cast<double>(std::max(1L, sent.load())));
    std::printf("  poll per turn: median %.1f µs, 99th percentile %.1f µs, worst %.1f µs\n", percentile(pollMicros, 0.5),
                percentile(pollMicros, 0.99), percentile(pollMicros, 1.0));
    std::printf("  delivered reading: median %.0f, worst %.0f readings behind the newest sent; age median %.3f ms, worst %.3f ms\n",
                percentile(staleness, 0.5), percentile(staleness, 1.0), percentile(lag, 0.5), percentile(lag, 1.0));
    std::printf("  resident memory: %ld KiB before, %ld KiB at the peak, %ld KiB after\n", rssBefore, rssPeak, rssAfter);
    return 0;
}
