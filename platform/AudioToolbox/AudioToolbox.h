// The audio services: session, components and the remote I/O unit, system sound.
#pragma once

#include "AudioToolbox/CoreAudioTypes.h"
#include "AudioToolbox/AudioUnit.h"
#if __has_include("AudioToolbox/AudioSession.h")
#include "AudioToolbox/AudioSession.h"
#endif
#if __has_include("AudioToolbox/AudioServices.h")
#include "AudioToolbox/AudioServices.h"
#endif
