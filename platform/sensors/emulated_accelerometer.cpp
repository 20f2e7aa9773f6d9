#include "emulated_accelerometer.h"

#include <cmath>

bool EmulatedAccelerometerSource::read(double& x, double& y, double& z)
{
    x = m_x;
    y = m_y;
    z = -std::sqrt(std::fmax(0.0, 1.0 - m_x * m_x - m_y * m_y));
    return true;
}

bool EmulatedAccelerometerSource::handleEvent(const SDL_Event& event)
{
    if (event.type != SDL_KEYDOWN) return false;
    switch (event.key.keysym.sym) {
        case SDLK_LEFT:
            nudge(-kStep, 0);
            return true;
        case SDLK_RIGHT:
            nudge(kStep, 0);
            return true;
        case SDLK_UP:
            nudge(0, kStep);
            return true;
        case SDLK_DOWN:
            nudge(0, -kStep);
            return true;
        default:
            return false;
    }
}

bool EmulatedAccelerometerSource::setTilt(double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y)) return true;
    const double r = std::hypot(x, y);
    if (r > 1.0) {
        x /= r;
        y /= r;
    }
    // Steps of 0.05 accumulate rounding; snap to the grid so that the keys return exactly to 0.
    m_x = std::round(x * 1e9) / 1e9;
    m_y = std::round(y * 1e9) / 1e9;
    return true;
}
