#include "frame_pace.h"

#include <cmath>

FramePace::FramePace(double refreshHz) : m_interval(1.0 / (refreshHz > 0 ? refreshHz : kDefaultRefresh)) {}

double FramePace::secondsToFrame(double now) const
{
    if (!m_started) return 0;
    return m_next > now ? m_next - now : 0;
}

bool FramePace::takeFrame(double now)
{
    if (!m_started) {
        m_started = true;
        m_next = now + m_interval;
        return true;
    }
    if (now < m_next) return false;
    m_next += m_interval * (std::floor((now - m_next) / m_interval) + 1);
    return true;
}

void FramePace::holdSignals(double now, HostOverlay& o)
{
    const double interval = 1.0 / kSignalRate;
    // Without pictures (no sound) there are none to hold either.
    if (o.scope.empty() && o.spectrum.empty()) {
        m_signalsKept = false;
        return;
    }
    // Due within half a display frame counts as due: it lands on this frame, not the next.
    if (!m_signalsKept || now + m_interval / 2 >= m_nextSignals) {
        m_signalsKept = true;
        m_nextSignals = m_nextSignals + interval > now ? m_nextSignals + interval : now + interval;
        m_scope = o.scope;
        m_spectrum = o.spectrum;
        m_lowHz = o.spectrumLowHz;
        m_highHz = o.spectrumHighHz;
        return;
    }
    o.scope = m_scope;
    o.spectrum = m_spectrum;
    o.spectrumLowHz = m_lowHz;
    o.spectrumHighHz = m_highHz;
}
