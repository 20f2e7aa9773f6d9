// The shared accelerometer's source in the web page. Two ways in, as the page has them:
// - motion: the page's devicemotion readings, already in the application's g and axes (the
//   page turns the browser's m/s² into them in one place, tilt.js); re-centring makes the
//   current orientation "lying flat", as for the window host's controller;
// - the tilt pad, where the browser gives no motion: a virtual device tilted by x and y (within
//   the unit disc), z from lying face up, as the window host's emulation; re-centring returns
//   it to flat.
// The first motion reading switches the source to motion for good. Every reading the
// application takes is also written to the recording, when one runs, at the audio clock.
// The application's thread only; not callback-safe.
#pragma once

#include <string>

#include <UIKit/UIAccelerometer.h>

#include "performance/performance_recorder.h"
#include "sensors/tilt_calibration.h"

class BrowserTiltSource final : public UIAccelerometerSource {
public:
    BrowserTiltSource(PerformanceRecorder* recorder, const double* now) : m_recorder(recorder), m_now(now) {}

    std::string name() const override { return m_motion ? "device motion" : "tilt pad"; }
    bool read(double& x, double& y, double& z) override;

    void setMotion(double x, double y, double z);
    void setPad(double x, double y);
    void recentre();
    bool hasMotion() const { return m_motion; }
    // The last reading given to the application (for the page's readout).
    TiltVector last() const { return m_last; }

private:
    PerformanceRecorder* m_recorder;
    const double* m_now;
    bool m_motion = false;
    TiltVector m_raw{0, 0, -1};
    TiltCalibration m_calibration;
    double m_padX = 0, m_padY = 0;
    TiltVector m_last{0, 0, -1};
};
