#include "live_script_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include <AudioToolbox/AudioSessionHost.h>
#include <UIKit/UIKit.h>

#include "devices/live_device.h"
#include "performance/host_status.h"
#include "performance/performance_player.h"
#include "performance/script_file.h"
#include "studio/studio_link.h"
#include "stop_signals.h"

namespace {

// The longest the loop sleeps between looks at the clock and the run loop.
constexpr double kMaxWait = 0.005;

// OSC fingers are numbered from here on, far above any a script plays by hand.
constexpr long kOscFingers = 1000000000;
constexpr long kMaxOscFinger = 1000000;
// Every event hands the application all the fingers down: a sender landing finger after
// finger must not make each one cost more than the last.
constexpr unsigned long kMaxFingersDown = 32;

// The OSC input as the accelerometer's source, with every reading it delivers sent on.
class SentTilt final : public UIAccelerometerSource {
public:
    SentTilt(std::unique_ptr<OscTiltSource> source, StudioLink* studio) : m_source(std::move(source)), m_studio(studio) {}
    std::string name() const override { return m_source->name(); }
    bool read(double& x, double& y, double& z) override
    {
        if (!m_source->read(x, y, z)) return false;
        m_studio->gesture(perf::Accel{x, y, z});
        return true;
    }

private:
    std::unique_ptr<OscTiltSource> m_source;
    StudioLink* m_studio;
};

class LiveScriptHost final : public UIApplicationHost {
public:
    explicit LiveScriptHost(const HostOptions& options) : m_options(options), m_status(options.program) {}

    bool prepare() override
    {
        std::string error;
        if (!loadPerformanceScript(*m_options.script, m_script, error)) return fail(error);
        if (!m_studio.open(StudioOptions{m_options.oscIn, m_options.oscOut, m_options.midiOut,
                                         MpeSettings{m_options.midiBend, m_options.midiZone, m_options.midiSkipDrums}}, error))
            return fail(error);
        if (!openDevice(error)) return fail(error);
        AudioSessionHostSetDevice(m_device);
        UIAccelerometer::sharedAccelerometer()->setSource(nullptr);
        if (auto osc = m_studio.takeTiltSource()) {
            m_oscIn = &osc->input();
            NSLog(NSSTR("tilt: %s"), osc->name().c_str());
            UIAccelerometer::sharedAccelerometer()->setSource(std::make_unique<SentTilt>(std::move(osc), &m_studio));
        }
        // From here on, before the application starts its audio: a Ctrl-C (or any signal
        // that ends a run) while it starts ends the performance as one while it plays.
        stop_signals::install(m_options.program);
        stop_signals::setOrderly(true);
        return true;
    }

    int run(UIApplication* application) override
    {
        UIWindow* window = application->keyWindow();
        if (!m_status.checkLayout(m_script, window, *m_options.script)) return m_status.code();

        PerformancePlayer player(window);
        const auto start = std::chrono::steady_clock::now();
        m_start = start;
        m_window = window;
        m_player = &player;
        if (m_oscIn) m_oscIn->setGestureHandler([this](const PerformanceAction& a) { oscGesture(a); });
        bool played = true;
        for (const auto& line : m_script.events) {
            if (!waitUntil(start, line.event.time)) {
                played = false;
                break;
            }
            player.apply(line.event);
            if (!std::holds_alternative<perf::End>(line.event.action)) m_studio.gesture(line.event.action);
            NSRunLoop::mainRunLoop()->runPendingTasks();
        }
        if (m_oscIn) m_oscIn->setGestureHandler(nullptr);
        m_player = nullptr;
        m_studio.finish();
        if (m_oscIn) {
            UIAccelerometer::sharedAccelerometer()->setSource(nullptr);  // it holds the socket
            m_oscIn = nullptr;
        }
        m_device->stop();
        m_device->leave();  // off the graph before the process ends: no other client misses a period
        const double now = secondsSince(start);
        stop_signals::setOrderly(false);
        if (!played) {
            // As a shell reports a program the signal ended: 130 for Ctrl-C.
            const int signal = stop_signals::requested();
            std::fprintf(stderr, "%s: %s at %.1f s of the performance\n", m_options.program.c_str(),
                         stop_signals::describe(signal).c_str(), now);
            return m_status.set(128 + signal);
        }
        std::chrono::steady_clock::time_point silent;
        if (m_device->silentSince(silent)) {
            std::fprintf(stderr,
                         "%s: no sound from %.1f s of the performance to its end: the audio device went "
                         "away and none came back\n",
                         m_options.program.c_str(), std::max(0.0, secondsSince(start, silent)));
            return m_status.set(kStatusSoundLost);
        }
        return m_status.set(0);
    }

