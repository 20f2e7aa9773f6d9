// Tilt from a motion sensor whose readings the host's own input brings (a game controller's,
// through SDL's events; the page's device motion): the latest reading, re-centred (the current
// orientation taken as lying flat). Main thread only; not callback-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tilt_calibration.h"
#include "tilt_pad.h"
#include "tilt_source.h"

class MotionTiltSource final : public TiltSource {
public:
    // Takes every device's readings.
    static constexpr long kAnyDevice = -1;

    // Readings of the device numbered `device`; `release` runs when this source goes (a
    // controller closed).
    MotionTiltSource(long device, std::string name, std::function<void()> release = nullptr)
        : m_device(device), m_name(std::move(name)), m_release(std::move(release))
    {
    }
    ~MotionTiltSource() override
    {
        if (m_release) m_release();
    }
    MotionTiltSource(const MotionTiltSource&) = delete;
    MotionTiltSource& operator=(const MotionTiltSource&) = delete;

    std::string name() const override { return m_name; }
    // The latest reading, re-centred; false until the first one or after the device left.
    bool read(double& x, double& y, double& z) override;
    bool canRecentre() const override { return true; }
    void recentre() override;
    bool takeMotion(long device, const TiltVector& reading) override;
    // The tilt stays where it was, and the log says so.
    void loseDevice(long device) override;
    bool hasReading() const { return m_have && !m_gone; }

private:
    long m_device;
    std::string m_name;
    std::function<void()> m_release;
    TiltVector m_latest;
    bool m_have = false, m_gone = false;
    TiltCalibration m_calibration;
};

// The page's tilt: the tilt pad until the first motion reading, the motion for good from then
// on (a browser that has a sensor gives readings from the start). Main thread only.
class PadUntilMotionTiltSource final : public TiltSource {
public:
    std::string name() const override { return m_moved ? m_motion.name() : m_pad.name(); }
    bool read(double& x, double& y, double& z) override { return active().read(x, y, z); }
    bool canRecentre() const override { return true; }
    void recentre() override { active().recentre(); }
    bool hasTiltPad() const override { return !m_moved; }
    bool setTilt(double x, double y) override { return m_pad.setTilt(x, y); }
    bool nudge(double dx, double dy) override { return m_pad.nudge(dx, dy); }
    bool takeMotion(long device, const TiltVector& reading) override
    {
        if (!m_motion.takeMotion(device, reading)) return false;
        m_moved = true;
        return true;
    }
    bool moved() const { return m_moved; }

private:
    TiltSource& active() { return m_moved ? static_cast<TiltSource&>(m_motion) : m_pad; }

    TiltPadSource m_pad{"tilt pad"};
    MotionTiltSource m_motion{MotionTiltSource::kAnyDevice, "device motion"};
    bool m_moved = false;
};
