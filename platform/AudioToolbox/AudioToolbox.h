// The audio services: session, components and the remote I/O unit, system sound.
#pragma once

#include "AudioToolbox/AudioServices.h"
#include "AudioToolbox/AudioSession.h"
#include "AudioToolbox/AudioStatus.h"
#include "AudioToolbox/AudioUnit.h"
#include "AudioToolbox/CoreAudioTypes.h"
