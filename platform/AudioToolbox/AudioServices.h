// System sounds: only the vibration is known here.
#pragma once

#include "AudioToolbox/CoreAudioTypes.h"

using SystemSoundID = UInt32;

enum : SystemSoundID {
    kSystemSoundID_Vibrate = 0x00000FFF,
};

// Vibrate passes the request to the host (which may rumble a controller); other sounds are
// not played. Main thread; not callback-safe.
void AudioServicesPlaySystemSound(SystemSoundID inSystemSoundID);
