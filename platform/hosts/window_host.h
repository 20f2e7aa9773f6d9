// The window host: plays the application by hand in an SDL2 window that stands for the phone's
// screen (320 x 480 points), with live audio, touches from the mouse or a touchscreen, and tilt
// from the IIO accelerometer, a game controller's motion sensor or the keyboard. Also records a
// performance (--record) and draws the window to a PNG without showing it (--screenshot).
#pragma once

#include <memory>

#include <UIKit/UIApplication.h>

#include "host_options.h"

// Builds the window host for these options. Main thread; not callback-safe.
std::unique_ptr<UIApplicationHost> makeWindowHost(const HostOptions& options);
