// tonkel-bench-latency: how soon a gesture in the window is heard, measured from outside the
// program. For each JACK setting it starts a dummy JACK server and an Xvfb of its own (private
// names), runs the window (`tonkel`) on them, listens to tonkel's left output port, and injects
// presses, drags and arrow keys with XTest at known JACK frame times. A gesture is heard at the
// first frame at the port that departs from the steady tone before it (a linear predictor
// fitted to the tone gives the expected frame). Prints median, p90 and max to the port and to
// the speaker (the port's playback latency added), beside the period.
//
//   tonkel-bench-latency [--tonkel PATH] [--trials N] [--tilt-trials N] [--config RATE/PERIOD]...
//                        [--use-server] [--gesture press|drag|tilt] [--osc]
//
// --osc runs the window with --osc-in and sends /tonkel/touch and /tonkel/accel from a phone's
// place (a UDP socket on the loopback), each trial a press, an OSC touch and an OSC tilt in
// turn, so that the three meet the same machine at the same moment.
//
// A tilt waits for the next of the accelerometer's readings, 20 ms apart, so its figures
// spread over 20 ms: its median needs more trials than a touch's (--tilt-trials).
//
// --use-server plays on the JACK server already there (PipeWire's JACK under pw-jack, say)
// instead of starting one.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <lo/lo.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <jack/jack.h>

#include "bench_rig.h"

namespace {

using namespace std::chrono_literals;

struct Config {
    unsigned rate = 0, period = 0;
};

using bench_rig::end;
using bench_rig::spawn;

std::string output(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// What the probe heard, by JACK frame time: a preallocated tape written by the process
// callback, read by the main thread behind it.
struct Tape {
    std::vector<float> frames;
    std::atomic<jack_nframes_t> base{0};
    std::atomic<bool> started{false};
    std::atomic<uint64_t> written{0};  // frames since base, contiguous
    jack_port_t* port = nullptr;
    jack_client_t* client = nullptr;
};

int process(jack_nframes_t n, void* arg)
{
    auto* tape = static_cast<Tape*>(arg);
    const jack_nframes_t t = jack_last_frame_time(tape->client);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(tape->port, n));
    if (!tape->started.load(std::memory_order_relaxed)) {
        tape->base.store(t, std::memory_order_relaxed);
        tape->started.store(true, std::memory_order_release);
    }
    const uint64_t at = (uint32_t)(t - tape->base.load(std::memory_order_relaxed));
    if (at + n <= tape->frames.size()) {
        std::memcpy(tape->frames.data() + at, in, n * sizeof(float));
        tape->written.store(at + n, std::memory_order_release);
    }
    return 0;
}

// Order-p linear predictor fitted to x by least squares (the covariance method: exact for a
// steady sum of a few sines, where the autocorrelation method's edges are not).
std::vector<double> fitPredictor(const float* x, size_t n, int p)
{
    const size_t m = (size_t)p;
    std::vector<double> R(m * m, 0.0), r(m, 0.0);
    for (size_t t = m; t < n; t++) {
        for (size_t i = 0; i < m; i++) {
            const double xi = x[t - 1 - i];
            r[i] += xi * x[t];
            for (size_t j = 0; j <= i; j++) R[i * m + j] += xi * x[t - 1 - j];
        }
    }
    double trace = 0;
    for (size_t i = 0; i < m; i++) trace += R[i * m + i];
    for (size_t i = 0; i < m; i++) R[i * m + i] += 1e-10 * trace / (double)m;
    // Cholesky, lower triangle in place.
    for (size_t j = 0; j < m; j++) {
        double d = R[j * m + j];
        for (size_t k = 0; k < j; k++) d -= R[j * m + k] * R[j * m + k];
        d = std::sqrt(std::max(d, 1e-300));
        R[j * m + j] = d;
        for (size_t i = j + 1; i < m; i++) {
            double v = R[i * m + j];
            for (size_t k = 0; k < j; k++) v -= R[i * m + k] * R[j * m + k];
            R[i * m + j] = v / d;
        }
    }
    std::vector<double> y(m), c(m);
    for (size_t i = 0; i < m; i++) {
        double v = r[i];
        for (size_t k = 0; k < i; k++) v -= R[i * m + k] * y[k];
        y[i] = v / R[i * m + i];
    }
    for (size_t i = m; i-- > 0;) {
        double v = y[i];
        for (size_t k = i + 1; k < m; k++) v -= R[k * m + i] * c[k];
        c[i] = v / R[i * m + i];
    }
    // As a[0] = 1, a[j] = -c[j-1]: the residual is x[t] + sum a[j] x[t-j].
    std::vector<double> a(m + 1, 1.0);
    for (size_t j = 1; j <= m; j++) a[j] = -c[j - 1];
    return a;
}

double residual(const std::vector<double>& a, const float* x, size_t i)
{
    double e = x[i];
    for (size_t j = 1; j < a.size(); j++) e += a[j] * x[i - j];
    return e;
}

// Frames from `at` to the first that departs from the tone before it; -1 when none did.
long departure(const Tape& tape, uint64_t at, unsigned rate)
{
    const size_t train = 4096, order = 32, look = rate / 4;
    if (at < train + order || at + look > tape.written.load()) return -1;
    const float* x = tape.frames.data();
    const auto a = fitPredictor(x + at - train, train, (int)order);
    double worst = 0, rms = 0;
    for (size_t i = at - train / 2; i < at; i++) {
        worst = std::max(worst, std::fabs(residual(a, x, i)));
        rms += (double)x[i] * x[i];
    }
    rms = std::sqrt(rms / (train / 2));
    // A tone that was not steady (a dropout under load, the last gesture still sounding) gives
    // no measure.
    if (worst > 2e-3 * rms) return -1;
    const double threshold = std::max(4 * worst, 1e-4 * rms);
    if (std::getenv("TONKEL_BENCH_VERBOSE")) {
        double after = 0;
        for (size_t i = at; i < at + look; i++) after = std::max(after, std::fabs(residual(a, x, i)));
        std::fprintf(stderr, "at %llu: rms %g, worst residual before %g, after %g\n", (unsigned long long)at, rms, worst, after);
    }
    for (size_t i = at; i < at + look; i++)
        if (std::fabs(residual(a, x, i)) > threshold) return (long)(i - at);
    return -1;
}

struct Stats {
    double median, p90, max;
};
Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty()) return {NAN, NAN, NAN};
    return {v[v.size() / 2], v[std::min(v.size() - 1, (size_t)std::ceil(0.9 * (double)v.size()) - 1)], v.back()};
}

