// The shared accelerometer: polls its source at the update interval and hands each reading
// to the delegate.
#include "UIKit/UIAccelerometer.h"

#include <algorithm>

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

void UIAccelerometer::pump(double now)
{
    if (!m_source || now < m_nextReading) return;
    // The next one from when this one was due, not from when the host came round to it:
    // otherwise every reading is late by the host's wait and the interval grows with it.
    m_nextReading = now - m_nextReading >= m_updateInterval ? now + m_updateInterval
                                                            : m_nextReading + m_updateInterval;
    double x = 0, y = 0, z = 0;
    if (m_source->read(x, y, z)) deliver(x, y, z, now);
}

double UIAccelerometer::secondsToNextReading(double now) const
{
    if (!m_source) return 1e9;
    return std::max(0.0, m_nextReading - now);
}

void UIAccelerometer::deliver(double x, double y, double z, double timestamp)
{
    if (!m_delegate) return;
    UIAcceleration* reading = UIAcceleration::alloc()->initWithValues(x, y, z, timestamp);
    m_delegate->accelerometerDidAccelerate(this, reading);
    reading->release();
}
