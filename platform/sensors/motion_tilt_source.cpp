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
