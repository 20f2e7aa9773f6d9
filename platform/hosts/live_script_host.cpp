#include "live_script_host.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <UIKit/UIKit.h>

#include "live_session.h"
#include "performance/host_status.h"
#include "performance/performance_player.h"
#include "performance/script_file.h"

namespace {

class LiveScriptHost final : public UIApplicationHost {
public:
    explicit LiveScriptHost(const HostOptions& options)
        : m_options(options), m_status(options.program), m_session(options, makeLiveAudio(options.device), m_status)
    {
    }

    bool prepare() override
    {
        std::string error;
        if (!loadPerformanceScript(*m_options.script, m_script, error)) return m_status.fail(error);
        if (!m_session.openStudio()) return false;
        if (!m_session.openAudio(error)) return m_status.fail(error);
        // Tilt only over OSC: the script plays its own readings.
        m_session.useTilt(nullptr);
        // An OSC datagram ends the loop's wait at once: a run loop task wakes it.
        m_session.wakeOnOsc([] { NSRunLoop::mainRunLoop()->performBlock([] {}); });
        // From here on, before the application starts its audio: a Ctrl-C (or any signal
        // that ends a run) while it starts ends the performance as one while it plays.
        m_session.takeSignals();
        return true;
    }

    int run(UIApplication* application) override
    {
        UIWindow* window = application->keyWindow();
        if (!m_status.checkLayout(m_script, window, *m_options.script)) return m_status.code();
        PerformancePlayer player(window);
        m_session.markStart();
        m_session.play(window);
        for (const auto& line : m_script.events) {
            if (!waitUntil(line.event.time)) break;
            player.apply(line.event);
            if (!std::holds_alternative<perf::End>(line.event.action)) m_session.studio().gesture(line.event.action);
            NSRunLoop::mainRunLoop()->runPendingTasks();
        }
        m_status.set(0);
        char at[64];
        std::snprintf(at, sizeof at, " at %.1f s of the performance", m_session.clock());
        return m_session.end(m_session.clock(), {at, "of the performance to its end"});
    }

    int exitStatus() const override { return m_status.code(); }

private:
    // Turns the session's loop until `seconds` into the performance; false when a signal came
    // first.
    bool waitUntil(double seconds)
    {
        for (;;) {
            const double now = m_session.clock();
            // The lines due first: the voice the turn sends out is the one they make (the first
            // note carries the script's first lines, not the state before them).
            if (now >= seconds) return !m_session.stopping();
            const double wait = m_session.turn(now);
            if (m_session.stopping()) return false;
            if (now >= seconds) return true;
            NSRunLoop::mainRunLoop()->waitForTasks(std::min(wait, seconds - now));
        }
    }

    HostOptions m_options;
    PerformanceScript m_script;
    HostStatus m_status;
    LiveSession m_session;
};

}  // namespace

std::unique_ptr<UIApplicationHost> makeLiveScriptHost(const HostOptions& options)
{
    return std::make_unique<LiveScriptHost>(options);
}
