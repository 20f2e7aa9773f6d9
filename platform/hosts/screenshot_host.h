// The screenshot host (--screenshot): draws the window off screen, without showing it, to a
// PNG file or to the screen's description (.json); with --script, at --at seconds of it, the
// sound up to then made as a render would make it, so that the scope and the spectrum show
// what plays there.
#pragma once

#include <memory>

#include <UIKit/UIApplication.h>

#include "host_options.h"

// Needs options.screenshot. Main thread; not callback-safe.
std::unique_ptr<UIApplicationHost> makeScreenshotHost(const HostOptions& options);
