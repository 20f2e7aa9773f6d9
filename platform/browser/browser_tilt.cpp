#include "browser_tilt.h"

#include <cmath>

bool BrowserTiltSource::read(double& x, double& y, double& z)
{
    TiltVector v;
    if (m_motion) {
        v = m_calibration.apply(m_raw);
    } else {
        v = {m_padX, m_padY, -std::sqrt(std::fmax(0.0, 1.0 - m_padX * m_padX - m_padY * m_padY))};
    }
    x = v.x, y = v.y, z = v.z;
    m_last = v;
    // Only what reaches the application is played: without its delegate a reading goes
    // nowhere, and a replay must not deliver it either.
    if (m_recorder && m_recorder->isOpen() && UIAccelerometer::sharedAccelerometer()->delegate())
        m_recorder->record(PerformanceEvent{*m_now, perf::Accel{x, y, z}});
    return true;
}

void BrowserTiltSource::setMotion(double x, double y, double z)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return;
    m_motion = true;
    m_raw = {x, y, z};
}

void BrowserTiltSource::setPad(double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    const double r = std::hypot(x, y);
    if (r > 1.0) {
        x /= r;
        y /= r;
    }
    m_padX = std::round(x * 1e9) / 1e9;
    m_padY = std::round(y * 1e9) / 1e9;
}

void BrowserTiltSource::recentre()
{
    if (m_motion) m_calibration.setReference(m_raw);
    else setPad(0, 0);
}
