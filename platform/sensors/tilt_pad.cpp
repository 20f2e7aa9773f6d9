#include "tilt_pad.h"

#include <cmath>

void TiltPad::tiltAt(CGRect pad, CGPoint p, double& x, double& y)
{
    const double r = reach(pad);
    x = (p.x - (pad.origin.x + pad.size.width / 2)) / r;
    y = ((pad.origin.y + pad.size.height / 2) - p.y) / r;
}

void TiltPad::set(double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    const double r = std::hypot(x, y);
    if (r > 1.0) {
        x /= r;
        y /= r;
    }
    // Steps of 0.05 accumulate rounding; snap to the grid so that the keys return exactly to 0.
    m_x = std::round(x * 1e9) / 1e9;
    m_y = std::round(y * 1e9) / 1e9;
}

TiltVector TiltPad::reading() const
{
    return {m_x, m_y, -std::sqrt(std::fmax(0.0, 1.0 - m_x * m_x - m_y * m_y))};
}

bool TiltPadSource::read(double& x, double& y, double& z)
{
    const TiltVector v = m_pad.reading();
    x = v.x, y = v.y, z = v.z;
    return true;
}

bool TiltPadSource::setTilt(double x, double y)
{
    m_pad.set(x, y);
    return true;
}

bool TiltPadSource::nudge(double dx, double dy)
{
    m_pad.nudge(dx, dy);
    return true;
}
