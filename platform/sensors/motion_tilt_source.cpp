#include "motion_tilt_source.h"

#include <cmath>

#include <Foundation/Foundation.h>

bool MotionTiltSource::read(double& x, double& y, double& z)
{
    if (!hasReading()) return false;
    const TiltVector r = m_calibration.apply(m_latest);
    x = r.x, y = r.y, z = r.z;
    return true;
}

void MotionTiltSource::recentre()
{
    m_calibration.reset();
    if (m_have) m_calibration.setReference(m_latest);
}

bool MotionTiltSource::takeMotion(long device, const TiltVector& reading)
{
    if (m_device != kAnyDevice && device != m_device) return false;
    // What is not a number is no reading.
    if (!std::isfinite(reading.x) || !std::isfinite(reading.y) || !std::isfinite(reading.z)) return false;
    m_latest = reading;
    m_have = true;
    return true;
}

void MotionTiltSource::loseDevice(long device)
{
    if (device != m_device || m_gone) return;
    m_gone = true;
    NSLog(NSSTR("tilt: %s was disconnected; the tilt stays where it was"), m_name.c_str());
}

std::string PadUntilMotionTiltSource::name() const { return m_moved ? m_motion.name() : m_pad.name(); }

bool PadUntilMotionTiltSource::read(double& x, double& y, double& z) { return active().read(x, y, z); }

void PadUntilMotionTiltSource::recentre() { active().recentre(); }

bool PadUntilMotionTiltSource::setTilt(double x, double y) { return m_pad.setTilt(x, y); }

bool PadUntilMotionTiltSource::nudge(double dx, double dy) { return m_pad.nudge(dx, dy); }

bool PadUntilMotionTiltSource::takeMotion(long device, const TiltVector& reading)
{
    if (!m_motion.takeMotion(device, reading)) return false;
    m_moved = true;
    return true;
}

TiltSource& PadUntilMotionTiltSource::active()
{
    return m_moved ? static_cast<TiltSource&>(m_motion) : m_pad;
}
