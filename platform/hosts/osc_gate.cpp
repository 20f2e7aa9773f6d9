#include "osc_gate.h"

#include <algorithm>

#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>

#include "performance/performance_player.h"
#include "studio/osc_messages.h"

namespace {

constexpr long kMaxFinger = osc::kMaxFingerId;
// Every event hands the application all the fingers down: a sender landing finger after
// finger must not make each one cost more than the last.
constexpr unsigned long kMaxFingersDown = 32;
// A sender plays no faster than a person could: ten fingers on a 240 Hz touchscreen, a
// control dragged as fast, and a route change or an interruption a few times a second. What
// comes faster is dropped, so that a flood can fill neither the main thread's time nor the
// recording's disk.
constexpr double kMaxTouchesPerSecond = 2400;
constexpr double kMaxControlsPerSecond = 250;
constexpr double kMaxRoutesPerSecond = 20;

}  // namespace

bool OscGate::Bucket::take(double rate, double now)
{
    if (!started) {
        *this = Bucket{true, rate, now};
    } else if (now > at) {
        tokens = std::min(rate, tokens + (now - at) * rate);
        at = now;
    }
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
}

void OscGate::once(const std::string& line)
{
    if (m_reported.insert(line).second) NSLog(NSSTR("%s"), line.c_str());
}

std::optional<PerformanceAction> OscGate::admit(const PerformanceAction& action, UIWindow* window, double now)
{
    if (const auto* t = std::get_if<perf::Touch>(&action)) {
        if (t->finger > kMaxFinger) {
            once("osc: /tonkel/touch: finger IDs go up to " + std::to_string(kMaxFinger));
            return std::nullopt;
        }
        if (t->action == perf::TouchAction::Down && window->fingersDown() >= kMaxFingersDown) {
            once("osc: /tonkel/touch: at most " + std::to_string(kMaxFingersDown) + " fingers down at once");
            return std::nullopt;
        }
        // A lift always passes: it only ever ends a finger that is down.
        const bool lifts = t->action == perf::TouchAction::Up || t->action == perf::TouchAction::Cancel;
        if (!lifts && !m_touches.take(kMaxTouchesPerSecond, now)) {
            once("osc: /tonkel/touch: at most " + std::to_string(static_cast<int>(kMaxTouchesPerSecond)) +
                 " a second; the rest are dropped");
            return std::nullopt;
        }
        perf::Touch played = *t;
        played.finger += kFingers;
        return played;
    }
    const bool route = std::holds_alternative<perf::Route>(action) || std::holds_alternative<perf::Interruption>(action);
    if (route ? !m_routes.take(kMaxRoutesPerSecond, now) : !m_controls.take(kMaxControlsPerSecond, now)) {
        once(route ? "osc: at most " + std::to_string(static_cast<int>(kMaxRoutesPerSecond)) +
                         " route and interruption messages a second; the rest are dropped"
                   : "osc: at most " + std::to_string(static_cast<int>(kMaxControlsPerSecond)) +
                         " control messages a second; the rest are dropped");
        return std::nullopt;
    }
    // A control this layout lacks: a recording of it would not replay.
    PerformanceScript one;
    one.events.push_back({PerformanceEvent{now, action}, 1});
    one.events.push_back({PerformanceEvent{now, perf::End{}}, 2});
    if (std::string error = checkPerformanceLayout(one, window, "osc"); !error.empty()) {
        once("osc: " + osc::messageOf(action).address + ":" + error.substr(error.find(':', 4) + 1));
        return std::nullopt;
    }
    return action;
}
