// The live script host: plays a performance script in real time through the sound card (the
// live device), each event dispatched on the main thread when the wall clock reaches its time,
// the main run loop drained while it waits. Ends at the script's end, or on Ctrl-C / SIGTERM.
#pragma once

#include <memory>

#include <UIKit/UIApplication.h>

#include "host_options.h"

// Needs options.script; options.device picks the device by name. Main thread; not
// callback-safe.
std::unique_ptr<UIApplicationHost> makeLiveScriptHost(const HostOptions& options);
