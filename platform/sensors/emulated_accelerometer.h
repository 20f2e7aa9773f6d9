// The tilt of a virtual device, for machines without a motion sensor: the arrow keys (and the
// window's tilt pad) tilt it, each key press a small step towards the edge the arrow points
// at. The reading is the gravity a phone tilted that way would feel: x and y as set, z from
// lying face up. Main thread only; not callback-safe.
#pragma once

#include "tilt_source.h"

class EmulatedAccelerometerSource final : public HostTiltSource {
public:
    static constexpr double kStep = 0.05;  // g per arrow key press (or key repeat)

    std::string name() const override { return "emulated (arrow keys, tilt pad)"; }
    bool read(double& x, double& y, double& z) override;
    bool handleEvent(const SDL_Event& event) override;  // arrow keys
    bool canRecentre() const override { return true; }
    void recentre() override { setTilt(0, 0); }
    bool hasTiltPad() const override { return true; }

    // Sets the tilt, kept within the unit disc (no more than 1 g sideways); true: it can be set.
    bool setTilt(double x, double y) override;
    void nudge(double dx, double dy) { setTilt(m_x + dx, m_y + dy); }
    double tiltX() const { return m_x; }
    double tiltY() const { return m_y; }

private:
    double m_x = 0, m_y = 0;
};
