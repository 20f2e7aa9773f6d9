// What of a gesture heard over OSC may be played: a finger ID in range, no more fingers down
// than the application can take, no faster than a person could play, only controls the
// layout has. What it refuses is said once in the log. Main thread only; not callback-safe.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "performance/performance_script.h"
#include "studio/osc_messages.h"

class UIWindow;

class OscGate {
public:
    // OSC fingers are numbered from here on, far above the mouse's, a touchscreen's (counting
    // up from 1), Space's and any a script plays by hand.
    static constexpr long kFingers = osc::kHeardFingers;

    // The gesture as it is to be played (a touch's finger moved up to kFingers + its ID), or
    // nothing. `now` on the session's clock: the audio clock stands still while there is no
    // sound, and the rates are a person's.
    std::optional<PerformanceAction> admit(const PerformanceAction& action, UIWindow* window, double now);

private:
    // How many gestures may pass now: refilled at a rate a second up to a second's worth.
    struct Bucket {
        bool started = false;
        double tokens = 0;
        double at = 0;  // when last filled
        bool take(double rate, double now);
    };
    void once(const std::string& line);

    Bucket m_touches, m_controls, m_routes;
    std::set<std::string> m_reported;
};
