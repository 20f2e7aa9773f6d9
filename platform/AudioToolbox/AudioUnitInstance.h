// What an I/O unit instance is to the render path: something that can pull its input element
// into a buffer list. The unit implementation derives from it; tests derive fakes from it to
// hand the render cycle the samples (or the status) they want.
#pragma once

#include "AudioToolbox/AudioUnit.h"

struct OpaqueAudioComponentInstance {
    virtual ~OpaqueAudioComponentInstance() = default;
    // Render thread; real-time safe.
    virtual OSStatus renderInput(AudioUnitRenderActionFlags* ioActionFlags,
                                 const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber,
                                 UInt32 inNumberFrames, AudioBufferList* ioData) = 0;
};
