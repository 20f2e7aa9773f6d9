// The accelerometer hub: hands every reading of the shared accelerometer to registered
// clients. Main thread only; never on the render path.
#pragma once

#include <vector>

#include <UIKit/UIKit.h>

// The shortest update interval, in seconds. Single precision: the hub uses it widened to
// double, 0.019999999552965164.
const float MAX_ACCEL_RATE = 0.02f;

// A client: one reading in g, and the client's own data.
typedef void (*MoAccelCallback)(double x, double y, double z, void* data);

// The shared accelerometer's delegate: passes each reading to MoAccel::update.
class AccelDelegate : public NSObject, public UIAccelerometerDelegate {
    OBJC_CLASS_DECL(AccelDelegate)
public:
    AccelDelegate* init() { return this; }
    void accelerometerDidAccelerate(UIAccelerometer* accelerometer, UIAcceleration* acceleration) override;
};

class MoAccel {
public:
    // The singleton; the first call sets the interval and installs the delegate.
    static MoAccel* instance();

    // Registers a client; duplicates allowed, called in registration order.
    void addCallback(const MoAccelCallback& callback, void* data);
    // Removes every registration of `callback`, whatever its data.
    void removeCallback(const MoAccelCallback& callback);
    // Keeps the reading and calls every client with it.
    void update(double x, double y, double z);

    // Clamped to [MAX_ACCEL_RATE, 1.0] seconds, kept and handed to the shared accelerometer.
    void setUpdateInterval(double interval);
    double getUpdateInterval() const { return m_updateInterval; }
    // The last reading; 0.0 before the first.
    double getX() const { return m_x; }
    double getY() const { return m_y; }
    double getZ() const { return m_z; }
    void getXYZ(double& x, double& y, double& z) const
    {
        x = m_x;
        y = m_y;
        z = m_z;
    }

protected:
    MoAccel();
    ~MoAccel() = default;
    void setup();

    double m_x = 0.0;
    double m_y = 0.0;
    double m_z = 0.0;
    double m_updateInterval;
    AccelDelegate* m_delegate = nullptr;  // kept for the life of the process
    std::vector<MoAccelCallback> m_callbacks;
    std::vector<void*> m_callbackData;

    static MoAccel* ourInstance;
};