    int exitStatus() const override { return m_status.code(); }

private:
    bool openDevice(std::string& error)
    {
        m_device = std::make_shared<LiveDevice>(m_options.device);
        return m_device->ready(error);
    }

    static double secondsSince(std::chrono::steady_clock::time_point start,
                               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now())
    {
        return std::chrono::duration<double>(now - start).count();
    }

    // Drains the main run loop until `seconds` after `start`, looking for a device while there
    // is no sound; false when a signal came first.
    bool waitUntil(std::chrono::steady_clock::time_point start, double seconds)
    {
        NSRunLoop* mainLoop = NSRunLoop::mainRunLoop();
        for (;;) {
            mainLoop->runPendingTasks();
            if (stop_signals::requested()) return false;
            m_device->lookForDevice();
            const double now = secondsSince(start);
            // The lines due first: the voice sent out is the one they make (the first note
            // carries the script's first lines, not the state before them).
            if (now >= seconds) return true;
            if (m_oscIn) m_oscIn->poll();
            UIAccelerometer::sharedAccelerometer()->pump(now);
            m_studio.tick(now, UIAccelerometer::sharedAccelerometer()->updateInterval());
            mainLoop->waitForTasks(std::min(kMaxWait, seconds - now));
        }
    }

    // A gesture heard over OSC, played now (a control this layout lacks is said once).
    void oscGesture(const PerformanceAction& action)
    {
        if (!m_player) return;
        PerformanceEvent event{secondsSince(m_start), action};
        if (auto* t = std::get_if<perf::Touch>(&event.action)) {
            if (t->finger > kMaxOscFinger)
                return report("osc: /tonkel/touch: finger IDs go up to " + std::to_string(kMaxOscFinger));
            if (t->action == perf::TouchAction::Down && m_window->fingersDown() >= kMaxFingersDown)
                return report("osc: /tonkel/touch: at most " + std::to_string(kMaxFingersDown) +
                              " fingers down at once");
            t->finger += kOscFingers;
        }
        PerformanceScript one;
        one.events.push_back({event, 1});
        if (std::string error = checkPerformanceLayout(one, m_window, "osc"); !error.empty())
            return report("osc: " + osc::messageOf(action).address + ":" + error.substr(error.find(':', 4) + 1));
        m_player->apply(event);
        m_studio.gesture(event.action);
    }

    void report(const std::string& line)
    {
        if (m_reported.insert(line).second) NSLog(NSSTR("%s"), line.c_str());
    }

    bool fail(const std::string& message) { return m_status.fail(message); }

    HostOptions m_options;
    PerformanceScript m_script;
    std::shared_ptr<LiveDevice> m_device;
    StudioLink m_studio;
    OscInput* m_oscIn = nullptr;  // inside the accelerometer's source, with --osc-in
    PerformancePlayer* m_player = nullptr;  // while the performance plays
    UIWindow* m_window = nullptr;
    std::chrono::steady_clock::time_point m_start;
    std::set<std::string> m_reported;
    HostStatus m_status;
};

}  // namespace

std::unique_ptr<UIApplicationHost> makeLiveScriptHost(const HostOptions& options)
{
    return std::make_unique<LiveScriptHost>(options);
}
