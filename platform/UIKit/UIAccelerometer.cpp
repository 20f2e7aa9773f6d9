// The shared accelerometer: polls its source at the update interval and hands each reading
// to the delegate.
#include "UIKit/UIAccelerometer.h"

#include <algorithm>
#include <cmath>

Class UIAcceleration::klass()
{
    static Class cls = objc_allocateClassPair(NSObject::klass(), "UIAcceleration");
    return cls;
}

Class UIAccelerometer::klass()
{
    static Class cls = objc_allocateClassPair(NSObject::klass(), "UIAccelerometer");
    return cls;
}

UIAccelerometer* UIAccelerometer::sharedAccelerometer()
{
    static UIAccelerometer* shared = UIAccelerometer::alloc();  // never released
    return shared;
}

void UIAccelerometer::setSource(std::unique_ptr<UIAccelerometerSource> source)
{
    m_source = std::move(source);
    m_nextReading = -1e300;
}

void UIAccelerometer::setCycleClock(CycleClock clock)
{
    m_cycleClock = std::move(clock);
    m_gridPeriod = 0;
}

double UIAccelerometer::deliveryTime(double now)
{
    double start = 0, period = 0;
    if (!m_cycleClock || !m_cycleClock(start, period) || !(period > 0) || period >= m_updateInterval) {
        m_gridPeriod = 0;
        return m_nextReading;
    }
    if (period != m_gridPeriod) {
        m_gridStart = m_lastStart = start;
        m_gridPeriod = period;
    } else if (start != m_lastStart) {
        m_lastStart = start;
        const double onGrid = m_gridStart + std::round((start - m_gridStart) / period) * period;
        // Far off the grid: a new stream, or a callback very late; either way start from it.
        if (std::fabs(start - onGrid) > period / 4 || start < onGrid)
            m_gridStart = start;
        else
            m_gridStart = onGrid + (start - onGrid) / 16;
    }
    // The first cycle whose start leaves the lead after the reading falls due and has not
    // begun yet: a reading too late for one waits, to be read afresh, for the next.
    const double from = std::max(m_nextReading + kCycleLead, now);
    const double cycle = m_gridStart + std::ceil((from - m_gridStart) / period) * period;
    return std::max(m_nextReading, cycle - kCycleLead);
}

void UIAccelerometer::pump(double now)
{
    if (!m_source || now < m_nextReading) return;
    // Held (read later, not early) for the cycle that will hear it.
    if (now < deliveryTime(now)) return;
    // The next one from when this one was due, not from when the host came round to it:
    // otherwise every reading is late by the host's wait and the interval grows with it.
    m_nextReading = now - m_nextReading >= m_updateInterval ? now + m_updateInterval
                                                            : m_nextReading + m_updateInterval;
    double x = 0, y = 0, z = 0;
    if (m_source->read(x, y, z)) deliver(x, y, z, now);
}

double UIAccelerometer::secondsToNextReading(double now)
{
    if (!m_source) return 1e9;
    return std::max(0.0, deliveryTime(now) - now);
}

void UIAccelerometer::deliver(double x, double y, double z, double timestamp)
{
    m_lastX = x, m_lastY = y, m_lastZ = z;
    if (m_heldX) x = *m_heldX;
    if (!m_delegate) return;
    UIAcceleration* reading = UIAcceleration::alloc()->initWithValues(x, y, z, timestamp);
    m_delegate->accelerometerDidAccelerate(this, reading);
    reading->release();
}

void UIAccelerometer::holdX(std::optional<double> x, double timestamp)
{
    if (x == m_heldX) return;
    m_heldX = x;
    deliver(m_lastX, m_lastY, m_lastZ, timestamp);
}
