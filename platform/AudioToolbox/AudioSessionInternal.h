// What the unit needs from the session: the device, the preferred slice length, and the
// outcome the device wants for a call. Inside AudioToolbox only.
#pragma once

#include <memory>

#include "AudioToolbox/AudioDevice.h"

// The host's current device; null when none is set. Main thread.
std::shared_ptr<AudioDevice> AudioSessionCurrentDevice();
// The preferred slice length in seconds; 0 when the application has not asked. Main thread.
Float32 AudioSessionPreferredIOBufferDuration();
// The current device's outcome for call (0 without a device). Main thread.
OSStatus AudioSessionCallStatus(const AudioCall& call);
