// The shared accelerometer: readings in g along the device's axes (x to the right, y to the
// top of the screen, z out of the screen), delivered to the delegate on the main thread at the
// update interval. Where the readings come from is a source the host picks. Main thread
// only; not callback-safe.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <Foundation/Foundation.h>

using UIAccelerationValue = double;

class UIAcceleration : public NSObject {
    OBJC_CLASS_DECL(UIAcceleration)
public:
    UIAccelerationValue x() const { return m_x; }
    UIAccelerationValue y() const { return m_y; }
    UIAccelerationValue z() const { return m_z; }
    double timestamp() const { return m_timestamp; }
    UIAcceleration* initWithValues(double x, double y, double z, double timestamp)
    {
        m_x = x; m_y = y; m_z = z; m_timestamp = timestamp;
        return this;
    }

private:
    double m_x = 0, m_y = 0, m_z = 0, m_timestamp = 0;
};

class UIAccelerometer;

// The delegate protocol.
class UIAccelerometerDelegate {
public:
    virtual void accelerometerDidAccelerate(UIAccelerometer* accelerometer,
                                            UIAcceleration* acceleration) = 0;

protected:
    ~UIAccelerometerDelegate() = default;
};

// Where readings come from (a sensor, an emulation, a script). Main thread.
class UIAccelerometerSource {
public:
    virtual ~UIAccelerometerSource() = default;
    virtual std::string name() const = 0;
    // Takes one reading now; false when none is to be had (the source says why, once).
    virtual bool read(double& x, double& y, double& z) = 0;
};

class UIAccelerometer : public NSObject {
    OBJC_CLASS_DECL(UIAccelerometer)
public:
    static UIAccelerometer* sharedAccelerometer();

    double updateInterval() const { return m_updateInterval; }
    void setUpdateInterval(double seconds) { m_updateInterval = seconds; }
    UIAccelerometerDelegate* delegate() const { return m_delegate; }
    void setDelegate(UIAccelerometerDelegate* delegate) { m_delegate = delegate; }  // not retained

    // Host side. The source polled by pump(); null: readings come only by deliver().
    void setSource(std::unique_ptr<UIAccelerometerSource> source);
    UIAccelerometerSource* source() const { return m_source.get(); }
    // Reads the source and delivers the reading when the next one is due (time `now` in
    // seconds on the host's clock, which should be monotonic). Readings fall due at a fixed
    // advance of the update interval from the first, however often the host pumps; a host
    // that fell a whole interval behind starts afresh from now instead of catching up in a
    // burst. Main thread.
    void pump(double now);
    // Seconds from `now` until pump() will read again (0 when due; a long time without a
    // source), so that a host can wake for it.
    double secondsToNextReading(double now);
    // The audio cycles as the host sees them, on the pump's clock: when the latest began and
    // how long one lasts; false when there are none (no stream). With a clock, a reading that
    // falls due is read and delivered kCycleLead before the first cycle that can hear it
    // rather than at once: then that cycle hears the freshest reading there is, instead of one
    // taken half a period earlier on average. The readings keep their fixed advance; each is
    // late by less than a period. Null (the default): delivered as they fall due.
    using CycleClock = std::function<bool(double& lastStart, double& period)>;
    void setCycleClock(CycleClock clock);
    static constexpr double kCycleLead = 0.0004;
    // Delivers one reading to the delegate now (scripts, tests, sources). Main thread.
    void deliver(double x, double y, double z, double timestamp);
    // While `x` is set, every reading delivered reads `x` on its x axis in place of the
    // source's (another instrument plays that axis: a held MIDI note). Setting, changing or
    // clearing it delivers the last reading again at once, at `timestamp`, so that the change
    // is heard now rather than at the next reading. Main thread.
    void holdX(std::optional<double> x, double timestamp);

private:
    // When the reading due is to be read: its due time, or just before the first cycle after
    // it that has not begun at `now`.
    double deliveryTime(double now);

    double m_updateInterval = 0.1;
    UIAccelerometerDelegate* m_delegate = nullptr;
    std::unique_ptr<UIAccelerometerSource> m_source;
    double m_nextReading = -1e300;
    CycleClock m_cycleClock;
    // The cycles' grid: a start on it and the period. A late callback is mostly the render
    // thread waking late, not the cycle moving, so the grid takes an earlier start at once and
    // a slightly later one only slowly (the device's clock drifting against the host's).
    double m_gridStart = 0, m_gridPeriod = 0, m_lastStart = 0;
    std::optional<double> m_heldX;
    double m_lastX = 0, m_lastY = 0, m_lastZ = 0;  // the last reading, as its source gave it
};
