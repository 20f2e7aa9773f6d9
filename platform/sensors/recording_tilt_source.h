// A tilt source behind another, as the live hosts give it to the shared accelerometer: it
// keeps the last reading it gave (for the screen), and hands every reading the application
// takes on (to the recording and the studio). Only what reaches the application counts:
// without the accelerometer's delegate (no sound, so no sensor hooked) a reading goes nowhere,
// and a replay must not deliver it either. Main thread only; not callback-safe.
#pragma once

#include <functional>
#include <string>

#include <UIKit/UIAccelerometer.h>

#include "tilt_calibration.h"

class RecordingTiltSource final : public UIAccelerometerSource {
public:
    using Taken = std::function<void(const TiltVector&)>;

    // `source` outlives this one.
    RecordingTiltSource(UIAccelerometerSource& source, Taken taken) : m_source(source), m_taken(std::move(taken)) {}

    std::string name() const override { return m_source.name(); }
    bool read(double& x, double& y, double& z) override;

    bool haveReading() const { return m_have; }
    TiltVector last() const { return m_last; }
    // What the screen shows as the last reading, where it comes from elsewhere (a script).
    void show(const TiltVector& reading)
    {
        m_last = reading;
        m_have = true;
    }

private:
    UIAccelerometerSource& m_source;
    Taken m_taken;
    bool m_have = false;
    TiltVector m_last{0, 0, -1};
};
