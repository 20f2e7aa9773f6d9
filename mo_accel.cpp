// The accelerometer hub.
#include "mo_accel.h"

#include "mo_def.h"

MoAccel* MoAccel::ourInstance = nullptr;

Class AccelDelegate::klass()
{
    static Class cls = objc_allocateClassPair(NSObject::klass(), "AccelDelegate");
    return cls;
}

void AccelDelegate::accelerometerDidAccelerate(UIAccelerometer*, UIAcceleration* acceleration)
{
    MoAccel::instance()->update(acceleration->x(), acceleration->y(), acceleration->z());
}

MoAccel* MoAccel::instance()
{
    if (ourInstance == nullptr) {
        ourInstance = new MoAccel();
        ourInstance->setup();
    }
    return ourInstance;
}

MoAccel::MoAccel() : m_updateInterval(static_cast<double>(MAX_ACCEL_RATE))
{
    UIAccelerometer::sharedAccelerometer()->setUpdateInterval(m_updateInterval);
}

void MoAccel::setup()
{
    m_delegate = AccelDelegate::alloc()->init();
    UIAccelerometer::sharedAccelerometer()->setDelegate(m_delegate);
}

void MoAccel::addCallback(const MoAccelCallback& callback, void* data)
{
    NSLog(NSSTR("adding MoAccelCallback..."));
    m_callbacks.push_back(callback);
    m_callbackData.push_back(data);
}

void MoAccel::removeCallback(const MoAccelCallback& callback)
{
    NSLog(NSSTR("removing MoAccelCallback..."));
    size_t i = 0;
    while (i < m_callbacks.size()) {
        if (m_callbacks[i] == callback) {
            // The next registration moves into position i: look at it again.
            m_callbacks.erase(m_callbacks.begin() + static_cast<long>(i));
            m_callbackData.erase(m_callbackData.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

void MoAccel::update(double x, double y, double z)
{
    m_x = x;
    m_y = y;
    m_z = z;
    // Counted again before each call: a client may register another during the pass.
    for (size_t i = 0; i < m_callbacks.size(); ++i) m_callbacks[i](m_x, m_y, m_z, m_callbackData[i]);
}

void MoAccel::setUpdateInterval(double interval)
{
    if (interval > 1.0)
        interval = 1.0;
    else if (interval < static_cast<double>(MAX_ACCEL_RATE))
        interval = static_cast<double>(MAX_ACCEL_RATE);
    m_updateInterval = interval;
    UIAccelerometer::sharedAccelerometer()->setUpdateInterval(m_updateInterval);
}
