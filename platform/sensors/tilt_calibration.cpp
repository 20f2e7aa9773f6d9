#include "tilt_calibration.h"

#include <cmath>

void TiltCalibration::reset()
{
    *this = TiltCalibration{};
}

// Rodrigues' formula for the rotation taking the unit vector a onto b = (0, 0, -1): about the
// axis a x b by the angle between them. Opposite vectors (the device upside down) turn half way
// about the x axis.
void TiltCalibration::setReference(TiltVector reference)
{
    const double norm =
        std::sqrt(reference.x * reference.x + reference.y * reference.y + reference.z * reference.z);
    if (!(norm > 0) || !std::isfinite(norm)) {
        reset();
        return;
    }
    const double a[3] = {reference.x / norm, reference.y / norm, reference.z / norm};
    const double b[3] = {0, 0, -1};
    const double v[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    if (c < -1 + 1e-12) {
        const double flip[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m_r[i][j] = flip[i][j];
        return;
    }
    const double vx[3][3] = {{0, -v[2], v[1]}, {v[2], 0, -v[0]}, {-v[1], v[0], 0}};
    const double k = 1.0 / (1.0 + c);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double vx2 = 0;
            for (int m = 0; m < 3; ++m) vx2 += vx[i][m] * vx[m][j];
            m_r[i][j] = (i == j ? 1.0 : 0.0) + vx[i][j] + vx2 * k;
        }
    }
}

TiltVector TiltCalibration::apply(TiltVector r) const
{
    return TiltVector{m_r[0][0] * r.x + m_r[0][1] * r.y + m_r[0][2] * r.z,
                      m_r[1][0] * r.x + m_r[1][1] * r.y + m_r[1][2] * r.z,
                      m_r[2][0] * r.x + m_r[2][1] * r.y + m_r[2][2] * r.z};
}
