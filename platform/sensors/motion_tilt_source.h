// Tilt from a motion sensor whose readings the host's own input brings (a game controller's,
// through SDL's events; the page's device motion): the latest reading, re-centred (the current
// orientation taken as lying flat). Main thread only; not callback-safe.
#pragma once

#include <memory>
#include <string>

#include "tilt_calibration.h"
#include "tilt_pad.h"
#include "tilt_source.h"

class MotionTiltSource : public TiltSource {
public:
    // Takes every device's readings.
    static constexpr long kAnyDevice = -1;

    // Readings of the device numbered `device`.
    MotionTiltSource(long device, std::string name) : m_device(device), m_name(std::move(name)) {}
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
    TiltVector m_latest;
    bool m_have = false, m_gone = false;
    TiltCalibration m_calibration;
};

// The page's tilt: the tilt pad until the first motion reading, the motion for good from then
// on (a browser that has a sensor gives readings from the start). Main thread only.
class PadUntilMotionTiltSource final : public TiltSource {
public:
    std::string name() const override;
    bool read(double& x, double& y, double& z) override;
    bool canRecentre() const override { return true; }
    void recentre() override;
    bool hasTiltPad() const override { return !m_moved; }
    bool setTilt(double x, double y) override;
    bool nudge(double dx, double dy) override;
    bool takeMotion(long device, const TiltVector& reading) override;
    bool moved() const { return m_moved; }

private:
    TiltSource& active();

    TiltPadSource m_pad{"tilt pad"};
    MotionTiltSource m_motion{MotionTiltSource::kAnyDevice, "device motion"};
    bool m_moved = false;
};
