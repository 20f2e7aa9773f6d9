// tonkel-bench-window: what the window costs and how soon it starts, beside a bare SDL2 window
// (tonkel-bench-bare-window) in the same run. It starts a dummy JACK server (44100/120) and an
// Xvfb of its own, and measures from outside the programs:
//   - start to the first drawn frame (the window's middle pixel no longer the root's black),
//     for the bare window and tonkel's;
//   - start to the first sound at tonkel's JACK port (the first sample not zero), for the
//     window and for --live;
//   - idle (sounding, no input): the process's CPU, % of one core, and the frames presented a
//     second (X damage events on the window);
//   - a drag held over the playing surface: frames a second and the main thread's CPU a frame.
//
//   tonkel-bench-window [--tonkel PATH]... [--bare PATH] [--starts N] [--seconds S]
//
// Given more than one --tonkel (another build, say), each is measured in turn in the same run,
// its starts interleaved with the others'.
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
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <jack/jack.h>

#include "bench_rig.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

using bench_rig::end;
using bench_rig::spawn;

// CPU seconds of a process (every thread), or of its main thread alone.
double cpuSeconds(pid_t pid, bool mainThreadOnly)
{
    const std::string path = mainThreadOnly ? "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat"
                                            : "/proc/" + std::to_string(pid) + "/stat";
    std::ifstream in(path);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; i++) {
        if (i == 14) utime = std::stoul(f);
        if (i == 15) stime = std::stoul(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Rig {
    pid_t jackd = -1, xvfb = -1;
    Display* display = nullptr;
    int damageEvent = 0, damageError = 0;
    jack_client_t* probe = nullptr;
    jack_port_t* in = nullptr;
    std::atomic<bool> listening{false};
    std::atomic<long long> heardAtNs{0};  // steady clock, the first period not silent
};

int process(jack_nframes_t n, void* arg)
{
    auto* rig = static_cast<Rig*>(arg);
    const auto* x = static_cast<const float*>(jack_port_get_buffer(rig->in, n));
    if (!rig->listening.load(std::memory_order_relaxed) || rig->heardAtNs.load(std::memory_order_relaxed)) return 0;
    for (jack_nframes_t i = 0; i < n; i++)
        if (x[i] != 0.0f) {
            rig->heardAtNs.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            break;
        }
    return 0;
}

bool startRig(Rig& rig)
{
    if (!bench_rig::startDummyJack(rig.jackd, "tkwin" + std::to_string(getpid()), 44100, 120)) return false;
    const std::string display = bench_rig::startXvfb(rig.xvfb);
    if (display.empty()) return false;
    rig.display = XOpenDisplay(display.c_str());
    // A window looked at as it closes (or before it is all on the screen) is no reason to stop.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (!rig.display || !XDamageQueryExtension(rig.display, &rig.damageEvent, &rig.damageError)) return false;
    jack_status_t status;
    rig.probe = jack_client_open("tonkel-window-probe", JackNoStartServer, &status);
    if (!rig.probe) return false;
    rig.in = jack_port_register(rig.probe, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(rig.probe, process, &rig);
    return jack_activate(rig.probe) == 0;
}

// The top-level window called `title`, or 0.
Window findWindow(Display* d, const char* title)
{
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; i++) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (std::strcmp(name, title) == 0) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// Whether the window's middle shows anything but the root's black.
bool drawn(Display* d, Window w)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
    XImage* image = XGetImage(d, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return (pixel & 0xffffff) != 0;
}

struct Start {
    double frameMs = NAN, soundMs = NAN;
};

// Starts `argv` and waits for its first frame (a window called `title`, unless empty) and its
// first sound (when `sound`), 10 s at most each. The program is left running in `pid`.
Start start(Rig& rig, const std::vector<std::string>& argv, const char* title, bool sound, pid_t& pid)
{
    Start s;
    rig.heardAtNs = 0;
    rig.listening = false;
    const auto t0 = Clock::now();
    pid = spawn(argv);
    bool connected = !sound, framed = !title;
    while ((!connected || !framed || (sound && !rig.heardAtNs.load())) && msSince(t0) < 10000) {
        if (!connected && jack_port_by_name(rig.probe, "tonkel:outport 0")) {
            connected = jack_connect(rig.probe, "tonkel:outport 0", jack_port_name(rig.in)) == 0;
            rig.listening = connected;
        }
        if (!framed) {
            if (Window w = findWindow(rig.display, title); w && drawn(rig.display, w)) {
                framed = true;
                s.frameMs = msSince(t0);
            }
        }
        std::this_thread::sleep_for(200us);
    }
    if (const long long ns = rig.heardAtNs.load())
        s.soundMs = std::chrono::duration<double, std::milli>(Clock::duration(ns) - t0.time_since_epoch()).count();
    return s;
}

struct Running {
    double cpuPercent = 0;       // the whole process, % of one core
    double framesPerSecond = 0;  // presented
    double mainMsPerFrame = 0;   // the main thread's CPU a frame
};

// Over `seconds`: the process's CPU and the frames the window presents; `drag` holds the
// mouse's button down over the playing surface and moves it all the while.
Running measure(Rig& rig, pid_t pid, const char* title, double seconds, bool drag)
{
    Running r;
    const Window w = findWindow(rig.display, title);
    if (!w) return r;
    XWindowAttributes a;
    XGetWindowAttributes(rig.display, w, &a);
    const Damage damage = XDamageCreate(rig.display, w, XDamageReportNonEmpty);
    XSync(rig.display, False);
    while (XPending(rig.display)) {
        XEvent e;
        XNextEvent(rig.display, &e);
    }
    XDamageSubtract(rig.display, damage, None, None);
    if (drag) {
        XTestFakeMotionEvent(rig.display, -1, a.x + a.width / 2, a.y + a.height * 3 / 4, 0);
        XTestFakeButtonEvent(rig.display, 1, True, 0);
        XFlush(rig.display);
    }
    const double cpu0 = cpuSeconds(pid, false), main0 = cpuSeconds(pid, true);
    const auto t0 = Clock::now();
    long frames = 0;
    double phase = 0;
    while (msSince(t0) < seconds * 1000) {
        if (drag) {
            // About 120 moves a second, in a circle: every frame sees the finger move.
            phase += 0.05;
            XTestFakeMotionEvent(rig.display, -1, a.x + a.width / 2 + (int)(60 * std::cos(phase)),
                                 a.y + a.height * 3 / 4 + (int)(40 * std::sin(phase)), 0);
            XFlush(rig.display);
        }
        while (XPending(rig.display)) {
            XEvent e;
            XNextEvent(rig.display, &e);
            if (e.type == rig.damageEvent + XDamageNotify) {
                frames++;
                XDamageSubtract(rig.display, damage, None, None);
            }
        }
        std::this_thread::sleep_for(drag ? 8ms : 2ms);
    }
    const double wall = msSince(t0) / 1000;
    r.cpuPercent = 100 * (cpuSeconds(pid, false) - cpu0) / wall;
    r.framesPerSecond = static_cast<double>(frames) / wall;
    r.mainMsPerFrame = frames ? 1000 * (cpuSeconds(pid, true) - main0) / static_cast<double>(frames) : NAN;
    if (drag) {
        XTestFakeButtonEvent(rig.display, 1, False, 0);
        XFlush(rig.display);
    }
    XDamageDestroy(rig.display, damage);
    return r;
}

std::string range(std::vector<double> v, const char* unit)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    if (v.empty()) return "none";
    std::sort(v.begin(), v.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.1f .. %.1f %s (median %.1f, %zu)", v.front(), v.back(), unit, v[v.size() / 2],
                  v.size());
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> tonkels;
    std::string bare = TONKEL_BARE_WINDOW;
    int starts = 5;
    double seconds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--tonkel") tonkels.push_back(argv[i + 1]);
        else if (a == "--bare") bare = argv[i + 1];
        else if (a == "--starts") starts = std::atoi(argv[i + 1]);
        else if (a == "--seconds") seconds = std::atof(argv[i + 1]);
    }
    if (tonkels.empty()) tonkels.push_back(TONKEL_PROGRAM);
    Rig rig;
    if (!startRig(rig)) {
        std::fprintf(stderr, "tonkel-bench-window: cannot start jackd and Xvfb\n");
        return 1;
    }
    char script[] = "/tmp/tonkel-bench-window-XXXXXX";
    const int fd = mkstemp(script);
    const std::string tone = "0 accel 0.2 0 -1\n600 end\n";
    if (fd < 0 || write(fd, tone.data(), tone.size()) != (ssize_t)tone.size()) return 1;
    close(fd);

    struct Figures {
        std::vector<double> frame, sound, liveSound;
        Running idle, dragged;
    };
    std::vector<double> bareFrame;
    std::vector<Figures> figures(tonkels.size());
    for (int i = 0; i < starts; i++) {
        pid_t pid = -1;
        bareFrame.push_back(start(rig, {bare}, "bare", false, pid).frameMs);
        end(pid);
        for (std::size_t t = 0; t < tonkels.size(); t++) {
            const Start w = start(rig, {tonkels[t]}, "tonkel", true, pid);
            figures[t].frame.push_back(w.frameMs);
            figures[t].sound.push_back(w.soundMs);
            end(pid);
            figures[t].liveSound.push_back(start(rig, {tonkels[t], "--script", script, "--live"}, nullptr, true, pid).soundMs);
            end(pid);
        }
    }
    pid_t pid = -1;
    start(rig, {bare}, "bare", false, pid);
    std::this_thread::sleep_for(1s);
    const Running bareIdle = measure(rig, pid, "bare", seconds, false);
    end(pid);
    for (std::size_t t = 0; t < tonkels.size(); t++) {
        start(rig, {tonkels[t]}, "tonkel", true, pid);
        std::this_thread::sleep_for(1s);
        figures[t].idle = measure(rig, pid, "tonkel", seconds, false);
        figures[t].dragged = measure(rig, pid, "tonkel", seconds, true);
        end(pid);
    }
    unlink(script);

    std::printf("bare window: first frame %s; %.1f %% of a core, %.1f frames/s, main thread %.2f ms a frame\n",
                range(bareFrame, "ms").c_str(), bareIdle.cpuPercent, bareIdle.framesPerSecond, bareIdle.mainMsPerFrame);
    for (std::size_t t = 0; t < tonkels.size(); t++) {
        const Figures& f = figures[t];
        std::printf("%s:\n", tonkels[t].c_str());
        std::printf("  first drawn frame %s\n", range(f.frame, "ms").c_str());
        std::printf("  first sound at the port: window %s; --live %s\n", range(f.sound, "ms").c_str(),
                    range(f.liveSound, "ms").c_str());
        std::printf("  idle (sounding): %.1f %% of a core (%.2f x the bare window's), %.1f frames/s\n",
                    f.idle.cpuPercent, f.idle.cpuPercent / bareIdle.cpuPercent, f.idle.framesPerSecond);
        std::printf("  dragging: %.1f %% of a core, %.1f frames/s, main thread %.2f ms a frame (%.2f x the bare "
                    "window's)\n",
                    f.dragged.cpuPercent, f.dragged.framesPerSecond, f.dragged.mainMsPerFrame,
                    f.dragged.mainMsPerFrame / bareIdle.mainMsPerFrame);
    }
    jack_client_close(rig.probe);
    XCloseDisplay(rig.display);
    end(rig.xvfb);
    end(rig.jackd);
    return 0;
}
