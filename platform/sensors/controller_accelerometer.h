// A game controller's motion sensor as the phone's accelerometer, through SDL. The controller
// held in front of the player stands for a phone held upright facing them: SDL's controller
// axes (x right, y up, z towards the player) are the phone's (x right, y to the top of the
// screen, z out of the screen). SDL reports the push that holds the controller up, in m/s^2;
// the phone reports gravity, in g: the reading is negated and divided by standard gravity.
// Re-centring takes the current orientation as lying flat. Main thread only; not callback-safe.
#pragma once

#include "tilt_calibration.h"
#include "tilt_source.h"

// One SDL accelerometer sample (m/s^2, SDL's controller axes) as a phone reading in g.
// Pure; any thread; callback-safe.
TiltVector phoneReadingFromControllerAccel(const float data[3]);

class ControllerAccelerometerSource final : public HostTiltSource {
public:
    // The first game controller with an accelerometer, its sensor switched on; null with `why`
    // set when there is none. SDL's game controller and sensor subsystems must be up.
    static std::unique_ptr<ControllerAccelerometerSource> find(std::string& why);

    // `controller` may be null (tests feed sensor events by hand); owned, closed at the end.
    ControllerAccelerometerSource(SDL_GameController* controller, SDL_JoystickID instance,
                                  std::string controllerName);
    ~ControllerAccelerometerSource() override;
    ControllerAccelerometerSource(const ControllerAccelerometerSource&) = delete;
    ControllerAccelerometerSource& operator=(const ControllerAccelerometerSource&) = delete;

    std::string name() const override { return "motion sensor of " + m_controllerName; }
    // The latest sample, re-centred; false until the first sample or after the controller left.
    bool read(double& x, double& y, double& z) override;
    // Takes SDL_CONTROLLERSENSORUPDATE (accelerometer) and SDL_CONTROLLERDEVICEREMOVED of
    // this controller.
    bool handleEvent(const SDL_Event& event) override;
    bool canRecentre() const override { return true; }
    void recentre() override;

private:
    SDL_GameController* m_controller;
    SDL_JoystickID m_instance;
    std::string m_controllerName;
    TiltVector m_latest;
    bool m_haveSample = false;
    bool m_gone = false;
    TiltCalibration m_calibration;
};
