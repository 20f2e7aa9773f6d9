#include "recording_tilt_source.h"

bool RecordingTiltSource::read(double& x, double& y, double& z)
{
    if (!m_source.read(x, y, z)) return false;
    show({x, y, z});
    if (m_taken && UIAccelerometer::sharedAccelerometer()->delegate()) m_taken(m_last);
    return true;
}
