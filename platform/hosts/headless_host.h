// The headless performance host: renders a performance script offline, as fast as the
// machine allows, through the offline device to a WAV file. The host owns the clock: slices of
// 120 frames from frame 0 (the last one shorter), each event dispatched on the main thread, in
// file order, before the first slice that starts at or after its frame, and the main run loop
// drained before every slice, so the same script and input always give the same bytes.
#pragma once

#include <memory>

#include <UIKit/UIApplication.h>

#include "host_options.h"

// Needs options.script and options.out. Main thread; not callback-safe.
std::unique_ptr<UIApplicationHost> makeHeadlessHost(const HostOptions& options);
