// OSC in under a flood, and how long a reading waits: a sender thread sends /tonkel/accel at a
// steady rate (10 000 a second by default) over loopback while this thread plays the host's
// part: a turn every 4 ms that polls the socket, and the accelerometer's delivery at its
// interval (1/60 s) through the OSC tilt source. Reports the time each poll took (what the
// main thread gives up), the memory the process holds before and after, how many readings
// arrived, how stale the delivered reading was, and the delay a reading adds beyond the wait
// for the next delivery.
//
//   tonkel-bench-osc [SECONDS [RATE]]
#include <lo/lo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv)
{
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
