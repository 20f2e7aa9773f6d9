/*
 * Forwards the plain function call to the unit's virtual renderInput, so a real unit and a test
 * fake are pulled the same way.
 */
#include "AudioToolbox/AudioUnitInstance.h"

// kAudioUnitErr_Uninitialized: there is no unit to pull from.
static constexpr OSStatus kNoUnit = -10867;

OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber,
                         UInt32 inNumberFrames, AudioBufferList* ioData)
{
    if (!inUnit) return kNoUnit;
    return inUnit->renderInput(ioActionFlags, inTimeStamp, inOutputBusNumber, inNumberFrames, ioData);
}
