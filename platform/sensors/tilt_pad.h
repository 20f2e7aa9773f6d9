// The tilt pad, for machines and browsers without a motion sensor: a virtual device tilted by
// x and y within the unit disc (no more than 1 g sideways), z from lying face up. A finger on
// the pad tilts it by its distance from the pad's centre over the reach; an arrow key tilts it
// a step towards the edge it points at. One type for the window, the page's module and, through
// page_contract.h, the page's script. Pure value type; any thread; callback-safe.
#pragma once

#include <string>

#include <UIKit/UIGeometry.h>

#include "tilt_calibration.h"
#include "tilt_source.h"

class TiltPad {
public:
    static constexpr double kStep = 0.05;  // g per arrow key press (or key repeat)

    // A finger this far from the centre of `pad` (points) tilts by 1.
    static double reach(CGRect pad) { return pad.size.width / 2 - 6; }
    // The tilt a finger at `point` on `pad` gives (before it is kept within the disc).
    static void tiltAt(CGRect pad, CGPoint point, double& x, double& y);
    // Sets the tilt, kept within the unit disc; what is not a number changes nothing.
    void set(double x, double y);
    void nudge(double dx, double dy) { set(m_x + dx, m_y + dy); }
    double x() const { return m_x; }
    double y() const { return m_y; }
    // The gravity a phone tilted so would feel.
    TiltVector reading() const;

private:
    double m_x = 0, m_y = 0;
};

// The tilt pad as a tilt source (the arrow keys, the pad on the screen). Main thread only.
class TiltPadSource final : public TiltSource {
public:
    explicit TiltPadSource(std::string name = "emulated (arrow keys, tilt pad)") : m_name(std::move(name)) {}

    std::string name() const override { return m_name; }
    bool read(double& x, double& y, double& z) override;
    bool canRecentre() const override { return true; }
    void recentre() override { m_pad.set(0, 0); }
    bool hasTiltPad() const override { return true; }
    bool setTilt(double x, double y) override;
    bool nudge(double dx, double dy) override;
    const TiltPad& pad() const { return m_pad; }

private:
    std::string m_name;
    TiltPad m_pad;
};
