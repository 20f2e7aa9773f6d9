// When the window draws: on the display's frames (its refresh rate; 60 Hz where the display
// does not say), each frame on the grid of the first rather than whenever the host's loop
// happens to turn, and the scope's and the spectrum's pictures new at most kSignalRate times
// a second (they look as smooth at that rate, and the fingers stay at the display's). Times are
// the host's steady seconds. Pure value type; main thread; not callback-safe.
#pragma once

#include <vector>

#include "visuals/screen_description.h"

class FramePace {
public:
    static constexpr double kDefaultRefresh = 60;
    static constexpr double kSignalRate = 30;

    // `refreshHz` <= 0: the display did not say.
    explicit FramePace(double refreshHz = kDefaultRefresh);

    double frameInterval() const { return m_interval; }
    // Seconds from `now` to the next frame; 0 when one is due.
    double secondsToFrame(double now) const;
    // Whether a frame is due at `now`. If so it is taken: the next one is due a frame later on
    // the grid (frames missed are skipped, not caught up).
    bool takeFrame(double now);
    // The frame's scope and spectrum: when they are due, `overlay`'s are kept; between, the
    // kept ones replace them. An overlay without pictures (no sound) stays without.
    void holdSignals(double now, HostOverlay& overlay);

private:
    double m_interval;
    bool m_started = false;
    double m_next = 0;  // when the next frame is due
    bool m_signalsKept = false;
    double m_nextSignals = 0;
    std::vector<float> m_scope, m_spectrum;
    double m_lowHz = 0, m_highHz = 0;
};
