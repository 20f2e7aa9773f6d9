// A game controller's motion sensor as the phone's accelerometer, through SDL. The controller
// held in front of the player stands for a phone held upright facing them: SDL's controller
// axes (x right, y up, z towards the player) are the phone's (x right, y to the top of the
// screen, z out of the screen). SDL reports the push that holds the controller up, in m/s^2;
// the phone reports gravity, in g: the reading is negated and divided by standard gravity.
// The window hands the controller's sensor events to the source (TiltSource::takeMotion, the
// controller's instance ID its device number). Main thread only; not callback-safe.
#pragma once

#include <memory>
#include <string>

#include "motion_tilt_source.h"

// One SDL accelerometer sample (m/s^2, SDL's controller axes) as a phone reading in g.
// Pure; any thread; callback-safe.
TiltVector phoneReadingFromControllerAccel(const float data[3]);

// The first game controller with an accelerometer, its sensor switched on, as a tilt source
// (re-centred, closed when the source goes); null with `why` set when there is none. SDL's
// game controller and sensor subsystems must be up.
std::unique_ptr<MotionTiltSource> findControllerTiltSource(std::string& why);
// What a controller's tilt source is called.
std::string controllerTiltName(const std::string& controllerName);
