// The headless performance host: renders a performance script offline, as fast as the
// machine allows, through the offline device to a WAV file. The host owns the clock: the
// script is played in the one offline order (performance/slice_schedule.h), so the same script
// and input always give the same bytes.
#pragma once

#include <memory>

#include <UIKit/UIApplication.h>

#include "host_options.h"

// Needs options.script and options.out. Main thread; not callback-safe.
std::unique_ptr<UIApplicationHost> makeHeadlessHost(const HostOptions& options);
