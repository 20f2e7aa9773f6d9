// What the window host needs of a tilt source beyond UIAccelerometerSource: its share of the
// window's events (keys, the tilt pad, controller sensors), re-centring, setting the tilt
// where it can be set, and what to show.
// Main thread only; not callback-safe.
#pragma once

#include <string>

#include <SDL2/SDL.h>
#include <UIKit/UIAccelerometer.h>

class HostTiltSource : public UIAccelerometerSource {
public:
    // Offers one window event; true when the source used it (then nothing else sees it).
    virtual bool handleEvent(const SDL_Event&) { return false; }
    // Whether re-centring means anything for this source.
    virtual bool canRecentre() const { return false; }
    // The current orientation becomes "lying flat".
    virtual void recentre() {}
    // Whether the source draws the on-screen tilt pad (the emulation does).
    virtual bool hasTiltPad() const { return false; }
    // Sets the tilt (x and y from -1 to 1), for a source that can be set (the emulation: its
    // tilt pad, a screenshot following a script); false, and nothing changes, for one whose
    // readings come from elsewhere.
    virtual bool setTilt(double /*x*/, double /*y*/) { return false; }
};

// Any accelerometer source (the IIO sensor) as a host tilt source: readings as they come.
class PlainTiltSource final : public HostTiltSource {
public:
    explicit PlainTiltSource(std::unique_ptr<UIAccelerometerSource> inner) : m_inner(std::move(inner)) {}
    std::string name() const override { return m_inner->name(); }
    bool read(double& x, double& y, double& z) override { return m_inner->read(x, y, z); }

private:
    std::unique_ptr<UIAccelerometerSource> m_inner;
};
