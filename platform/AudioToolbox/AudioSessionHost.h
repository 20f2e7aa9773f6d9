// What the hosts tell the audio services: which device carries the stream, and what happens
// to it (route changes, interruptions). Notifications reach the application's listeners on
// the main thread's run loop, never directly.
#pragma once

#include <functional>
#include <memory>

#include "AudioToolbox/AudioDevice.h"

// The device that the session and every unit use from now on; before AudioSessionInitialize.
// Main thread.
void AudioSessionHostSetDevice(std::shared_ptr<AudioDevice> device);

// The route is now newRouteName; the route-change listeners are called on the main run loop.
// Any thread; not callback-safe.
void AudioSessionHostRouteChanged(const char* newRouteName);

// An interruption begins (the session becomes inactive) / ends; the interruption listener is
// called on the main run loop. The device keeps its clock meanwhile. Any thread; not
// callback-safe.
void AudioSessionHostBeginInterruption();
void AudioSessionHostEndInterruption();

// What vibrating does (a host that can rumble something). Default: nothing. Any thread; not
// callback-safe.
void AudioServicesHostSetVibrateHandler(std::function<void()> handler);

// Whether the session is active (activated and not interrupted since). Main thread.
bool AudioSessionHostIsActive();

// For tests: forgets the device, every setting, listener and route of the session, as at
// program start. Units still alive keep the device they opened. Main thread.
void AudioSessionHostResetForTesting();
