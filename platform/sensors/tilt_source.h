// What a live host needs of a tilt source beyond readings: re-centring, the tilt set where it
// can be set (the tilt pad, the arrow keys), the motion readings the host's own input brings
// (a game controller's sensor, the page's device motion), and what to show. It knows no
// windowing library: the window and the page translate their input into these calls.
// Main thread only; not callback-safe.
#pragma once

#include <memory>
#include <string>

#include <UIKit/UIAccelerometer.h>

#include "tilt_calibration.h"

class TiltSource : public UIAccelerometerSource {
public:
    // Whether re-centring means anything for this source.
    virtual bool canRecentre() const { return false; }
    // The current orientation becomes "lying flat".
    virtual void recentre() {}
    // Whether the source is the on-screen tilt pad.
    virtual bool hasTiltPad() const { return false; }
    // Sets the tilt (x and y from -1 to 1), for a source that can be set (the tilt pad, a
    // screenshot following a script); false, and nothing changes, for one whose readings come
    // from elsewhere.
    virtual bool setTilt(double /*x*/, double /*y*/) { return false; }
    // Moves the tilt by a step (the arrow keys); false where it cannot be set.
    virtual bool nudge(double /*dx*/, double /*dy*/) { return false; }
    // A motion sensor's reading, in g along the phone's axes, from the device numbered
    // `device` (the host's own numbering); false when it is not this source's.
    virtual bool takeMotion(long /*device*/, const TiltVector& /*reading*/) { return false; }
    // The device numbered `device` went away.
    virtual void loseDevice(long /*device*/) {}
};

// Any accelerometer source (the IIO sensor) as a tilt source: readings as they come.
class PlainTiltSource final : public TiltSource {
public:
    explicit PlainTiltSource(std::unique_ptr<UIAccelerometerSource> inner) : m_inner(std::move(inner)) {}
    std::string name() const override { return m_inner->name(); }
    bool read(double& x, double& y, double& z) override { return m_inner->read(x, y, z); }

private:
    std::unique_ptr<UIAccelerometerSource> m_inner;
};