struct Session {
    Config config;
    lo_address osc = nullptr;  // tonkel's --osc-in, with --osc
    pid_t jackd = -1, xvfb = -1, tonkel = -1;
    Display* display = nullptr;
    Tape tape;
    int winX = 0, winY = 0;
    double pointScale = 1;
    jack_nframes_t playback = 0;
};

bool startServer(Session& s, const std::string& name)
{
    return bench_rig::startDummyJack(s.jackd, name, s.config.rate, s.config.period);
}

bool startDisplay(Session& s)
{
    const std::string display = bench_rig::startXvfb(s.xvfb);
    if (display.empty()) return false;
    s.display = XOpenDisplay(display.c_str());
    return s.display != nullptr;
}

bool connectProbe(Session& s)
{
    jack_status_t status;
    s.tape.client = jack_client_open("tonkel-latency-probe", JackNoStartServer, &status);
    if (!s.tape.client) return false;
    s.config.rate = jack_get_sample_rate(s.tape.client);
    s.config.period = jack_get_buffer_size(s.tape.client);
    s.tape.frames.assign((size_t)s.config.rate * 300, 0.0f);
    s.tape.port = jack_port_register(s.tape.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(s.tape.client, process, &s.tape);
    if (jack_activate(s.tape.client) != 0) return false;
    for (int i = 0; i < 400; i++) {
        if (jack_port_t* out = jack_port_by_name(s.tape.client, "tonkel:outport 0")) {
            if (jack_connect(s.tape.client, "tonkel:outport 0", jack_port_name(s.tape.port)) != 0) return false;
            jack_latency_range_t range;
            jack_port_get_latency_range(out, JackPlaybackLatency, &range);
            s.playback = range.max;
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

bool findWindow(Session& s)
{
    for (int i = 0; i < 200; i++) {
        const std::string geo = output("xdotool search --name '^tonkel$' getwindowgeometry --shell 2>/dev/null");
        int x = -1, y = -1, w = 0;
        for (size_t at = 0; at < geo.size();) {
            const size_t eol = geo.find('\n', at);
            const std::string line = geo.substr(at, eol - at);
            at = eol == std::string::npos ? geo.size() : eol + 1;
            if (line.rfind("X=", 0) == 0) x = std::atoi(line.c_str() + 2);
            if (line.rfind("Y=", 0) == 0) y = std::atoi(line.c_str() + 2);
            if (line.rfind("WIDTH=", 0) == 0) w = std::atoi(line.c_str() + 6);
        }
        if (x >= 0 && y >= 0 && w > 0) {
            s.winX = x, s.winY = y;
            s.pointScale = w / 320.0;
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Injections by JACK frame time, after flushing everything before them.
jack_nframes_t now(Session& s) { return jack_frame_time(s.tape.client); }
uint64_t onTape(Session& s, jack_nframes_t t) { return (uint32_t)(t - s.tape.base.load()); }

void moveTo(Session& s, double px, double py)
{
    XTestFakeMotionEvent(s.display, -1, s.winX + (int)(px * s.pointScale), s.winY + (int)(py * s.pointScale), 0);
}

enum class Gesture { Press, Drag, Tilt, OscTouch, OscTilt };
const char* name(Gesture g)
{
    switch (g) {
    case Gesture::Press: return "press";
    case Gesture::Drag: return "drag";
    case Gesture::Tilt: return "tilt (arrow key)";
    case Gesture::OscTouch: return "osc touch";
    case Gesture::OscTilt: return "osc tilt";
    }
    return "?";
}

// One trial of `g`; the milliseconds to the first changed frame, or a negative number when the
// tone was not steady before it.
double trial(Session& s, Gesture g, int i, std::mt19937& rng)
{
    std::uniform_real_distribution<double> jitter(0, 8);
    const KeyCode left = XKeysymToKeycode(s.display, XK_Left), right = XKeysymToKeycode(s.display, XK_Right);
    {
        // Places on the playing surface away from the pad and the labels, each unlike the last.
        const double px = 30 + (i * 37) % 180, py = 100 + (i * 53) % 110;
        jack_nframes_t at = 0;
        if (g == Gesture::OscTouch) {
            // Not where this round's press left the offsets: that would change nothing.
            const float ox = (float)(30 + (i * 37 + 90) % 180), oy = (float)(100 + (i * 53 + 55) % 110);
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(150 + jitter(rng)));
            at = now(s);
            lo_send(s.osc, "/tonkel/touch", "siff", "down", 1, ox, oy);
            std::this_thread::sleep_for(100ms);
            lo_send(s.osc, "/tonkel/touch", "siff", "up", 1, ox, oy);
        } else if (g == Gesture::OscTilt) {
            // As the arrow keys' trials: anywhere in the 20 ms between readings.
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(150 + 2.5 * jitter(rng)));
            const float x = i % 2 ? -0.1f : 0.1f;
            at = now(s);
            lo_send(s.osc, "/tonkel/accel", "fff", x, 0.0f, -std::sqrt(1.0f - x * x));
        } else if (g == Gesture::Press) {
            moveTo(s, px, py);
            XSync(s.display, False);
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(150 + jitter(rng)));
            at = now(s);
            XTestFakeButtonEvent(s.display, 1, True, 0);
            XFlush(s.display);
            std::this_thread::sleep_for(100ms);
            XTestFakeButtonEvent(s.display, 1, False, 0);
            XSync(s.display, False);
        } else if (g == Gesture::Drag) {
            moveTo(s, px, py);
            XTestFakeButtonEvent(s.display, 1, True, 0);
            XSync(s.display, False);
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(150 + jitter(rng)));
            at = now(s);
            moveTo(s, px + 25, py + 20);
            XFlush(s.display);
            std::this_thread::sleep_for(100ms);
            XTestFakeButtonEvent(s.display, 1, False, 0);
            XSync(s.display, False);
        } else {
            // Spread over the whole 20 ms between readings: the trials' own rhythm would
            // otherwise favour some places in it.
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(150 + 2.5 * jitter(rng)));
            const KeyCode key = i % 2 ? left : right;
            at = now(s);
            XTestFakeKeyEvent(s.display, key, True, 0);
            XFlush(s.display);
            std::this_thread::sleep_for(30ms);
            XTestFakeKeyEvent(s.display, key, False, 0);
            XSync(s.display, False);
        }
        // Wait until the tape holds what followed, then look.
        const uint64_t from = onTape(s, at);
        for (int w = 0; w < 200 && s.tape.written.load() < from + s.config.rate / 4; w++)
            std::this_thread::sleep_for(10ms);
        const long frames = departure(s.tape, from, s.config.rate);
        std::this_thread::sleep_for(60ms);
        return frames >= 0 ? 1000.0 * (double)frames / s.config.rate : -1;
    }
}

std::vector<double> run(Session& s, Gesture g, int trials, std::mt19937& rng)
{
    std::vector<double> ms;
    for (int i = 0; i < trials; i++)
        if (const double t = trial(s, g, i, rng); t >= 0) ms.push_back(t);
    return ms;
}

void report(const Session& s, Gesture g, const std::vector<double>& ms, int trials)
{
    const Stats port = stats(ms);
    const double speaker = 1000.0 * s.playback / s.config.rate;
    const double period = 1000.0 * s.config.period / s.config.rate;
    std::printf("%6u/%-5u %-17s port %5.1f / %5.1f / %5.1f ms  speaker %5.1f / %5.1f / %5.1f ms  "
                "(period %.1f ms, limit %.1f median; %zu of %d heard)\n",
                s.config.rate, s.config.period, name(g), port.median, port.p90, port.max, port.median + speaker,
                port.p90 + speaker, port.max + speaker, period, period / 2, ms.size(), trials);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string tonkel;
    {
        // The program beside this one's folder: build/bench/.. is build/.
        std::string self = argv[0];
        const size_t slash = self.rfind('/');
        tonkel = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/../tonkel";
    }
    int trials = 40, tiltTrials = 0;
    bool useServer = false, osc = false;
    std::string only;
    std::vector<Config> configs;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--tonkel" && i + 1 < argc) tonkel = argv[++i];
        else if (a == "--trials" && i + 1 < argc) trials = std::max(1, std::atoi(argv[++i]));
        else if (a == "--tilt-trials" && i + 1 < argc) tiltTrials = std::max(1, std::atoi(argv[++i]));
        else if (a == "--use-server") useServer = true;
        else if (a == "--osc") osc = true;
        else if (a == "--gesture" && i + 1 < argc) only = argv[++i];
        else if (a == "--config" && i + 1 < argc) {
            Config c;
            if (std::sscanf(argv[++i], "%u/%u", &c.rate, &c.period) == 2) configs.push_back(c);
        } else {
            std::fprintf(stderr, "usage: %s [--tonkel PATH] [--trials N] [--tilt-trials N] [--config RATE/PERIOD]... [--use-server] [--gesture press|drag|tilt] [--osc]\n",
                         argv[0]);
            return 2;
        }
    }
    if (useServer) configs = {Config{}};
    if (configs.empty()) configs = {{44100, 120}, {48000, 128}, {44100, 256}};
    signal(SIGPIPE, SIG_IGN);
    std::mt19937 rng(23);
    int status = 0;
    std::printf("gesture to the first changed frame: median / p90 / max\n");
    for (size_t at = 0, attempt = 0; at < configs.size(); attempt++) {
        const Config& c = configs[at];
        Session s;
        s.config = c;
        const std::string server = "tkbench" + std::to_string(getpid());
        if (!useServer && !startServer(s, server)) {
            std::fprintf(stderr, "%s: the JACK server did not start\n", argv[0]);
            end(s.jackd);
            return 1;
        }
        bool ok = startDisplay(s);
        const std::string oscPort = std::to_string(20000 + getpid() % 20000);
        if (ok) s.tonkel = osc ? spawn({tonkel, "--osc-in", oscPort}) : spawn({tonkel});
        if (osc) s.osc = lo_address_new("127.0.0.1", oscPort.c_str());
        ok = ok && connectProbe(s) && findWindow(s);
        if (ok) {
            std::this_thread::sleep_for(1500ms);  // past the start
            // PipeWire's graph runs the quantum tonkel asked for, not the one at the probe's opening.
            s.config.period = jack_get_buffer_size(s.tape.client);
            if (osc) {
                // Interleaved: a press, an OSC touch, an OSC tilt, and again.
                const Gesture each[] = {Gesture::Press, Gesture::OscTouch, Gesture::OscTilt};
                std::vector<double> ms[3];
                const int n = std::max(trials, tiltTrials);
                for (int i = 0; i < n; i++)
                    for (int k = 0; k < 3; k++)
                        if (k == 2 || i < trials)
                            if (const double t = trial(s, each[k], i, rng); t >= 0) ms[k].push_back(t);
                for (int k = 0; k < 3; k++) report(s, each[k], ms[k], k == 2 ? n : trials);
            } else {
                for (Gesture g : {Gesture::Press, Gesture::Drag, Gesture::Tilt})
                    if (only.empty() || std::string(name(g)).rfind(only, 0) == 0) {
                        const int n = g == Gesture::Tilt && tiltTrials ? tiltTrials : trials;
                        report(s, g, run(s, g, n, rng), n);
                    }
            }
        } else if (attempt == 0) {
            std::fprintf(stderr, "%s: at %u/%u: tonkel's window or port did not come up; once more\n", argv[0],
                         c.rate, c.period);
        } else {
            std::fprintf(stderr, "%s: at %u/%u: tonkel's window or port did not come up\n", argv[0], c.rate, c.period);
            status = 1;
        }
        if (ok || attempt > 0) at++, attempt = (size_t)-1;
        if (s.osc) lo_address_free(s.osc);
        if (s.tape.client) jack_client_close(s.tape.client);
        end(s.tonkel);
        if (s.display) XCloseDisplay(s.display);
        end(s.xvfb);
        end(s.jackd);
    }
    return status;
}
