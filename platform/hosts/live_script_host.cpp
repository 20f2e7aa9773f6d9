#include "live_script_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <AudioToolbox/AudioSessionHost.h>
#include <UIKit/UIKit.h>

#include "devices/live_device.h"
#include "performance/performance_player.h"
#include "performance/script_file.h"
#include "stop_signals.h"

namespace {

// The longest the loop sleeps between looks at the clock and the run loop.
constexpr double kMaxWait = 0.005;

class LiveScriptHost final : public UIApplicationHost {
public:
    explicit LiveScriptHost(const HostOptions& options) : m_options(options) {}

    bool prepare() override
    {
        std::string error;
        if (!loadPerformanceScript(*m_options.script, m_script, error)) return fail(error);
        if (!openDevice(error)) return fail(error);
        AudioSessionHostSetDevice(m_device);
        UIAccelerometer::sharedAccelerometer()->setSource(nullptr);
        // From here on, before the application starts its audio: a Ctrl-C (or any signal
        // that ends a run) while it starts ends the performance as one while it plays.
        stop_signals::install(m_options.program);
        stop_signals::setOrderly(true);
        return true;
    }

    int run(UIApplication* application) override
    {
        UIWindow* window = application->keyWindow();
        if (std::string error = checkPerformanceLayout(m_script, window, *m_options.script); !error.empty()) {
            fail(error);
            return m_status;
        }

        PerformancePlayer player(window);
        const auto start = std::chrono::steady_clock::now();
        bool played = true;
        for (const auto& line : m_script.events) {
            if (!waitUntil(start, line.event.time)) {
                played = false;
                break;
            }
            player.apply(line.event);
            NSRunLoop::mainRunLoop()->runPendingTasks();
        }
        m_device->stop();
        const double now = secondsSince(start);
        stop_signals::setOrderly(false);
        if (!played) {
            // As a shell reports a program the signal ended: 130 for Ctrl-C.
            const int signal = stop_signals::requested();
            std::fprintf(stderr, "%s: %s at %.1f s of the performance\n", m_options.program.c_str(),
                         stop_signals::describe(signal).c_str(), now);
            m_status = 128 + signal;
            return m_status;
        }
        std::chrono::steady_clock::time_point silent;
        if (m_device->silentSince(silent)) {
            std::fprintf(stderr,
                         "%s: no sound from %.1f s of the performance to its end: the audio device went "
                         "away and none came back\n",
                         m_options.program.c_str(), std::max(0.0, secondsSince(start, silent)));
            m_status = kStatusSoundLost;
            return m_status;
        }
        m_status = 0;
        return m_status;
    }

    int exitStatus() const override { return m_status; }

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
            if (now >= seconds) return true;
            mainLoop->waitForTasks(std::min(kMaxWait, seconds - now));
        }
    }

    bool fail(const std::string& message)
    {
        std::fprintf(stderr, "%s: %s\n", m_options.program.c_str(), message.c_str());
        m_status = 2;
        return false;
    }

    HostOptions m_options;
    PerformanceScript m_script;
    std::shared_ptr<LiveDevice> m_device;
    int m_status = 2;
};

}  // namespace

std::unique_ptr<UIApplicationHost> makeLiveScriptHost(const HostOptions& options)
{
    return std::make_unique<LiveScriptHost>(options);
}
